/*
 * Waits for either a MIDI note or a key, whichever ends the dialog first. ShowModal opens it only
 * when the application's MIDI manager reports a usable status. Notes come in from outside through
 * OnMidiEvent, which stores their text, while keys come from the text field through OnKeyDown.
 * Backspace and an accepted note both end with wxID_OK, so only the text from GetTrigger tells
 * them apart.
 */
#include "widgets/DialogMidiTriggerSelect.h"

#include "app/QuenbarApp.h"
#include "midi/MidiManager.h"
#include "midi/MidiTrigger.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

wxWindow* Grandparent(wxWindow* window)
{
    return window && window->GetParent() ? window->GetParent()->GetParent() : nullptr;
}

} // namespace

qbrDialogMidiTriggerSelect::qbrDialogMidiTriggerSelect(wxWindow* window)
    : wxDialog(Grandparent(window), wxID_ANY, _("Select a midi trigger"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    const wxString message = wxString(_("Waiting for input.")) + " " + _("Please send the desired midi signal") + "! " +
                             _("Currently only 'note-on' messages are respected") + ".\n\n" +
                             _("You can press ESCAPE to cancel") + ".\n" +
                             _("You can press BACKSPACE to delete the trigger from the system") + ".";
    sizer->Add(new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
               wxALL | wxEXPAND, 10);
    // The field is there to receive Escape and Backspace; its content is never read.
    auto* field =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    field->Bind(wxEVT_KEY_DOWN, &qbrDialogMidiTriggerSelect::OnKeyDown, this);
    sizer->Add(field, 0, wxALL | wxEXPAND, 10);
    sizer->SetSizeHints(this);
    Layout();
    CentreOnParent(wxBOTH);
}

qbrDialogMidiTriggerSelect::~qbrDialogMidiTriggerSelect() = default;

int qbrDialogMidiTriggerSelect::ShowModal()
{
    const midiManager* midi = wxGetApp().midiPortManager;
    // A missing manager is treated like one without an input: any status of 1 or less leads to the
    // error message.
    if (midi && midi->GetStatus() > 1)
        return wxDialog::ShowModal();
    const wxString text = _("No MIDI input available. Please check preferences!");
    const wxString caption = _("MIDI-Error");
    // When this hook is set it takes the place of the message box.
    if (midiManager::showMessage)
        midiManager::showMessage(text, caption, wxICON_ERROR | wxOK);
    else
        wxMessageBox(text, caption, wxICON_ERROR | wxOK, nullptr);
    // The dialog was never opened, yet the caller gets the same result as after Escape and needs
    // no extra case.
    return wxID_CANCEL;
}

void qbrDialogMidiTriggerSelect::OnMidiEvent(const midiTriggerSpec& spec)
{
    // A note that comes after the first one ended the dialog does not replace the choice.
    if (!IsModal())
        return;
    const wxString text = MidiTriggerToString(spec);
    // A note with no trigger text leaves the dialog open and waiting for the next one.
    if (text.empty())
        return;
    trigger = text;
    EndModal(wxID_OK);
}

void qbrDialogMidiTriggerSelect::OnKeyDown(wxKeyEvent& event)
{
    // Never skipped: nothing typed shows in the field.
    if (!IsModal())
        return;
    // Escape and Backspace differ only in the result code. The trigger is still empty then, since
    // storing one ends the dialog. Other keys are swallowed.
    if (event.GetKeyCode() == WXK_ESCAPE)
        EndModal(wxID_CANCEL);
    else if (event.GetKeyCode() == WXK_BACK)
        EndModal(wxID_OK);
}
