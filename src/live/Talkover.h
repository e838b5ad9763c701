#pragma once

#include "app/AlignedTimer.h"
#include "window/QuenbarModule.h"

#include <wx/menu.h>

class midiTrigger;
class outputVirtual;
class wxButton;
class wxMouseEvent;

// The level a bus plays at while lowered: its volume less `lowering` percent, never below 0.
float LoweredLevel(int volume, int lowering);

// One large button that lowers every bus with talkover enabled while it is on.
class QuenbarModuleTalkover : public QuenbarModule {
public:
    QuenbarModuleTalkover(wxWindow* parent, int instance);
    QuenbarModuleTalkover();
    ~QuenbarModuleTalkover() override;

    void HandleCommand(qbrModuleCommand command) override;
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"lowering", "fadetime", "midi_trigger_toggle_talkover", "hotkey_toggle_talkover"};
    }

    // "/toggle_talkover/color": "red" while on, "blue" while off.
    void AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const override;

    bool Toggle();
    void SetLowering(int percent);
    void SetFadeTime(int ms);
    void UpdateLabel();

    void OnButton(wxCommandEvent& event);
    void OnButtonRightDown(wxMouseEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnBlinkTimer(wxTimerEvent& event);

    static const int buttonId;
    static const int loweringPresets[9];
    // The presets of the first five fade entries; the sixth is "user defined ...".
    static const int fadePresets[5];

    bool active = false;
    int midiMenuId = -1;
    int hotkeyMenuId = -1;
    int loweringMenuIds[9] = {};
    int fadeMenuIds[6] = {};
    int lowering = 50;
    int fadeTime = 100;
    wxButton* button = nullptr;
    wxMenu menu;
    qbrAlignedTimer blinkTimer;
    midiTrigger* trigger = nullptr;

private:
    // Sets or slides the bus's level; a muted bus keeps its silence.
    void ApplyLevel(outputVirtual* bus, float level, int fadeMs) const;
    // Gives every marked bus its own volume back at once; for a module that goes while on.
    void ReleaseBuses();

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleTalkover);
    wxDECLARE_EVENT_TABLE();
};
