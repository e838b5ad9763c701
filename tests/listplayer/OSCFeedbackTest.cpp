// The OSC feedback of list players: what the batch holds, and that oscdump receives it.
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "remote/OscTarget.h"
#include "app/QuenbarApp.h"
#include "remote/oscpkt.h"

#include <wx/utils.h>

#include <csignal>
#include <utility>

using namespace moduletest;
using Messages = std::vector<std::pair<std::string, std::string>>;

namespace {

// Address and the one string argument of every message.
Messages Decode(const std::vector<OSCMessage>& batch)
{
    Messages result;
    for (const OSCMessage& message : batch) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns Messages.
        EXPECT_EQ(message.TypeTags(), "s") << message.Address();
        const auto [offset, size] = message.Arguments().at(0);
        std::string text(message.Storage().data() + offset, size);
        // Cuts NULs only, so a blank label keeps its space. If the text is all NULs,
        // find_last_not_of gives npos, npos + 1 wraps to 0 and the result is an empty string.
        text.erase(text.find_last_not_of('\0') + 1); // the argument's terminator
        result.emplace_back(message.Address(), text);
    }
    return result;
}

// Builds one player's 16 messages: five status values, then eleven labels. Tests compare whole
// vectors, so the order counts too. status is indexed unchecked and needs five entries; missing
// labels become a single space, so {"List 2"} gives one title and ten blanks.
Messages Expected(const std::string& prefix, const std::vector<std::string>& status,
                  const std::vector<std::string>& labels)
{
    const char* names[] = {"/led_playing", "/labelActiveSongTime", "/labelActiveSongTime/visible",
                           "/labelActiveSongLabel", "/labelActiveSongLabel/visible"};
    Messages result;
    for (size_t i = 0; i < 5; ++i)
        result.emplace_back(prefix + names[i], status[i]);
    for (size_t k = 0; k < 11; ++k)
        result.emplace_back(prefix + "/labelPlaylist" + std::to_string(k + 1), k < labels.size() ? labels[k] : " ");
    return result;
}

std::vector<float> Levels(size_t n)
{
    return std::vector<float>(n, 0.1f);
}

} // namespace

TEST_F(ModuleTest, FeedbackWithoutModulesIsAnEmptyBatch)
{
    EXPECT_TRUE(wxGetApp().BuildOSCFeedback().empty());
}

TEST_F(ModuleTest, FeedbackOfAStoppedPlayerListsFromTheNextTrack)
{
    qbrPlaylist* list = AddPlaylist("List", Levels(5), 0.2);
    // The description replaces the title in the label, and its UTF-8 bytes must arrive unchanged.
    list->tracks[3]->description = wxString::FromUTF8("Vier \xc3\xa4");
    auto* module = NewModule();
    // Counts from 0: 2 is the third track, so three of the five titles are left to list.
    module->PrepareNext(2);
    ASSERT_EQ(module->nextTrack, list->tracks[2]);
    EXPECT_EQ(Decode(wxGetApp().BuildOSCFeedback()),
              Expected("/pplayer_1", {"0", " ", "0", " ", "0"}, {"List 3", "Vier \xc3\xa4", "List 5"}));

    // Without a next track all 16 messages are still sent, and the blank labels overwrite titles a
    // receiver got earlier.
    module->nextTrack = nullptr;
    EXPECT_EQ(Decode(wxGetApp().BuildOSCFeedback()), Expected("/pplayer_1", {"0", " ", "0", " ", "0"}, {}));
}

TEST_F(ModuleTest, FeedbackOfAPlayingPlayerSendsElevenLabels)
{
    AddPlaylist("Long", Levels(22), 0.5);
    auto* module = NewModule();
    module->Next();
    ASSERT_TRUE(module->currentPlayer && module->currentPlayer->IsPlaying());
    std::vector<std::string> labels;
    // Track 1 is playing, so the eleven labels run from track 2 to track 12 and the last ten of
    // the 22 are left out.
    for (int i = 2; i <= 12; ++i)
        labels.push_back("Long " + std::to_string(i));
    const std::string title = module->currentPlayer->GetTitle().utf8_string();
    const std::string time = module->currentPlayer->GetRemainingTimeText().utf8_string();
    EXPECT_EQ(Decode(wxGetApp().BuildOSCFeedback()), Expected("/pplayer_1", {"1", time, "1", title, "1"}, labels));
}

TEST_F(ModuleTest, FeedbackPrefixesFollowTheRegistry)
{
    qbrPlaylist* list = AddPlaylist("List", Levels(2), 0.2);
    // The numbers 5 and 3 do not show up in the addresses: the prefix follows the player's
    // position, so these two become pplayer_1 and pplayer_2.
    auto* first = NewModule(5);
    auto* second = NewModule(3);
    second->PrepareNext(1);
    const Messages both = Decode(wxGetApp().BuildOSCFeedback());
    // 2 x 16 messages. Asserted because indexes up to 21 are read below: 16 starts the second
    // player and 16 + 5 is its first label.
    ASSERT_EQ(both.size(), 32u);
    EXPECT_EQ(both[0].first, "/pplayer_1/led_playing");
    EXPECT_EQ(both[5], std::make_pair(std::string("/pplayer_1/labelPlaylist1"), std::string("List 1")));
    EXPECT_EQ(both[16].first, "/pplayer_2/led_playing");
    EXPECT_EQ(both[21], std::make_pair(std::string("/pplayer_2/labelPlaylist1"), std::string("List 2")));

    delete first;
    // Drops the pointer just deleted. The remaining player moves up to pplayer_1 but keeps its own
    // next track.
    modules.erase(modules.begin());
    EXPECT_EQ(Decode(wxGetApp().BuildOSCFeedback()), Expected("/pplayer_1", {"0", " ", "0", " ", "0"}, {"List 2"}));
    (void)list;
}

TEST_F(ModuleTest, OscdumpReceivesTheFeedback)
{
    AddPlaylist("Tones", Levels(2), 1.0);
    auto* module = NewModule();
    module->Next();
    const int port = testsupport::FreeUdpPort();
    testsupport::TempDir out;
    // With -L oscdump writes line by line; otherwise its output could sit in a buffer while the
    // file is polled.
    testsupport::BackgroundProcess dump({"oscdump", "-L", std::to_string(port)}, {}, out.path());
    PellwickWXApp& app = wxGetApp();
    const std::vector<qbrOscTarget> saved = app.m_oscTargets;
    qbrOscTarget target;
    target.host = "127.0.0.1";
    target.port = port;
    target.active = true;
    app.m_oscTargets = {target};
    std::string received;
    // oscdump needs a moment to listen; batches sent before that are lost.
    const bool got = testsupport::WaitFor([&] {
        app.SendOSCFeedback();
        wxMilliSleep(100);
        received = testsupport::ReadFile(out / "stdout.txt");
        // This is the last address of a batch, so the wait does not end on a partly written one.
        return received.find("/pplayer_1/labelPlaylist11") != std::string::npos;
    });
    dump.Stop(SIGTERM);
    // The app object outlives this test, so the targets are put back before the ASSERT below,
    // which may return early.
    app.m_oscTargets = saved;
    ASSERT_TRUE(got) << testsupport::ReadFile(out / "stderr.txt");
    EXPECT_NE(received.find("/pplayer_1/led_playing s \"1\""), std::string::npos) << received;
    EXPECT_NE(received.find("/pplayer_1/labelActiveSongLabel s \"Tones 1\""), std::string::npos) << received;
    EXPECT_NE(received.find("/pplayer_1/labelPlaylist1 s \"Tones 2\""), std::string::npos) << received;
}
