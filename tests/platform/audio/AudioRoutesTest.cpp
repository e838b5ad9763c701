// The program's routes on a real sound server's sink, heard at its monitor: every change at its time.
#include "AudioTestUtil.h"
#include "NullSink.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassenc.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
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
    // As the program routes a bus to an output: a split of the bus in the output's mixer.
    HSTREAM RouteTo(const Output &output)
    {
        HSTREAM split = BASS_Split_StreamCreate(out, BASS_STREAM_DECODE, nullptr);
        BASS_ChannelSetDevice(split, 0);
        BASS_Mixer_StreamAddChannel(output.mixer, split, kLink);
        splits.push_back(split);
        return split;
    }
    // As the program unticks a route: the split taken out and freed.
    void Unroute(HSTREAM split)
    {
        BASS_Mixer_ChannelRemove(split);
        BASS_StreamFree(split);
        splits.erase(std::find(splits.begin(), splits.end(), split));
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

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// How much a time heard may stray on a busy machine (whose sound server is late too): at most twice the quiet
// limits, which stay far below a queue (a change heard behind what the output had queued is 200 ms late or more).
double Slack()
{
    return std::clamp(testsupport::TimeScale(), 1.0, 2.0);
}

// A 0.3 sine on one side (left or right) at 44.1 kHz, as a button's file: resampled on its way to the bus.
void WriteSide(const std::string &path, int side, double seconds)
{
    WriteWav(path, 44100, 2, long(44100 * seconds), [side](long f, int c) {
        return c == side ? 0.3f * float(std::sin(2 * kPi * 441.0 * f / 44100.0)) : 0.0f;
    });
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
        EXPECT_NEAR(startsApart, rounds[i].startsApart, 30.0 * Slack()) << "the second start";
        EXPECT_NEAR(bHeard, rounds[i].stopsApart, 30.0 * Slack()) << "the stop";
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
        EXPECT_LT(on, 60.0 * Slack()) << "the meter showed the sound when it was heard";
        EXPECT_GT(off, 600.0 - 25.0 * Slack())
            << "the meter fell " << off << " ms after the start: before the sound was heard ending";
        EXPECT_LT(off, 600.0 + 80.0 * Slack()) << "the meter fell long after the sound was heard ending";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    BASS_StreamFree(bed);
    output.Close();
}

// Bursts of 5 ms every 250 ms on both channels at 44.1 kHz: where each is heard tells an output's timeline.
void WriteBursts(const std::string &path, double seconds)
{
    WriteWav(path, 44100, 2, long(44100 * seconds), [](long f, int) {
        return f % 11025 < 220 ? 0.4f * float(std::sin(2 * kPi * 1000.0 * f / 44100.0)) : 0.0f;
    });
}

// How far the right channel's bursts come after the left's, in ms, over the bursts heard in [from, to) frames of
// the monitor (each paired with the nearest on the other side); NAN when none is heard on both.
double RightBehindLeft(const std::vector<float> &heard, size_t from, size_t to)
{
    std::vector<float> part(heard.begin() + long(2 * from), heard.begin() + long(std::min(heard.size(), 2 * to)));
    const auto left = Runs(part, 0, 0.05f, 960), right = Runs(part, 1, 0.05f, 960);
    double sum = 0;
    int n = 0;
    for (const auto &l : left) {
        const auto nearest = std::min_element(right.begin(), right.end(), [&](const auto &a, const auto &b) {
            return std::labs(long(a.first) - long(l.first)) < std::labs(long(b.first) - long(l.first));
        });
        if (nearest != right.end() && std::labs(long(nearest->first) - long(l.first)) < 5000) {
            sum += (double(nearest->first) - double(l.first)) / 48.0;
            ++n;
        }
    }
    return n ? sum / n : NAN;
}

// Two outputs of one bus (front of house and monitors: two streams of the sound server, one on each side of the
// sink) play the same frame at the same moment: at start, after the route to one is unticked and ticked again,
// after one is made again (a restart), and after both rested and woke for sound.
TEST_F(AudioRoutes, TwoOutputsOfABusPlayInStep)
{
    QB_REQUIRE_PULSE();
    Output a, b;
    ASSERT_TRUE(a.Open(FindDevice("pulse"), BASS_SPEAKER_FRONTLEFT));
    ASSERT_TRUE(b.Open(1, BASS_SPEAKER_FRONTRIGHT));
    Bus bus;
    bus.RouteTo(a);
    HSTREAM toB = bus.RouteTo(b);
    const std::string bursts = dir / "bursts.wav";
    WriteBursts(bursts, 60);
    Monitor monitor(dir, std::getenv("QUENBAR_TEST_PULSE_SINK"));
    const HSTREAM sound = Open(bursts);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, sound, kSource));
    // Heard for a second: the monitor's frames of that second.
    const auto listen = [&](std::vector<std::pair<size_t, size_t>> &spans) {
        ASSERT_TRUE(monitor.Record(0.3));
        const size_t from = monitor.Heard().size() / 2;
        ASSERT_TRUE(monitor.Record(1.2));
        spans.emplace_back(from, monitor.Heard().size() / 2);
    };
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<std::string> when;
    listen(spans);
    when.push_back("at start");
    for (int i = 0; i < 2; ++i) {
        bus.Unroute(toB);
        ASSERT_TRUE(monitor.Record(0.3));
        toB = bus.RouteTo(b);
        listen(spans);
        when.push_back("after the route was made again");
    }
    for (int i = 0; i < 2; ++i) {
        // As the program makes an output again: its streams freed and made anew, its routes added again.
        BASS_Mixer_ChannelRemove(toB);
        b.Close();
        ASSERT_TRUE(b.Open(1, BASS_SPEAKER_FRONTRIGHT));
        BASS_ChannelSetPosition(toB, 0, BASS_POS_BYTE);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(b.mixer, toB, kLink));
        listen(spans);
        when.push_back("after it was made again");
    }
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(sound));
    ASSERT_TRUE(monitor.Record(2.0)); // both rest
    ASSERT_TRUE(BASS_ChannelSetPosition(sound, 0, BASS_POS_BYTE));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, sound, kSource));
    listen(spans);
    when.push_back("after both woke from rest");
    BASS_StreamFree(sound);
    const auto heard = monitor.Heard();
    for (size_t i = 0; i < spans.size(); ++i) {
        const double behind = RightBehindLeft(heard, spans[i].first, spans[i].second);
        ASSERT_FALSE(std::isnan(behind)) << when[i] << ": bursts heard on both sides";
        // A request (10 ms) apart at most; on a busy machine each server stream's clock may stray a little more.
        EXPECT_LT(std::fabs(behind), 25.0 * Slack()) << when[i] << ": the second output is " << behind << " ms behind";
    }
    a.Close();
    b.Close();
}

// Where a 1 kHz tone sounds on a channel of the monitor over the slow saw: runs of frames whose step to the next
// is large, joined across the tone's own zero crossings.
std::vector<std::pair<size_t, size_t>> ToneRuns(const std::vector<float> &heard, int channel)
{
    std::vector<float> steps(heard.size(), 0.0f);
    for (size_t f = 1; 2 * f + 1 < heard.size(); ++f)
        steps[2 * f + size_t(channel)] = heard[2 * f + size_t(channel)] - heard[2 * (f - 1) + size_t(channel)];
    auto runs = Runs(steps, channel, 0.004f, 96);
    // A step of the saw (once a second) is a single frame, not a tone.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto &r) { return r.second - r.first < 48; }),
               runs.end());
    return runs;
}

// Every change over a bed is heard at its time on every route a show uses: a start (heard from well before the
// frame the output had mixed when it was made) and a stop 0.2 s later (of a 0.3 s sound whose end the output had
// mixed already: it is heard 0.2 s), on the plain route, through
// a built-in effect on the output, with the output recorded, and on a bus routed to two outputs (both hear it).
TEST_F(AudioRoutes, ChangesOverABedAreHeardAtTheirTimesOnEveryRoute)
{
    QB_REQUIRE_PULSE();
    struct Route {
        const char *name;
        bool twoOutputs;
        std::function<void(Output &, const std::string &)> arrange;
        // The bed on a bus of its own on the first output; both outputs rest before each round and the sound comes
        // just after the bed woke them: the second read the shared bus last long before the first did.
        bool bedAlone = false;
    };
    const Route routes[] = {
        {"the plain route", false, nullptr},
        {"a 3-band equaliser at 0 dB on the output", false,
         [](Output &out, const std::string &) {
             const HFX fx = BASS_ChannelSetFX(out.mixer, BASS_FX_BFX_PEAKEQ, 0);
             ASSERT_NE(fx, 0u);
             for (int band = 0; band < 3; ++band) {
                 BASS_BFX_PEAKEQ p{band, 0, 1.0f, 100.0f * float(band * 10 + 1), 0.0f, -1};
                 BASS_FXSetParameters(fx, &p);
             }
         }},
        {"the output recorded", false,
         [](Output &out, const std::string &path) {
             ASSERT_NE(BASS_Encode_Start(out.leveled, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
         }},
        {"a bus on two outputs", true, nullptr},
        {"a bus on two outputs, the first woken by a bed of its own", true, nullptr, true},
    };
    const std::string tonePath = dir / "tone.wav";
    WriteSide(tonePath, 0, 0.3);
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        Output a, b;
        ASSERT_TRUE(a.Open(FindDevice("pulse"), BASS_SPEAKER_FRONTLEFT));
        if (route.twoOutputs) {
            ASSERT_TRUE(b.Open(1, BASS_SPEAKER_FRONTRIGHT));
        }
        Bus bus, beds;
        bus.RouteTo(a);
        if (route.twoOutputs)
            bus.RouteTo(b);
        if (route.bedAlone)
            beds.RouteTo(a);
        if (route.arrange)
            route.arrange(a, dir / "recording.wav");
        long bedFrame = 0;
        const HSTREAM bed = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SawProc, &bedFrame);
        const HSTREAM bedBus = route.bedAlone ? beds.mixer : bus.mixer;
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bedBus, bed, kSource));
        Monitor monitor(dir, std::getenv("QUENBAR_TEST_PULSE_SINK"));
        ASSERT_TRUE(monitor.Record(1.0));
        constexpr int kRounds = 4;
        std::vector<long> mixedAtStart;
        std::vector<double> lengths;
        for (int i = 0; i < kRounds; ++i) {
            if (route.bedAlone) {
                ASSERT_TRUE(BASS_Mixer_ChannelRemove(bed));
                ASSERT_TRUE(monitor.Record(2.0)); // both rest
                ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bedBus, bed, kSource));
                const QWORD woke = BASS_ChannelGetPosition(a.out, BASS_POS_BYTE);
                ASSERT_TRUE(testsupport::WaitFor(
                    [&] { return BASS_ChannelGetPosition(a.out, BASS_POS_BYTE) >= woke + 48000 / 10 * sizeof(float); },
                    std::chrono::seconds(10)));
            }
            const HSTREAM tone = Open(tonePath);
            mixedAtStart.push_back(long(BASS_ChannelGetPosition(bed, BASS_POS_BYTE) / 8));
            const auto started = Clock::now();
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus.mixer, tone, kSource));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto stopped = Clock::now();
            // As its player stops it: silenced, stopped, taken out, rewound.
            BASS_ChannelSetAttribute(tone, BASS_ATTRIB_VOL, 0.0f);
            ASSERT_TRUE(BASS_ChannelStop(tone));
            ASSERT_TRUE(BASS_Mixer_ChannelRemove(tone));
            BASS_ChannelSetPosition(tone, 0, BASS_POS_BYTE);
            lengths.push_back(Ms(stopped - started));
            ASSERT_TRUE(monitor.Record(0.5));
            BASS_StreamFree(tone);
        }
        ASSERT_TRUE(monitor.Record(0.5));
        const auto heard = monitor.Heard();
        BASS_StreamFree(bed);
        a.Close();
        if (route.twoOutputs)
            b.Close();
        const auto tones = ToneRuns(heard, 0);
        const auto other = ToneRuns(heard, 1);
        const auto listed = [](const std::vector<std::pair<size_t, size_t>> &runs) {
            std::string text;
            for (const auto &r : runs)
                text += " " + std::to_string(r.first) + "-" + std::to_string(r.second);
            return text;
        };
        ASSERT_EQ(tones.size(), size_t(kRounds)) << "each sound heard once:" << listed(tones);
        if (route.twoOutputs) {
            ASSERT_EQ(other.size(), size_t(kRounds))
                << "each sound heard once on the second output:" << listed(other) << "; on the first:" << listed(tones);
        }
        for (int i = 0; i < kRounds; ++i) {
            SCOPED_TRACE("round " + std::to_string(i + 1));
            const auto &run = tones[size_t(i)];
            // The bed's frame heard just before the sound: the output had mixed up to mixedAtStart when it was
            // started, a queue (240 ms) ahead of what was heard then. The change goes into that queue, at most
            // 120 ms ahead of what the server plays where making changes was slow (a busy machine), and later
            // still where the machine also held up the device's thread; one made behind the queue is heard at
            // mixedAtStart or after it.
            const float saw = 2 * heard[2 * (run.first - 8)];
            const long bedHeard = std::lround((saw - 0.05f) / 0.1f * 48000.0f);
            // (The saw repeats each second: within half of one either way.)
            long ahead = ((mixedAtStart[size_t(i)] % 48000 - bedHeard) % 48000 + 48000) % 48000;
            if (ahead > 24000)
                ahead -= 48000;
            EXPECT_GT(double(ahead), 48000 * 0.09 / Slack())
                << "the start was heard only " << ahead / 48.0 << " ms before what had been mixed when it was made";
            EXPECT_NEAR(double(run.second - run.first) / 48.0, lengths[size_t(i)], 30.0 * Slack()) << "the stop";
            if (route.twoOutputs) {
                // Made from the same frame of the bus on both: each output starts and stops it where the other
                // does (one that wrote it in later would cut its start). Outputs that have just woken are as far
                // apart as two that joined (see TwoOutputsOfABusPlayInStep) until each has played a request.
                const double apart = route.bedAlone ? 25.0 : 10.0;
                EXPECT_NEAR(double(other[size_t(i)].first) / 48.0, double(run.first) / 48.0, apart * Slack());
                EXPECT_NEAR(double(other[size_t(i)].second) / 48.0, double(run.second) / 48.0, apart * Slack());
            }
        }
    }
}

} // namespace
