// A tagged track started in a list player reaches the collector, which completes it from the catalogue.
#include "info/MetaCollector.h"

#include "GuiTestSupport.h"
#include "InfoFixtures.h"
#include "ModuleFixture.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

using namespace infotest;

namespace {

class ListPlayerMeta : public moduletest::ModuleTest {};

} // namespace

TEST_F(ListPlayerMeta, ATaggedTrackStartedInAListPlayerIsShownWithAlbumAndCover)
{
    // Declared before the server, so it is destroyed after it and the certificate files outlast
    // the process using them.
    TestAuthority authority;
    CatalogueServer server(&authority);
    WriteJpeg(server.Path("cover.jpg"), 60, 30);
    const std::string cover = server.Address() + "/art/cover.jpg";
    server.SetRoutes({Reply("term=The%20Band+Tagged%20Song", 200,
                            SongReply("song", "\"itemParentName\":\"The Album\",\"itemLinkUrl\":\"L\","
                                              "\"artworkUrl100\":\"" + cover + "\"")),
                      FileReply("/art/cover.jpg", server.Path("cover.jpg"))});
    // The address and the trusted certificate are in place before the collector is created, so its
    // lookup goes to the loopback server.
    wxConfigBase::Get()->Write(wxString("/") + audio::kCatalogueAddressKey, wxString::FromUTF8(server.Address()));
    audio::CatalogueTestSettings().caFile = wxString::FromUTF8(authority.cert());

    PellwickWXApp& app = wxGetApp();
    auto* collector = new QuenbarModuleMetaCollector(frame, 1);
    ASSERT_TRUE(collector->LoadSettings());
    collector->coverPanel->SetSize(200, 200);

    const std::string file = dir / "tagged.wav";
    // The tags differ from the playlist's description, so the labels checked below show which of
    // the two is used.
    testsupport::WriteWav(file, std::vector<float>(moduletest::kRate, 0.2f), moduletest::kRate, false,
                          testsupport::WavTags{"Tagged Song", "The Band"});
    auto* playlist = new qbrPlaylist;
    playlist->name = "Show";
    playlist->tracks.push_back(Track(file, "a description"));
    app.GetPlaylists().push_back(playlist);
    QuenbarModulePlaylistPlayer* player = NewModule();
    // With nothing playing yet, "next" starts the only track.
    player->HandleCommand(moduletest::Command("next", true, 1, 0.0f));
    Hear(20 * moduletest::kMs);

    // The album is in neither the file nor the playlist, so this label can only come from the
    // catalogue reply. The reply arrives later, so the event loop runs until then, for at most 20
    // seconds.
    EXPECT_TRUE(guitest::RunUntil([&] { return collector->albumText->GetLabel() == "The Album"; },
                                  std::chrono::seconds(20)));
    EXPECT_EQ(collector->titleText->GetLabel(), "Tagged Song");
    EXPECT_EQ(collector->artistText->GetLabel(), "The Band");
    EXPECT_EQ(collector->metaData.link, "L");
    EXPECT_EQ(collector->metaData.cover.GetSize(), wxSize(60, 30));
    EXPECT_EQ(collector->coverBitmap->GetBitmap().GetSize(), wxSize(60, 30));

    player->HandleCommand(moduletest::Command("stop", true, 1, 0.0f));
    // Deleted before the check, because its destruction is what must remove it from the listeners.
    delete collector;
    EXPECT_TRUE(app.trackListeners.Members().empty()) << "the collector left with its life";
    // The configuration and the test settings outlive this test; left in place, they would send
    // later lookups to a server that is gone.
    wxConfigBase::Get()->DeleteEntry(wxString("/") + audio::kCatalogueAddressKey);
    audio::CatalogueTestSettings() = {};
}
