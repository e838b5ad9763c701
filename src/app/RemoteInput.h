#pragma once

// Remote input (OSC, MIDI, hotkeys) and the modal boxes it raises. GUI thread only.
//
// While a remote command is handled, at most one box that remote input raised is open at a time. Any
// other goes to the log and is answered "cancel" at once, without opening: a flood of commands each
// of which would open a box (and run the next command inside that box's loop) can never stack boxes
// or nest modal loops without bound.

class wxDialog;

// Marks the handling of one remote command for its lifetime. With `remote` false it marks nothing:
// for work that finishes a command later and knows whether that command came from remote input.
class RemoteInputScope {
public:
    explicit RemoteInputScope(bool remote = true);
    ~RemoteInputScope();
    RemoteInputScope(const RemoteInputScope&) = delete;
    RemoteInputScope& operator=(const RemoteInputScope&) = delete;

private:
    bool m_remote;
};

// True while a remote command is handled. Inside a box that remote input opened it is false again
// until another remote command arrives there.
bool HandlingRemoteInput();

// For the program's modal-box hook, as a box is about to open: wxID_NONE lets it open; anything else
// is the answer it gets without opening (the box's text is logged then).
int EnterModalBox(wxDialog* box);
// As a box that was let open closes.
void ExitModalBox(wxDialog* box);
