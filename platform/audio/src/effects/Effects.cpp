// Built-in effects: compressor, chorus / flanger, echo, reverb, pitch shifter and peak filter.
// Each runs on the pulling thread with the node's lock held, so Process neither waits nor allocates:
// buffers come from Prepare, and new parameters are taken over only when their lock is free.
#include "Core.h"

#include "bass_fx.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace qbaudio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Decides whether a mask covers channel c: zero or a negative mask selects every channel,
// otherwise bit c does. A mask of 5 picks channels 0 and 2. The c < 31 test keeps the shift within
// the positive range of int.
bool Selected(int lChannel, int c)
{
    return lChannel <= 0 || (c < 31 && (lChannel & (1 << c)) != 0);
}

// Feedback tails decay towards denormal floats, which are slow to compute on many processors, so
// tiny values become zero. NaN fails the comparison and passes through unchanged.
float Flush(float v)
{
    return std::fabs(v) < 1e-25f ? 0.0f : v;
}

// NaN has to be kept out here because std::clamp returns it unchanged, so the later range limits
// would not catch it.
template <class... T> bool AllFinite(T... v)
{
    return (std::isfinite(static_cast<double>(v)) && ...);
}

// Parameters set from any thread, taken over by the pulling thread at the start of a block.
template <class P> class ParamEffect : public Effect {
public:
    // The value is copied and checked before the lock is taken, so a rejected set leaves the
    // earlier parameters in place.
    bool SetParameters(const void *params) override
    {
        if (!params)
            return false;
        const P value = *static_cast<const P *>(params);
        if (!Valid(value))
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = value;
        // Set while the mutex is held: Process clears the flag under the same mutex, so it cannot
        // wipe out a newer change it has not copied.
        m_dirty.store(true, std::memory_order_release);
        return true;
    }
    // Returns what was last set, which may not be in effect yet and does not show the limits
    // applied in Update or Run.
    bool GetParameters(void *params) override
    {
        if (!params)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        *static_cast<P *>(params) = m_pending;
        return true;
    }
    void Process(float *data, size_t frames, int chans) override
    {
        if (m_dirty.load(std::memory_order_acquire)) {
            // If a setter holds the lock, this block runs on the old parameters; the flag stays
            // set, so the next block tries again.
            std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
            if (lock.owns_lock()) {
                m_active = m_pending;
                m_dirty.store(false, std::memory_order_relaxed);
                Update();
            }
        }
        Run(data, frames, chans);
    }

protected:
    explicit ParamEffect(const P &defaults) : m_pending(defaults), m_active(defaults) {}
    virtual bool Valid(const P &value) const = 0;
    // The active parameters changed (pulling thread).
    virtual void Update() {}
    virtual void Run(float *data, size_t frames, int chans) = 0;

    std::mutex m_mutex;
    // Starts true so that the first Process calls Update and derives the working values from the
    // defaults.
    std::atomic<bool> m_dirty{true};
    // Guarded by m_mutex, whereas m_active belongs to the pulling thread and is read without it
    // once copied.
    P m_pending;
    P m_active;
    int m_rate = 44100;
    int m_chans = 2;
};

// ---------------------------------------------------------------------------------------------

class CompressorEffect : public ParamEffect<BASS_BFX_COMPRESSOR2> {
public:
    CompressorEffect() : ParamEffect(BASS_BFX_COMPRESSOR2{0, -15, 3, 10, 200, -1}) {}
    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
    }

protected:
    bool Valid(const BASS_BFX_COMPRESSOR2 &p) const override
    {
        return AllFinite(p.fGain, p.fThreshold, p.fRatio, p.fAttack, p.fRelease);
    }
    void Update() override
    {
        const auto &p = m_active;
        // Turns a time into a one-pole smoothing factor: after that time, 1/e of the distance to
        // the target remains. 10 ms at 44100 Hz is 441 frames, giving exp(-1/441), about 0.9977.
        // Zero or less gives 0, so the envelope follows the peak at once.
        auto coefficient = [&](float ms) {
            return ms > 0 ? float(std::exp(-1.0 / (double(ms) * 0.001 * m_rate))) : 0.0f;
        };
        m_attack = coefficient(std::min(p.fAttack, 60000.0f));
        m_release = coefficient(std::min(p.fRelease, 60000.0f));
        m_threshold = std::clamp(p.fThreshold, -200.0f, 200.0f);
        // The share of the excess that is removed: a ratio of 3 gives 2/3, so 15 dB over the
        // threshold becomes 5 dB. Ratios below 1 count as 1, which means no reduction.
        m_slope = 1.0f - 1.0f / std::max(1.0f, p.fRatio);
        m_gainDb = std::clamp(p.fGain, -200.0f, 200.0f);
    }
    void Run(float *data, size_t frames, int chans) override
    {
        const int sel = m_active.lChannel;
        for (size_t f = 0; f < frames; ++f) {
            float *frame = data + f * chans;
            // One peak over the selected channels drives one common gain, so the balance between
            // them does not shift.
            float peak = 0;
            for (int c = 0; c < chans; ++c)
                if (Selected(sel, c))
                    peak = std::max(peak, std::fabs(frame[c]));
            // An infinite sample would stay in the envelope for good, as smoothing can never bring
            // it down. NaN does not get this far, because std::max keeps its first argument when
            // the comparison fails.
            if (!std::isfinite(peak))
                peak = 0;
            // A rising level uses the attack factor and a falling one the release factor.
            const float a = peak > m_envelope.env ? m_attack : m_release;
            m_envelope.env = Flush(a * m_envelope.env + (1.0f - a) * peak);
            // The gain is worked out again every 16 frames or when the level jumps.
            if ((m_envelope.counter++ & 15) == 0 || peak > m_envelope.lastEnv * 1.5f) {
                // Remembered for the jump test above: a peak over 1.5 times this level, about 3.5
                // dB, updates the gain without waiting for the 16-frame turn.
                m_envelope.lastEnv = m_envelope.env;
                // The floor avoids the logarithm of zero; 1e-9 is exactly -180 dB, so the two
                // branches meet without a step.
                const float level = m_envelope.env > 1e-9f ? 20.0f * std::log10(m_envelope.env) : -180.0f;
                const float over = level - m_threshold;
                const float reduction = over > 0 ? over * m_slope : 0.0f;
                // With the default settings and a steady level of 1.0 (0 dB), the signal is 15 dB
                // over, the reduction is 10 dB and the gain is about 0.316.
                m_envelope.gain = std::pow(10.0f, (m_gainDb - reduction) / 20.0f);
            }
            for (int c = 0; c < chans; ++c)
                if (Selected(sel, c))
                    frame[c] *= m_envelope.gain;
        }
    }

public:
    // The envelope is all that the audio leaves behind here. The factors derived from the
    // parameters are not part of the state, so loading one does not undo a parameter change.
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<StateCopy<Envelope>>(); }
    void SaveState(EffectState &state) const override { static_cast<StateCopy<Envelope> &>(state).value = m_envelope; }
    void LoadState(const EffectState &state) override
    {
        m_envelope = static_cast<const StateCopy<Envelope> &>(state).value;
    }

private:
    float m_attack = 0, m_release = 0, m_threshold = -15, m_slope = 0, m_gainDb = 0;
    struct Envelope {
        float env = 0, lastEnv = 0, gain = 1;
        unsigned counter = 0;
    } m_envelope;
};

// ---------------------------------------------------------------------------------------------

// A delay line per channel, interleaved; the write position is shared. It keeps `replayFrames` beyond its longest
// delay (see Effect::ReplayFrames), so that it can be set back to an earlier write position: what was written
// before that is still there.
class DelayLine {
public:
    // Clears the line and restarts it at position 0, so positions saved before this call no longer
    // fit. A delay of 4 with 10 replay frames makes 15 slots; the extra one also serves the second
    // sample that ReadFractional needs at the longest delay.
    void Allocate(size_t frames, int chans, size_t replayFrames)
    {
        m_delayFrames = std::max<size_t>(frames, 4);
        m_frames = m_delayFrames + replayFrames + 1;
        m_chans = chans;
        m_data.assign(m_frames * size_t(chans), 0.0f);
        m_pos = 0;
    }
    // The longest delay it holds.
    size_t Frames() const { return m_delayFrames; }
    size_t Position() const { return m_pos; }
    // Moves only the write position; the samples stay. The position must come from Position()
    // under the same allocation, since it is used as an index without a range check.
    void SetPosition(size_t pos) { m_pos = pos; }
    // The sample `delay` frames before the current write position (1 = the last one written).
    float Read(int c, size_t delay) const
    {
        // m_frames is added before the subtraction because size_t would wrap below zero; delay may
        // therefore be at most m_pos + m_frames. A delay of 0 gives the current slot, which holds
        // this frame's sample only once Write has been called.
        const size_t at = (m_pos + m_frames - delay) % m_frames;
        return m_data[at * m_chans + c];
    }
    // Linear interpolation between neighbouring frames: a delay of 10.25 gives 0.75 of frame 10
    // and 0.25 of frame 11. One frame beyond the whole part must therefore be within the line.
    float ReadFractional(int c, double delay) const
    {
        const size_t whole = size_t(delay);
        const float frac = float(delay - double(whole));
        const float a = Read(c, whole);
        const float b = Read(c, whole + 1);
        return a + (b - a) * frac;
    }
    // Does not move the position, so all channels of a frame go to the same place; Advance follows
    // once per frame, after the last channel.
    void Write(int c, float v) { m_data[m_pos * m_chans + c] = v; }
    void Advance() { m_pos = (m_pos + 1) % m_frames; }

private:
    std::vector<float> m_data;
    size_t m_delayFrames = 4, m_frames = 4;
    size_t m_pos = 0;
    int m_chans = 1;
};

// A single delay with feedback. Dry and wet levels apply only to the output, not to what goes
// round the loop.
class EchoEffect : public ParamEffect<BASS_BFX_ECHO4> {
public:
    EchoEffect() : ParamEffect(BASS_BFX_ECHO4{0.99f, 0.99f, 0, 0.2f, 0, -1}) {}
    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
        // Room for the 10 seconds that Run allows, plus two frames so that its upper limit of
        // Frames() - 1 does not cut them short.
        m_line.Allocate(size_t(rate) * 10 + 2, chans, ReplayFrames(rate));
    }
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<StateCopy<size_t>>(); }
    // The position is enough: the samples written before it are still in the line, and after a
    // rewind the replayed frames overwrite the later ones.
    void SaveState(EffectState &state) const override
    {
        static_cast<StateCopy<size_t> &>(state).value = m_line.Position();
    }
    void LoadState(const EffectState &state) override
    {
        m_line.SetPosition(static_cast<const StateCopy<size_t> &>(state).value);
    }

protected:
    bool Valid(const BASS_BFX_ECHO4 &p) const override
    {
        return AllFinite(p.fDryMix, p.fWetMix, p.fFeedback, p.fDelay);
    }
    void Run(float *data, size_t frames, int chans) override
    {
        const auto &p = m_active;
        const double wanted = std::clamp(double(p.fDelay), 0.0, 10.0) * m_rate;
        // 0.2 s at 44100 Hz is 8820 frames. The minimum is 1 because the slot at delay 0 is not
        // yet written when it is read.
        const size_t delay = std::clamp<size_t>(size_t(std::lround(wanted)), 1, m_line.Frames() - 1);
        // Below 1 in size, so that the repeats die away; at 1 or more they would last or grow.
        // Negative values flip the sign on each pass.
        const float feedback = std::clamp(p.fFeedback, -0.99f, 0.99f);
        const float dry = std::clamp(p.fDryMix, -2.0f, 2.0f);
        const float wet = std::clamp(p.fWetMix, -2.0f, 2.0f);
        for (size_t f = 0; f < frames; ++f) {
            float *frame = data + f * chans;
            for (int c = 0; c < chans; ++c) {
                if (!Selected(p.lChannel, c))
                    continue;
                // The line holds the delayed signal; reading `delay` back gives x(t - delay).
                const float delayed = m_line.Read(c, delay);
                const float x = frame[c];
                // Input plus feedback is stored, not the output. With a feedback of 0.5, a click
                // of 1 comes back as 1, 0.5, 0.25 and so on, each times the wet level.
                m_line.Write(c, Flush(x + feedback * delayed));
                frame[c] = dry * x + wet * delayed;
            }
            m_line.Advance();
        }
    }

private:
    DelayLine m_line;
};

// A delay line whose delay moves to and fro between two limits, which bends the pitch of the
// delayed signal slightly. One sweep is shared by all channels.
class ChorusEffect : public ParamEffect<BASS_BFX_CHORUS> {
public:
    // A new chorus is silent until its mix is set.
    ChorusEffect() : ParamEffect(BASS_BFX_CHORUS{0, 0, 0, 0, 0, 0, -1}) {}
    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
        // Holds 6.1 seconds, more than the 6000 ms that Update allows for the sweep, with a few
        // frames to spare for interpolation.
        m_line.Allocate(size_t(rate) * 61 / 10 + 4, chans, ReplayFrames(rate));
    }
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<StateCopy<Sweep>>(); }
    // Unlike the echo, the delay itself changes as audio passes, so the sweep's place and
    // direction are saved with the write position. Otherwise a replay would sound different.
    void SaveState(EffectState &state) const override
    {
        static_cast<StateCopy<Sweep> &>(state).value = {m_line.Position(), m_delayMs, m_direction};
    }
    void LoadState(const EffectState &state) override
    {
        const Sweep &sweep = static_cast<const StateCopy<Sweep> &>(state).value;
        m_line.SetPosition(sweep.position);
        m_delayMs = sweep.delayMs;
        m_direction = sweep.direction;
    }

protected:
    bool Valid(const BASS_BFX_CHORUS &p) const override
    {
        return AllFinite(p.fDryMix, p.fWetMix, p.fFeedback, p.fMinSweep, p.fMaxSweep, p.fRate);
    }
    void Update() override
    {
        const auto &p = m_active;
        // The limits are sorted, so a minimum above the maximum is accepted and means the same
        // range.
        m_low = std::clamp(std::min(p.fMinSweep, p.fMaxSweep), 0.0f, 6000.0f);
        m_high = std::clamp(std::max(p.fMinSweep, p.fMaxSweep), 0.0f, 6000.0f);
        // The sweep carries on from where it is, moved only as far as needed to lie within the new
        // limits. With equal limits this fixes the delay at that value.
        m_delayMs = std::clamp(m_delayMs, m_low, m_high);
    }
    void Run(float *data, size_t frames, int chans) override
    {
        const auto &p = m_active;
        const float feedback = std::clamp(p.fFeedback, -0.99f, 0.99f);
        const float dry = std::clamp(p.fDryMix, -2.0f, 2.0f);
        const float wet = std::clamp(p.fWetMix, -2.0f, 2.0f);
        // The rate is in milliseconds of delay per second. A rate of 10 moves the delay from 1 to
        // 5 ms in 0.4 s, or about 0.00023 ms per frame at 44100 Hz.
        const double step = std::clamp(double(p.fRate), 0.0, 1000.0) / m_rate; // ms per frame
        const double maxDelay = double(m_line.Frames() - 3);
        for (size_t f = 0; f < frames; ++f) {
            float *frame = data + f * chans;
            // At least one frame, as this frame is written after the read; the upper limit leaves
            // room for the next frame, which ReadFractional also reads.
            const double delay = std::clamp(double(m_delayMs) * 0.001 * m_rate, 1.0, maxDelay);
            for (int c = 0; c < chans; ++c) {
                if (!Selected(p.lChannel, c))
                    continue;
                const float delayed = m_line.ReadFractional(c, delay);
                const float x = frame[c];
                m_line.Write(c, Flush(x + feedback * delayed));
                frame[c] = dry * x + wet * delayed;
            }
            m_line.Advance();
            // Triangle sweep between the two delays.
            if (m_high > m_low && step > 0) {
                m_delayMs += float(m_direction * step);
                // Stopping at the limit before turning keeps the delay in range even when one step
                // is larger than the whole sweep.
                if (m_delayMs >= m_high) {
                    m_delayMs = m_high;
                    m_direction = -1;
                } else if (m_delayMs <= m_low) {
                    m_delayMs = m_low;
                    m_direction = 1;
                }
            }
        }
    }

private:
    struct Sweep {
        size_t position = 0;
        float delayMs = 0;
        int direction = 1;
    };
    DelayLine m_line;
    float m_low = 0, m_high = 0, m_delayMs = 0;
    int m_direction = 1;
};

// ---------------------------------------------------------------------------------------------

class ReverbEffect : public ParamEffect<BASS_BFX_FREEVERB> {
public:
    ReverbEffect() : ParamEffect(BASS_BFX_FREEVERB{0, 1, 0.5f, 0.5f, 1, 0, -1}) {}
    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
        // The lengths below are frames at 44100 Hz and are scaled to keep their duration: 1116
        // becomes 1214 at 48000 Hz.
        const double scale = rate / 44100.0;
        static const int kCombs[kCombCount] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const int kAllpasses[kAllpassCount] = {556, 441, 341, 225};
        for (int side = 0; side < 2; ++side) {
            // The second side's lines are 23 frames longer before scaling, so the same mono input
            // gives a different tail on each side and the result sounds wide.
            const int spread = side * 23;
            for (int i = 0; i < kCombCount; ++i)
                m_combs[side][i].Allocate(size_t(std::max(1.0, (kCombs[i] + spread) * scale)), ReplayFrames(rate));
            for (int i = 0; i < kAllpassCount; ++i)
                m_allpasses[side][i].Allocate(size_t(std::max(1.0, (kAllpasses[i] + spread) * scale)),
                                              ReplayFrames(rate));
        }
    }
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<StateCopy<Positions>>(); }
    // Saves each line's position and each comb's filter memory. The buffers need no copy, since
    // their replay frames keep the older samples.
    void SaveState(EffectState &state) const override
    {
        Positions &p = static_cast<StateCopy<Positions> &>(state).value;
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kCombCount; ++i) {
                p.comb[side][i] = m_combs[side][i].pos;
                p.store[side][i] = m_combs[side][i].store;
            }
            for (int i = 0; i < kAllpassCount; ++i)
                p.allpass[side][i] = m_allpasses[side][i].pos;
        }
    }
    void LoadState(const EffectState &state) override
    {
        const Positions &p = static_cast<const StateCopy<Positions> &>(state).value;
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kCombCount; ++i) {
                m_combs[side][i].pos = p.comb[side][i];
                m_combs[side][i].store = p.store[side][i];
            }
            for (int i = 0; i < kAllpassCount; ++i)
                m_allpasses[side][i].pos = p.allpass[side][i];
        }
    }

protected:
    bool Valid(const BASS_BFX_FREEVERB &p) const override
    {
        return AllFinite(p.fDryMix, p.fWetMix, p.fRoomSize, p.fDamp, p.fWidth);
    }
    void Update() override
    {
        const auto &p = m_active;
        // Room size 0 to 1 maps to a feedback of 0.7 to 0.98, always below 1 so that the tail
        // decays. The default 0.5 gives 0.84.
        m_feedback = std::clamp(p.fRoomSize, 0.0f, 1.0f) * 0.28f + 0.7f;
        m_damp = std::clamp(p.fDamp, 0.0f, 1.0f) * 0.4f;
        const float wet = std::clamp(p.fWetMix, 0.0f, 3.0f);
        const float width = std::clamp(p.fWidth, 0.0f, 1.0f);
        // Own-side and cross-side shares, which add up to the wet level at every width. Width 1
        // gives no crossing; width 0 gives half each, so both sides get the same tail.
        m_wet1 = wet * (width / 2 + 0.5f);
        m_wet2 = wet * ((1 - width) / 2);
        m_dry = std::clamp(p.fDryMix, 0.0f, 1.0f);
    }
    void Run(float *data, size_t frames, int chans) override
    {
        // The reverb works on the first two channels; further ones pass through unchanged.
        const int sides = std::min(chans, 2);
        const int sel = m_active.lChannel;
        for (size_t f = 0; f < frames; ++f) {
            float *frame = data + f * chans;
            // Both sides feed the tail whatever the channel mask says; the mask only decides which
            // outputs are replaced.
            float input = 0;
            for (int c = 0; c < sides; ++c)
                input += frame[c];
            // A single channel is doubled so that it drives the tail as strongly as two equal
            // channels would.
            input *= kInputGain * (sides == 1 ? 2.0f : 1.0f);
            float out[2] = {0, 0};
            for (int side = 0; side < sides; ++side) {
                // The eight combs run side by side on the same input and are summed; the sum then
                // passes through the four allpasses one after another.
                float acc = 0;
                for (auto &comb : m_combs[side])
                    acc += comb.Process(input, m_feedback, m_damp);
                for (auto &allpass : m_allpasses[side])
                    acc = allpass.Process(acc);
                out[side] = acc;
            }
            if (sides == 1) {
                if (Selected(sel, 0))
                    frame[0] = out[0] * (m_wet1 + m_wet2) + frame[0] * m_dry;
            } else {
                const float l = frame[0], r = frame[1];
                if (Selected(sel, 0))
                    frame[0] = out[0] * m_wet1 + out[1] * m_wet2 + l * m_dry;
                if (Selected(sel, 1))
                    frame[1] = out[1] * m_wet1 + out[0] * m_wet2 + r * m_dry;
            }
        }
    }

private:
    static constexpr int kCombCount = 8;
    static constexpr int kAllpassCount = 4;
    // Offsets the build-up in the combs. At a feedback of 0.84 a steady input settles at 1 / 0.16
    // = 6.25 times in each comb, 50 times over eight, which this brings to 0.75.
    static constexpr float kInputGain = 0.015f;
    // A line of `length` frames whose buffer keeps `replayFrames` more (see DelayLine): it reads what it wrote
    // `length` frames before.
    struct Line {
        std::vector<float> buffer;
        size_t length = 1, pos = 0;
        void Allocate(size_t frames, size_t replayFrames)
        {
            length = frames;
            buffer.assign(frames + replayFrames + 1, 0.0f);
            pos = 0;
        }
        // Must be read before Advance, as it counts back from the current write slot. Adding the
        // buffer size first keeps the unsigned index from wrapping.
        float &Delayed() { return buffer[(pos + buffer.size() - length) % buffer.size()]; }
        void Advance()
        {
            if (++pos >= buffer.size())
                pos = 0;
        }
    };
    // A feedback delay with a one-pole low-pass in the loop: each pass loses more treble than
    // bass, and a higher damp dulls the tail faster.
    struct Comb : Line {
        float store = 0;
        float Process(float input, float feedback, float damp)
        {
            const float output = Delayed();
            store = Flush(output * (1 - damp) + store * damp);
            buffer[pos] = Flush(input + store * feedback);
            Advance();
            return output;
        }
    };
    // Smears the echoes in time without a lasting change in level: for a steady input x the line
    // settles at 2x, and 2x - x gives x back.
    struct Allpass : Line {
        float Process(float input)
        {
            const float buffered = Delayed();
            buffer[pos] = Flush(input + buffered * 0.5f);
            Advance();
            return buffered - input;
        }
    };
    struct Positions {
        size_t comb[2][kCombCount], allpass[2][kAllpassCount];
        float store[2][kCombCount];
    };
    std::array<std::array<Comb, kCombCount>, 2> m_combs;
    std::array<std::array<Allpass, kAllpassCount>, 2> m_allpasses;
    float m_feedback = 0.84f, m_damp = 0.2f, m_wet1 = 1, m_wet2 = 0, m_dry = 0;
};

// ---------------------------------------------------------------------------------------------

// Two read taps sweep through a delay line at the pitch ratio, half a window apart, each faded in and
// out with a squared sine so that their gains always add up to one.
class PitchShiftEffect : public ParamEffect<BASS_BFX_PITCHSHIFT> {
public:
    PitchShiftEffect() : ParamEffect(BASS_BFX_PITCHSHIFT{1, 0, 4096, 16, -1}) {}
    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
        // 1764 frames at 44100 Hz; the minimum of 64 keeps the phase step small at very low rates.
        m_window = std::max(64, rate / 25); // 40 ms
        m_line.Allocate(size_t(m_window) + 4, chans, ReplayFrames(rate));
        // One entry more than the window, so that a phase rounded up to exactly 1 still has a
        // valid index.
        m_fade.resize(size_t(m_window) + 1);
        for (int i = 0; i <= m_window; ++i) {
            // The gain is 0 at both ends and 1 in the middle, so a tap is silent at the moment it
            // jumps from one end of the window to the other.
            const double s = std::sin(kPi * i / m_window);
            m_fade[size_t(i)] = float(s * s);
        }
    }

protected:
    bool Valid(const BASS_BFX_PITCHSHIFT &p) const override { return AllFinite(p.fPitchShift, p.fSemitones); }
    void Update() override
    {
        const auto &p = m_active;
        const double factor = p.fPitchShift > 0 ? p.fPitchShift : 1.0;
        // Factor and semitones multiply: a factor of 1 with 12 semitones gives 2, one octave up.
        // The result is held to two octaves either way, and a factor of zero or less counts as 1.
        m_ratio = std::clamp(factor * std::pow(2.0, std::clamp(double(p.fSemitones), -60.0, 60.0) / 12.0), 0.25, 4.0);
    }
    void Run(float *data, size_t frames, int chans) override
    {
        const int sel = m_active.lChannel;
        if (m_ratio == 1.0 && m_phase == 0.0) {
            // Unshifted: the line is kept current so a later shift starts clean.
            for (size_t f = 0; f < frames; ++f) {
                for (int c = 0; c < chans; ++c)
                    m_line.Write(c, data[f * chans + c]);
                m_line.Advance();
            }
            return;
        }
        // The change in delay per frame, as a part of the window. At ratio 2 the delay shrinks by
        // one frame per frame, so the tap moves through the audio at double speed; at 0.5 it grows
        // by half a frame.
        const double step = (1.0 - m_ratio) / m_window;
        for (size_t f = 0; f < frames; ++f) {
            float *frame = data + f * chans;
            // Written before the taps read, since a tap at phase 0 reads the current frame.
            // Channels outside the mask are stored too, so they have a history if they are
            // selected later.
            for (int c = 0; c < chans; ++c)
                m_line.Write(c, frame[c]);
            double phase2 = m_phase + 0.5;
            if (phase2 >= 1.0)
                phase2 -= 1.0;
            const double d1 = m_phase * m_window, d2 = phase2 * m_window;
            const float g1 = m_fade[size_t(d1)], g2 = m_fade[size_t(d2)];
            for (int c = 0; c < chans; ++c) {
                if (!Selected(sel, c))
                    continue;
                frame[c] = g1 * m_line.ReadFractional(c, d1) + g2 * m_line.ReadFractional(c, d2);
            }
            m_line.Advance();
            m_phase += step;
            // One correction is enough: the ratio is at most 4 and the window at least 64, so a
            // step is never more than 3/64.
            if (m_phase < 0)
                m_phase += 1.0;
            else if (m_phase >= 1.0)
                m_phase -= 1.0;
            // At ratio 1 the step is zero and the phase would stay where it stopped. Resetting it
            // lets the next call take the unshifted path.
            if (m_ratio == 1.0)
                m_phase = 0.0;
        }
    }

public:
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<StateCopy<Taps>>(); }
    void SaveState(EffectState &state) const override
    {
        static_cast<StateCopy<Taps> &>(state).value = {m_line.Position(), m_phase};
    }
    void LoadState(const EffectState &state) override
    {
        const Taps &taps = static_cast<const StateCopy<Taps> &>(state).value;
        m_line.SetPosition(taps.position);
        m_phase = taps.phase;
    }

private:
    struct Taps {
        size_t position = 0;
        double phase = 0;
    };
    DelayLine m_line;
    std::vector<float> m_fade;
    int m_window = 1764;
    double m_ratio = 1.0;
    double m_phase = 0.0;
};

// ---------------------------------------------------------------------------------------------

// Peak filters in series; each band is set on its own and stays off until its first parameters come.
class PeakEqEffect : public Effect {
public:
    static constexpr int kBands = 16;

    void Prepare(int rate, int chans) override
    {
        m_rate = rate;
        m_chans = chans;
        // Memory is set aside for every band, including those still off, so that switching one on
        // during Process allocates nothing.
        for (auto &band : m_bands)
            band.state.assign(size_t(chans) * 2, 0.0f);
    }
    bool SetParameters(const void *params) override
    {
        if (!params)
            return false;
        const auto &p = *static_cast<const BASS_BFX_PEAKEQ *>(params);
        if (p.lBand < 0 || p.lBand >= kBands || !AllFinite(p.fBandwidth, p.fQ, p.fCenter, p.fGain))
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending[size_t(p.lBand)] = p;
        m_set[size_t(p.lBand)] = true;
        m_dirty.store(true, std::memory_order_release);
        return true;
    }
    // The caller fills in lBand to choose the band, and the rest is written back. A band that was
    // never set returns false and leaves the structure untouched.
    bool GetParameters(void *params) override
    {
        if (!params)
            return false;
        auto &p = *static_cast<BASS_BFX_PEAKEQ *>(params);
        if (p.lBand < 0 || p.lBand >= kBands)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_set[size_t(p.lBand)])
            return false;
        p = m_pending[size_t(p.lBand)];
        return true;
    }
    void Process(float *data, size_t frames, int chans) override
    {
        if (m_dirty.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
            if (lock.owns_lock()) {
                // The flag does not say which band changed, so every band set so far is designed
                // again. Filter memories are kept, so unchanged bands carry on without a break.
                for (int b = 0; b < kBands; ++b)
                    if (m_set[size_t(b)])
                        m_bands[size_t(b)].Design(m_pending[size_t(b)], m_rate);
                m_dirty.store(false, std::memory_order_relaxed);
            }
        }
        // Bands work in place, one over the whole block before the next, so each filters the
        // result of those before it.
        for (auto &band : m_bands) {
            if (!band.active)
                continue;
            for (size_t f = 0; f < frames; ++f) {
                for (int c = 0; c < chans; ++c) {
                    if (!Selected(band.channel, c))
                        continue;
                    float &z1 = band.state[size_t(c) * 2];
                    float &z2 = band.state[size_t(c) * 2 + 1];
                    const float x = data[f * chans + c];
                    // Transposed direct form II, with two memories per channel. The order matters:
                    // y needs the old z1, and z1 needs the old z2 before that is replaced.
                    const float y = band.b0 * x + z1;
                    z1 = Flush(band.b1 * x - band.a1 * y + z2);
                    z2 = Flush(band.b2 * x - band.a2 * y);
                    data[f * chans + c] = y;
                }
            }
        }
    }

    using Filters = std::array<std::vector<float>, kBands>;
    // Sized here so that SaveState only copies into existing storage. It must follow Prepare, and
    // the state fits only while the channel count stays the same.
    std::unique_ptr<EffectState> NewState() override
    {
        auto state = std::make_unique<StateCopy<Filters>>();
        for (auto &filter : state->value)
            filter.assign(size_t(m_chans) * 2, 0.0f);
        return state;
    }
    void SaveState(EffectState &state) const override
    {
        Filters &filters = static_cast<StateCopy<Filters> &>(state).value;
        for (int b = 0; b < kBands; ++b)
            std::copy(m_bands[size_t(b)].state.begin(), m_bands[size_t(b)].state.end(), filters[size_t(b)].begin());
    }
    void LoadState(const EffectState &state) override
    {
        const Filters &filters = static_cast<const StateCopy<Filters> &>(state).value;
        for (int b = 0; b < kBands; ++b)
            std::copy(filters[size_t(b)].begin(), filters[size_t(b)].end(), m_bands[size_t(b)].state.begin());
    }

private:
    struct Band {
        bool active = false;
        int channel = -1;
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::vector<float> state;
        void Design(const BASS_BFX_PEAKEQ &p, int rate)
        {
            channel = p.lChannel;
            const double gain = std::clamp(double(p.fGain), -60.0, 60.0);
            // A gain of exactly 0 dB would leave the signal as it is, so the band is skipped
            // altogether.
            active = gain != 0.0;
            if (!active)
                return;
            const double nyquist = rate / 2.0;
            // Staying between 1 Hz and 95% of half the sample rate keeps sin(w0) above zero, which
            // the bandwidth formula below divides by. At 44100 Hz the upper limit is 20947.5 Hz.
            const double centre = std::clamp(double(p.fCenter), 1.0, nyquist * 0.95);
            const double w0 = 2 * kPi * centre / rate;
            // The square root of the linear gain, as numerator and denominator each carry it once.
            // +12 dB gives about 1.995, and the gain at the centre is its square, about 3.98.
            const double A = std::pow(10.0, gain / 40.0);
            const double sn = std::sin(w0), cs = std::cos(w0);
            double alpha;
            // A positive bandwidth, in octaves, takes precedence over Q; Q is used only without
            // one, and counts as 1 when not positive.
            if (p.fBandwidth > 0)
                alpha = sn * std::sinh(std::log(2.0) / 2 * std::min(double(p.fBandwidth), 10.0) * w0 / sn);
            else
                alpha = sn / (2 * std::clamp(double(p.fQ > 0 ? p.fQ : 1.0f), 0.01, 100.0));
            // All coefficients are divided by a0, so Process needs no division. As alpha is
            // positive, a2 stays below 1 in size and the filter is stable.
            const double a0 = 1 + alpha / A;
            b0 = float((1 + alpha * A) / a0);
            b1 = float(-2 * cs / a0);
            b2 = float((1 - alpha * A) / a0);
            a1 = float(-2 * cs / a0);
            a2 = float((1 - alpha / A) / a0);
        }
    };

    std::mutex m_mutex;
    std::atomic<bool> m_dirty{false};
    // One entry per band rather than a single pending value, since several bands may be set
    // between two blocks and none may be lost. Guarded by m_mutex, as is m_set.
    std::array<BASS_BFX_PEAKEQ, kBands> m_pending{};
    std::array<bool, kBands> m_set{};
    std::array<Band, kBands> m_bands;
    int m_rate = 44100;
    int m_chans = 2;
};

} // namespace

// Each call makes a separate effect with default parameters, or returns null for a type not
// listed. Prepare has to run before Process, because the delay lines and filter memories have no
// storage until then.
std::shared_ptr<Effect> CreateBuiltinEffect(DWORD type)
{
    switch (type) {
    case BASS_FX_BFX_COMPRESSOR2:
        return std::make_shared<CompressorEffect>();
    case BASS_FX_BFX_CHORUS:
        return std::make_shared<ChorusEffect>();
    case BASS_FX_BFX_ECHO4:
        return std::make_shared<EchoEffect>();
    case BASS_FX_BFX_FREEVERB:
        return std::make_shared<ReverbEffect>();
    case BASS_FX_BFX_PITCHSHIFT:
        return std::make_shared<PitchShiftEffect>();
    case BASS_FX_BFX_PEAKEQ:
        return std::make_shared<PeakEqEffect>();
    default:
        return nullptr;
    }
}

} // namespace qbaudio
