#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class qbrAudioTrack;

// Makes tracks of files, folders and m3u lists (or of the user's choice in a file dialog when
// `files` is empty). Only tracks whose file opened are returned; the caller owns them.
std::vector<qbrAudioTrack *> ImportAudioFiles(const wxArrayString &files, bool single, bool withPlaylists);

// Every folder of the list is replaced by all files below it (any depth, hidden ones too); a folder
// reached twice (a link cycle, two links to one folder) is listed once. Other names stay.
wxArrayString ExpandFolders(const wxArrayString &names);

// Every name ending in ".m3u" (lower case) is replaced by the entries of that list; other names are
// given as full paths. Entries are "path" or "path\ndescription".
wxArrayString ExpandPlaylists(const wxArrayString &names);

// How many entries pass between two updates of the progress window.
int ImportStepWidth(size_t entries);

// Splits one entry into path and description at line feeds; "\" protects a following line feed.
void SplitImportEntry(const wxString &entry, wxString &path, wxString &description);

// Told the value and message of each progress update; false stops the import (Cancel).
using ImportProgress = std::function<bool(int value, const wxString &message)>;

// Makes a track of every entry; failures are appended line by line to `errors`.
std::vector<qbrAudioTrack *> ImportEntries(const wxArrayString &entries, bool checkExtension, wxString &errors,
                                           const ImportProgress &progress);

// Replaces the file dialog (tests): returns false for Cancel, else fills `paths`.
using ImportFileChooser = std::function<bool(bool single, bool withPlaylists, wxArrayString &paths)>;
void SetImportFileChooser(ImportFileChooser chooser);
