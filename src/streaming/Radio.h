#pragma once

#include "window/QuenbarModule.h"

#include "bass.h"

#include <wx/timer.h>

class midiTrigger;
class outputVirtual;
class wxButton;
class wxMouseEvent;
class wxStaticBoxSizer;
class wxStaticText;

// The stream player: plays one internet stream into a bus of its own, with a fade-in and a fade-out.
class QuenbarModuleRadio : public QuenbarModule {
public:
    QuenbarModuleRadio(wxWindow* parent, int instance);
    QuenbarModuleRadio();
    ~QuenbarModuleRadio() override;

    void HandleCommand(qbrModuleCommand command) override;
    bool StartsSound(const qbrModuleCommand& command) const override { return command.command == "startstream"; }
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"url", "fadein", "fadeout", "midi_trigger_startstream", "midi_trigger_stopstream", "hotkey_startstream", "hotkey_stopstream"};
    }

    void StartStream();
    void StopStream(int fadeMs);
    bool IsPlaying() const { return stream != 0; }
    // A start is waiting for the station; the module is idle meanwhile.
    bool IsConnecting() const { return connecting != 0; }
    // Stop-all stops the stream, also one fading out or still connecting.
    void StopOwnSounds(int fadeTime) override;
    void UpdateInfo();
    void SetUrl(const wxString& address);
    void SetStartButtonLabel(const wxString& text);
    void SetStopButtonLabel(const wxString& text);

    HSTREAM stream = 0;
    bool stopping = false;
    int startId = -1;
    int stopId = -1;
    int settingsId = -1;
    wxStaticBoxSizer* infoBox = nullptr;
    wxStaticText* infoText = nullptr;
    wxButton* startButton = nullptr;
    wxButton* stopButton = nullptr;
    outputVirtual* bus = nullptr;
    wxString url;
    int hotkeyMenuId = -1;
    int midiMenuId = -1;
    int fadeIn = 2000;
    int fadeOut = 2000;
    wxTimer timer;
    midiTrigger* startTrigger = nullptr;
    midiTrigger* stopTrigger = nullptr;

private:
    void OnCommand(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnButtonRightDown(wxMouseEvent& event);
    void OnMeta(wxThreadEvent& event);
    void OnConnected(wxThreadEvent& event);
    void EditSettings();
    void FreeStream();
    // Forgets a connect in flight: its stream, now or when it comes, is freed.
    void CancelConnect();

    // Names this module to the stream's meta-data sync, which runs on the engine's thread: the sync looks
    // the module up by it, so a sync that fires after the module is gone finds nothing.
    uintptr_t syncKey = 0;
    HSYNC metaSync = 0;
    // The connect in flight, 0 when none; each start draws a new number so a late result is known.
    uint64_t connecting = 0;
    // Whether the connect in flight was asked for by remote input: its failure box counts as such.
    bool connectFromRemote = false;

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleRadio);
    wxDECLARE_EVENT_TABLE();
};

// The meta-data sync of a stream player.
void MetaSyncProc(HSYNC handle, DWORD channel, DWORD data, void* user);
