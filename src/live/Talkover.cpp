/*
 * Lowers the allowed buses while talkover is on and gives them their own volume back when it goes
 * off. Toggle is the centre: a click or a command flips the shared `active` state, marks each
 * allowed bus, sends it a new level through ApplyLevel and starts or stops the blinking. Menu
 * choices and stored rows only change the values that the next Toggle uses. If the module is
 * destroyed while on, ReleaseBuses restores the marked buses.
 */
#include "live/Talkover.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/ModuleFrame.h"
#include "midi/MidiTrigger.h"
#include "remote/oscpkt.h"
#include "widgets/FadeTimeChoice.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleTalkover, QuenbarModule);

const int QuenbarModuleTalkover::buttonId = wxNewId();
const int QuenbarModuleTalkover::loweringPresets[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
const int QuenbarModuleTalkover::fadePresets[5] = {0, 50, 100, 500, 1000};

wxBEGIN_EVENT_TABLE(QuenbarModuleTalkover, QuenbarModule)
    EVT_BUTTON(QuenbarModuleTalkover::buttonId, QuenbarModuleTalkover::OnButton)
    EVT_MENU(wxID_ANY, QuenbarModuleTalkover::OnMenu)
    EVT_TIMER(wxID_ANY, QuenbarModuleTalkover::OnBlinkTimer)
wxEND_EVENT_TABLE()

float LoweredLevel(int volume, int lowering)
{
    // Volume 80 with a lowering of 50 gives 0.8 * 50 / 100 = 0.4. A lowering above 100 would make
    // the product negative, which the next line turns into 0.
    const double level = (volume / 100.0) * (100 - lowering) / 100.0;
    return static_cast<float>(std::max(0.0, level));
}

QuenbarModuleTalkover::QuenbarModuleTalkover() = default;

QuenbarModuleTalkover::QuenbarModuleTalkover(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    midiMenuId = wxNewId();
    hotkeyMenuId = wxNewId();
    for (int& id : loweringMenuIds)
        id = wxNewId();
    for (int& id : fadeMenuIds)
        id = wxNewId();
    SetTitle(_("Talkover"));
    type = "talkover";

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    // This text is a placeholder until SetFadeTime at the end of the constructor writes the full
    // label.
    button = new wxButton(this, buttonId, _("Talkover"), wxDefaultPosition, wxSize(150, 60), 0, wxDefaultValidator,
                          "button");
    button->SetToolTip(_("Click to lower all (in mixer selected) channels for talkover, right click for options"));
    button->Bind(wxEVT_RIGHT_DOWN, &QuenbarModuleTalkover::OnButtonRightDown, this);
    sizer->Add(button, 1, wxEXPAND | wxALL, 5);
    Layout();
    // Timer events go to the owner, so without this OnBlinkTimer would not be called through the
    // event table.
    blinkTimer.SetOwner(this);
    const wxSize best = GetBestSize();
    paneInfo = wxAuiPaneInfo().DefaultPane().Bottom().Position(1).Caption(GetTitle()).CloseButton(true).MinSize(best).FloatingSize(best);

    auto* loweringMenu = new wxMenu;
    for (int i = 0; i < 9; ++i)
        loweringMenu->AppendCheckItem(loweringMenuIds[i], wxString::Format("%d%%", loweringPresets[i]));
    menu.AppendSubMenu(loweringMenu, _("Lowering"));
    // Called only after the submenu is attached, because SetLowering finds the entries by
    // searching `menu`.
    SetLowering(50);
    auto* fadeMenu = new wxMenu;
    for (int i = 0; i < 5; ++i)
        fadeMenu->AppendCheckItem(fadeMenuIds[i], wxString::Format("%d ms", fadePresets[i]));
    fadeMenu->AppendCheckItem(fadeMenuIds[5], _("user defined ..."));
    menu.AppendSubMenu(fadeMenu, _("Fade time"));
    menu.Append(hotkeyMenuId, _("Select hotkey"));
    menu.Append(midiMenuId, _("Select midi trigger"));
    // Needs the finished fade menu for its tick, and also writes the first full label, with the
    // lowering set above.
    SetFadeTime(100);
}

QuenbarModuleTalkover::~QuenbarModuleTalkover()
{
    // No tick may arrive while the window is being taken apart.
    blinkTimer.Stop();
    // ReleaseBuses reaches the buses through the application object, so it is skipped when that no
    // longer exists.
    if (active && wxApp::GetInstance())
        ReleaseBuses();
    delete trigger;
    trigger = nullptr;
}

void QuenbarModuleTalkover::HandleCommand(qbrModuleCommand command)
{
    // An integer 1, the flag or a float of exactly 1.0 each flips the state; a 0 alone does
    // nothing. The command toggles, so sending it twice returns to the former state.
    if (command.command == "toggle_talkover" &&
        (command.intValue == 1 || command.flag || command.floatValue == 1.0f))
        Toggle();
}

void QuenbarModuleTalkover::ApplyLevel(outputVirtual* bus, float level, int fadeMs) const
{
    // Neither lowering nor restoring may make a muted bus audible. Toggle still marks such a bus,
    // as the mark is set before this call.
    if (bus->IsMuted())
        return;
    // Below 1 ms the level is set directly; this branch also keeps negative times away from the
    // unsigned cast below.
    if (fadeMs < 1)
        BASS_ChannelSetAttribute(bus->GetMixerStream(), BASS_ATTRIB_VOL, level);
    else
        BASS_ChannelSlideAttribute(bus->GetMixerStream(), BASS_ATTRIB_VOL, level, static_cast<DWORD>(fadeMs));
}

void QuenbarModuleTalkover::AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const
{
    messages.emplace_back();
    messages.back().Init((prefix + "/toggle_talkover/color").utf8_string()).PushString(active ? "red" : "blue");
}

bool QuenbarModuleTalkover::Toggle()
{
    // The sound first: the button's look can wait for the paint.
    active = !active;
    for (outputVirtual* bus : wxGetApp().GetBuses()) {
        if (!bus->talkoverAllowed)
            continue;
        bus->talkoverActive = active;
        // The bus's own volume is read but never changed, so it serves as the way back: at volume
        // 80 and lowering 50 the stream goes to 0.4 and later returns to 0.8.
        ApplyLevel(bus, active ? LoweredLevel(bus->GetVolume(), lowering) : bus->GetVolume() / 100.0f, fadeTime);
    }
    if (active) {
        blinkTimer.Start(500, wxTIMER_CONTINUOUS);
        SetBackgroundColour(wxColour(255, 0, 0));
        if (button)
            button->SetForegroundColour(wxColour(255, 0, 0));
    } else {
        blinkTimer.Stop();
        // The normal colours are taken from the parent, so without one the current colours stay.
        if (wxWindow* parent = GetParent()) {
            SetBackgroundColour(parent->GetBackgroundColour());
            if (button)
                button->SetForegroundColour(parent->GetForegroundColour());
        }
    }
    Refresh(true);
    return active;
}

void QuenbarModuleTalkover::ReleaseBuses()
{
    active = false;
    for (outputVirtual* bus : wxGetApp().GetBuses()) {
        // Goes by the mark and not by talkoverAllowed, so a bus that was lowered is restored even
        // if the permission has been withdrawn since.
        if (!bus->talkoverActive)
            continue;
        bus->talkoverActive = false;
        // A fade time of 0 makes ApplyLevel set the volume directly instead of sliding.
        ApplyLevel(bus, bus->GetVolume() / 100.0f, 0);
    }
}

void QuenbarModuleTalkover::SetLowering(int percent)
{
    // Only stores the value: the buses keep their present level until Toggle next lowers them, and
    // callers refresh the label themselves.
    lowering = percent;
    // A lowering of 55 therefore ticks "50%", yet 55 is what the label shows and the buses get.
    int checked = 4; // "50%" stands for every value that is no other preset
    for (int i = 0; i < 9; ++i) {
        if (loweringPresets[i] == percent)
            checked = i;
    }
    for (int i = 0; i < 9; ++i) {
        if (wxMenuItem* item = menu.FindItem(loweringMenuIds[i]))
            item->Check(i == checked);
    }
}

void QuenbarModuleTalkover::SetFadeTime(int ms)
{
    fadeTime = ms;
    // Index 5 is "user defined ...": 100 ticks entry 2, while 250, which is no preset here, ticks
    // entry 5.
    int checked = 5;
    for (int i = 0; i < 5; ++i) {
        if (fadePresets[i] == ms)
            checked = i;
    }
    for (int i = 0; i < 6; ++i) {
        if (wxMenuItem* item = menu.FindItem(fadeMenuIds[i]))
            item->Check(i == checked);
    }
    UpdateLabel();
}

void QuenbarModuleTalkover::UpdateLabel()
{
    if (!button)
        return;
    const wxString keys = ComposeKeyPart(GetHotkey("toggle_talkover"), trigger);
    button->SetLabel(PassText(ComposeTalkoverLabel(keys, lowering, fadeTime)));
}

void QuenbarModuleTalkover::OnButton(wxCommandEvent&)
{
    Toggle();
}

void QuenbarModuleTalkover::OnButtonRightDown(wxMouseEvent&)
{
    PopupMenu(&menu);
}

void QuenbarModuleTalkover::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    // The ids are distinct, so at most one entry in these loops and the chain below matches; an
    // unknown id only refreshes the label.
    for (int i = 0; i < 9; ++i) {
        if (id == loweringMenuIds[i])
            SetLowering(loweringPresets[i]);
    }
    for (int i = 0; i < 5; ++i) {
        if (id == fadeMenuIds[i])
            SetFadeTime(fadePresets[i]);
    }
    if (id == fadeMenuIds[5])
        SetFadeTime(AskFadeTime(fadeTime));
    else if (id == hotkeyMenuId)
        AskModuleHotkey(this, "toggle_talkover");
    else if (id == midiMenuId)
        AskModuleTrigger(this, "toggle_talkover", trigger);
    // Needed after SetLowering and the two dialogs, which leave the label as it was.
    UpdateLabel();
}

void QuenbarModuleTalkover::OnBlinkTimer(wxTimerEvent&)
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    // The current colour is the only record of the blink phase. With a tick every 500 ms, a full
    // cycle of red and normal takes one second.
    if (GetBackgroundColour() == parent->GetBackgroundColour())
        SetBackgroundColour(wxColour(255, 0, 0));
    else
        SetBackgroundColour(parent->GetBackgroundColour());
    Refresh(true);
}

bool QuenbarModuleTalkover::LoadSettings()
{
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "lowering") {
            SetLowering(LeadingInteger(value));
        } else if (name == "fadetime") {
            SetFadeTime(LeadingInteger(value));
        } else if (name == "hotkey_toggle_talkover") {
            wxGetApp().SetHotkey("toggle_talkover", value, this);
        } else if (name == "midi_trigger_toggle_talkover" && !value.empty()) {
            // The module owns its trigger, so one from an earlier load is freed before the pointer
            // is replaced.
            delete trigger;
            trigger = TriggerFromText(value, "toggle_talkover", this);
        }
    }
    // Covers the rows whose handling does not redraw the label, whatever order they come in.
    UpdateLabel();
    return true;
}

bool QuenbarModuleTalkover::SaveSettings(bool deleteOnly)
{
    // Constructing the writer already deletes the old rows, so with `deleteOnly` nothing more is
    // needed from it.
    ModuleRowWriter rows(wxGetApp().m_eventsetDatabase, *this, deleteOnly);
    if (!deleteOnly) {
        if (trigger)
            rows.Insert("midi_trigger_toggle_talkover", MidiTriggerToString(trigger->spec));
        rows.Insert("lowering", lowering);
        rows.Insert("fadetime", fadeTime);
    }
    return QuenbarModule::SaveSettings(deleteOnly);
}
