/*
 * Implements the mixer channels and the virtual output buses on top of BASS. In a bus, sound flows
 * from the player sources into mixerStream, where volume, mute and pan apply, then through
 * leveledStream, where the level is read, into outputStream. Each connected hardware output pulls
 * its own split of outputStream. Channels report creation, deletion and volume changes as events
 * queued to the application. The free functions find device indexes, convert levels and show
 * message boxes.
 */
#include "QuenbarAudio.h"

#include "AudioPlugin.h"
#include "QuenbarApp.h"
#include "QuenbarLog.h"

#include <bassasio.h>
#include <bassmix.h>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <cmath>
#include <stdexcept>

wxDEFINE_EVENT(EVT_MIXERCHANNEL_VOLUME_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MIXERCHANNEL_CREATED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MIXERCHANNEL_DELETED, wxCommandEvent);

namespace {

// DECODE means that a bus plays nothing itself: data moves only when a later stage asks for it.
// NONSTOP keeps the mixer delivering silence while it has no sources, so the stages behind it do
// not stall or end.
constexpr DWORD kBusStreamFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
// DOWNMIX fits a source to a mixer with fewer channels. BUFFER keeps the source's recent data,
// which BASS_Mixer_ChannelGetLevel needs in GetLevel.
constexpr DWORD kLinkFlags = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER;
// NORAMPIN starts a player at full level at once, so that the attack of a sound is not softened.
constexpr DWORD kPlayerSourceFlags = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;
constexpr DWORD kBusRate = 96000;

AudioMessageBoxFunction &MessageBoxFunction()
{
    // A static inside the function is built on first use, so it is ready even when called during
    // the start-up of other static objects.
    static AudioMessageBoxFunction function;
    return function;
}

} // namespace

AudioMessageBoxFunction SetAudioMessageBox(AudioMessageBoxFunction function)
{
    // The former handler goes back to the caller, who can put it in place again later. An empty
    // function brings back wxMessageBox.
    AudioMessageBoxFunction previous = MessageBoxFunction();
    MessageBoxFunction() = std::move(function);
    return previous;
}

void ShowAudioMessageBox(const wxString &message, const wxString &caption, long style)
{
    if (MessageBoxFunction())
        MessageBoxFunction()(message, caption, style);
    else
        wxMessageBox(message, caption, style, nullptr);
}

// The uuid "systemdefault" is the one GetDeviceIndex maps to output device 1. Channels count from
// 0, so DisplayName shows this pair as "(1,2)". The captions are translated at construction and
// stay in the language active then.
mixerChannelConfig::mixerChannelConfig()
    : driver("system"), kind("output"), channelconfig("stereo"), caption(_("Main out")),
      devicecaption(_("Default system device")), uuid("systemdefault"), subdevice(0), channel1(0), channel2(1),
      volume(100), samplerate(44100)
{
}

bool mixerChannelConfig::operator==(const mixerChannelConfig &o) const
{
    // Captions and volume count too: two configurations of the same device differ if only their
    // volume does.
    return driver == o.driver && kind == o.kind && channelconfig == o.channelconfig && caption == o.caption &&
           devicecaption == o.devicecaption && uuid == o.uuid && subdevice == o.subdevice && channel1 == o.channel1 &&
           channel2 == o.channel2 && volume == o.volume && samplerate == o.samplerate;
}

// Takes the level of one side from a packed BASS level: channel 1 is the low word (left), channel
// 2 the high word (right), and another number gives 0. Full scale is 32768, so a word of 16384
// gives 50.
int LevelPercent(DWORD level, int channel)
{
    // BASS reports failure as -1, which would otherwise be read as two very high levels.
    if (level == static_cast<DWORD>(-1))
        return 0;
    DWORD word = 0;
    if (channel == 1)
        word = level & 0xffff;
    else if (channel == 2)
        word = (level >> 16) & 0xffff;
    else
        return 0;
    // Nearest integer, halves to even (the default rounding mode).
    return static_cast<int>(std::nearbyint(word / 32768.0 * 100.0));
}

// Returns the BASS index of the device whose driver string equals `uuid`, or -1 when none matches
// or the driver is unknown. The "dummy" driver gives 0, the "no sound" device for output. Indexes
// can shift when devices come and go, so the uuid is the lasting name.
int GetDeviceIndex(const wxString &uuid, const wxString &driver, bool input)
{
    if (driver == "dummy")
        return 0;
    if (driver == "system") {
        BASS_DEVICEINFO info;
        if (!input) {
            if (uuid == "systemdefault")
                return 1;
            // Starts at 2 because 0 is "no sound" and 1 was dealt with above; recording and ASIO
            // devices count from 0.
            for (DWORD n = 2; BASS_GetDeviceInfo(n, &info); ++n) {
                if (info.driver && wxString::FromUTF8(info.driver) == uuid)
                    return static_cast<int>(n);
            }
            return -1;
        }
        for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n) {
            if (info.driver && wxString::FromUTF8(info.driver) == uuid)
                return static_cast<int>(n);
        }
        return -1;
    }
    if (driver == "asio") {
        BASS_ASIO_DEVICEINFO info;
        for (DWORD n = 0; BASS_ASIO_GetDeviceInfo(n, &info); ++n) {
            if (info.driver && wxString::FromUTF8(info.driver) == uuid)
                return static_cast<int>(n);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// mixerChannel

mixerChannel::mixerChannel(const wxString &captionText)
    : channelConfig("stereo"), caption(captionText), deviceCaption(captionText)
{
    PostChannelEvent(EVT_MIXERCHANNEL_CREATED);
}

mixerChannel::~mixerChannel()
{
    PostChannelEvent(EVT_MIXERCHANNEL_DELETED);
    StopRecording();
    // Plugins go newest first, while the streams still exist. Each leaves the list before it is
    // deleted, so the list does not hold a dying plugin.
    while (!plugins.empty()) {
        audioPlugin *last = plugins.back();
        plugins.pop_back();
        delete last;
    }
    FreeStreams();
}

void mixerChannel::PostChannelEvent(wxEventType type)
{
    if (!wxTheApp)
        return;
    // The event is queued, so it is handled after the constructor or destructor that posted it.
    // For a deleted channel the object pointer is then only a name to look up and must not be
    // followed.
    wxCommandEvent event(type, -1);
    event.SetEventObject(this);
    wxTheApp->AddPendingEvent(event);
}

void mixerChannel::FreeStreams()
{
    if (mixerStream)
        BASS_StreamFree(mixerStream);
    if (leveledStream)
        BASS_StreamFree(leveledStream);
    if (outputStream)
        BASS_StreamFree(outputStream);
    // Zeroed handles make a second call harmless and tell the other methods that there is no
    // stream.
    mixerStream = leveledStream = outputStream = 0;
}

void mixerChannel::StoreVolume(int percent)
{
    volume = percent;
    // While muted, only the stored value changes. Muted at 80 and then set to 60, the stream stays
    // at 0 until SetMute(false) gives it 0.6.
    if (!muted && mixerStream)
        BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, percent / 100.0f);
    PostChannelEvent(EVT_MIXERCHANNEL_VOLUME_CHANGED);
}

void mixerChannel::ApplySoundState()
{
    if (!mixerStream)
        return;
    // A new stream starts at full volume and centre pan, so the stored values have to be written
    // to it.
    BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, muted ? 0.0f : volume / 100.0f);
    BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_PAN, pan);
}

void mixerChannel::SetMute(bool mute)
{
    if (mute) {
        BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, 0.0f);
        muted = true;
    } else {
        BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, volume / 100.0f);
        muted = false;
    }
    OnMuteChanged();
}

wxString mixerChannel::DisplayName(const wxString &deviceCaption, const wxString &channelConfig, int channel1,
                                   int channel2)
{
    // Channels are stored from 0 but shown from 1: 2 and 3 give "(3,4)" in stereo, and just "(3)"
    // otherwise.
    wxString text = deviceCaption + " (" + wxString::Format("%d", channel1 + 1);
    if (channelConfig == "stereo")
        text += wxString::Format(",%d", channel2 + 1);
    return text + ")";
}

void mixerChannel::SetPan(float value)
{
    pan = value;
    BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_PAN, value);
}

float mixerChannel::GetPan() const
{
    // A channel between streams (an input that is not started) keeps its pan.
    float value = 0.0f;
    if (!mixerStream || !BASS_ChannelGetAttribute(mixerStream, BASS_ATTRIB_PAN, &value))
        return pan;
    return value;
}

bool mixerChannel::AddPlugin(audioPlugin *plugin)
{
    if (!plugin)
        return false;
    // Ownership passes to the channel even on failure: a plugin that cannot attach is deleted, so
    // the caller must not use the pointer after false.
    if (!plugin->AttachToChannel(this)) {
        delete plugin;
        return false;
    }
    plugins.push_back(plugin);
    return true;
}

void mixerChannel::RemovePlugin(size_t index)
{
    // An index out of range throws std::out_of_range before anything changes.
    audioPlugin *plugin = plugins.at(index);
    plugins.erase(plugins.begin() + static_cast<std::ptrdiff_t>(index));
    delete plugin;
}

bool mixerChannel::StopRecording()
{
    // Recording arrives with its own encoder; nothing runs without one.
    if (!recorder)
        return false;
    recorder = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// outputVirtual

outputVirtual::outputVirtual(const wxString &captionText) : mixerChannel(captionText)
{
    mixerStream = BASS_Mixer_StreamCreate(kBusRate, 2, kBusStreamFlags);
    // On the "no sound" device the stream does not depend on a real device, whose release would
    // free the streams that belong to it.
    BASS_ChannelSetDevice(mixerStream, 0);
    leveledStream = BASS_Mixer_StreamCreate(kBusRate, 2, kBusStreamFlags);
    BASS_ChannelSetDevice(leveledStream, 0);
    BASS_Mixer_StreamAddChannel(leveledStream, mixerStream, kLinkFlags);
    outputStream = BASS_Mixer_StreamCreate(kBusRate, 2, kBusStreamFlags);
    BASS_ChannelSetDevice(outputStream, 0);
    BASS_Mixer_StreamAddChannel(outputStream, leveledStream, kLinkFlags);
}

outputVirtual::~outputVirtual()
{
    // The split streams sit in the outputs' mixers; they must go before the bus's own streams.
    DisconnectAll();
}

bool outputVirtual::ConnectOutput(unsigned int index)
{
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    if (index >= outputs.size()) {
        Log(wxString::Format("outputVirtual::ConnectOutput: failed because output id %u does not exist in the system",
                             index));
        return false;
    }
    qbrAudioOutput *output = outputs[index];
    // A split gives each output its own reading position in outputStream; reading the stream
    // directly, two outputs would take data from each other.
    HSTREAM split = BASS_Split_StreamCreate(outputStream, BASS_STREAM_DECODE, nullptr);
    if (split)
        BASS_ChannelSetDevice(split, 0);
    // An output that is not running keeps the connection; it attaches the split when it starts.
    const bool attached = split && (!output->GetMixerStream() ||
                                    BASS_Mixer_StreamAddChannel(output->GetMixerStream(), split, kLinkFlags));
    if (!attached) {
        Log("outputVirtual::ConnectOutput: could not create mixer stream");
        if (split)
            BASS_StreamFree(split);
        return false;
    }
    connections.push_back(outputConnection{split, output});
    return true;
}

bool outputVirtual::DisconnectOutput(qbrAudioOutput *output)
{
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->output == output) {
            // Removes the first connection to this output; true comes back even when there was
            // none. The loop must stop after erase, which invalidates the iterator.
            BASS_Mixer_ChannelRemove(it->split);
            BASS_StreamFree(it->split);
            connections.erase(it);
            break;
        }
    }
    return true;
}

bool outputVirtual::DisconnectAll()
{
    for (const outputConnection &connection : connections) {
        BASS_Mixer_ChannelRemove(connection.split);
        BASS_StreamFree(connection.split);
    }
    connections.clear();
    return true;
}

void outputVirtual::SetVolume(int percent)
{
    StoreVolume(percent);
}

int outputVirtual::GetLevel(int channel)
{
    // Without an output nothing pulls data through the bus, so there is no current level to read.
    if (connections.empty())
        return 0;
    // Read behind mixerStream, so volume and mute show in the result.
    return LevelPercent(BASS_Mixer_ChannelGetLevel(leveledStream), channel);
}

bool outputVirtual::AddSource(HSTREAM stream)
{
    return mixerStream && BASS_Mixer_StreamAddChannel(mixerStream, stream, kPlayerSourceFlags);
}

bool outputVirtual::RemoveSource(HSTREAM stream)
{
    // A stream that now plays into another bus must not be pulled out of that one.
    if (BASS_Mixer_ChannelGetMixer(stream) != mixerStream)
        return false;
    return BASS_Mixer_ChannelRemove(stream);
}
