// Halving the rate exactly, as a 96 kHz bus is brought to a 48 kHz output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbaudio {

// A linear-phase half-band filter of 127 taps (flat to 20 kHz within 4e-7, 128 dB down from 28 kHz), centred:
// output frame n is input frame 2n, and it reads kReach input frames ahead. Several times cheaper than soxr's
// variable-rate engine for the same ratio, and it reads a tenth as far ahead.
class HalfbandDecimator {
public:
    using Input = size_t (*)(void *state, float *buffer, size_t frames);
    static constexpr int kReach = 63;
    HalfbandDecimator(int chans, size_t maxInput);
    // Gives `frames` frames, pulling what they need through `input`; fewer only after the input ended
    // (`input` gave nothing), once what the filter holds has come out.
    size_t Output(float *out, size_t frames, Input input, void *state);
    void Reset();
    // From a clean state: `frames` frames of `in` and silence after them, into at most `room` frames of `out`,
    // the filter's tail included. Returns the frames written.
    size_t Whole(const float *in, size_t frames, float *out, size_t room);

private:
    // The output frame whose centre is `x` (a frame of `chans` channels with kReach frames either side).
    void Frame(const float *x, float *out) const;
    const int m_chans;
    const size_t m_maxInput;
    std::vector<float> m_in;   // input frames from m_base on (silence before input frame 0)
    std::vector<float> m_edge; // Whole's window near the ends of its input
    int64_t m_base = 0;        // input frame of m_in's first
    size_t m_count = 0;        // frames held
    int64_t m_next = 0;        // next output frame
    int64_t m_last = -1;       // after the input ended: the last output frame it reaches
    bool m_ended = false;
};

} // namespace qbaudio
