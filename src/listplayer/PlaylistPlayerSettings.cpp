// The list player's rows in the eventset and the m3u export of its playlist.
#include "listplayer/PlaylistPlayer.h"

#include "audio/AudioTrack.h"
#include "window/Hotkey.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "midi/MidiTrigger.h"
#include "widgets/FadeTimeChoice.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// Builds a trigger from its saved text form. The caller owns the returned object and has to delete
// it.
midiTrigger* TriggerFromText(const wxString& text, const wxString& action, QuenbarModule* module)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return new midiTrigger(spec, action, module, nullptr);
}

} // namespace

// Handles one saved row. A name that matches none of the tests changes no setting, and if a name
// occurs twice the later row wins. The playlist name is only handed back through playlistName, so
// the switch can wait until the last row has been read.
void QuenbarModulePlaylistPlayer::ApplySetting(const wxString& name, const wxString& value, wxString& playlistName)
{
    PellwickWXApp& app = wxGetApp();
    // Only "1" has an effect here and in the next two tests: "0" or other text leaves the box as
    // it is rather than clearing it.
    if (name == "autodj" && value == "1")
        autoDjCheck->SetValue(true);
    if (name == "autogain" && value == "1")
        autoGainCheck->SetValue(true);
    if (name == "autotrim" && value == "1")
        autoCueCheck->SetValue(true);
    if (name == "fadetime") {
        crossfadeMs = LeadingInteger(value);
        // The choice takes an unsigned value, where -5 would turn into a huge number. A negative
        // time is therefore shown as 0, while crossfadeMs keeps the number as read.
        fadeTimeChoice->SetFadeTime(static_cast<unsigned>(std::max(0, crossfadeMs)));
    }
    if (name == "playlist")
        playlistName = value;
    if (name == "hotkey_next")
        app.SetHotkey("next", value, this);
    if (name == "hotkey_pauseplay")
        app.SetHotkey("pauseplay", value, this);
    // An empty value keeps the present trigger. Otherwise the old one is deleted first, since the
    // pointer is about to be overwritten.
    if (name == "midi_trigger_next" && !value.empty()) {
        delete nextMidiTrigger;
        nextMidiTrigger = TriggerFromText(value, "next", this);
    }
    if (name == "midi_trigger_pauseplay" && !value.empty()) {
        delete pausePlayMidiTrigger;
        pausePlayMidiTrigger = TriggerFromText(value, "pauseplay", this);
    }
    RebuildLabels();
}

bool QuenbarModulePlaylistPlayer::LoadSettings()
{
    PellwickWXApp& app = wxGetApp();
    bus = new outputVirtual(GetTitle());
    // The key is set before the bus is handed to the application, so it is registered with its
    // route already in place.
    bus->routeKey = GetKey();
    app.AddVirtualOutput(bus);

    wxString playlistName;
    // No rows without an open eventset (no show loaded): the module starts with its defaults.
    for (const auto& [name, value] : ReadSettingRows())
        ApplySetting(name, value, playlistName);
    // Runs after the loop, so the playlist row may stand anywhere among the others. Without such a
    // row the name passed is empty.
    SwitchPlaylistByName(playlistName);
    const int selection = UpdatePlaylistChoice();
    playlistChoice->SetSelection(selection);
    return true;
}

// Collects the rows under the names that ApplySetting tests for; a name changed on one side must
// be changed on the other. The base class is called last and gets the same deleteOnly flag.
bool QuenbarModulePlaylistPlayer::SaveSettings(bool deleteOnly)
{
    SettingRows rows;
    // A trigger that is not set gets no row at all, which leaves the pointer untouched on the next
    // load.
    if (nextMidiTrigger)
        rows.emplace_back("midi_trigger_next", MidiTriggerToString(nextMidiTrigger->spec));
    if (pausePlayMidiTrigger)
        rows.emplace_back("midi_trigger_pauseplay", MidiTriggerToString(pausePlayMidiTrigger->spec));
    rows.emplace_back("autodj", autoDjCheck->GetValue() ? "1" : "0");
    rows.emplace_back("autogain", autoGainCheck->GetValue() ? "1" : "0");
    rows.emplace_back("autotrim", autoCueCheck->GetValue() ? "1" : "0");
    rows.emplace_back("fadetime", wxString::Format("%d", crossfadeMs));
    rows.emplace_back("playlist", currentPlaylist ? currentPlaylist->name : wxString());
    // Bound values: the key and the texts come from files and users.
    WriteSettingRows(rows, deleteOnly);
    return QuenbarModule::SaveSettings(deleteOnly);
}

// ---------------------------------------------------------------------------------------------
// m3u export

namespace {

// Adds two lines for a track: length with description, then path. m3u must already be absolute,
// because relative paths are worked out from its folder.
void AppendM3UEntry(std::string& text, const qbrAudioTrack& track, const wxFileName& m3u, bool relative)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const long long seconds = static_cast<long long>(std::nearbyint(track.length));
    // A length of 2.5 is written as 2 and one of 3.5 as 4.
    text += "#EXTINF:" + std::to_string(seconds) + "," + track.description.utf8_string() + "\r\n";
    wxFileName file(track.path);
    file.MakeAbsolute();
    // A relative path cannot lead to another volume, so such a track keeps its absolute path. With
    // the list at /music/lists/x.m3u, /music/a.mp3 becomes ../a.mp3.
    if (relative && file.GetVolume() == m3u.GetVolume())
        file.MakeRelativeTo(m3u.GetPath());
    text += file.GetFullPath().utf8_string() + "\r\n";
}

} // namespace

// Gives the text without showing progress. ExportCurrentPlaylist runs the same header and loop
// itself to drive its dialog, so a format change outside AppendM3UEntry belongs in both. The
// pointers must not be null.
std::string BuildM3UText(const std::vector<qbrAudioTrack*>& tracks, const wxString& m3uPath, bool relative)
{
    wxFileName m3u(m3uPath);
    m3u.MakeAbsolute();
    std::string text = "#EXTM3U\r\n";
    for (const qbrAudioTrack* track : tracks)
        AppendM3UEntry(text, *track, m3u, relative);
    return text;
}

// Writes the data to a temporary file and renames it over the target, so a failed write leaves an
// existing file as it was. On failure it returns false with the system's message in error.
bool ReplaceFileContents(const wxString& path, const std::string& data, wxString& error)
{
    const wxFileName target(path);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // For /lists/a.m3u and process 42 it is /lists/.a.m3u.42.tmp.
    const wxString temporary = target.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR) + "." + target.GetFullName() +
                               wxString::Format(".%d.tmp", static_cast<int>(getpid()));
    FILE* file = std::fopen(temporary.fn_str(), "wb");
    if (!file) {
        error = wxString::FromUTF8(std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fflush empties the C library's buffer and fsync then asks the system to put the data on
    // disk. Both come before the rename, so the final name does not point to data still waiting to
    // be written.
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        error = wxString::FromUTF8(std::strerror(errno));
        std::remove(temporary.fn_str());
        return false;
    }
    if (std::rename(temporary.fn_str(), path.fn_str()) != 0) {
        error = wxString::FromUTF8(std::strerror(errno));
        std::remove(temporary.fn_str());
        return false;
    }
    return true;
}

// The comparison is case-sensitive and the ending is appended, not exchanged: "a.txt" becomes
// "a.txt.m3u" and "a.M3U" becomes "a.M3U.m3u".
wxString M3UExportName(const wxString& chosen)
{
    return wxFileName(chosen).GetExt() == "m3u" ? chosen : chosen + ".m3u";
}

void QuenbarModulePlaylistPlayer::ExportCurrentPlaylist()
{
    if (!currentPlaylist)
        return;
    qbrUserPrompt& prompt = ListPlayerPrompt();
    // Copies the pointers, not the tracks. The dialogs below process events, and the loop keeps
    // its own list meanwhile.
    const std::vector<qbrAudioTrack*> tracks = currentPlaylist->tracks;
    if (tracks.size() < 2) {
        prompt.Tell(wxString(_("You can only save playlist files with more than one item")) + "!", "Message",
                    wxOK | wxCENTRE);
        return;
    }
    bool relative = false;
    wxString chosen;
    // When set, this callback stands in for both the file dialog and the question about relative
    // paths; it receives relative by reference.
    if (chooseExportFile) {
        chosen = chooseExportFile(currentPlaylist->name, relative);
    } else {
        chosen = wxFileSelector(_("Save playlist file"), wxString(), currentPlaylist->name, "m3u",
                                wxString(_("Playlist files")) + " (*.m3u)|*.m3u", wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                                nullptr);
        if (!chosen.empty()) {
            const wxString question =
                wxString(_("Should paths of audio file be saved relative to playlist file where possible")) + "?" +
                "\n" +
                _("In this case no volume is saved (so it would be possible to move all your files to another drive) "
                  "but this only works if audio file is on same volume like playlist file") +
                ".";
            relative = prompt.AskYesNo(question, wxString(), wxYES_NO | wxICON_QUESTION);
        }
    }
    if (chosen.empty())
        return;
    const wxString path = M3UExportName(chosen);

    wxFileName m3u(path);
    m3u.MakeAbsolute();
    std::string text = "#EXTM3U\r\n";
    {
        // The block ends the dialog's life before a possible error message. Its last update can
        // fall short of the maximum, so reaching the end of the range cannot be relied on to close
        // it.
        wxProgressDialog progress(_("Please wait"),
                                  wxString(_("Saving playlist file")) + " " + wxFileName(path).GetFullName(),
                                  static_cast<int>(tracks.size()), nullptr, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        const size_t n = tracks.size();
        const size_t step = n <= 100 ? 1 : n <= 1000 ? 10 : n <= 10000 ? 100 : 1000;
        size_t shown = 0;
        for (size_t i = 0; i < n; ++i) {
            AppendM3UEntry(text, *tracks[i], m3u, relative);
            // Limits the redraws on long lists. The test is "greater than", so 100 tracks update
            // at 2, 4, 6 and so on, and 1000 tracks at 11, 22, 33.
            if (i + 1 - shown > step) {
                shown = i + 1;
                progress.Update(static_cast<int>(shown));
            }
        }
    }
    wxString error;
    if (!ReplaceFileContents(path, text, error)) {
        // A status line: an error line would reach the user as a second box beside the one below.
        Log("pplayer::Export: could not write " + path + ": " + error, 0);
        prompt.Tell(wxString(_("Could not write the playlist file")) + " " + path + "\n" + error, _("Error"),
                    wxOK | wxICON_ERROR);
    }
}
