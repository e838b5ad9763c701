/*
 * Gives the live modules common code for storing settings, composing button labels and assigning
 * keys. A ModuleRowWriter first clears the module's rows and then adds new ones, so each save
 * replaces the previous one. The label functions only build text, while the two Ask functions run
 * a modal dialog and pass its result on, leaving the caller to refresh its label.
 */
#include "live/ModuleFrame.h"

#include "show/Eventset.h"
#include "app/QuenbarApp.h"
#include "window/QuenbarModule.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogHotkeySelect.h"
#include "widgets/DialogMidiTriggerSelect.h"

#include <wx/intl.h>
#include <wx/wxsqlite3.h>

ModuleRowWriter::ModuleRowWriter(wxSQLite3Database& db, const QuenbarModule& module, bool deleteOnly)
    : database(db), key(module.GetKey())
{
    // Deleting in the constructor means that a setting which is not inserted afterwards has no row
    // left from an earlier save.
    module.DeleteOwnSettingRows(database, {}, deleteOnly);
}

void ModuleRowWriter::Insert(const wxString& name, const wxString& value)
{
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    BindStoredText(insert, 1, key);
    BindStoredText(insert, 2, name);
    BindStoredText(insert, 3, value);
    insert.ExecuteUpdate();
}

void ModuleRowWriter::Insert(const wxString& name, int value)
{
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    BindStoredText(insert, 1, key);
    BindStoredText(insert, 2, name);
    insert.Bind(3, value);
    insert.ExecuteUpdate();
}

wxString ComposeKeyPart(const wxString& hotkeyText, const midiTrigger* trigger)
{
    wxString keys = hotkeyText;
    if (trigger) {
        if (!keys.empty())
            keys += " | ";
        keys += MidiTriggerDisplayText(trigger->spec);
    }
    return keys;
}

namespace {

// With keys "F5" and 500 ms the untranslated stop label ends in "(F5, fade time 500 ms)"; without
// keys it is "(fade time 500 ms)".
wxString KeysWithSeparator(const wxString& keys)
{
    return keys.empty() ? wxString() : keys + ", ";
}

} // namespace

wxString ComposeStopAllLabel(const wxString& keys, int fadeTime)
{
    return wxString(_("Stop all players")) + "\n(" + KeysWithSeparator(keys) + _("fade time") + " " +
           wxString::Format("%d", fadeTime) + " ms)";
}

wxString ComposeTalkoverLabel(const wxString& keys, int lowering, int fadeTime)
{
    return wxString(_("Talkover")) + "\n(" + KeysWithSeparator(keys) + _("lowering") + " " +
           wxString::Format("%d", lowering) + "%, " + _("fade time") + " " + wxString::Format("%d", fadeTime) +
           " ms)";
}

// The caller owns the returned object and has to delete it.
midiTrigger* TriggerFromText(const wxString& text, const wxString& action, QuenbarModule* module)
{
    if (text.empty())
        return nullptr;
    midiTriggerSpec spec;
    spec.FromString(text);
    return new midiTrigger(spec, action, module, nullptr);
}

void AskModuleHotkey(QuenbarModule* module, const wxString& action)
{
    qbrDialogHotkeySelect dialog(module);
    if (dialog.ShowModal() == wxID_OK)
        wxGetApp().SetHotkey(action, dialog.GetHotkey(), module);
}

void AskModuleTrigger(QuenbarModule* module, const wxString& action, midiTrigger*& trigger)
{
    PellwickWXApp& app = wxGetApp();
    qbrDialogMidiTriggerSelect dialog(module);
    app.openMidiTriggerDialog = &dialog;
    const int result = dialog.ShowModal();
    // Cleared before any return, because the dialog lives on this stack frame and the pointer must
    // not outlast it.
    app.openMidiTriggerDialog = nullptr;
    if (result != wxID_OK)
        return;
    // `trigger` refers to the caller's own pointer, so the old object is freed here and the caller
    // sees the replacement, or null, at once.
    delete trigger;
    trigger = TriggerFromText(dialog.GetTrigger(), action, module);
}
