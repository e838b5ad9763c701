#pragma once

#include <wx/string.h>

// One entry of the application's effect catalogues (built-in effects, VST plug-ins).
struct availablePlugin {
    int type = 0; // 2 built-in effect, 1 VST plug-in
    wxString name;
    wxString path; // the effect key or the plug-in file
    wxString status;
    bool usable = false;
    wxString detail;
};
