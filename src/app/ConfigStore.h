#pragma once

#include "remote/OscTarget.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

class wxConfigBase;

// The per-user configuration store: a text file in the user's configuration folder,
// named after the application with "5" appended (the XDG file layout must be set first).
wxConfigBase* CreateConfigStore(const wxString& appName, const wxString& vendorName);

// Removes the lines of the store file at `path` that the store's parser cannot take (a key that is
// empty or followed by no "=", an unclosed group header, a stray quote or a trailing escape, a key
// given twice in one group: the later one counts). Each removed line is logged; returns how many.
// The file is rewritten only when a line was removed.
int SkipDamagedConfigLines(const wxString& path);

// Names of the subgroups of `group`: decimal names in numeric order ("2" before "10"),
// then any other names in the store's order. The current path is left at the root.
wxArrayString GetNumberedSubgroups(wxConfigBase* config, const wxString& group);

// OSC target lists ("osctargets", "oscinputfilters"): read every subgroup with the
// defaults of a missing key; write after deleting the group, as "0", "1", ...
std::vector<qbrOscTarget> ReadOscTargets(wxConfigBase* config, const wxString& group, bool withPort);
void WriteOscTargets(wxConfigBase* config, const wxString& group, const std::vector<qbrOscTarget>& targets,
                     bool withPort);
