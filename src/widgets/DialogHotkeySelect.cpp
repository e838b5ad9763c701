/*
 * Captures a single key combination through a focused text field whose key handler ends the
 * dialog. The handler stores the key code and the modifier state, and GetHotkey turns them into
 * text after ShowModal has returned. Backspace also ends with wxID_OK, so a caller must check for
 * the empty text as well as the result code.
 */
#include "widgets/DialogHotkeySelect.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Null when the window, its parent or its grandparent is missing.
wxWindow* Grandparent(wxWindow* window)
{
    return window && window->GetParent() ? window->GetParent()->GetParent() : nullptr;
}

} // namespace

qbrDialogHotkeySelect::qbrDialogHotkeySelect(wxWindow* window)
    : wxDialog(Grandparent(window), wxID_ANY, _("Select a hotkey"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    const wxString message = wxString(_("Waiting for input.")) + " " +
                             _("Please press the desired hotkey combination") + "!\n" +
                             _("You can press ESCAPE to cancel") + ".\n" +
                             _("You can press BACKSPACE to delete the hotkey from system") + ".";
    sizer->Add(new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
               wxALL | wxEXPAND, 10);
    // Tab is a key like any other here, not a move to the next control.
    auto* field = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxTE_PROCESS_TAB | wxWANTS_CHARS, wxDefaultValidator, "text");
    // Bound on the field itself, because key events do not travel up to the parent window as
    // command events do.
    field->Bind(wxEVT_KEY_DOWN, &qbrDialogHotkeySelect::OnKeyDown, this);
    sizer->Add(field, 0, wxALL | wxEXPAND, 10);
    sizer->SetSizeHints(this);
    Layout();
    field->SetFocus();
    CentreOnParent(wxBOTH);
}

wxString qbrDialogHotkeySelect::GetHotkey() const
{
    // -1 stands for no key, either because none was taken yet or because Backspace cleared it.
    if (keyCode == -1)
        return wxString();
    // Ctrl+Shift+A has key code 65 and gives "65,1,0,1".
    return wxString::Format("%d,%d,%d,%d", keyCode, modifiers.ControlDown() ? 1 : 0, modifiers.AltDown() ? 1 : 0,
                            modifiers.ShiftDown() ? 1 : 0);
}

void qbrDialogHotkeySelect::OnKeyDown(wxKeyEvent& event)
{
    // Never skipped: nothing typed shows in the field. Keys after the end change nothing.
    if (!IsModal())
        return;
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
        EndModal(wxID_CANCEL);
        break;
    case WXK_BACK:
        keyCode = -1;
        EndModal(wxID_OK);
        break;
    // A modifier pressed alone keeps the dialog waiting for the key it belongs to. Return is
    // passed over too, so it cannot become a hotkey.
    case WXK_CONTROL:
    case WXK_ALT:
    case WXK_SHIFT:
    case WXK_RETURN:
        break;
    default:
        keyCode = event.GetKeyCode();
        // Copies only the keyboard-state part of the event, which outlives the event object.
        modifiers = event;
        EndModal(wxID_OK);
        break;
    }
}
