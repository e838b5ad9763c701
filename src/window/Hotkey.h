#pragma once

#include <wx/kbdstate.h>
#include <wx/string.h>

class QuenbarModule;
class wxWindow;

// A key combination bound to a module command or a jingle button. Every hotkey
// lists itself in the application's hotkeyRegistry for as long as it exists.
class hotkey {
public:
    // `text` is the stored form "keycode,ctrl,alt,shift" (see HotkeyToString).
    hotkey(const wxString& text, const wxString& name, QuenbarModule* module, wxWindow* button);
    ~hotkey();
    hotkey(const hotkey&) = delete;
    hotkey& operator=(const hotkey&) = delete;

    void SetKeyCode(int code) { keyCode = code; }
    void SetModifiers(const wxKeyboardState& state) { modifiers = state; }

    wxString name;
    int keyCode = -1;
    wxKeyboardState modifiers;
    QuenbarModule* module = nullptr;
    wxWindow* button = nullptr; // a jingle button's window, fired through PellwickWXframeMain::triggerButton
};

// Key code and modifiers parsed from the stored form; missing fields read as empty.
struct HotkeyKey {
    int keyCode = 0;
    wxKeyboardState modifiers;
};
HotkeyKey ParseHotkeyText(const wxString& text);

// The leading decimal integer of `text` (blanks and a sign accepted; no digits give 0).
int LeadingInteger(const wxString& text);

// "keycode,ctrl,alt,shift" with the flags as 0 or 1; meta is not stored.
wxString HotkeyToString(const hotkey& key);

// For example "Ctrl-Shift-A" or "Alt-F1".
wxString HotkeyDisplayName(const hotkey& key);

// `modifierMask` is wxKeyboardState's mask: alt 1, ctrl 2, shift 4, meta 8.
wxString KeyDisplayName(int keyCode, int modifierMask);
