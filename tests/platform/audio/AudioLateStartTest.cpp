// Late start: an input that joins a playing bus is added to what the device has queued already, from the
// frame the device names, and sounds from there exactly as if it had joined then.
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassenc.h"
#include "bassmix.h"
#include "qbaudio_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

using namespace audiotest;

namespace {

constexpr DWORD kBusFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
// As the program links its stages, but without the ramp in at the link's start (which a chain made with the
// jingle at its first frame would otherwise put on the jingle).
constexpr DWORD kLinkFlags = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_NORAMPIN;
constexpr DWORD kSourceFlags = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;
constexpr size_t kPeriod = 256;

// A tone from a stream's own frame count: two streams of one kind give the same samples.
struct Tone {
    double hz;
    float level;
    int rate;
    long frame = 0;
};
DWORD ToneProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *tone = static_cast<Tone *>(user);
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2, ++tone->frame) {
        const float v = tone->level * float(std::sin(2 * kPi * tone->hz * double(tone->frame) / tone->rate));
        samples[i] = v;
        samples[i + 1] = -v;
    }
    return length;
}

// The program's chain: a bus (mixer, level stage, output stage) split to an output (mixer, level stage,
// output stage) that a device pulls. The bed plays in the bus; volumes and a pan on the way.
struct Chain {
    explicit Chain(int busRate, int outRate, bool withBed = true)
        : bedTone{220.0, 0.2f, 44100}, jingleTone{1000.0, 0.5f, 48000}
    {
        bus = BASS_Mixer_StreamCreate(busRate, 2, kBusFlags);
        busLevel = BASS_Mixer_StreamCreate(busRate, 2, kBusFlags);
        busOut = BASS_Mixer_StreamCreate(busRate, 2, kBusFlags);
        out = BASS_Mixer_StreamCreate(outRate, 2, kBusFlags);
        outLevel = BASS_Mixer_StreamCreate(outRate, 2, kBusFlags);
        top = BASS_Mixer_StreamCreate(outRate, 2, kBusFlags);
        // Set before they are mixed: a change of something that plays holds back a start right after it.
        BASS_ChannelSetAttribute(bus, BASS_ATTRIB_VOL, 0.8f);
        BASS_ChannelSetAttribute(out, BASS_ATTRIB_PAN, 0.3f);
        BASS_ChannelSetAttribute(outLevel, BASS_ATTRIB_VOL, 0.9f);
        BASS_Mixer_StreamAddChannel(busLevel, bus, kLinkFlags);
        BASS_Mixer_StreamAddChannel(busOut, busLevel, kLinkFlags);
        split = BASS_Split_StreamCreate(busOut, BASS_STREAM_DECODE, nullptr);
        BASS_Mixer_StreamAddChannel(out, split, kLinkFlags);
        BASS_Mixer_StreamAddChannel(outLevel, out, kLinkFlags);
        BASS_Mixer_StreamAddChannel(top, outLevel, kLinkFlags);
        bed = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ToneProc, &bedTone);
        jingle = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ToneProc, &jingleTone);
        if (withBed)
            BASS_Mixer_StreamAddChannel(bus, bed, kSourceFlags);
    }
    ~Chain()
    {
        for (HSTREAM s : {top, outLevel, out, split, busOut, busLevel, bus, bed, jingle})
            BASS_StreamFree(s);
    }
    // Lets the window pass in which a start is not moved before a change of something else that plays
    // (the chains of earlier cases went away, which is such a change).
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    // Pulls `frames` as a device does, a period at a time.
    std::vector<float> Pull(size_t frames)
    {
        std::vector<float> all;
        while (all.size() < frames * 2) {
            const auto block = PullFloats(top, std::min(kPeriod * 2, frames * 2 - all.size()));
            if (block.empty())
                break;
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
    // Started with the top of the chain taken for a device that can write its queue again, or not.
    BOOL StartJingle(bool late = true)
    {
        QBAUDIO_SetLateStartOnDecodeChannels(late);
        const BOOL started = BASS_Mixer_StreamAddChannel(bus, jingle, kSourceFlags);
        QBAUDIO_SetLateStartOnDecodeChannels(FALSE);
        return started;
    }

    Tone bedTone, jingleTone;
    HSTREAM bus, busLevel, busOut, split, out, outLevel, top, bed, jingle;
};

float LargestDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    float most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

class AudioLateStart : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
};

} // namespace

// The bed is 0.1 at the top of the chain, the jingle 0.25 (left channel).
// Played: 1 s of bed; the jingle starts with 250 ms of it queued. Heard: what was queued with the late
// correction, then what comes next: the bed, and the jingle from the first frame of those 250 ms on, as
// each sounds alone in the chain.
TEST_F(AudioLateStart, AJingleAddedToTheQueueSoundsFromTheFrameTheDeviceNames)
{
    struct Case {
        const char *name;
        int busRate, outRate;
    };
    // Where the jingle starts (the first of the 250 ms) is a whole frame of the bus in each.
    const Case cases[] = {{"bus at 96 kHz, output at 48 kHz", 96000, 48000},
                          {"one rate", 48000, 48000},
                          {"bus at 96 kHz, output at 44.1 kHz", 96000, 44100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t queued = size_t(c.outRate) / 4, before = size_t(c.outRate), after = size_t(c.outRate) / 2;

        Chain late(c.busRate, c.outRate);
        std::vector<float> heard = late.Pull(before);
        ASSERT_EQ(heard.size(), before * 2);
        Chain::Settle();
        ASSERT_TRUE(late.StartJingle());
        std::vector<float> correction(queued * 2, 0.0f);
        ASSERT_TRUE(QBAUDIO_AddLate(late.top, correction.data(), DWORD(correction.size() * sizeof(float))));
        for (size_t i = 0; i < queued * 2; ++i)
            heard[(before - queued) * 2 + i] += correction[i];
        const auto next = late.Pull(after);
        heard.insert(heard.end(), next.begin(), next.end());

        Chain bedAlone(c.busRate, c.outRate);
        std::vector<float> expected = bedAlone.Pull(before + after);
        Chain jingleAlone(c.busRate, c.outRate, false);
        ASSERT_TRUE(jingleAlone.StartJingle(false));
        const auto jingle = jingleAlone.Pull(queued + after);
        for (size_t i = 0; i < jingle.size(); ++i)
            expected[(before - queued) * 2 + i] += jingle[i];

        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_GT(Peak(heard, 2, 0, before - queued), 0.2f) << "the jingle is heard";
        EXPECT_LT(LargestDifference(heard, expected), 1e-4f);
    }
}

// Where a correction would miss what something on the way already saw (an effect, a recording, a second
// output reading the bus), or where the start comes with the end of another sound (a cut), the jingle is
// not moved into the queue: it starts where the device pulls next, as it always did.
TEST_F(AudioLateStart, AJingleThatCannotBeCorrectedStartsAtTheNextPull)
{
    testsupport::TempDir dir;
    struct Case {
        const char *name;
        std::function<void(Chain &)> arrange;
    };
    const Case cases[] = {
        {"an effect on the bus",
         [](Chain &chain) { ASSERT_NE(BASS_ChannelSetFX(chain.busLevel, BASS_FX_BFX_VOLUME, 0), 0u); }},
        {"a recording of the output",
         [&](Chain &chain) {
             ASSERT_NE(BASS_Encode_Start(chain.outLevel, (dir / "out.wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr),
                       0u);
         }},
        {"a second output reading the bus",
         [](Chain &chain) {
             const HSTREAM second = BASS_Split_StreamCreate(chain.busOut, BASS_STREAM_DECODE, nullptr);
             ASSERT_NE(second, 0u);
         }},
        {"the bed stops with the start", [](Chain &chain) { ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.bed)); }},
        {"a sound on the bus ended in what is queued",
         [](Chain &chain) {
             static long left;
             left = 2400;
             const HSTREAM shortOne = BASS_StreamCreate(
                 48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE,
                 [](HSTREAM, void *buffer, DWORD length, void *) -> DWORD {
                     const long frames = std::min<long>(left, long(length / 8));
                     std::fill_n(static_cast<float *>(buffer), frames * 2, 0.01f);
                     left -= frames;
                     return DWORD(frames * 8) | (left == 0 ? BASS_STREAMPROC_END : 0);
                 },
                 nullptr);
             ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, shortOne, kSourceFlags));
             chain.Pull(4800);
             ASSERT_EQ(BASS_ChannelIsActive(shortOne), DWORD(BASS_ACTIVE_STOPPED));
             BASS_StreamFree(shortOne);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(96000, 48000);
        chain.Pull(48000);
        Chain::Settle();
        c.arrange(chain);
        ASSERT_TRUE(chain.StartJingle());
        std::vector<float> correction(12000 * 2, 0.0f);
        EXPECT_FALSE(QBAUDIO_AddLate(chain.top, correction.data(), DWORD(correction.size() * sizeof(float))));
        EXPECT_EQ(Peak(correction, 2, 0), 0.0f);
        const auto next = chain.Pull(4800);
        EXPECT_GT(Peak(next, 2, 0), 0.2f) << "the jingle plays from the next pull";
    }
}

// A jingle that no device starts late in time starts as usual.
TEST_F(AudioLateStart, AJingleNoDeviceTakesStartsAfterAWhile)
{
    Chain chain(96000, 48000);
    chain.Pull(48000);
    Chain::Settle();
    ASSERT_TRUE(chain.StartJingle());
    EXPECT_LT(Peak(chain.Pull(kPeriod), 2, 0), 0.2f) << "left out while it waits for the device";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_GT(Peak(chain.Pull(4800), 2, 0), 0.2f);
}

// A recording of the bus taken while a jingle starts over the bed holds what the output played: the same
// samples (scaled by the output's volume and pan), the jingle's first frame in the same place.
TEST_F(AudioLateStart, ARecordingOfTheBusMatchesWhatTheOutputPlayed)
{
    testsupport::TempDir dir;
    Chain chain(48000, 48000);
    chain.Pull(48000);
    const std::string path = dir / "bus.wav";
    const HENCODE recording = BASS_Encode_Start(chain.busLevel, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(recording, 0u);
    std::vector<float> played = chain.Pull(12000);
    Chain::Settle();
    ASSERT_TRUE(chain.StartJingle());
    // The device asks for the 250 ms it has queued: whatever it gets is played there.
    std::vector<float> correction(12000 * 2, 0.0f);
    QBAUDIO_AddLate(chain.top, correction.data(), DWORD(correction.size() * sizeof(float)));
    for (size_t i = 0; i < correction.size(); ++i)
        played[i] += correction[i];
    const auto next = chain.Pull(24000);
    played.insert(played.end(), next.begin(), next.end());
    BASS_Encode_Stop(recording);
    const std::vector<float> recorded = ReadSoundFile(path);
    const size_t frames = played.size() / 2, recordedFrames = recorded.size() / 2;
    ASSERT_GT(recordedFrames, frames / 2);

    // The output's left channel is the bus's at 0.9 (its level) x 0.7 (its pan to the right). What the
    // stages between them held when the recording began was played before its first frame.
    const float gain = 0.9f * 0.7f;
    const auto differenceAt = [&](size_t held, size_t upTo) {
        float most = 0;
        for (size_t f = 0; f < upTo && f + held < frames && f < recordedFrames; ++f)
            most = std::max(most, std::fabs(played[2 * (f + held)] - gain * recorded[2 * f]));
        return most;
    };
    size_t held = 0;
    while (held < 8192 && differenceAt(held, 4800) > 1e-4f)
        ++held;
    EXPECT_LT(differenceAt(held, SIZE_MAX), 1e-4f) << "the recording differs from what was played";
    const auto onset = [](const std::vector<float> &samples, float level) {
        size_t f = 0;
        while (2 * f < samples.size() && samples[2 * f] < level)
            ++f;
        return f;
    };
    const size_t playedOnset = onset(played, 0.2f);
    EXPECT_GE(playedOnset, 12000u) << "the jingle started where the output pulled next";
    EXPECT_LT(playedOnset, frames) << "the jingle is heard";
    EXPECT_EQ(onset(recorded, 0.2f / gain) + held, playedOnset);
}
