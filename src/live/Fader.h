#pragma once

#include "window/QuenbarModule.h"

#include <vector>

class mixerChannel;
class qbrFader;
class wxChoice;

// A vertical slider bound to one channel of the mixer: moving it sets the channel's volume, and a
// volume change made elsewhere moves it.
class QuenbarModuleFader : public QuenbarModule {
public:
    QuenbarModuleFader(wxWindow* parent, int instance);
    QuenbarModuleFader();

    void HandleCommand(qbrModuleCommand) override {}
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"selected_channel"};
    }

    // Rebuilds the list from the buses and the hardware outputs, keeping the attached channel if it still exists.
    void FillChannelChoice();
    void SyncToChannel();
    void OnChannelsChanged() override { FillChannelChoice(); }
    void OnChannelVolumeChanged(mixerChannel* changed) override;
    void OnFaderChanged(wxCommandEvent& event);
    void OnChannelSelected(wxCommandEvent& event);

    // The attached channel while it exists; null once it is gone, even before the list is refilled.
    mixerChannel* GetChannel() const;

    qbrFader* fader = nullptr;
    wxChoice* channelChoice = nullptr;
    // Compared by identity only, never used: it may name a channel that is gone.
    const mixerChannel* channel = nullptr;

private:
    // Attaches the channel of the selected entry (none for an empty list).
    void AttachSelected();

    // The serial of the attached channel (0: none) and of each entry, which outlive the channels.
    unsigned long long channelSerial = 0;
    std::vector<unsigned long long> entrySerials;

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleFader);
};
