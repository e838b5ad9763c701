/*
 * Opens the application's preferences dialog and works its controls without a user. A test hands
 * its steps to OpenPreferences, which runs them inside the dialog's modal loop and ends the dialog
 * if they leave it open. The steps call the other helpers, which set a control's value where there
 * is one and then send the event that user input would cause. Messages that pages would show are
 * collected in a RecordedBoxes object as long as it exists.
 */
#include "PreferencesTestSupport.h"

#include "app/QuenbarApp.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesPanel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <memory>

namespace prefstest {

Opening OpenPreferences(const std::function<void(qbrPreferencesDialog&)>& during)
{
    // Shared and captured by value, so that it is still there if ShowPreferences returns before
    // the queued call has run.
    auto result = std::make_shared<Opening>();
    wxTheApp->CallAfter([result, during] {
        qbrPreferencesDialog* dialog = wxGetApp().GetOpenPreferences();
        if (!dialog)
            return;
        result->opened = true;
        during(*dialog);
        if (dialog->IsModal()) {
            result->leftOpen = true;
            dialog->EndModal(wxID_CANCEL);
        }
    });
    wxGetApp().ShowPreferences();
    return *result;
}

void Click(wxWindow* dialog, int id)
{
    // Without a button of that id the dialog itself gets the event.
    wxWindow* button = dialog->FindWindow(id);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button ? button : dialog);
    (button ? button : dialog)->ProcessWindowEvent(event);
}

void Type(wxWindow* field, const wxString& text)
{
    // ChangeValue sends no event of its own; the event then comes once, as from the keyboard.
    auto* textCtrl = dynamic_cast<wxTextCtrl*>(field);
    textCtrl->ChangeValue(text);
    wxCommandEvent event(wxEVT_TEXT, field->GetId());
    event.SetEventObject(field);
    event.SetString(text);
    field->ProcessWindowEvent(event);
}

void Choose(wxWindow* choice, int index)
{
    auto* control = dynamic_cast<wxChoice*>(choice);
    control->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(control->GetString(index));
    choice->ProcessWindowEvent(event);
}

void Tick(wxWindow* checkBox, bool checked)
{
    dynamic_cast<wxCheckBox*>(checkBox)->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, checkBox->GetId());
    event.SetEventObject(checkBox);
    event.SetInt(checked ? 1 : 0);
    checkBox->ProcessWindowEvent(event);
}

RecordedBoxes::RecordedBoxes()
{
    // The hook is shared by the pages and holds `this`, so the destructor has to clear it, and a
    // second recorder would replace the first.
    preferencesPanel::showMessage = [this](const wxString& text, const wxString& caption) {
        boxes.emplace_back(text, caption);
    };
}

RecordedBoxes::~RecordedBoxes()
{
    preferencesPanel::showMessage = nullptr;
}

} // namespace prefstest
