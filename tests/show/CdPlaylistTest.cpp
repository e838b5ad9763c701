// Playlists of audio CD drives: names, titles from CDDB records and CD-Text, lengths, refills.
#include "CdTestImages.h"
#include "GuiTestSupport.h"
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "show/CdPlaylists.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>
#include <wx/choice.h>

#include <string>
#include <vector>

using namespace moduletest;

namespace {

// Checks how the playlists of CD drives are named, filled and refilled, and how a track gets its
// title and length. The title and length rules are tested alone with made-up records and byte
// counts, then the playlists are filled from disc images through the application. Drive playlists
// follow the stored ones, so a test that adds one stored playlist finds drive d at index 1 + d.
// They stay empty until UpdateCDPlaylist is called for the drive.
std::vector<std::string> Titles(const qbrPlaylist* playlist)
{
    std::vector<std::string> titles;
    for (const qbrAudioTrack* track : playlist->tracks)
        titles.push_back(track->description.utf8_string());
    return titles;
}

bool LogHas(const wxString& text)
{
    for (const wxString& line : guitest::LogLines())
        if (line.Contains(text))
            return true;
    return false;
}

// CD-Text strings as the CD layer gives them: each NUL-ended, then an empty one.
std::string CdText(const std::vector<std::string>& strings)
{
    std::string text;
    // The NUL is added as a character, which std::string can hold in the middle. "A" and "B"
    // become A, NUL, B, NUL, and the last NUL stands for the empty string that ends the list.
    for (const std::string& s : strings)
        text += s + '\0';
    return text + '\0';
}

} // namespace

TEST(CDTrackTitle, FromCddbElseCdTextElseNumbered)
{
    // CDDB numbers its titles from 0. The line ends are mixed on purpose, since both forms must
    // end a title without leaving a carriage return in it.
    const std::string cddb = "DTITLE=Artist / Disc\r\nTTITLE0=Intro\r\nTTITLE1=Song\nTTITLE10=Ten\nTTITLE2=Open";
    // CD-Text uses number 0 for the disc, so the track with index 0 has its title under TITLE1.
    const std::string text = CdText({"TITLE0=Disc", "TITLE1=A", "TITLE2=B", "TITLE10=J"});
    struct Case {
        const char* name;
        // Counts from 0, while the default title counts from 1 with two digits: 2 gives "Track 03"
        // and 11 gives "Track 12".
        int track;
        // A record that is present decides alone. If it lacks the track, the default title is used
        // and CD-Text is not asked; null means there is no record.
        const char* cddb;
        const char* cdText;
        const char* title;
    } cases[] = {
        {"CDDB first track", 0, cddb.c_str(), text.c_str(), "Intro"},
        {"CDDB second track, CD-Text not asked", 1, cddb.c_str(), text.c_str(), "Song"},
        {"CDDB: a title with no line end after it stays the default", 2, cddb.c_str(), text.c_str(), "Track 03"},
        {"CDDB without the track: no CD-Text", 3, cddb.c_str(), text.c_str(), "Track 04"},
        {"CDDB: TTITLE1= is not TTITLE10=", 10, cddb.c_str(), nullptr, "Ten"},
        {"CDDB: an empty title", 0, "TTITLE0=\n", nullptr, ""},
        {"CD-Text first track", 0, nullptr, text.c_str(), "A"},
        {"CD-Text second track", 1, nullptr, text.c_str(), "B"},
        {"CD-Text: TITLE1= is not TITLE10=", 9, nullptr, text.c_str(), "J"},
        {"CD-Text without the track", 2, nullptr, text.c_str(), "Track 03"},
        {"nothing", 11, nullptr, nullptr, "Track 12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCDTrackTitle(c.track, c.cddb, c.cdText).utf8_string(), c.title) << c.name;
}

TEST(CDTrackTitle, LongAndForeignTitlesFitTheBuffer)
{
    // The limit is 99 bytes. With 98 letters a two-byte character would end at 100 and is dropped
    // whole; with 97 it ends at 99 and stays.
    const std::string a98(98, 'a'), a150(150, 'a');
    struct Case {
        const char* name;
        std::string raw;
        std::string title; // UTF-8
    } cases[] = {
        {"99 bytes stay whole", std::string(99, 'x'), std::string(99, 'x')},
        {"150 ASCII bytes are cut to 99", a150, std::string(99, 'a')},
        {"a two-byte character across the limit goes whole", a98 + "\xC3\xA9" + "z", a98},
        {"a character that ends at the limit stays", std::string(97, 'a') + "\xC3\xA9" + "z", std::string(97, 'a') + "\xC3\xA9"},
        {"a four-byte character across the limit", std::string(96, 'a') + "\xF0\x9F\x8E\xB5", std::string(96, 'a')},
        {"Latin-1 is read as Latin-1", "Caf\xE9 No\xEBl", "Caf\xC3\xA9 No\xC3\xABl"},
        {"long Latin-1 is cut at 99 bytes", std::string(120, '\xE9'), [] {
             // The limit counts bytes before the conversion: 120 Latin-1 bytes are cut to 99, and
             // each of those becomes two bytes in UTF-8, 198 in all.
             std::string s;
             for (int i = 0; i < 99; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // The line end is needed, because a CDDB title without one is ignored in favour of the
        // default.
        const std::string cddb = "TTITLE0=" + c.raw + "\n";
        EXPECT_EQ(FindCDTrackTitle(0, cddb.c_str(), nullptr).utf8_string(), c.title) << "CDDB: " << c.name;
        // The same track, index 0, under its CD-Text number, so both sources are held to the same
        // cutting rules.
        const std::string text = CdText({"TITLE1=" + c.raw});
        EXPECT_EQ(FindCDTrackTitle(0, nullptr, text.c_str()).utf8_string(), c.title) << "CD-Text: " << c.name;
    }
}

TEST(CDTrackSeconds, WholeSecondsTruncated)
{
    // CD audio has 44,100 * 2 * 2 = 176,400 bytes per second, and 7,056,000 of them are exactly 40
    // s. One byte less falls to 39, as fractions are cut off and not rounded.
    EXPECT_EQ(CDTrackSeconds(7056000), 40.0);
    EXPECT_EQ(CDTrackSeconds(7055999), 39.0);
    EXPECT_EQ(CDTrackSeconds(0), 0.0);
    // This value is not treated as a size, which would give 24,347 s, but comes out as -1.
    EXPECT_EQ(CDTrackSeconds(0xFFFFFFFFul), -1.0);
}

using CdPlaylists = ModuleTest;

TEST_F(CdPlaylists, OneAfterTheStoredPlaylistsPerDrive)
{
    PellwickWXApp& app = wxGetApp();
    AddPlaylist("Show", {0.1f}, 0.1);
    AddPlaylist("Encore", {0.1f}, 0.1);
    app.CreateCDPlaylists();
    const auto& playlists = app.GetPlaylists();
    // Has to hold before the list is indexed up to the last drive.
    ASSERT_EQ(playlists.size(), 2u + cdtest::kDriveCount);
    EXPECT_EQ(playlists[0]->name, "Show");
    EXPECT_EQ(playlists[1]->name, "Encore");
    for (int d = 0; d < cdtest::kDriveCount; ++d) {
        const qbrPlaylist* cd = playlists[2 + d];
        // The name counts drives from 1, while cdDrive below counts from 0.
        EXPECT_EQ(cd->name, wxString::Format("CD drive %d - Quenbar Disc image", d + 1));
        EXPECT_EQ(cd->cdDrive, d);
        EXPECT_EQ(cd->onEnd, -1);
        // Making the playlists does not read the discs.
        EXPECT_TRUE(cd->tracks.empty());
    }
}

TEST_F(CdPlaylists, TheChooserListsThemAfterTheShowsPlaylists)
{
    AddPlaylist("Show", {0.1f}, 0.1);
    wxGetApp().CreateCDPlaylists();
    auto* module = NewModule();
    ASSERT_NE(module->playlistChoice, nullptr);
    ASSERT_EQ(module->playlistChoice->GetCount(), 1u + cdtest::kDriveCount);
    EXPECT_EQ(module->playlistChoice->GetString(0), "Show");
    EXPECT_EQ(module->playlistChoice->GetString(1), "CD drive 1 - Quenbar Disc image");
    // Entry 4 is drive 4, because the stored playlist takes entry 0.
    EXPECT_EQ(module->playlistChoice->GetString(4), "CD drive 4 - Quenbar Disc image");
}

TEST_F(CdPlaylists, FilledFromTheDiscWhenAsked)
{
    PellwickWXApp& app = wxGetApp();
    AddPlaylist("Show", {0.1f}, 0.1);
    app.CreateCDPlaylists();
    const auto& playlists = app.GetPlaylists();
    struct Case {
        int drive;
        std::vector<std::string> titles;
        // Whole seconds, one per title.
        std::vector<double> lengths;
    } cases[] = {
        {cdtest::kSine, {"Sine 440", "Sine 880"}, {3, 2}},
        {cdtest::kPlain, {"Track 01", "Track 02", "Track 03"}, {3, 2, 3}},
        {cdtest::kEmpty, {}, {}},
        {cdtest::kData, {"Track 01", "Track 02"}, {3, 2}},
    };
    for (const Case& c : cases) {
        qbrPlaylist* cd = playlists[1 + c.drive];
        // A drive without a disc counts as updated too: the call succeeds and the playlist is
        // empty.
        EXPECT_TRUE(app.UpdateCDPlaylist(c.drive)) << c.drive;
        EXPECT_EQ(Titles(cd), c.titles) << c.drive;
        // Bounded by both lists, since a differing number of titles above is reported without
        // ending the test.
        for (size_t t = 0; t < cd->tracks.size() && t < c.lengths.size(); ++t) {
            const qbrAudioTrack* track = cd->tracks[t];
            EXPECT_EQ(track->length, c.lengths[t]) << c.drive << "/" << t;
            EXPECT_EQ(track->cdDrive, c.drive);
            // The track number is the position on the disc, counted from 0.
            EXPECT_EQ(track->cdTrack, static_cast<int>(t));
            EXPECT_TRUE(track->path.empty());
            EXPECT_TRUE(track->loaded);
        }
    }
}

TEST_F(CdPlaylists, RefillingLeavesOnlyTheNewTracks)
{
    PellwickWXApp& app = wxGetApp();
    app.CreateCDPlaylists();
    // No stored playlist is added in this test, so the drive number is the index itself.
    qbrPlaylist* cd = app.GetPlaylists()[cdtest::kSine];
    const size_t live = LiveAudioTracks().size();
    ASSERT_TRUE(app.UpdateCDPlaylist(cdtest::kSine));
    // The second call has to replace the tracks; if it appended, there would be four titles.
    ASSERT_TRUE(app.UpdateCDPlaylist(cdtest::kSine));
    EXPECT_EQ(Titles(cd), (std::vector<std::string>{"Sine 440", "Sine 880"}));
    EXPECT_EQ(LiveAudioTracks().size(), live) << "CD tracks are not live file tracks";
}

TEST_F(CdPlaylists, UnknownDriveChangesNothing)
{
    PellwickWXApp& app = wxGetApp();
    AddPlaylist("Show", {0.1f}, 0.1);
    guitest::LogLines().clear();
    // The stored playlist is there already and must not be taken for that of drive 0.
    EXPECT_FALSE(app.UpdateCDPlaylist(0)) << "no CD playlists yet";
    EXPECT_TRUE(LogHas("Could not find playlist for drive 0 to update content"));
    app.CreateCDPlaylists();
    // Drives count from 0, so the drive count is the first number without a playlist.
    EXPECT_FALSE(app.UpdateCDPlaylist(cdtest::kDriveCount));
    EXPECT_TRUE(LogHas(wxString::Format("Could not find playlist for drive %d to update content", cdtest::kDriveCount)));
    EXPECT_EQ(app.GetPlaylists().size(), 1u + cdtest::kDriveCount);
    // Neither failed call may touch the tracks of the stored playlist.
    EXPECT_EQ(app.GetPlaylists()[0]->tracks.size(), 1u);
}
