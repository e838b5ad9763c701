// Mixers, sources, attributes and slides, splits and mixer levels.
#include "AllocationCounter.h"
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassmix.h"
#include "graph/Halfband.h"
#include "graph/MixMath.h"
#include "qbaudio_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace audiotest;

namespace {

constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
constexpr DWORD kBusFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;

class AudioMixer : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    HSTREAM Open(const std::string &name, int rate, int chans, long frames, const Generator &gen)
    {
        const std::string path = dir / name;
        WriteWav(path, rate, chans, frames, gen);
        HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
        EXPECT_NE(s, 0u);
        return s;
    }
    testsupport::TempDir dir;
};

TEST_F(AudioMixer, NonstopMixerGivesSilenceWhenEmpty)
{
    HSTREAM nonstop = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    HSTREAM plain = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(nonstop, 0u);
    std::vector<float> buffer(1000, 1.0f);
    EXPECT_EQ(BASS_ChannelGetData(nonstop, buffer.data(), 4000), 4000u);
    for (float v : buffer)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(BASS_ChannelGetData(plain, buffer.data(), 4000), DWORD(-1)) << "nothing to mix";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelGetPosition(nonstop, BASS_POS_BYTE), 4000u);
    EXPECT_EQ(BASS_ChannelGetLength(nonstop, BASS_POS_BYTE), QWORD(-1));
    BASS_StreamFree(nonstop);
    BASS_StreamFree(plain);
}

void CountCalls(HSYNC, DWORD, DWORD, void *user)
{
    ++*static_cast<std::atomic<int> *>(user);
}

// Without BASS_MIXER_NONSTOP a mixer gives what its sources gave and then nothing (BASS_ERROR_ENDED);
// with BASS_MIXER_END it also ends, fires its end sync and is no longer active. NONSTOP pads with silence.
TEST_F(AudioMixer, MixersEndAsTheirFlagsSay)
{
    struct Case {
        const char *name;
        DWORD flags;
        DWORD firstBytes; // of 4096 frames asked
        DWORD secondBytes;
        DWORD activeAfter;
        int endSyncs;
    } cases[] = {
        {"plain", 0, 1000 * 8, DWORD(-1), BASS_ACTIVE_PLAYING, 0},
        {"end", BASS_MIXER_END, 1000 * 8, DWORD(-1), BASS_ACTIVE_STOPPED, 1},
        {"nonstop", BASS_MIXER_NONSTOP, 4096 * 8, 4096 * 8, BASS_ACTIVE_PLAYING, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | c.flags);
        ASSERT_NE(mixer, 0u);
        std::atomic<int> ends{0};
        BASS_ChannelSetSync(mixer, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &CountCalls, &ends);
        HSTREAM source = Open(std::string(c.name) + ".wav", 48000, 2, 1000, [](long, int) { return 0.5f; });
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_NORAMPIN));
        std::vector<float> buffer(4096 * 2, 1.0f);
        EXPECT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 4096 * 8), c.firstBytes);
        EXPECT_EQ(buffer[2 * 999], 0.5f) << "the source's last frame";
        if (c.flags & BASS_MIXER_NONSTOP)
            EXPECT_EQ(buffer[2 * 1000], 0.0f) << "then silence";
        EXPECT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 4096 * 8), c.secondBytes);
        if (c.secondBytes == DWORD(-1))
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
        EXPECT_EQ(BASS_ChannelIsActive(mixer), c.activeAfter);
        EXPECT_EQ(ends.load(), c.endSyncs);
        EXPECT_EQ(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE), QWORD(c.firstBytes + (c.secondBytes == DWORD(-1) ? 0 : c.secondBytes)));
        BASS_StreamFree(mixer);
        BASS_StreamFree(source);
    }
}

// A free sync runs once when its stream is freed, mix-time ones at once and the others on the sync thread.
TEST_F(AudioMixer, FreeSyncsRunWhenTheStreamIsFreed)
{
    HSTREAM stream = Open("free.wav", 48000, 2, 100, Silence());
    std::atomic<int> inline_{0}, queued{0};
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_FREE | BASS_SYNC_MIXTIME, 0, &CountCalls, &inline_), 0u);
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_FREE, 0, &CountCalls, &queued), 0u);
    PullAll(stream);
    EXPECT_EQ(inline_.load() + queued.load(), 0) << "not at the end of the data";
    ASSERT_TRUE(BASS_StreamFree(stream));
    EXPECT_EQ(inline_.load(), 1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return queued.load() == 1; }));
    EXPECT_FALSE(BASS_StreamFree(stream));
    EXPECT_EQ(inline_.load(), 1) << "once";
}

TEST_F(AudioMixer, DownmixConvertsChannelCounts)
{
    struct Case {
        const char *name;
        int srcChans, mixChans;
        DWORD flags;
        std::vector<float> expectFrame;
    } cases[] = {
        {"stereo to mono averages", 2, 1, BASS_MIXER_CHAN_DOWNMIX, {0.2f}},
        {"mono to stereo copies", 1, 2, BASS_MIXER_CHAN_DOWNMIX, {0.5f, 0.5f}},
        {"mono to stereo without the flag", 1, 2, 0, {0.5f, 0.5f}},
        {"stereo to four channels fills the front", 2, 4, BASS_MIXER_CHAN_DOWNMIX, {0.5f, -0.1f, 0.0f, 0.0f}},
        {"stereo into stereo unchanged", 2, 2, 0, {0.5f, -0.1f}},
    };
    for (const Case &c : cases) {
        HSTREAM src = Open("dc.wav", 44100, c.srcChans, 4410, [](long, int ch) { return ch == 0 ? 0.5f : -0.1f; });
        HSTREAM mixer = BASS_Mixer_StreamCreate(44100, DWORD(c.mixChans), kBusFlags);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, c.flags | BASS_MIXER_CHAN_NORAMPIN)) << c.name;
        const std::vector<float> out = PullFloats(mixer, size_t(c.mixChans) * 100);
        ASSERT_EQ(out.size(), size_t(c.mixChans) * 100) << c.name;
        for (size_t f = 0; f < 100; ++f)
            for (int ch = 0; ch < c.mixChans; ++ch)
                ASSERT_NEAR(out[f * size_t(c.mixChans) + size_t(ch)], c.expectFrame[size_t(ch)], 1e-6)
                    << c.name << " frame " << f << " channel " << ch;
        BASS_StreamFree(mixer);
        BASS_StreamFree(src);
    }
}

TEST_F(AudioMixer, ResamplingKeepsPitchAndLength)
{
    struct Case {
        int from, to;
    } cases[] = {{44100, 96000}, {96000, 48000}, {22050, 44100}};
    for (const Case &c : cases) {
        HSTREAM src = Open("tone.wav", c.from, 2, c.from, Sine(1000, c.from, 0.5f));
        HSTREAM mixer = BASS_Mixer_StreamCreate(DWORD(c.to), 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_CHAN_NORAMPIN));
        std::vector<float> out;
        for (int i = 0; i < 200; ++i) {
            std::vector<float> part = PullFloats(mixer, 4096);
            if (part.empty())
                break;
            out.insert(out.end(), part.begin(), part.end());
        }
        // Length: one second at the new rate, give or take the filter's tail.
        long sounding = 0;
        for (size_t f = 0; f < out.size() / 2; ++f)
            if (std::fabs(out[f * 2]) > 1e-3)
                sounding = long(f);
        EXPECT_NEAR(double(sounding), c.to, c.to * 0.003) << c.from << " -> " << c.to;
        EXPECT_NEAR(ZeroCrossingFrequency(out, 2, 0, c.to), 1000, 1) << c.from << " -> " << c.to;
        EXPECT_NEAR(Peak(out, 2, 0, size_t(c.to) / 4, size_t(c.to) / 2), 0.5, 0.01);
        BASS_StreamFree(mixer);
        BASS_StreamFree(src);
    }
}

// A bus's way to an output at half its rate: what is pulled through it in pieces of any size is what it gives
// for the whole stretch on its own (a late change relies on that), the audible band passes as it is, what lies
// above the new rate's half is gone, and the input's end brings out the filter's tail, centred.
TEST(HalfbandDecimator, PulledInPiecesItGivesWhatItGivesForTheWholeAndKeepsTheAudibleBand)
{
    using qbaudio::HalfbandDecimator;
    constexpr size_t kFrames = 9600;
    constexpr int kReach = HalfbandDecimator::kReach;
    const double pi = std::acos(-1.0);
    struct Feed {
        std::vector<float> signal;
        size_t at = 0, most = 0;
        static size_t Give(void *self, float *buffer, size_t frames)
        {
            auto *f = static_cast<Feed *>(self);
            const size_t n = std::min({frames, f->most, f->signal.size() / 2 - f->at});
            std::copy_n(f->signal.begin() + long(f->at * 2), n * 2, buffer);
            f->at += n;
            return n;
        }
    };
    Feed feed;
    // Left: 1 kHz, and 30 kHz that must go; right: an impulse at an even frame.
    feed.signal.assign(kFrames * 2, 0.0f);
    for (size_t i = 0; i < kFrames; ++i)
        feed.signal[i * 2] = float(0.5 * std::sin(2 * pi * 1000 * double(i) / 96000) +
                                   0.3 * std::sin(2 * pi * 30000 * double(i) / 96000));
    feed.signal[4000 * 2 + 1] = 1.0f;
    std::vector<float> padded(feed.signal);
    padded.resize((kFrames + qbaudio::kLateFlushFrames) * 2, 0.0f);
    HalfbandDecimator whole(2, 1024);
    std::vector<float> expected(kFrames * 2);
    const size_t wholeFrames = whole.Whole(padded.data(), kFrames, expected.data(), kFrames);
    // Every output frame whose reach touches the input.
    ASSERT_EQ(wholeFrames, (kFrames + kReach - 1) / 2 + 1);
    expected.resize(wholeFrames * 2);

    for (const size_t piece : {size_t(1), size_t(7), size_t(256), size_t(1000)}) {
        for (const size_t most : {size_t(37), size_t(1024)}) {
            feed.at = 0;
            feed.most = most;
            HalfbandDecimator live(2, 1024);
            std::vector<float> got;
            std::vector<float> part(piece * 2);
            for (size_t n; (n = live.Output(part.data(), piece, &Feed::Give, &feed)) > 0;)
                got.insert(got.end(), part.begin(), part.begin() + long(n * 2));
            ASSERT_EQ(got.size(), expected.size()) << "pieces of " << piece << ", input " << most << " at most";
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-6f) << "sample " << i << ", pieces of " << piece;
        }
    }
    // The audible band as it was, nothing of what lies above 24 kHz.
    double worst = 0;
    for (size_t k = 100; k < kFrames / 2 - 100; ++k)
        worst = std::max(worst, std::fabs(expected[k * 2] - 0.5 * std::sin(2 * pi * 1000 * double(2 * k) / 96000)));
    EXPECT_LT(worst, 1e-5);
    // The impulse comes out at half its frame, at half its height, and its tail is symmetric.
    const auto right = [&](size_t k) { return expected[k * 2 + 1]; };
    EXPECT_NEAR(right(2000), 0.5f, 1e-6f);
    for (size_t d = 1; d < size_t(kReach) / 2; ++d)
        EXPECT_FLOAT_EQ(right(2000 - d), right(2000 + d)) << d;
}

TEST_F(AudioMixer, VolumeAndPanApplyWhereTheSourceIsMixed)
{
    HSTREAM src = Open("dc.wav", 48000, 2, 48000, [](long, int) { return 0.5f; });
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_CHAN_NORAMPIN);
    struct Case {
        float vol, pan, left, right;
    } cases[] = {{1, 0, 0.5f, 0.5f}, {0.5f, 0, 0.25f, 0.25f}, {1, -1, 0.5f, 0}, {1, 0.5f, 0.25f, 0.5f}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        BASS_ChannelSetAttribute(src, BASS_ATTRIB_VOL, c.vol);
        BASS_ChannelSetAttribute(src, BASS_ATTRIB_PAN, c.pan);
        const std::vector<float> out = PullFloats(mixer, 200);
        EXPECT_FLOAT_EQ(out[100], c.left) << c.vol << " " << c.pan;
        EXPECT_FLOAT_EQ(out[101], c.right) << c.vol << " " << c.pan;
    }
    float pan = 9;
    EXPECT_TRUE(BASS_ChannelGetAttribute(src, BASS_ATTRIB_PAN, &pan));
    EXPECT_FLOAT_EQ(pan, 0.0f);
    BASS_StreamFree(mixer);
    BASS_StreamFree(src);
}

TEST_F(AudioMixer, SlideRampsWithMixingTimeAndEndsWhenIsSlidingSaysSo)
{
    HSTREAM src = Open("dc.wav", 48000, 1, 48000, [](long, int) { return 1.0f; });
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, kBusFlags);
    BASS_ChannelSetAttribute(src, BASS_ATTRIB_VOL, 0);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(src, BASS_ATTRIB_VOL, 1.0f, 100));
    EXPECT_TRUE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
    BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER);
    // Nothing is mixed yet: the slide waits for mixing time, not the wall clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
    const std::vector<float> first = PullFloats(mixer, 2400); // 50 ms
    EXPECT_TRUE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
    EXPECT_NEAR(first[0], 0.0, 0.01);
    EXPECT_NEAR(first[1200], 0.25, 0.02);
    EXPECT_NEAR(first[2399], 0.5, 0.02);
    for (size_t i = 1; i < first.size(); ++i)
        ASSERT_GE(first[i], first[i - 1] - 1e-6);
    const std::vector<float> second = PullFloats(mixer, 2400);
    EXPECT_NEAR(second[2399], 1.0, 0.01);
    EXPECT_FALSE(BASS_ChannelIsSliding(src, BASS_ATTRIB_VOL));
    float vol = 0;
    BASS_ChannelGetAttribute(src, BASS_ATTRIB_VOL, &vol);
    EXPECT_FLOAT_EQ(vol, 1.0f);
    BASS_StreamFree(mixer);
    BASS_StreamFree(src);
}

// A slide sync fires once, on the pulling thread, in the pull where the slide ends in mixing time, with the
// attribute as its data; one-time syncs go after firing, the others stay for the next slide.
TEST_F(AudioMixer, SlideSyncsFireWhereTheSlideEnds)
{
    HSTREAM src = Open("dc.wav", 48000, 1, 48000, [](long, int) { return 1.0f; });
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, kBusFlags);
    struct Seen {
        std::vector<DWORD> data;
        std::vector<bool> sliding; // whether the volume still slid when the sync ran
        std::thread::id thread;
        HSTREAM src;
    } once, always;
    SYNCPROC *record = [](HSYNC, DWORD, DWORD data, void *user) {
        auto *seen = static_cast<Seen *>(user);
        seen->data.push_back(data);
        seen->sliding.push_back(BASS_ChannelIsSliding(seen->src, BASS_ATTRIB_VOL));
        seen->thread = std::this_thread::get_id();
    };
    once.src = always.src = src;
    ASSERT_NE(BASS_ChannelSetSync(src, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME, 0, record, &once), 0u);
    ASSERT_NE(BASS_ChannelSetSync(src, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME, 0, record, &always), 0u);
    BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_CHAN_NORAMPIN);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(src, BASS_ATTRIB_VOL, 0.0f, 100));
    PullFloats(mixer, 2400); // 50 ms
    EXPECT_TRUE(once.data.empty()) << "not while the slide runs";
    PullFloats(mixer, 2400);
    EXPECT_EQ(once.data, (std::vector<DWORD>{BASS_ATTRIB_VOL}));
    EXPECT_EQ(once.sliding, (std::vector<bool>{false}));
    EXPECT_EQ(once.thread, std::this_thread::get_id());
    EXPECT_EQ(always.data.size(), 1u);
    PullFloats(mixer, 2400);
    EXPECT_EQ(always.data.size(), 1u) << "once per slide";

    // A slide set outright ends nothing; the next slide fires the lasting sync only.
    ASSERT_TRUE(BASS_ChannelSlideAttribute(src, BASS_ATTRIB_VOL, 1.0f, 0));
    PullFloats(mixer, 2400);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(src, BASS_ATTRIB_PAN, 0.5f, 20));
    PullFloats(mixer, 2400);
    EXPECT_EQ(once.data.size(), 1u);
    EXPECT_EQ(always.data, (std::vector<DWORD>{BASS_ATTRIB_VOL, BASS_ATTRIB_PAN}));
    BASS_StreamFree(mixer);
    BASS_StreamFree(src);
}

TEST_F(AudioMixer, SplitsEachGetTheWholeDataOfTheirSource)
{
    HSTREAM src = Open("ramp.wav", 48000, 2, 48000, Ramp(100000));
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    BASS_Mixer_StreamAddChannel(bus, src, BASS_MIXER_CHAN_NORAMPIN);
    HSTREAM a = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM b = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(BASS_Split_StreamGetSource(a), bus);
    // Reads of different sizes and orders still give both splits every frame.
    std::vector<float> outA, outB;
    for (int i = 0; i < 20; ++i) {
        auto pa = PullFloats(a, 2 * 700);
        auto pb = PullFloats(b, 2 * 350);
        outA.insert(outA.end(), pa.begin(), pa.end());
        outB.insert(outB.end(), pb.begin(), pb.end());
    }
    auto pb = PullFloats(b, 2 * 7000);
    outB.insert(outB.end(), pb.begin(), pb.end());
    ASSERT_EQ(outA.size(), 2u * 14000);
    ASSERT_EQ(outB.size(), 2u * 14000);
    EXPECT_EQ(outA, outB);
    for (size_t f = 0; f < 14000; ++f)
        ASSERT_EQ(std::lround(outA[f * 2] * 100000), long(f));
    // Splits fed into two mixers (two outputs) both hear the bus.
    HSTREAM out1 = BASS_Mixer_StreamCreate(44100, 1, kBusFlags);
    HSTREAM out2 = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(out1, a, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER));
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(out2, b, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER));
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(a), out1);
    PullFloats(out1, 4410);
    PullFloats(out2, 9600);
    // The ramp's channels are opposite, so the mono downmix cancels; the stereo output hears both.
    EXPECT_EQ(BASS_Mixer_ChannelGetLevel(a), 0u);
    const DWORD level = BASS_Mixer_ChannelGetLevel(b);
    EXPECT_GT(level & 0xffff, 0u);
    EXPECT_EQ(level & 0xffff, level >> 16);
    // Freeing the source frees its splits.
    BASS_StreamFree(bus);
    EXPECT_EQ(BASS_ChannelIsActive(a), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(PullFloats(out1, 100).size(), 100u);
    BASS_StreamFree(out1);
    BASS_StreamFree(out2);
    BASS_StreamFree(src);
}

TEST_F(AudioMixer, ASeekOutsideTheMixingThreadIsHeardAtTheNextPull)
{
    // A split never reads the file itself (it reads ahead on the file's own thread); a seek from
    // the control thread still has the new place ready when the output pulls next.
    HSTREAM src = Open("ramp.wav", 48000, 2, 96000, Ramp(100000));
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, src, BASS_MIXER_CHAN_NORAMPIN));
    HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    ASSERT_NE(split, 0u);
    PullFloats(split, 2 * 1000);
    for (long target = 2000; target < 90000; target += 1777) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(BASS_ChannelSetPosition(src, QWORD(target) * 8, BASS_POS_BYTE));
        const auto heard = PullFloats(split, 2 * 64);
        ASSERT_EQ(heard.size(), 2u * 64);
        ASSERT_EQ(std::lround(heard[0] * 100000), target);
    }
    BASS_StreamFree(split);
    BASS_StreamFree(bus);
    BASS_StreamFree(src);
}

TEST_F(AudioMixer, WaitingForTheReadersLeavesNoGapInWhatASplitGives)
{
    // A split pulls like a device: what a file's reader has not decoded yet is silence. Blocks of half a
    // second drain the read-ahead below half at every pull; waiting for the readers first gives every frame.
    EXPECT_TRUE(QBAUDIO_WaitReadAhead(0)) << "nothing is decoded ahead yet";
    const long frames = 48000 * 4;
    HSTREAM src = Open("ramp.wav", 48000, 2, frames, Ramp(1000000));
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, src, BASS_MIXER_CHAN_NORAMPIN));
    HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    ASSERT_NE(split, 0u);
    const DWORD limit = DWORD(testsupport::Scaled(std::chrono::seconds(10)).count());
    std::vector<float> heard;
    while (heard.size() < size_t(frames) * 2) {
        ASSERT_TRUE(QBAUDIO_WaitReadAhead(limit));
        const auto block = PullFloats(split, 2 * 24000);
        ASSERT_EQ(block.size(), 2u * 24000);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    for (long f = 0; f < frames; ++f)
        ASSERT_EQ(std::lround(heard[size_t(f) * 2] * 1000000), f) << "frame " << f;
    // A seek handed to the reader is done once the wait returns.
    ASSERT_TRUE(BASS_ChannelSetPosition(src, QWORD(1000) * 8, BASS_POS_BYTE));
    ASSERT_TRUE(QBAUDIO_WaitReadAhead(limit));
    const auto after = PullFloats(split, 2 * 64);
    ASSERT_EQ(after.size(), 2u * 64);
    EXPECT_EQ(std::lround(after[0] * 1000000), 1000);
    BASS_StreamFree(split);
    BASS_StreamFree(bus);
    BASS_StreamFree(src);
    EXPECT_TRUE(QBAUDIO_WaitReadAhead(0)) << "a freed file is not waited for";
}

TEST_F(AudioMixer, SourceLevelsNeedTheBufferFlag)
{
    HSTREAM loud = Open("loud.wav", 48000, 2, 48000, Sine(500, 48000, 0.5f));
    HSTREAM quiet = Open("quiet.wav", 48000, 2, 48000, Sine(500, 48000, 0.5f));
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    BASS_Mixer_StreamAddChannel(mixer, loud, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_NORAMPIN);
    BASS_Mixer_StreamAddChannel(mixer, quiet, 0);
    BASS_ChannelSetAttribute(loud, BASS_ATTRIB_PAN, 1.0f);
    PullFloats(mixer, 2 * 4800);
    const DWORD level = BASS_Mixer_ChannelGetLevel(loud);
    EXPECT_NEAR(double(level & 0xffff), 0, 1);
    EXPECT_NEAR(double(level >> 16), 16384, 100);
    EXPECT_EQ(BASS_Mixer_ChannelGetLevel(quiet), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    BASS_StreamFree(mixer);
    EXPECT_EQ(BASS_Mixer_ChannelGetLevel(loud), DWORD(-1));
    BASS_StreamFree(loud);
    BASS_StreamFree(quiet);
}

TEST_F(AudioMixer, SourceMembershipAddRemoveAndFree)
{
    HSTREAM src = Open("dc.wav", 48000, 2, 48000, [](long, int) { return 0.5f; });
    HSTREAM m1 = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    HSTREAM m2 = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(m1, src, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER));
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(m2, src, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(m1, 0x4444, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(src), m1);
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(src));
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(src), 0u);
    EXPECT_EQ(PullFloats(m1, 20)[10], 0.0f);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(m2, src, BASS_MIXER_CHAN_NORAMPIN));
    EXPECT_FLOAT_EQ(PullFloats(m2, 20)[10], 0.5f);
    // Freeing a source takes it out of its mixer, which goes on with silence.
    BASS_StreamFree(src);
    EXPECT_EQ(PullFloats(m2, 20)[10], 0.0f);
    BASS_StreamFree(m1);
    BASS_StreamFree(m2);
}

TEST_F(AudioMixer, RampInUnlessNoRampin)
{
    HSTREAM a = Open("a.wav", 48000, 1, 4800, [](long, int) { return 1.0f; });
    HSTREAM b = Open("b.wav", 48000, 1, 4800, [](long, int) { return 1.0f; });
    HSTREAM ma = BASS_Mixer_StreamCreate(48000, 1, kBusFlags);
    HSTREAM mb = BASS_Mixer_StreamCreate(48000, 1, kBusFlags);
    BASS_Mixer_StreamAddChannel(ma, a, 0);
    BASS_Mixer_StreamAddChannel(mb, b, BASS_MIXER_CHAN_NORAMPIN);
    const auto ra = PullFloats(ma, 400);
    const auto rb = PullFloats(mb, 400);
    EXPECT_LT(ra[0], 0.1f);
    EXPECT_FLOAT_EQ(ra[399], 1.0f);
    EXPECT_FLOAT_EQ(rb[0], 1.0f);
    for (HSTREAM h : {a, b, ma, mb})
        BASS_StreamFree(h);
}

struct Looper {
    QWORD to;
};
void LoopBack(HSYNC, DWORD channel, DWORD, void *user)
{
    BASS_ChannelSetPosition(channel, static_cast<Looper *>(user)->to, BASS_POS_BYTE);
}

TEST_F(AudioMixer, LoopSyncInsideAMixerHasNoGap)
{
    HSTREAM src = Open("ramp.wav", 48000, 2, 48000, Ramp(100000));
    Looper loop{100 * 8};
    BASS_ChannelSetSync(src, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 2000 * 8, &LoopBack, &loop);
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    BASS_Mixer_StreamAddChannel(mixer, src, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER);
    const auto out = PullFloats(mixer, 2 * 10000);
    long expected = 0;
    for (size_t f = 0; f < out.size() / 2; ++f) {
        ASSERT_EQ(std::lround(out[f * 2] * 100000), expected) << f;
        expected = expected == 1999 ? 100 : expected + 1;
    }
    BASS_StreamFree(mixer);
    BASS_StreamFree(src);
}

TEST_F(AudioMixer, PullsFromSeveralThreadsAtOnce)
{
    // Workers open, add, remove and free sources while another thread pulls the mixer.
    const std::string path = dir / "tone.wav";
    WriteWav(path, 44100, 2, 44100, Sine(440, 44100, 0.1f));
    HSTREAM mixer = BASS_Mixer_StreamCreate(96000, 2, kBusFlags);
    std::atomic<bool> done{false};
    std::thread puller([&] {
        std::vector<float> buffer(9600);
        while (!done)
            ASSERT_EQ(BASS_ChannelGetData(mixer, buffer.data(), DWORD(buffer.size() * 4)), buffer.size() * 4);
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
                ASSERT_NE(s, 0u);
                ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_CHAN_BUFFER));
                BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.5f);
                BASS_Mixer_ChannelGetLevel(s);
                if (i % 2)
                    BASS_Mixer_ChannelRemove(s);
                BASS_StreamFree(s);
            }
        });
    for (auto &t : workers)
        t.join();
    done = true;
    puller.join();
    BASS_StreamFree(mixer);
}

void IgnoreSync(HSYNC, DWORD, DWORD, void *) {}

TEST_F(AudioMixer, SteadyStateMixingDoesNotAllocate)
{
    // The program's chain: players (one resampled, one with a gain effect and a loop sync, one under a
    // tempo stream) -> a 96 kHz bus -> a split -> a 48 kHz output, with a volume slide running.
    HSTREAM a = Open("a.wav", 44100, 2, 44100 * 10, Sine(440, 44100, 0.2f));
    HSTREAM b = Open("b.wav", 96000, 2, 96000 * 10, Sine(660, 96000, 0.2f));
    HSTREAM c = Open("c.wav", 48000, 1, 48000 * 10, Sine(880, 48000, 0.2f));
    HSTREAM tempo = BASS_FX_TempoCreate(c, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, 20);
    HFX gain = BASS_ChannelSetFX(b, BASS_FX_BFX_VOLUME, 0);
    BASS_BFX_VOLUME params{0, 0.7f};
    BASS_FXSetParameters(gain, &params);
    BASS_ChannelSetSync(b, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 96000 * 8 * 9, &IgnoreSync, nullptr);
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kBusFlags);
    for (HSTREAM h : {a, b, tempo})
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, h, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX));
    HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    BASS_Mixer_StreamAddChannel(out, split, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX);
    BASS_ChannelSlideAttribute(a, BASS_ATTRIB_VOL, 0.1f, 5000);
    std::vector<float> block(2 * 480);
    for (int i = 0; i < 100; ++i) // warm-up: buffers of the libraries reach their size
        BASS_ChannelGetData(out, block.data(), DWORD(block.size() * 4));
    {
        AllocationCounter check; // the counter itself sees an allocation
        auto probe = std::make_unique<std::vector<float>>(16);
        ASSERT_GE(check.Count(), 1);
    }
    long allocations;
    {
        AllocationCounter counter;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(BASS_ChannelGetData(out, block.data(), DWORD(block.size() * 4)), block.size() * 4);
            BASS_Mixer_ChannelGetLevel(a);
        }
        allocations = counter.Count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(BASS_ChannelIsSliding(a, BASS_ATTRIB_VOL));
    for (HSTREAM h : {out, split, bus, a, b, tempo})
        BASS_StreamFree(h);
}

} // namespace

namespace {
// Pulls `frames` stereo frames in device-sized blocks.
std::vector<float> PullBlocks(HSTREAM handle, size_t frames)
{
    std::vector<float> all;
    while (all.size() < frames * 2) {
        const auto block = PullFloats(handle, std::min<size_t>(1024 * 2, frames * 2 - all.size()));
        if (block.empty())
            break;
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}
} // namespace

// A 1 kHz sine at half scale, 96 kHz stereo.
DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *)
{
    static long frame = 0;
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2, ++frame)
        samples[i] = samples[i + 1] = 0.5f * float(std::sin(2 * kPi * 1000.0 * double(frame) / 96000.0));
    return length;
}

// A chain with nothing to mix (an idle bus, split to an output at another rate) gives exact silence
// without working for it; a source that joins is heard at once, whole, and its end leaves silence again.
TEST_F(AudioMixer, AnIdleChainSoundsAgainAtOnceWhenASourceJoins)
{
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kBusFlags);
    HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, split, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER));
    const auto idle = PullBlocks(out, 48000);
    ASSERT_EQ(idle.size(), 96000u);
    EXPECT_EQ(Peak(idle, 2, 0), 0.0f);
    EXPECT_EQ(BASS_Mixer_ChannelGetLevel(split), 0u);

    // A stream made here: a file would be read ahead by another thread, and late data is silence.
    HSTREAM tone = BASS_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, nullptr);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, tone, BASS_MIXER_CHAN_NORAMPIN));
    const auto heard = PullBlocks(out, 24000);
    // Where it sounds (the resampler's filter rings in faintly before it).
    size_t first = 0;
    while (first < heard.size() && std::fabs(heard[first]) < 0.01f)
        ++first;
    EXPECT_LT(first / 2, 1024u) << "the tone starts within a block";
    // Whole from there: no dropout (a sine at 48 kHz is zero only at its crossings, never twice in a row).
    for (size_t i = first + 2; i + 2 < heard.size(); i += 2)
        ASSERT_FALSE(heard[i] == 0.0f && heard[i + 2] == 0.0f) << "dropout at frame " << i / 2;
    EXPECT_NEAR(Peak(heard, 2, 0, first + 2000), 0.5f, 0.02f);
    EXPECT_NEAR(ZeroCrossingFrequency(std::vector<float>(heard.begin() + long(first), heard.end()), 2, 0, 48000), 1000,
                2);

    ASSERT_TRUE(BASS_Mixer_ChannelRemove(tone));
    const auto after = PullBlocks(out, 48000);
    EXPECT_EQ(Peak(after, 2, 0, 2 * 2048), 0.0f) << "silence again after the filter's tail";
    BASS_StreamFree(out);
    BASS_StreamFree(split);
    BASS_StreamFree(bus);
    BASS_StreamFree(tone);
}

// A quiet bed at a third of the tone's level, never silent.
DWORD BedProc(HSTREAM, void *buffer, DWORD length, void *)
{
    static long frame = 0;
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2, ++frame)
        samples[i] = samples[i + 1] = 0.02f * float(std::sin(2 * kPi * 220.0 * double(frame) / 96000.0));
    return length;
}

// A bus playing a bed, split to an output at another rate that a device pulls a period at a time: what
// joins the bus is heard in the output within the period that follows and a few milliseconds, not after
// the block of the bus that the output's resampler had read ahead.
TEST_F(AudioMixer, WhatJoinsABusThatPlaysIsHeardInTheOutputWithinAFewMilliseconds)
{
    constexpr size_t kPeriod = 256; // 5.3 ms at 48 kHz, as a JACK server pulls
    // Wherever in the output's blocks the tone joins.
    for (int warmUp = 40; warmUp < 56; ++warmUp) {
        SCOPED_TRACE(warmUp);
        HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kBusFlags);
        HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
        HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, split, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER));
        HSTREAM bed = BASS_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &BedProc, nullptr);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, bed, BASS_MIXER_CHAN_NORAMPIN));
        for (int i = 0; i < warmUp; ++i)
            ASSERT_EQ(PullFloats(out, kPeriod * 2).size(), kPeriod * 2);

        HSTREAM tone = BASS_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, nullptr);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, tone, BASS_MIXER_CHAN_NORAMPIN));
        std::vector<float> heard;
        for (int i = 0; i < 20; ++i) {
            const auto block = PullFloats(out, kPeriod * 2);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        size_t first = 0;
        while (first < heard.size() && std::fabs(heard[first]) < 0.1f)
            ++first;
        ASSERT_LT(first, heard.size()) << "the tone was not heard";
        EXPECT_LT(first / 2, kPeriod + 48 * 5) << "frames of the output before the tone";
        BASS_StreamFree(out);
        BASS_StreamFree(split);
        BASS_StreamFree(bus);
        BASS_StreamFree(tone);
        BASS_StreamFree(bed);
    }
}

// Frames counting up from 1 (scaled small), different every time, never silent.
DWORD CountingProc(HSTREAM, void *buffer, DWORD length, void *)
{
    static uint32_t next = 1;
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2) {
        samples[i] = samples[i + 1] = 0.5f + float(next % 1000) / 4000.0f;
        ++next;
    }
    return length;
}

// Two splits of one bus: the one that lags reads what the other read, the silent stretch included,
// also after the shared buffer has gone round once.
TEST_F(AudioMixer, ALaggingSplitReadsSilenceAndSoundAsTheOtherDid)
{
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    HSTREAM ahead = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM behind = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    // A stream made here (a file would be read ahead by another thread, and late data is silence).
    HSTREAM tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &CountingProc, nullptr);
    ASSERT_NE(tone, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, tone, BASS_MIXER_CHAN_NORAMPIN));
    // Both read more than the shared buffer holds, in step.
    for (int i = 0; i < 60; ++i) {
        PullFloats(ahead, 2048 * 2);
        PullFloats(behind, 2048 * 2);
    }
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(tone));
    std::vector<float> expected = PullFloats(ahead, 4096 * 2);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, tone, BASS_MIXER_CHAN_NORAMPIN));
    const auto sound = PullFloats(ahead, 1024 * 2);
    expected.insert(expected.end(), sound.begin(), sound.end());
    EXPECT_EQ(Peak(expected, 2, 0, 0, 4096), 0.0f);
    EXPECT_GT(Peak(expected, 2, 0, 4096), 0.4f);
    EXPECT_EQ(PullFloats(behind, 5120 * 2), expected);
    BASS_StreamFree(ahead);
    BASS_StreamFree(behind);
    BASS_StreamFree(bus);
    BASS_StreamFree(tone);
}

// A source whose procedure can be held, as a bus being mixed slowly by one output's device thread.
struct HeldSource {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *self = static_cast<HeldSource *>(user);
        if (self->hold.load()) {
            self->held = true;
            while (!self->release.load())
                std::this_thread::yield();
        }
        std::fill_n(static_cast<float *>(buffer), length / 4, 0.25f);
        return length;
    }
};

// Two outputs read splits of one bus: the one whose data is already buffered reads it while the
// other output is still mixing the next block, and then both get the same data.
TEST_F(AudioMixer, ASplitWithBufferedDataDoesNotWaitForAnotherSplitsPull)
{
    HeldSource held;
    HSTREAM source = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &HeldSource::Proc, &held);
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, kBusFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, source, BASS_MIXER_CHAN_NORAMPIN));
    HSTREAM ahead = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM behind = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    ASSERT_EQ(PullFloats(ahead, 2048 * 2).size(), 2048u * 2);
    held.hold = true;
    std::vector<float> aheadData;
    std::thread mixing([&] { aheadData = PullFloats(ahead, 1024 * 2); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return held.held.load(); }));
    std::atomic<bool> read{false};
    std::vector<float> behindData;
    std::thread reader([&] {
        behindData = PullFloats(behind, 2048 * 2);
        read = true;
    });
    const bool readWhileHeld = testsupport::WaitFor([&] { return read.load(); }, std::chrono::seconds(5));
    held.release = true;
    mixing.join();
    reader.join();
    EXPECT_TRUE(readWhileHeld);
    ASSERT_EQ(behindData.size(), 2048u * 2);
    EXPECT_EQ(behindData.front(), 0.25f);
    held.hold = false;
    // The block being made when the other split read is the same for both.
    EXPECT_EQ(PullFloats(behind, 1024 * 2), aheadData);
    BASS_StreamFree(ahead);
    BASS_StreamFree(behind);
    BASS_StreamFree(bus);
    BASS_StreamFree(source);
}
