/*
 * Stops all sounds on a button click or a matching module command, fading them over a time chosen
 * in a context menu. Both ways in end in StopAll, which discards waiting remote input before it
 * stops the players. The fade time, hotkey and MIDI trigger are set from the menu or from stored
 * rows, and UpdateLabel then shows them on the button.
 */
#include "live/StopAll.h"

#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "live/ModuleFrame.h"
#include "midi/MidiTrigger.h"
#include "widgets/FadeTimeChoice.h"
#include "window/Hotkey.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleStopAll, QuenbarModule);

const int QuenbarModuleStopAll::buttonId = wxNewId();
const int QuenbarModuleStopAll::fadePresets[7] = {0, 50, 100, 250, 500, 750, 1000};

// The menu ids are allocated for each instance at run time, so the table catches every menu id and
// OnMenu sorts them out. The button id is static and can stand in the table itself.
wxBEGIN_EVENT_TABLE(QuenbarModuleStopAll, QuenbarModule)
    EVT_BUTTON(QuenbarModuleStopAll::buttonId, QuenbarModuleStopAll::OnButton)
    EVT_MENU(wxID_ANY, QuenbarModuleStopAll::OnMenu)
wxEND_EVENT_TABLE()

QuenbarModuleStopAll::QuenbarModuleStopAll() = default;

QuenbarModuleStopAll::QuenbarModuleStopAll(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    // The ids must be set before the menu is built from them further down.
    for (int& id : fadeMenuIds)
        id = wxNewId();
    hotkeyMenuId = wxNewId();
    midiMenuId = wxNewId();
    SetTitle(_("Panic"));
    type = "stopallsounds";

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    button = new wxButton(this, buttonId, PassText(_("Stop all players")), wxDefaultPosition, wxSize(150, 60), 0,
                          wxDefaultValidator, "button");
    // Bound on the button itself because mouse events, unlike command events, do not travel up to
    // the parent window.
    button->Bind(wxEVT_RIGHT_DOWN, &QuenbarModuleStopAll::OnButtonRightDown, this);
    button->SetToolTip(_("Click to stop all playing sounds, right click for options to select fade time, hotkey or midi trigger"));
    sizer->Add(button, 1, wxALL | wxEXPAND, 5);
    Layout();
    const wxSize best = GetBestSize();
    paneInfo = wxAuiPaneInfo().DefaultPane().Caption(GetTitle()).Bottom().Position(2).CloseButton(true).MinSize(best).FloatingSize(best);

    auto* fadeMenu = new wxMenu;
    for (int i = 0; i < 7; ++i)
        fadeMenu->AppendCheckItem(fadeMenuIds[i], wxString::Format("%d ms", fadePresets[i]));
    fadeMenu->AppendCheckItem(fadeMenuIds[7], _("user defined ..."));
    menu.AppendSubMenu(fadeMenu, _("Fade time"));
    menu.Append(hotkeyMenuId, _("Select hotkey"));
    menu.Append(midiMenuId, _("Select midi trigger"));
    // Comes last because it ticks an entry of the finished menu and writes the label of the
    // existing button.
    SetFadeTime(500);
}

QuenbarModuleStopAll::~QuenbarModuleStopAll()
{
    delete trigger;
    trigger = nullptr;
}

void QuenbarModuleStopAll::HandleCommand(qbrModuleCommand command)
{
    if (IsPanic(command))
        StopAll();
}

bool QuenbarModuleStopAll::IsPanic(const qbrModuleCommand& command) const
{
    // One of the three forms is enough, and the numbers must be exactly 1: an integer 0 or 2
    // without the flag or a float of 1.0 is ignored.
    return command.command == "stopall" && (command.intValue == 1 || command.flag || command.floatValue == 1.0f);
}

void QuenbarModuleStopAll::StopAll()
{
    // Triggers and commands that came before and still wait would start sounds again.
    DropRemoteInputBeforePanic();
    wxGetApp().StopAllSounds(true, fadeTime);
}

void QuenbarModuleStopAll::SetFadeTime(int ms)
{
    fadeTime = ms;
    // Index 7 is the "user defined ..." entry, kept when no preset matches: 250 ticks entry 3,
    // while 300 ticks entry 7.
    int checked = 7;
    for (int i = 0; i < 7; ++i) {
        if (fadePresets[i] == ms)
            checked = i;
    }
    // Check items do not exclude each other, so each one is set or cleared here. This also
    // restores the tick that a click on the current entry has just toggled off.
    for (int i = 0; i < 8; ++i) {
        if (wxMenuItem* item = menu.FindItem(fadeMenuIds[i]))
            item->Check(i == checked);
    }
    UpdateLabel();
}

void QuenbarModuleStopAll::UpdateLabel()
{
    // The default constructor creates no button.
    if (!button)
        return;
    const wxString keys = ComposeKeyPart(GetHotkey("stopall"), trigger);
    button->SetLabel(PassText(ComposeStopAllLabel(keys, fadeTime)));
}

void QuenbarModuleStopAll::OnButton(wxCommandEvent&)
{
    StopAll();
}

void QuenbarModuleStopAll::OnButtonRightDown(wxMouseEvent&)
{
    PopupMenu(&menu);
}

void QuenbarModuleStopAll::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    for (int i = 0; i < 7; ++i) {
        if (id == fadeMenuIds[i])
            SetFadeTime(fadePresets[i]);
    }
    if (id == fadeMenuIds[7])
        SetFadeTime(AskFadeTime(fadeTime));
    else if (id == hotkeyMenuId)
        AskModuleHotkey(this, "stopall");
    else if (id == midiMenuId)
        AskModuleTrigger(this, "stopall", trigger);
    // The hotkey and trigger dialogs change what the label shows without redrawing it.
    UpdateLabel();
}

bool QuenbarModuleStopAll::LoadSettings()
{
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "fadetime") {
            SetFadeTime(LeadingInteger(value));
        } else if (name == "hotkey_stopall") {
            wxGetApp().SetHotkey("stopall", value, this);
        } else if (name == "midi_trigger_stopall" && !value.empty()) {
            // An earlier trigger is freed first, as this module owns it. A row with empty text
            // never gets here and leaves the current trigger in place.
            delete trigger;
            trigger = TriggerFromText(value, "stopall", this);
        }
    }
    UpdateLabel();
    return true;
}

bool QuenbarModuleStopAll::SaveSettings(bool deleteOnly)
{
    ModuleRowWriter rows(wxGetApp().m_eventsetDatabase, *this, deleteOnly);
    if (!deleteOnly) {
        // Without a trigger no row is written, and since the writer has already deleted the old
        // one, the next load finds none.
        if (trigger)
            rows.Insert("midi_trigger_stopall", MidiTriggerToString(trigger->spec));
        rows.Insert("fadetime", fadeTime);
    }
    return QuenbarModule::SaveSettings(deleteOnly);
}
