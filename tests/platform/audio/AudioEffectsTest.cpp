// Built-in effects run offline on user streams: levels, delays, frequencies, chain order, extremes.
#include "AudioTestUtil.h"
#include "bass.h"
#include "bass_fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace audiotest;

namespace {

// A decode channel makes data only when asked for it, so each test drives the whole path itself:
// Pull asks for samples, Proc generates them, the effects set on the channel change them. No sound
// device sets the pace. The float flag fixes the sample size at 4 bytes, which Proc counts on.
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

// A decode stream that plays a generated signal, frame by frame.
class Source {
public:
    // The stream keeps `this` as its user pointer, so a Source must stay at one address until it
    // is freed. Both members are set before the stream exists, since Proc reads them.
    Source(int rate, int chans, Generator gen) : m_chans(chans), m_gen(std::move(gen))
    {
        handle = BASS_StreamCreate(DWORD(rate), DWORD(chans), kFloatDecode, &Proc, this);
    }
    // Freeing the stream also frees the effects set on it, which is why the tests don't remove
    // theirs.
    ~Source() { BASS_StreamFree(handle); }
    // Counts frames, not samples: 4800 frames of stereo are 9600 floats. A second call goes on
    // where the stream stopped, as m_frame isn't reset.
    std::vector<float> Pull(long frames) { return PullFloats(handle, size_t(frames) * size_t(m_chans)); }
    HSTREAM handle = 0;

private:
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *self = static_cast<Source *>(user);
        auto *out = static_cast<float *>(buffer);
        // `length` is in bytes: 1920 bytes of stereo floats are 1920 / 4 / 2 = 240 frames.
        const long frames = long(length / 4 / DWORD(self->m_chans));
        // m_frame runs on across calls while f restarts with each buffer. Feeding f to the
        // generator would make the signal jump at every block edge.
        for (long f = 0; f < frames; ++f, ++self->m_frame)
            for (int c = 0; c < self->m_chans; ++c)
                out[f * self->m_chans + c] = self->m_gen(self->m_frame, c);
        // The end flag is not set in the result, so the stream goes on for as long as it is
        // pulled.
        return DWORD(frames) * 4 * DWORD(self->m_chans);
    }
    int m_chans;
    Generator m_gen;
    long m_frame = 0;
};

// Takes an amplitude ratio, hence 20 and not 10: 2 gives 6.02 dB, 0.5 gives -6.02. A ratio of 0
// gives minus infinity, so silent output fails the level checks.
double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Amplitude of the component at `freq` in one channel (single-bin DFT).
double Magnitude(const std::vector<float> &data, int chans, int channel, double freq, int rate, size_t from = 0)
{
    // Summing against both cosine and sine makes the result independent of phase, which filters
    // and delays shift.
    double re = 0, im = 0;
    size_t n = 0;
    // `from` is in frames and is scaled to an interleaved index here. The window must hold at
    // least one frame, or the final division is 0 / 0.
    for (size_t i = from * chans + channel; i < data.size(); i += chans, ++n) {
        const double phase = 2 * kPi * freq * double(n) / rate;
        re += data[i] * std::cos(phase);
        im += data[i] * std::sin(phase);
    }
    // A sine of amplitude A sums to A * n / 2, hence the factor 2. That is exact for whole cycles:
    // the 43200 frames left after skipping 4800 of 48000 hold 54 cycles at 60 Hz.
    return 2.0 * std::sqrt(re * re + im * im) / double(n);
}

class AudioEffects : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
};

TEST_F(AudioEffects, VolumeTwoIsSixDecibels)
{
    // An amplitude of 0.25 doubles to 0.5 and stays clear of full scale.
    Source s(48000, 2, Sine(1000, 48000, 0.25f));
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_VOLUME, 0);
    BASS_BFX_VOLUME p{-1, 2.0f};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    const auto out = s.Pull(4800);
    EXPECT_NEAR(Db(Peak(out, 2, 0) / 0.25), 6.02, 0.05);
}

TEST_F(AudioEffects, EchoRepeatsAfterItsDelayAndFeedbackDecays)
{
    Source s(48000, 2, Click(0));
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_ECHO4, 0);
    ASSERT_NE(fx, 0u);
    // Dry 1, wet 0.5, feedback 0.5, delay 0.2 s, which is 9600 frames at 48000 Hz. The click is
    // 0.9 high, so the echoes are 0.9 * 0.5 = 0.45, then 0.225 and 0.1125.
    BASS_BFX_ECHO4 p{1.0f, 0.5f, 0.5f, 0.2f, 0, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    const auto out = s.Pull(48000);
    EXPECT_FLOAT_EQ(out[0], 0.9f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_FLOAT_EQ(out[9600 * 2 + c], 0.45f) << "first echo 9600 frames later";
        EXPECT_FLOAT_EQ(out[19200 * 2 + c], 0.225f) << "second echo, halved by the feedback";
        EXPECT_FLOAT_EQ(out[28800 * 2 + c], 0.1125f);
    }
    // Silence on both sides of the first echo shows that the delay is exact to the frame and the
    // click isn't smeared.
    EXPECT_FLOAT_EQ(out[9599 * 2], 0.0f);
    EXPECT_FLOAT_EQ(out[9601 * 2], 0.0f);
    // Starts zeroed, so the 0.2 read back can only come from the effect.
    BASS_BFX_ECHO4 back{};
    ASSERT_TRUE(BASS_FXGetParameters(fx, &back));
    EXPECT_FLOAT_EQ(back.fDelay, 0.2f);
}

TEST_F(AudioEffects, PeakFilterLiftsItsCentreAndLeavesDistantFrequencies)
{
    struct Case {
        double freq;
        double lowDb, highDb;
    };
    // +15 dB at 1 kHz, Q 1: the full gain at the centre, little two octaves away, none far away.
    const Case cases[] = {{1000, 14.8, 15.2}, {4000, 0.0, 2.0}, {250, 0.0, 2.0}, {60, -0.1, 0.3}};
    for (const Case &c : cases) {
        // A new stream for each frequency starts the filter without history. At 0.05 the full 15
        // dB, a factor of 5.62, reaches only 0.28.
        Source s(48000, 2, Sine(c.freq, 48000, 0.05f));
        HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_PEAKEQ, 0);
        BASS_BFX_PEAKEQ band{0, 0, 1.0f, 1000, 15, -1};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &band));
        const auto out = s.Pull(48000);
        // Skips the first 0.1 s, where the filter is still settling.
        const double gain = Db(Magnitude(out, 2, 1, c.freq, 48000, 4800) / 0.05);
        EXPECT_GE(gain, c.lowDb) << c.freq << " Hz";
        EXPECT_LE(gain, c.highDb) << c.freq << " Hz";
    }
}

TEST_F(AudioEffects, PeakFilterBandsAreSetOneByOne)
{
    Source s(48000, 1, Sine(200, 48000, 0.05f));
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_PEAKEQ, 0);
    BASS_BFX_PEAKEQ band{0, 0, 1.0f, 200, -12, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &band));
    // The same effect gets a second band: lBand picks the slot, so band 0 must survive this call.
    band = {1, 0, 1.0f, 5000, 10, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &band));
    // lBand is an input when reading. Band 0 must come back with its 200 Hz although band 1 was
    // set last.
    BASS_BFX_PEAKEQ read{0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(BASS_FXGetParameters(fx, &read));
    EXPECT_FLOAT_EQ(read.fCenter, 200);
    read.lBand = 2;
    EXPECT_FALSE(BASS_FXGetParameters(fx, &read)) << "a band never set";
    band.lBand = 16;
    EXPECT_FALSE(BASS_FXSetParameters(fx, &band));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    // Pulled after the refused call, so this also shows that band 0 still works after it. The
    // 19200 frames measured are 80 whole cycles of 200 Hz.
    const auto out = s.Pull(24000);
    EXPECT_NEAR(Db(Magnitude(out, 1, 0, 200, 48000, 4800) / 0.05), -12, 0.3);
}

TEST_F(AudioEffects, CompressorReducesLevelsAboveTheThresholdByItsRatio)
{
    struct Case {
        float amplitudeDb, ratio, gainDb, expectedDb;
    };
    // Above the threshold the level is -15 + (input + 15) / ratio + gain. For the last case that
    // is -15 + 12 / 10 + 6 = -7.8 dB.
    const Case cases[] = {
        {-3, 3, 0, -11},  // 12 dB over -15 become 4
        {-3, 1, 0, -3},   // ratio 1 changes nothing
        {-21, 3, 0, -21}, // below the threshold
        {-3, 10, 6, -7.8f}, // 12 dB over become 1.2, then 6 dB of gain
    };
    for (const Case &c : cases) {
        // The inverse of Db: -3 dB is an amplitude of 0.708.
        const float amp = float(std::pow(10.0, c.amplitudeDb / 20.0));
        Source s(48000, 2, Sine(1000, 48000, amp));
        HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_COMPRESSOR2, 0);
        // With 1 ms of attack and 500 ms of release the gain hardly moves between the peaks of a 1
        // kHz tone, so the peak level can be compared with the formula.
        BASS_BFX_COMPRESSOR2 p{c.gainDb, -15, c.ratio, 1, 500, -1};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
        const auto out = s.Pull(48000);
        // Only the second half is measured, because the first peaks pass before the attack has
        // pulled the gain down.
        EXPECT_NEAR(Db(Peak(out, 2, 0, 24000)), c.expectedDb, 0.3) << c.amplitudeDb << " dB, ratio " << c.ratio;
    }
}

TEST_F(AudioEffects, PitchShiftByFiveSemitones)
{
    struct Case {
        float semitones, factor;
    };
    // Shift by semitones both ways, no shift at all, and shift by factor alone, where 1.5 turns
    // 440 Hz into 660.
    const Case cases[] = {{5, 1.0f}, {-5, 1.0f}, {0, 1.0f}, {0, 1.5f}};
    for (const Case &c : cases) {
        Source s(48000, 2, Sine(440, 48000, 0.5f));
        HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_PITCHSHIFT, 0);
        BASS_BFX_PITCHSHIFT p{c.factor, c.semitones, 4096, 16, -1};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
        const auto out = s.Pull(96000);
        // Five semitones up are 440 * 1.335 = 587.3 Hz, five down 329.6 Hz.
        const double expected = 440.0 * c.factor * std::pow(2.0, c.semitones / 12.0);
        // Drops 4800 frames, more than one 4096-sample transform window, so that the start-up
        // doesn't disturb the crossing count.
        const std::vector<float> settled(out.begin() + 4800 * 2, out.end());
        EXPECT_NEAR(ZeroCrossingFrequency(settled, 2, 0, 48000) / 440.0, expected / 440.0, expected / 440.0 * 0.01)
            << c.semitones << " semitones";
        // The original tone must be gone, not just joined by a shifted one: under 0.05 from an
        // input of 0.5. Without a shift it is meant to remain, so the limit of 1.0 lets it pass.
        EXPECT_LT(Magnitude(out, 2, 0, 440, 48000, 4800), c.semitones == 0 && c.factor == 1.0f ? 1.0 : 0.05);
    }
    EXPECT_NEAR(std::pow(2.0, 5 / 12.0), 1.335, 0.001);
}

TEST_F(AudioEffects, ReverbLeavesADecayingTail)
{
    Source s(48000, 2, Click(0));
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_FREEVERB, 0);
    // Dry 0 and wet 1 leave nothing but the reverb in the output.
    BASS_BFX_FREEVERB p{0, 1, 0.5f, 0.5f, 1, 0, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    const auto out = s.Pull(48000 * 3);
    // Compares 50 to 500 ms after the click with the third second. A factor of 10 is a fall of 20
    // dB.
    const float early = Peak(out, 2, 0, 2400, 24000);
    const float late = Peak(out, 2, 0, 96000, 144000);
    EXPECT_GT(early, 0.001f) << "a tail after the click";
    EXPECT_LT(late, early / 10) << "that decays";
    EXPECT_FLOAT_EQ(out[0], 0.0f) << "dry mix 0";
}

TEST_F(AudioEffects, NewChorusIsSilentUntilItsMixIsSet)
{
    Source s(48000, 2, Sine(500, 48000, 0.5f));
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_CHORUS, 0);
    // With dry and wet both 0 the output must be exactly 0, hence the comparison without a
    // tolerance.
    BASS_BFX_CHORUS p{0, 0, 0, 0, 0, 0, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    EXPECT_EQ(Peak(s.Pull(4800), 2, 0), 0.0f);
    p = {1, 1, 0.3f, 5, 20, 50, -1};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    // Skipping 4800 frames passes the longest delay, 20 ms or 960 frames. Dry 0.5 plus wet of
    // about 0.5 / (1 - 0.3) = 0.71 makes roughly 1.21 at most, under the limit of 1.5.
    const float peak = Peak(s.Pull(48000), 2, 0, 4800);
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 1.5f);
}

// Every parameter at each end of its range keeps every sample finite, on a loud square wave.
TEST_F(AudioEffects, ExtremeParametersStayFinite)
{
    // Fifty frames at each full-scale level, a 960 Hz square wave at 96000 Hz.
    auto loud = [](long f, int) { return (f / 50) % 2 ? 1.0f : -1.0f; };
    // Each call has its own stream, so no state leaks from one setting to the next. `params` is
    // untyped and must match `type`. A failing ASSERT leaves only this lambda, and the remaining
    // settings still run.
    auto check = [&](DWORD type, const void *params, const char *what) {
        Source s(96000, 2, loud);
        HFX fx = BASS_ChannelSetFX(s.handle, type, 0);
        ASSERT_NE(fx, 0u) << what;
        ASSERT_TRUE(BASS_FXSetParameters(fx, params)) << what;
        const auto out = s.Pull(96000 * 3);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e6f) << what;
    };
    // At a feedback of 1 or -1 a loop loses nothing from one round to the next, the edge of
    // running away.
    for (float fb : {-1.0f, 1.0f}) {
        BASS_BFX_ECHO4 echo{2, 2, fb, 0, 0, -1};
        check(BASS_FX_BFX_ECHO4, &echo, "echo, no delay");
        echo.fDelay = 10;
        check(BASS_FX_BFX_ECHO4, &echo, "echo, ten seconds");
        BASS_BFX_CHORUS chorus{-2, 2, fb, 0, 6000, 1000, -1};
        check(BASS_FX_BFX_CHORUS, &chorus, "chorus");
        chorus = {2, -2, fb, 6000, 0, 0, -1};
        check(BASS_FX_BFX_CHORUS, &chorus, "chorus, sweep reversed");
    }
    for (float ratio : {1.0f, 10.0f}) {
        // Zero attack and release are the values at which a time-constant formula could divide by
        // zero.
        BASS_BFX_COMPRESSOR2 comp{60, -60, ratio, 0, 0, -1};
        check(BASS_FX_BFX_COMPRESSOR2, &comp, "compressor, instant");
        comp = {-60, 0, ratio, 1000, 5000, -1};
        check(BASS_FX_BFX_COMPRESSOR2, &comp, "compressor, slow");
    }
    for (float v : {0.0f, 1.0f}) {
        // The wet mix gets 3 * v, so it reaches 3 where the other values reach 1.
        BASS_BFX_FREEVERB reverb{v, 3 * v, v, v, v, 0, -1};
        check(BASS_FX_BFX_FREEVERB, &reverb, "reverb");
    }
    for (float semis : {-5.0f, 5.0f}) {
        BASS_BFX_PITCHSHIFT pitch{1, semis, 4096, 16, -1};
        check(BASS_FX_BFX_PITCHSHIFT, &pitch, "pitch");
    }
    for (float centre : {1.0f, 10000.0f}) {
        for (float gain : {-15.0f, 15.0f}) {
            BASS_BFX_PEAKEQ eq{0, 0, 1, centre, gain, -1};
            check(BASS_FX_BFX_PEAKEQ, &eq, "eq");
        }
    }
    // NaN fails every comparison, so a range check that only asks "too low or too high" would let
    // it in.
    BASS_BFX_ECHO4 bad{NAN, 1, 0, 0.2f, 0, -1};
    Source s(48000, 2, loud);
    HFX fx = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_ECHO4, 0);
    EXPECT_FALSE(BASS_FXSetParameters(fx, &bad));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

// Higher priority runs first; equal priorities run in the order they were set. A volume cut before a
// compressor keeps the level under its threshold; after it, the cut comes on top of the compression.
TEST_F(AudioEffects, ChainRunsByPriority)
{
    struct Case {
        int volPriority, compPriority;
        bool volFirst; // set the volume effect first
        double expectedDb;
    };
    // The cut of 0.1 is -20 dB. Volume first: 0 dB falls to -20, under the -15 threshold, and
    // stays. Compressor first: 0 dB becomes -15 + 15 / 10 = -13.5, and the cut makes it -33.5.
    const Case cases[] = {
        {1, 0, false, -20},   // volume first by priority
        {0, 1, true, -33.5},  // compressor first by priority
        {0, 0, true, -20},    // equal: in the order set
        {0, 0, false, -33.5},
    };
    for (const Case &c : cases) {
        Source s(48000, 1, Sine(1000, 48000, 1.0f));
        HFX vol = 0, comp = 0;
        auto setVol = [&] {
            vol = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_VOLUME, c.volPriority);
            BASS_BFX_VOLUME v{-1, 0.1f};
            BASS_FXSetParameters(vol, &v);
        };
        auto setComp = [&] {
            comp = BASS_ChannelSetFX(s.handle, BASS_FX_BFX_COMPRESSOR2, c.compPriority);
            BASS_BFX_COMPRESSOR2 p{0, -15, 10, 0, 500, -1};
            BASS_FXSetParameters(comp, &p);
        };
        // In the first two cases the effects are set in the opposite order to their priorities, so
        // a chain that ignored priority would fail both.
        if (c.volFirst) {
            setVol();
            setComp();
        } else {
            setComp();
            setVol();
        }
        const auto out = s.Pull(24000);
        EXPECT_NEAR(Db(Peak(out, 1, 0, 12000)), c.expectedDb, 0.3) << c.volPriority << "/" << c.compPriority;
    }
}

} // namespace
