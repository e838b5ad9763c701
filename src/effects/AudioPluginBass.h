#pragma once

#include "audio/AudioPlugin.h"

#include <bass.h>

#include <vector>

struct pluginPresetValue {
    wxString key;
    float value = 0.0f;
};

struct pluginPreset {
    wxString name;
    std::vector<pluginPresetValue> values;
};

// A built-in effect of the audio engine, chosen by its effect key ("echo", "eq3" ...).
class audioPlugin_Bass : public audioPlugin {
public:
    explicit audioPlugin_Bass(const wxString &key);
    ~audioPlugin_Bass() override;

    bool AttachToChannel(mixerChannel *channel) override;
    void ApplyParam(int index) override;
    void StreamReplaced() override;
    // Puts the effect on the channel's mixer stream when it is not there and sets all its values.
    bool ApplyEffect();

    HFX GetFx() const { return fx; }
    const std::vector<pluginPreset> &GetPresets() const { return presets; }

private:
    HFX fx = 0;
    HSTREAM fxStream = 0; // the stream `fx` was set on
    std::vector<pluginPreset> presets;
};
