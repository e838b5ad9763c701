// Small pieces of arithmetic that mixing and the changes made in what was mixed share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct soxr;

namespace qbaudio {

// A resampler of soxr's (high quality; the variable-rate engine for a live chain, which reads little ahead).
soxr *MakeSoxr(double inRate, double outRate, int chans, bool live);

// Zeros after a change made through a second resampler, so that it gives its filter's whole tail.
constexpr size_t kLateFlushFrames = 2048;

// Calls `run(slot, done, n)` for each stretch of the `frames` frames from `first` on in a ring of `capacity` frames:
// `n` frames from ring slot `slot`, the `done` frames before them in other stretches.
template <class Run> void ForEachRingRun(size_t capacity, uint64_t first, size_t frames, Run &&run)
{
    for (size_t done = 0; done < frames;) {
        const size_t slot = size_t((first + done) % capacity);
        const size_t n = std::min(frames - done, capacity - slot);
        run(slot, done, n);
        done += n;
    }
}

// A frame's gains for its left and right channels (odd and even channels), as an input mixes it.
inline void PanGains(float volume, float pan, float &left, float &right)
{
    left = volume * (pan > 0 ? 1.0f - pan : 1.0f);
    right = volume * (pan < 0 ? 1.0f + pan : 1.0f);
}

// Adds `scale` times a frame of `chans` channels (mapped data) at `volume` and `pan` to `out`.
inline void AddFrame(const float *data, int chans, float volume, float pan, float scale, float *out)
{
    if (chans == 1) {
        out[0] += data[0] * volume * scale;
        return;
    }
    float left, right;
    PanGains(volume, pan, left, right);
    for (int c = 0; c < chans; ++c)
        out[c] += data[c] * (c % 2 == 0 ? left : right) * scale;
}

} // namespace qbaudio
