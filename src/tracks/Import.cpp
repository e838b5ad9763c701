/*
 * Collects file names from the caller or a dialog, widens them into a flat list of entries and
 * tries to load a track from each one. Folders are expanded before playlists, so a list found
 * inside a folder is opened as well. Load failures gather in one string that is shown once at the
 * end, while the tracks that did load are returned as raw pointers. The one piece of lasting state
 * is the chooser that can stand in for the file dialog.
 */
#include "tracks/Import.h"

#include "audio/AudioFormats.h"
#include "audio/AudioHelpers.h"
#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/tokenzr.h>

#include <cctype>
#include <memory>
#include <string>

namespace {

// Holds the replacement for the dialog; while it is empty, ChooseFiles opens the real one.
ImportFileChooser &FileChooser()
{
    static ImportFileChooser chooser;
    return chooser;
}

// The dialog's filter matches case by case: "*.flac" becomes "*.[fF][lL][aA][cC]", so that "SONG.FLAC"
// is listed as drops and folders take it. A bracket expression of the pattern is kept as it is.
wxString AnyCasePatterns(const wxString &patterns)
{
    wxString result;
    bool inBrackets = false;
    for (const wxUniChar c : patterns) {
        if (inBrackets) {
            result += c;
            inBrackets = c != ']';
        } else if (c == '[') {
            result += c;
            // Letters up to the closing bracket are copied unchanged, because a bracket pair put
            // inside another would break the pattern: "[ab]*.mp3" becomes "[ab]*.[mM][pP]3".
            inBrackets = true;
        } else if (c.IsAscii() && std::isalpha(static_cast<unsigned char>(char(c)))) {
            const char letter = char(c);
            result << '[' << char(std::tolower(letter)) << char(std::toupper(letter)) << ']';
        } else {
            result += c;
        }
    }
    return result;
}

// The audio engine's wildcard ("description|patterns|…") with every pattern list matching any case.
wxString AnyCaseWildcard(const wxString &wildcard)
{
    wxString result;
    // Descriptions and patterns alternate, so the odd parts are patterns. Empty parts must be
    // returned too, or a missing description would shift the count and the wrong half would be
    // rewritten.
    wxStringTokenizer parts(wildcard, "|", wxTOKEN_RET_EMPTY_ALL);
    for (size_t i = 0; parts.HasMoreTokens(); ++i) {
        const wxString part = parts.GetNextToken();
        if (i > 0)
            result += '|';
        result += i % 2 == 1 ? AnyCasePatterns(part) : part;
    }
    return result;
}

bool ChooseFiles(bool single, bool withPlaylists, wxArrayString &paths)
{
    if (FileChooser())
        return FileChooser()(single, withPlaylists, paths);
    wxString wildcard = AnyCaseWildcard(GetAudioFileWildcard());
    // Added after the any-case step, so this pattern stays lower case, which is also the one
    // spelling that ExpandPlaylists recognises as a list.
    if (withPlaylists)
        wildcard += wxString("|") + _("Playlist files") + " (*.m3u)|*.m3u";
    long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    if (!single)
        style |= wxFD_MULTIPLE;
    wxFileDialog dialog(nullptr, _("Open audio or playlist file(s)"), wxString(), wxString(), wildcard, style,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    dialog.GetPaths(paths);
    return true;
}

} // namespace

void SetImportFileChooser(ImportFileChooser chooser)
{
    FileChooser() = std::move(chooser);
}

wxArrayString ExpandFolders(const wxArrayString &names)
{
    wxArrayString result;
    for (const wxString &name : names) {
        if (!wxDirExists(name)) {
            result.Add(name);
            continue;
        }
        // Silences log messages while the folder is read; the scope ends with this name.
        wxLogNull quiet;
        for (const wxString &file : ListFilesBelow(name))
            result.Add(file);
    }
    return result;
}

wxArrayString ExpandPlaylists(const wxArrayString &names)
{
    wxArrayString result;
    for (const wxString &name : names) {
        const wxFileName file(name);
        // The comparison is case-sensitive, so "LIST.M3U" is passed on like an audio file. Entries
        // read from a list are not examined again: a list named inside a list stays a plain entry.
        if (file.HasExt() && file.GetExt() == "m3u") {
            for (const wxString &entry : ReadM3UFile(name))
                result.Add(entry);
        } else {
            result.Add(file.GetFullPath());
        }
    }
    return result;
}

int ImportStepWidth(size_t entries)
{
    if (entries <= 100)
        return 1;
    if (entries <= 1000)
        return 10;
    if (entries <= 10000)
        return 100;
    return 1000;
}

void SplitImportEntry(const wxString &entry, wxString &path, wxString &description)
{
    wxArrayString parts;
    wxString part;
    for (size_t i = 0; i < entry.length(); ++i) {
        const wxUniChar c = entry[i];
        // A backslash counts as an escape just before a line feed; elsewhere it is an ordinary
        // character and stays in the text.
        if (c == '\\' && i + 1 < entry.length() && entry[i + 1] == '\n') {
            part += '\n';
            ++i;
        } else if (c == '\n') {
            parts.Add(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // Added even when empty, so `parts[0]` exists for an empty entry as well. Parts after the
    // second are dropped.
    parts.Add(part);
    path = parts[0];
    description = parts.size() > 1 ? parts[1] : wxString();
}

std::vector<qbrAudioTrack *> ImportEntries(const wxArrayString &entries, bool checkExtension, wxString &errors,
                                           const ImportProgress &progress)
{
    std::vector<qbrAudioTrack *> tracks;
    const size_t count = entries.size();
    const size_t step = size_t(ImportStepWidth(count));
    size_t lastUpdate = 0;
    for (size_t i = 0; i < count; ++i) {
        wxString path, description;
        SplitImportEntry(entries[i], path, description);
        // An empty name (none of the usual sources makes one) names no file: nothing to import or report.
        if (!path.empty()) {
            // The constructor reports through `errors`, so a track that failed to load can be
            // deleted here without losing its message.
            auto *track = new qbrAudioTrack(path, description, &errors, checkExtension);
            if (track->loaded)
                tracks.push_back(track);
            else
                delete track;
        }
        // The value counts finished entries while the message names the next one. With 5 entries
        // the step is 1 and updates come after the second and fourth: value 2 with "3 of 5", then
        // 4 with "5 of 5". The last entry gives no update.
        if (i + 1 < count && i + 1 - lastUpdate > step) {
            const wxString message = wxString(_("Trying to import file")) + " " + std::to_string(i + 2) + " " +
                                     _("of") + " " + std::to_string(count);
            lastUpdate = i + 1;
            // Cancel keeps the tracks made so far; they are returned and belong to the caller.
            if (progress && !progress(int(i + 1), message))
                break;
        }
    }
    return tracks;
}

std::vector<qbrAudioTrack *> ImportAudioFiles(const wxArrayString &files, bool single, bool withPlaylists)
{
    const long loopStyle = wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                           wxPD_REMAINING_TIME;
    auto loop =
        std::make_unique<wxProgressDialog>(_("Please wait"), _("Trying to import files"), 0, nullptr, loopStyle);
    loop->Hide();
    auto preparation = std::make_unique<wxProgressDialog>(_("Please wait"), _("Trying to import files"), 100, nullptr,
                                                          wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    preparation->Hide();

    wxArrayString names = files;
    bool checkExtension = true;
    if (names.empty()) {
        if (!ChooseFiles(single, withPlaylists, names))
            return {};
        // Names picked in the dialog or by its replacement skip the extension check; names handed
        // in by the caller undergo it.
        checkExtension = false;
    }

    preparation->Show();
    preparation->Update(0, _("Checking for subdirectories"));
    names = ExpandFolders(names);
    preparation->Update(0, _("Checking if files are playlists"));
    const wxArrayString entries = ExpandPlaylists(names);
    preparation->Hide();

    wxString errors;
    std::vector<qbrAudioTrack *> tracks;
    if (!entries.empty()) {
        loop->Show();
        // The window was created before the number of entries was known, so its range must be set
        // before the first update.
        loop->SetRange(int(entries.size()));
        tracks = ImportEntries(entries, checkExtension, errors,
                               [&loop](int value, const wxString &message) { return loop->Update(value, message); });
    }
    if (!errors.empty())
        wxGetApp().ShowInfo(errors);
    return tracks;
}
