/*
 * Builds tracks from files or CD entries and keeps the length of file tracks in step with their
 * start, end and tempo. The setters store a changed value, then probe the file again and pass the
 * result through ApplyLength to ComputeTrackLength. Loading a file goes the same way without the
 * setters. Playlists own their tracks, while the live list only points at them.
 */
#include "AudioTrack.h"

#include "QuenbarLog.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cmath>

qbrAudioFileInfo ProbeAudioFileWithoutEngine(const wxString& path)
{
    // Only whether the file opens is found out here; the other fields keep their defaults.
    qbrAudioFileInfo info;
    if (path.empty() || !wxFileName::FileExists(path))
        return info;
    // Silences wxWidgets logging until the function returns, so a failed open shows only in the
    // result.
    wxLogNull quiet;
    wxFFile file(path, "rb");
    info.opened = file.IsOpened();
    return info;
}

bool IsKnownAudioExtensionWithoutEngine(const wxString& path)
{
    static const char* const kExtensions[] = {"wav", "aif", "aiff", "mp3", "mp2", "mp1", "ogg", "flac"};
    const wxString extension = wxFileName(path).GetExt().Lower();
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* known) { return extension == known; });
}

// An end of 0 means the end of the file, and tempo is a change in percent. With start 0, end 0,
// 1764000 file bytes, 176400 bytes a second and tempo 25, the ratio is 1.25, which leaves 1411200
// bytes, or 8 seconds. A tempo of -100 or less gives 0.
double ComputeTrackLength(int64_t start, int64_t end, int64_t fileBytes, double bytesPerSecond, float tempo)
{
    if (bytesPerSecond <= 0.0)
        return 0.0;
    if (end == 0)
        end = fileBytes;
    // A start beyond the end leaves nothing to play.
    const int64_t bytes = std::max<int64_t>(0, end - start);
    const double ratio = tempo != 0.0f ? 1.0 + tempo / 100.0 : 1.0;
    if (ratio <= 0.0)
        return 0.0;
    const double scaled = std::floor(static_cast<double>(bytes) / ratio);
    return scaled / bytesPerSecond;
}

std::list<qbrAudioTrack*>& LiveAudioTracks()
{
    // Made on first use, so it exists even for a track built during static initialisation.
    static std::list<qbrAudioTrack*> tracks;
    return tracks;
}

qbrAudioTrack::qbrAudioTrack(const wxString& path_, const wxString& description_, wxString* errors,
                             bool checkExtension)
    : path(path_), description(description_)
{
    LiveAudioTracks().push_back(this);
    wxString error = _("Unknown error");
    bool titleFromFile = true;
    if (checkExtension && !IsKnownAudioExtensionWithoutEngine(path)) {
        error = wxString(_("Not supported file extension at")) + " " + path;
        // A refused extension leaves the description empty, whereas a file that can't be opened
        // still gets its file name as one.
        titleFromFile = false;
    } else {
        const qbrAudioFileInfo info = ProbeAudioFileWithoutEngine(path);
        if (info.opened) {
            if (description.empty()) {
                // Artist and title are joined as "artist - title"; if one is missing, the other
                // stands alone without the dash.
                description = info.artist;
                if (!info.artist.empty() && !info.title.empty())
                    description += " - ";
                description += info.title;
            }
            comment = info.comment;
            ApplyLength(info);
            loaded = true;
        } else {
            error = wxString(_("Could not open file")) + " " + path + "!";
        }
    }
    if (titleFromFile && description.empty())
        description = wxFileName(path).GetName();
    if (!loaded) {
        // With a string to collect in, errors add up one per line and no box interrupts the
        // caller.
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

// Takes the length over without probing the file, and starts unmarked for dragging. The copy must
// list itself, since the live list holds addresses.
qbrAudioTrack::qbrAudioTrack(const qbrAudioTrack& other)
    : pointStart(other.pointStart), pointEnd(other.pointEnd), length(other.length), tempo(other.tempo),
      path(other.path), description(other.description), comment(other.comment), loaded(other.loaded),
      dragMarked(false), cdDrive(other.cdDrive), cdTrack(other.cdTrack)
{
    LiveAudioTracks().push_back(this);
}

qbrAudioTrack::~qbrAudioTrack()
{
    LiveAudioTracks().remove(this);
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
    const qbrAudioFileInfo info = ProbeAudioFileWithoutEngine(path);
    // If the file no longer opens, the previous length stays.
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
    // Tracks must come from new and belong to one playlist only, or they would be deleted twice.
    for (qbrAudioTrack* track : tracks)
        delete track;
}
