// CD tracks in the player and the list player in CD mode: loads at the advance, no fades, Auto-DJ
// over the disc, two list players on one CD playlist while it is refilled.
#include "CdTestImages.h"
#include "GuiTestSupport.h"
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"

#include <bass.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace moduletest;

namespace {

// Drives one player and whole list players over disc images, with time advanced by hand. Hear
// pulls audio out of the mixer, TickPlayers lets the players deliver what they have posted, and
// the helper here runs the timer handler of a list player. Nothing moves on by itself, so the
// tests can look at the state between a pull and the tick after it. Tracks are recognised by
// pitch, 440 Hz for the first on the sine disc and 880 Hz for the second. The fixture keeps one
// stored playlist at index 0, which puts drive d at index 1 + d.
void TickModule(QuenbarModulePlaylistPlayer* module)
{
    // The event needs a timer to refer to; this one is not started, as the handler is called
    // directly.
    static wxTimer timer;
    wxTimerEvent event(timer);
    module->OnTimer(event);
}

bool LogHas(const wxString& text)
{
    for (const wxString& line : guitest::LogLines())
        if (line.Contains(text))
            return true;
    return false;
}

// Pitch of the sounding frames of the left channel (silent frames left out), by rising zero crossings.
double Pitch(const std::vector<float>& heard)
{
    // Samples are interleaved left, right. Dropping silent frames keeps a pause before or after
    // the tone from lowering the result.
    std::vector<float> left;
    for (size_t i = 0; i + 1 < heard.size(); i += 2)
        if (heard[i] != 0.0f || heard[i + 1] != 0.0f)
            left.push_back(heard[i]);
    size_t rising = 0;
    // A sine crosses upwards once per period. If a sample is exactly zero and was dropped, its
    // neighbours still show the crossing.
    for (size_t i = 1; i < left.size(); ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            ++rising;
    // Crossings divided by the sounding time: 1320 crossings over three seconds of frames give
    // 440. With nothing heard the result is 0, which avoids a division by zero.
    return left.empty() ? 0.0 : double(rising) * kRate / double(left.size());
}

// Fixture with a stored playlist and one playlist per drive. `cd` points to the playlist of the
// sine disc, which has no tracks until UpdateCDPlaylist or a list player's switch fills it.
class CdMode : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // Comes before the CD playlists are made, because those are placed after the stored ones.
        AddPlaylist("Show", {0.1f}, 0.2);
        wxGetApp().CreateCDPlaylists();
        cd = wxGetApp().GetPlaylists()[1 + cdtest::kSine];
    }
    QuenbarModulePlaylistPlayer* OnCd()
    {
        auto* module = NewModule();
        // The switch also reads the disc, so `cd` has its tracks once this returns.
        module->SwitchPlaylist(1 + cdtest::kSine);
        return module;
    }
    // Plays on until `done` holds (the players' and the module's timers run as the toolkit would).
    template <typename Done> std::vector<float> PlayUntil(QuenbarModulePlaylistPlayer* module, Done done)
    {
        std::vector<float> heard;
        // At most 2000 blocks of 20 ms, 40 s of audio, so a condition that does not come true ends
        // the loop and not the test run. Callers therefore check the condition again afterwards.
        for (int i = 0; i < 2000 && !done(); ++i) {
            const auto block = Hear(20 * kMs);
            heard.insert(heard.end(), block.begin(), block.end());
            // Runs after the pull, since the end of a track is posted during the pull and
            // delivered by this tick.
            TickPlayers();
            TickModule(module);
        }
        return heard;
    }
    qbrPlaylist* cd = nullptr;
};

} // namespace

TEST_F(CdMode, PlayerLoadsOnlyCdTracks)
{
    auto* module = NewModule();
    // This list player stays on the file playlist, so the disc has to be read explicitly before
    // its tracks can be used.
    wxGetApp().UpdateCDPlaylist(cdtest::kSine);
    std::vector<std::string> kinds;
    auto record = [&](wxCommandEvent& event) { kinds.push_back(event.GetString().utf8_string()); };
    frame->Bind(EVT_BASSPLAYER, record);
    bassplayer player(frame, module->bus);

    // A file track: the box, no stream.
    qbrAudioTrack* file = wxGetApp().GetPlaylists()[0]->tracks[0];
    EXPECT_FALSE(player.Load(*file));
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Message: bassplayer::Load(qbrAudioTrack) nur auf cd-tracks anwendbar derzeit!");
    // The title is taken over even though the load is refused.
    EXPECT_EQ(player.GetTitle(), file->description);
    EXPECT_EQ(player.GetStream(), 0u);

    // CD tracks that cannot be read: the error line, no event.
    struct Failing {
        // Track numbers count from 0, so 5 is out of range on the sine disc with its two tracks.
        int drive, track;
        const char* error;
    } failing[] = {{cdtest::kEmpty, 0, "No CD in drive"},
                   {cdtest::kData, 1, "Selected track is not an audio track"},
                   {cdtest::kSine, 5, "Invalid track number"}};
    for (const Failing& f : failing) {
        // Emptied for each case, so that the line found belongs to this load and not to an earlier
        // one.
        guitest::LogLines().clear();
        EXPECT_FALSE(player.Load(qbrAudioTrack(f.drive, f.track, -1, "gone")));
        EXPECT_TRUE(LogHas(wxString::Format("Could not load cd track (Error: %s).", f.error))) << f.error;
    }

    // A CD track loads without "file_load_completed" and plays to its end.
    ASSERT_TRUE(player.Load(*cd->tracks[1]));
    EXPECT_EQ(player.GetTitle(), "Sine 880");
    // Covers the refused loads too: up to here no load has sent an event.
    EXPECT_TRUE(kinds.empty());
    ASSERT_TRUE(player.Play(0));
    std::vector<float> heard;
    // Stops at the first "end" event or after 2000 blocks, whichever comes first.
    for (int i = 0; i < 2000 && std::find(kinds.begin(), kinds.end(), "end") == kinds.end(); ++i) {
        const auto block = Hear(20 * kMs);
        heard.insert(heard.end(), block.begin(), block.end());
        TickPlayers();
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"end"}));
    EXPECT_NEAR(Pitch(heard), 880.0, 10.0);
    // The handler writes into a local vector, so it has to be off the frame before the test
    // returns.
    frame->Unbind(EVT_BASSPLAYER, record);
}

// The end of a CD track is handled inside the pull that reaches it, as the cue-out of a file is: the end is
// posted before that pull returns, and no sync runs later on a player that may be gone by then.
TEST_F(CdMode, TheEndOfACdTrackIsPostedByThePullThatReachesIt)
{
    auto* module = NewModule();
    wxGetApp().UpdateCDPlaylist(cdtest::kSine);
    std::vector<std::string> kinds;
    auto record = [&](wxCommandEvent& event) { kinds.push_back(event.GetString().utf8_string()); };
    frame->Bind(EVT_BASSPLAYER, record);
    {
        // The inner block destroys the player while the handler is still bound and `kinds` still
        // exists.
        bassplayer player(frame, module->bus);
        ASSERT_TRUE(player.Load(*cd->tracks[1]));
        ASSERT_TRUE(player.Play(0));
        bool ended = false;
        // Leaves out TickPlayers on purpose: whatever the pull posts stays pending and can be
        // looked at below.
        for (int i = 0; i < 2000 && !ended; ++i) {
            Hear(20 * kMs);
            ended = BASS_ChannelIsActive(player.GetStream()) == BASS_ACTIVE_STOPPED;
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(player.HasScheduledWork()) << "the end was posted by the pull itself";
        // Posted is not yet delivered; the event arrives with the tick that follows.
        EXPECT_TRUE(kinds.empty());
        TickPlayers();
        EXPECT_EQ(kinds, (std::vector<std::string>{"end"}));
        EXPECT_FALSE(player.IsPlaying());
    }
    frame->Unbind(EVT_BASSPLAYER, record);
}

TEST_F(CdMode, OnlyTheNextTrackIsNamedAndNextStartsAtOnce)
{
    auto* module = OnCd();
    EXPECT_EQ(module->mode, 1);
    // Checked before the tracks are indexed, and proof that the switch alone has read the disc.
    ASSERT_EQ(cd->tracks.size(), 2u);
    EXPECT_EQ(module->nextTrack, cd->tracks[0]);
    EXPECT_EQ(module->preloadedPlayer, nullptr);
    EXPECT_TRUE(PlayersOf(module).empty()) << "CD mode loads at the advance";

    module->HandleCommand(Command("next", true, 0, 0.0f));
    bassplayer* first = module->currentPlayer;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(module->currentTrack, cd->tracks[0]);
    EXPECT_EQ(module->nextTrack, cd->tracks[1]);
    EXPECT_TRUE(first->IsPlaying());
    Hear(100 * kMs);

    module->HandleCommand(Command("next", true, 0, 0.0f));
    // No tick has run since the command, so the old player must have been removed by the command
    // itself.
    const std::vector<bassplayer*> players = PlayersOf(module);
    ASSERT_EQ(players.size(), 1u) << "the first player stopped at once and is gone";
    bassplayer* second = module->currentPlayer;
    EXPECT_EQ(module->currentTrack, cd->tracks[1]);
    EXPECT_EQ(second->GetTitle(), "Sine 880");
    float volume = 0.0f;
    // Read from the stream directly: full volume and no slide under way means that no fade was
    // begun.
    ASSERT_TRUE(BASS_ChannelGetAttribute(second->GetStream(), BASS_ATTRIB_VOL, &volume));
    EXPECT_EQ(volume, 1.0f) << "no fade-in";
    EXPECT_FALSE(BASS_ChannelIsSliding(second->GetStream(), BASS_ATTRIB_VOL));
    EXPECT_EQ(module->nextTrack, cd->tracks[0]) << "after the last track the disc starts again";
}

TEST_F(CdMode, AFileTrackPlaysOnIntoCdModeAndFileModePreloadsAgain)
{
    qbrPlaylist* files = wxGetApp().GetPlaylists()[0];
    auto* module = NewModule();
    // A long crossfade is set so that the hard cut further down is due to CD mode and not to a
    // fade time of zero.
    module->crossfadeMs = 2000;
    module->Next();
    bassplayer* playing = module->currentPlayer;
    ASSERT_EQ(module->currentTrack, files->tracks[0]);

    // The playlist goes as text holding its index, and the same command leads back to file mode
    // below.
    module->HandleCommand(Command("switchplaylist", true, 0, 0.0f, wxString::Format("%d", 1 + cdtest::kSine)));
    EXPECT_EQ(module->mode, 1);
    EXPECT_EQ(module->listCtrl->GetMode(), 1);
    EXPECT_FALSE(module->autoGainCheck->IsEnabled());
    EXPECT_FALSE(module->autoCueCheck->IsEnabled());
    ASSERT_EQ(cd->tracks.size(), 2u);
    EXPECT_EQ(module->nextTrack, cd->tracks[0]) << "CD mode preloads no player";
    EXPECT_EQ(module->preloadedPlayer, nullptr);
    EXPECT_EQ(module->currentPlayer, playing) << "the playing track plays on";

    module->Next();
    // The advance uses the track named at the switch, although no player had been prepared for it.
    EXPECT_EQ(module->currentTrack, cd->tracks[0]);
    EXPECT_EQ(module->nextTrack, cd->tracks[1]);
    EXPECT_EQ(PlayersOf(module).size(), 1u) << "the file track stopped at once, without a fade";

    module->HandleCommand(Command("switchplaylist", true, 0, 0.0f, "0"));
    EXPECT_EQ(module->mode, 0);
    EXPECT_TRUE(module->autoGainCheck->IsEnabled());
    // Back in file mode the next track gets its player in advance again.
    EXPECT_NE(module->preloadedPlayer, nullptr);
}

TEST_F(CdMode, AutoDjWithoutCrossfadeWalksTheDisc)
{
    auto* module = OnCd();
    module->autoDjCheck->SetValue(true);
    module->crossfadeMs = 0;
    module->Next();
    // Each block is stored before the ticks that can start the next track, so this recording holds
    // the first tone and the next one the second.
    const auto first = PlayUntil(module, [&] { return module->currentTrack == cd->tracks[1]; });
    ASSERT_EQ(module->currentTrack, cd->tracks[1]);
    // One player left means the ended one was removed and just one successor was started.
    EXPECT_EQ(PlayersOf(module).size(), 1u) << "the ended player is deleted once";
    const auto second = PlayUntil(module, [&] { return module->currentTrack == cd->tracks[0]; });
    ASSERT_EQ(module->currentTrack, cd->tracks[0]) << "the end rule starts the disc again";
    EXPECT_EQ(PlayersOf(module).size(), 1u);
    EXPECT_NEAR(Pitch(first), 440.0, 5.0);
    EXPECT_NEAR(Pitch(second), 880.0, 10.0);
}

// A list player that plays from a CD playlist while another one switches to it (and so refills it)
// lets go of the old tracks and takes its next track from the new ones.
TEST_F(CdMode, RefillWhileAnotherListPlayerShowsThePlaylist)
{
    auto* playing = OnCd();
    playing->Next();
    ASSERT_EQ(playing->currentTrack, cd->tracks[0]);
    Hear(50 * kMs);

    auto* other = NewModule(2);
    // Switching reads the disc again, which destroys the two tracks the first list player was
    // pointing at.
    other->SwitchPlaylist(1 + cdtest::kSine);
    ASSERT_EQ(cd->tracks.size(), 2u);
    EXPECT_EQ(playing->currentTrack, nullptr) << "its track was destroyed";
    ASSERT_NE(playing->nextTrack, nullptr);
    // Looks the track up in the new list, because a pointer left over from the old one would be
    // non-null as well.
    EXPECT_NE(std::find(cd->tracks.begin(), cd->tracks.end(), playing->nextTrack), cd->tracks.end());
    // The sounding stream does not depend on the track record, so losing the record must not stop
    // it.
    EXPECT_TRUE(playing->currentPlayer && playing->currentPlayer->IsPlaying()) << "what plays goes on";

    playing->Next();
    ASSERT_NE(playing->currentPlayer, nullptr);
    EXPECT_TRUE(playing->currentPlayer->IsPlaying());
    // The refill starts the order afresh: the first track follows, not the second that had been
    // named before.
    EXPECT_EQ(playing->currentTrack, cd->tracks[0]);
    EXPECT_EQ(other->nextTrack, cd->tracks[0]);
    Hear(50 * kMs);
}
