/*
 * Reads tags and decoded lengths of sound files through BASS and turns them into playlist tracks.
 * A single file goes through ProbeAudioFile; qbrAudioProbes spreads many over worker threads, and
 * a finished result can be handed to a track, whose TakeProbe fills in texts and length. Length
 * follows from cue points, tempo and probed size, at creation and again when a setter changes one
 * of them. File tracks and copies join one shared list that takes no lock, so create and destroy
 * them on one thread at a time.
 */
#include "audio/AudioTrack.h"

#include "audio/AudioFormats.h"
#include "audio/AudioHelpers.h"
#include "app/QuenbarLog.h"

#include <bass.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

qbrAudioFileInfo ProbeAudioFile(const wxString& path)
{
    qbrAudioFileInfo info;
    if (path.empty())
        return info;
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data())
        return info;
    // Decoding to float sets the unit of all byte positions here: 44100 Hz stereo is 44100 * 2 * 4
    // = 352800 bytes per second.
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, name.data(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (!stream)
        return info;
    info.opened = true;
    info.artist = ReadTag(stream, "%ARTI");
    info.title = ReadTag(stream, "%TITL");
    info.comment = ReadTag(stream, "%CMNT");
    const QWORD bytes = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const QWORD second = BASS_ChannelSeconds2Bytes(stream, 1.0);
    // BASS reports failure as -1 cast to QWORD. The tags are still kept then, and ApplyLength
    // leaves the track's length alone.
    if (bytes != static_cast<QWORD>(-1) && second != static_cast<QWORD>(-1) && second > 0) {
        info.lengthKnown = true;
        info.lengthBytes = static_cast<int64_t>(bytes);
        info.bytesPerSecond = static_cast<double>(second);
    }
    BASS_StreamFree(stream);
    return info;
}

size_t UsableCores()
{
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::max(1, CPU_COUNT(&set));
    return cores;
}

std::vector<qbrAudioFileInfo> ProbeAudioFiles(const std::vector<wxString>& paths)
{
    return ForEachFile<qbrAudioFileInfo>(paths, [](const wxString& path) { return ProbeAudioFile(path); });
}

qbrAudioProbes::qbrAudioProbes(std::vector<wxString> paths)
    : m_paths(std::move(paths)), m_results(m_paths.size()), m_done(new std::atomic<bool>[m_paths.size()]())
{
    // The thread calling Take is the remaining worker. With 8 cores and 3 paths this gives min(8,
    // 4) - 1 = 3 threads; with one core or no paths it gives 0, and Take does any probing itself.
    const size_t workers = std::min(UsableCores(), m_paths.size() + 1) - 1;
    for (size_t t = 0; t < workers; ++t)
        m_workers.emplace_back([this] {
            while (!m_stop.load(std::memory_order_relaxed) && ProbeNext()) {
            }
        });
}

qbrAudioProbes::~qbrAudioProbes()
{
    // Workers look at the flag only between files, so the join can last as long as the probe under
    // way. It must finish before the members they use are destroyed.
    m_stop = true;
    for (std::thread& worker : m_workers)
        worker.join();
}

bool qbrAudioProbes::ProbeNext()
{
    // The atomic increment gives each index to exactly one thread, so result slots need no lock.
    const size_t i = m_next++;
    if (i >= m_paths.size())
        return false;
    m_results[i] = RunWorker(
        "Reading a sound file", [&] { return ProbeAudioFile(m_paths[i]); }, [] { return qbrAudioFileInfo{}; });
    {
        // Setting the flag under the mutex keeps it from falling between a waiter's check and its
        // sleep, which would lose the wake-up. The release store pairs with the acquire in Take
        // and makes the result visible there.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done[i].store(true, std::memory_order_release);
    }
    m_finished.notify_all();
    return true;
}

const qbrAudioFileInfo& qbrAudioProbes::Take(size_t i)
{
    // `i` must be below Count(). The file probed here may be another than `i`, as paths are handed
    // out in order. The returned reference lives as long as this object.
    while (!m_done[i].load(std::memory_order_acquire)) {
        if (ProbeNext())
            continue;
        // Every path is taken: this one is on another thread.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [&] { return m_done[i].load(std::memory_order_acquire); });
    }
    return m_results[i];
}

double ComputeTrackLength(int64_t start, int64_t end, int64_t fileBytes, double bytesPerSecond, float tempo)
{
    if (bytesPerSecond <= 0.0)
        return 0.0;
    // Negative positions count as unset; with both at least 0 the difference cannot overflow.
    start = std::max<int64_t>(0, start);
    end = std::max<int64_t>(0, end);
    if (end == 0)
        end = std::max<int64_t>(0, fileBytes);
    // A start beyond the end leaves nothing to play.
    const int64_t bytes = std::max<int64_t>(0, end - start);
    // Tempo 25 gives ratio 1.25: from byte 352800 to the end of a 3528000-byte file at 352800
    // bytes per second, 3175200 / 1.25 = 2540160 bytes, or 7.2 seconds. At -100 or below the ratio
    // isn't positive and the length is 0.
    const double ratio = tempo != 0.0f ? 1.0 + tempo / 100.0 : 1.0;
    if (ratio <= 0.0)
        return 0.0;
    const double scaled = std::floor(static_cast<double>(bytes) / ratio);
    return scaled / bytesPerSecond;
}

std::list<qbrAudioTrack*>& LiveAudioTracks()
{
    static std::list<qbrAudioTrack*> tracks;
    return tracks;
}

qbrAudioTrack::qbrAudioTrack(const wxString& path_, const wxString& description_, wxString* errors,
                             bool checkExtension)
    : path(path_), description(description_)
{
    Register();
    if (checkExtension && !IsSupportedAudioFile(path)) {
        TakeProbe(qbrAudioFileInfo{}, false, wxString(_("Not supported file extension at")) + " " + path, errors);
        return;
    }
    TakeProbe(ProbeAudioFile(path), true, wxString(), errors);
}

qbrAudioTrack::qbrAudioTrack(const wxString& path_, const wxString& description_, wxString* errors,
                             const qbrAudioFileInfo& probed, int64_t pointStart_, int64_t pointEnd_, float tempo_)
    : pointStart(pointStart_), pointEnd(pointEnd_), tempo(tempo_), path(path_), description(description_)
{
    Register();
    // Cue points and tempo are already set, so the length computed in here takes them into
    // account.
    TakeProbe(probed, true, wxString(), errors);
}

void qbrAudioTrack::TakeProbe(const qbrAudioFileInfo& info, bool titleFromFile, wxString error, wxString* errors)
{
    if (info.opened) {
        if (description.empty()) {
            description = info.artist;
            if (!info.artist.empty() && !info.title.empty())
                description += " - ";
            description += info.title;
        }
        comment = info.comment;
        ApplyLength(info);
        loaded = true;
    } else if (error.empty()) {
        error = wxString(_("Could not open file")) + " " + path + "!";
    }
    // Runs for files that failed to open too, so they still show a name: "/a/song.mp3" gives
    // "song".
    if (titleFromFile && description.empty())
        description = wxFileName(path).GetName();
    if (!loaded) {
        if (errors) {
            if (!errors->empty())
                *errors += "\n";
            *errors += error;
        } else {
            wxMessageBox(error, _("Error"), wxOK | wxICON_ERROR);
        }
    }
}

qbrAudioTrack::qbrAudioTrack(int cdDrive_, int cdTrack_, double lengthSeconds, const wxString& description_)
    : length(lengthSeconds), description(description_), loaded(true), cdDrive(cdDrive_), cdTrack(cdTrack_)
{
}

qbrAudioTrack::qbrAudioTrack(const qbrAudioTrack& other)
    : pointStart(other.pointStart), pointEnd(other.pointEnd), length(other.length), tempo(other.tempo),
      path(other.path), description(other.description), comment(other.comment), loaded(other.loaded),
      dragMarked(false), cdDrive(other.cdDrive), cdTrack(other.cdTrack)
{
    // The copy needs its own list entry; sharing the other's iterator would erase that entry
    // twice. A copied CD track is registered here as well.
    Register();
}

qbrAudioTrack::~qbrAudioTrack()
{
    if (registered)
        LiveAudioTracks().erase(liveEntry);
}

void qbrAudioTrack::Register()
{
    std::list<qbrAudioTrack*>& live = LiveAudioTracks();
    liveEntry = live.insert(live.end(), this);
    registered = true;
}

void qbrAudioTrack::SetPointStart(int64_t bytes)
{
    if (bytes == pointStart)
        return;
    pointStart = bytes;
    RecalcLength();
}

void qbrAudioTrack::SetPointEnd(int64_t bytes)
{
    if (bytes == pointEnd)
        return;
    pointEnd = bytes;
    RecalcLength();
}

void qbrAudioTrack::SetTempo(float percent)
{
    if (percent == tempo && !std::isnan(percent))
        return;
    tempo = percent;
    RecalcLength();
}

void qbrAudioTrack::RecalcLength()
{
    Log("Recalcing length of track (not in creation)");
    // A CD track has an empty path, so the probe comes back unopened and the length given at
    // construction stays.
    const qbrAudioFileInfo info = ProbeAudioFile(path);
    if (info.opened)
        ApplyLength(info);
}

void qbrAudioTrack::ApplyLength(const qbrAudioFileInfo& info)
{
    if (info.lengthKnown)
        length = ComputeTrackLength(pointStart, pointEnd, info.lengthBytes, info.bytesPerSecond, tempo);
}

qbrPlaylist::qbrPlaylist() : name(_("New playlist")) {}

qbrPlaylist::~qbrPlaylist()
{
    // Each pointer may stand in only one playlist, and only once, or it would be deleted twice.
    for (qbrAudioTrack* track : tracks)
        delete track;
}
