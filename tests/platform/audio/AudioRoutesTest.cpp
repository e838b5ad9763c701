// The program's routes on a real sound server's sink, heard at its monitor: every change at its time.
#include "AudioTestUtil.h"
#include "NullSink.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace audiotest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kDecodeMixer = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
constexpr DWORD kLink = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER;
constexpr DWORD kSource = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;

int FindDevice(const char *name)
{
    BASS_DEVICEINFO info;
    for (DWORD i = 1; BASS_GetDeviceInfo(i, &info); ++i)
        if (info.name && std::string(info.name) == name)
            return int(i);
    return -1;
}

// An output as the program makes one: mixer, leveled stream (its fader and recording), and the stream that
// plays on the device, here mono on one side of the sink.
struct Output {
    int device = -1;
    HSTREAM mixer = 0, leveled = 0, out = 0;
    bool Open(int dev, DWORD speaker)
    {
        device = dev;
        if (!BASS_Init(device, 48000, 0, nullptr, nullptr) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
            return false;
        mixer = BASS_Mixer_StreamCreate(48000, 2, kDecodeMixer);
        leveled = BASS_Mixer_StreamCreate(48000, 2, kDecodeMixer);
        BASS_Mixer_StreamAddChannel(leveled, mixer, BASS_MIXER_CHAN_BUFFER);
        BASS_SetDevice(DWORD(device));
        out = BASS_Mixer_StreamCreate(48000, speaker == BASS_SPEAKER_FRONT ? 2 : 1,
                                      speaker | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        BASS_Mixer_StreamAddChannel(out, leveled, kLink);
        return out && BASS_ChannelPlay(out, FALSE) && Played(0.5);
    }
    // Waits until the output gave `seconds` (it rests after a second of silence): a new stream on an idle null
    // sink is taken only once what the sink rendered ahead while idle (up to its longest latency) was played.
    bool Played(double seconds) const
    {
        BASS_CHANNELINFO info;
        BASS_ChannelGetInfo(out, &info);
        const QWORD bytes = QWORD(seconds * 48000) * info.chans * sizeof(float);
        return testsupport::WaitFor([&] { return BASS_ChannelGetPosition(out, BASS_POS_BYTE) >= bytes; },
                                    std::chrono::seconds(30));
    }
    void Close()
    {
        BASS_StreamFree(out);
        BASS_StreamFree(leveled);
        BASS_StreamFree(mixer);
    }
};

// A bus as the program makes one (96 kHz), split to each output it is routed to.
struct Bus {
    HSTREAM mixer = 0, leveled = 0, out = 0;
    std::vector<HSTREAM> splits;
    Bus()
    {
        mixer = BASS_Mixer_StreamCreate(96000, 2, kDecodeMixer);
        leveled = BASS_Mixer_StreamCreate(96000, 2, kDecodeMixer);
        out = BASS_Mixer_StreamCreate(96000, 2, kDecodeMixer);
        BASS_Mixer_StreamAddChannel(leveled, mixer, kLink);
        BASS_Mixer_StreamAddChannel(out, leveled, kLink);
    }
    void RouteTo(const Output &output)
    {
        HSTREAM split = BASS_Split_StreamCreate(out, BASS_STREAM_DECODE, nullptr);
        BASS_ChannelSetDevice(split, 0);
        BASS_Mixer_StreamAddChannel(output.mixer, split, kLink);
        splits.push_back(split);
    }
    ~Bus()
    {
        for (HSTREAM s : splits)
            BASS_StreamFree(s);
        BASS_StreamFree(out);
        BASS_StreamFree(leveled);
        BASS_StreamFree(mixer);
    }
};

class Monitor {
public:
    Monitor(const testsupport::TempDir &dir, const std::string &sink) : m_path(dir / "monitor.raw")
    {
        m_parec = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                     "--rate=48000", "--channels=2", "--latency-msec=2000", m_path},
            testsupport::Environment{}, dir.path());
    }
    ~Monitor() { m_parec->Stop(SIGINT); }
    std::vector<float> Heard() const { return testsupport::ReadRawFloats(m_path); }
    // Waits until `seconds` more were recorded.
    bool Record(double seconds)
    {
        const size_t need = Heard().size() + size_t(seconds * 96000);
        return testsupport::WaitFor([&] { return Heard().size() >= need; }, std::chrono::seconds(30));
    }

private:
    std::string m_path;
    std::unique_ptr<testsupport::BackgroundProcess> m_parec;
};

// Runs of one channel above `level`: (first, last) frame of each; quiet shorter than `gap` joins them.
std::vector<std::pair<size_t, size_t>> Runs(const std::vector<float> &heard, int channel, float level, size_t gap = 480)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t f = 0; 2 * f + 1 < heard.size(); ++f) {
        if (std::fabs(heard[2 * f + size_t(channel)]) <= level)
            continue;
        if (runs.empty() || f > runs.back().second + gap)
            runs.emplace_back(f, f);
        else
            runs.back().second = f;
    }
    return runs;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A 0.3 sine on one side (left or right) at 44.1 kHz, as a button's file: resampled on its way to the bus.
void WriteSide(const std::string &path, int side, double seconds)
{
    WriteWav(path, 44100, 2, long(44100 * seconds),
             [side](long f, int c) { return c == side ? 0.3f * float(std::sin(2 * kPi * 441.0 * f / 44100.0)) : 0.0f; });
}

class AudioRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitEngine();
        left = dir / "left.wav";
        right = dir / "right.wav";
        WriteSide(left, 0, 3);
        WriteSide(right, 1, 3);
    }
    static HSTREAM Open(const std::string &path)
    {
        return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    }
    // Waits until an output that played nothing for a while rests (it rests after a second of silence).
    static void LetRest() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }
    testsupport::TempDir dir;
    std::string left, right;
};

// Out of silence (the output rests), a second start, and a stop, 30, 80 and 150 ms after a start are heard
// that long after it, as over a bed: what follows a start within what the output queued is written into it.
TEST_F(AudioRoutes, ChangesOutOfSilenceAreHeardAtTheirTimes)
{
    QB_REQUIRE_PULSE();
    Output output;
    ASSERT_TRUE(output.Open(FindDevice("pulse"), BASS_SPEAKER_FRONT));
    Bus bus;
    bus.RouteTo(output);
    Monitor monitor(dir, std::getenv("QUENBAR_TEST_PULSE_SINK"));
    struct Round {
        double startsApart, stopsApart;
    };
    std::vector<Round> rounds;
    for (const int gapMs : {30, 80, 150}) {
        LetRest();
        const HSTREAM a = Open(left), b = Open(right);
        const auto first = Clock::now();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, a, kSource));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto second = Clock::now();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, b, kSource));
        // B stops `gap` after its start: a stop within the first queue too.
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto stopB = Clock::now();
        ASSERT_TRUE(BASS_Mixer_ChannelRemove(b));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(BASS_Mixer_ChannelRemove(a));
        rounds.push_back({Ms(second - first), Ms(stopB - second)});
        BASS_StreamFree(a);
        BASS_StreamFree(b);
    }
    LetRest();
    ASSERT_TRUE(monitor.Record(0.5));
    output.Close();
    const auto heard = monitor.Heard();
    const auto a = Runs(heard, 0, 0.01f), b = Runs(heard, 1, 0.01f);
    ASSERT_EQ(a.size(), rounds.size());
    ASSERT_EQ(b.size(), rounds.size());
    for (size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        const double startsApart = (double(b[i].first) - double(a[i].first)) / 48.0;
        const double bHeard = double(b[i].second - b[i].first) / 48.0;
        EXPECT_NEAR(startsApart, rounds[i].startsApart, 30.0) << "the second start";
        EXPECT_NEAR(bHeard, rounds[i].stopsApart, 30.0) << "the stop";
    }
}

// A meter shows what is heard, not what is mixed a queue ahead of it: a sound of 0.6 s started over a bed
// shows from its start until it is heard ending.
TEST_F(AudioRoutes, AMeterShowsWhatIsHeard)
{
    QB_REQUIRE_PULSE();
    Output output;
    ASSERT_TRUE(output.Open(FindDevice("pulse"), BASS_SPEAKER_FRONT));
    Bus bus;
    bus.RouteTo(output);
    const std::string bedPath = dir / "bed.wav", shortPath = dir / "short.wav";
    WriteSide(bedPath, 1, 20);
    WriteSide(shortPath, 0, 0.6);
    const HSTREAM bed = Open(bedPath);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, bed, kSource));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const HSTREAM sound = Open(shortPath);
        const auto started = Clock::now();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, sound, kSource));
        double on = -1, off = -1;
        while (off < 0 && Clock::now() - started < std::chrono::seconds(3)) {
            const DWORD level = BASS_Mixer_ChannelGetLevel(sound);
            const double now = Ms(Clock::now() - started);
            const bool shows = level != DWORD(-1) && (level & 0xffff) > 0.1 * 32768;
            if (shows && on < 0)
                on = now;
            if (!shows && on >= 0 && (level == DWORD(-1) || (level & 0xffff) < 0.01 * 32768))
                off = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        BASS_StreamFree(sound);
        EXPECT_GE(on, 0.0) << "the meter showed the sound";
        EXPECT_LT(on, 60.0) << "the meter showed the sound when it was heard";
        EXPECT_GT(off, 575.0) << "the meter fell " << off << " ms after the start: before the sound was heard ending";
        EXPECT_LT(off, 680.0) << "the meter fell long after the sound was heard ending";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    BASS_StreamFree(bed);
    output.Close();
}

} // namespace
