// The playlists that show audio CD drives.
#pragma once

#include <wx/string.h>

#include <cstddef>

// Title of the 0-based track `track`: from the CDDB read record when there is one (`cddb`, text lines
// "TTITLE<track>=..."), else from the CD-Text strings (`cdText`, NUL-ended "TITLE<track+1>=..." strings
// ended by an empty one), else "Track NN". Either may be null. At most 99 bytes of the disc's text are
// taken (cut on a UTF-8 character boundary); text that is not UTF-8 is read as Latin-1.
wxString FindCDTrackTitle(int track, const char* cddb, const char* cdText);

// Whole seconds of a track of `bytes` bytes of 44.1 kHz 16-bit stereo; -1 when the length is unknown (-1).
double CDTrackSeconds(unsigned long bytes);

// 8-bit text of the CD library: UTF-8 when it is valid UTF-8, else Latin-1.
wxString FromCDText(const char* text, size_t length);
