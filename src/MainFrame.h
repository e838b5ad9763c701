#pragma once

#include <wx/frame.h>

// The one main window of the program.
class PellwickWXframeMain : public wxFrame {
public:
    PellwickWXframeMain(wxWindow* parent, const wxString& title);
    ~PellwickWXframeMain() override;

    void ShowMainWindow();
    void SetFullscreen(bool fullscreen);
};
