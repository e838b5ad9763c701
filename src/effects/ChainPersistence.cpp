// A channel's effect chain in the configuration store: one numbered group per plug-in under "plugins".
#include "audio/AudioPlugin.h"
#include "app/ConfigStore.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "effects/PluginCatalogue.h"

#include <wx/aui/aui.h>
#include <wx/config.h>

#include <algorithm>

namespace {

// Null while the application or its main window does not exist; SavePlugins and LoadPlugins then
// skip the pane layout and still handle types, files and parameters.
wxAuiManager *DockingManager()
{
    PellwickWXframeMain *frame = wxTheApp ? wxGetApp().GetMainWindow() : nullptr;
    return frame ? &frame->auiManager : nullptr;
}

} // namespace

// `prefix` must end with a slash, because the keys are built by plain joining: "ch0/" and index 1
// give "ch0/plugins/1/type". LoadPlugins takes its path without that slash.
bool mixerChannel::SavePlugins(const wxString &prefix)
{
    wxConfigBase *config = wxConfigBase::Get();
    Log("Saving plugins for " + prefix);
    config->SetPath("/" + prefix);
    // The old chain goes first: if it had three plug-ins and now has two, group "2" would
    // otherwise stay and come back at the next load.
    config->DeleteGroup("plugins");
    config->SetPath("/");
    for (size_t i = 0; i < plugins.size(); ++i) {
        audioPlugin *plugin = plugins[i];
        const wxString p = wxString::Format("%splugins/%zu/", prefix, i);
        // Lets the plug-in refresh its parameter list before the loop below reads the values from
        // it.
        plugin->UpdateParams();
        const wxString typeText = plugin->GetType() == 1 ? "VST" : plugin->GetType() == 2 ? "BASS" : "unknown";
        config->Write(p + "type", typeText);
        config->Write(p + "file", plugin->GetPath());
        Log(p + " : " + typeText + " : " + plugin->GetPath());
        for (const pluginParameter &param : plugin->GetParams())
            config->Write(p + param.key, static_cast<double>(param.value));
        // False asks for the settings window without building one, so a plug-in whose window does
        // not exist gets no "window" entry.
        if (wxWindow *window = plugin->GetSettingsWindow(false)) {
            if (wxAuiManager *manager = DockingManager()) {
                wxAuiPaneInfo &pane = manager->GetPane(window);
                if (pane.IsOk()) {
                    const wxString text = manager->SavePaneInfo(pane);
                    if (!text.empty())
                        config->Write(p + "window", text);
                }
            }
        }
    }
    return true;
}

// Appends the stored plug-ins to the chain in group order. A group that yields no plug-in, or one
// the channel does not accept, is skipped and the rest still load. The result is true in either
// case.
bool mixerChannel::LoadPlugins(const wxString &path)
{
    wxConfigBase *config = wxConfigBase::Get();
    const wxString base = path + "/plugins";
    // Numeric order: a store that sorts names as text would put "10" before "2".
    const wxArrayString groups = GetNumberedSubgroups(config, base);
    for (const wxString &g : groups) {
        const wxString group = base + "/" + g;
        config->SetPath(group);
        const wxString typeText = config->Read("type", "DUMMY");
        // Kind 0 makes CreateAudioPlugin return null, so a group with a missing type or the type
        // "unknown" is passed over.
        int kind = 0;
        wxString file;
        if (typeText == "VST" || typeText == "BASS") {
            kind = typeText == "VST" ? 1 : 2;
            file = config->Read("file", wxString());
        }
        const wxString window = config->Read("window", wxString());
        // Back to the root before code outside this function runs; the group is entered again
        // below for its entries.
        config->SetPath("/");
        audioPlugin *plugin = CreateAudioPlugin(kind, file);
        if (!plugin || !AddPlugin(plugin))
            continue;
        config->SetPath(group);
        // The entries are collected first and applied after the walk, since their order still has
        // to change and SetParam should run with the store at its root.
        std::vector<std::pair<wxString, double>> values;
        wxString name;
        long cookie = 0;
        for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie)) {
            if (name == "file" || name == "type")
                continue;
            double value = 0.0;
            config->Read(name, &value, 0.0);
            values.emplace_back(name, value);
        }
        config->SetPath("/");
        // A preset copies its values when set: it goes first, so the stored values have the last word
        // (the store hands entries out sorted by name).
        std::stable_partition(values.begin(), values.end(),
                              [](const std::pair<wxString, double> &e) { return e.first == "preset"; });
        for (const auto &entry : values)
            plugin->SetParam(entry.first, entry.second);
        if (!window.empty()) {
            wxWindow *settings = plugin->GetSettingsWindow(true);
            wxAuiManager *manager = DockingManager();
            if (settings && manager) {
                wxAuiPaneInfo &pane = manager->GetPane(settings);
                if (pane.IsOk()) {
                    manager->LoadPaneInfo(window, pane);
                    // The stored text holds the layout but no window pointer, so the pane is tied
                    // to the settings window again before Update lays it out.
                    pane.Window(settings);
                    manager->Update();
                }
            }
        }
    }
    config->SetPath("/");
    return true;
}
