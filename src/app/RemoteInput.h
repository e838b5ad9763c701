#pragma once

// Remote input (OSC, MIDI, hotkeys) and the modal boxes it raises. GUI thread only, unless said otherwise.
//
// While a remote command is handled, at most one box that remote input raised is open at a time. Any
// other goes to the log and is answered "cancel" at once, without opening: a flood of commands each
// of which would open a box (and run the next command inside that box's loop) can never stack boxes
// or nest modal loops without bound.
//
// Remote input queued to the GUI thread (OSC messages, MIDI notes, the buttons' internal OSC commands)
// is stamped in order of arrival. Panic drops what arrived before it, is not yet carried out and would
// start or resume sound; what arrived before it and sets state still runs, in order, after it.

#include <cstddef>
#include <cstdint>
#include <functional>

class wxDialog;

// What a queued remote command does, for a Panic that comes after it.
enum class RemoteCommandKind {
    StartsSound, // a button trigger, a play or next, a stream's start: dropped by a later Panic
    SetsState,   // talkover, volumes, a playlist switch, settings: runs after a later Panic
};

// The arrival of one queued remote command: its stamp, and "waiting" until the object that holds it
// goes (the command was carried out or thrown away). A copy has the same stamp but does not wait; a
// move hands the waiting on. Any thread.
class RemoteArrival {
public:
    RemoteArrival();
    RemoteArrival(const RemoteArrival& other)
        : m_stamp(other.m_stamp), m_waiting(false), m_setsState(other.m_setsState)
    {
    }
    RemoteArrival(RemoteArrival&& other) noexcept
        : m_stamp(other.m_stamp), m_waiting(other.m_waiting), m_setsState(other.m_setsState)
    {
        other.m_waiting = false;
    }
    RemoteArrival& operator=(const RemoteArrival& other);
    RemoteArrival& operator=(RemoteArrival&& other) noexcept;
    ~RemoteArrival();

    uint64_t Stamp() const { return m_stamp; }
    // Known once the command is handed over; until then it counts as starting sound.
    void SetKind(RemoteCommandKind kind);
    // A Panic arrived after it.
    bool BeforePanic() const;
    // A Panic that arrived later dropped it: it came before one and would start sound.
    bool Dropped() const;
    // It waits no longer: it is being carried out.
    void Release();

private:

    uint64_t m_stamp;
    bool m_waiting = true;
    bool m_setsState = false;
};

// Marks the handling of one remote command for its lifetime. With `remote` false it marks nothing:
// for work that finishes a command later and knows whether that command came from remote input.
class RemoteInputScope {
public:
    explicit RemoteInputScope(bool remote = true);
    // A queued command: a Panic it carries out drops what arrived before it.
    explicit RemoteInputScope(const RemoteArrival& arrival);
    ~RemoteInputScope();
    RemoteInputScope(const RemoteInputScope&) = delete;
    RemoteInputScope& operator=(const RemoteInputScope&) = delete;

private:
    bool m_remote;
    uint64_t m_outerStamp;
};

// True while a queued remote command that arrived before a Panic is handled: it must start no sound.
bool RemoteCommandBeforePanic();

// True while a remote command is handled. Inside a box that remote input opened it is false again
// until another remote command arrives there.
bool HandlingRemoteInput();

// For the program's modal-box hook, as a box is about to open: wxID_NONE lets it open; anything else
// is the answer it gets without opening (the box's text is logged then).
int EnterModalBox(wxDialog* box);
// As a box that was let open closes.
void ExitModalBox(wxDialog* box);

// Carries out a queued remote command, `run`, in order of arrival. It runs at once when nothing waits
// before it and `more` (more of its kind are queued behind it) is false; otherwise it waits, and waiting
// commands run a few milliseconds' worth at a time, after the toolkit's input, timers and drawing, so a
// click on Panic is not held up behind a flood. A Panic (`panic`) runs at once, ahead of what waits.
// A command that a Panic dropped does not run; beyond kMaxWaitingRemoteCommands waiting, new ones are
// dropped and counted in the log.
void RunRemoteCommand(RemoteArrival arrival, bool more, bool panic, RemoteCommandKind kind,
                      std::function<void()> run);
// The same for a command that starts sound.
void RunRemoteCommand(RemoteArrival arrival, bool more, bool panic, std::function<void()> run);

constexpr size_t kMaxWaitingRemoteCommands = 4096;

// Commands waiting to run now.
size_t WaitingRemoteCommands();

// Panic: drops every queued remote command that arrived before the one being handled (before now when
// none is, as for a click or a hotkey), is not yet carried out and would start sound; those that set
// state run after it. Logs once how many of each there were, when those still on their way (not yet
// handed over, so of no known kind) have come. Returns how many arrived before it and still waited.
size_t DropRemoteInputBeforePanic();
