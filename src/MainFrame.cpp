/*
 * Creates the main frame, shows it and takes the progress dialog down with it.
 */
#include "MainFrame.h"

#include "DialogProgress.h"
#include "QuenbarApp.h"

PellwickWXframeMain::PellwickWXframeMain(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(1024, 768))
{
}

PellwickWXframeMain::~PellwickWXframeMain()
{
    // ShowProgress may have made the dialog a child of this frame.
    if (qbrDialogProgress* progress = wxGetApp().GetProgressDialog())
        progress->Destroy();
}

void PellwickWXframeMain::ShowMainWindow()
{
    Show();
    Layout();
}

void PellwickWXframeMain::SetFullscreen(bool fullscreen)
{
    ShowFullScreen(fullscreen);
}
