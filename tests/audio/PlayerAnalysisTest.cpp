// The analysis workers: auto-gain, volume data, and how they end.
#include "PlayerFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace playertest;
using testsupport::WaitFor;

namespace {

constexpr std::chrono::seconds kWorkerTimeout{60};

int Count(const std::vector<std::string>& kinds, const std::string& kind)
{
    return int(std::count(kinds.begin(), kinds.end(), kind));
}

// Waits until `count` auto-gain workers have reported.
bool WaitForGain(EventLog& events, int count)
{
    return WaitFor(
        [&] {
            events.Deliver();
            return Count(events.kinds, "maxgaincalculated") >= count;
        },
        kWorkerTimeout);
}

// Waits until the volume-data worker has measured every pair.
bool WaitForVolumeData(const bassplayer& player)
{
    return WaitFor(
        [&] {
            const auto data = player.GetVolumeData();
            return std::none_of(data.begin(), data.end(),
                                [](const bassplayer::LevelPair& p) { return p.first < 0 || p.second < 0; });
        },
        kWorkerTimeout);
}

} // namespace

struct GainCase {
    const char* name;
    std::vector<float> signal;
    bool int16;
    float expectedGain;
};

class PlayerAutoGain : public PlayerTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(PlayerAutoGain, LiftsThePeakToFullScale)
{
    const GainCase& c = GetParam();
    WriteWav(File("g.wav"), c.signal, kRate, c.int16);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("g.wav"), "g", false, true, false, 0, 0));
    ASSERT_TRUE(WaitForGain(m_events, 1));
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), c.expectedGain);
    EXPECT_FLOAT_EQ(player->GetGain(), c.expectedGain) << "the gain is applied";
    EXPECT_EQ(m_events.objects.back(), player.get());
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, PlayerAutoGain,
    ::testing::Values(
        // 16384 of 32767: 50.0015 percent.
        GainCase{"HalfScale", Constant(48000, 0.5f, -0.25f), true, 1.999939f},
        GainCase{"FullScale", Constant(48000, 1.0f, 1.0f), true, 1.0f},
        // Nothing to lift: unity, never an infinite gain.
        GainCase{"Silent", Silence(48000), false, 1.0f},
        // A very quiet file would need more than the gain range allows.
        GainCase{"NearlySilent", Constant(48000, 1.0f / 32768.0f, 0.0f), true, bassplayer::kMaxGain}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, AutoGainOnlyCalculatingLeavesTheGain)
{
    WriteWav(File("h.wav"), Constant(48000, 0.5f, 0.5f), kRate, true);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("h.wav"), "h", false, false, false, 0, 0));
    player->StartAutoGain(true);
    ASSERT_TRUE(WaitForGain(m_events, 1));
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), 1.999939f);
    EXPECT_FLOAT_EQ(player->GetGain(), 1.0f);
}

TEST_F(PlayerTest, AutoGainOfAFileThatVanishedIsUnity)
{
    WriteWav(File("v.wav"), Constant(48000, 0.5f, 0.5f), kRate, true);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("v.wav"), "v", false, false, false, 0, 0));
    std::remove(File("v.wav").c_str());
    ClearLog();
    player->StartAutoGain(false);
    ASSERT_TRUE(WaitForGain(m_events, 1));
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), 1.0f);
    EXPECT_TRUE(LogContains("bassplayer::AutoGainThread: Setting auto gain for " + File("v.wav") +
                            " failed: could not create stream for testing"));
}

TEST_F(PlayerTest, GainsStayInRange)
{
    WriteWav(File("r.wav"), Tone(4800, 0.5f), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("r.wav"), "r", false, false, false, 0, 0));
    struct {
        float given, kept;
    } cases[] = {{2.5f, 2.5f}, {1e9f, bassplayer::kMaxGain}, {-3.0f, 0.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}};
    for (const auto& c : cases) {
        player->SetGain(c.given);
        EXPECT_FLOAT_EQ(player->GetGain(), c.kept) << "given " << c.given;
    }
}

// A second auto-gain ends the first worker, so every worker is waited for and each one reports.
TEST_F(PlayerTest, SecondAutoGainEndsTheFirst)
{
    WriteWav(File("s.wav"), Constant(96000 * 20, 0.5f, 0.5f), kRate, true);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("s.wav"), "s", false, false, false, 0, 0));
    player->StartAutoGain(true);
    player->StartAutoGain(true);
    ASSERT_TRUE(WaitForGain(m_events, 2));
    player->StopThreads();
    m_events.Deliver();
    EXPECT_EQ(Count(m_events.kinds, "maxgaincalculated"), 2);
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), 1.999939f) << "the second worker measured the whole file";
}

// StopThreads returns at once without workers, and with workers only once they have ended: the
// auto-gain worker's report is queued by then.
TEST_F(PlayerTest, StopThreadsReturnsOnceTheWorkersHaveEnded)
{
    auto player = NewPlayer();
    player->StopThreads();
    m_events.Deliver();
    EXPECT_TRUE(m_events.kinds.empty());

    // An hour of silence: the volume-data worker is far from its end when it is stopped. Its list is
    // filled with (-1, -1) first, and a measured silent pair is (0, 0).
    testsupport::WriteSilentWav(File("long.wav"), 3600, kRate);
    ASSERT_TRUE(player->LoadFile(File("long.wav"), "long", false, false, true, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !player->GetVolumeData().empty(); }));
    player->StartAutoGain(true);
    player->StopThreads();
    m_events.Deliver();
    EXPECT_EQ(Count(m_events.kinds, "maxgaincalculated"), 1) << "the worker ended before StopThreads returned";
    const auto data = player->GetVolumeData();
    ASSERT_EQ(data.back().first, -1) << "the volume-data worker had finished already";
    // A worker still running would measure more pairs meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_events.Deliver();
    EXPECT_EQ(player->GetVolumeData(), data) << "no worker writes after StopThreads";
}

struct LengthCase {
    const char* name;
    size_t frames;
    size_t pairs;
};

class PlayerVolumeDataLength : public PlayerTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PlayerVolumeDataLength, OnePairPer20Milliseconds)
{
    const LengthCase& c = GetParam();
    WriteWav(File("d.wav"), Constant(c.frames, 0.25f, 0.5f), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("d.wav"), "d", false, false, true, 0, 0));
    ASSERT_TRUE(WaitForVolumeData(*player));
    player->StopThreads();
    m_events.Deliver();
    const auto data = player->GetVolumeData();
    EXPECT_EQ(data.size(), c.pairs);
    EXPECT_TRUE(m_events.kinds.size() == 1) << "the volume-data worker sends no event";
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlayerVolumeDataLength,
                         ::testing::Values(LengthCase{"OneSecond", 96000, 50}, LengthCase{"OneSecondAndAMs", 96096, 51},
                                           LengthCase{"TwentyMs", 1920, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A known envelope: 200 ms at (quarter, half) scale, 200 ms silence, 200 ms at (half, quarter).
TEST_F(PlayerTest, VolumeDataFollowsTheEnvelope)
{
    WriteWav(File("env.wav"),
             Join({Constant(19200, 0.25f, 0.5f), Silence(19200), Constant(19200, 0.5f, 0.25f)}), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("env.wav"), "env", false, false, true, 0, 0));
    ASSERT_TRUE(WaitForVolumeData(*player));
    const auto data = player->GetVolumeData();
    ASSERT_EQ(data.size(), 30u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(data[i].first, 8192, 2) << i;
        EXPECT_NEAR(data[i].second, 16384, 2) << i;
        EXPECT_EQ(data[10 + i], (bassplayer::LevelPair{0, 0})) << 10 + i;
        EXPECT_NEAR(data[20 + i].first, 16384, 2) << 20 + i;
        EXPECT_NEAR(data[20 + i].second, 8192, 2) << 20 + i;
    }
}

// Loading without volume data keeps the pairs of the previous file.
TEST_F(PlayerTest, VolumeDataSurvivesALoadWithoutIt)
{
    WriteWav(File("a.wav"), Constant(9600, 0.5f, 0.5f), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("a.wav"), "a", false, false, true, 0, 0));
    ASSERT_TRUE(WaitForVolumeData(*player));
    ASSERT_EQ(player->GetVolumeData().size(), 5u);
    ASSERT_TRUE(player->LoadFile(File("a.wav"), "a", false, false, false, 0, 0));
    EXPECT_EQ(player->GetVolumeData().size(), 5u);
}

// Destroying a player (or loading another file) while both workers run waits for them; the
// queued "maxgaincalculated" then names a player that is gone, which receivers must check.
TEST_F(PlayerTest, DestroyingAPlayerWhileItsWorkersRun)
{
    WriteWav(File("long.wav"), Tone(96000 * 30, 0.5f), kRate, true);
    for (int round = 0; round < 3; ++round) {
        auto player = NewPlayer();
        ASSERT_TRUE(player->LoadFile(File("long.wav"), "long", false, true, true, 0, 0));
        ASSERT_TRUE(player->LoadFile(File("long.wav"), "long", false, true, true, 0, 0));
        player.reset();
    }
    m_events.Deliver();
    EXPECT_EQ(Count(m_events.kinds, "maxgaincalculated"), 6);
}

// A load while the auto-gain worker runs: the worker stores what it measured and reports, then the
// load resets the measured gain.
TEST_F(PlayerTest, LoadWhileAutoGainRunsResetsTheMeasuredGain)
{
    WriteWav(File("long.wav"), Tone(96000 * 30, 0.5f), kRate, true);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("long.wav"), "long", false, true, false, 0, 0));
    ASSERT_TRUE(player->LoadFile(File("long.wav"), "long", false, false, false, 0, 0));
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), -1.0f);
    m_events.Deliver();
    EXPECT_EQ(Count(m_events.kinds, "maxgaincalculated"), 1);
}
