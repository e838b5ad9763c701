/*
 * Gathers the change events of a page's controls into one flag, which TransferDataFromWindow
 * consults so that an untouched page is not applied. A control that reports changes through other
 * events than the two bound here needs its own binding to OnSettingChanged.
 */
#include "PreferencesPanel.h"

#include "app/QuenbarLog.h"

#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

std::function<void(const wxString&, const wxString&)> preferencesPanel::showMessage;

preferencesPanel::preferencesPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    // Command events of every choice and text field of the page pass the panel on their way up.
    Bind(wxEVT_CHOICE, &preferencesPanel::OnSettingChanged, this);
    Bind(wxEVT_TEXT, &preferencesPanel::OnSettingChanged, this);
}

bool preferencesPanel::TransferDataFromWindow()
{
    if (!modified)
        return true;
    modified = false;
    return Apply();
}

bool preferencesPanel::Apply()
{
    Log("Panel does not support any changes!", 0);
    return true;
}

void preferencesPanel::OnSettingChanged(wxCommandEvent& event)
{
    modified = true;
    // Without Skip the event would end here and handlers further up would not see it.
    event.Skip();
}

void preferencesPanel::ShowMessage(const wxString& text, const wxString& caption)
{
    if (showMessage) {
        showMessage(text, caption);
        return;
    }
    wxMessageBox(text, caption, wxOK | wxCENTRE, this);
}
