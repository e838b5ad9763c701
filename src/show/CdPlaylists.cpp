/*
 * Gives each CD drive that BASS reports a playlist and fills it with the tracks of the disc
 * inside. CreateCDPlaylists makes the named, empty playlists; UpdateCDPlaylist finds one by its
 * drive number, drops its tracks and makes new ones. Titles come from the CDDB record or else from
 * CD-Text. Disc text is judged as a whole to be UTF-8 or Latin-1 before it is converted.
 */
#include "show/CdPlaylists.h"

#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <basscd.h>

#include <wx/intl.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t kTitleBytes = 99; // a 100-byte buffer with its terminator

// The first `limit` bytes or fewer, never splitting a UTF-8 character.
std::string CutTitle(const std::string& text, bool utf8)
{
    if (text.size() <= kTitleBytes)
        return text;
    // text[end] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut would
    // split a character, so it moves back to the lead byte. With a two-byte character at 98 and
    // 99, end goes from 99 to 98 and both bytes are dropped.
    size_t end = kTitleBytes;
    if (utf8) {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    return text.substr(0, end);
}

bool IsUtf8(const std::string& text)
{
    // FromUTF8 gives an empty string for invalid input, so empty text has to be accepted
    // separately.
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}

wxString TitleFromBytes(const std::string& raw)
{
    // Judged before the cut, so the encoding depends on the whole title and not on where it was
    // shortened.
    const bool utf8 = IsUtf8(raw);
    const std::string cut = CutTitle(raw, utf8);
    if (utf8)
        return wxString::FromUTF8(cut.data(), cut.size());
    return wxString(cut.data(), wxConvISO8859_1, cut.size());
}

} // namespace

wxString FromCDText(const char* text, size_t length)
{
    const std::string raw(text, length);
    if (IsUtf8(raw))
        return wxString::FromUTF8(raw.data(), raw.size());
    return wxString(raw.data(), wxConvISO8859_1, raw.size());
}

double CDTrackSeconds(unsigned long bytes)
{
    // The library's 32-bit -1 arrives zero-extended where unsigned long has 64 bits, hence the
    // constant instead of a comparison with -1.
    if (bytes == 0xFFFFFFFFul)
        return -1.0;
    // 176400 is 44100 samples times 2 channels times 2 bytes. The division drops the fraction:
    // 441000 bytes give 2 seconds, not 2.5.
    return static_cast<double>(bytes / 176400);
}

wxString FindCDTrackTitle(int track, const char* cddb, const char* cdText)
{
    if (cddb) {
        const std::string record = cddb;
        // The "=" belongs to the pattern, otherwise track 1 would also match "TTITLE10=".
        const std::string pattern = "TTITLE" + std::to_string(track) + "=";
        const size_t at = record.find(pattern);
        if (at != std::string::npos) {
            const size_t start = at + pattern.size();
            const size_t end = record.find_first_of("\r\n", start);
            if (end != std::string::npos)
                return TitleFromBytes(record.substr(start, end - start));
        }
    } else if (cdText) {
        const std::string pattern = "TITLE" + std::to_string(track + 1) + "=";
        for (const char* s = cdText; *s; s += std::strlen(s) + 1) {
            if (std::strncmp(s, pattern.c_str(), pattern.size()) == 0)
                return TitleFromBytes(s + pattern.size());
        }
    }
    return wxString::Format("Track %02d", track + 1);
}

void PellwickWXApp::CreateCDPlaylists()
{
    BASS_CD_INFO info{};
    // Drives are numbered without gaps from 0, so the first number BASS refuses ends the list.
    for (DWORD drive = 0; BASS_CD_GetInfo(drive, &info); ++drive) {
        auto* playlist = new qbrPlaylist;
        const wxString vendor = FromCDText(info.vendor, std::strlen(info.vendor));
        const wxString product = FromCDText(info.product, std::strlen(info.product));
        playlist->name = wxString::Format("CD drive %u - ", drive + 1) + wxString::Format("%s %s", vendor, product);
        playlist->cdDrive = static_cast<int>(drive);
        playlist->onEnd = -1;
        GetPlaylists().push_back(playlist);
    }
}

bool PellwickWXApp::UpdateCDPlaylist(int drive)
{
    qbrPlaylist* playlist = nullptr;
    for (qbrPlaylist* candidate : GetPlaylists()) {
        if (candidate->cdDrive == drive) {
            playlist = candidate;
            break;
        }
    }
    if (!playlist) {
        Log(wxString::Format(_("Could not find playlist for drive %d to update content"), drive), 1);
        return false;
    }

    // List players showing this playlist let go of its tracks before they are destroyed.
    std::vector<qbrAudioTrack*> old;
    old.swap(playlist->tracks);
    ForgetTracks(old);
    for (qbrAudioTrack* track : old)
        delete track;

    const DWORD count = BASS_CD_GetTracks(static_cast<DWORD>(drive));
    // When the track count cannot be read, the playlist stays empty but is still refreshed, and
    // the function returns true.
    if (count != static_cast<DWORD>(-1)) {
        const char* cddb = BASS_CD_GetID(static_cast<DWORD>(drive), BASS_CDID_CDDB_READ);
        // Kept: the text is valid only until the drive's next call.
        std::string cdText;
        if (!cddb) {
            if (const char* text = BASS_CD_GetID(static_cast<DWORD>(drive), BASS_CDID_TEXT)) {
                // Walks from string to string until the empty one. For "A", "B" and the empty
                // string, end stops 4 bytes in, and 5 bytes are copied so that the closing NUL
                // comes along.
                const char* end = text;
                while (*end)
                    end += std::strlen(end) + 1;
                cdText.assign(text, static_cast<size_t>(end - text) + 1);
            }
        }
        std::string cddbRecord = cddb ? cddb : "";
        for (DWORD t = 0; t < count; ++t) {
            const wxString title = FindCDTrackTitle(static_cast<int>(t), cddb ? cddbRecord.c_str() : nullptr,
                                                    cdText.empty() ? nullptr : cdText.data());
            const DWORD bytes = BASS_CD_GetTrackLength(static_cast<DWORD>(drive), t);
            const double length = CDTrackSeconds(bytes);
            playlist->tracks.push_back(new qbrAudioTrack(drive, static_cast<int>(t), length, title));
        }
    }
    RefreshPlaylistPlayers(playlist);
    return true;
}
