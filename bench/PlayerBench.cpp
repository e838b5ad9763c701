// What players cost the machine between events: a jingle bank of loaded idle players, with and without
// a few players sounding through a bus and a dummy output, against plain always-running 1 ms timers.
// Reports CPU seconds per second of wall time (1.0 = one core busy). Run under a display (xvfb-run).
#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <benchmark/benchmark.h>

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kIdlePlayers = 200;
constexpr int kPlayingPlayers = 8;
constexpr int kRunMs = 3000;

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs the toolkit's event loop for `ms` and returns CPU seconds per wall second.
double CpuPerWall(int ms)
{
    wxEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(ms);
    const double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    loop.Run();
    return (CpuSeconds() - cpu0) / (WallSeconds() - wall0);
}

// A 2 s stereo 16-bit tone at 96 kHz.
std::string ToneFile()
{
    static const std::string path = [] {
        const std::string p = "/tmp/quenbar-player-bench-" + std::to_string(getpid()) + ".wav";
        const uint32_t frames = 2 * 96000;
        std::string data;
        for (uint32_t i = 0; i < frames; ++i) {
            const int16_t v = int16_t(8000 * ((i / 48) % 2 ? 1 : -1));
            for (int c = 0; c < 2; ++c) {
                data.push_back(char(v & 0xFF));
                data.push_back(char((v >> 8) & 0xFF));
            }
        }
        auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
        std::string file = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(2) +
                           u32(96000) + u32(96000 * 4) + u16(4) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
        std::ofstream(p, std::ios::binary).write(file.data(), std::streamsize(file.size()));
        return p;
    }();
    return path;
}

// A frame that receives the players' events, a bus and a dummy output that pulls it every 100 ms.
struct Stage {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    qbrAudioOutput* output = new qbrAudioOutput("Dummy");
    outputVirtual* bus = new outputVirtual("bank");
    std::vector<std::unique_ptr<bassplayer>> players;

    Stage()
    {
        PellwickWXApp& app = wxGetApp();
        app.m_hardwareOutputs.push_back(output);
        mixerChannelConfig config;
        config.driver = "dummy";
        config.uuid = "dummy";
        config.samplerate = 96000;
        output->Init(config, true);
        bus->ConnectOutput(unsigned(app.m_hardwareOutputs.size() - 1));
    }
    ~Stage()
    {
        players.clear();
        delete bus;
        auto& outputs = wxGetApp().m_hardwareOutputs;
        outputs.erase(std::remove(outputs.begin(), outputs.end(), output), outputs.end());
        delete output;
        frame->Destroy();
    }
    void AddPlayers(int count, bool play)
    {
        for (int i = 0; i < count; ++i) {
            auto player = std::make_unique<bassplayer>(frame, bus);
            player->LoadFile(ToneFile(), "bench", false, false, false, 0, 0);
            if (play) {
                player->SetLoop(true);
                player->Play(0);
            }
            players.push_back(std::move(player));
        }
    }
};

void BM_IdlePlayers(benchmark::State& state)
{
    Stage stage;
    stage.AddPlayers(kIdlePlayers, false);
    double ratio = 0;
    for (auto _ : state)
        ratio = CpuPerWall(kRunMs);
    state.counters["cpu_per_wall"] = ratio;
}

void BM_IdleAndPlayingPlayers(benchmark::State& state)
{
    Stage stage;
    stage.AddPlayers(kIdlePlayers, false);
    stage.AddPlayers(kPlayingPlayers, true);
    double ratio = 0;
    for (auto _ : state)
        ratio = CpuPerWall(kRunMs);
    state.counters["cpu_per_wall"] = ratio;
}

// The same number of 1 ms timers that never stop, as a player bank would run if every timer ran always.
void BM_AlwaysRunningTimers(benchmark::State& state)
{
    std::vector<std::unique_ptr<wxTimer>> timers;
    for (int i = 0; i < kIdlePlayers; ++i) {
        timers.push_back(std::make_unique<wxTimer>());
        timers.back()->Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
        timers.back()->Start(1);
    }
    double ratio = 0;
    for (auto _ : state)
        ratio = CpuPerWall(kRunMs);
    state.counters["cpu_per_wall"] = ratio;
}

BENCHMARK(BM_IdlePlayers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleAndPlayingPlayers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AlwaysRunningTimers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Log lines would cost more than what is measured.
class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "player_bench needs a display (run it under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new QuietLog);
    SetAudioMessageBox([](const wxString&, const wxString&, long) {});
    wxGetApp().InitBass();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(ToneFile().c_str());
    return 0;
}
