// The questions the mixer asks the operator; tests answer them in place of the modal windows.
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

struct MixerPrompts {
    // A message box; returns wxYES, wxNO, wxOK or wxCANCEL.
    static std::function<int(const wxString &message, const wxString &caption, long style)> ask;
    // The file to record to; empty when the operator cancelled.
    static std::function<wxString(wxWindow *parent)> recordingFile;
};
