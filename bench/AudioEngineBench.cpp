// The program's real load: file players -> 96 kHz bus mixers -> split streams -> a 48 kHz output mixer,
// pulled as fast as possible. Reports the real-time factor and the memory of an open stream, and how long a
// device takes to write a change into what it has queued.
#include "BenchFiles.h"
#include "bass.h"
#include "bassmix.h"
#include "qbaudio_testing.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <vector>

namespace {

constexpr DWORD kFileFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
constexpr DWORD kMixerFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
constexpr int kPlayersPerBus = 4;

struct Graph {
    std::vector<HSTREAM> players, buses, splits;
    HSTREAM output = 0;

    explicit Graph(int n)
    {
        output = BASS_Mixer_StreamCreate(48000, 2, kMixerFlags);
        for (int i = 0; i < n; ++i) {
            if (i % kPlayersPerBus == 0)
                AddBus();
            const std::string file = benchfiles::Name(i % benchfiles::kFiles);
            HSTREAM player = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, kFileFlags);
            if (!player)
                std::abort();
            // Players start at different places, as they would in a show.
            BASS_ChannelSetPosition(player, QWORD(i) * 8 * 4410, BASS_POS_BYTE);
            BASS_ChannelSetAttribute(player, BASS_ATTRIB_VOL, 0.5f);
            BASS_Mixer_StreamAddChannel(buses.back(), player, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER);
            players.push_back(player);
        }
    }
    // A bus mixed into the output through a split, as the program's buses are.
    void AddBus()
    {
        HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kMixerFlags);
        HSTREAM split = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
        BASS_Mixer_StreamAddChannel(output, split, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER);
        buses.push_back(bus);
        splits.push_back(split);
    }
    ~Graph()
    {
        BASS_StreamFree(output);
        for (HSTREAM h : splits)
            BASS_StreamFree(h);
        for (HSTREAM h : buses)
            BASS_StreamFree(h);
        for (HSTREAM h : players)
            BASS_StreamFree(h);
    }
};

// CPU seconds of the whole process (every thread, the reader threads included).
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void SetUp()
{
    static bool done = false;
    if (!done) {
        benchfiles::Make();
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        done = true;
    }
}

// One second of the output per iteration; players are rewound before their files end. Returns the CPU seconds
// of the whole process (the reader threads included) it took.
double PullTheOutput(benchmark::State &state, const Graph &graph)
{
    std::vector<float> buffer(2 * 4800);
    int seconds = 0;
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        for (int block = 0; block < 10; ++block)
            benchmark::DoNotOptimize(BASS_ChannelGetData(graph.output, buffer.data(), DWORD(buffer.size() * 4)));
        if (++seconds % 20 == 0) {
            state.PauseTiming();
            for (HSTREAM p : graph.players)
                BASS_ChannelSetPosition(p, 0, BASS_POS_BYTE);
            state.ResumeTiming();
        }
    }
    return ProcessCpuSeconds() - cpu0;
}

void BM_PlayersThroughBuses(benchmark::State &state)
{
    SetUp();
    const int n = int(state.range(0));
    Graph graph(n);
    const double cpu = PullTheOutput(state, graph);
    state.counters["realtime_factor"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["players"] = n;
    // Seconds of output per CPU second of the whole process: comparable with a single-threaded tool.
    state.counters["cpu_realtime_factor"] = double(state.iterations()) / cpu;
}
BENCHMARK(BM_PlayersThroughBuses)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// One player playing beside `n` buses with nothing on them, as in a show where one sound plays: what the
// idle buses cost. One iteration pulls one second of the output.
void BM_OnePlayingBesideIdleBuses(benchmark::State &state)
{
    SetUp();
    const int n = int(state.range(0));
    Graph graph(1);
    for (int i = 0; i < n; ++i)
        graph.AddBus();
    const double cpu = PullTheOutput(state, graph);
    state.counters["idle_buses"] = n;
    state.counters["cpu_realtime_factor"] = double(state.iterations()) / cpu;
}
BENCHMARK(BM_OnePlayingBesideIdleBuses)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap taken by one open file stream (half WAV, half MP3).
void BM_MemoryPerOpenStream(benchmark::State &state)
{
    SetUp();
    constexpr int kStreams = 64;
    double perStream = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        std::vector<HSTREAM> streams;
        for (int i = 0; i < kStreams; ++i)
            streams.push_back(
                BASS_StreamCreateFile(FALSE, benchfiles::Name(i % benchfiles::kFiles).c_str(), 0, 0, kFileFlags));
        perStream = double(mallinfo2().uordblks - before) / kStreams;
        for (HSTREAM h : streams)
            BASS_StreamFree(h);
    }
    state.counters["bytes_per_stream"] = perStream;
}
BENCHMARK(BM_MemoryPerOpenStream)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same, for a stream joined to a 96 kHz bus (its resampler and mixing buffers included).
void BM_MemoryPerMixedStream(benchmark::State &state)
{
    SetUp();
    constexpr int kStreams = 64;
    double perStream = 0;
    for (auto _ : state) {
        HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kMixerFlags);
        const size_t before = mallinfo2().uordblks;
        std::vector<HSTREAM> streams;
        for (int i = 0; i < kStreams; ++i) {
            streams.push_back(
                BASS_StreamCreateFile(FALSE, benchfiles::Name(i % benchfiles::kFiles).c_str(), 0, 0, kFileFlags));
            BASS_Mixer_StreamAddChannel(bus, streams.back(), BASS_MIXER_CHAN_BUFFER);
        }
        perStream = double(mallinfo2().uordblks - before) / kStreams;
        for (HSTREAM h : streams)
            BASS_StreamFree(h);
        BASS_StreamFree(bus);
    }
    state.counters["bytes_per_stream"] = perStream;
}
BENCHMARK(BM_MemoryPerMixedStream)->Iterations(3)->Unit(benchmark::kMillisecond);

// Each output pulls `requests` requests of 10 ms, each heard 250 ms after it is pulled (the program's queue).
void PlayRequests(const std::vector<HSTREAM> &outputs, std::vector<float> &buffer, int requests)
{
    constexpr DWORD kRequest = 480;
    for (int r = 0; r < requests; ++r)
        for (HSTREAM out : outputs)
            QBAUDIO_PullHeardIn(out, buffer.data(), kRequest * 2 * sizeof(float), 0.25);
}

} // namespace

// A button started and stopped over a bed on a bus that 1 or 2 outputs read (through splits, as the program's
// buses are): what each output's device does to write the change into its 250 ms queue (the program's), which
// every change made late waits for. One change (a start or a stop) per iteration, made on every output.
void BM_LateChangeOnABus(benchmark::State &state)
{
    SetUp();
    constexpr DWORD kQueued = 12000;
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kMixerFlags);
    std::vector<HSTREAM> outputs, splits;
    for (int i = 0; i < state.range(0); ++i) {
        outputs.push_back(BASS_Mixer_StreamCreate(48000, 2, kMixerFlags));
        splits.push_back(BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr));
        BASS_Mixer_StreamAddChannel(outputs.back(), splits.back(), BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER);
    }
    const DWORD sourceFlags = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;
    HSTREAM bed = BASS_StreamCreateFile(FALSE, benchfiles::Name(0).c_str(), 0, 0, kFileFlags);
    HSTREAM button = BASS_StreamCreateFile(FALSE, benchfiles::Name(1).c_str(), 0, 0, kFileFlags);
    if (!bus || !bed || !button)
        std::abort();
    BASS_Mixer_StreamAddChannel(bus, bed, sourceFlags);
    std::vector<float> buffer(2 * kQueued);
    PlayRequests(outputs, buffer, 100);
    bool playing = false;
    for (auto _ : state) {
        state.PauseTiming();
        // More than a queue between changes: each writes the whole queue again.
        PlayRequests(outputs, buffer, 30);
        QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
        if (playing) {
            BASS_Mixer_ChannelRemove(button);
        } else {
            BASS_ChannelSetPosition(button, 0, BASS_POS_BYTE);
            BASS_Mixer_StreamAddChannel(bus, button, sourceFlags);
        }
        QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
        playing = !playing;
        QBAUDIO_WaitReadAhead(10000);
        state.ResumeTiming();
        for (HSTREAM out : outputs)
            if (!QBAUDIO_MakeLate(out, buffer.data(), DWORD(buffer.size() * sizeof(float))))
                state.SkipWithError("the change was not made late");
    }
    state.counters["outputs"] = double(outputs.size());
    for (HSTREAM h : outputs)
        BASS_StreamFree(h);
    for (HSTREAM h : splits)
        BASS_StreamFree(h);
    BASS_StreamFree(bus);
    BASS_StreamFree(bed);
    BASS_StreamFree(button);
}
BENCHMARK(BM_LateChangeOnABus)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Talkover: the volume of three buses (each a mixer with its own level stage, read by the output through a
// split) changes at once, with 1, 2 or 3 of them playing a bed. What the output's device does to write it into
// its 250 ms queue.
void BM_LateVolumeOfThreeBuses(benchmark::State &state)
{
    SetUp();
    constexpr DWORD kQueued = 12000;
    HSTREAM output = BASS_Mixer_StreamCreate(48000, 2, kMixerFlags);
    std::vector<HSTREAM> streams, levels;
    for (int i = 0; i < 3; ++i) {
        HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kMixerFlags);
        HSTREAM leveled = BASS_Mixer_StreamCreate(96000, 2, kMixerFlags);
        HSTREAM split = BASS_Split_StreamCreate(leveled, BASS_STREAM_DECODE, nullptr);
        BASS_Mixer_StreamAddChannel(leveled, bus, BASS_MIXER_CHAN_BUFFER);
        BASS_Mixer_StreamAddChannel(output, split, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER);
        if (i < state.range(0)) {
            HSTREAM bed = BASS_StreamCreateFile(FALSE, benchfiles::Name(i).c_str(), 0, 0, kFileFlags);
            if (!bed)
                std::abort();
            BASS_Mixer_StreamAddChannel(bus, bed, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER);
            streams.push_back(bed);
        }
        streams.insert(streams.end(), {split, leveled, bus});
        levels.push_back(bus);
    }
    std::vector<float> buffer(2 * kQueued);
    PlayRequests({output}, buffer, 100);
    bool lowered = false;
    for (auto _ : state) {
        state.PauseTiming();
        PlayRequests({output}, buffer, 30);
        lowered = !lowered;
        QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
        for (HSTREAM bus : levels)
            BASS_ChannelSetAttribute(bus, BASS_ATTRIB_VOL, lowered ? 0.2f : 1.0f);
        QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
        state.ResumeTiming();
        if (!QBAUDIO_MakeLate(output, buffer.data(), DWORD(buffer.size() * sizeof(float)))) {
            state.SkipWithError("the change was not made late");
            break;
        }
    }
    state.counters["playing"] = double(state.range(0));
    BASS_StreamFree(output);
    for (HSTREAM h : streams)
        BASS_StreamFree(h);
}
BENCHMARK(BM_LateVolumeOfThreeBuses)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
