// The cost of an MP3 encoder on an output: the tap's share of the pulling thread (an output mixer pulled
// as fast as possible, with and without a 128 kbit/s encoder on it), and the encoder thread's share of a
// core when it keeps up with real time.
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"
#include "bassmix.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kMixerFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
constexpr int kRate = 48000;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *phase = static_cast<double *>(user);
    auto *out = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / 8; ++i) {
        out[2 * i] = out[2 * i + 1] = 0.3f * float(std::sin(*phase));
        *phase += 2 * 3.14159265358979 * 440.0 / kRate;
    }
    return length;
}

// An output as the program builds it: a 48 kHz mixer with a source in it.
struct Output {
    Output()
    {
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        source = BASS_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &SineProc, &phase);
        mixer = BASS_Mixer_StreamCreate(kRate, 2, kMixerFlags);
        BASS_Mixer_StreamAddChannel(mixer, source, 0);
    }
    ~Output()
    {
        BASS_StreamFree(mixer);
        BASS_StreamFree(source);
    }
    double phase = 0;
    HSTREAM source = 0, mixer = 0;
};

// One iteration pulls one second of the output in 10 ms blocks; the counter is the pulling thread's CPU
// per second of audio. With the tap, the encoder cannot keep up with a flat-out pull: the queue fills and
// the tap drops blocks, which costs the pulling thread no more than copying them.
void BM_OutputPull(benchmark::State &state)
{
    Output output;
    HENCODE encoder = 0;
    if (state.range(0))
        encoder = BASS_Encode_MP3_Start(output.mixer, "-b 128", BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT, nullptr,
                                        nullptr);
    std::vector<float> block(2 * kRate / 100);
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(BASS_ChannelGetData(output.mixer, block.data(), DWORD(block.size() * 4)));
    state.counters["pull_cpu_us_per_audio_second"] = (ThreadCpuSeconds() - cpu0) * 1e6 / double(state.iterations());
    if (encoder)
        BASS_Encode_Stop(encoder);
}
BENCHMARK(BM_OutputPull)->ArgName("tap")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Encodes 60 s of audio, fed 5 s at a time so the queue never overflows; the counter is the encoder
// thread's CPU per second of audio, i.e. its share of one core in real time.
void BM_EncoderShareOfACore(benchmark::State &state)
{
    Output output;
    std::vector<float> block(2 * kRate / 100);
    double share = 0;
    for (auto _ : state) {
        HENCODE encoder = BASS_Encode_MP3_Start(output.mixer, "-b 128", BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT,
                                                nullptr, nullptr);
        const double process0 = ProcessCpuSeconds(), pull0 = ThreadCpuSeconds();
        for (int chunk = 0; chunk < 12; ++chunk) {
            for (int i = 0; i < 500; ++i)
                BASS_ChannelGetData(output.mixer, block.data(), DWORD(block.size() * 4));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        BASS_Encode_Stop(encoder);
        const double pull = ThreadCpuSeconds() - pull0;
        share = (ProcessCpuSeconds() - process0 - pull) / 60.0;
    }
    state.counters["encoder_core_share_percent"] = share * 100.0;
}
BENCHMARK(BM_EncoderShareOfACore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
