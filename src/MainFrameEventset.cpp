// The main window's eventset commands: opening, creating, saving and closing a show.
#include "MainFrame.h"

#include "QuenbarApp.h"
#include "QuenbarLog.h"

#include <wx/config.h>
#include <wx/intl.h>

bool PellwickWXframeMain::LoadEventset(const wxString&)
{
    return false;
}

void PellwickWXframeMain::saveEventset()
{
}

void PellwickWXframeMain::closeEventset()
{
}

void PellwickWXframeMain::OnOpenEventset()
{
    ShowNotAvailable(_("Opening an eventset"));
}

void PellwickWXframeMain::OnNewEventset()
{
    ShowNotAvailable(_("Creating an eventset"));
}

void PellwickWXframeMain::OnSaveEventsetAs()
{
    ShowNotAvailable(_("Saving an eventset"));
}

void PellwickWXframeMain::OnSaveEventsetWithFiles()
{
    ShowNotAvailable(_("Saving an eventset with its audio files"));
}

void PellwickWXframeMain::OnClose(wxCloseEvent& event)
{
    wxGetApp().DismissPreferences();
    // Stopped first, so that no further tick reaches a window that is closing.
    timerOSC.Stop();
    StoreWindowState();
    wxConfigBase* config = wxConfigBase::Get();
    // The key below is relative, so the path must be the root; otherwise "lastset" would land in
    // whichever group was current.
    config->SetPath("/");
    config->Write("lastset", wxGetApp().m_eventsetFile);
    closeEventset();
    // Skipping passes the event on to the default close handling, which destroys the frame;
    // without it the window would stay open.
    event.Skip();
}
