#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <functional>

class qbrHttpRequestThread;

// Splits `text` at `separator`; a backslash right before a separator keeps it in the piece (the backslash
// is dropped, any other backslash stays). Empty text gives no piece; a trailing separator an empty last one.
wxArrayString SplitEscaped(const wxString& text, wxUniChar separator);

// The X11 keysym for a virtual-key code ("A" = 0x41 the A key, 0x61 keypad 1), 0 when the code has none.
unsigned long KeysymForVirtualKey(int code);
// The X11 keysym for a toolkit key code (a hotkey's code), 0 when it has none.
unsigned long KeysymForToolkitKey(int code);

// The first top-level window, topmost first and unmapped ones too, whose title contains `text` (case
// matters; empty text matches the first titled window). 0 when none or without an X display.
unsigned long FindWindowByTitle(const wxString& text);

// Presses and releases the key of `keysym` in the window found by `titlePart`; nothing without a match.
void SendKeysymToWindow(const wxString& titlePart, unsigned long keysym);
// The virtual-key code's key sent to the window found by `titlePart`.
void SendKeyToWindow(const wxString& titlePart, int keyCode);
// A note on or note off ("note_on;1;C3[;vel]") through the application's MIDI output, when MIDI exists.
void SendMidiOut(const wxString& spec);
// A GET of `url` on a detached worker thread; a thread that does not start is logged without its password.
void StartHttpRequest(const wxString& url);
// A box with the text, caption "Message".
void ShowUserMessage(const wxString& text);

// Test seams: when set, they replace the real key sending, MIDI output and thread start.
struct qbrButtonActionHooks {
    std::function<void(const wxString& titlePart, unsigned long keysym)> sendKey;
    std::function<void(const wxString& spec)> midiOut;
    std::function<wxThreadError(qbrHttpRequestThread* thread, const wxString& url)> runHttpThread;
};
qbrButtonActionHooks& ButtonActionHooks();
