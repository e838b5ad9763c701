// One timeline: outputs that read one bus play its frames in step, also after one of them stopped pulling
// (restarted, rested, newly routed); a recording of the bus holds what the output played.
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassenc.h"
#include "bassmix.h"
#include "qbaudio_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace audiotest;

namespace {

constexpr DWORD kMixerFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
constexpr DWORD kLinkFlags = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_NORAMPIN;
// Frames a "device" pulls at once.
constexpr size_t kPeriod = 480;
constexpr int kRate = 48000;
// The output A, where its device queues: it plays what it pulls 240 ms later.
constexpr double kQueued = 0.24;

// A source whose left channel tells its frame: frame n gives (n + 1) / 1e6, so no frame gives 0.
DWORD CountingProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *frame = static_cast<long *>(user);
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2, ++*frame) {
        samples[i] = float(*frame + 1) / 1e6f;
        samples[i + 1] = 0.0f;
    }
    return length;
}

// The source frame an output gave at the first frame of `samples` (stereo); -1 for silence.
long FrameOf(const std::vector<float> &samples)
{
    if (samples.empty() || samples[0] == 0.0f)
        return -1;
    return std::lround(double(samples[0]) * 1e6) - 1;
}

// A bus split to two outputs, each a mixer that the test pulls as a device would.
struct TwoOutputs {
    TwoOutputs()
    {
        bus = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
        toA = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
        toB = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
        a = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
        b = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
        BASS_Mixer_StreamAddChannel(a, toA, kLinkFlags);
        BASS_Mixer_StreamAddChannel(b, toB, kLinkFlags);
    }
    ~TwoOutputs()
    {
        for (HSTREAM s : {a, b, toA, toB, bus, source})
            BASS_StreamFree(s);
    }
    void StartSource()
    {
        source = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &CountingProc, &frame);
        BASS_Mixer_StreamAddChannel(bus, source, BASS_MIXER_CHAN_NORAMPIN);
    }
    // Both outputs pull `periods` periods in turn; returns what B gave in the last one.
    std::vector<float> PullBoth(int periods)
    {
        std::vector<float> last;
        for (int i = 0; i < periods; ++i) {
            lastA = PullFloats(a, kPeriod * 2);
            last = PullFloats(b, kPeriod * 2);
        }
        return last;
    }
    void PullA(int periods)
    {
        for (int i = 0; i < periods; ++i)
            lastA = PullFloats(a, kPeriod * 2);
    }
    // A pulls a period as a device that plays it `queued` seconds later; returns the frame it gave first.
    long PullAQueued(double queued)
    {
        lastA.resize(kPeriod * 2);
        QBAUDIO_PullHeardIn(a, lastA.data(), DWORD(lastA.size() * sizeof(float)), queued);
        return FrameOf(lastA);
    }
    // Both play, then B's output goes away (its mixer freed) while A, queued, plays on for a second.
    bool DropBWhileAPlays(double queued)
    {
        for (int i = 0; i < 10; ++i) {
            PullAQueued(queued);
            PullFloats(b, kPeriod * 2);
        }
        if (!BASS_Mixer_ChannelRemove(toB))
            return false;
        BASS_StreamFree(b);
        b = 0;
        for (int i = 0; i < 100; ++i)
            PullAQueued(queued);
        return true;
    }

    long frame = 0;
    HSTREAM bus = 0, toA = 0, toB = 0, a = 0, b = 0, source = 0;
    std::vector<float> lastA;
};

class AudioTimeline : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
};

} // namespace

// B stops pulling while A goes on for a second; then B pulls again. It plays what A plays, not the
// bus a second late, whichever way it left: its output was made again (its split joins a new mixer), its
// route was made again, or it rested and sound began meanwhile.
TEST_F(AudioTimeline, AnOutputThatPullsAgainPlaysItsBusInStepWithTheOthers)
{
    enum class Away { Restarted, Rerouted, Rested };
    const struct Case {
        const char *name;
        Away away;
    } cases[] = {
        {"its output was made again", Away::Restarted},
        {"its route was made again", Away::Rerouted},
        {"it rested while the bus was silent", Away::Rested},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TwoOutputs o;
        if (c.away != Away::Rested)
            o.StartSource();
        o.PullBoth(10);
        if (c.away == Away::Restarted) {
            ASSERT_TRUE(BASS_Mixer_ChannelRemove(o.toB));
            BASS_StreamFree(o.b);
            o.PullA(100);
            o.b = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
        } else if (c.away == Away::Rerouted) {
            ASSERT_TRUE(BASS_Mixer_ChannelRemove(o.toB));
            o.PullA(100);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
        } else {
            // While B rests, A goes on: the bus is silent, then a source starts in it.
            o.PullA(100);
            o.StartSource();
            o.PullA(1);
            ASSERT_EQ(FrameOf(o.lastA), 0) << "A plays the source from its first frame";
            // The device of B resumes: what rested below it is realigned, passing over silence only.
            QBAUDIO_RealignSplits(o.b);
        }
        const std::vector<float> b = PullFloats(o.b, kPeriod * 2);
        if (c.away == Away::Rested) {
            EXPECT_EQ(FrameOf(b), 0) << "B does not play the sound that woke it from its first frame";
            continue;
        }
        const long playedA = FrameOf(o.lastA);
        EXPECT_GE(FrameOf(b), playedA) << "B plays the bus behind A";
        EXPECT_LE(FrameOf(b), playedA + long(kPeriod)) << "B plays the bus ahead of A";
    }
}

// An output that is the only one to read its bus loses nothing when it pulls again: the bus waited for it.
TEST_F(AudioTimeline, TheOnlyOutputOfABusGoesOnWhereItStopped)
{
    TwoOutputs o;
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(o.toA));
    o.StartSource();
    std::vector<float> before;
    for (int i = 0; i < 10; ++i)
        before = PullFloats(o.b, kPeriod * 2);
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(o.toB));
    BASS_StreamFree(o.b);
    o.b = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
    const std::vector<float> after = PullFloats(o.b, kPeriod * 2);
    EXPECT_EQ(FrameOf(after), FrameOf(before) + long(kPeriod));
}

void NoteEnd(HSYNC, DWORD, DWORD, void *user)
{
    static_cast<std::atomic<bool> *>(user)->store(true);
}

// A player takes its stream out of the bus (silenced first) as soon as the stream's end is reached. What
// the bus's resampler still holds of the sound's last frames is heard all the same: the sound is heard
// for its whole length, at its level, and ends there.
TEST_F(AudioTimeline, ASoundTakenOutAtItsEndIsHeardToItsLastFrame)
{
    testsupport::TempDir dir;
    const struct Case {
        int fileRate, busRate;
    } cases[] = {{48000, 96000}, {44100, 48000}, {48000, 48000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz into " + std::to_string(c.busRate) + " Hz");
        const std::string path = dir / ("end-" + std::to_string(c.fileRate) + ".wav");
        const long frames = c.fileRate / 5;
        WriteWav(path, c.fileRate, 2, frames, [](long, int) { return 0.25f; });
        HSTREAM bus = BASS_Mixer_StreamCreate(DWORD(c.busRate), 2, kMixerFlags);
        HSTREAM file = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        std::atomic<bool> ended{false};
        BASS_ChannelSetSync(file, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &NoteEnd, &ended);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, file, BASS_MIXER_CHAN_NORAMPIN));
        std::vector<float> heard;
        bool takenOut = false;
        for (int i = 0; i < 100; ++i) {
            const auto block = PullFloats(bus, kPeriod * 2);
            heard.insert(heard.end(), block.begin(), block.end());
            if (ended.load() && !takenOut) {
                BASS_ChannelSetAttribute(file, BASS_ATTRIB_VOL, 0.0f);
                ASSERT_TRUE(BASS_Mixer_ChannelRemove(file));
                BASS_ChannelSetPosition(file, 0, BASS_POS_BYTE);
                takenOut = true;
            }
        }
        ASSERT_TRUE(takenOut);
        size_t first = 0, last = 0, loud = 0;
        for (size_t f = 0; 2 * f < heard.size(); ++f)
            if (heard[2 * f] > 0.125f) {
                first = loud++ ? first : f;
                last = f;
            }
        const double expected = double(frames) * c.busRate / c.fileRate;
        EXPECT_NEAR(double(last - first + 1), expected, 2.0) << "the sound's end was cut";
        EXPECT_EQ(double(loud), double(last - first + 1)) << "a gap in the sound";
        EXPECT_NEAR(heard[2 * (last - 8)], 0.25f, 0.01f);
        BASS_StreamFree(bus);
        BASS_StreamFree(file);
    }
}

// A recording of the bus taken while a sound joins it holds what the output played: the same samples
// (scaled by the output's level), the sound's first frame in the same place.
TEST_F(AudioTimeline, ARecordingOfTheBusMatchesWhatTheOutputPlayed)
{
    testsupport::TempDir dir;
    HSTREAM bus = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
    HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM out = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
    BASS_ChannelSetAttribute(split, BASS_ATTRIB_VOL, 0.5f);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, split, kLinkFlags));
    const std::string path = dir / "bus.wav";
    const HENCODE recording = BASS_Encode_Start(bus, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(recording, 0u);
    std::vector<float> played;
    auto pull = [&](int periods) {
        for (int i = 0; i < periods; ++i) {
            const auto block = PullFloats(out, kPeriod * 2);
            played.insert(played.end(), block.begin(), block.end());
        }
    };
    pull(20);
    const std::string jinglePath = dir / "jingle.wav";
    WriteWav(jinglePath, kRate, 2, kRate / 2, [](long, int) { return 0.25f; });
    HSTREAM jingle = BASS_StreamCreateFile(FALSE, jinglePath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, jingle, BASS_MIXER_CHAN_NORAMPIN));
    pull(60);
    BASS_Encode_Stop(recording);
    const std::vector<float> recorded = ReadSoundFile(path);
    ASSERT_EQ(recorded.size(), played.size());
    float most = 0;
    for (size_t i = 0; i < played.size(); ++i)
        most = std::max(most, std::fabs(played[i] - 0.5f * recorded[i]));
    EXPECT_LT(most, 1e-5f) << "the recording differs from what was played";
    const auto onset = [](const std::vector<float> &samples) {
        size_t f = 0;
        while (2 * f + 1 < samples.size() && std::fabs(samples[2 * f + 1]) < 1e-6f)
            ++f;
        return f;
    };
    EXPECT_EQ(onset(played), 20 * kPeriod) << "the sound starts where the output pulled next";
    EXPECT_EQ(onset(recorded), onset(played));
    for (HSTREAM s : {out, split, bus, jingle})
        BASS_StreamFree(s);
}

// A bus split to two outputs: a stop made late by one output's device is made from the same frame of the bus in
// what both outputs queued (the other's device writes its part when it asks next), so both play the same.
TEST_F(AudioTimeline, AChangeOnABusIsMadeInWhatEveryOutputOfItQueued)
{
    TwoOutputs o;
    o.StartSource();
    std::vector<float> heardA, heardB;
    for (int i = 0; i < 20; ++i) {
        const auto a = PullFloats(o.a, kPeriod * 2), b = PullFloats(o.b, kPeriod * 2);
        heardA.insert(heardA.end(), a.begin(), a.end());
        heardB.insert(heardB.end(), b.begin(), b.end());
    }
    const long stoppedAt = long(heardA.size() / 2) - 2400;
    // Past the window in which a change is kept in its order with one that could not wait (the streams of the
    // earlier cases went away).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(o.source));
    QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
    // Each "device" writes again the last 50 ms it pulled, with what changed in them.
    const auto makeLate = [](HSTREAM top, std::vector<float> &heard) {
        std::vector<float> correction(2400 * 2, 0.0f);
        if (!QBAUDIO_MakeLate(top, correction.data(), DWORD(correction.size() * sizeof(float))))
            return false;
        for (size_t i = 0; i < correction.size(); ++i)
            heard[heard.size() - correction.size() + i] += correction[i];
        return true;
    };
    ASSERT_TRUE(makeLate(o.a, heardA));
    ASSERT_TRUE(makeLate(o.b, heardB)) << "the other output's part waits for its device";
    for (int i = 0; i < 5; ++i) {
        const auto a = PullFloats(o.a, kPeriod * 2), b = PullFloats(o.b, kPeriod * 2);
        heardA.insert(heardA.end(), a.begin(), a.end());
        heardB.insert(heardB.end(), b.begin(), b.end());
    }
    ASSERT_EQ(heardA.size(), heardB.size());
    for (size_t k = 0; k < heardA.size(); k += 2)
        ASSERT_NEAR(heardA[k], heardB[k], 1e-6f) << "the outputs differ at frame " << k / 2;
    // Sounding up to the stop (faded out over its first 2 ms), silent after.
    EXPECT_EQ(FrameOf({heardA.begin() + 2 * (stoppedAt - 1), heardA.end()}), stoppedAt - 1);
    EXPECT_EQ(Peak(heardA, 2, 0, size_t(stoppedAt) + 96), 0.0f);
}

// An output made again joins its device's mixer while the device plays on; its bus joins it a moment later, and
// the device writes that start into what it queued. The bus is heard in step with the other output from the
// output's first frame in the device, not from the first frame the device writes again (a queue early: an echo).
TEST_F(AudioTimeline, AnOutputMadeAgainWithinItsDevicesQueuePlaysTheBusInStep)
{
    constexpr size_t kWritten = 10; // periods the device writes again, the output's own the last of them
    for (const DWORD deviceRate : {DWORD(kRate), DWORD(kRate / 2)}) {
        SCOPED_TRACE(deviceRate == kRate ? "the device runs at the bus's rate" : "the device resamples");
        TwoOutputs o;
        o.StartSource();
        ASSERT_TRUE(o.DropBWhileAPlays(kQueued));
        // The device goes on; B's new mixer joins it, and the device pulls one period with it (silent yet).
        const size_t period = deviceRate / 100;
        const HSTREAM device = BASS_Mixer_StreamCreate(deviceRate, 2, kMixerFlags);
        for (size_t i = 0; i < 2 * kWritten; ++i)
            PullFloats(device, period * 2);
        o.b = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(device, o.b, kLinkFlags));
        PullFloats(device, period * 2);
        // Past the window in which a change is kept in its order with one that could not wait (B's removal).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto pulledA = std::chrono::steady_clock::now();
        const long playedA = o.PullAQueued(kQueued);
        QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
        QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
        // The device writes its last periods again; B's period in them is heard when A plays what it pulled last.
        std::vector<float> again(kWritten * period * 2, 0.0f);
        ASSERT_TRUE(QBAUDIO_MakeLateHeardIn(device, again.data(), DWORD(again.size() * sizeof(float)),
                                            kQueued - double(kWritten - 1) / 100));
        // A went on playing meanwhile (a busy machine may hold this thread between the two).
        const double meanwhile = std::chrono::duration<double>(std::chrono::steady_clock::now() - pulledA).count();
        constexpr size_t kInto = 64; // past the resampler's first frames
        const size_t first = (kWritten - 1) * period;
        EXPECT_EQ(Peak(again, 2, 0, 0, first), 0.0f) << "B sounds before it joined the device";
        const double heardB = double(FrameOf({again.begin() + long(2 * (first + kInto)), again.end()}));
        const double inStep = double(playedA) + double(kInto) * kRate / deviceRate;
        EXPECT_GE(heardB, inStep - 0.01 * kRate) << "B plays the bus behind A";
        EXPECT_LE(heardB, inStep + (meanwhile + 0.01) * kRate) << "B plays the bus ahead of A";
        BASS_StreamFree(device);
    }
}

// Outputs whose devices queue differently play a bus's frame at the same moment: one that starts again with its
// queue empty plays what the other is heard playing, not what the other mixes a queue ahead; one that joins at
// the very start, before the other is heard at all, plays silence until the other is heard playing the bus's
// first frame, and that frame then.
TEST_F(AudioTimeline, OutputsWithQueuesOfTheirOwnPlayTheBusInStep)
{
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "B joins at the start" : "B starts again");
        TwoOutputs o;
        o.StartSource();
        std::vector<float> block(kPeriod * 2);
        if (!atStart) {
            ASSERT_TRUE(o.DropBWhileAPlays(kQueued));
            o.b = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
        } else {
            BASS_Mixer_ChannelRemove(o.toB);
            o.PullAQueued(kQueued);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.b, o.toB, kLinkFlags));
        }
        const long next = o.PullAQueued(kQueued) + long(kPeriod);
        // B's device plays its first frame now: what A plays now is what A mixed 240 ms ago.
        QBAUDIO_PullHeardIn(o.b, block.data(), DWORD(block.size() * sizeof(float)), 0.0);
        const long heardA = next - long(kQueued * kRate);
        if (heardA >= 0) {
            EXPECT_NEAR(double(FrameOf(block)), double(heardA), 0.01 * kRate);
            continue;
        }
        // A plays its first frame that much later: B plays nothing until then.
        long silent = 0, first = -1;
        for (int i = 0; i < 100 && first < 0; ++i) {
            for (size_t k = 0; k < block.size() && first < 0; k += 2) {
                if (block[k] == 0.0f)
                    ++silent;
                else
                    first = std::lround(double(block[k]) * 1e6) - 1;
            }
            PullFloats(o.b, kPeriod * 2).swap(block);
        }
        EXPECT_EQ(first, 0) << "B begins at the bus's first frame";
        EXPECT_NEAR(double(silent), double(-heardA), 0.01 * kRate) << "B begins when A is heard beginning";
    }
}

// Both outputs of a bus played it, then rested (nothing played); A wakes for a sound of its own and plays the
// bus again, B still rests. A start on the bus is made in what A queued from the first frame A's device writes
// again: B, which reads no more, does not hold it back (where it last read says nothing of where A is now).
TEST_F(AudioTimeline, AnOutputThatRestsDoesNotHoldBackAChangeAnotherMakes)
{
    constexpr size_t kWritten = 10; // periods A's device writes again
    TwoOutputs o;
    std::vector<float> block(kPeriod * 2);
    for (int i = 0; i < 10; ++i) {
        o.PullAQueued(kQueued);
        QBAUDIO_PullHeardIn(o.b, block.data(), DWORD(block.size() * sizeof(float)), kQueued);
    }
    // Both rest for longer than the bus is heard from what a reader last read.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (int i = 0; i < 20; ++i)
        o.PullAQueued(kQueued);
    // Past the window in which a change is kept in its order with one that could not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
    o.StartSource();
    QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
    std::vector<float> again(kWritten * kPeriod * 2, 0.0f);
    ASSERT_TRUE(QBAUDIO_MakeLateHeardIn(o.a, again.data(), DWORD(again.size() * sizeof(float)),
                                        kQueued - double(kWritten - 1) / 100))
        << "the start was left to A's next pull";
    EXPECT_EQ(FrameOf(again), 0) << "the sound begins at the first frame written again";
    EXPECT_EQ(o.PullAQueued(kQueued), long(kWritten * kPeriod)) << "and goes on from there";
    // B wakes; its first frame is heard when A is heard beginning the sound: it begins it too, not what it left.
    QBAUDIO_RealignSplits(o.b);
    QBAUDIO_PullHeardIn(o.b, block.data(), DWORD(block.size() * sizeof(float)),
                        kQueued - double(kWritten) * kPeriod / kRate);
    const long firstB = FrameOf(block); // -1: silence
    EXPECT_TRUE(firstB >= 0 && firstB <= long(0.01 * kRate)) << "B plays " << firstB << " where A plays 0";
}
