#pragma once

#include "effects/AvailablePlugin.h"

#include <vector>

class audioPlugin;

// Type 2: a built-in effect for the effect key `path`; type 1: a VST plug-in from the file `path`;
// null for any other type. The caller owns the result.
audioPlugin *CreateAudioPlugin(int type, const wxString &path);

// Rebuilds the application's list of built-in effects.
void FillBassPluginList();

// The chooser's list: every built-in effect and every usable VST plug-in, by name, case ignored.
std::vector<availablePlugin> GetPluginChoices();
