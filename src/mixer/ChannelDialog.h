// The dialog that binds a hardware output or input to a device, sub-device, channels and rate.
#pragma once

#include "audio/AudioDevices.h"
#include "audio/QuenbarAudio.h"

#include <wx/dialog.h>
#include <wx/panel.h>

#include <functional>

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

class panelHardwareConfig : public wxPanel {
public:
    // kind 0: an output, 1: an input.
    panelHardwareConfig(wxWindow *parent, int kind);

    mixerChannelConfig GetConfig() const;
    void LoadConfig(const mixerChannelConfig &config);
    // Where the device list comes from; tests put fake devices here.
    static std::function<std::vector<audioDeviceInfo>(bool inputs)> listDevices;

    void OnChoice(wxCommandEvent &event);
    void OnButton(wxCommandEvent &event);

    bool ready = false;
    int idDevice = wxID_ANY;
    int idChannel1 = wxID_ANY;
    int idAsio = wxID_ANY;
    int idCaption = wxID_ANY;
    int idType = wxID_ANY;
    int idSubdevice = wxID_ANY;
    wxString selectedUuid;
    wxString selectedCaption;
    std::vector<audioDeviceInfo> devices;
    wxTextCtrl *captionText = nullptr;
    wxChoice *typeChoice = nullptr;
    wxChoice *deviceChoice = nullptr;
    wxStaticText *subdeviceLabel = nullptr;
    wxChoice *subdeviceChoice = nullptr;
    wxChoice *channel1Choice = nullptr;
    wxStaticText *channel1Label = nullptr;
    wxChoice *channel2Choice = nullptr;
    wxStaticText *channel2Label = nullptr;
    wxChoice *rateChoice = nullptr;
    wxButton *asioButton = nullptr;
    int volumePercent = 100;
    int channelKind = 0;

private:
    // The steps that follow a selection, whether the operator or the code made it.
    void ApplyDevice();
    void ApplySubdevice();
    void ApplyType();
    void FollowChannel1();
    void Apply(wxChoice *choice);
    const audioDeviceInfo *SelectedDevice() const;
    const audioSubdeviceInfo *SelectedSubdevice() const;
    // The channels of the selected sub-device; the unpaired last one changes with the type.
    void FillChannels();

    wxDECLARE_EVENT_TABLE();
};

class qbrAudioDialogConfigChannel : public wxDialog {
public:
    qbrAudioDialogConfigChannel(wxWindow *parent, int kind, qbrAudioOutput *output, qbrAudioInput *input);
    mixerChannelConfig GetConfig() const { return panel->GetConfig(); }
    // ShowModal, or what a test puts in its place.
    int Run();
    static std::function<int(qbrAudioDialogConfigChannel &)> runOverride;

    panelHardwareConfig *panel = nullptr;
};
