/*
 * Turns a type number and a path into an effect object, and supplies the list from which the user
 * picks one. The built-in effects are written into the application's own list, while the VST
 * entries come from the list the folder scan fills. The chooser gets a merged, sorted copy of
 * both, so it can index its copy even if the application's lists are rebuilt meanwhile.
 */
#include "effects/PluginCatalogue.h"

#include "app/QuenbarApp.h"
#include "effects/AudioPluginBass.h"
#include "effects/AudioPluginVST.h"

#include <wx/intl.h>

#include <algorithm>

audioPlugin *CreateAudioPlugin(int type, const wxString &path)
{
    if (type == 2)
        return new audioPlugin_Bass(path);
    if (type == 1)
        return new audioPlugin_VST(path);
    return nullptr;
}

void FillBassPluginList()
{
    std::vector<availablePlugin> &list = wxGetApp().m_bassPlugins;
    list.clear();
    // The names are only marked for translation here and translated in the loop, so the list
    // carries the language that is active when it is filled.
    const std::pair<const char *, const char *> effects[] = {
        {wxTRANSLATE("Chorus / Flanger"), "chorus"},       {wxTRANSLATE("Compressor"), "comp"},         {wxTRANSLATE("Echo"), "echo"},
        {wxTRANSLATE("Equalizer (3 bands)"), "eq3"},       {wxTRANSLATE("Equalizer (5 bands)"), "eq5"}, {wxTRANSLATE("Pitch shifter"), "pitchshift"},
        {wxTRANSLATE("Reverb"), "reverb"}};
    for (const auto &effect : effects) {
        availablePlugin entry;
        entry.type = 2;
        entry.name = wxGetTranslation(effect.first);
        entry.path = effect.second;
        entry.usable = true;
        list.push_back(entry);
    }
}

std::vector<availablePlugin> GetPluginChoices()
{
    const PellwickWXApp &app = wxGetApp();
    std::vector<availablePlugin> choices = app.m_bassPlugins;
    for (const availablePlugin &entry : app.m_vstPlugins)
        if (entry.usable)
            choices.push_back(entry);
    std::sort(choices.begin(), choices.end(), [](const availablePlugin &a, const availablePlugin &b) {
        return a.name.Lower() < b.name.Lower();
    });
    return choices;
}
