#pragma once

#include <wx/string.h>

// A command for a module, built from a hotkey, a MIDI trigger, an OSC message or stop-all.
struct qbrModuleCommand {
    wxString command;
    bool flag = true;
    int intValue = 0;
    float floatValue = 0.0f;
    wxString textValue;
};
