#pragma once

#include <wx/dialog.h>
#include <wx/kbdstate.h>

class wxKeyEvent;

// Waits for one key press and hands it back as a hotkey text ("code,ctrl,alt,shift").
// Escape cancels; Backspace ends with no hotkey (the empty text).
class qbrDialogHotkeySelect : public wxDialog {
public:
    // The dialog's parent is `window`'s grandparent.
    explicit qbrDialogHotkeySelect(wxWindow* window);

    wxString GetHotkey() const;
    void OnKeyDown(wxKeyEvent& event);

private:
    wxKeyboardState modifiers;
    int keyCode = -1;
};
