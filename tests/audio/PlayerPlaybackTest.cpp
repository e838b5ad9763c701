// Playback through a bus and a dummy output pulled by hand: fades, pause, stop, loop, end, deferred
// loads, gain and tempo.
#include "PlayerFixture.h"

#include "app/QuenbarApp.h"

#include <bassmix.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace playertest;

namespace {

constexpr size_t kMs = kRate / 1000; // frames per millisecond

int PlayingEntries(const bassplayer* player)
{
    const auto& playing = wxGetApp().playingPlayers;
    return int(std::count(playing.begin(), playing.end(), player));
}

// The frame index a ramp sample stands for (see Ramp).
long RampIndex(float left)
{
    return std::lround(left * 1e6f) - 1;
}

} // namespace

// A ramp file of 2 s; each frame names itself, so gaps and jumps show in what the output plays.
class Playback : public PlaybackTest {
protected:
    void SetUp() override
    {
        WriteWav(File("ramp.wav"), Ramp(2 * kRate), kRate);
        player = NewPlayer(bus);
        ASSERT_TRUE(player->LoadFile(File("ramp.wav"), "ramp", false, false, false, 0, 0));
        m_events.kinds.clear();
    }

    std::unique_ptr<bassplayer> player;
};

TEST_F(Playback, PlayWithoutFadeSoundsAtOnceFromTheCueIn)
{
    player->SetCueIn(1000 * kBytesPerFrame);
    ASSERT_TRUE(player->Play(0));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(PlayingEntries(player.get()), 1);
    EXPECT_FALSE(player->HasScheduledWork()) << "sounding asks nothing of the GUI thread";

    const auto heard = Hear(480);
    ASSERT_EQ(heard.size(), 960u);
    for (size_t i = 0; i < 480; ++i) {
        ASSERT_EQ(RampIndex(heard[2 * i]), long(1000 + i)) << "frame " << i;
        ASSERT_FLOAT_EQ(heard[2 * i + 1], -heard[2 * i]);
    }
}

TEST_F(PlaybackTest, PlayWithFadeReachesTheTargetLevel)
{
    WriteWav(File("c.wav"), Constant(2 * kRate, 0.5f, 0.5f), kRate);
    auto player = NewPlayer(bus);
    ASSERT_TRUE(player->LoadFile(File("c.wav"), "c", false, false, false, 0, 0));
    ASSERT_TRUE(player->Play(500));
    const auto fade = Hear(500 * kMs);
    EXPECT_LT(std::fabs(fade[0]), 0.01f) << "a fade-in starts from silence";
    EXPECT_NEAR(fade[2 * 250 * kMs], 0.25f, 0.02f) << "halfway";
    const auto after = Hear(10 * kMs);
    EXPECT_FLOAT_EQ(after.back(), 0.5f) << "full level after the fade";
}

struct FadeOutCase {
    const char* name;
    bool pause;
};

class PlaybackFadeOut : public Playback, public ::testing::WithParamInterface<FadeOutCase> {};

TEST_P(PlaybackFadeOut, SendsItsEventAfterTheFade)
{
    const bool pause = GetParam().pause;
    ASSERT_TRUE(player->Play(0));
    Hear(100 * kMs);
    ASSERT_TRUE(pause ? player->Pause(200) : player->Stop(200));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(player->IsStopping(), !pause);

    Hear(150 * kMs);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "nothing while the fade runs";
    EXPECT_TRUE(player->IsPlaying());

    Hear(60 * kMs);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{pause ? "pause" : "stop"}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(PlayingEntries(player.get()), 0);
    EXPECT_FALSE(player->HasScheduledWork()) << "an idle player waits for nothing";

    const auto silent = Hear(100);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));

    // A pause keeps the position, a stop goes back to the cue-in.
    ASSERT_TRUE(player->Play(0));
    const long next = RampIndex(Hear(1)[0]);
    if (pause)
        EXPECT_GT(next, long(300 * kMs));
    else
        EXPECT_EQ(next, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlaybackFadeOut, ::testing::Values(FadeOutCase{"Pause", true}, FadeOutCase{"Stop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, PauseAndStopWithoutFade)
{
    ASSERT_TRUE(player->Play(0));
    Hear(1000);
    ASSERT_TRUE(player->Pause(0));
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"pause"}));
    EXPECT_FALSE(player->IsPlaying());
    ASSERT_TRUE(player->Play(0));
    EXPECT_EQ(RampIndex(Hear(1)[0]), 1000) << "play after a pause continues";

    ASSERT_TRUE(player->Stop(0));
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"pause", "stop"}));
    ASSERT_TRUE(player->Play(0));
    EXPECT_EQ(RampIndex(Hear(1)[0]), 0) << "play after a stop starts at the cue-in";
}

// A stop with a fade while a fading pause runs: "stop" when the slide ends, then "pause" in a step of its
// own, after the receiver of "stop" has returned, even when that receiver runs the event loop itself.
TEST_F(Playback, StopDuringAFadingPause)
{
    std::vector<std::string> seenInsideStop;
    m_events.onEvent = [&](const wxCommandEvent& event) {
        if (event.GetString() != "stop")
            return;
        RunPosted(); // as a message box would
        seenInsideStop = m_events.kinds;
    };
    ASSERT_TRUE(player->Play(0));
    ASSERT_TRUE(player->Pause(100));
    ASSERT_TRUE(player->Stop(100));
    Hear(90 * kMs);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "nothing while the fade runs";
    Hear(60 * kMs);
    EXPECT_TRUE(player->HasScheduledWork()) << "the end of the slide posts the completion";
    RunPosted();
    EXPECT_EQ(seenInsideStop, (std::vector<std::string>{"stop"})) << "no event inside the handler of another";
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop", "pause"}));
    EXPECT_FALSE(player->HasScheduledWork());
}

TEST_F(Playback, PlayFailures)
{
    ASSERT_TRUE(player->Play(0));
    ClearLog();
    EXPECT_FALSE(player->Play(0)) << "already in the mixer";
    EXPECT_TRUE(LogContains("Could not start player!\nError: BASS_ERROR_ALREADY"));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(PlayingEntries(player.get()), 1);

    auto empty = NewPlayer(bus);
    ClearLog();
    EXPECT_FALSE(empty->Play(0));
    EXPECT_TRUE(LogContains("Could not start player!\nError: BASS_ERROR_HANDLE"));
    EXPECT_FALSE(empty->IsPlaying());
    EXPECT_FALSE(empty->HasScheduledWork());
}

TEST_F(Playback, LoopReturnsToTheCueInWithoutAGap)
{
    player->SetCueIn(1000 * kBytesPerFrame);
    player->SetCueOut(3000 * kBytesPerFrame);
    player->SetLoop(true);
    ASSERT_TRUE(player->Play(0));
    const auto heard = Hear(5000);
    ASSERT_EQ(heard.size(), 10000u);
    std::vector<long> frames;
    for (size_t i = 0; i < 5000; ++i)
        frames.push_back(RampIndex(heard[2 * i]));
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(frames[i], long(1000 + i % 2000)) << "frame " << i;

    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "a loop sends no event";
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(PlayingEntries(player.get()), 1);
}

TEST_F(Playback, EndAtTheCueOut)
{
    player->SetCueOut(3000 * kBytesPerFrame);
    ASSERT_TRUE(player->Play(0));
    const auto heard = Hear(3000);
    EXPECT_EQ(RampIndex(heard[2 * 2999]), 2999);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty());

    const auto past = Hear(100);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"end"}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(PlayingEntries(player.get()), 0);
    EXPECT_EQ(player->GetPositionAndLength().first, 0u) << "back at the cue-in";
    const auto after = Hear(100);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
}

// A receiver may destroy the player while it handles "end", "stop" or "pause", also with work of the
// player already posted (here the waiting load): that work goes with the player.
TEST_F(Playback, ReceiverDestroysThePlayerOnItsEvent)
{
    m_events.onEvent = [this](const wxCommandEvent&) { player.reset(); };
    ASSERT_TRUE(player->Play(0));
    ASSERT_TRUE(player->Load(File("ramp.wav"), "again", false, false, false, 0, 0));
    ASSERT_TRUE(player->Stop(50));
    Hear(60 * kMs);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(player, nullptr);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop"}));
}

TEST_F(Playback, DeferredLoadWhilePlaying)
{
    WriteWav(File("next.wav"), Constant(kRate, 0.25f, 0.25f), kRate, false, {"Next", ""});
    ASSERT_TRUE(player->Play(0));
    EXPECT_TRUE(player->Load(File("next.wav"), "next", false, false, false, 0, 0));
    EXPECT_EQ(player->GetTitle(), "ramp") << "nothing changes while playing";
    Hear(100);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty());

    ASSERT_TRUE(player->Stop(0));
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop"})) << "the load waits for the GUI thread";
    EXPECT_TRUE(player->HasScheduledWork()) << "the waiting load is posted";
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop", "file_load_completed"}));
    EXPECT_EQ(player->GetTitle(), "Next");
    EXPECT_FALSE(player->HasScheduledWork());
    ASSERT_TRUE(player->Play(0));
    EXPECT_FLOAT_EQ(Hear(10).back(), 0.25f);
}

// However playback halts, a load that waited for it comes after the halt's event, in a step of its own.
TEST_F(Playback, DeferredLoadFollowsEveryKindOfHalt)
{
    WriteWav(File("next.wav"), Constant(kRate, 0.25f, 0.25f), kRate);
    struct Case {
        const char* name;
        std::function<void(bassplayer&)> halt;
        const char* event;
    };
    const Case cases[] = {
        {"end", [](bassplayer& p) { p.SetCueOut(1000 * kBytesPerFrame); }, "end"},
        {"stop", [](bassplayer& p) { p.Stop(0); }, "stop"},
        {"pause", [](bassplayer& p) { p.Pause(0); }, "pause"},
        {"fading stop", [](bassplayer& p) { p.Stop(50); }, "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(player->LoadFile(File("ramp.wav"), "ramp", false, false, false, 0, 0));
        m_events.kinds.clear();
        ASSERT_TRUE(player->Play(0));
        ASSERT_TRUE(player->Load(File("next.wav"), "next", false, false, false, 0, 0));
        c.halt(*player);
        Hear(100 * kMs);
        RunPosted();
        EXPECT_EQ(m_events.kinds, (std::vector<std::string>{c.event, "file_load_completed"}));
        EXPECT_FALSE(player->IsPlaying());
        EXPECT_FALSE(player->HasScheduledWork());
    }
}

// The end comes from the thread that pulls the output (a device's); the event reaches the receiver on the
// GUI thread once it runs its posted work, and only then.
TEST_F(Playback, TheEndPulledOnAnotherThreadArrivesOnTheGuiThread)
{
    player->SetCueOut(2000 * kBytesPerFrame);
    std::vector<bool> onGuiThread;
    m_events.onEvent = [&](const wxCommandEvent&) { onGuiThread.push_back(wxThread::IsMain()); };
    ASSERT_TRUE(player->Play(0));
    std::atomic<bool> posted{false};
    std::thread device([&] {
        for (int i = 0; i < 1000 && !posted; ++i) {
            Hear(480);
            posted = player->HasScheduledWork();
        }
    });
    device.join();
    ASSERT_TRUE(posted.load());
    EXPECT_TRUE(m_events.kinds.empty()) << "nothing is sent from the pulling thread";
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"end"}));
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true}));
    EXPECT_FALSE(player->IsPlaying());
}

// Ends of several players pulled on a device thread: the pulling thread queues nothing with the toolkit,
// and the GUI's event loop, woken by the posts, sends the events in the order the ends came, not in the
// order the players were made. A receiver that deletes a player whose end is waiting takes that end with it.
TEST_F(PlaybackTest, EndsPulledOnADeviceThreadArriveInTheirOrderThroughTheEventLoop)
{
    WriteWav(File("ramp.wav"), Ramp(2 * kRate), kRate);
    struct Case {
        const char* name;
        bool deleteSecondOnFirstEnd;
    };
    const Case cases[] = {{"all ends", false}, {"second deleted by the first end's receiver", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made last-ending first, so that the order of making and the order of ending differ.
        std::vector<std::unique_ptr<bassplayer>> players;
        for (int i = 0; i < 3; ++i) {
            players.push_back(NewPlayer(bus));
            ASSERT_TRUE(players.back()->LoadFile(File("ramp.wav"), "ramp", false, false, false, 0, 0));
            players.back()->SetCueOut(QWORD(3 - i) * 1000 * kBytesPerFrame);
        }
        bassplayer* first = players[2].get();
        bassplayer* second = players[1].get();
        bassplayer* third = players[0].get();
        m_events.onEvent = [&](const wxCommandEvent& event) {
            if (c.deleteSecondOnFirstEnd && event.GetEventObject() == first)
                players[1].reset();
        };
        for (auto& player : players)
            ASSERT_TRUE(player->Play(0));
        wxTheApp->ProcessPendingEvents();
        m_events.kinds.clear();
        m_events.objects.clear();

        std::thread device([&] {
            for (int i = 0; i < 1000 && !third->HasScheduledWork(); ++i)
                Hear(480);
        });
        device.join();
        ASSERT_TRUE(third->HasScheduledWork());
        EXPECT_TRUE(m_events.kinds.empty()) << "nothing is sent from the pulling thread";
        EXPECT_FALSE(wxTheApp->HasPendingEvents()) << "the pulling thread queued a toolkit event";

        {
            wxEventLoop loop;
            wxEventLoopActivator activate(&loop);
            const auto limit = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(10));
            const size_t wanted = c.deleteSecondOnFirstEnd ? 2 : 3;
            while (m_events.kinds.size() < wanted && std::chrono::steady_clock::now() < limit)
                loop.DispatchTimeout(100);
        }
        const std::vector<wxObject*> expected =
            c.deleteSecondOnFirstEnd ? std::vector<wxObject*>{first, third} : std::vector<wxObject*>{first, second, third};
        EXPECT_EQ(m_events.objects, expected);
        EXPECT_EQ(m_events.kinds, std::vector<std::string>(expected.size(), "end"));
        m_events.onEvent = nullptr;
        RunPosted();
        EXPECT_EQ(m_events.kinds.size(), expected.size()) << "no end comes twice";
    }
}

TEST_F(Playback, DeferredLoadOfAMissingFile)
{
    ASSERT_TRUE(player->Play(0));
    EXPECT_FALSE(player->Load(File("missing.wav"), "gone", false, false, false, 0, 0));
    ASSERT_TRUE(player->Pause(0));
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"pause", "file_load_failed"}));
    EXPECT_FALSE(player->IsLoaded());
}

TEST_F(Playback, GainScalesTheSamples)
{
    player->SetGain(0.5f);
    ASSERT_TRUE(player->Play(0));
    const auto heard = Hear(100);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_FLOAT_EQ(heard[2 * i], 0.5f * float(i + 1) / 1e6f) << i;
    EXPECT_FLOAT_EQ(player->GetGain(), 0.5f);
}

TEST_F(Playback, CueAndPositionRules)
{
    player->SetPosition(8000 * kBytesPerFrame);
    player->SetCueOut(0);
    EXPECT_EQ(player->GetCueOut(), QWORD(2 * kRate * kBytesPerFrame)) << "SetCueOut(0) changes nothing";
    player->SetCueOut(5000 * kBytesPerFrame);
    EXPECT_EQ(player->GetPositionAndLength().first, QWORD(5000 * kBytesPerFrame)) << "moved back to the cue-out";
    player->SetCueIn(100 * kBytesPerFrame);
    EXPECT_EQ(player->GetPositionAndLength().first, QWORD(5000 * kBytesPerFrame)) << "a cue-in before stays";
    player->SetCueIn(6000 * kBytesPerFrame);
    EXPECT_EQ(player->GetPositionAndLength().first, QWORD(6000 * kBytesPerFrame)) << "a cue-in after moves";
    player->Rewind();
    EXPECT_EQ(player->GetPositionAndLength().first, QWORD(6000 * kBytesPerFrame));
    EXPECT_EQ(player->GetPositionAndLength().second, QWORD(2 * kRate * kBytesPerFrame));
}

TEST_F(Playback, TimesAndProgress)
{
    player->SetCueIn(kRate / 2 * kBytesPerFrame);
    player->SetCueOut(kRate * 3 / 2 * kBytesPerFrame);
    EXPECT_DOUBLE_EQ(player->GetCueInSeconds(), 0.5);
    EXPECT_DOUBLE_EQ(player->GetCueOutSeconds(), 1.5);
    player->SetPosition(kRate * kBytesPerFrame);
    EXPECT_EQ(player->GetProgress(), 50);
    EXPECT_DOUBLE_EQ(player->GetPositionSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetRemainingSeconds(), 0.5);
    EXPECT_EQ(player->GetRemainingTimeText(), "- 00:00");

    player->SetCueIn(0);
    player->SetCueOut(player->GetPositionAndLength().second);
    player->SetPosition(0);
    EXPECT_EQ(player->GetRemainingTimeText(), "- 00:02");
    // Nothing to play between the points: no division by zero.
    player->SetCueOut(0);
    player->SetCueIn(player->GetCueOut());
    EXPECT_EQ(player->GetProgress(), 0);
}

TEST_F(Playback, TempoWrapsOnceAndOnlyWhenNeeded)
{
    const HSTREAM plain = player->GetStream();
    player->SetTempo(0.0f);
    EXPECT_EQ(player->GetStream(), plain) << "tempo 0 on tempo 0 does nothing";
    player->SetTempo(10.0f);
    const HSTREAM wrapped = player->GetStream();
    EXPECT_NE(wrapped, plain);
    player->SetTempo(20.0f);
    EXPECT_EQ(player->GetStream(), wrapped) << "later changes only set the attribute";
    EXPECT_FLOAT_EQ(player->GetTempo(), 20.0f);
}

// +100 % tempo halves the time left; the change while sounding swaps the bus source, so a stop
// afterwards silences what is heard.
TEST_F(Playback, TempoWhileSounding)
{
    ASSERT_TRUE(player->Play(0));
    Hear(kRate / 2);
    const double before = player->GetRemainingSeconds();
    EXPECT_NEAR(before, 1.5, 0.01);
    player->SetTempo(100.0f);
    EXPECT_NEAR(player->GetRemainingSeconds(), before / 2, 0.05);
    EXPECT_TRUE(player->IsPlaying());

    const auto heard = Hear(kRate / 10);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float v) { return v != 0.0f; })) << "still sounding";
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(player->GetStream()), bus->GetMixerStream()) << "the tempo stream is the source";

    ASSERT_TRUE(player->Stop(0));
    Hear(1000);
    const auto after = Hear(1000);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; })) << "stop acts on what is heard";
}

// A tempo change during a fading stop carries the fade over to the new source: the stop still
// completes after the fade and silences the output.
TEST_F(Playback, TempoChangeDuringAFadingStop)
{
    ASSERT_TRUE(player->Play(0));
    Hear(10 * kMs);
    ASSERT_TRUE(player->Stop(200));
    Hear(50 * kMs);
    player->SetTempo(50.0f);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "the fade goes on after the swap";
    Hear(250 * kMs);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop"}));
    Hear(1000);
    const auto after = Hear(1000);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
}

// A tempo change while a looping player sounds: the loop still jumps from the cue-out (set, or the
// end of the file) back to the cue-in, without silence and without running past the cue-out.
struct TempoLoopCase {
    const char* name;
    long in, out; // frames; out 0 = the end of the file
};

class PlaybackTempoLoop : public Playback, public ::testing::WithParamInterface<TempoLoopCase> {};

TEST_P(PlaybackTempoLoop, KeepsLooping)
{
    const long in = GetParam().in;
    const long out = GetParam().out ? GetParam().out : 2 * kRate;
    player->SetCueIn(QWORD(in) * kBytesPerFrame);
    if (GetParam().out)
        player->SetCueOut(QWORD(out) * kBytesPerFrame);
    player->SetLoop(true);
    ASSERT_TRUE(player->Play(0));
    Hear(1000);
    player->SetTempo(100.0f);
    // At double speed a span of n frames lasts about n / 2: this covers four jumps or more. The bus is
    // pulled here, off the output's path, so the file is read as needed rather than decoded ahead.
    const size_t frames = size_t(out - in) * 5 / 2;
    const auto heard = Pull(bus->GetMixerStream(), frames);
    ASSERT_EQ(heard.size(), 2 * frames);
    int jumps = 0;
    for (size_t i = 0; i < frames; ++i) {
        const long frame = RampIndex(heard[2 * i]);
        ASSERT_NE(heard[2 * i], 0.0f) << "silence at frame " << i;
        // The stretcher blends neighbouring stretches; nothing may lie far outside the loop.
        ASSERT_GE(frame, in - 2000) << "frame " << i;
        ASSERT_LE(frame, out + 2000) << "frame " << i;
        // The stretcher cross-fades over a few hundred frames at the jump.
        if (i >= 1000 && frame < RampIndex(heard[2 * (i - 1000)]) - (out - in) / 2 &&
            RampIndex(heard[2 * (i - 1)]) >= RampIndex(heard[2 * (i - 1001)]) - (out - in) / 2)
            ++jumps;
    }
    EXPECT_GE(jumps, 4) << "the loop jumps back at every cue-out";
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "a loop sends no event";
    EXPECT_TRUE(player->IsPlaying());
}

INSTANTIATE_TEST_SUITE_P(CueOut, PlaybackTempoLoop,
                         ::testing::Values(TempoLoopCase{"Set", 10000, 30000}, TempoLoopCase{"FileEnd", 150000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bus that no output takes is never pulled, so its slides do not advance: a fading stop or pause
// there still ends after its time, and the player leaves the playing players.
class UnheardBusFade : public PlayerTest, public ::testing::WithParamInterface<FadeOutCase> {};

TEST_P(UnheardBusFade, EndsAfterItsTime)
{
    const bool pause = GetParam().pause;
    WriteWav(File("c.wav"), Constant(kRate, 0.5f, 0.5f), kRate);
    outputVirtual unheard("unheard");
    auto player = NewPlayer(&unheard);
    ASSERT_TRUE(player->LoadFile(File("c.wav"), "c", false, false, false, 0, 0));
    m_events.kinds.clear();
    ASSERT_TRUE(player->Play(0));
    const wxLongLong start = wxGetLocalTimeMillis();
    ASSERT_TRUE(pause ? player->Pause(100) : player->Stop(100));
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty()) << "not before the fade time";
    EXPECT_TRUE(player->HasScheduledWork()) << "the fade's clock runs";
    // The clock is a toolkit timer: the event loop sleeps until it fires.
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        const long long limit = testsupport::Scaled(std::chrono::seconds(10)).count();
        while (m_events.kinds.empty() && wxGetLocalTimeMillis() - start < limit) {
            loop.DispatchTimeout(1000);
            wxTheApp->ProcessPendingEvents();
        }
    }
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{pause ? "pause" : "stop"}));
    EXPECT_GE((wxGetLocalTimeMillis() - start).GetValue(), 100);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsStopping());
    EXPECT_EQ(PlayingEntries(player.get()), 0);
    EXPECT_FALSE(player->HasScheduledWork());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnheardBusFade, ::testing::Values(FadeOutCase{"Pause", true}, FadeOutCase{"Stop", false}),
                         [](const auto& info) { return std::string(info.param.name); });
