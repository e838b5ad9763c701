// The mixer module: a strip per source (buses and hardware inputs) and per hardware output.
#pragma once

#include "app/AlignedTimer.h"
#include "app/ModuleListeners.h"
#include "window/QuenbarModule.h"

class mixerChannel;
class outputVirtual;
class wxBoxSizer;
class wxPanel;
class wxScrolledWindow;
class wxStaticText;
class wxToolBar;
class qbrAudioOutput;

class audioMixer : public QuenbarModule, public qbrChannelListener {
public:
    audioMixer(wxWindow *parent, int instance);
    // For the class registry only.
    audioMixer();
    ~audioMixer() override;

    void HandleCommand(qbrModuleCommand command) override;

    // Reports of the engine and the application; a channel without a strip changes nothing.
    void SetRecordState(mixerChannel *channel, bool recording);
    void SetMuteState(mixerChannel *channel, bool muted);
    void RefreshChannelPanels(mixerChannel *channel);
    void RefreshRouting();
    void AddSourcePanel(outputVirtual *source);
    void RemoveSourcePanel(mixerChannel *channel);
    void StopTimer();
    void StartTimer();

    // The application's channel reports, while this mixer exists.
    void OnChannelRecordStateChanged(mixerChannel *channel, bool recording) override { SetRecordState(channel, recording); }
    void OnChannelMuteStateChanged(mixerChannel *channel, bool muted) override { SetMuteState(channel, muted); }
    void RefreshChannel(mixerChannel *channel) override { RefreshChannelPanels(channel); }
    void OnBusAdded(outputVirtual *bus) override { AddSourcePanel(bus); }
    // Between StopTimer and StartTimer.
    void OnBusRemoved(outputVirtual *bus) override;

    // Adds a strip for an output appended to the application's list.
    void AddOutputPanel(qbrAudioOutput *output);
    // The strips, for tests and for the reports above.
    std::vector<wxWindow *> OutputStrips() const;
    std::vector<wxWindow *> SourceStrips() const;
    bool IsTimerRunning() const { return meterTimer.IsRunning(); }
    int GetAddOutputId() const { return idAddOutput; }
    int GetAddInputId() const { return idAddInput; }
    void OnTimer(wxTimerEvent &event);
    // The toolbar's line of loaded and running streams, as the meter tick last wrote it.
    wxString GetStreamsText() const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnToolbar(wxCommandEvent &event);
    void AddOutput();
    void AddInput();

    wxScrolledWindow *sourcesArea = nullptr;
    wxPanel *outputsArea = nullptr;
    qbrAlignedTimer meterTimer;
    wxBoxSizer *channelsSizer = nullptr;
    wxBoxSizer *outputsSizer = nullptr;
    wxBoxSizer *sourcesSizer = nullptr;
    wxStaticText *infoText = nullptr;
    // The stream counts' text, translated once rather than on every meter tick.
    wxString streamsFormat;
    int idAddOutput = wxID_ANY;
    int idAddInput = wxID_ANY;

    wxDECLARE_DYNAMIC_CLASS(audioMixer);
};
