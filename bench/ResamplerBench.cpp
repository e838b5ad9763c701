// Candidates for the mixers' resampler on the program's conversions (44.1 -> 96 kHz, 96 -> 48 kHz),
// stereo float, at settings that keep the pass band clean: soxr medium and high quality, and high quality
// on its variable-rate engine (which the program uses on live chains: it reads less input ahead).
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <vector>

namespace {

// Both benchmarks feed one block of a 1 kHz stereo sine again and again to a resampler created
// before timing starts, so its filter state carries over and set-up costs stay out. A block is
// 4410 frames: 100 ms at 44.1 kHz, about 46 ms at 96 kHz. The result is seconds of audio converted
// per second of wall time.
constexpr size_t kIn = 4410;

std::vector<float> Input(double rate)
{
    std::vector<float> in(2 * kIn);
    for (size_t i = 0; i < kIn; ++i)
        in[2 * i] = in[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / rate));
    return in;
}

void BM_Soxr(benchmark::State &state)
{
    const double from = double(state.range(0)), to = double(state.range(1));
    // The third argument picks the engine: 0 is medium quality, 1 is high quality, 2 is high
    // quality at variable rate.
    const unsigned long recipe = state.range(2) ? SOXR_HQ : SOXR_MQ;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(recipe, state.range(2) == 2 ? SOXR_VR : 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(from, to, 2, nullptr, &io, &q, &rt);
    const std::vector<float> in = Input(from);
    // Room for the converted block plus 64 spare frames, times two channels: 4410 * 96000 / 44100
    // = 9600, so 9664 frames or 19328 floats.
    std::vector<float> out(2 * size_t(kIn * to / from + 64));
    for (auto _ : state) {
        size_t done = 0;
        soxr_process(s, in.data(), kIn, nullptr, out.data(), out.size() / 2, &done);
        benchmark::DoNotOptimize(done);
    }
    soxr_delete(s);
    // With 0.1 s blocks, 1000 iterations in one second give a factor of 100.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * kIn / from, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Soxr)->ArgsProduct({{44100}, {96000}, {0, 1}})->ArgsProduct({{96000}, {48000}, {0, 1, 2}})->UseRealTime();

void BM_Libsamplerate(benchmark::State &state)
{
    const double from = double(state.range(0)), to = double(state.range(1));
    int error = 0;
    SRC_STATE *s = src_new(int(state.range(2)), 2, &error);
    const std::vector<float> in = Input(from);
    std::vector<float> out(2 * size_t(kIn * to / from + 64));
    for (auto _ : state) {
        // Zeroed, so end_of_input stays 0 and the converter treats each block as part of a
        // continuing stream.
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = long(kIn);
        d.data_out = out.data();
        d.output_frames = long(out.size() / 2);
        // Output rate over input rate, about 2.18 for 44.1 to 96 kHz.
        d.src_ratio = to / from;
        src_process(s, &d);
        benchmark::DoNotOptimize(d.output_frames_gen);
    }
    src_delete(s);
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * kIn / from, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libsamplerate)
    ->ArgsProduct({{44100}, {96000}, {SRC_SINC_FASTEST, SRC_SINC_MEDIUM_QUALITY}})
    ->ArgsProduct({{96000}, {48000}, {SRC_SINC_FASTEST, SRC_SINC_MEDIUM_QUALITY}})
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
