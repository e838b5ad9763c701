// Stop-all and the dispatch of incoming MIDI notes to triggers.
#include "audio/BassPlayer.h"
#include "window/MainFrame.h"
#include "window/ModuleCommand.h"
#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "window/QuenbarModule.h"
#include "midi/MidiEvent.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogMidiTriggerSelect.h"

bool PellwickWXApp::StopAllSounds(bool force, int fadeTime)
{
    // What modules sound without a player (streams) first.
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->StopOwnSounds(fadeTime);
    // By position from the last entry: stopping a player removes it, and its holder may delete
    // or stop other players, so a copy of the list could name players that no longer exist.
    for (int i = static_cast<int>(playingPlayers.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(playingPlayers.size()))
            continue;
        bassplayer* player = playingPlayers[i];
        if (!force && !player->canBeStopped)
            continue;
        auto* holder = dynamic_cast<QuenbarModule*>(player->GetParent());
        if (!holder || !holder->StopPlayerForStopAll(player, fadeTime))
            player->Stop(fadeTime);
    }
    return true;
}

namespace {

// The command a module's MIDI trigger sends it.
qbrModuleCommand TriggerCommand(const midiTrigger& trigger)
{
    qbrModuleCommand command;
    command.command = trigger.name;
    command.flag = true;
    command.intValue = 0;
    command.floatValue = 1.0f;
    return command;
}

} // namespace

void PellwickWXApp::OnMidiEvent(qbrMidiEvent& event)
{
    // Drops still waiting are told once the queue has run dry (this note is the last in it).
    ReportDroppedMidiNotes(QueuedMidiNotes() <= 1);
    // Notes queued behind a termination signal would hold up the close.
    if (TerminationRequested())
        return;
    const midiTriggerSpec spec = event.GetSpec();
    if (spec.type != midiTriggerSpec::typeNoteOn)
        return;
    // A note that fires a Panic runs ahead of what waits; while the trigger dialog is open it fires nothing.
    // One that fires only sounds is dropped by a Panic after it; one that also sets state runs after the
    // Panic without its sounds.
    bool panic = false;
    bool sound = false;
    bool state = false;
    const wxString key = MidiTriggerToString(spec);
    if (!openMidiTriggerDialog && !key.empty()) {
        for (const midiTrigger* trigger : midiTriggerRegistry) {
            if (MidiTriggerToString(trigger->spec) != key)
                continue;
            if (trigger->button) {
                sound = sound || trigger->name == "trigger";
            } else if (trigger->module) {
                const qbrModuleCommand command = TriggerCommand(*trigger);
                panic = panic || trigger->module->IsPanic(command);
                if (trigger->module->StartsSound(command))
                    sound = true;
                else
                    state = true;
            }
        }
    }
    const RemoteCommandKind kind =
        sound && !state ? RemoteCommandKind::StartsSound : RemoteCommandKind::SetsState;
    RunRemoteCommand(std::move(event.arrival), event.ticket.Waiting() > 1, panic, kind,
                     [spec] { wxGetApp().HandleMidiNote(spec); });
}

void PellwickWXApp::HandleMidiNote(const midiTriggerSpec& spec)
{
    // While the trigger dialog is open the note is its choice, and no trigger fires.
    if (openMidiTriggerDialog) {
        openMidiTriggerDialog->OnMidiEvent(spec);
        return;
    }

    const wxString key = MidiTriggerToString(spec);
    if (key.empty())
        return;
    // A note that came before a Panic sets state only.
    const bool silent = RemoteCommandBeforePanic();
    // By position: a fired command may add or remove triggers.
    for (size_t i = 0; i < midiTriggerRegistry.size(); ++i) {
        midiTrigger* trigger = midiTriggerRegistry[i];
        if (MidiTriggerToString(trigger->spec) != key)
            continue;
        if (trigger->button) {
            if (trigger->name == "trigger" && !silent && PellwickWXframeMain::triggerButton)
                PellwickWXframeMain::triggerButton(trigger->button);
        } else if (trigger->module) {
            const qbrModuleCommand command = TriggerCommand(*trigger);
            if (!silent || !trigger->module->StartsSound(command))
                trigger->module->HandleCommand(command);
        }
    }
}
