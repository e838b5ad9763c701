/*
 * Builds the list of audio devices that outputs and inputs can be bound to, as a tree of devices,
 * sub-devices and channels. GetAudioDevices puts a dummy entry first, then appends the system's
 * playback or capture devices and after them the ASIO ones. Library calls go through the
 * AudioDeviceProbe passed in. Channel data can only be read from an opened device, so a device is
 * opened, queried and freed again, unless it was already open before the listing. Devices that
 * yield no channel are left out.
 */
#include "audio/AudioDevices.h"

#include "app/QuenbarLog.h"

#include <algorithm>

#include <wx/intl.h>

namespace {

// Narrow texts of the engine are in the system's multibyte encoding.
wxString Narrow(const char *text)
{
    // A null text becomes an empty string, so callers can pass library fields on unchecked.
    return text ? wxString(text, wxConvLibc) : wxString();
}

// Takes the number people see, counted from 1; callers pass the stored channel number plus one.
wxString ChannelName(int number)
{
    return wxString(_("Channel")) + " " + wxString::Format("%d", number);
}

// Makes no library call, so the list has at least this device with two channels even when no
// hardware answers.
audioDeviceInfo DummyDevice(bool inputs)
{
    audioDeviceInfo dummy;
    dummy.driver = "dummy";
    dummy.device = 0;
    dummy.name = inputs ? _("Dummy input") : _("Dummy output");
    dummy.uuid = "dummy";
    dummy.subdevices.push_back({0, "standard", {{0, _("Dummy channel one")}, {1, _("Dummy channel two")}}});
    return dummy;
}

void AddPlaybackDevices(std::vector<audioDeviceInfo> &list, const AudioDeviceProbe &probe)
{
    BASS_DEVICEINFO info;
    // Device 0 is the library's "no sound" device, so counting starts at 1. The loop ends at the
    // first index that getDeviceInfo refuses; disabled devices are skipped without shifting the
    // indexes of the others.
    for (DWORD i = 1; probe.getDeviceInfo(i, &info); ++i) {
        if (!(info.flags & BASS_DEVICE_ENABLED))
            continue;
        audioDeviceInfo entry;
        entry.driver = "system";
        entry.device = static_cast<int>(i);
        // Entry 1 counts as the system default, an entry InitBass asks for with
        // BASS_CONFIG_DEV_DEFAULT. Its fixed uuid does not depend on the hardware currently behind
        // it.
        if (i == 1) {
            entry.name = _("Default system device");
            entry.uuid = "systemdefault";
        } else {
            entry.name = Narrow(info.name);
            entry.uuid = Narrow(info.driver);
        }
        DWORD speakers = 0;
        wxString state;
        BASS_INFO binfo{};
        // The speaker count needs an initialized device, so the device is opened only for this
        // question and freed right after it.
        if (probe.init(static_cast<int>(i), 44100, BASS_DEVICE_NOSPEAKER | BASS_DEVICE_FREQ)) {
            if (probe.getInfo(&binfo))
                speakers = binfo.speakers;
            probe.free();
            state = "not initialized";
        } else if (probe.errorGetCode() == BASS_ERROR_ALREADY) {
            // The device was in use before the listing: it is made current for getInfo but not
            // freed, since that would end the use others make of it.
            probe.setDevice(i);
            if (probe.getInfo(&binfo))
                speakers = binfo.speakers;
            state = "initialized";
        } else {
            // On this path speakers stays 0, so the check below drops the device.
            Log(wxString::Format("Error while getting infos about device%u Error-Code: %d", static_cast<unsigned>(i),
                                 probe.errorGetCode()));
        }
        Log(wxString::Format("Device: %u (", static_cast<unsigned>(i)) + entry.name + " - " + state + ")" +
            wxString::Format(" - Channels: %u", static_cast<unsigned>(speakers)));
        // At most 8 channels are offered. With 2 speakers the list gets "Channel 1" and "Channel
        // 2", numbered 0 and 1; with 10 speakers it still gets 8.
        const int n = static_cast<int>(std::min<DWORD>(speakers, 8));
        audioSubdeviceInfo sub{0, "standard", {}};
        for (int j = 0; j < n; ++j)
            sub.channels.push_back({j, ChannelName(j + 1)});
        if (n == 0) {
            Log("No availabe channels found!");
            Log("Device " + entry.name +
                " not added to list of available devices because of the prior mentioned error!");
            continue;
        }
        entry.subdevices.push_back(sub);
        list.push_back(entry);
    }
}

void AddCaptureDevices(std::vector<audioDeviceInfo> &list, const AudioDeviceProbe &probe)
{
    Log("Enumerating recording devices.");
    BASS_DEVICEINFO info;
    // Recording devices have no silent entry in front, so counting starts at 0 here, unlike in
    // AddPlaybackDevices.
    for (DWORD r = 0; probe.recordGetDeviceInfo(r, &info); ++r) {
        if (!(info.flags & BASS_DEVICE_ENABLED))
            continue;
        Log(wxString::Format("Found recording device %u - ", static_cast<unsigned>(r)) + Narrow(info.name));
        audioDeviceInfo entry;
        entry.driver = "system";
        entry.device = static_cast<int>(r);
        entry.name = Narrow(info.name);
        entry.uuid = Narrow(info.driver);
        // Remembers whether this pass opened the device; only then is it freed at the end of the
        // loop body.
        bool opened = false;
        if (probe.recordInit(static_cast<int>(r))) {
            opened = true;
        } else if (probe.errorGetCode() != BASS_ERROR_ALREADY) {
            Log("BASS_RecordInit failed and not initialized before");
            continue;
        }
        // recordGetInfo and recordGetInputName work on the current recording device, so it is
        // selected first, whether it was opened here or earlier.
        probe.recordSetDevice(r);
        BASS_RECORDINFO rinfo{};
        if (!probe.recordGetInfo(&rinfo)) {
            // There is no continue on this path, because a device opened above must still reach
            // recordFree.
            Log("BASS_RecordGetInfo failed");
        } else if (rinfo.singlein) {
            Log(wxString::Format(
                "device is marked as single in so adding auto input with auto channels%u logical inputs",
                static_cast<unsigned>(rinfo.inputs)));
            // The logical inputs are not listed one by one in this case: the device gets one
            // sub-device with two automatic channels, whatever rinfo.inputs says.
            entry.subdevices.push_back({0, "standard", {{0, "standard1 (auto)"}, {1, "standard2 (auto)"}}});
            list.push_back(entry);
        } else {
            Log(wxString::Format("found %u logical inputs", static_cast<unsigned>(rinfo.inputs)));
            // The channel count sits in the top 8 bits of formats: 0x02000000 gives 2.
            const int c = static_cast<int>(rinfo.formats >> 24);
            for (DWORD k = 0; k < rinfo.inputs; ++k) {
                const wxString inputName = Narrow(probe.recordGetInputName(static_cast<int>(k)));
                Log(wxString::Format("Found %u channels in logical input '", static_cast<unsigned>(c)) + inputName +
                    "'");
                audioSubdeviceInfo sub{static_cast<int>(k), inputName, {}};
                // A count of 0 means the number of channels is not reported; two automatic
                // channels are offered then, so the input can still be chosen.
                if (c > 0) {
                    for (int m = 0; m < c; ++m)
                        sub.channels.push_back({m, ChannelName(m + 1)});
                } else {
                    sub.channels.push_back({0, inputName + "1 (auto)"});
                    sub.channels.push_back({1, inputName + "2 (auto)"});
                }
                entry.subdevices.push_back(sub);
            }
            // A device without logical inputs has no sub-devices and is not listed.
            if (rinfo.inputs > 0)
                list.push_back(entry);
        }
        if (opened)
            probe.recordFree();
    }
}

void AddAsioDevices(std::vector<audioDeviceInfo> &list, bool inputs, const AudioDeviceProbe &probe)
{
    BASS_ASIO_DEVICEINFO info;
    for (DWORD d = 0; probe.asioGetDeviceInfo(d, &info); ++d) {
        audioDeviceInfo entry;
        entry.driver = "asio";
        entry.device = static_cast<int>(d);
        entry.name = Narrow(info.name);
        entry.uuid = Narrow(info.driver);
        bool opened = false;
        // Same scheme as for system devices, but the ASIO library keeps its own error code and its
        // own current device.
        if (probe.asioInit(static_cast<int>(d), BASS_ASIO_THREAD)) {
            opened = true;
        } else if (probe.asioErrorGetCode() == BASS_ERROR_ALREADY) {
            probe.asioSetDevice(d);
        } else {
            continue;
        }
        BASS_ASIO_INFO ainfo{};
        DWORD count = 0;
        // If the info call fails, count stays 0 and the device is not listed.
        if (probe.asioGetInfo(&ainfo))
            count = inputs ? ainfo.inputs : ainfo.outputs;
        audioSubdeviceInfo sub{0, "standard", {}};
        wxString message =
            wxString::FromUTF8("Finde in Geräteliste: ") + entry.name + (inputs ? " (Eingang)" : "") + "\n";
        for (DWORD c = 0; c < count; ++c) {
            BASS_ASIO_CHANNELINFO cinfo{};
            const wxString name =
                probe.asioChannelGetInfo(inputs ? TRUE : FALSE, c, &cinfo) ? Narrow(cinfo.name) : wxString();
            // A channel whose info cannot be read is kept with an empty name, so the numbers stay
            // gapless and equal to the ASIO channel indexes.
            sub.channels.push_back({static_cast<int>(c), name});
            message += "- " + name + "\n";
        }
        Log(message);
        if (count > 0) {
            entry.subdevices.push_back(sub);
            list.push_back(entry);
        }
        if (opened)
            probe.asioFree();
    }
}

} // namespace

std::vector<audioDeviceInfo> GetAudioDevices(bool inputs)
{
    // A default-constructed probe calls the real libraries.
    return GetAudioDevices(inputs, AudioDeviceProbe());
}

std::vector<audioDeviceInfo> GetAudioDevices(bool inputs, const AudioDeviceProbe &probe)
{
    Log("Getting list of audio devices");
    std::vector<audioDeviceInfo> list;
    list.push_back(DummyDevice(inputs));
    if (inputs)
        AddCaptureDevices(list, probe);
    else
        AddPlaybackDevices(list, probe);
    // ASIO devices are asked for both directions; the inputs flag picks which of their channels
    // are counted.
    AddAsioDevices(list, inputs, probe);
    return list;
}
