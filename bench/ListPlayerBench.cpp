// The playlist view over a long playlist, and the import of many files.
//  - RefreshList(true) and one page of texts and attributes of a 10 000-track playlist (goal: under 10 ms each),
//    so that a drag over a long list stays fluid;
//  - an import of 1 000 generated files: files per second, and how often each file was opened (inotify).
// Run under a display (xvfb-run).
#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "tracks/Import.h"
#include "listplayer/PlaylistCtrl.h"

#include <benchmark/benchmark.h>

#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 10000;
constexpr int kFiles = 1000;

class Owner : public wxPanel, public qbrPlaylistOwner {
public:
    explicit Owner(wxWindow *parent) : wxPanel(parent) {}
    qbrPlaylist *GetCurrentPlaylist() const override { return playlist; }
    qbrAudioTrack *GetCurrentTrack() const override { return current; }
    qbrAudioTrack *GetNextTrack() const override { return next; }
    void AddFiles(const wxArrayString &, int) override {}
    qbrPlaylist *playlist = nullptr;
    qbrAudioTrack *current = nullptr;
    qbrAudioTrack *next = nullptr;
};

// A frame with one view of a playlist of `kTracks` tracks, scrolled to the middle with a few rows selected.
struct LongList {
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(500, 700));
    Owner *owner = new Owner(frame);
    playlistCtrl *list;
    qbrPlaylist playlist;

    LongList()
    {
        for (int i = 0; i < kTracks; ++i)
            playlist.tracks.push_back(new qbrAudioTrack(-1, i, 200.0 + i % 300, "Artist - Title " + std::to_string(i)));
        owner->playlist = &playlist;
        owner->current = playlist.tracks[kTracks / 2];
        owner->next = playlist.tracks[kTracks / 2 + 1];
        list = new playlistCtrl(owner, owner);
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        owner->SetSizer(sizer);
        auto *outer = new wxBoxSizer(wxVERTICAL);
        outer->Add(owner, 1, wxEXPAND);
        frame->SetSizer(outer);
        frame->Show();
        frame->Layout();
        list->RefreshList(true);
        list->SetNextRow(kTracks / 2);
        for (int row = kTracks / 2; row < kTracks / 2 + 5; ++row)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxTheApp->Yield(true);
    }
    ~LongList()
    {
        frame->Destroy();
        wxTheApp->Yield(true);
    }
};

void BM_RefreshLongList(benchmark::State &state)
{
    LongList view;
    for (auto _ : state) {
        view.list->RefreshList(true);
        for (int row = kTracks / 2; row < kTracks / 2 + 5; ++row)
            view.list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    state.counters["tracks"] = kTracks;
}

// The same with the repaint the refresh asks for (what a drag over the list costs per move of the hint row).
void BM_RefreshAndRepaintLongList(benchmark::State &state)
{
    LongList view;
    for (auto _ : state) {
        view.list->RefreshList(true);
        view.list->Update();
    }
    state.counters["tracks"] = kTracks;
}

void BM_OnePageOfTextsAndAttributes(benchmark::State &state)
{
    LongList view;
    const long top = view.list->GetTopItem();
    const long page = std::max(view.list->GetCountPerPage(), 1);
    for (auto _ : state) {
        for (long row = top; row < top + page; ++row) {
            for (long column = 0; column < 3; ++column)
                benchmark::DoNotOptimize(view.list->OnGetItemText(row, column));
            benchmark::DoNotOptimize(view.list->OnGetItemAttr(row));
        }
    }
    state.counters["rows"] = double(page);
}

// One 0.2 s stereo 16-bit WAV file per name.
void WriteWavFiles(const std::string &dir)
{
    std::filesystem::create_directories(dir);
    const uint32_t frames = 8820;
    std::string data(frames * 4, '\0');
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t(6000 * ((i / 50) % 2 ? 1 : -1));
        data[4 * i] = data[4 * i + 2] = char(v & 0xFF);
        data[4 * i + 1] = data[4 * i + 3] = char((v >> 8) & 0xFF);
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::string header = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(2) +
                               u32(44100) + u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(uint32_t(data.size()));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir + "/file" + std::to_string(i) + ".wav", std::ios::binary) << header << data;
}

// Counts the opens of the files of one folder while it lives.
class OpenCounter {
public:
    explicit OpenCounter(const std::string &dir)
    {
        fd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(fd); }
    // Reads what arrived so far: opens per file name.
    void Drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (char *p = buffer; p < buffer + got;) {
                auto *event = reinterpret_cast<inotify_event *>(p);
                if (event->len)
                    ++opens[event->name];
                p += sizeof(inotify_event) + event->len;
            }
        }
    }
    std::map<std::string, int> opens;

private:
    int fd = -1;
};

void BM_ImportThousandFiles(benchmark::State &state)
{
    const std::string dir = "/tmp/quenbar-import-bench-" + std::to_string(getpid());
    WriteWavFiles(dir);
    double opensPerFile = 0;
    size_t imported = 0;
    for (auto _ : state) {
        OpenCounter counter(dir);
        std::vector<qbrAudioTrack *> tracks = ImportAudioFiles(wxArrayString(1, wxString(dir)), false, true);
        state.PauseTiming();
        imported = tracks.size();
        for (qbrAudioTrack *track : tracks)
            delete track;
        // Drained between calls too: the queue is bounded.
        counter.Drain();
        int total = 0;
        for (const auto &[name, count] : counter.opens)
            total += count;
        opensPerFile = double(total) / kFiles;
        state.ResumeTiming();
    }
    state.counters["tracks"] = double(imported);
    state.counters["files_per_second"] =
        benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["opens_per_file"] = opensPerFile;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_RefreshLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshAndRepaintLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePageOfTextsAndAttributes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportThousandFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString &, const wxLogRecordInfo &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    wxApp::SetInstance(new PellwickWXApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "listplayer_bench needs a display (run it under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new QuietLog);
    SetAudioMessageBox([](const wxString &, const wxString &, long) {});
    wxGetApp().InitBass();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
