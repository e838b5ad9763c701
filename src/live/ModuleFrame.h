#pragma once

#include <wx/string.h>

#include <utility>
#include <vector>

class QuenbarModule;
class midiTrigger;
class wxSQLite3Database;

// What the live-control modules share: their settings rows, the key part of their button labels and
// the hotkey and MIDI-trigger assignment of their one action.

// Deletes the module's own rows (every row with `deleteOnly`); the caller then adds rows with Insert.
class ModuleRowWriter {
public:
    ModuleRowWriter(wxSQLite3Database& database, const QuenbarModule& module, bool deleteOnly);
    void Insert(const wxString& name, const wxString& value);
    // Numbers are stored as integers, as the rows have always held them.
    void Insert(const wxString& name, int value);

private:
    wxSQLite3Database& database;
    wxString key;
};

// The hotkey's display text, then " | " and the trigger's note name when there is a trigger
// (also when the name is empty); "" when there is neither.
wxString ComposeKeyPart(const wxString& hotkeyText, const midiTrigger* trigger);

// "Stop all players\n(<keys>, fade time N ms)"; a non-empty key part is followed by ", ".
wxString ComposeStopAllLabel(const wxString& keys, int fadeTime);
// "Talkover\n(<keys>, lowering L%, fade time N ms)".
wxString ComposeTalkoverLabel(const wxString& keys, int lowering, int fadeTime);

// A new trigger for `action` of `module` from its stored text form; null for an empty text.
midiTrigger* TriggerFromText(const wxString& text, const wxString& action, QuenbarModule* module);

// Shows the hotkey dialog; on OK gives the module's hotkey for `action` the key chosen (none after Backspace).
void AskModuleHotkey(QuenbarModule* module, const wxString& action);
// Shows the MIDI-trigger dialog as the application's open dialog; on OK replaces `trigger`
// (none when nothing was captured). A cancel, or no MIDI input, keeps it.
void AskModuleTrigger(QuenbarModule* module, const wxString& action, midiTrigger*& trigger);
