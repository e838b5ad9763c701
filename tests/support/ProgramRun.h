#pragma once

#include "TestSupport.h"

#include <functional>

namespace testsupport {

// The environment of the program started as a user would: `home` as its home folder, the
// default XDG folders below it and an English locale.
Environment ProgramEnvironment(const std::string& home);

// Waits until the program `pid` shows its main window: the large window titled "Quenbar" or
// "Quenbar | <file>" (the progress window has the same title but is small).
bool WaitForMainWindow(pid_t pid);

// A top-level window of the program on the screen.
struct ProgramWindow {
    std::string id; // the X window id, as xdotool prints it
    int x = 0, y = 0, width = 0, height = 0;
};

// Finds the visible top-level window of the program `pid` titled exactly `title` (a floating pane's
// window carries the pane's caption).
bool FindProgramWindow(pid_t pid, const std::string& title, ProgramWindow& where);

// The X window id of the active window and its name, as xdotool prints them (empty when none is active).
std::string ActiveWindowId();
std::string WindowName(const std::string& id);

struct ProgramRun {
    bool shown = false;
    int exitCode = -1;
    std::string errors; // what the program wrote on standard error
};

// Starts `executable`, waits until its main window shows (WaitForMainWindow), runs `during`
// with the program's pid, then closes the program by SIGTERM.
ProgramRun RunProgramUntilShown(const std::string& executable, const std::string& home,
                                const std::function<void(pid_t)>& during = {});

// Gives the first list player of the eventset `file` (made by the program's own creation) a playlist
// "Tracks" of `tracks` one-second tone files written to `audioFolder`, selected; a non-empty
// `midiTrigger` (text form) becomes its "next" trigger.
void AddListPlayerTracks(const std::string& file, const std::string& audioFolder, int tracks,
                         const std::string& midiTrigger = std::string());

// Puts the sample eventset of the build (without its audio) where start-up looks for it.
void PlaceSampleEventset(const std::string& runtimeDir, const std::string& home);

} // namespace testsupport
