// The list player's playback on generated tones: preload, Auto-DJ with and without crossfade, end rules,
// tracks that cannot load, pause and resume, commands and player notifications.
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarApp.h"
#include "widgets/AudioDisplay.h"
#include "listplayer/PlaylistCtrl.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/timer.h>

#include <qbaudio_testing.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace moduletest;

namespace {

// Hands the module a tick directly, so a test decides exactly how much audio is heard between two
// ticks and needs no running event loop.
void TickModule(QuenbarModulePlaylistPlayer* module)
{
    // Never started: it only gives the event the timer reference its constructor asks for.
    static wxTimer timer;
    wxTimerEvent event(timer);
    module->OnTimer(event);
}

} // namespace

// Auto-DJ has to advance from the module's own tick, so the loop calls only TickModule.
// TickPlayers is held back until the old player's removal is to be checked.
TEST_F(ModuleTest, AutoDjWithCrossfadeAdvancesAtTheCrossfadeAndOverlaps)
{
    // The numbers are the tones' levels. They differ so that the mean of the output tells which
    // track sounds, or how both are mixed.
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 3.0);
    auto* module = NewModule();
    module->autoDjCheck->SetValue(true);
    module->crossfadeMs = 2000;
    // A new module has already preloaded the first track, before anything plays.
    ASSERT_EQ(module->nextTrack, tones->tracks[0]);

    // Next plays the preloaded track and at once preloads the one after it, so both pointers move
    // together.
    module->Next();
    ASSERT_EQ(module->currentTrack, tones->tracks[0]);
    EXPECT_EQ(module->nextTrack, tones->tracks[1]);
    // Kept because currentPlayer changes at the advance. The pointer can still be used afterwards,
    // since the old player lives on while it fades.
    bassplayer* first = module->currentPlayer;

    // The 60 ms tick advances once no more than 2000 ms are left of the 3 s tone.
    size_t heardMs = 0;
    // Of 3000 ms, 2040 are left after 16 ticks (960 ms) and 1980 after 17 (1020 ms), so the
    // advance is due at about 1020 ms. The second condition ends the loop if it never comes.
    while (module->currentTrack == tones->tracks[0] && heardMs < 3000) {
        Hear(60 * kMs);
        heardMs += 60;
        TickModule(module);
    }
    ASSERT_EQ(module->currentTrack, tones->tracks[1]);
    EXPECT_GE(heardMs, 900u);
    EXPECT_LE(heardMs, 1100u);
    EXPECT_NE(module->currentPlayer, first);
    EXPECT_TRUE(first->IsStopping()) << "the old track fades out";
    EXPECT_EQ(PlayersOf(module).size(), 3u) << "fading, playing and the preload of the first tone";
    EXPECT_EQ(module->nextTrack, tones->tracks[0]) << "the end rule starts again at the top";

    // Halfway through the crossfade both tones sound: 0.1 falling and 0.2 rising add to about 0.15.
    const auto overlap = Hear(1100 * kMs);
    // The window is centred on 1000 ms of the 2000 ms crossfade: 0.1 * 0.5 + 0.2 * 0.5 = 0.15.
    const float middle = MeanLeft(overlap, 950 * kMs, 1050 * kMs);
    EXPECT_NEAR(middle, 0.15f, 0.025f);
    EXPECT_GT(middle, 0.12f) << "more than either tone alone";

    // With the 1100 ms above this makes 2100 ms, just past the 2000 ms fade. The player tick after
    // it is what removes the faded player.
    Hear(1000 * kMs);
    TickPlayers();
    EXPECT_EQ(PlayersOf(module).size(), 2u) << "the old player is deleted when its fade ends";
    const auto after = Hear(50 * kMs);
    EXPECT_NEAR(MeanLeft(after, 0, 50 * kMs), 0.2f, 0.01f);
}

// The crossfade stays at 0 here, so the next track may start only when the 0.5 s tone has ended.
TEST_F(ModuleTest, AutoDjWithoutCrossfadeAdvancesOnTheEnd)
{
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 0.5);
    auto* module = NewModule();
    module->autoDjCheck->SetValue(true);
    module->Next();
    bassplayer* first = module->currentPlayer;
    // At most 100 rounds of 20 ms, 2 s of sound for a 0.5 s tone, so a missing advance fails the
    // assertion below instead of hanging the test.
    for (int i = 0; i < 100 && module->currentTrack == tones->tracks[0]; ++i) {
        Hear(20 * kMs);
        TickPlayers();
        TickModule(module);
    }
    ASSERT_EQ(module->currentTrack, tones->tracks[1]);
    EXPECT_EQ(PlayersOf(module).size(), 2u) << "the ended player is gone: the new one and the preload stay";
    (void)first;
    const auto heard = Hear(100 * kMs);
    EXPECT_NEAR(MeanLeft(heard, 20 * kMs, 100 * kMs), 0.2f, 0.01f);
}

// On an output whose device queues 250 ms and writes changes into that queue, the next track is started when the
// last one's end (its file's, or its cue-out) was mixed, a queue before that end is heard. It begins where the last
// one ends: not over its last moments (at its own time) and not after a gap.
TEST_F(ModuleTest, AutoDjWithoutCrossfadeBeginsTheNextTrackWhereTheLastEndsInTheQueue)
{
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 0.5);
    // Both ways a track can end are run: by its file at 500 ms with no cue-out set, and by a
    // cue-out at 400 ms. The cue-out is 400 * kMs frames of 8 bytes, two floats for each frame.
    for (const size_t endMs : {500u, 400u}) {
        SCOPED_TRACE(endMs == 500 ? "at the end of its file" : "at its cue-out");
        // Bytes of the decoded float stream.
        tones->tracks[0]->pointEnd = endMs == 500 ? 0 : int64_t(endMs * kMs * 8);
        // Each pass builds a module under its own instance number, because the first pass's module
        // is not deleted.
        auto* module = NewModule(endMs == 500 ? 1 : 2);
        module->autoDjCheck->SetValue(true);
        module->Next();
        // The first track's end is mixed 20 ms before the last frame the device queued.
        std::vector<float> heard = Hear((endMs + 20) * kMs);
        // Past the window in which a start is kept in its order with a stop that could not wait (the players
        // stopped before).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // On only for the tick that starts the next track. It goes off before the assertions,
        // since a failing ASSERT leaves the test at once and would leave the switch on for later
        // tests.
        QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
        TickPlayers();
        QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
        ASSERT_EQ(module->currentTrack, tones->tracks[1]);
        ASSERT_TRUE(QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count())));
        // 250 ms of stereo silence, as long as the device's queue, to receive what the late start
        // changes in sound that Hear has already returned.
        std::vector<float> again(250 * kMs * 2, 0.0f);
        ASSERT_TRUE(QBAUDIO_MakeLate(output->GetOutputStream(), again.data(), DWORD(again.size() * sizeof(float))));
        // The late part is added, not copied over, because the first track is already in those
        // samples. In the first pass 520 ms were heard, so the queue covers 270 to 520 ms and the
        // end at 500 ms lies 230 ms into it. In the second it covers 170 to 420 ms, and the end at
        // 400 ms again lies 230 ms in.
        for (size_t i = 0; i < again.size(); ++i)
            heard[heard.size() - again.size() + i] += again[i];
        // Taken after the late mix and appended directly, so the samples form one unbroken stretch
        // across the end of the queue.
        const auto more = Hear(100 * kMs);
        heard.insert(heard.end(), more.begin(), more.end());
        // The samples are interleaved, so index 2 * f is the left channel of frame f. Half the
        // first tone's level, 0.05, marks where it begins.
        size_t start = 0;
        while (2 * start < heard.size() && heard[2 * start] < 0.05f)
            ++start;
        ASSERT_LT(start, 20 * kMs) << "the first track is heard";
        // Counted from the frame where the tone was found, so a short delay before the first track
        // does not shift the expected end.
        const size_t end = start + endMs * kMs;
        // Finds the first frame that is no longer the first tone alone. A next track that starts
        // too early lifts the level towards 0.3 and an early stop drops it, and either gives a
        // frame before the end.
        size_t change = start;
        while (2 * change < heard.size() && std::fabs(heard[2 * change] - 0.1f) < 1e-3f)
            ++change;
        EXPECT_EQ(change, end) << "the first track is heard alone to its end";
        // The next right after it (over the 2 ms in which a sound taken out at its cue-out fades out).
        for (size_t f = end; f < end + 2 * kMs; ++f) {
            // The second tone must be at its full 0.2 from the first frame on. The first can add
            // at most its 0.1 while it fades, hence the upper bound of 0.3.
            ASSERT_GE(heard[2 * f], 0.2f - 1e-3f) << "a gap at " << f;
            ASSERT_LE(heard[2 * f], 0.3f + 1e-3f) << f;
        }
        // After those 2 ms only the second tone may be left. The 20 ms past the end and the 100 ms
        // appended reach beyond the 80 ms measured.
        EXPECT_NEAR(MeanLeft(heard, end + 2 * kMs, end + 80 * kMs), 0.2f, 1e-3f);
        // Ends this pass's sound, since the next module plays the same tracks on the same output
        // and would be mixed with it.
        module->Stop();
        TickPlayers();
    }
}

TEST_F(ModuleTest, WithoutAutoDjTheEndLeavesThePreloadReady)
{
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 0.3);
    auto* module = NewModule();
    // 1000 ms is longer than the whole 300 ms tone, so the time left is within the crossfade from
    // the first tick on, and only the unticked box holds the next track back.
    module->crossfadeMs = 1000; // Auto-DJ off: the crossfade starts nothing by itself
    module->Next();
    // Waits for the player to go, not for the track to change: without Auto-DJ the end clears
    // currentPlayer and leaves currentTrack as it was.
    for (int i = 0; i < 100 && module->currentPlayer; ++i) {
        Hear(20 * kMs);
        TickPlayers();
        TickModule(module);
    }
    ASSERT_EQ(module->currentPlayer, nullptr);
    EXPECT_FALSE(module->pausePlayButton->IsEnabled());
    EXPECT_EQ(module->currentTrack, tones->tracks[0]);
    EXPECT_EQ(module->nextTrack, tones->tracks[1]);
    ASSERT_NE(module->preloadedPlayer, nullptr);
    // Only the preload is left, because the ended player was deleted.
    EXPECT_EQ(PlayersOf(module).size(), 1u);

    // Without this the second tone would still be rising during the 50 ms measured below and could
    // not be at 0.2.
    module->crossfadeMs = 0;
    module->Next();
    EXPECT_EQ(module->currentTrack, tones->tracks[1]);
    EXPECT_NEAR(MeanLeft(Hear(50 * kMs), 5 * kMs, 50 * kMs), 0.2f, 0.01f);
}

// Playing A's only track makes the search for the next one run off the end of A. The end rule is
// followed then, at preload time, and not when the track ends.
TEST_F(ModuleTest, EndRuleSwitchesToItsPlaylistWhileTheLastTrackPlays)
{
    qbrPlaylist* a = AddPlaylist("A", {0.1f}, 1.0);
    qbrPlaylist* b = AddPlaylist("B", {0.2f, 0.3f}, 1.0);
    // An end rule is an index into the app's playlists, so 1 means B, the second one added.
    a->onEnd = 1;
    auto* module = NewModule();
    ASSERT_EQ(module->currentPlaylist, a);
    module->Next();
    EXPECT_EQ(module->currentPlaylist, b);
    EXPECT_EQ(module->playlistChoice->GetSelection(), 1);
    EXPECT_EQ(module->nextTrack, b->tracks[0]);
    // Changing the playlist must not touch the sound: A's track plays on although the module
    // already shows B.
    ASSERT_NE(module->currentPlayer, nullptr);
    EXPECT_TRUE(module->currentPlayer->IsPlaying());
    EXPECT_EQ(module->currentTrack, a->tracks[0]);

    // From a track of the previous playlist the search starts at the top of the new one.
    module->Next();
    EXPECT_EQ(module->currentTrack, b->tracks[0]);
    EXPECT_EQ(module->nextTrack, b->tracks[1]);
}

// The two bad tracks fail at different stages, the first by its flag and the second only when its
// file is opened. The search has to pass both.
TEST_F(ModuleTest, PreloadSkipsTracksThatCannotLoad)
{
    qbrPlaylist* list = AddPlaylist("List", {0.1f, 0.2f, 0.3f}, 0.5);
    list->tracks[0]->loaded = false;
    std::remove(list->tracks[1]->path.utf8_string().c_str());
    // Makes sure the flag still says loaded, so that this track can be skipped only because
    // opening it fails.
    ASSERT_TRUE(list->tracks[1]->loaded);
    auto* module = NewModule();
    EXPECT_EQ(module->nextTrack, list->tracks[2]);
    // Rows count from 0, so row 2 is the third track. Green is the colour of the track that plays
    // next.
    EXPECT_EQ(module->listCtrl->OnGetItemAttr(2)->GetTextColour(), wxColour(0, 255, 0)) << "the list marks it next";
    EXPECT_NE(module->listCtrl->OnGetItemAttr(1)->GetTextColour(), wxColour(0, 255, 0));
    ASSERT_NE(module->preloadedPlayer, nullptr);
    EXPECT_EQ(PlayersOf(module).size(), 1u) << "failed candidates are deleted";
}

TEST_F(ModuleTest, NoTrackLoadsAnywhereEndsWithNoNextTrack)
{
    qbrPlaylist* a = AddPlaylist("A", {0.1f, 0.2f}, 0.2);
    qbrPlaylist* b = AddPlaylist("B", {0.3f}, 0.2);
    // The rules send A to B and B back to A. A search that followed them without a limit would
    // never return once no track loads.
    a->onEnd = 1;
    b->onEnd = 0;
    auto* module = NewModule();
    // Done while the files exist, so that a player is current when the searches below fail.
    module->Next();
    ASSERT_EQ(module->currentTrack, a->tracks[0]);
    for (qbrPlaylist* playlist : {a, b})
        for (qbrAudioTrack* track : playlist->tracks)
            std::remove(track->path.utf8_string().c_str());

    // 0 and 1 are positions within A's two tracks, and 5 is past the end of both lists. The search
    // has to end without a track from each of them.
    for (unsigned start : {0u, 1u, 5u}) {
        SCOPED_TRACE(start);
        module->PrepareNext(start);
        EXPECT_EQ(module->nextTrack, nullptr);
        EXPECT_EQ(module->preloadedPlayer, nullptr);
    }
    // The failed searches clear only the preload. The player that was already running stays
    // current, and Next must not stop it when there is nothing to replace it.
    bassplayer* playing = module->currentPlayer;
    module->Next();
    EXPECT_EQ(module->currentPlayer, playing) << "with no preload Next does nothing";
}

// With one track and the end rule left as created, the search comes back to the track that is
// playing. It needs a second player of its own, since one player cannot run and wait at the same
// time.
TEST_F(ModuleTest, SingleTrackWithRestartPreloadsItselfAgain)
{
    qbrPlaylist* one = AddPlaylist("One", {0.1f}, 0.3);
    auto* module = NewModule();
    module->autoDjCheck->SetValue(true);
    module->Next();
    EXPECT_EQ(module->currentTrack, one->tracks[0]);
    EXPECT_EQ(module->nextTrack, one->tracks[0]);
    ASSERT_NE(module->preloadedPlayer, nullptr);
    EXPECT_NE(module->preloadedPlayer, module->currentPlayer);

    bassplayer* first = module->currentPlayer;
    // Compares players and not tracks, because the track is the same before and after. The
    // module's tick is left out: the advance at a track's end comes through the player's tick
    // alone.
    for (int i = 0; i < 100 && module->currentPlayer == first; ++i) {
        Hear(20 * kMs);
        TickPlayers();
    }
    ASSERT_NE(module->currentPlayer, nullptr) << "Auto-DJ plays the track again";
    EXPECT_NE(module->currentPlayer, first);
    EXPECT_EQ(module->currentTrack, one->tracks[0]);
    EXPECT_EQ(PlayersOf(module).size(), 2u);
}

TEST_F(ModuleTest, PausePlayFadeRule)
{
    // An integer above 1 is itself the fade in milliseconds. Otherwise the flag, integer 1 or
    // float 1.0 asks for the module's crossfade, and a command with none of these does nothing.
    struct Case {
        const char* name;
        bool flag;
        int intValue;
        float floatValue;
        int expectedFade; // -1: ignored
    };
    const Case cases[] = {
        {"an integer above 1 is the fade", false, 3000, 0.0f, 3000},
        {"integer 1 takes the crossfade", false, 1, 0.0f, 500},
        {"the flag takes the crossfade", true, 0, 0.0f, 500},
        {"float 1.0 takes the crossfade", false, 0, 1.0f, 500},
        {"integer 0, no flag, float 0.5 is ignored", false, 0, 0.5f, -1},
        {"a negative integer without flag is ignored", false, -5, 0.0f, -1},
    };
    // Long enough for the longest case, which plays 20 + 2900 + 150 ms, so that no track ends by
    // itself during a fade.
    AddPlaylist("Tones", {0.1f, 0.2f}, 10.0);
    auto* module = NewModule();
    module->crossfadeMs = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The track is changed with no crossfade, so the previous case's player does not linger
        // and the new one starts at full level. The 500 ms are set again only for the command
        // under test.
        module->crossfadeMs = 0;
        module->Next();
        module->crossfadeMs = 500;
        Hear(20 * kMs);
        bassplayer* player = module->currentPlayer;
        ASSERT_NE(player, nullptr);
        module->HandleCommand(Command("pauseplay", c.flag, c.intValue, c.floatValue));
        if (c.expectedFade < 0) {
            EXPECT_TRUE(player->IsPlaying());
            // A 500 ms fade would still be playing after these 100 ms. What shows that none was
            // begun is the button, which a starting pause disables.
            Hear(100 * kMs);
            TickPlayers();
            EXPECT_TRUE(player->IsPlaying());
            EXPECT_TRUE(module->pausePlayButton->IsEnabled());
            continue;
        }
        EXPECT_FALSE(module->pausePlayButton->IsEnabled());
        EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pausing ...");
        // The fade is checked on both sides of its end: for 3000 ms at 2900 and 3050, for 500 ms
        // at 400 and 550.
        Hear((c.expectedFade - 100) * kMs);
        TickPlayers();
        EXPECT_TRUE(player->IsPlaying()) << "still fading";
        Hear(150 * kMs);
        TickPlayers();
        EXPECT_FALSE(player->IsPlaying());
        EXPECT_EQ(module->currentPlayer, player) << "a paused player stays current";
        EXPECT_EQ(module->pausePlayButton->GetLabel(), "Continue current");
        EXPECT_TRUE(module->pausePlayButton->IsEnabled());

        // The same command resumes.
        module->HandleCommand(Command("pauseplay", c.flag, c.intValue, c.floatValue));
        // Playing again as soon as the command returns, with no audio heard and no tick in
        // between.
        EXPECT_TRUE(player->IsPlaying());
        EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pause");
    }
}

TEST_F(ModuleTest, NextOverAPausedPlayerDeletesIt)
{
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 2.0);
    auto* module = NewModule();
    module->Next();
    bassplayer* paused = module->currentPlayer;
    // The flag takes the module's crossfade, which is 0 here, so the player is paused before the
    // command returns.
    module->HandleCommand(Command("pauseplay", true, 0, 0.0f));
    ASSERT_FALSE(paused->IsPlaying());
    module->Next();
    EXPECT_EQ(module->currentTrack, tones->tracks[1]);
    // A leaked paused player would make three (a new player may reuse the old address, so count them).
    EXPECT_EQ(PlayersOf(module).size(), 2u);
    // The app keeps its own list of players, and the deleted one has to be gone from there too.
    EXPECT_EQ(wxGetApp().players.size(), 2u);
}

TEST_F(ModuleTest, SwitchPlaylistCommand)
{
    struct Case {
        const char* text;
        int expected;
    };
    // Leading digits count, so "1abc" is 1. Text without a number, a negative index and one past
    // the end give the first playlist. "-3" follows "1abc", which shows that a bad index goes to
    // the first playlist and does not just keep the current one.
    const Case cases[] = {{"2", 2}, {"7", 0}, {"1abc", 1}, {"-3", 0}, {"none", 0}};
    AddPlaylist("A", {0.1f}, 0.2);
    AddPlaylist("B", {0.2f}, 0.2);
    AddPlaylist("C", {0.3f}, 0.2);
    auto* module = NewModule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Flag, integer and float are all off: this command goes by its text alone, unlike next,
        // stop and pauseplay.
        module->HandleCommand(Command("switchplaylist", false, 0, 0.0f, c.text));
        EXPECT_EQ(module->currentPlaylist, wxGetApp().GetPlaylists()[c.expected]);
        EXPECT_EQ(module->playlistChoice->GetSelection(), c.expected);
        EXPECT_EQ(module->nextTrack, module->currentPlaylist->tracks[0]);
    }
}

TEST_F(ModuleTest, CommandsActOnlyWhenAsked)
{
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 1.0);
    auto* module = NewModule();
    // A float below 1.0 with no flag and integer 0 does not ask for anything.
    module->HandleCommand(Command("next", false, 0, 0.5f));
    EXPECT_EQ(module->currentPlayer, nullptr);
    module->HandleCommand(Command("Next", true, 1, 1.0f));
    EXPECT_EQ(module->currentPlayer, nullptr) << "names are compared exactly";
    for (const auto& command :
         {Command("next", false, 1, 0.0f), Command("next", true, 0, 0.0f), Command("next", false, 0, 1.0f)}) {
        const qbrAudioTrack* before = module->currentTrack;
        module->HandleCommand(command);
        // With two tracks and a restart at the end, the three commands give the first, the second
        // and the first track again, so the track differs after each one.
        EXPECT_NE(module->currentTrack, before);
    }
    ASSERT_NE(module->currentPlayer, nullptr);
    // With a crossfade the stopped player would stay current while it fades. At 0 it is gone when
    // the command returns.
    module->crossfadeMs = 0;
    module->HandleCommand(Command("stop", false, 0, 0.0f));
    EXPECT_NE(module->currentPlayer, nullptr);
    module->HandleCommand(Command("stop", true, 0, 0.0f));
    EXPECT_EQ(module->currentPlayer, nullptr);
    // Stop takes only the current player. The preload stays ready for the next start.
    EXPECT_NE(module->preloadedPlayer, nullptr);
    (void)tones;
}

// Without a current player the module and its waveform have nothing to follow and do not wake up.
TEST_F(ModuleTest, TimersRunOnlyWithACurrentPlayer)
{
    AddPlaylist("Tones", {0.1f, 0.2f}, 1.0);
    auto* module = NewModule();
    // The preloaded track is there already, but a preload alone must not start the timer.
    EXPECT_FALSE(module->timer.IsRunning());
    EXPECT_FALSE(module->waveform->GetDisplay()->IsFollowing());
    module->Next();
    ASSERT_NE(module->currentPlayer, nullptr);
    EXPECT_TRUE(module->timer.IsRunning());
    EXPECT_TRUE(module->waveform->GetDisplay()->IsFollowing());
    module->crossfadeMs = 0;
    module->HandleCommand(Command("stop", true, 0, 0.0f));
    ASSERT_EQ(module->currentPlayer, nullptr);
    EXPECT_FALSE(module->timer.IsRunning());
    EXPECT_FALSE(module->waveform->GetDisplay()->IsFollowing());
}

// The pause notice comes from a player that is not the current one. The button follows it all the
// same, while the current player plays on.
TEST_F(ModuleTest, PauseFromAnotherPlayerShowsContinue)
{
    AddPlaylist("Tones", {0.1f, 0.2f}, 1.0);
    auto* module = NewModule();
    module->Next();
    ASSERT_NE(module->preloadedPlayer, nullptr);
    wxCommandEvent event(EVT_BASSPLAYER, wxID_ANY);
    event.SetEventObject(module->preloadedPlayer);
    event.SetString("pause");
    // ProcessEvent runs the handlers before it returns, so the button can be checked on the next
    // line.
    module->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Continue current");
    EXPECT_TRUE(module->pausePlayButton->IsEnabled());
    EXPECT_TRUE(module->currentPlayer->IsPlaying());
    EXPECT_NE(module->preloadedPlayer, nullptr) << "the sender stays";
}

TEST_F(ModuleTest, StopAllPausesTheListPlayer)
{
    AddPlaylist("Tones", {0.1f, 0.2f}, 2.0);
    auto* module = NewModule();
    module->crossfadeMs = 300;
    module->Next();
    // Plays past the 300 ms fade that Next began, so that the fade measured below is the pause's
    // own.
    Hear(400 * kMs);
    TickPlayers();
    bassplayer* player = module->currentPlayer;
    ASSERT_TRUE(wxGetApp().StopAllSounds(false, 0));
    EXPECT_TRUE(player->IsPlaying()) << "paused with the module's own crossfade";
    // 350 ms is just longer than the module's 300 ms crossfade. The tick then lets the player
    // finish its pause.
    Hear(350 * kMs);
    TickPlayers();
    EXPECT_FALSE(player->IsPlaying());
    // The player is kept and can be continued, so this is a pause and not a stop.
    EXPECT_EQ(module->currentPlayer, player);
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Continue current");
}

TEST_F(ModuleTest, DestroyingTheModuleWhileBothPlayersFade)
{
    AddPlaylist("Tones", {0.1f, 0.2f, 0.3f}, 5.0);
    auto* module = NewModule();
    module->crossfadeMs = 2000;
    module->Next();
    Hear(100 * kMs);
    // Comes 100 ms into the first track's 2000 ms fade-in. Now the first fades out, the second
    // fades in and the third is preloaded, which makes the three players counted below.
    module->Next();
    Hear(100 * kMs);
    ASSERT_EQ(PlayersOf(module).size(), 3u);
    delete module;
    // Takes the deleted module's pointer out of the fixture's list, so that it is not used again
    // at the end of the test.
    modules.clear();
    // No tick runs in between: the module must remove its players itself when it is deleted and
    // cannot wait for their fades.
    EXPECT_TRUE(wxGetApp().players.empty());
    EXPECT_TRUE(wxGetApp().playingPlayers.empty());
}

// A player fading to a pause or a stop is on its way out: Auto-DJ's tick does not start the next track,
// even when the fade runs into the crossfade's time before the end.
TEST_F(ModuleTest, AutoDjLeavesATrackThatFadesOut)
{
    struct Case {
        const char* name;
        qbrModuleCommand command;
        bool paused; // else stopped
    };
    // Both fades start with 500 ms of the tone heard. The crossfade point, 2000 ms before the end,
    // is reached at 1000 ms, which is 500 ms into a fade of 1500 or 2000 ms.
    const Case cases[] = {
        {"pause with a 1.5 s fade", Command("pauseplay", false, 1500, 0.0f), true},
        {"stop with the 2 s crossfade", Command("stop", true, 0, 0.0f), false},
    };
    qbrPlaylist* tones = AddPlaylist("Tones", {0.1f, 0.2f}, 3.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* module = NewModule();
        module->autoDjCheck->SetValue(true);
        module->crossfadeMs = 2000;
        module->Next();
        bassplayer* player = module->currentPlayer;
        ASSERT_EQ(module->currentTrack, tones->tracks[0]);
        Hear(500 * kMs);
        module->HandleCommand(c.command);
        // 2.5 s of the 3 s tone were left: the crossfade's 2 s come within the fade.
        for (int ms = 0; ms < 2500; ms += 60) {
            // 42 rounds of 60 ms make 2520 ms, enough for either fade to end. The module ticks
            // before the players do, so it also sees the player while it is still fading.
            Hear(60 * kMs);
            TickModule(module);
            TickPlayers();
        }
        EXPECT_EQ(module->currentTrack, tones->tracks[0]) << "Auto-DJ moved on";
        EXPECT_EQ(module->currentPlayer, c.paused ? player : nullptr);
        // The pointer is followed only for a pause. After a stop the module has let go of the
        // player, and it may no longer exist.
        if (c.paused)
            EXPECT_FALSE(player->IsPlaying());
        EXPECT_LT(std::fabs(MeanLeft(Hear(100 * kMs), 0, 100 * kMs)), 0.001f) << "silent";
        // The next case builds a module with the same default instance number, so this one has to
        // be gone first.
        delete module;
        modules.clear();
    }
}

// Stop-all while a crossfade's old track still fades out and the new one is paused: the old track stops,
// and the paused one is not resumed by a second "pauseplay" for the old track's entry.
TEST_F(ModuleTest, StopAllDuringAFadeOutKeepsThePausedTrackPaused)
{
    AddPlaylist("Tones", {0.1f, 0.2f, 0.3f}, 5.0);
    auto* module = NewModule();
    module->crossfadeMs = 2000;
    module->Next();
    Hear(100 * kMs);
    bassplayer* fading = module->currentPlayer;
    module->Next();
    bassplayer* current = module->currentPlayer;
    Hear(100 * kMs);
    // An integer above 1 is the fade in milliseconds, so this pause takes 2 ms and is over within
    // the next 50. The old track's 2000 ms fade is then only about 150 ms old.
    module->HandleCommand(Command("pauseplay", false, 2, 0.0f));
    Hear(50 * kMs);
    TickPlayers();
    ASSERT_FALSE(current->IsPlaying());
    ASSERT_TRUE(fading->IsStopping()) << "the crossfade's old track still fades out";

    // Two players of this module are in play, one fading and one paused. A pauseplay sent for each
    // of them would toggle the module twice and start the paused track again.
    ASSERT_TRUE(wxGetApp().StopAllSounds(true, 0));
    Hear(50 * kMs);
    TickPlayers();
    EXPECT_FALSE(current->IsPlaying()) << "the paused track was resumed";
    EXPECT_EQ(module->currentPlayer, current);
    // Empty means that the fading track has left the list too. Its pointer is not used after the
    // stop, since the player may have been deleted.
    EXPECT_TRUE(wxGetApp().playingPlayers.empty());
    EXPECT_LT(std::fabs(MeanLeft(Hear(100 * kMs), 0, 100 * kMs)), 0.001f) << "silent";
}
