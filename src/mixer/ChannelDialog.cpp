/*
 * Lets the operator bind an output or input to a device, sub-device, channels and sample rate, and
 * turns the controls into a mixerChannelConfig and back. A selection runs down a chain: device,
 * then sub-device, then type and channel lists, each step resetting what depends on it. Setting a
 * wxChoice from code sends no event, so the code passes such selections to OnChoice through Apply.
 * List positions and item data refer to records inside `devices`, which the constructor fills
 * once. LoadConfig replays a stored configuration through the same chain and then takes a
 * snapshot, against which Unchanged compares later.
 */
#include "ChannelDialog.h"

#include "MixerLogic.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <bassasio.h>

#include <algorithm>

// Empty by default, in which case Run shows the dialog modally.
std::function<int(qbrAudioDialogConfigChannel &)> qbrAudioDialogConfigChannel::runOverride;
// Called once by each panel's constructor, so a replacement has to be in place before the dialog
// is created.
std::function<std::vector<audioDeviceInfo>(bool)> panelHardwareConfig::listDevices = [](bool inputs) {
    return GetAudioDevices(inputs);
};

namespace {
// The position in this array is also the item position in `rateChoice`. GetConfig and LoadConfig
// use the count 4 directly, so a change in the number of rates has to be made there too.
const int kRates[] = {44100, 48000, 88200, 96000};

// The item of a channel choice that refers to the channel `number`; wxNOT_FOUND when there is none.
int ItemOf(const wxChoice *choice, int number)
{
    // The search goes by the channel number in the item data, not by item position: with pairs on
    // offer, item 1 of the left list is usually channel 2.
    for (unsigned i = 0; i < choice->GetCount(); ++i) {
        const auto *info = static_cast<const audioChannelInfo *>(choice->GetClientData(i));
        if (info && info->number == number)
            return static_cast<int>(i);
    }
    return wxNOT_FOUND;
}
} // namespace

// The ids are made at run time, so the table catches every choice and button, and the handlers
// sort them by id or by event object.
wxBEGIN_EVENT_TABLE(panelHardwareConfig, wxPanel) EVT_CHOICE(wxID_ANY, panelHardwareConfig::OnChoice)
    EVT_BUTTON(wxID_ANY, panelHardwareConfig::OnButton) wxEND_EVENT_TABLE()

        panelHardwareConfig::panelHardwareConfig(wxWindow *parent, int kind)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), channelKind(kind)
{
    // The panel keeps its own copy of the list. Item data and `keptChannel` point into it, so
    // refilling it later would leave them dangling.
    devices = listDevices(kind == 1);
    // Without devices no control is created and `ready` stays false. GetConfig then gives a
    // default configuration, LoadConfig does nothing and Unchanged is false.
    if (devices.empty()) {
        ShowAudioMessageBox(wxString(_("No device found")) + "!", "Message", wxOK | wxCENTRE);
        return;
    }
    idDevice = wxWindow::NewControlId();
    idChannel1 = wxWindow::NewControlId();
    idAsio = wxWindow::NewControlId();
    idCaption = wxWindow::NewControlId();
    idType = wxWindow::NewControlId();
    idSubdevice = wxWindow::NewControlId();

    captionText = new wxTextCtrl(this, idCaption, kind == 1 ? _("New input") : _("New output"));
    typeChoice = new wxChoice(this, idType);
    typeChoice->Append("Mono");
    typeChoice->Append("Stereo");
    deviceChoice = new wxChoice(this, idDevice);
    // Items are added in the order of `devices`, which lets SelectedDevice use the selected
    // position directly as an index.
    for (const audioDeviceInfo &device : devices)
        deviceChoice->Append((device.driver == "asio" ? "ASIO: " : "") + device.name);
    rateChoice = new wxChoice(this, wxID_ANY);
    for (int rate : kRates)
        rateChoice->Append(wxString::Format("%d", rate));
    asioButton = new wxButton(this, idAsio, _("ASIO control panel"));
    subdeviceLabel = new wxStaticText(this, wxID_ANY, wxString(kind == 1 ? _("Input") : _("Output")) + ":");
    subdeviceChoice = new wxChoice(this, idSubdevice);
    channel1Label = new wxStaticText(this, wxID_ANY, wxString(_("Left")) + ":");
    channel1Choice = new wxChoice(this, idChannel1);
    channel2Label = new wxStaticText(this, wxID_ANY, wxString(_("Right")) + ":");
    channel2Choice = new wxChoice(this, wxID_ANY);

    auto *main = new wxBoxSizer(wxVERTICAL);
    auto *first = new wxBoxSizer(wxHORIZONTAL);
    auto *captionColumn = new wxBoxSizer(wxVERTICAL);
    captionColumn->Add(new wxStaticText(this, wxID_ANY, wxString(_("Caption")) + ":"), 0, wxLEFT | wxRIGHT, 5);
    captionColumn->Add(captionText, 1, wxEXPAND | wxALL, 5);
    first->Add(captionColumn, 1, wxEXPAND);
    auto *typeColumn = new wxBoxSizer(wxVERTICAL);
    typeColumn->Add(new wxStaticText(this, wxID_ANY, wxString(_("Type")) + ":"), 0, wxLEFT | wxRIGHT, 5);
    typeColumn->Add(typeChoice, 0, wxALL, 5);
    first->Add(typeColumn, 0);
    main->Add(first, 0, wxEXPAND);

    auto *second = new wxBoxSizer(wxHORIZONTAL);
    auto *left = new wxBoxSizer(wxVERTICAL);
    left->Add(new wxStaticText(this, wxID_ANY, wxString(_("Device")) + ":"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    left->Add(deviceChoice, 0, wxEXPAND | wxALL, 5);
    left->Add(new wxStaticText(this, wxID_ANY, wxString(_("Rate")) + ":"), 0, wxALL, 5);
    left->Add(rateChoice, 0, wxALL, 5);
    left->Add(asioButton, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    second->Add(left, 1);
    second->AddSpacer(10);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(subdeviceLabel, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    right->Add(subdeviceChoice, 0, wxEXPAND | wxALL, 5);
    right->Add(new wxStaticText(this, wxID_ANY, wxString(_("Channels")) + ":"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto *line1 = new wxBoxSizer(wxHORIZONTAL);
    line1->Add(channel1Label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    line1->Add(channel1Choice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    right->Add(line1, 0, wxEXPAND);
    auto *line2 = new wxBoxSizer(wxHORIZONTAL);
    line2->Add(channel2Label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    line2->Add(channel2Choice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    right->Add(line2, 0, wxEXPAND);
    second->Add(right, 1);
    main->Add(second, 0, wxEXPAND);

    // Item 0 is mono and item 1 stereo; the rest of the panel relies on these positions.
    typeChoice->SetSelection(1);
    deviceChoice->SetSelection(0);
    rateChoice->SetSelection(0);
    asioButton->Disable();
    channel1Choice->Disable();
    channel2Choice->Disable();
    SetSizerAndFit(main);
    Layout();
    // Runs the whole chain for the first device, which fills the sub-device and channel lists and
    // sets the uuid and caption.
    Apply(deviceChoice);
    // Set last, once the controls exist and hold a first selection, because GetConfig and
    // LoadConfig use them without null checks.
    ready = true;
}

const audioDeviceInfo *panelHardwareConfig::SelectedDevice() const
{
    const int n = deviceChoice ? deviceChoice->GetSelection() : wxNOT_FOUND;
    // The pointer refers into `devices` and is null when nothing is selected or the controls were
    // never created.
    return n >= 0 && static_cast<size_t>(n) < devices.size() ? &devices[static_cast<size_t>(n)] : nullptr;
}

const audioSubdeviceInfo *panelHardwareConfig::SelectedSubdevice() const
{
    // Sub-device items are in the order of the device's sub-devices, so the position serves as
    // index here too. The controls must exist before this is called.
    const audioDeviceInfo *device = SelectedDevice();
    const int n = subdeviceChoice->GetSelection();
    if (!device || n < 0 || static_cast<size_t>(n) >= device->subdevices.size())
        return nullptr;
    return &device->subdevices[static_cast<size_t>(n)];
}

// As if the operator had chosen the current item.
void panelHardwareConfig::Apply(wxChoice *choice)
{
    // The handler is called directly instead of queuing the event, so the dependent controls are
    // up to date when Apply returns. LoadConfig counts on this between its steps.
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    OnChoice(event);
}

void panelHardwareConfig::OnChoice(wxCommandEvent &event)
{
    // The rate and right channel choices match none of these ids: nothing depends on them, and
    // GetConfig reads them when asked.
    const int id = event.GetId();
    if (id == idDevice)
        ApplyDevice();
    else if (id == idSubdevice)
        ApplySubdevice();
    else if (id == idType)
        ApplyType();
    else if (id == idChannel1)
        FollowChannel1();
    event.Skip();
}

void panelHardwareConfig::OnButton(wxCommandEvent &event)
{
    // Button events travel up from child windows, hence the check that it really was this button.
    if (asioButton && event.GetEventObject() == asioButton)
        BASS_ASIO_ControlPanel();
    event.Skip();
}

void panelHardwareConfig::ApplyDevice()
{
    const audioDeviceInfo *device = SelectedDevice();
    subdeviceChoice->Clear();
    if (!device)
        return;
    // GetConfig reports these two values rather than reading the device item again.
    selectedUuid = device->uuid;
    selectedCaption = device->name;
    for (const audioSubdeviceInfo &sub : device->subdevices)
        subdeviceChoice->Append(sub.name);
    subdeviceChoice->SetSelection(0);
    // A single sub-device is hidden but stays selected, because SelectedSubdevice and GetConfig
    // still read the choice. The new layout is done by ApplyType at the end of the chain.
    const bool several = device->subdevices.size() > 1;
    subdeviceChoice->Show(several);
    subdeviceLabel->Show(several);
    Apply(subdeviceChoice);
    asioButton->Enable(device->driver == "asio");
}

void panelHardwareConfig::ApplySubdevice()
{
    // Points into the channels of the sub-device selected before, so it has to go before ApplyType
    // asks MonoOnlyChannels.
    keptChannel = nullptr;
    const audioSubdeviceInfo *sub = SelectedSubdevice();
    const size_t n = sub ? sub->channels.size() : 0;
    // With one channel or none, stereo is impossible, so the type is forced to mono and locked.
    // Going on to a larger sub-device unlocks it but leaves it at mono.
    if (n > 1) {
        typeChoice->Enable();
    } else {
        typeChoice->SetSelection(0);
        typeChoice->Disable();
    }
    // ApplyType may still edit the list of the previous sub-device here. FillChannels comes after
    // it and rebuilds both lists from the new one.
    Apply(typeChoice);
    FillChannels();
}

void panelHardwareConfig::FillChannels()
{
    // Both lists are emptied and locked first, so that a missing device or sub-device leaves
    // nothing to choose.
    const audioDeviceInfo *device = SelectedDevice();
    const audioSubdeviceInfo *sub = SelectedSubdevice();
    channel1Choice->Clear();
    channel2Choice->Clear();
    channel1Choice->Disable();
    channel2Choice->Disable();
    if (!device || !sub)
        return;
    const bool mono = typeChoice->GetSelection() == 0;
    // Four channels on a non-ASIO device give left 0 and 2, right 1 and 3, so equal positions form
    // a pair. Three channels give left 0 and 2 for mono, but only the pair 0 and 1 for stereo.
    const ChannelOffer offer = OfferChannels(static_cast<int>(sub->channels.size()), device->driver == "asio", mono);
    // Item data refers to the channel records inside `devices`, which never change while the panel lives.
    for (int c : offer.left)
        channel1Choice->Append(sub->channels[static_cast<size_t>(c)].name,
                               const_cast<audioChannelInfo *>(&sub->channels[static_cast<size_t>(c)]));
    for (int c : offer.right)
        channel2Choice->Append(sub->channels[static_cast<size_t>(c)].name,
                               const_cast<audioChannelInfo *>(&sub->channels[static_cast<size_t>(c)]));
    if (!offer.left.empty())
        channel1Choice->SetSelection(0);
    // On ASIO both lists hold all channels, so the second item is preselected on the right to give
    // channels 0 and 1. In pair lists item 0 is already the partner of the left one.
    if (!offer.right.empty())
        channel2Choice->SetSelection(device->driver == "asio" && offer.right.size() > 1 ? 1 : 0);
    channel1Choice->Enable(offer.leftEnabled);
    channel2Choice->Enable(offer.rightEnabled);
}

std::vector<const audioChannelInfo *> panelHardwareConfig::MonoOnlyChannels() const
{
    std::vector<const audioChannelInfo *> channels;
    const audioDeviceInfo *device = SelectedDevice();
    const audioSubdeviceInfo *sub = device ? SelectedSubdevice() : nullptr;
    // ASIO offers every channel for either type, so none is special to mono.
    if (!sub || device->driver == "asio")
        return channels;
    // Of three channels the last one, index 2, has no partner. A lone channel is left out: its
    // type is locked to mono and it must stay in the list.
    if (sub->channels.size() % 2 == 1 && sub->channels.size() > 1)
        channels.push_back(&sub->channels.back());
    // Cannot repeat the unpaired last channel, since LoadConfig keeps only a channel missing from
    // the mono offer.
    if (keptChannel)
        channels.push_back(keptChannel);
    return channels;
}

// Shows or hides the right side and adds or removes the mono-only channels in place, so that a
// selected pair survives a change of type.
void panelHardwareConfig::ApplyType()
{
    const bool mono = typeChoice->GetSelection() == 0;
    channel2Choice->Show(!mono);
    channel2Label->Show(!mono);
    // Channels offered for mono only come and go with the type; they sit behind the pairs.
    const std::vector<const audioChannelInfo *> extra = MonoOnlyChannels();
    if (!extra.empty() && channel1Choice->GetCount() > 0) {
        if (mono) {
            // FillChannels may already have listed the unpaired channel, so the lookup prevents a
            // second entry.
            for (const audioChannelInfo *channel : extra)
                if (ItemOf(channel1Choice, channel->number) == wxNOT_FOUND)
                    channel1Choice->Append(channel->name, const_cast<audioChannelInfo *>(channel));
        } else {
            // Removes from the back. The positions are looked up anew for each channel because a
            // deletion shifts the items behind it.
            for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
                const int at = ItemOf(channel1Choice, (*it)->number);
                if (at == wxNOT_FOUND)
                    continue;
                // Move the selection before the item is deleted, so that the list is not left
                // without one. A kept channel number 3 leads to number 2, the start of its pair;
                // an unpaired number 2 leads to itself, which is about to go, so item 0 is taken.
                if (channel1Choice->GetSelection() == at) {
                    // Stereo goes on with the pair the channel belongs to, or with the first pair.
                    const int pair = ItemOf(channel1Choice, (*it)->number - (*it)->number % 2);
                    channel1Choice->SetSelection(pair == wxNOT_FOUND || pair == at ? 0 : pair);
                    FollowChannel1();
                }
                channel1Choice->Delete(static_cast<unsigned>(at));
            }
        }
        // One remaining item leaves nothing to choose. A two-channel device has one left item for
        // stereo, but two for mono once a kept channel is added.
        channel1Choice->Enable(channel1Choice->GetCount() > 1);
    }
    Layout();
}

void panelHardwareConfig::FollowChannel1()
{
    // An enabled right side means ASIO, where the operator picks it independently.
    if (channel2Choice->IsEnabled())
        return;
    const int n = channel1Choice->GetSelection();
    // Equal positions are partners. This also runs while the right side is hidden for mono, so
    // returning to stereo finds the partner selected. A mono-only channel lies beyond the right
    // list and leaves it as it was.
    if (n >= 0 && static_cast<unsigned>(n) < channel2Choice->GetCount())
        channel2Choice->SetSelection(n);
}

mixerChannelConfig panelHardwareConfig::GetConfig() const
{
    mixerChannelConfig config;
    // Without controls there is nothing to read; the caller gets the default values.
    if (!ready)
        return config;
    config.kind = channelKind == 1 ? "input" : "output";
    const bool mono = typeChoice->GetSelection() == 0;
    config.channelconfig = mono ? "mono" : "stereo";
    config.caption = captionText->GetValue();
    config.devicecaption = selectedCaption;
    if (const audioDeviceInfo *device = SelectedDevice())
        config.driver = device->driver;
    config.uuid = selectedUuid;
    config.volume = volumePercent;
    const int rate = rateChoice->GetSelection();
    // No selection counts as 44100.
    config.samplerate = rate >= 0 && rate < 4 ? kRates[rate] : 44100;
    // Stored as a position, with wxNOT_FOUND (-1) when there is none.
    config.subdevice = subdeviceChoice->GetSelection();
    // Channels are stored by number, because list positions change with the type. -1 stands for no
    // channel.
    const auto channelOf = [](wxChoice *choice) {
        const int n = choice->GetSelection();
        if (n < 0)
            return -1;
        const auto *info = static_cast<const audioChannelInfo *>(choice->GetClientData(static_cast<unsigned>(n)));
        return info ? info->number : -1;
    };
    config.channel1 = channelOf(channel1Choice);
    // The hidden right choice may still hold a selection, which must not get into a mono
    // configuration.
    config.channel2 = mono ? -1 : channelOf(channel2Choice);
    return config;
}

void panelHardwareConfig::LoadConfig(const mixerChannelConfig &config)
{
    if (!ready)
        return;
    captionText->SetValue(config.caption);
    selectedCaption = config.devicecaption;
    // Item 0, 44100, also serves for a rate that is not in the list, so the loop can start at 1.
    rateChoice->SetSelection(0);
    for (int i = 1; i < 4; ++i)
        if (config.samplerate == kRates[i])
            rateChoice->SetSelection(i);
    // No control shows the volume; it is only carried along so that GetConfig hands it back.
    volumePercent = config.volume;
    int found = -1;
    // Driver and uuid must both match, and the first match ends the search.
    for (size_t i = 0; i < devices.size() && found < 0; ++i)
        if (devices[i].driver == config.driver && devices[i].uuid == config.uuid)
            found = static_cast<int>(i);
    // Caption, rate and volume are already taken over at this point, while device, type and
    // channels stay as they were. `loaded` is not set, so Unchanged stays false and OK counts as a
    // change.
    if (found < 0) {
        // What is handed back names the device that is shown.
        if (const audioDeviceInfo *device = SelectedDevice())
            selectedCaption = device->name;
        ShowAudioMessageBox(wxString(_("The configured device is not available this time. Loading defaults here.")) +
                                " " + _("Cancel the dialog to leave the incorrect configuration untouched!"),
                            "Message", wxOK | wxCENTRE);
        return;
    }
    // The type goes first so that the device step already fills the channels for it.
    typeChoice->SetSelection(config.channelconfig == "stereo" ? 1 : 0);
    Apply(typeChoice);
    deviceChoice->SetSelection(found);
    Apply(deviceChoice);
    // A stored position beyond the current sub-devices is ignored, which leaves the first one
    // selected by the device step.
    if (config.subdevice >= 0 && static_cast<unsigned>(config.subdevice) < subdeviceChoice->GetCount()) {
        subdeviceChoice->SetSelection(config.subdevice);
        Apply(subdeviceChoice);
    }
    // The type again: the device step may have refilled the channels for another type.
    if (typeChoice->IsEnabled())
        typeChoice->SetSelection(config.channelconfig == "stereo" ? 1 : 0);
    // A mono channel that no pair starts with stays on offer.
    const audioSubdeviceInfo *sub = SelectedSubdevice();
    // Must come after the Apply calls, because ApplySubdevice clears `keptChannel`. With four
    // channels the mono offer is 0 and 2, so a stored right channel such as index 3 has to be
    // kept.
    if (sub && typeChoice->GetSelection() == 0 && devices[static_cast<size_t>(found)].driver != "asio") {
        const ChannelOffer offer = OfferChannels(static_cast<int>(sub->channels.size()), false, true);
        for (size_t i = 0; i < sub->channels.size(); ++i)
            if (sub->channels[i].number == config.channel1 &&
                std::find(offer.left.begin(), offer.left.end(), static_cast<int>(i)) == offer.left.end())
                keptChannel = &sub->channels[i];
    }
    // Puts the kept channel into the left list and adjusts it to the type set again above. It has
    // to run before the channels are selected by number.
    ApplyType();
    // A number that is not on offer, such as -1 for the right side of a mono channel, leaves the
    // selection alone.
    const auto select = [](wxChoice *choice, int number) {
        const int item = ItemOf(choice, number);
        if (item != wxNOT_FOUND)
            choice->SetSelection(item);
    };
    select(channel1Choice, config.channel1);
    select(channel2Choice, config.channel2);
    // The snapshot is taken from the controls, not from `config`, so values replaced while
    // loading, such as an unlisted rate, do not count as changes by the operator.
    loaded = GetConfig();
}

bool panelHardwareConfig::Unchanged() const
{
    return loaded && GetConfig() == *loaded;
}

qbrAudioDialogConfigChannel::qbrAudioDialogConfigChannel(wxWindow *parent, int kind, qbrAudioOutput *output,
                                                         qbrAudioInput *input)
    : wxDialog(parent, wxID_ANY, _("Audio channel configuration"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    // A child window, deleted together with the dialog. If neither an output nor an input is
    // given, it keeps its defaults for a new channel.
    panel = new panelHardwareConfig(this, kind);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 0, wxALL, 10);
    sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    SetSizerAndFit(sizer);
    // A stand-in is edited as the device it stands in for, so that OK keeps that device.
    if (output)
        panel->LoadConfig(output->GetStoreConfig());
    else if (input)
        panel->LoadConfig(input->GetConfig());
}

int qbrAudioDialogConfigChannel::Run()
{
    // The override receives the dialog itself, so it can set the panel's controls before returning
    // a result such as wxID_OK.
    return runOverride ? runOverride(*this) : ShowModal();
}
