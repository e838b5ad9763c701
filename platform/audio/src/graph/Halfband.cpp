/*
 * Low-passes interleaved float audio and keeps every second frame, computing each output frame
 * from a symmetric window centred on an even input frame. Output is the streaming path: it slides
 * a buffer along the input, pulls more when the window is short, and pads with silence once the
 * callback gives nothing. Whole filters a block already in memory and leaves the streaming state
 * alone, so it can run between Output calls. After an end, Output gives nothing more until Reset.
 */
#include "graph/Halfband.h"

#include "Core.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qbaudio {

namespace {
constexpr int kTaps = (HalfbandDecimator::kReach + 1) / 2; // the odd offsets 1, 3 .. kReach; the even ones are 0

// Sums the power series, each term made from the one before, until a term no longer counts in
// double precision; 0 gives exactly 1.
double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; term > 1e-15 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// sin(pi j / 2) / (pi j) under a Kaiser window (beta 13), scaled so that the filter passes DC as it is.
const std::array<float, kTaps> &Taps()
{
    static const std::array<float, kTaps> taps = [] {
        constexpr double kBeta = 13.0;
        const double pi = std::acos(-1.0);
        std::array<double, kTaps> g{};
        double sum = 0;
        for (int m = 0; m < kTaps; ++m) {
            const int j = 2 * m + 1;
            // At most 63/64, so the square root below never gets a negative argument.
            const double r = double(j) / (HalfbandDecimator::kReach + 1);
            g[m] = std::sin(pi * j / 2) / (pi * j) * BesselI0(kBeta * std::sqrt(1 - r * r)) / BesselI0(kBeta);
            sum += g[m];
        }
        std::array<float, kTaps> out{};
        for (int m = 0; m < kTaps; ++m)
            out[m] = float(g[m] * 0.25 / sum); // the centre gives 0.5, each side a quarter
        return out;
    }();
    return taps;
}
} // namespace

HalfbandDecimator::HalfbandDecimator(int chans, size_t maxInput) : m_chans(chans), m_maxInput(maxInput)
{
    Taps(); // worked out here, not on a device thread
    m_edge.assign((2 * size_t(kReach) + 1) * size_t(chans), 0.0f);
    m_in.assign((4 * size_t(kReach) + 4 + 2 * kBlockFrames + maxInput) * size_t(chans), 0.0f);
    Reset();
}

void HalfbandDecimator::Reset()
{
    // Output frame 0 is centred on input frame 0 and reads 63 frames before it, which these zeros
    // stand for. The rest of the buffer is overwritten before it is read.
    std::fill(m_in.begin(), m_in.begin() + kReach * m_chans, 0.0f);
    m_base = -kReach;
    m_count = kReach;
    m_next = 0;
    m_last = -1;
    m_ended = false;
}

void HalfbandDecimator::Frame(const float *x, float *out) const
{
    const float *g = Taps().data();
    const int c = m_chans;
    for (int ch = 0; ch < c; ++ch) {
        const float *centre = x + ch;
        float sum = 0.5f * centre[0];
        // Both sides share a coefficient, so each pair is added before one multiplication; the
        // stride of c stays within the channel.
        for (int m = 0; m < kTaps; ++m)
            sum += g[m] * (centre[-(2 * m + 1) * c] + centre[(2 * m + 1) * c]);
        out[ch] = sum;
    }
}

size_t HalfbandDecimator::Output(float *out, size_t frames, Input input, void *state)
{
    const size_t c = size_t(m_chans);
    const size_t capacity = m_in.size() / c;
    size_t made = 0;
    while (made < frames) {
        // What no output needs any more goes.
        const int64_t keepFrom = 2 * m_next - kReach;
        if (keepFrom > m_base) {
            const size_t drop = size_t(std::min<int64_t>(keepFrom - m_base, int64_t(m_count)));
            std::memmove(m_in.data(), m_in.data() + drop * c, (m_count - drop) * c * sizeof(float));
            m_count -= drop;
            m_base += int64_t(drop);
        }
        const int64_t held = m_base + int64_t(m_count);
        // Output frames whose reach is held (after the end: up to the last one the input reaches).
        int64_t ready = held - kReach - 1 >= 0 ? (held - kReach - 1) / 2 + 1 - m_next : -m_next;
        if (m_ended)
            ready = std::min(ready, m_last + 1 - m_next);
        if (ready <= 0) {
            if (m_ended)
                break;
            // Input still missing for the whole request. On a fresh stream, one output frame wants
            // 64 input frames (0 to 63); with those held, ready becomes 1.
            const int64_t want = 2 * (m_next + int64_t(frames - made) - 1) + kReach + 1 - held;
            // At most 2 * kReach frames are held here, and as many are left free for the closing
            // silence, so the fill below always fits.
            const size_t n = std::min({size_t(std::max<int64_t>(want, 1)), m_maxInput, capacity - m_count - 2 * kReach});
            const size_t got = input(state, m_in.data() + m_count * c, n);
            m_count += got;
            if (got == 0) {
                // Silence after the end, as far as the filter reaches.
                std::fill(m_in.data() + m_count * c, m_in.data() + (m_count + 2 * kReach) * c, 0.0f);
                m_count += 2 * kReach;
                // With 100 input frames this is (100 + 62) / 2 = 81: its window starts at frame
                // 99, the last real one, while frame 82 would see only silence.
                m_last = held + kReach - 1 >= 0 ? (held + kReach - 1) / 2 : -1;
                m_ended = true;
            }
            continue;
        }
        ready = std::min<int64_t>(ready, int64_t(frames - made));
        for (int64_t i = 0; i < ready; ++i)
            Frame(m_in.data() + size_t(2 * (m_next + i) - m_base) * c, out + (made + size_t(i)) * c);
        m_next += ready;
        made += size_t(ready);
    }
    return made;
}

size_t HalfbandDecimator::Whole(const float *in, size_t frames, float *out, size_t room)
{
    const size_t c = size_t(m_chans);
    // The same length as Output gives for this input: 100 frames make 82, if there is room.
    const int64_t n = std::min<int64_t>(int64_t(room), (int64_t(frames) + kReach - 1) / 2 + 1);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t centre = 2 * k;
        // Windows wholly inside the input are filtered in place, without a copy: of 200 frames,
        // those for output frames 32 to 68.
        if (centre - kReach >= 0 && centre + kReach < int64_t(frames)) {
            Frame(in + size_t(centre) * c, out + size_t(k) * c);
            continue;
        }
        // Near either end: the frames within reach, silence beyond the input.
        for (int64_t j = -kReach; j <= kReach; ++j) {
            const int64_t frame = centre + j;
            float *to = m_edge.data() + size_t(j + kReach) * c;
            if (frame >= 0 && frame < int64_t(frames))
                std::copy_n(in + size_t(frame) * c, c, to);
            else
                std::fill_n(to, c, 0.0f);
        }
        Frame(m_edge.data() + size_t(kReach) * c, out + size_t(k) * c);
    }
    return size_t(std::max<int64_t>(n, 0));
}

} // namespace qbaudio
