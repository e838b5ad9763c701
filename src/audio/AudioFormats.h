#pragma once

#include <bass.h>

#include <wx/string.h>

#include <vector>

// One row of the list of audio file formats the program accepts.
struct audioFileFormat {
    wxString description;
    wxString wildcards; // patterns separated by ";"
    wxString provider;  // empty for a built-in format
};

// The process-wide format list: empty until the audio start-up fills it.
const std::vector<audioFileFormat> &GetAudioFormats();
void AddBuiltinAudioFormats();
// Rows of an add-on's format table, in table order.
void AddAddonAudioFormats(const BASS_PLUGININFO *info);
// Loads every add-on shared object of `folder` (an absolute folder; never the working folder).
void ScanAudioAddons(const wxString &folder);
void ClearAudioFormats();

bool IsSupportedAudioFile(const wxString &path);
wxString GetSupportedFormatsText();
wxString GetAudioFileWildcard();
