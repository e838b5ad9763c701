// Small pieces of arithmetic that mixing and the changes made in what was mixed share.
#pragma once

#include <algorithm>
#include <cmath>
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

// The gains of a frame's even and odd channels; a mono frame takes the volume alone.
inline void FrameGains(int chans, float volume, float pan, float &left, float &right)
{
    if (chans == 1)
        left = right = volume;
    else
        PanGains(volume, pan, left, right);
}

// How many of the `n` frames from `gain` (volume and pan per frame) have the first one's gains.
inline size_t SameGains(const float *gain, size_t n)
{
    size_t i = 1;
    while (i < n && gain[2 * i] == gain[0] && gain[2 * i + 1] == gain[1])
        ++i;
    return i;
}

// Raises `left` and `right` to the loudest even and odd channel of `frames` frames at those gains (a mono frame
// raises both).
inline void PeaksSteady(const float *data, size_t frames, int chans, float gainLeft, float gainRight, float &left,
                        float &right)
{
    if (chans % 2 == 0) {
        constexpr size_t kLanes = 8;
        const float gains[kLanes] = {gainLeft, gainRight, gainLeft, gainRight,
                                     gainLeft, gainRight, gainLeft, gainRight};
        float peaks[kLanes] = {};
        const size_t samples = frames * size_t(chans);
        size_t i = 0;
        for (; i + kLanes <= samples; i += kLanes)
            for (size_t k = 0; k < kLanes; ++k) {
                const float a = std::fabs(data[i + k] * gains[k]);
                peaks[k] = peaks[k] < a ? a : peaks[k];
            }
        for (; i < samples; ++i)
            peaks[i % kLanes] = std::max(peaks[i % kLanes], std::fabs(data[i] * gains[i % kLanes]));
        for (size_t k = 0; k < kLanes; k += 2) {
            left = std::max(left, peaks[k]);
            right = std::max(right, peaks[k + 1]);
        }
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        const float *frame = data + f * size_t(chans);
        if (chans == 1) {
            left = right = std::max(left, std::fabs(frame[0] * gainLeft));
            continue;
        }
        for (int c = 0; c < chans; ++c) {
            if (c % 2 == 0)
                left = std::max(left, std::fabs(frame[c] * gainLeft));
            else
                right = std::max(right, std::fabs(frame[c] * gainRight));
        }
    }
}

// Adds `frames` frames of `chans` channels times `left` (even channels) and `right` (odd ones) to `out`, whose
// frames have `outChans` channels. With kPeaks, `peaks` (left, right) rises to the loudest sample added on each
// side. The same layout in and out (the usual case) runs as one flat loop the compiler turns into vector code.
template <bool kPeaks = false>
void AddSteady(const float *data, size_t frames, int chans, float left, float right, float *out, int outChans,
               float *peaks = nullptr)
{
    if (chans == outChans && chans % 2 == 0) {
        constexpr size_t kLanes = 8;
        const float gains[kLanes] = {left, right, left, right, left, right, left, right};
        float lanePeaks[kLanes] = {};
        const size_t samples = frames * size_t(chans);
        const float *__restrict in = data;
        float *__restrict target = out;
        size_t i = 0;
        for (; i + kLanes <= samples; i += kLanes) {
            float v[kLanes];
            for (size_t k = 0; k < kLanes; ++k)
                v[k] = in[i + k] * gains[k];
            for (size_t k = 0; k < kLanes; ++k)
                target[i + k] += v[k];
            if constexpr (kPeaks)
                for (size_t k = 0; k < kLanes; ++k) {
                    const float a = std::fabs(v[k]);
                    lanePeaks[k] = lanePeaks[k] < a ? a : lanePeaks[k];
                }
        }
        for (; i < samples; ++i) {
            const float v = in[i] * gains[i % kLanes];
            target[i] += v;
            if constexpr (kPeaks)
                lanePeaks[i % kLanes] = std::max(lanePeaks[i % kLanes], std::fabs(v));
        }
        if constexpr (kPeaks)
            for (size_t k = 0; k < kLanes; k += 2) {
                peaks[0] = std::max(peaks[0], lanePeaks[k]);
                peaks[1] = std::max(peaks[1], lanePeaks[k + 1]);
            }
        return;
    }
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < chans; ++c)
            out[f * size_t(outChans) + size_t(c)] += data[f * size_t(chans) + size_t(c)] * (c % 2 == 0 ? left : right);
    if constexpr (kPeaks)
        PeaksSteady(data, frames, chans, left, right, peaks[0], peaks[1]);
}

// Calls `steady(i, k, left, right)` for each stretch [i, i + k) of the `n` frames from `gain` (volume and pan per
// frame) whose gains are the same, with what the even and odd channels of a `chans`-channel frame get.
template <class Steady> void ForEachSteadyRun(const float *gain, size_t n, int chans, Steady &&steady)
{
    for (size_t i = 0; i < n;) {
        const size_t k = SameGains(gain + 2 * i, n - i);
        float left, right;
        FrameGains(chans, gain[2 * i], gain[2 * i + 1], left, right);
        steady(i, k, left, right);
        i += k;
    }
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
