// The mixer on the JACK driver under load: a dummy server at 48 kHz with 256-frame periods, four stereo
// outputs fed by four buses, two stereo inputs routed to the first output, and the first output's bus
// recorded to MP3. Reports the server's xruns and its DSP load (the callback's share of each period) over the run
// (QUENBAR_BENCH_SECONDS, default 60; QUENBAR_BENCH_RECORD=0 runs without the recording). Needs jackd; run under a
// display (xvfb-run).
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <bassasio.h>
#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Four sine tones and two capture pairs run through the program's own bus and output classes while
// a private jackd child process drives them in real time. MixerOnJack starts the server, opens a
// second client just to watch it, builds outputs, then buses, then inputs, and afterwards only
// sleeps and samples the load. Xruns arrive by callback in a global counter that the run resets
// and reads. Teardown goes the other way: inputs, buses, outputs, and the server last.
struct Sine {
    double phase = 0;
    double step = 0;
};
DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *s = static_cast<Sine *>(user);
    auto *f = static_cast<float *>(buffer);
    // The length is in bytes, so length / 4 floats are filled in left and right pairs: 2048 bytes
    // are 512 floats, or 256 frames.
    for (DWORD i = 0; i + 1 < length / 4; i += 2) {
        f[i] = f[i + 1] = 0.2f * float(std::sin(s->phase));
        // Wrapped to one turn, so the phase stays small and keeps its precision over a long run.
        s->phase = std::fmod(s->phase + s->step, 2 * M_PI);
    }
    return length;
}

// Atomic because JACK calls OnXrun on a thread of its own while the benchmark thread reads the
// count.
std::atomic<int> g_xruns{0};
int OnXrun(void *)
{
    g_xruns++;
    return 0;
}

pid_t StartServer(const std::string &name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // The 8 playback and 4 capture ports match four stereo outputs and two stereo inputs; a
        // period lasts 256 / 48000 s, about 5.3 ms. execlp returns only on failure, and _exit then
        // ends the child without running exit handlers copied from the parent.
        execlp("jackd", "jackd", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", "-P", "8", "-C", "4",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void MixerOnJack(benchmark::State &state)
{
    const char *env = std::getenv("QUENBAR_BENCH_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    const std::string server = "qbbench-" + std::to_string(getpid());
    // Set before the fork, so jackd inherits both variables, and clients in this process that name
    // no server reach this one. The pid keeps parallel runs apart.
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const pid_t jackd = StartServer(server);
    jack_client_t *watch = nullptr;
    // The server needs a moment to come up: at most 100 tries, 50 ms apart, about 5 s.
    // JackNoStartServer keeps a failed try from launching another server.
    for (int i = 0; i < 100 && !watch; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        jack_status_t status;
        watch = jack_client_open("watch", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    }
    if (!watch) {
        state.SkipWithError("jackd did not start");
        kill(jackd, SIGTERM);
        waitpid(jackd, nullptr, 0);
        return;
    }
    // JACK takes callbacks only while the client is not yet active.
    jack_set_xrun_callback(watch, &OnXrun, nullptr);
    jack_activate(watch);

    wxInitializer init;
    wxLogNull quiet;
    PellwickWXApp &app = wxGetApp();
    BASS_Init(0, 48000, 0, nullptr, nullptr);
    app.m_recordingMp3Bitrate = "192";
    const auto asio = [&](const wxString &caption, int first) {
        mixerChannelConfig c;
        c.driver = "asio";
        c.uuid = "jack:" + server;
        c.caption = caption;
        c.channel1 = first;
        c.channel2 = first + 1;
        c.samplerate = 48000;
        return c;
    };
    for (int o = 0; o < 4; ++o) {
        auto *output = new qbrAudioOutput("out");
        app.m_hardwareOutputs.push_back(output);
        output->Init(asio(wxString::Format("Out %d", o + 1), 2 * o), true);
    }
    // Sized once and not grown later, because each stream is given the address of its element.
    std::vector<Sine> sines(4);
    std::vector<outputVirtual *> buses;
    for (int b = 0; b < 4; ++b) {
        // Radians per frame: bus 0 plays 220 Hz, bus 3 plays 880 Hz.
        sines[size_t(b)].step = 2 * M_PI * (220.0 * (b + 1)) / 48000.0;
        auto *bus = new outputVirtual("bus");
        app.m_buses.push_back(bus);
        buses.push_back(bus);
        const HSTREAM tone =
            BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, &sines[size_t(b)]);
        BASS_ChannelSetDevice(tone, 0);
        bus->AddSource(tone);
        bus->ConnectOutput(unsigned(b));
    }
    for (int i = 0; i < 2; ++i) {
        auto *input = new qbrAudioInput("in");
        input->Init(asio(wxString::Format("In %d", i + 1), 2 * i), true);
        app.m_hardwareInputs.push_back(input);
        app.m_buses.push_back(input);
        input->ConnectOutput(0);
    }
    const std::string mp3 = "/tmp/quenbar-mixer-bench-" + std::to_string(getpid()) + ".mp3";
    // A multi-channel output has no leveled stream to record; the bus that feeds it is recorded instead, which
    // puts the encoder's tap on the driver's thread all the same.
    // QUENBAR_BENCH_RECORD=0 leaves the recording out, for comparison.
    const char *record = std::getenv("QUENBAR_BENCH_RECORD");
    // With "0" the && stops before StartRecording is called; a failed start also leaves this
    // false, so the counter tells whether the run really recorded.
    const bool recording = (!record || std::string(record) != "0") && buses[0]->StartRecording(wxString::FromUTF8(mp3));

    double loadSum = 0, loadMax = 0;
    int samples = 0;
    for (auto _ : state) {
        // Xruns from the set-up above are left out of the result.
        g_xruns = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double load = jack_cpu_load(watch);
            loadSum += load;
            loadMax = std::max(loadMax, load);
            ++samples;
        }
        state.SetIterationTime(double(seconds));
    }
    state.counters["xruns"] = g_xruns.load();
    // A run of 0 seconds takes no samples, hence the guard against dividing by zero.
    state.counters["dsp_load_avg_pct"] = samples ? loadSum / samples : 0;
    state.counters["dsp_load_max_pct"] = loadMax;
    state.counters["recording"] = recording ? 1 : 0;
    QWORD mp3Bytes = 0;
    if (FILE *f = std::fopen(mp3.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        mp3Bytes = QWORD(std::ftell(f));
        std::fclose(f);
    }
    state.counters["mp3_kbytes"] = double(mp3Bytes) / 1024.0;
    // With four outputs and two inputs, 6 means that the whole mixer was running.
    int started = 0;
    for (qbrAudioOutput *o : app.m_hardwareOutputs)
        started += o->IsStarted();
    for (qbrAudioInput *i : app.m_hardwareInputs)
        started += i->IsStarted();
    state.counters["channels_started"] = started;

    // The inputs are in two lists but are deleted once, through m_hardwareInputs; m_buses is
    // emptied first so that it holds no pointer to a deleted bus or input.
    buses[0]->StopRecording();
    app.m_buses.clear();
    for (qbrAudioInput *input : app.m_hardwareInputs)
        delete input;
    app.m_hardwareInputs.clear();
    for (outputVirtual *bus : buses)
        delete bus;
    while (!app.m_hardwareOutputs.empty()) {
        delete app.m_hardwareOutputs.back();
        app.m_hardwareOutputs.pop_back();
    }
    std::remove(mp3.c_str());
    jack_client_close(watch);
    kill(jackd, SIGTERM);
    waitpid(jackd, nullptr, 0);
}

BENCHMARK(MixerOnJack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
