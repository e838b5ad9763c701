#pragma once

#include "window/QuenbarModule.h"

#include <wx/menu.h>

class midiTrigger;
class wxButton;
class wxMouseEvent;

// One large button that stops everything that plays, with the module's fade time.
class QuenbarModuleStopAll : public QuenbarModule {
public:
    QuenbarModuleStopAll(wxWindow* parent, int instance);
    QuenbarModuleStopAll();
    ~QuenbarModuleStopAll() override;

    void HandleCommand(qbrModuleCommand command) override;
    bool IsPanic(const qbrModuleCommand& command) const override;
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"fadetime", "midi_trigger_stopall", "hotkey_stopall"};
    }

    void StopAll();
    void SetFadeTime(int ms);
    void UpdateLabel();

    void OnButton(wxCommandEvent& event);
    void OnButtonRightDown(wxMouseEvent& event);
    void OnMenu(wxCommandEvent& event);

    static const int buttonId;
    // The presets of the first seven fade entries; the eighth is "user defined ...".
    static const int fadePresets[7];

    int fadeMenuIds[8] = {};
    wxButton* button = nullptr;
    wxMenu menu;
    int fadeTime = 500;
    int hotkeyMenuId = -1;
    int midiMenuId = -1;
    midiTrigger* trigger = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleStopAll);
    wxDECLARE_EVENT_TABLE();
};
