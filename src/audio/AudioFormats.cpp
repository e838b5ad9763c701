/*
 * Keeps the process-wide list of audio file formats and answers questions from it. Built-in rows
 * and the rows of loaded add-ons are appended to one static vector, in the order of the calls. The
 * check of a file name, the help text and the file dialog filter are worked out from that vector
 * at each call, so they reflect what has been added so far. Nothing here locks the vector.
 */
#include "audio/AudioFormats.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/tokenzr.h>

namespace {

// Created at the first call, so it does not depend on the order in which static objects of other
// files are set up.
std::vector<audioFileFormat> &Formats()
{
    static std::vector<audioFileFormat> formats;
    return formats;
}

// Splits at ";" where a backslash escapes the next character.
std::vector<wxString> SplitWildcards(const wxString &text)
{
    // "*.aiff;*.aif" gives two tokens, and "a\;b" gives the single token "a;b". A backslash at the
    // very end is kept as it is. The last token is always added, so an empty text gives one empty
    // token.
    std::vector<wxString> tokens;
    wxString token;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c == '\\' && i + 1 < text.length()) {
            token += text[++i];
        } else if (c == ';') {
            tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    tokens.push_back(token);
    return tokens;
}

} // namespace

const std::vector<audioFileFormat> &GetAudioFormats()
{
    return Formats();
}

void AddBuiltinAudioFormats()
{
    // The third field, provider, stays empty for built-in rows, and GetSupportedFormatsText then
    // prints no "by" part.
    Formats().push_back({"Wave Audio (PCM, Float)", "*.wav", ""});
    Formats().push_back({"Audio Interchange File Format", "*.aiff;*.aif", ""});
    Formats().push_back({"Ogg Vorbis", "*.ogg", ""});
    Formats().push_back({"MPEG-1/2 Audio Layer III", "*.mp3", ""});
}

void AddAddonAudioFormats(const BASS_PLUGININFO *info)
{
    // A missing info or format table adds no rows.
    if (!info || !info->formats)
        return;
    for (DWORD i = 0; i < info->formatc; ++i) {
        const BASS_PLUGINFORM &form = info->formats[i];
        audioFileFormat row;
        row.description = form.name ? wxString(form.name, wxConvLibc) : wxString();
        row.wildcards = form.exts ? wxString(form.exts, wxConvLibc) : wxString();
        row.provider = _("plugin");
        Formats().push_back(row);
    }
}

void ScanAudioAddons(const wxString &folder)
{
    // Add-ons are code that gets loaded into the process, so a relative folder, which would depend
    // on the working folder, is refused.
    if (folder.empty() || !wxFileName(folder, "").IsAbsolute() || !wxDir::Exists(folder))
        return;
    wxDir dir(folder);
    if (!dir.IsOpened())
        return;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.so", wxDIR_FILES | wxDIR_NO_FOLLOW); more; more = dir.GetNext(&name)) {
        const wxString path = folder + "/" + name;
        // Symbolic links are passed over, even when they lead to a regular file; the NO_FOLLOW
        // flag makes the test look at the link itself.
        if (!wxFileName::FileExists(path) || wxFileName(path).Exists(wxFILE_EXISTS_SYMLINK | wxFILE_EXISTS_NO_FOLLOW))
            continue;
        // A file the library cannot load as an add-on is skipped and the scan goes on.
        const HPLUGIN plugin = BASS_PluginLoad(path.mb_str(wxConvLibc), 0);
        if (!plugin)
            continue;
        AddAddonAudioFormats(BASS_PluginGetInfo(plugin));
    }
}

void ClearAudioFormats()
{
    Formats().clear();
}

bool IsSupportedAudioFile(const wxString &path)
{
    const wxString name = path.AfterLast('/');
    // AfterLast returns the whole text when the character is missing, so without the Find test a
    // file named just "mp3" would pass as an MP3 file. Looking at the name alone keeps dots in
    // folder names out of it.
    const wxString ext = name.Find('.') == wxNOT_FOUND ? wxString() : name.AfterLast('.').Upper();
    for (const audioFileFormat &row : Formats()) {
        for (const wxString &token : SplitWildcards(row.wildcards)) {
            // An empty token would equal the empty extension and so accept files that have none.
            if (token.empty())
                continue;
            // Only the part after the last dot is compared, in upper case: "Song.Mp3" matches
            // "*.mp3".
            const wxString part = token.AfterLast('.').Upper();
            if (part == ext)
                return true;
        }
    }
    return false;
}

wxString GetSupportedFormatsText()
{
    wxString text = wxString(_("Supported audio file formats")) + ":\n";
    for (const audioFileFormat &row : Formats()) {
        // A built-in row reads "Ogg Vorbis (*.ogg)"; a row with a provider gets "; by" and the
        // provider's name before the bracket.
        text += row.description + " (" + row.wildcards;
        if (!row.provider.empty())
            text += "; " + wxString(_("by")) + " " + row.provider;
        text += ")\n";
    }
    return text;
}

wxString GetAudioFileWildcard()
{
    wxString text = _("Audio files|");
    for (const audioFileFormat &row : Formats())
        text += row.wildcards + ";";
    return text;
}
