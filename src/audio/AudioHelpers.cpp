/*
 * Turns what the audio engine and play list files deliver into text: error codes become messages,
 * seconds become clock strings, tags and m3u entries become wxStrings. Nothing is kept between
 * calls, but the two functions that ask for the last error depend on the engine's own record of
 * it. A play list passes through three steps: its bytes are decoded, the text is split into lines,
 * and the lines are paired into entries. Tags and lists that cannot be read give an empty result.
 */
#include "audio/AudioHelpers.h"

#include <tags.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include <cmath>

// Codes are matched by number, so a new message needs its own case. 0, the engine's "no error",
// has none and gives "code 0".
wxString GetBassErrorText(int code)
{
    switch (code) {
    case 2:
        return _("Could not open file");
    case 3:
        return _("Can't find a free/valid driver");
    case 6:
        return _("Sample format not supported");
    case 8:
        return _("Device not initialized");
    case 12:
        return _("No CD in drive");
    case 13:
        return _("Invalid track number");
    case 17:
        return _("Selected track is not an audio track");
    case 20:
        return _("Stream url not valid");
    case 32:
        return _("No network connected");
    case 40:
        return _("Connection timed out");
    case 41:
        return _("File format not supported");
    case 44:
        return _("Codec not supported");
    case 46:
        return _("Device busy");
    case 3000:
        return _("Plugin has no inputs and is probably a VST instrument and no effect");
    case 3001:
        return _("Plugin has no outputs");
    case 3002:
        return _("Plugin does not support realtime processing");
    case 8451:
        return _("Plugin is instrument");
    case 8452:
        return _("Plugin has no editor");
    default:
        return wxString::Format("code %d", code);
    }
}

// The engine keeps the code of the latest call in the calling thread, so ask before making another
// engine call.
wxString GetLastBassErrorText()
{
    return GetBassErrorText(BASS_ErrorGetCode());
}

int GetBassErrorCode()
{
    return BASS_ErrorGetCode();
}

wxString FormatTime(double seconds, bool withMilliseconds)
{
    // The cast cuts the fraction. 3725.5 gives 3725, then 62 minutes and 5 seconds: "62:05", with
    // no hours field.
    const int whole = static_cast<int>(seconds);
    const int minutes = whole / 60;
    const int rest = whole % 60;
    wxString text = wxString::Format("%02d:%02d", minutes, rest);
    if (withMilliseconds) {
        // A fraction that rounds up to a full second shows as 999 rather than a fourth digit.
        long ms = std::lround((seconds - whole) * 1000.0);
        // 59.9996 rounds to 1000 ms; the seconds are already written, so it shows as "00:59:999".
        if (ms > 999)
            ms = 999;
        text += wxString::Format(":%03ld", ms);
    }
    return text;
}

wxString ReadTag(DWORD handle, const wxString &format)
{
    try {
        // The buffer needs a name: the pointer handed to TAGS_Read lives only as long as it does.
        const wxCharBuffer narrow = format.mb_str(wxConvUTF8);
        if (!narrow.data())
            return wxString();
        const char *text = TAGS_Read(handle, narrow.data());
        if (!text)
            return wxString();
        return wxString::FromUTF8(text);
    } catch (...) {
        return wxString();
    }
}

namespace {

// UTF-8 with a byte-order mark or without; UTF-16/32 by their mark; Latin-1 when not valid UTF-8.
wxString DecodePlaylistText(const wxCharBuffer &bytes, size_t size)
{
    // Plain char may be signed, and then no byte would ever equal 0xFF.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
    // Must come before the UTF-16 test, because FF FE 00 00 also begins with the UTF-16 mark FF
    // FE.
    if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return wxString(bytes.data() + 4, wxMBConvUTF32LE(), size - 4);
    if (size >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return wxString(bytes.data() + 4, wxMBConvUTF32BE(), size - 4);
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return wxString(bytes.data() + 2, wxMBConvUTF16LE(), size - 2);
    if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return wxString(bytes.data() + 2, wxMBConvUTF16BE(), size - 2);
    size_t start = 0;
    // A mark left in place would stick to the first line, and "#EXTM3U" would not be recognised.
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        start = 3;
    wxString text(bytes.data() + start, wxConvUTF8, size - start);
    // A failed conversion yields an empty string, so empty text from remaining bytes means invalid
    // UTF-8.
    if (text.empty() && size > start)
        text = wxString(bytes.data() + start, wxConvISO8859_1, size - start);
    return text;
}

wxArrayString SplitLines(const wxString &text)
{
    wxArrayString lines;
    wxString line;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c == '\r' || c == '\n') {
            lines.Add(line);
            line.clear();
            // CR LF counts as one line end; without the skip, each such pair would add an empty
            // line.
            if (c == '\r' && i + 1 < text.length() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.Add(line);
    return lines;
}

} // namespace

wxArrayString ReadM3UFile(const wxString &file)
{
    wxArrayString result;
    wxFFile in(file, "rb");
    if (!in.IsOpened())
        return result;
    const wxFileOffset length = in.Length();
    // A failed length query is negative and would become a huge size in the cast below.
    if (length < 0)
        return result;
    wxCharBuffer bytes(static_cast<size_t>(length));
    // A short read drops the whole list rather than returning part of it.
    if (length > 0 && in.Read(bytes.data(), static_cast<size_t>(length)) != static_cast<size_t>(length))
        return result;
    const wxArrayString lines = SplitLines(DecodePlaylistText(bytes, static_cast<size_t>(length)));
    const wxString dir = wxFileName(file).GetPath();

    wxString description;
    for (size_t i = 0; i < lines.size(); ++i) {
        wxString path;
        if (lines[i] == "#EXTM3U")
            continue;
        if (lines[i].StartsWith("#EXTINF:")) {
            const int comma = lines[i].Find(',');
            // "#EXTINF:123,Artist - Title" gives "Artist - Title"; later commas stay in the title.
            description = comma == wxNOT_FOUND ? lines[i] : lines[i].Mid(comma + 1);
            ++i;
            if (i < lines.size())
                path = lines[i];
        } else {
            path = lines[i];
        }
        wxFileName name(path);
        // Also applies when nothing follows the comma; the file name then serves as description.
        if (description.empty())
            description = name.GetName() + "." + name.GetExt();
        // Relative entries count from the list's folder: "../a.mp3" in a list in /music/sets
        // becomes /music/a.mp3.
        if (!name.IsAbsolute())
            name.MakeAbsolute(dir);
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        // The newline is an unambiguous separator, since SplitLines has removed all line ends from
        // both parts.
        result.Add(name.GetFullPath() + "\n" + description);
        description.clear();
    }
    return result;
}
