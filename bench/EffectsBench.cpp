// CPU of each built-in effect on a 96 kHz stereo stream, per second of audio.
#include "bass.h"
#include "bass_fx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Times one second of generated noise pulled through a decoding stream with at most one kind of
// effect on it. Each benchmark fills a parameter struct and hands it to Run(), which owns the
// stream; BM_NoEffect gives the cost of noise and pulling alone, to be subtracted from the others.
// BM_PeakEq5 has its own loop because its effect takes five parameter calls, not one.
constexpr int kRate = 96000;

DWORD Noise(HSTREAM, void *buffer, DWORD length, void *)
{
    static unsigned seed = 1;
    auto *out = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / 4; ++i) {
        // Unsigned overflow wraps, which the generator relies on. The seed is static, so the noise
        // continues from one stream to the next.
        seed = seed * 1664525u + 1013904223u;
        // The top 23 bits, 0 to 8388607, less 4194304 and divided by 8388608, give -0.5 to just
        // under 0.5.
        out[i] = float(int(seed >> 9) - (1 << 22)) / float(1 << 23);
    }
    return length;
}

void Run(benchmark::State &state, DWORD type, const void *params)
{
    static bool initialised = BASS_Init(0, 44100, 0, nullptr, nullptr);
    (void)initialised;
    HSTREAM s = BASS_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &Noise, nullptr);
    // Type 0 means no effect: fx stays 0 and params, null in that case, is not read.
    HFX fx = type ? BASS_ChannelSetFX(s, type, 0) : 0;
    if (fx)
        BASS_FXSetParameters(fx, params);
    std::vector<float> block(1024 * 2);
    for (auto _ : state) {
        // One second of audio in blocks of 1024 frames.
        for (int done = 0; done < kRate; done += 1024)
            BASS_ChannelGetData(s, block.data(), DWORD(block.size() * 4) | BASS_DATA_FLOAT);
    }
    state.SetLabel("time per iteration = CPU per second of audio");
    BASS_StreamFree(s);
}

void BM_NoEffect(benchmark::State &state) { Run(state, 0, nullptr); }
void BM_Volume(benchmark::State &state)
{
    // The channel comes first in this struct, but last in the others here; -1 means all channels.
    BASS_BFX_VOLUME p{-1, 2};
    Run(state, BASS_FX_BFX_VOLUME, &p);
}
void BM_Compressor(benchmark::State &state)
{
    BASS_BFX_COMPRESSOR2 p{0, -15, 3, 10, 200, -1};
    Run(state, BASS_FX_BFX_COMPRESSOR2, &p);
}
void BM_Chorus(benchmark::State &state)
{
    BASS_BFX_CHORUS p{0.5f, 0.5f, 0.3f, 5, 20, 50, -1};
    Run(state, BASS_FX_BFX_CHORUS, &p);
}
void BM_Echo(benchmark::State &state)
{
    BASS_BFX_ECHO4 p{0.99f, 0.99f, 0.7f, 0.5f, 0, -1};
    Run(state, BASS_FX_BFX_ECHO4, &p);
}
void BM_Reverb(benchmark::State &state)
{
    BASS_BFX_FREEVERB p{0, 1, 0.5f, 0.5f, 1, 0, -1};
    Run(state, BASS_FX_BFX_FREEVERB, &p);
}
void BM_PitchShift(benchmark::State &state)
{
    // The shift is given in semitones, with the ratio left at 1.
    BASS_BFX_PITCHSHIFT p{1, 5, 4096, 16, -1};
    Run(state, BASS_FX_BFX_PITCHSHIFT, &p);
}
void BM_PeakEq5(benchmark::State &state)
{
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM s = BASS_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &Noise, nullptr);
    HFX fx = BASS_ChannelSetFX(s, BASS_FX_BFX_PEAKEQ, 0);
    const float centres[5] = {50, 200, 1200, 3000, 6000};
    for (int b = 0; b < 5; ++b) {
        // The band number selects what a call sets, so five calls on one handle build five bands.
        BASS_BFX_PEAKEQ p{b, 0, 1, centres[b], 3, -1};
        BASS_FXSetParameters(fx, &p);
    }
    std::vector<float> block(1024 * 2);
    for (auto _ : state)
        for (int done = 0; done < kRate; done += 1024)
            BASS_ChannelGetData(s, block.data(), DWORD(block.size() * 4) | BASS_DATA_FLOAT);
    BASS_StreamFree(s);
}

// As an iteration is one second of audio, 5 ms would mean 0.5% of a core in real time.
BENCHMARK(BM_NoEffect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Volume)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chorus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Echo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakEq5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
