#pragma once

#include "app/WorkerThreads.h"

#include <wx/string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What the audio engine tells about a file: whether it opens for decoding, its tags and its size.
struct qbrAudioFileInfo {
    bool opened = false;
    wxString artist;
    wxString title;
    wxString comment;
    bool lengthKnown = false;
    int64_t lengthBytes = 0;     // decoded 32-bit float stream, all channels
    double bytesPerSecond = 0.0; // of that stream
};

// Opens the file as a decoding float stream for its tags and length, then frees the stream.
qbrAudioFileInfo ProbeAudioFile(const wxString& path);
// ProbeAudioFile for every path, on as many threads as there are cores; results in the order of `paths`.
std::vector<qbrAudioFileInfo> ProbeAudioFiles(const std::vector<wxString>& paths);

// Probes files on background threads, one fewer than the cores, in the order of `paths`, while the caller
// takes the results one by one; a caller waiting for a result probes the next file itself. Destroying it
// stops the probes not yet started and waits for the others.
class qbrAudioProbes {
public:
    explicit qbrAudioProbes(std::vector<wxString> paths);
    ~qbrAudioProbes();
    qbrAudioProbes(const qbrAudioProbes&) = delete;
    qbrAudioProbes& operator=(const qbrAudioProbes&) = delete;

    size_t Count() const { return m_paths.size(); }
    const wxString& Path(size_t i) const { return m_paths[i]; }
    // The probe of path `i`, once it is done.
    const qbrAudioFileInfo& Take(size_t i);

private:
    // Probes the next path not yet taken by any thread; false when every path is taken.
    bool ProbeNext();

    const std::vector<wxString> m_paths;
    std::vector<qbrAudioFileInfo> m_results;
    std::unique_ptr<std::atomic<bool>[]> m_done;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::vector<std::thread> m_workers;
};

// The cores this process may run on (a taskset may give it fewer than the machine has).
size_t UsableCores();

// `work(path)` for every path, on as many threads as there are cores; results in the order of `paths`.
template <typename Result, typename Work>
std::vector<Result> ForEachFile(const std::vector<wxString>& paths, Work work)
{
    std::vector<Result> results(paths.size());
    const size_t threads = std::min(UsableCores(), paths.size());
    if (threads <= 1) {
        for (size_t i = 0; i < paths.size(); ++i)
            results[i] = work(paths[i]);
        return results;
    }
    // Each thread takes the next path not yet taken; every result has its own slot. A file whose work
    // fails keeps the empty result.
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < paths.size(); i = next++)
            results[i] = RunWorker(
                "Reading a sound file", [&] { return work(paths[i]); }, [] { return Result{}; });
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& thread : pool)
        thread.join();
    return results;
}

// Playable length in seconds from `start` to `end` (0 = end of file) at `tempo` percent.
double ComputeTrackLength(int64_t start, int64_t end, int64_t fileBytes, double bytesPerSecond, float tempo);

// One entry of a playlist: a file or an audio CD track. Cue points are 64-bit so that points
// beyond about 100 minutes of stereo float data stay exact.
class qbrAudioTrack {
public:
    // From a file. `errors` collects failure texts line by line; without it a box shows them.
    qbrAudioTrack(const wxString& path, const wxString& description, wxString* errors, bool checkExtension);
    // From a file already probed (no extension check), with the cue points and tempo a show stores: the
    // same track as the constructor above followed by the setters, without opening the file again.
    qbrAudioTrack(const wxString& path, const wxString& description, wxString* errors, const qbrAudioFileInfo& probed,
                  int64_t pointStart, int64_t pointEnd, float tempo);
    // An audio CD track; not registered among the live tracks.
    qbrAudioTrack(int cdDrive, int cdTrack, double lengthSeconds, const wxString& description);
    qbrAudioTrack(const qbrAudioTrack& other);
    qbrAudioTrack& operator=(const qbrAudioTrack&) = delete;
    ~qbrAudioTrack();

    void SetDescription(const wxString& text) { description = text; }
    void SetComment(const wxString& text) { comment = text; }
    void SetPath(const wxString& text) { path = text; }
    void SetDragMarked(bool marked) { dragMarked = marked; }
    void SetPointStart(int64_t bytes);
    void SetPointEnd(int64_t bytes);
    void SetTempo(float percent);
    float GetTempo() const { return tempo; }
    // Reopens the file to recompute `length`; keeps the old value when the file cannot be read.
    void RecalcLength();

    int64_t pointStart = 0;
    int64_t pointEnd = 0;
    double length = 0.0;
    float tempo = 0.0f;
    wxString path;
    wxString description;
    wxString comment;
    bool loaded = false;
    bool dragMarked = false;
    int cdDrive = -1;
    int cdTrack = -1;

private:
    void ApplyLength(const qbrAudioFileInfo& info);
    void Register();
    // Tags, title and length from the probe; the error text when it failed.
    void TakeProbe(const qbrAudioFileInfo& info, bool titleFromFile, wxString error, wxString* errors);

    // Where the track stands among the live tracks, so that leaving takes constant time.
    std::list<qbrAudioTrack*>::iterator liveEntry;
    bool registered = false;
};

// Every track made from a file or copied, in creation order; the list does not own them.
std::list<qbrAudioTrack*>& LiveAudioTracks();

// A named list of tracks shared by all list players; it owns its tracks.
class qbrPlaylist {
public:
    qbrPlaylist();
    qbrPlaylist(const qbrPlaylist&) = delete;
    qbrPlaylist& operator=(const qbrPlaylist&) = delete;
    ~qbrPlaylist();

    wxString name;
    int cdDrive = -1;
    std::vector<qbrAudioTrack*> tracks;
    int onEnd = -1; // -1: start again at the top; n: switch to playlist n
    // An end rule stored as text (which starts the playlist again): written back as read while
    // `onEnd` stays -1.
    std::optional<wxString> storedOnEnd;
};
