// The dialog that binds a hardware output or input to a device, sub-device, channels and rate.
#pragma once

#include "audio/AudioDevices.h"
#include "audio/QuenbarAudio.h"

#include <wx/dialog.h>
#include <wx/panel.h>

#include <functional>
#include <optional>
#include <vector>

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
    // A configuration was loaded with its device and the controls still show it as loaded.
    bool Unchanged() const;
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
    // A loaded mono channel that no pair starts with (a pair's right one): offered beside the pairs while
    // the type is mono, so that it is not lost.
    const audioChannelInfo *keptChannel = nullptr;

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
    // Channels offered for mono only: an unpaired last one and `keptChannel`.
    std::vector<const audioChannelInfo *> MonoOnlyChannels() const;
    // What GetConfig gave right after a load that found its device.
    std::optional<mixerChannelConfig> loaded;

    wxDECLARE_EVENT_TABLE();
};

class qbrAudioDialogConfigChannel : public wxDialog {
public:
    qbrAudioDialogConfigChannel(wxWindow *parent, int kind, qbrAudioOutput *output, qbrAudioInput *input);
    mixerChannelConfig GetConfig() const { return panel->GetConfig(); }
    // The channel was loaded and nothing has been changed since.
    bool Unchanged() const { return panel->Unchanged(); }
    // ShowModal, or what a test puts in its place.
    int Run();
    static std::function<int(qbrAudioDialogConfigChannel &)> runOverride;

    panelHardwareConfig *panel = nullptr;
};
