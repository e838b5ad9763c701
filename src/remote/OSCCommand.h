#pragma once

#include "window/ModuleCommand.h"

#include <wx/string.h>

class OSCMessage;

// What an OSC command address names: "/" type "_" ordinal "/" command.
struct OSCCommandAddress {
    wxString address;     // the whole address as text, leading "/" included
    wxString moduleType;  // "pplayer" in "/pplayer_2/next"
    int moduleIndex = -1; // 0-based position among modules of that type; negative names none
    wxString command;     // "next"; may hold further "/" ("trigger/2/5")
};

// Splits an address text; the ordinal is read like the C library's atoi.
OSCCommandAddress ParseOSCCommandAddress(const wxString& address);

// The same for the message's address.
OSCCommandAddress SplitOSCCommandAddress(const OSCMessage& message);

// The module command of a message: the command text of its address, then the arguments in
// order ('T'/'F' the flag, 'i' the integer, 'f' the float, 's' the text). Reading stops at
// any other argument type and at an error of the message.
qbrModuleCommand MakeModuleCommand(const OSCMessage& message);
