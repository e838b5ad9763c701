#pragma once

#include <bass.h>

#include <wx/arrstr.h>
#include <wx/string.h>

// Text for the user of an error code of the audio engine; unknown codes give "code N".
wxString GetBassErrorText(int code);
wxString GetLastBassErrorText();
int GetBassErrorCode();

// "mm:ss", or "mm:ss:mmm" with milliseconds; minutes are never cut.
wxString FormatTime(double seconds, bool withMilliseconds);

// One formatted tag ("%TITL", "%ARTI", "%CMNT") of the file behind a stream; empty when none.
wxString ReadTag(DWORD handle, const wxString &format);

// The entries of an m3u play list, each "absolute path\ndescription"; empty when unreadable.
wxArrayString ReadM3UFile(const wxString &file);
