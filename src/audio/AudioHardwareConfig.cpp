// The application's side of the audio engine: start-up of the engine, hardware outputs from the
// configuration store, routes of buses, and the channel events.
#include "audio/AudioFormats.h"
#include "app/ConfigStore.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "window/QuenbarModule.h"

#include <bass_fx.h>
#include <qbaudio_messages.h>

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <map>

namespace {

// Signs, blanks and letters are rejected, so names such as "-1" or "1a" are not treated as
// numbers.
bool IsDecimal(const wxString &name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == wxString::npos;
}

// Entry names of `group` with decimal names in numeric order, then the others in the store's order.
wxArrayString GetNumberedEntries(wxConfigBase *config, const wxString &group)
{
    // With the entries "10", "main" and "2" the result is "2", "10", "main". A plain text order
    // would put "10" before "2" and so change the order of connections.
    std::vector<std::pair<unsigned long, wxString>> numbered;
    wxArrayString others;
    wxArrayString result;
    const wxString oldPath = config->GetPath();
    // Changing into a missing group would create it.
    if (!config->HasGroup(group))
        return result;
    config->SetPath(group);
    wxString name;
    long cookie = 0;
    for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie)) {
        unsigned long index = 0;
        // A decimal name too large for unsigned long fails to convert and goes to the others
        // instead of being lost.
        if (IsDecimal(name) && name.ToULong(&index))
            numbered.emplace_back(index, name);
        else
            others.Add(name);
    }
    // The caller's path is put back before returning, so relative keys used afterwards still mean
    // the same.
    config->SetPath(oldPath);
    // Names with equal values, such as "1" and "01", keep the store's order.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : numbered)
        result.Add(entry.second);
    for (const auto &other : others)
        result.Add(other);
    return result;
}

// Reads one group, for example "/outputs/0/", with a default for each missing key; there the
// default caption is "Output 0". With base starting at the root, the result does not depend on the
// store's current path.
mixerChannelConfig ReadChannelConfig(wxConfigBase *config, const wxString &base, const wxString &captionDefault,
                                     const wxString &group)
{
    mixerChannelConfig c;
    const wxString p = base + "/" + group + "/";
    c.uuid = config->Read(p + "uuid", wxString());
    c.driver = config->Read(p + "driver", "system");
    c.caption = config->Read(p + "caption", captionDefault + " " + group);
    c.devicecaption = config->Read(p + "devicecaption", wxString(_("Device")) + " " + group);
    c.channelconfig = config->Read(p + "channelconfig", "stereo");
    c.channel1 = config->ReadLong(p + "channel1", -1);
    c.channel2 = config->ReadLong(p + "channel2", -1);
    c.samplerate = config->ReadLong(p + "samplerate", 44100);
    c.volume = config->ReadLong(p + "volume", 100);
    c.subdevice = config->ReadLong(p + "subdevice", 0);
    return c;
}

// prefix has to end with a slash. Callers pass it relative, as in "outputs/0/", so the store must
// stand at the root. The keys must stay in step with ReadChannelConfig and IsOutputKey.
void WriteChannelConfig(wxConfigBase *config, const wxString &prefix, const mixerChannelConfig &c)
{
    config->Write(prefix + "driver", c.driver);
    config->Write(prefix + "channelconfig", c.channelconfig);
    config->Write(prefix + "caption", c.caption);
    config->Write(prefix + "devicecaption", c.devicecaption);
    config->Write(prefix + "channel1", c.channel1);
    config->Write(prefix + "channel2", c.channel2);
    config->Write(prefix + "samplerate", c.samplerate);
    config->Write(prefix + "volume", c.volume);
    config->Write(prefix + "subdevice", c.subdevice);
    config->Write(prefix + "uuid", c.uuid);
}

// Route entries name outputs by list position; after outputs were dropped on writing, every
// stored route below `group` is moved to the new positions (-1 for a dropped output).
void RemapRouteDevices(wxConfigBase *config, const wxString &group, const std::vector<int> &newIndex)
{
    // If output 1 of three is dropped, newIndex is {0, -1, 1}: a stored 2 becomes 1, a stored 1
    // becomes -1 and a stored 0 is left alone. Values outside the table stay untouched. As old
    // values are replaced in place, a second run with the same table would move them again.
    if (config->HasGroup(group + "/devices")) {
        const wxString devices = group + "/devices";
        for (const wxString &entry : GetNumberedEntries(config, devices)) {
            const wxString key = devices + "/" + entry;
            const long old = config->ReadLong(key, 0);
            if (old >= 0 && static_cast<size_t>(old) < newIndex.size() && newIndex[old] != old)
                config->Write(key, static_cast<long>(newIndex[old]));
        }
    }
    // group must exist, since changing into a missing group would create it. The first caller
    // checks this, and the recursion passes only names it has just listed.
    config->SetPath(group);
    // The names are collected first because the recursion changes the current path, on which the
    // enumeration depends.
    wxArrayString children;
    wxString name;
    long cookie = 0;
    for (bool more = config->GetFirstGroup(name, cookie); more; more = config->GetNextGroup(name, cookie))
        children.Add(name);
    config->SetPath("/");
    for (const wxString &child : children) {
        // Route keys can have several levels, such as "inputs/0", so the search goes down through
        // the subgroups. Below "devices" and "plugins" there are no further routes to move.
        if (child != "devices" && child != "plugins")
            RemapRouteDevices(config, group + "/" + child, newIndex);
    }
}

// The keys of an output's group that the outputs' own settings fill; everything else there (a plug-in
// chain, say) belongs to others.
bool IsOutputKey(const wxString &name)
{
    // Has to list every key that WriteChannelConfig writes. A key missing here would be collected
    // as foreign, and its old value would be written back over the new one when the outputs are
    // saved.
    static const char *const kKeys[] = {"driver",   "channelconfig", "caption", "devicecaption", "channel1",
                                        "channel2", "samplerate",    "volume",  "subdevice",     "uuid"};
    for (const char *key : kKeys)
        if (name == key)
            return true;
    return false;
}

// Every entry below `group` as (path relative to `group`, value), subgroups included; at the top level
// the outputs' own keys are left out when `skipOutputKeys` is set.
void CollectEntries(wxConfigBase *config, const wxString &group, const wxString &relative, bool skipOutputKeys,
                    std::vector<std::pair<wxString, wxString>> &entries)
{
    const wxString path = relative.empty() ? group : group + "/" + relative;
    if (!config->HasGroup(path))
        return;
    // From here to the return to the root, entries are read by bare name relative to this path.
    config->SetPath(path);
    wxArrayString names;
    wxArrayString children;
    wxString name;
    long cookie = 0;
    for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie))
        names.Add(name);
    cookie = 0;
    for (bool more = config->GetFirstGroup(name, cookie); more; more = config->GetNextGroup(name, cookie))
        children.Add(name);
    for (const wxString &entry : names) {
        // Only the group's own level is filtered: "volume" of an output is left out, while
        // "plugins/0/volume" below it is kept.
        if (skipOutputKeys && relative.empty() && IsOutputKey(entry))
            continue;
        entries.emplace_back(relative.empty() ? entry : relative + "/" + entry, config->Read(entry, wxString()));
    }
    config->SetPath("/");
    // The path has to be back at the root here, and group should be absolute, because each
    // recursion looks up its full path again.
    for (const wxString &child : children)
        CollectEntries(config, group, relative.empty() ? child : relative + "/" + child, false, entries);
}

} // namespace

namespace {
// The sound libraries' own messages (no card, no JACK server) are detail, not errors for the operator.
void LibraryMessage(const char *text)
{
    LogDebug(wxString::FromUTF8(text));
}
} // namespace

bool PellwickWXApp::InitBass()
{
    // Set before the engine calls below, so that messages arising during start-up already go to
    // the debug log.
    QBAUDIO_SetLibraryMessageHandler(&LibraryMessage);
    BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_DEV_NONSTOP, 1);
    BASS_SetConfig(BASS_CONFIG_PAUSE_NOPLAY, 0);
    // Adds the system's default device to the playback list as device 1, the entry that
    // AddPlaybackDevices treats as the default. It has to be set before devices are listed or
    // initialized.
    BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 1);
    // Milliseconds a system device buffers; 0 or none: the engine's default, which holds on a busy machine.
    if (wxConfigBase *config = wxConfigBase::Get(false))
        BASS_SetConfig(BASS_CONFIG_DEV_BUFFER,
                       static_cast<DWORD>(std::max(0L, config->ReadLong("/audio_buffer_ms", 0))));
    // Device 0 hosts every decoding stream; the rate is the one the engine has always been given.
    BASS_Init(0, 41000, 0, nullptr, nullptr);
    BASS_FX_GetVersion();
    // Emptied first, so that a further start does not list the built-in formats twice. The
    // built-in rows are added before those of the add-ons and so come first in the list.
    ClearAudioFormats();
    AddBuiltinAudioFormats();
    ScanAudioAddons(m_programFolder);
    return true;
}

// Creates the outputs first and the inputs after them, because AddVirtualOutput connects an input
// to outputs by their position in m_hardwareOutputs. Errors of single outputs are collected until
// all were tried.
bool PellwickWXApp::InitSoundHardware()
{
    wxConfigBase *config = wxConfigBase::Get();
    for (const wxString &group : GetNumberedSubgroups(config, "outputs")) {
        const mixerChannelConfig c = ReadChannelConfig(config, "/outputs", _("Output"), group);
        auto *output = new qbrAudioOutput(c.caption);
        // Listed whether or not it started: its watchdog keeps trying. Its box waits until every output
        // was tried: when none starts, one box says so.
        m_hardwareOutputs.push_back(output);
        output->Init(c, true);
        // The path is set back around LoadPlugins, so that later relative keys start at the root
        // again.
        config->SetPath("/");
        output->LoadPlugins("/outputs/" + group);
        config->SetPath("/");
    }

    // Only an empty store leads here, not outputs that failed to start. The list therefore has at
    // least one entry from here on, and output 0, the fallback of AddVirtualOutput, exists.
    if (m_hardwareOutputs.empty()) {
        // Kept when it does not start: it is what the store keeps, and what the watchdog starts later.
        auto *output = new qbrAudioOutput(_("Main out"));
        m_hardwareOutputs.push_back(output);
        output->Init(mixerChannelConfig(), true);
    }

    const bool anyStarted = std::any_of(m_hardwareOutputs.begin(), m_hardwareOutputs.end(),
                                        [](const qbrAudioOutput *output) { return output->IsStarted(); });
    // With at least one output running, each failed one gets its own message. With none running, a
    // single message stands for all of them.
    if (anyStarted) {
        for (qbrAudioOutput *output : m_hardwareOutputs)
            if (!output->IsStarted())
                ShowAudioMessageBox(output->GetLastError(), _("Output error"), wxICON_ERROR | wxOK);
    } else {
        ShowAudioMessageBox(wxString("Could not load configured output devices. Was also unable to initialize "
                                     "systems default device. Do you have a soundcard installed?") +
                                " " +
                                _("For now we created a dummy output to make Quenbar run. But of course you "
                                  "will hear no sound!"),
                            _("No output possible"), wxICON_WARNING | wxOK);
        // Players, meters and recordings go on at real time; each output takes its buses back once its
        // device (a sound server that came up later, say) can be started.
        for (qbrAudioOutput *output : m_hardwareOutputs)
            output->StandIn();
    }
    int i = 0;
    for (const wxString &group : GetNumberedSubgroups(config, "inputs")) {
        const mixerChannelConfig c = ReadChannelConfig(config, "/inputs", _("Input"), group);
        auto *input = new qbrAudioInput(c.caption);
        input->Init(c, false);
        // The key follows the position in the list, not the stored group name: groups "3" and "7"
        // become "inputs/0" and "inputs/1". It has to be set before AddVirtualOutput, which reads
        // the route under this key.
        input->routeKey = wxString::Format("inputs/%d", i++);
        m_hardwareInputs.push_back(input);
        AddVirtualOutput(input);
        config->SetPath("/");
    }
    config->SetPath("/");
    return true;
}

// Order matters here: input settings are read while the inputs exist, inputs go before outputs
// because saving a route asks the connected outputs for their index, and routes are moved only
// after the inputs have written theirs. The outputs are deleted last, after the store was flushed.
bool PellwickWXApp::UnInitSoundHardware()
{
    wxConfigBase *config = wxConfigBase::Get();
    Log("app::UnInitSoundHardware: start");
    Log("app::UnInitSoundHardware: writng inputs config");
    config->SetPath("/");
    // Removes groups of inputs that no longer exist; the remaining ones are numbered from 0
    // without gaps.
    config->DeleteGroup("inputs");
    for (size_t i = 0; i < m_hardwareInputs.size(); ++i)
        WriteChannelConfig(config, wxString::Format("inputs/%zu/", i), m_hardwareInputs[i]->GetConfig());
    Log("app::UnInitSoundHardware: removing hardware inputs");
    while (!m_hardwareInputs.empty()) {
        qbrAudioInput *input = m_hardwareInputs.back();
        Log("app::UnInitSoundHardware: remove input from outputs: " + input->GetCaption());
        // Taken before pop_back, so size minus one is this input's own position: three inputs are
        // saved as "inputs/2", "inputs/1" and "inputs/0", matching the groups written above.
        input->routeKey = wxString::Format("inputs/%zu", m_hardwareInputs.size() - 1);
        m_hardwareInputs.pop_back();
        // Saves the route and deletes the input, so the pointer must not be used after this call.
        RemoveVirtualOutput(input, false);
    }

    Log("app::UnInitSoundHardware: writing outputs config");
    config->SetPath("/");
    // Output i was read from the i-th stored group; what other parts keep there moves with it.
    std::vector<std::vector<std::pair<wxString, wxString>>> kept;
    for (const wxString &group : GetNumberedSubgroups(config, "outputs")) {
        // A group with nothing to keep still gets an empty list, so that the index in kept stays
        // equal to the output's position.
        kept.emplace_back();
        CollectEntries(config, "/outputs/" + group, wxString(), true, kept.back());
    }
    // Entries directly in "/outputs", outside the numbered groups, are saved as well, since
    // DeleteGroup removes them with the rest.
    std::vector<std::pair<wxString, wxString>> keptTop;
    if (config->HasGroup("/outputs")) {
        config->SetPath("/outputs");
        wxString name;
        long cookie = 0;
        for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie))
            keptTop.emplace_back(name, config->Read(name, wxString()));
        config->SetPath("/");
    }
    config->DeleteGroup("outputs");
    for (const auto &entry : keptTop)
        config->Write("outputs/" + entry.first, entry.second);
    std::vector<int> newIndex;
    int n = 0;
    for (size_t i = 0; i < m_hardwareOutputs.size(); ++i) {
        // The device asked for, not the dummy standing in for it: the next start tries it again.
        const mixerChannelConfig c = m_hardwareOutputs[i]->GetStoreConfig();
        // An output whose driver is "unset" is not stored. It gets -1 in newIndex, and the outputs
        // after it move up by one.
        if (c.driver == "unset") {
            newIndex.push_back(-1);
            continue;
        }
        const wxString prefix = wxString::Format("outputs/%d/", n);
        WriteChannelConfig(config, prefix, c);
        // kept goes by the old position i and prefix by the new position n, so foreign entries
        // follow their output when it moves. An output created because the store was empty has no
        // entry in kept.
        if (i < kept.size())
            for (const auto &entry : kept[i])
                config->Write(prefix + entry.first, entry.second);
        // Comes after the copied entries, so that what it writes now replaces older values under
        // the same keys.
        m_hardwareOutputs[i]->SavePlugins(prefix);
        config->SetPath("/");
        newIndex.push_back(n);
        ++n;
    }
    // Positions differ only if an output was dropped; otherwise the stored routes are still right.
    if (static_cast<size_t>(n) != m_hardwareOutputs.size()) {
        config->SetPath("/");
        if (config->HasGroup("routes"))
            RemapRouteDevices(config, "/routes", newIndex);
    }
    config->SetPath("/");
    config->Flush();

    Log("app::UnInitSoundHardware: removing hardware outputs");
    while (!m_hardwareOutputs.empty()) {
        qbrAudioOutput *output = m_hardwareOutputs.back();
        Log("app::UnInitSoundHardware: delete hardware output: " + output->GetCaption());
        // Taken off the list before it is deleted, so the list does not hold a pointer to a
        // deleted output.
        m_hardwareOutputs.pop_back();
        delete output;
    }
    Log("app::UnInitSoundHardware: end");
    return true;
}

// Expects routeKey to be set and the hardware outputs to be created. It restores connections, pan,
// volume, talkover and plug-ins from the bus's route, then lists the bus and tells the listeners.
// The bus belongs to the application from then on: RemoveVirtualOutput deletes it.
bool PellwickWXApp::AddVirtualOutput(outputVirtual *bus)
{
    wxConfigBase *config = wxConfigBase::Get();
    const wxString route = "/routes/" + bus->routeKey;
    bool connected = false;
    for (const wxString &entry : GetNumberedEntries(config, route + "/devices")) {
        const long n = config->ReadLong(route + "/devices/" + entry, 0);
        const unsigned int index = static_cast<unsigned int>(n);
        Log(wxString::Format("App::AddVirtualOutput: trying to connect mixer channel \"%s\" with hardware output %u",
                             bus->GetCaption(), index));
        // Each stored entry is tried, so a bus can be connected to several outputs. One success is
        // enough to leave out the fallback to output 0.
        if (bus->ConnectOutput(index))
            connected = true;
    }
    if (!connected) {
        Log("App::AddVirtualOutput: fallback to standard output for mixer channel \"" + bus->GetCaption() +
            "\" because no valid route found");
        bus->ConnectOutput(0);
    }
    config->SetPath("/");
    double pan = 0.0;
    config->Read("routes/" + bus->routeKey + "/panorama", &pan, 0.0);
    bus->SetPan(static_cast<float>(pan));
    bus->SetVolume(config->ReadLong("routes/" + bus->routeKey + "/volume", 100));
    // Replaces whatever the caller set in talkoverAllowed; without a stored value it becomes true.
    bus->talkoverAllowed = config->ReadBool("routes/" + bus->routeKey + "/talkover", true);
    bus->LoadPlugins("/routes/" + bus->routeKey);
    config->SetPath("/");
    // Listed only after its settings are loaded, so that listeners see a bus in its restored
    // state.
    m_buses.push_back(bus);
    channelListeners.TellEach([bus](qbrChannelListener &listener) { listener.OnBusAdded(bus); });
    config->SetPath("/");
    return true;
}

// Writes the settings that AddVirtualOutput reads back, then takes the bus off the list and
// deletes it. The connected outputs must still exist, because their positions are what gets
// stored.
bool PellwickWXApp::RemoveVirtualOutput(outputVirtual *bus, bool removePanel)
{
    wxConfigBase *config = wxConfigBase::Get();
    Log("app: Remove virtual output for " + bus->routeKey);
    config->SetPath("/");
    const wxString route = "routes/" + bus->routeKey;
    config->Write(route + "/volume", bus->GetVolume());
    // Removes the old entries first: if a bus had three connections and now has one, "1" and "2"
    // would otherwise remain and be connected again at the next start.
    config->DeleteGroup(route + "/devices");
    for (size_t i = 0; i < bus->connections.size(); ++i) {
        const int index = bus->connections[i].output->GetIndex();
        config->Write(wxString::Format("%s/devices/%zu", route, i), index);
    }
    config->Write(route + "/panorama", static_cast<double>(bus->GetPan()));
    config->Write(route + "/caption", bus->GetCaption());
    config->Write(route + "/talkover", bus->talkoverAllowed);
    bus->SavePlugins(route + "/");
    config->SetPath("/");
    config->Flush();
    m_buses.erase(std::remove(m_buses.begin(), m_buses.end(), bus), m_buses.end());
    // Listeners are told while the bus still exists. Both calls in the shutdown path pass false
    // and so skip this.
    if (removePanel)
        channelListeners.TellEach([bus](qbrChannelListener &listener) { listener.OnBusRemoved(bus); });
    delete bus;
    return true;
}

void PellwickWXApp::CreatePreviewBus()
{
    wxConfigBase *config = wxConfigBase::Get();
    config->SetPath("/");
    m_previewBus = new outputVirtual(_("Editor"));
    m_previewBus->talkoverAllowed = false;
    m_previewBus->routeKey = "pfl";
    // A missing talkover entry is written as false before AddVirtualOutput runs, which would
    // otherwise read its default of true and undo the setting above. A value already stored is
    // left alone and wins.
    const wxString talkoverKey = "routes/" + m_previewBus->routeKey + "/talkover";
    if (!config->HasEntry(talkoverKey) && !config->HasGroup(talkoverKey)) {
        config->Write(talkoverKey, false);
        config->Flush();
    }
    AddVirtualOutput(m_previewBus);
    config->SetPath("/");
    // Set at the end of start-up; until then ShutDownAudio returns without writing or deleting
    // anything.
    m_audioStarted = true;
}

void PellwickWXApp::ShutDownAudio()
{
    if (!m_audioStarted)
        return;
    // The preview bus goes before the hardware, while its outputs still exist, and its route is
    // then already stored when UnInitSoundHardware moves the routes.
    if (m_previewBus) {
        RemoveVirtualOutput(m_previewBus, false);
        m_previewBus = nullptr;
    }
    UnInitSoundHardware();
    m_audioStarted = false;
}

// Compares addresses only and never reads through the pointer, so it may be given one whose
// channel is already deleted. Returns null for a null or unlisted pointer. Inputs were also added
// to the bus list by AddVirtualOutput.
mixerChannel *PellwickWXApp::FindChannel(const void *channel) const
{
    if (!channel)
        return nullptr;
    for (qbrAudioOutput *output : m_hardwareOutputs) {
        if (output == channel)
            return output;
    }
    for (outputVirtual *bus : m_buses) {
        if (bus == channel)
            return bus;
    }
    for (qbrAudioInput *input : m_hardwareInputs) {
        if (input == channel)
            return input;
    }
    return nullptr;
}

void PellwickWXApp::OnChannelVolumeChanged(wxCommandEvent &event)
{
    if (!IsEventsetLoaded())
        return;
    // The event may outlive its channel; only a listed channel is used.
    mixerChannel *channel = FindChannel(event.GetEventObject());
    if (!channel)
        return;
    // Modules are told first, then the registered listeners.
    for (QuenbarModule *module : GetModulesByType(wxString()))
        module->OnChannelVolumeChanged(channel);
    channelListeners.TellEach([channel](qbrChannelListener &listener) { listener.RefreshChannel(channel); });
}

void PellwickWXApp::OnChannelCreated(wxCommandEvent &)
{
    if (!IsEventsetLoaded())
        return;
    RefillChannelChoices();
}

// Unlike the volume handler, this one ignores the event's object altogether and lets modules
// rebuild their choices from the current state.
void PellwickWXApp::OnChannelRemoved(wxCommandEvent &)
{
    if (!IsEventsetLoaded())
        return;
    // The event's channel no longer exists and is never used.
    RefillChannelChoices();
}

// Runs two full passes: every module returned hears of the changed channels before any of them
// hears of the changed outputs.
void PellwickWXApp::RefillChannelChoices()
{
    for (QuenbarModule *module : GetModulesByType(wxString()))
        module->OnChannelsChanged();
    for (QuenbarModule *module : GetModulesByType(wxString()))
        module->OnOutputsChanged();
}
