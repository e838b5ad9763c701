#pragma once

#include "TestSupport.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <ostream>
#include <string>
#include <vector>

class qbrAudioTrack;
class wxWindow;

inline void PrintTo(const wxString &text, std::ostream *os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace listtest {

// Starts the audio engine once for this binary (decoding streams and the format table).
void EnsureAudio();

inline wxString W(const std::string &text)
{
    return wxString::FromUTF8(text);
}

wxArrayString Names(const std::vector<std::string> &names);
std::vector<std::string> Sorted(const wxArrayString &names);
std::vector<wxString> Descriptions(const std::vector<qbrAudioTrack *> &tracks);
void DeleteTracks(std::vector<qbrAudioTrack *> &tracks);

// A short tone file the engine decodes.
void Tone(const std::string &path, double seconds = 0.05, const testsupport::WavTags &tags = {});

// Saves what `window` shows on the screen as a PNG in the artifacts folder.
void Screenshot(wxWindow *window, const std::string &name);

} // namespace listtest
