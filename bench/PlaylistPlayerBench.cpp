// What Next() of a list player costs the GUI thread: it starts the preloaded track and preloads the
// following one, here a 60-minute MP3 with Auto cue on (silence at its start and end to trim).
// Goal: under 200 ms per Next(). Run under a display (xvfb-run); needs ffmpeg to make the MP3 once.
#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "listplayer/PlaylistPlayer.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Times Next() on a real list player module whose tracks are an hour-long MP3. main prepares the
// surroundings first: a silent log, a private configuration file, no message boxes, and BASS. The
// benchmark then builds a dummy output, a playlist of two tracks and the module, and preloads once
// before the clock starts. LongMp3 makes the test file on the first run and returns the kept one
// afterwards, so only that run pays for the encoding.
constexpr int kRate = 44100;
constexpr int kMinutes = 60;

std::string Dir()
{
    const char* dir = std::getenv("QUENBAR_BENCH_DIR");
    return dir ? dir : "/tmp/quenbar-bench";
}

// Written once and kept: 3 s of silence, a tone, 3 s of silence.
std::string LongMp3()
{
    const std::string path = Dir() + "/hour.mp3";
    struct stat st;
    // An empty file does not count as made, so it is generated again.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    mkdir(Dir().c_str(), 0755);
    const std::string wav = path + ".src.wav";
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
    // One second of stereo, 88200 floats, reused for each second so that the hour is never held in
    // memory.
    std::vector<float> block(2 * kRate);
    const int seconds = kMinutes * 60;
    for (int s = 0; s < seconds; ++s) {
        const bool silent = s < 3 || s >= seconds - 3;
        for (int n = 0; n < kRate; ++n) {
            // The sample index counts from the start of the file, so the sine runs on across
            // blocks without clicks. It stays below 3600 * 44100 = 158760000, which fits an int.
            const float v = silent ? 0.0f : float(0.3 * std::sin(2 * M_PI * 440.0 * double(s * kRate + n) / kRate));
            block[size_t(n) * 2] = v;
            block[size_t(n) * 2 + 1] = v;
        }
        sf_writef_float(file, block.data(), kRate);
    }
    sf_close(file);
    // The WAV is removed only when the encoding succeeded.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -i '" + wav + "' -b:a 128k '" + path + "' && rm -f '" + wav + "'";
    if (std::system(command.c_str()) != 0)
        std::abort();
    return path;
}

void BM_NextWithPreloadOfAnHourLongMp3(benchmark::State& state)
{
    PellwickWXApp& app = wxGetApp();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.samplerate = 96000;
    output->Init(config, true);

    auto* playlist = new qbrPlaylist;
    playlist->name = "Hours";
    const wxString path = wxString::FromUTF8(LongMp3());
    wxString errors;
    for (int i = 0; i < 2; ++i)
        playlist->tracks.push_back(new qbrAudioTrack(path, wxString::Format("Hour %d", i + 1), &errors, false));
    app.GetPlaylists().push_back(playlist);

    auto* module = new QuenbarModulePlaylistPlayer(frame, 1);
    module->LoadSettings();
    // Auto cue is on before the first preload, and that preload is outside the timed loop, so the
    // first Next() already finds a track ready like the later ones.
    module->autoCueCheck->SetValue(true);
    module->PrepareNext(0);

    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        module->Next();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
        // Checked after the time is taken: a Next() that preloaded nothing would look fast without
        // having done the work.
        if (!module->preloadedPlayer)
            state.SkipWithError("no preload");
    }
    state.counters["worst_ms"] = worst;

    // The module goes first, while the playlist and the output it was set up with still exist.
    delete module;
    app.GetShowLists().Clear();
    app.m_hardwareOutputs.clear();
    delete output;
    frame->Destroy();
}

// The manual time covers Next() alone; worst_ms is kept beside the mean because one slow call
// would vanish in an average of ten.
BENCHMARK(BM_NextWithPreloadOfAnHourLongMp3)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "playlist_player_bench needs a display (run it under xvfb-run)\n");
        return 1;
    }
    // SetActiveTarget hands back the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(new QuietLog);
    // Routes of the bench's bus go to a throw-away file, not the user's configuration.
    const std::string config = Dir() + "/bench.conf";
    // The result is ignored, since the folder may exist from an earlier run.
    mkdir(Dir().c_str(), 0755);
    delete wxConfigBase::Set(
        new wxFileConfig("Quenbar", "Pellwick", wxString::FromUTF8(config), wxString(), wxCONFIG_USE_LOCAL_FILE));
    // An empty handler, so no dialog can wait for a click during an unattended run.
    SetAudioMessageBox([](const wxString&, const wxString&, long) {});
    wxGetApp().InitBass();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete wxConfigBase::Set(nullptr);
    return 0;
}
