// Late changes: a start, a stop or a new volume of an input of a playing bus is made in what the device has
// queued already, from the frame the device names, exactly as if it had been made there.
#include "AllocationCounter.h"
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassenc.h"
#include "bassmix.h"
#include "qbaudio_mixer.h"
#include "qbaudio_testing.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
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
    // Lets the window pass in which a change is not moved before one that could not wait or before the end
    // of a sound within what is queued (the chains of earlier cases went away, which is such a change).
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    // A 1 kHz tone of 0.5 for 5 s, as the jingle plays it.
    static void WriteJingle(const std::string &path)
    {
        WriteWav(path, 48000, 2, 48000 * 5, [](long f, int c) {
            const float v = 0.5f * float(std::sin(2 * kPi * 1000.0 * double(f) / 48000.0));
            return c == 0 ? v : -v;
        });
    }
    // Pulls `frames` as a device does, a period at a time (a file's data read ahead first, which a device
    // pulling in real time finds there).
    std::vector<float> Pull(size_t frames)
    {
        std::vector<float> all;
        while (all.size() < frames * 2) {
            QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count()));
            const auto block = PullFloats(top, std::min(kPeriod * 2, frames * 2 - all.size()));
            if (block.empty())
                break;
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
    // Runs `change` with the top of the chain taken for a device that can write its queue again, or not.
    void Change(const std::function<void()> &change, bool late = true)
    {
        QBAUDIO_SetLateChangeOnDecodeChannels(late);
        change();
        QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
    }
    // What the "device" writes again: the last `frames` it pulled, with the waiting changes made in them.
    bool MakeLate(std::vector<float> &heard, size_t frames)
    {
        std::vector<float> correction(frames * 2, 0.0f);
        if (!QBAUDIO_MakeLate(top, correction.data(), DWORD(correction.size() * sizeof(float))))
            return false;
        for (size_t i = 0; i < correction.size(); ++i)
            heard[heard.size() - correction.size() + i] += correction[i];
        return true;
    }
    // The jingle as a file (see WriteJingle), which can be seeked.
    void UseFileJingle(const std::string &path)
    {
        BASS_StreamFree(jingle);
        jingle = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    }
    void StartJingle(bool late = true)
    {
        Change([&] { BASS_Mixer_StreamAddChannel(bus, jingle, kSourceFlags); }, late);
    }

    Tone bedTone, jingleTone;
    HSTREAM bus, busLevel, busOut, split, out, outLevel, top, bed, jingle;
};

// The changes tried against a chain: a start of the jingle, its stop, and a new volume for it.
struct ChainChange {
    const char *name;
    std::function<void(Chain &)> change;
    bool isStart;
};
std::vector<ChainChange> ChainChanges(float newVolume)
{
    return {
        {"a start",
         [](Chain &chain) { ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, chain.jingle, kSourceFlags)); }, true},
        {"a stop", [](Chain &chain) { ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle)); }, false},
        {"a new volume",
         [newVolume](Chain &chain) { ASSERT_TRUE(BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_VOL, newVolume)); },
         false},
    };
}

// What `late` plays with `kind` made late `queued` frames before the end of `before` frames, and `after` frames
// more (`heard`); and what `usual`, made the same way, plays with the change made where the device names it.
void MadeLateAndAsUsual(Chain &late, Chain &usual, const ChainChange &kind, size_t before, size_t queued, size_t after,
                        std::vector<float> &heard, std::vector<float> &expected)
{
    heard = late.Pull(before);
    Chain::Settle();
    late.Change([&] { kind.change(late); });
    ASSERT_TRUE(late.MakeLate(heard, queued));
    const auto next = late.Pull(after);
    heard.insert(heard.end(), next.begin(), next.end());

    expected = usual.Pull(before - queued);
    if (kind.name == std::string("a stop")) {
        // A stop made late fades out over 2 ms (96 frames): so does this one.
        BASS_ChannelSlideAttribute(usual.jingle, BASS_ATTRIB_VOL, 0.0f, 2);
        const auto fade = PullFloats(usual.top, 96 * 2);
        expected.insert(expected.end(), fade.begin(), fade.end());
    }
    kind.change(usual);
    const auto rest = usual.Pull(before + after - expected.size() / 2);
    expected.insert(expected.end(), rest.begin(), rest.end());
}

float LargestDifference(const std::vector<float> &a, const std::vector<float> &b, size_t from = 0, size_t to = SIZE_MAX)
{
    float most = 0;
    for (size_t i = from; i < std::min({a.size(), b.size(), to}); ++i)
        most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

// Holds the calling thread up for `time` as a busy machine does: it stays ready to run, but another thread on its
// processor runs in its place.
void HeldUpByOthers(std::chrono::milliseconds time)
{
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    std::atomic<bool> done{false};
    std::thread other([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
        }
        done = true;
    });
    while (!done)
        sched_yield();
    other.join();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

class AudioLateChange : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
};

struct Rates {
    const char *name;
    int busRate, outRate;
};
// Where a change is made (the first of the 250 ms written again) is a whole frame of the bus in each.
const Rates kRates[] = {{"bus at 96 kHz, output at 48 kHz", 96000, 48000},
                        {"one rate", 48000, 48000},
                        {"bus at 96 kHz, output at 44.1 kHz", 96000, 44100}};

} // namespace

// The bed is 0.1 at the top of the chain, the jingle 0.25 (left channel).
// Played: 1 s of bed (or of a silent bus, whose output's resampler then rests); the jingle starts with 250 ms
// of it queued. Heard: what was queued with the late correction, then what comes next: the bed, and the
// jingle from the first frame of those 250 ms on, as each sounds alone in the chain.
TEST_F(AudioLateChange, AStartSoundsFromTheFrameTheDeviceNames)
{
    for (const bool bed : {true, false})
        for (const Rates &c : kRates) {
            SCOPED_TRACE(std::string(c.name) + (bed ? ", over the bed" : ", into a silent bus"));
            const size_t queued = size_t(c.outRate) / 4, before = size_t(c.outRate), after = size_t(c.outRate) / 2;
            Chain late(c.busRate, c.outRate, bed);
            std::vector<float> heard = late.Pull(before);
            ASSERT_EQ(heard.size(), before * 2);
            Chain::Settle();
            late.StartJingle();
            BASS_Mixer_ChannelGetLevel(late.busLevel);
            ASSERT_TRUE(late.MakeLate(heard, queued));
            // The bus's meter shows the jingle (0.4 there) among what was written again.
            EXPECT_GT(BASS_Mixer_ChannelGetLevel(late.busLevel) & 0xffff, 0.35 * 32768);
            const auto next = late.Pull(after);
            heard.insert(heard.end(), next.begin(), next.end());

            Chain bedAlone(c.busRate, c.outRate, bed);
            std::vector<float> expected = bedAlone.Pull(before + after);
            Chain jingleAlone(c.busRate, c.outRate, false);
            jingleAlone.StartJingle(false);
            const auto jingle = jingleAlone.Pull(queued + after);
            for (size_t i = 0; i < jingle.size(); ++i)
                expected[(before - queued) * 2 + i] += jingle[i];

            ASSERT_EQ(heard.size(), expected.size());
            EXPECT_GT(Peak(heard, 2, 0, before - queued), 0.2f) << "the jingle is heard";
            // Out of a resting resampler the phase between the rates starts afresh, a fraction of a frame
            // apart from where the jingle alone starts (-48 dB; a frame apart would be -18 dB).
            EXPECT_LT(LargestDifference(heard, expected), bed ? 1e-4f : 1e-3f);
        }
}

// The jingle plays with the bed; it is stopped with 250 ms queued: taken out (a pause), or silenced, stopped,
// taken out and rewound (a player's stop). Heard: the jingle up to the first of those 250 ms, faded out over
// 2 ms there, then the bed alone, as if it had been stopped there. Paused, it goes on from where it fell
// silent; stopped, from where its player put it.
TEST_F(AudioLateChange, AStopIsHeardFromTheFrameTheDeviceNamesAndAPauseGoesOnFromThere)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    const struct Way {
        const char *name;
        bool rewound;
    } ways[] = {{"paused", false}, {"stopped by its player", true}};
    for (const Way &way : ways)
        for (const Rates &c : kRates) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            const size_t queued = size_t(c.outRate) / 4, before = size_t(c.outRate), after = size_t(c.outRate) / 2;
            Chain chain(c.busRate, c.outRate);
            chain.UseFileJingle(jingle);
            chain.StartJingle(false);
            std::vector<float> heard = chain.Pull(before);
            Chain::Settle();
            chain.Change([&] {
                if (way.rewound) {
                    BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_VOL, 0.0f);
                    ASSERT_TRUE(BASS_ChannelStop(chain.jingle));
                }
                ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle));
                if (way.rewound) {
                    ASSERT_TRUE(BASS_ChannelSetPosition(chain.jingle, 0, BASS_POS_BYTE));
                }
            });
            ASSERT_TRUE(chain.MakeLate(heard, queued));
            const auto next = chain.Pull(after);
            heard.insert(heard.end(), next.begin(), next.end());

            Chain both(c.busRate, c.outRate);
            both.UseFileJingle(jingle);
            both.StartJingle(false);
            const std::vector<float> withJingle = both.Pull(before);
            Chain bedAlone(c.busRate, c.outRate);
            const std::vector<float> bed = bedAlone.Pull(before + after);
            const size_t stop = (before - queued) * 2;
            // Up to the stop what was played; from a few milliseconds on (the fade, the resampler's filter) the bed.
            EXPECT_LT(LargestDifference(heard, withJingle, 0, stop), 1e-4f) << "before the stop";
            const size_t settled = stop + size_t(c.outRate) / 100 * 2;
            EXPECT_LT(LargestDifference(heard, bed, settled), 1e-4f) << "after the stop";
            // Within the fade it goes from the one to the other without a step beyond the jingle's level (0.25
            // on the left, 0.36 on the right).
            EXPECT_LT(LargestDifference(heard, bed, stop, settled), 0.37f);

            // Where it fell silent, in its own frames: it played from the output's first frame to the stop.
            const double heardSeconds =
                BASS_ChannelBytes2Seconds(chain.jingle, BASS_ChannelGetPosition(chain.jingle, BASS_POS_BYTE));
            EXPECT_NEAR(heardSeconds, way.rewound ? 0.0 : double(before - queued) / c.outRate, 0.005);
            float volume = 1;
            BASS_ChannelGetAttribute(chain.jingle, BASS_ATTRIB_VOL, &volume);
            EXPECT_EQ(volume, way.rewound ? 0.0f : 1.0f);
        }
}

// The jingle fades out over 100 ms, asked for with 250 ms queued: the fade begins at the first of those
// 250 ms. Its slide then ends where it would have, and says so.
TEST_F(AudioLateChange, AFadeBeginsAtTheFrameTheDeviceNames)
{
    Chain chain(48000, 48000, false);
    chain.StartJingle(false);
    std::vector<float> heard = chain.Pull(48000);
    Chain::Settle();
    std::atomic<int> slideEnds{0};
    BASS_ChannelSetSync(
        chain.jingle, BASS_SYNC_SLIDE, 0,
        [](HSYNC, DWORD, DWORD, void *user) { ++*static_cast<std::atomic<int> *>(user); }, &slideEnds);
    chain.Change([&] { ASSERT_TRUE(BASS_ChannelSlideAttribute(chain.jingle, BASS_ATTRIB_VOL, 0.0f, 100)); });
    EXPECT_TRUE(BASS_ChannelIsSliding(chain.jingle, BASS_ATTRIB_VOL)) << "a slide that waits slides already";
    ASSERT_TRUE(chain.MakeLate(heard, 12000));
    const auto next = chain.Pull(4800);
    heard.insert(heard.end(), next.begin(), next.end());
    // The level over stretches of 5 ms (of the 1 kHz tone) from where the fade begins.
    const size_t begin = 48000 - 12000;
    auto level = [&](size_t from) { return Peak(heard, 2, 0, from, from + 240); };
    const float full = level(begin - 480);
    EXPECT_NEAR(full, 0.5f * 0.8f * 0.7f * 0.9f, 0.01f);
    EXPECT_NEAR(level(begin), full, 0.02f * full + 0.01f) << "the fade begins there, not before";
    EXPECT_NEAR(level(begin + 2400), full * 0.5f, 0.08f * full) << "half way after 50 ms";
    EXPECT_LT(level(begin + 4800), 0.01f) << "silent after 100 ms";
    EXPECT_LT(Peak(heard, 2, 0, 48000), 0.001f) << "silent from there on";
    EXPECT_FALSE(BASS_ChannelIsSliding(chain.jingle, BASS_ATTRIB_VOL));
    float volume = 1;
    BASS_ChannelGetAttribute(chain.jingle, BASS_ATTRIB_VOL, &volume);
    EXPECT_EQ(volume, 0.0f);
    EXPECT_TRUE(testsupport::WaitFor([&] { return slideEnds.load() == 1; })) << "the slide's end is told once";
}

// A cut (one sound stopped, another started in the same moment) stays a cut when both are made late.
TEST_F(AudioLateChange, AStopAndAStartTogetherStayACut)
{
    Chain chain(96000, 48000, false);
    Tone other{500.0, 0.5f, 48000};
    const HSTREAM second = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ToneProc, &other);
    chain.StartJingle(false);
    std::vector<float> heard = chain.Pull(48000);
    Chain::Settle();
    chain.Change([&] {
        ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle));
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, second, kSourceFlags));
    });
    ASSERT_TRUE(chain.MakeLate(heard, 12000));
    const auto next = chain.Pull(12000);
    heard.insert(heard.end(), next.begin(), next.end());
    // 1 kHz before the cut, 500 Hz after it.
    const auto part = [&](size_t from, size_t frames) {
        return std::vector<float>(heard.begin() + long(from * 2), heard.begin() + long((from + frames) * 2));
    };
    EXPECT_NEAR(ZeroCrossingFrequency(part(36000 - 4800, 4800), 2, 0, 48000), 1000, 10);
    EXPECT_NEAR(ZeroCrossingFrequency(part(36000 + 480, 4800), 2, 0, 48000), 500, 10);
    EXPECT_NEAR(ZeroCrossingFrequency(part(48000, 9600), 2, 0, 48000), 500, 10);
    BASS_StreamFree(second);
}

// Where the change comes with a change that could not wait (a seek), it is not moved into the queue: it takes
// effect where the device pulls next.
TEST_F(AudioLateChange, AChangeThatCannotBeCorrectedTakesEffectAtTheNextPull)
{
    struct Arrangement {
        const char *name;
        std::function<void(Chain &)> before; // made as usual, before the change
        std::function<void(Chain &)> with;   // made with the change
        bool startsOnly;
    };
    const Arrangement arrangements[] = {
        {"the bed is seeked with the change", nullptr,
         [](Chain &chain) { BASS_ChannelSetPosition(chain.bed, 0, BASS_POS_BYTE); }, false},
        // Between the two the thread is held up longer than the time that keeps them together.
        {"the bed is seeked with the change on a busy machine", nullptr,
         [](Chain &chain) {
             BASS_ChannelSetPosition(chain.bed, 0, BASS_POS_BYTE);
             HeldUpByOthers(std::chrono::milliseconds(80));
         },
         false},
    };
    for (const ChainChange &kind : ChainChanges(0.0f))
        for (const Arrangement &a : arrangements) {
            if (a.startsOnly && !kind.isStart)
                continue;
            SCOPED_TRACE(std::string(kind.name) + " with " + a.name);
            Chain chain(96000, 48000);
            if (!kind.isStart)
                chain.StartJingle(false);
            chain.Pull(48000);
            Chain::Settle();
            if (a.before)
                a.before(chain);
            chain.Change([&] {
                if (a.with)
                    a.with(chain);
                kind.change(chain);
            });
            std::vector<float> correction(12000 * 2, 0.0f);
            EXPECT_FALSE(QBAUDIO_MakeLate(chain.top, correction.data(), DWORD(correction.size() * sizeof(float))));
            EXPECT_EQ(Peak(correction, 2, 0), 0.0f);
            const auto next = chain.Pull(4800);
            // The jingle is 0.25 at the top; the bed alone stays below 0.16.
            if (kind.isStart)
                EXPECT_GT(Peak(next, 2, 0, 480), 0.3f) << "the jingle plays from the next pull";
            else
                EXPECT_LT(Peak(next, 2, 0, 480), 0.16f) << "the jingle is silent from the next pull";
        }
}

// A change is made late through the built-in effects on the way (on the bus or on the output; each set back to
// where it was and run again with the change) and into a recording on the way, as if it had been made at the
// frame the device names.
TEST_F(AudioLateChange, AChangeIsMadeThroughTheEffectsAndRecordingsOnTheWay)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    struct Effect {
        const char *name;
        DWORD type;
        std::function<void(HFX)> set;
    };
    const Effect effects[] = {
        {"a 3-band equaliser", BASS_FX_BFX_PEAKEQ,
         [](HFX fx) {
             for (int band = 0; band < 3; ++band) {
                 BASS_BFX_PEAKEQ p{band, 0, 1.0f, 200.0f * float(band * 4 + 1), band == 1 ? 6.0f : -3.0f, -1};
                 BASS_FXSetParameters(fx, &p);
             }
         }},
        {"an echo", BASS_FX_BFX_ECHO4,
         [](HFX fx) {
             BASS_BFX_ECHO4 p{1.0f, 0.5f, 0.4f, 0.05f, 0, -1};
             BASS_FXSetParameters(fx, &p);
         }},
        {"a reverb", BASS_FX_BFX_FREEVERB,
         [](HFX fx) {
             BASS_BFX_FREEVERB p{1, 0.5f, 0.5f, 0.5f, 1, 0, -1};
             BASS_FXSetParameters(fx, &p);
         }},
        {"a compressor", BASS_FX_BFX_COMPRESSOR2,
         [](HFX fx) {
             BASS_BFX_COMPRESSOR2 p{0, -20, 4, 5, 100, -1};
             BASS_FXSetParameters(fx, &p);
         }},
        {"a chorus", BASS_FX_BFX_CHORUS,
         [](HFX fx) {
             BASS_BFX_CHORUS p{0.7f, 0.5f, 0.2f, 2, 10, 5, -1};
             BASS_FXSetParameters(fx, &p);
         }},
        {"a pitch shift", BASS_FX_BFX_PITCHSHIFT,
         [](HFX fx) {
             BASS_BFX_PITCHSHIFT p{1.0f, 2.0f, 4096, 16, -1};
             BASS_FXSetParameters(fx, &p);
         }},
        {"a recording", 0, nullptr},
    };
    const std::vector<ChainChange> kinds = ChainChanges(0.3f);
    // One rate from the jingle to the device, and the change on a period's edge: the usual chain makes it at
    // the same frame (a resampler on the way would take its look-ahead first).
    const size_t queued = 47 * kPeriod, before = 188 * kPeriod, after = 24000;
    for (const bool onBus : {true, false})
        for (const Effect &e : effects)
            for (const ChainChange &kind : kinds) {
                SCOPED_TRACE(std::string(kind.name) + " through " + e.name +
                             (onBus ? " on the bus" : " on the output"));
                // The same chain with the change made where the device names it, as usual.
                auto make = [&](Chain &chain) {
                    chain.UseFileJingle(jingle);
                    const HSTREAM at = onBus ? chain.bus : chain.out;
                    if (e.type) {
                        const HFX fx = BASS_ChannelSetFX(at, e.type, 0);
                        ASSERT_NE(fx, 0u);
                        e.set(fx);
                    } else {
                        ASSERT_NE(BASS_Encode_Start(at, (dir / "rec.wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr),
                                  0u);
                    }
                    if (!kind.isStart)
                        chain.StartJingle(false);
                };
                Chain late(48000, 48000), usual(48000, 48000);
                make(late);
                make(usual);
                std::vector<float> heard, expected;
                MadeLateAndAsUsual(late, usual, kind, before, queued, after, heard, expected);
                ASSERT_EQ(heard.size(), expected.size());
                const size_t changed = (before - queued) * 2;
                EXPECT_LT(LargestDifference(heard, expected, 0, changed), 1e-4f) << "before the change";
                EXPECT_LT(LargestDifference(heard, expected, changed), 1e-3f) << "after the change";
            }
}

namespace {

// A level on both channels for `frames` frames, then the end (-1: no end).
struct Level {
    float value;
    long frames;
};
DWORD LevelProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *level = static_cast<Level *>(user);
    long frames = long(length / 8);
    if (level->frames >= 0)
        frames = std::min(frames, level->frames);
    std::fill_n(static_cast<float *>(buffer), frames * 2, level->value);
    if (level->frames < 0)
        return DWORD(frames * 8);
    level->frames -= frames;
    return DWORD(frames * 8) | (level->frames == 0 ? BASS_STREAMPROC_END : 0);
}

// A bus at 48 kHz split to one output or two, each a mixer that the test pulls as a device that queues 250 ms.
struct BusOutputs {
    static constexpr size_t kQueued = 12000;
    explicit BusOutputs(int count)
    {
        bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
        for (int i = 0; i < count; ++i) {
            const HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
            const HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
            BASS_Mixer_StreamAddChannel(out, split, kLinkFlags);
            splits.push_back(split);
            outs.push_back(out);
            heard.emplace_back();
        }
    }
    ~BusOutputs()
    {
        for (HSTREAM s : outs)
            BASS_StreamFree(s);
        for (HSTREAM s : splits)
            BASS_StreamFree(s);
        BASS_StreamFree(bus);
    }
    // Each output pulls `frames`, a period at a time, in turn.
    void Pull(size_t frames)
    {
        for (size_t done = 0; done < frames; done += 240)
            for (size_t i = 0; i < outs.size(); ++i) {
                const auto block = PullFloats(outs[i], std::min<size_t>(240, frames - done) * 2);
                heard[i].insert(heard[i].end(), block.begin(), block.end());
            }
    }
    // Each output's device writes what it queued again, with the changes waiting below it made.
    bool MakeLate()
    {
        for (size_t i = 0; i < outs.size(); ++i) {
            std::vector<float> correction(kQueued * 2, 0.0f);
            if (!QBAUDIO_MakeLate(outs[i], correction.data(), DWORD(correction.size() * sizeof(float))))
                return false;
            for (size_t k = 0; k < correction.size(); ++k)
                heard[i][heard[i].size() - correction.size() + k] += correction[k];
        }
        return true;
    }
    HSTREAM bus;
    std::vector<HSTREAM> splits, outs;
    std::vector<std::vector<float>> heard;
};

// The first frame from `from` on at which the left channel is not `before` up to `until` and 0 after it.
size_t ChangeFrom(const std::vector<float> &heard, size_t from, float before, size_t until)
{
    size_t f = from;
    while (2 * f < heard.size() && std::fabs(heard[2 * f] - (f < until ? before : 0.0f)) < 1e-6f)
        ++f;
    return f;
}

} // namespace

// A sound A of 1 s (0.1) plays in a bus; a sound B (0.3) of another button starts when the device plays 0.70,
// 0.80, 0.90 and 0.95 of A, 250 ms queued: from 0.80 on A's end is already mixed. B is made from the first frame
// written again, its own time, not held to A's end; on a bus with one output and on one with two.
TEST_F(AudioLateChange, AStartOfAnotherSourceNearAnEndStillQueuedIsMadeAtItsOwnTime)
{
    for (const int outputs : {1, 2})
        for (const double share : {0.70, 0.80, 0.90, 0.95}) {
            SCOPED_TRACE(std::to_string(outputs) + " output(s), B at " + std::to_string(share) + " of A");
            BusOutputs o(outputs);
            o.Pull(4800);
            Chain::Settle();
            Level a{0.1f, 48000}, b{0.3f, -1};
            const HSTREAM first = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &LevelProc, &a);
            const HSTREAM second = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &LevelProc, &b);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.bus, first, kSourceFlags));
            const size_t at = 4800 + size_t(std::lround(share * 48000));
            o.Pull(at + BusOutputs::kQueued - 4800);
            // B comes long after A, as the operator's would: pulled at once, A's start is only as far behind as
            // this thread ran (on a busy machine, less than the window in which B would not be made late).
            Chain::Settle();
            QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(o.bus, second, kSourceFlags));
            QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
            ASSERT_TRUE(o.MakeLate());
            o.Pull(4800);
            for (const auto &heard : o.heard) {
                ASSERT_EQ(ChangeFrom(heard, 0, 0.0f, 0), 4800u) << "A begins where the output pulled next";
                EXPECT_EQ(ChangeFrom(heard, 4800, 0.1f, 4800 + 48000), at) << "B begins at its time";
                EXPECT_NEAR(heard[2 * (4800 + 48000 - 1)], 0.4f, 1e-6f) << "A and B to A's end";
                EXPECT_NEAR(heard[2 * (4800 + 48000)], 0.3f, 1e-6f) << "B alone after it";
            }
            BASS_StreamFree(first);
            BASS_StreamFree(second);
        }
}

// A start said to follow the end of another sound still queued (the next track of a list, started when the last
// one ended where the mixer gave) begins where that sound ends, not before it and not behind the queue; also where
// another sound of the bus ended after it.
TEST_F(AudioLateChange, AStartThatFollowsAnEndStillQueuedBeginsWhereThatEnds)
{
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another sound ends after it" : "the only sound that ends");
        Chain chain(48000, 48000, false);
        std::vector<float> heard = chain.Pull(48000);
        Chain::Settle();
        Level a{0.1f, 2400}, c{0.05f, 3600};
        const HSTREAM first = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &LevelProc, &a);
        const HSTREAM other = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &LevelProc, &c);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, first, kSourceFlags));
        if (another) {
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, other, kSourceFlags));
        }
        auto more = chain.Pull(4800);
        heard.insert(heard.end(), more.begin(), more.end());
        ASSERT_EQ(BASS_ChannelIsActive(first), DWORD(BASS_ACTIVE_STOPPED));
        chain.Change([&] {
            ASSERT_TRUE(QBAUDIO_Mixer_StreamAddChannelAfter(chain.bus, chain.jingle, kSourceFlags, first));
        });
        ASSERT_TRUE(chain.MakeLate(heard, 12000));
        more = chain.Pull(4800);
        heard.insert(heard.end(), more.begin(), more.end());
        // The first sound from frame 48000 for 2400 frames, the other for 3600 (x 0.8 x 0.7 x 0.9 on the left);
        // the jingle right after the first, its first sample 0 (a sine from phase 0).
        const float gain = 0.8f * 0.7f * 0.9f;
        const auto without = [&](size_t f) {
            return (f >= 48000 && f < 50400 ? 0.1f * gain : 0.0f) +
                   (another && f >= 48000 && f < 51600 ? 0.05f * gain : 0.0f);
        };
        size_t onset = 48000 - 12000;
        while (onset < heard.size() / 2 && std::fabs(heard[2 * onset] - without(onset)) < 1e-6f)
            ++onset;
        EXPECT_EQ(onset, 50401u) << "the jingle begins where the first sound ends";
        EXPECT_GT(Peak(heard, 2, 0, onset), 0.2f) << "the jingle is heard";
        BASS_StreamFree(first);
        BASS_StreamFree(other);
    }
}

// A sound whose end (its file's, or its cue-out) the output mixed already, still being heard: stopped by its
// player it falls silent where the device names; ended by its player (silenced and taken out when its end came where
// the mixer gave) it is heard to that end, not cut where the device names and not beyond its cue-out.
TEST_F(AudioLateChange, ASoundMixedToItsEndStopsAtItsTimeAndEndsAtItsEnd)
{
    testsupport::TempDir dir;
    const std::string path = dir / "short.wav";
    WriteWav(path, 48000, 2, 14400, Sine(1000, 48000, 0.5f));
    const struct Case {
        const char *name;
        long cueOut;    // a position sync there, as its player sets at the cue-out (0: none)
        bool stopped;   // stopped by the operator, not ended by its player
        bool madeApart; // the device made its silencing before its stop was asked for
        size_t heardTo; // the frame of the output up to which it is heard (it starts at 48000)
    } cases[] = {
        {"stopped after its end was mixed", 0, true, false, 52800},
        {"stopped after its end was mixed, silenced first", 0, true, true, 52800},
        {"ended by its player at the end of its file", 0, false, false, 48000 + 14400},
        {"ended by its player at its cue-out", 9600, false, false, 48000 + 9600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(48000, 48000, false);
        chain.UseFileJingle(path);
        std::atomic<bool> reached{false};
        if (c.cueOut)
            BASS_ChannelSetSync(
                chain.jingle, BASS_SYNC_POS | BASS_SYNC_MIXTIME, QWORD(c.cueOut) * 8,
                [](HSYNC, DWORD, DWORD, void *user) { static_cast<std::atomic<bool> *>(user)->store(true); }, &reached);
        std::vector<float> heard = chain.Pull(48000);
        chain.StartJingle(false);
        auto more = chain.Pull(16800);
        heard.insert(heard.end(), more.begin(), more.end());
        ASSERT_TRUE(c.cueOut ? reached.load() : BASS_ChannelIsActive(chain.jingle) == BASS_ACTIVE_STOPPED);
        Chain::Settle();
        chain.Change([&] { BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_VOL, 0.0f); });
        if (c.madeApart) {
            chain.MakeLate(heard, 12000);
            more = chain.Pull(96);
            heard.insert(heard.end(), more.begin(), more.end());
        }
        chain.Change([&] {
            if (c.stopped)
                BASS_ChannelStop(chain.jingle);
            ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle));
            BASS_ChannelSetPosition(chain.jingle, 0, BASS_POS_BYTE);
        });
        // Written again from frame 52800.
        chain.MakeLate(heard, 12000 + (c.madeApart ? 96 : 0));
        more = chain.Pull(4800);
        heard.insert(heard.end(), more.begin(), more.end());
        EXPECT_GT(Peak(heard, 2, 0, c.heardTo - 240, c.heardTo), 0.2f) << "heard up to its time";
        // (Faded out over 2 ms where it sounds on.)
        EXPECT_LT(Peak(heard, 2, 0, c.heardTo + 96), 1e-6f) << "silent from its time";
    }
}

// A change no device makes late in time takes effect as usual.
TEST_F(AudioLateChange, AChangeNoDeviceMakesTakesEffectAfterAWhile)
{
    Chain chain(96000, 48000);
    chain.Pull(48000);
    Chain::Settle();
    chain.StartJingle();
    EXPECT_LT(Peak(chain.Pull(kPeriod), 2, 0), 0.2f) << "left out while it waits for the device";
    ASSERT_TRUE(testsupport::WaitFor([&] { return Peak(chain.Pull(480), 2, 0) > 0.2f; }));
    Chain::Settle();
    chain.Change([&] { ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle)); });
    // What the output's resampler held of it comes out first (3 ms at most).
    EXPECT_LT(Peak(chain.Pull(480), 2, 0, 240), 0.16f) << "silent while its stop waits for the device";
    // Taken out after a while; it may join again at once.
    const auto waited = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WaitFor([&] {
        chain.Pull(480);
        return std::chrono::steady_clock::now() - waited > std::chrono::milliseconds(150);
    }));
    chain.StartJingle(false);
    EXPECT_GT(Peak(chain.Pull(4800), 2, 0, 480), 0.2f);
}

// A recording of the bus taken while a jingle starts over the bed holds what the output played: the same
// samples (scaled by the output's volume and pan), the jingle's first frame in the same place. The recording
// gets each frame once it can no longer change, so the start is written into what was queued for both.
TEST_F(AudioLateChange, ARecordingOfTheBusMatchesWhatTheOutputPlayed)
{
    testsupport::TempDir dir;
    Chain chain(48000, 48000);
    chain.Pull(48000);
    const std::string path = dir / "bus.wav";
    const HENCODE recording = BASS_Encode_Start(chain.busLevel, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(recording, 0u);
    std::vector<float> played = chain.Pull(12000);
    Chain::Settle();
    chain.StartJingle();
    // The device asks for the 250 ms it has queued: whatever it gets is played there.
    chain.MakeLate(played, 12000);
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
    EXPECT_LT(playedOnset, 48u) << "the jingle started from the first frame the device named";
    EXPECT_LT(playedOnset, frames) << "the jingle is heard";
    EXPECT_EQ(onset(recorded, 0.2f / gain) + held, playedOnset);
}

namespace {
// As a player starts and stops its stream: its volume set, added; silenced, stopped, taken out, rewound.
void PlayerStart(Chain &chain, HSTREAM s)
{
    BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 1.0f);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, s, kSourceFlags));
}
void PlayerStop(HSTREAM s)
{
    BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.0f);
    BASS_ChannelStop(s);
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(s));
    BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE);
}
} // namespace

// A button toggled again and again a few milliseconds apart (a bouncing contact, a controller that sends twice),
// each change made late where the device's lead happens to put it, which may be a little before the last one.
// Never heard louder than the sound itself; a start whose stop is made with it is not heard at all.
TEST_F(AudioLateChange, AButtonToggledInQuickSuccessionIsNeverLouderThanItsSound)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    // The jingle (0.5) at the top of the chain's left channel: 0.5 * 0.8 * 0.7 * 0.9.
    const float loudest = 0.5f * 0.8f * 0.7f * 0.9f * 1.01f;
    for (const bool bed : {false, true}) {
        SCOPED_TRACE(bed ? "over the bed" : "out of silence");
        Chain chain(96000, 48000, bed);
        chain.UseFileJingle(jingle);
        std::vector<float> heard = chain.Pull(96000);
        Chain bedAlone(96000, 48000, bed);
        bool playing = false;
        size_t lead = 11000;
        for (int i = 0; i < 120; ++i) {
            chain.Change([&] {
                if (playing)
                    PlayerStop(chain.jingle);
                else
                    PlayerStart(chain, chain.jingle);
            });
            playing = !playing;
            // Now and then a second change comes before the device made the first.
            if (i % 7 != 3)
                chain.MakeLate(heard, lead + size_t(i % 5) * 40);
            const auto more = chain.Pull(i % 3 == 0 ? 480 : i % 3 == 1 ? 0 : 240);
            heard.insert(heard.end(), more.begin(), more.end());
            lead = i % 4 == 0 ? 10800 : 11000;
        }
        const auto more = chain.Pull(24000);
        heard.insert(heard.end(), more.begin(), more.end());
        const auto bedOnly = bedAlone.Pull(heard.size() / 2);
        float most = 0;
        for (size_t k = 0; k < heard.size(); k += 2)
            most = std::max(most, std::fabs(heard[k] - bedOnly[k]));
        EXPECT_LE(most, loudest);
        EXPECT_GT(most, 0.5f * loudest) << "the sound was heard";
    }
    // Started and stopped before the device made either: never heard.
    Chain chain(96000, 48000, false);
    chain.UseFileJingle(jingle);
    std::vector<float> heard = chain.Pull(96000);
    chain.Change([&] {
        PlayerStart(chain, chain.jingle);
        PlayerStop(chain.jingle);
    });
    chain.MakeLate(heard, 11000);
    // Started and made, then stopped and made from the same frame.
    chain.Change([&] { PlayerStart(chain, chain.jingle); });
    ASSERT_TRUE(chain.MakeLate(heard, 11000));
    chain.Change([&] { PlayerStop(chain.jingle); });
    ASSERT_TRUE(chain.MakeLate(heard, 11000));
    const auto more = chain.Pull(24000);
    heard.insert(heard.end(), more.begin(), more.end());
    EXPECT_EQ(Peak(heard, 2, 0), 0.0f);
}

// A flood of starts and stops of one button where the device cannot make some of them in what it queued (a busy
// machine: it came too late, or something on the way could not wait): those take effect where the mixer gives next,
// and a start made late after such a stop must not sound over what the stopped sound still plays in the queue.
TEST_F(AudioLateChange, AFloodOfStartsAndStopsSomeNotMadeLateIsNeverLouderThanItsSound)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    // A stop taken as usual cuts the sound off where the mixer gives next; the output's resampler rings on that cut by
    // a few hundredths.
    const float loudest = 0.5f * 0.8f * 0.7f * 0.9f * 1.05f;
    struct Flood {
        const char *name;
        // Whether the i-th change (even: a start, odd: a stop) is let take effect as usual.
        std::function<bool(int)> released;
    };
    const Flood floods[] = {
        {"every stop taken as usual", [](int i) { return i % 2 == 1; }},
        {"every third stop taken as usual", [](int i) { return i % 6 == 1; }},
        {"now and then a stop, and a start with it, taken as usual", [](int i) { return i % 10 == 5 || i % 10 == 6; }},
        {"now and then a start or a stop taken as usual", [](int i) { return i % 5 == 1 || i % 7 == 2; }},
    };
    for (const Flood &flood : floods)
        for (const bool bed : {false, true}) {
            SCOPED_TRACE(std::string(flood.name) + (bed ? ", over the bed" : ", out of silence"));
            Chain chain(96000, 48000, bed);
            chain.UseFileJingle(jingle);
            std::vector<float> heard = chain.Pull(96000);
            Chain bedAlone(96000, 48000, bed);
            bool playing = false;
            for (int i = 0; i < 60; ++i) {
                chain.Change([&] {
                    if (playing)
                        PlayerStop(chain.jingle);
                    else
                        PlayerStart(chain, chain.jingle);
                });
                playing = !playing;
                if (flood.released(i)) {
                    // The device finds it cannot make it: it is made where the mixer gives next.
                    std::vector<float> none(2, 0.0f);
                    EXPECT_FALSE(QBAUDIO_MakeLate(chain.top, none.data(), 0));
                } else {
                    chain.MakeLate(heard, 11000 - size_t(i % 3) * 960);
                }
                const auto more = chain.Pull(i % 3 == 0 ? 480 : i % 3 == 1 ? 2400 : 960);
                heard.insert(heard.end(), more.begin(), more.end());
            }
            const auto more = chain.Pull(24000);
            heard.insert(heard.end(), more.begin(), more.end());
            const auto bedOnly = bedAlone.Pull(heard.size() / 2);
            float most = 0;
            for (size_t k = 0; k < heard.size(); k += 2)
                most = std::max(most, std::fabs(heard[k] - bedOnly[k]));
            EXPECT_LE(most, loudest);
            EXPECT_GT(most, 0.5f * loudest) << "the sound was heard";
        }
}

// A fade to silence whose end stops the sound (a player's fading stop, Panic's fade): the stop comes when the
// fade ended where the mixer gives next, long after the device was told the fade began; the fade is heard whole.
TEST_F(AudioLateChange, AFadeThatEndsInAStopIsHeardWhole)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped when the fade ends" : "left at volume 0");
        Chain chain(96000, 48000, false);
        chain.StartJingle(false);
        std::vector<float> heard = chain.Pull(48000);
        Chain::Settle();
        std::atomic<bool> ended{false};
        BASS_ChannelSetSync(
            chain.jingle, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME, 0,
            [](HSYNC, DWORD, DWORD, void *user) { static_cast<std::atomic<bool> *>(user)->store(true); }, &ended);
        chain.Change([&] { ASSERT_TRUE(BASS_ChannelSlideAttribute(chain.jingle, BASS_ATTRIB_VOL, 0.0f, 200)); });
        ASSERT_TRUE(chain.MakeLate(heard, 12000));
        // The slide ends where the mixer gives: 200 ms after the first of those 250 ms.
        while (!ended.load()) {
            const auto more = chain.Pull(480);
            ASSERT_FALSE(more.empty());
            heard.insert(heard.end(), more.begin(), more.end());
        }
        if (stopped) {
            chain.Change([&] { PlayerStop(chain.jingle); });
            ASSERT_TRUE(chain.MakeLate(heard, 12000));
        }
        const auto more = chain.Pull(4800);
        heard.insert(heard.end(), more.begin(), more.end());
        const size_t begin = 48000 - 12000;
        auto level = [&](size_t from) { return Peak(heard, 2, 0, from, from + 240); };
        const float full = level(begin - 480);
        EXPECT_NEAR(level(begin + 2400), full * 0.75f, 0.04f * full) << "a quarter down after 50 ms";
        EXPECT_NEAR(level(begin + 4800), full * 0.5f, 0.04f * full) << "half way after 100 ms";
        EXPECT_NEAR(level(begin + 7200), full * 0.25f, 0.04f * full) << "three quarters down after 150 ms";
        EXPECT_GT(level(begin + 9600 - 480), 0.02f * full) << "still heard just before 200 ms";
        EXPECT_LT(level(begin + 9600 + 240), 0.001f) << "silent after 200 ms";
        // No step anywhere: 5 ms never lose more than an eighth of the full level.
        for (size_t f = begin; f + 480 < heard.size() / 2; f += 240)
            EXPECT_LT(level(f) - level(f + 240), full / 8) << "a step at " << f - begin;
    }
}

// Paused and played again before the pause was made in what the device queued (an operator who changes their
// mind at once): the sound goes on from where it was, nothing of it skipped.
TEST_F(AudioLateChange, APauseTakenBackBeforeItIsMadeSkipsNothing)
{
    testsupport::TempDir dir;
    const std::string path = dir / "count.wav";
    // Each frame tells where it is: 0.5 * (frame % 4800) / 4800 on the left.
    WriteWav(path, 48000, 2, 48000 * 5, [](long f, int c) { return c == 0 ? 0.5f * float(f % 4800) / 4800.0f : 0.0f; });
    Chain chain(48000, 48000, false);
    chain.UseFileJingle(path);
    chain.StartJingle(false);
    std::vector<float> heard = chain.Pull(48000);
    Chain::Settle();
    chain.Change([&] {
        BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_VOL, 0.0f);
        ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle));
    });
    // 5 ms later, the device not having made the pause yet.
    const auto gap = chain.Pull(240);
    heard.insert(heard.end(), gap.begin(), gap.end());
    chain.Change([&] {
        BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_VOL, 1.0f);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, chain.jingle, kSourceFlags));
    });
    chain.MakeLate(heard, 12000);
    const auto more = chain.Pull(24000);
    heard.insert(heard.end(), more.begin(), more.end());
    // What sounds counts on by one frame each frame (but where it wraps), whatever lies between.
    const float gain = 0.8f * 0.7f * 0.9f, step = 0.5f / 4800.0f * gain;
    float last = -1;
    int jumps = 0;
    for (size_t k = 0; k < heard.size(); k += 2) {
        if (heard[k] == 0.0f)
            continue;
        if (last >= 0 && std::fabs(heard[k] - last - step) > step * 0.01f && heard[k] > step * 2)
            ++jumps;
        last = heard[k];
    }
    EXPECT_EQ(jumps, 0) << "a part of the sound was skipped";
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(chain.jingle, BASS_ChannelGetPosition(chain.jingle, BASS_POS_BYTE)),
                (48000 + 24000 + 240 - 240) / 48000.0, 0.03);
}

// A stream at another tempo paused late goes on from the frame where it fell silent: the rewind counts its
// source's frames, which it reads faster or slower than it gives.
TEST_F(AudioLateChange, AStreamAtAnotherTempoPausedLateGoesOnFromWhereItFellSilent)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    for (const float tempo : {-25.0f, 50.0f}) {
        SCOPED_TRACE("tempo " + std::to_string(tempo));
        Chain chain(96000, 48000, false);
        const HSTREAM file = BASS_StreamCreateFile(FALSE, jingle.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        BASS_StreamFree(chain.jingle);
        chain.jingle = BASS_FX_TempoCreate(file, BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
        ASSERT_NE(chain.jingle, 0u);
        BASS_ChannelSetAttribute(chain.jingle, BASS_ATTRIB_TEMPO, tempo);
        chain.StartJingle(false);
        std::vector<float> heard = chain.Pull(48000);
        Chain::Settle();
        chain.Change([&] { ASSERT_TRUE(BASS_Mixer_ChannelRemove(chain.jingle)); });
        ASSERT_TRUE(chain.MakeLate(heard, 12000));
        // Heard for 0.75 s at the tempo: the file's own seconds are that times the tempo.
        const double at = BASS_ChannelBytes2Seconds(chain.jingle, BASS_ChannelGetPosition(chain.jingle, BASS_POS_BYTE));
        EXPECT_NEAR(at, 0.75 * (1.0 + tempo / 100.0), 0.02);
    }
}

// What is kept to make changes late is kept only where a change can come through. A loaded file (a button's
// sound, with the gain effect every button has) never changes after it was given: it keeps nothing, whatever its
// effects; a bus with the same effects keeps what they processed.
TEST_F(AudioLateChange, OnlyWhereAChangeCanComeThroughIsHistoryKept)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    struct Case {
        const char *name;
        DWORD effect;
        bool onBus;
    };
    const Case cases[] = {
        {"a file with a gain effect", BASS_FX_BFX_VOLUME, false},
        {"a file with a reverb", BASS_FX_BFX_FREEVERB, false},
        {"a file with an echo", BASS_FX_BFX_ECHO4, false},
        {"a bus with a gain effect", BASS_FX_BFX_VOLUME, true},
        {"a bus with a reverb", BASS_FX_BFX_FREEVERB, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HSTREAM stream =
            c.onBus ? BASS_Mixer_StreamCreate(48000, 2, kBusFlags)
                    : BASS_StreamCreateFile(FALSE, jingle.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(stream, 0u);
        ASSERT_NE(BASS_ChannelSetFX(stream, c.effect, 0), 0u);
        if (c.onBus)
            EXPECT_GT(QBAUDIO_ChangeHistoryBytes(stream), 0u);
        else
            EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(stream), 0u);
        // Its gain still applies to what it gives (the jingle is 0.5).
        if (!c.onBus && c.effect == BASS_FX_BFX_VOLUME) {
            BASS_BFX_VOLUME half{0, 0.5f};
            ASSERT_TRUE(BASS_FXSetParameters(BASS_ChannelSetFX(stream, BASS_FX_BFX_VOLUME, 1), &half));
            const auto data = PullFloats(stream, 4800 * 2);
            EXPECT_NEAR(Peak(data, 2, 0), 0.25f, 0.01f);
        }
        BASS_StreamFree(stream);
    }
}

// Inputs keep what they gave only while they play. Many sources added to a bus stopped (loaded, not playing) keep
// nothing; set going, one keeps its history from there, and a stop or a new volume made late on it is then made
// as if it had been made where the device names it.
TEST_F(AudioLateChange, OnlyAnInputThatPlaysKeepsItsHistoryAndAChangeOnItIsExact)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    {
        const HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
        std::vector<HSTREAM> loaded;
        for (int i = 0; i < 50; ++i) {
            const HSTREAM file =
                BASS_StreamCreateFile(FALSE, jingle.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
            ASSERT_TRUE(BASS_ChannelStop(file));
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, file, kSourceFlags));
            loaded.push_back(file);
        }
        EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(bus), 0u) << "50 inputs that do not play";
        PullFloats(bus, 4800 * 2);
        EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(bus), 0u) << "mixed, still not playing";
        ASSERT_TRUE(BASS_ChannelSetPosition(loaded[0], 0, BASS_POS_BYTE));
        const QWORD one = QBAUDIO_ChangeHistoryBytes(bus);
        // 0.6 s at 48 kHz of two channels and their gains, and a block.
        EXPECT_GT(one, 400000u);
        EXPECT_LT(one, 600000u);
        for (HSTREAM s : loaded)
            BASS_StreamFree(s);
        BASS_StreamFree(bus);
    }

    const size_t queued = 47 * kPeriod, before = 188 * kPeriod, after = 24000, loadedFor = 40 * kPeriod;
    for (const ChainChange &kind : ChainChanges(0.3f)) {
        if (kind.isStart)
            continue;
        SCOPED_TRACE(kind.name);
        // Loaded stopped, mixed for a while, then set going.
        auto make = [&](Chain &chain) {
            chain.UseFileJingle(jingle);
            ASSERT_TRUE(BASS_ChannelStop(chain.jingle));
            const QWORD bed = QBAUDIO_ChangeHistoryBytes(chain.bus);
            chain.StartJingle(false);
            EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(chain.bus), bed) << "added stopped";
            chain.Pull(loadedFor);
            ASSERT_TRUE(BASS_ChannelSetPosition(chain.jingle, 0, BASS_POS_BYTE));
            EXPECT_GT(QBAUDIO_ChangeHistoryBytes(chain.bus), bed) << "set going";
        };
        Chain late(48000, 48000), usual(48000, 48000);
        make(late);
        make(usual);
        std::vector<float> heard, expected;
        MadeLateAndAsUsual(late, usual, kind, before, queued, after, heard, expected);
        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_GT(Peak(heard, 2, 0, before - queued - 4800, before - queued), 0.3f) << "the jingle plays";
        EXPECT_LT(LargestDifference(heard, expected), 1e-3f);
    }
}

// An input that stopped playing keeps its history while a change can still reach what it gave, and gives it back
// once it has been silent for longer than that; set going again it keeps it anew.
TEST_F(AudioLateChange, AnInputThatStoppedPlayingGivesItsHistoryBack)
{
    testsupport::TempDir dir;
    const std::string jingle = dir / "jingle.wav";
    Chain::WriteJingle(jingle);
    Chain chain(48000, 48000);
    chain.UseFileJingle(jingle);
    const QWORD bed = QBAUDIO_ChangeHistoryBytes(chain.bus);
    chain.StartJingle(false);
    chain.Pull(24000);
    const QWORD playing = QBAUDIO_ChangeHistoryBytes(chain.bus);
    ASSERT_GT(playing, bed);
    chain.Change([&] { ASSERT_TRUE(BASS_ChannelStop(chain.jingle)); }, false);
    // Within the horizon of its stop: kept, whatever the history keeper does meanwhile.
    chain.Pull(12000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(chain.bus), playing);
    // Beyond it: given back.
    chain.Pull(24000);
    EXPECT_TRUE(testsupport::WaitFor([&] { return QBAUDIO_ChangeHistoryBytes(chain.bus) == bed; }));
    // A file that ended gives it back as well.
    ASSERT_TRUE(BASS_ChannelSetPosition(chain.jingle, 0, BASS_POS_BYTE));
    EXPECT_EQ(QBAUDIO_ChangeHistoryBytes(chain.bus), playing);
    chain.Pull(48000 * 6);
    EXPECT_TRUE(testsupport::WaitFor([&] { return QBAUDIO_ChangeHistoryBytes(chain.bus) == bed; }));
}

// A device makes a change in what it queued without allocating: a start, a stop and a new volume through a bus at
// another rate, an equaliser on it and a split, each asked for on a thread of its own as a device's would be.
TEST_F(AudioLateChange, ADeviceMakesAChangeWithoutAllocating)
{
    for (const ChainChange &kind : ChainChanges(0.3f)) {
        SCOPED_TRACE(kind.name);
        long allocations = -1;
        bool made = false;
        std::thread device([&] {
            Chain chain(96000, 48000);
            BASS_BFX_PEAKEQ eq{0, 0, 1.0f, 1000.0f, 6.0f, -1};
            const HFX fx = BASS_ChannelSetFX(chain.bus, BASS_FX_BFX_PEAKEQ, 0);
            BASS_FXSetParameters(fx, &eq);
            if (!kind.isStart)
                chain.StartJingle(false);
            std::vector<float> heard = chain.Pull(48000);
            // The device's own state is made before (as a device's is when it opens).
            chain.MakeLate(heard, 12000);
            Chain::Settle();
            chain.Change([&] { kind.change(chain); });
            std::vector<float> correction(12000 * 2, 0.0f);
            AllocationCounter counter;
            made = QBAUDIO_MakeLate(chain.top, correction.data(), DWORD(correction.size() * sizeof(float)));
            allocations = counter.Count();
        });
        device.join();
        EXPECT_TRUE(made);
        EXPECT_EQ(allocations, 0);
    }
}
