/*
 * Sends the program's messages to wxWidgets logging, optionally copies them to a file, and shows
 * that file in a dialog. Once OpenLogFile has put a file target in front of the current one,
 * messages from Log reach both. The viewer loads the file once, when it is built.
 */
#include "QuenbarLog.h"

#include "QuenbarApp.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdio>

void Log(wxString message, int type)
{
    wxLogLevel level = wxLOG_Status;
    if (type == 1)
        level = wxLOG_Error;
    else if (type == 2)
        level = wxLOG_Warning;
    // The message goes in as an argument, so a percent sign in it is not read as a format.
    wxLogger(level, "src/QuenbarLog", 0, "Log", wxLOG_COMPONENT).Log("%s", message);
}

bool OpenLogFile(const wxString& path)
{
    FILE* file = std::fopen(path.fn_str(), "a");
    if (!file)
        return false;
    // Line buffering writes out each finished line at once, so the last messages survive a crash.
    std::setvbuf(file, nullptr, _IOLBF, 0);
    // Make sure the GUI log exists before chaining in front of it.
    wxLog::GetActiveTarget();
    // The chain installs itself as the active target and passes messages on to the former one, so
    // no pointer is kept here.
    new wxLogChain(new wxLogStderr(file));
    return true;
}

wxBEGIN_EVENT_TABLE(qbrlogLogFileViewer, wxDialog)
    EVT_BUTTON(wxID_ANY, qbrlogLogFileViewer::OnButton)
wxEND_EVENT_TABLE()

qbrlogLogFileViewer::qbrlogLogFileViewer(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Log file viewer"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    wxSize size(600, 400);
    // A main window of 1024 by 768 gives a text box of 724 by 468.
    if (wxWindow* main = wxGetApp().GetTopWindow())
        size = wxSize(main->GetSize().GetWidth() - 300, main->GetSize().GetHeight() - 300);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_text = new wxTextCtrl(this, wxID_ANY, "TUTUT", wxDefaultPosition, size, wxTE_MULTILINE);
    sizer->Add(m_text, 0, wxALL | wxEXPAND, 10);

    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK));
    buttons->Add(new wxButton(this, ID_SHOW_FOLDER, _("Show in explorer")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 5);
    SetSizerAndFit(sizer);

    const wxString path = wxGetApp().GetLogFilePath();
    Log("Opening log file at " + path + " for viewing.");
    {
        // The busy notice lasts until the end of this block.
        wxBusyInfo busy(_("Opening log file"), this);
        if (m_text->LoadFile(path))
            Layout();
    }
}

void qbrlogLogFileViewer::OnButton(wxCommandEvent& event)
{
    if (event.GetId() == ID_SHOW_FOLDER) {
        wxFileName file(wxGetApp().GetLogFilePath());
        wxLaunchDefaultApplication(file.GetPath(wxPATH_GET_VOLUME));
        Close(false);
    }
    // The table catches every button, so OK must be passed on for the dialog to end.
    event.Skip();
}
