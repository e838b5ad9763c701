/*
 * Holds the behaviour that all mixer channels share and the mixing chain of a bus. Players'
 * streams enter a bus at its mixer stream, where volume, mute and pan are set; the leveled stream
 * takes that sound and is the one recorded and metered; the output stream is split once for each
 * connected hardware output. These are decode streams, so sound moves when the far end pulls.
 * Creation, deletion and volume changes are queued as events to the application, while mute and
 * recording changes go to its channel listeners.
 */
#include "audio/QuenbarAudio.h"

#include "audio/AudioPlugin.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <bassasio.h>
#include <bassenc.h>
#include <bassenc_mp3.h>
#include <bassmix.h>
#include <qbaudio_encoder.h>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <cmath>
#include <stdexcept>

wxDEFINE_EVENT(EVT_MIXERCHANNEL_VOLUME_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MIXERCHANNEL_CREATED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MIXERCHANNEL_DELETED, wxCommandEvent);

namespace {

// NONSTOP keeps a mixer producing silence while it has no source, so a bus without players does
// not end the chain behind it.
constexpr DWORD kBusStreamFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
// BUFFER keeps a copy of what the source delivered, which is what lets GetLevel meter the leveled
// stream without taking samples out of the chain.
constexpr DWORD kLinkFlags = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER;
// NORAMPIN starts a player at its full level, so the first attack of a track is not faded in.
constexpr DWORD kPlayerSourceFlags = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;
constexpr DWORD kBusRate = 96000;

// The static lives inside the function, so it is constructed at first use, whatever the order of
// static initialisation. Empty means the toolkit's own box.
AudioMessageBoxFunction &MessageBoxFunction()
{
    static AudioMessageBoxFunction function;
    return function;
}

} // namespace

AudioMessageBoxFunction SetAudioMessageBox(AudioMessageBoxFunction function)
{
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

// These defaults can be started as they are: GetDeviceIndex answers "systemdefault" on the system
// driver with playback device 1. Channel numbers count from 0 here and from 1 on display.
mixerChannelConfig::mixerChannelConfig()
    : driver("system"), kind("output"), channelconfig("stereo"), caption(_("Main out")),
      devicecaption(_("Default system device")), uuid("systemdefault"), subdevice(0), channel1(0), channel2(1),
      volume(100), samplerate(44100)
{
}

// Captions and volume count too, so a rename or a volume change alone makes two configurations
// differ.
bool mixerChannelConfig::operator==(const mixerChannelConfig &o) const
{
    return driver == o.driver && kind == o.kind && channelconfig == o.channelconfig && caption == o.caption &&
           devicecaption == o.devicecaption && uuid == o.uuid && subdevice == o.subdevice && channel1 == o.channel1 &&
           channel2 == o.channel2 && volume == o.volume && samplerate == o.samplerate;
}

// Half scale, 16384, gives 50. 4096 is 12.5 and becomes 12, while 12288 is 37.5 and becomes 38. A
// channel other than 1 or 2 gives 0.
int LevelPercent(DWORD level, int channel)
{
    // BASS reports failure as all bits set; without this test both sides would read as 200
    // percent.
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

// Compares the stored uuid with the driver string of each listed device, until the library reports
// no further device. `input` matters for the system driver alone.
int GetDeviceIndex(const wxString &uuid, const wxString &driver, bool input)
{
    if (driver == "dummy")
        return 0;
    if (driver == "system") {
        BASS_DEVICEINFO info;
        if (!input) {
            // The default playback device is answered without a look at the list, and the search
            // below starts after it. Inputs have no such shortcut: their uuid must match a listed
            // device.
            if (uuid == "systemdefault")
                return 1;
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

namespace {

// Atomic, so channels made on different threads still get different numbers. The first is 1, so 0
// never names a channel.
unsigned long long NextChannelSerial()
{
    static std::atomic<unsigned long long> last{0};
    return ++last;
}

} // namespace

mixerChannel::mixerChannel(const wxString &captionText)
    : channelConfig("stereo"), caption(captionText), deviceCaption(captionText), serial(NextChannelSerial())
{
    PostChannelEvent(EVT_MIXERCHANNEL_CREATED);
}

// The queued event outlives the channel, so its receiver may compare the address but not use the
// object. The recording ends and the plug-ins go while the streams they work on still exist. Each
// plug-in leaves the chain before it is deleted, so the chain never holds a dead pointer.
mixerChannel::~mixerChannel()
{
    PostChannelEvent(EVT_MIXERCHANNEL_DELETED);
    StopRecording();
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
    wxCommandEvent event(type, -1);
    event.SetEventObject(this);
    wxTheApp->AddPendingEvent(event);
}

// Zeroing the handles makes a second call harmless and tells the other methods that there is no
// stream to set.
void mixerChannel::FreeStreams()
{
    if (mixerStream)
        BASS_StreamFree(mixerStream);
    if (leveledStream)
        BASS_StreamFree(leveledStream);
    if (outputStream)
        BASS_StreamFree(outputStream);
    mixerStream = leveledStream = outputStream = 0;
}

// While muted the new value is only stored, and unmuting applies it. A percent of 75 becomes a
// factor of 0.75.
void mixerChannel::StoreVolume(int percent)
{
    volume = percent;
    if (!muted && mixerStream)
        BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, percent / 100.0f);
    PostChannelEvent(EVT_MIXERCHANNEL_VOLUME_CHANGED);
}

// A new BASS stream starts at full volume, centred and without effects, so this has to follow each
// replacement of the mixer stream.
void mixerChannel::ApplySoundState()
{
    if (!mixerStream)
        return;
    BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_VOL, muted ? 0.0f : volume / 100.0f);
    BASS_ChannelSetAttribute(mixerStream, BASS_ATTRIB_PAN, pan);
    ReattachPlugins();
}

void mixerChannel::ReattachPlugins()
{
    for (audioPlugin *plugin : plugins)
        plugin->StreamReplaced();
}

// The stored volume is left alone, so unmuting returns to it: a channel at 40 goes to 0 and back
// to 0.4. `muted` must be set before OnMuteChanged, which may read it.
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
    if (wxTheApp)
        wxGetApp().channelListeners.TellEach(
            [this](qbrChannelListener &listener) { listener.OnChannelMuteStateChanged(this, muted); });
}

// "Speakers" with channels 0 and 1 gives "Speakers (1,2)" in stereo and "Speakers (1)" in any
// other configuration.
wxString mixerChannel::DisplayName(const wxString &deviceCaption, const wxString &channelConfig, int channel1,
                                   int channel2)
{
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

// The plug-in joins the chain only once it is attached. After a false return the caller's pointer
// is dead.
bool mixerChannel::AddPlugin(audioPlugin *plugin)
{
    if (!plugin)
        return false;
    if (!plugin->AttachToChannel(this)) {
        delete plugin;
        return false;
    }
    plugins.push_back(plugin);
    return true;
}

// at() throws before anything has changed, so a bad index leaves the chain intact.
void mixerChannel::RemovePlugin(size_t index)
{
    audioPlugin *plugin = plugins.at(index);
    plugins.erase(plugins.begin() + static_cast<std::ptrdiff_t>(index));
    delete plugin;
}

// Starts an encoder on the leveled stream, so the file carries the channel's volume, mute and pan.
// Listeners are told the result whether it succeeded or not.
bool mixerChannel::StartRecording(const wxString &file)
{
    // The extension is what follows the last dot of the name part.
    const wxString name = file.AfterLast('/');
    // AfterLast returns the whole name when there is no dot, so without the test a file named just
    // "wav" would pass as having that extension. "take.1.mp3" gives "mp3".
    const wxString extension = name.Find('.', true) == wxNOT_FOUND ? wxString() : name.AfterLast('.');
    // A name that cannot be converted is passed as an empty one, which no encoder opens.
    const wxCharBuffer narrow = file.mb_str(wxConvLibc);
    const char *path = narrow.data() ? narrow.data() : "";
    bool result = false;
    if (extension.empty()) {
        ShowAudioMessageBox(wxString(_("No file extension provided.")) + "\n" +
                                _("Please give a full file name with extension!") + "\n" +
                                _("Only 'wav' or 'mp3' are supported."),
                            _("Error"), wxICON_ERROR | wxOK);
    } else if (extension == "wav" || extension == "mp3") {
        if (extension == "wav") {
            // With the PCM flag BASSenc writes the WAV file itself and takes the path in place of
            // an encoder's command line.
            recorder = BASS_Encode_Start(leveledStream, path, BASS_ENCODE_PCM, nullptr, nullptr);
        } else {
            const wxString options = "-b " + wxGetApp().m_recordingMp3Bitrate;
            // QUEUE encodes on another thread, so a slow encoder or disk does not hold up the
            // thread that pulls the mix. LIMIT keeps the encoding to real-time speed.
            recorder = BASS_Encode_MP3_StartFile(leveledStream, options.mb_str(wxConvLibc),
                                                 BASS_ENCODE_QUEUE | BASS_ENCODE_LIMIT, path);
        }
        if (recorder) {
            if (BASS_Encode_SetNotify(recorder, &mixerChannel::RecordEncoderNotifyProc, this)) {
                result = true;
                OnRecordingStarted();
            } else {
                // An encoder nobody hears from would run on unseen: it is stopped.
                BASS_Encode_Stop(recorder);
                recorder = 0;
                ShowAudioMessageBox(_("Could not establish encoder"), "Message", wxOK | wxCENTRE);
            }
        }
    }
    if (wxTheApp)
        wxGetApp().channelListeners.TellEach(
            [this, result](qbrChannelListener &listener) { listener.OnChannelRecordStateChanged(this, result); });
    return result;
}

// May be called with no recording running; listeners are told "not recording" all the same, and
// the result is true.
bool mixerChannel::StopRecording()
{
    if (recorder) {
        // The notification goes first, because stopping frees the encoder and that would otherwise
        // be reported as a recording error.
        BASS_Encode_SetNotify(recorder, nullptr, this);
        BASS_Encode_Stop(recorder);
        recorder = 0;
    }
    if (wxTheApp)
        wxGetApp().channelListeners.TellEach(
            [this](qbrChannelListener &listener) { listener.OnChannelRecordStateChanged(this, false); });
    return true;
}

wxString mixerChannel::RecordErrorText(DWORD status, const wxString &cause) const
{
    wxString text;
    switch (status) {
    case BASS_ENCODE_NOTIFY_ENCODER:
        text = "The encoder died.";
        if (!cause.empty())
            text += " " + cause;
        break;
    case BASS_ENCODE_NOTIFY_QUEUE_FULL:
        text = "The queue length has reached its limit (or out of memory) and data has been dropped.";
        break;
    case BASS_ENCODE_NOTIFY_FREE:
        text = "The encoder has been freed.";
        break;
    default:
        text = wxString(_("Unknown error")) + ".";
    }
    return wxString(_("Error recording")) + " " + _("channel") + " " + caption + ":\n" + text;
}

// Runs on an engine thread, so it touches no channel: `user` is carried along just as an address
// to look up later.
void mixerChannel::RecordEncoderNotifyProc(DWORD handle, DWORD status, void *user)
{
    if (!wxTheApp)
        return;
    // Asked here, while the encoder's handle is sure to be valid.
    const wxString cause =
        status == BASS_ENCODE_NOTIFY_ENCODER ? wxString::FromUTF8(QBAUDIO_Encode_GetFailure(handle)) : wxString();
    // The channel may be gone when the GUI thread gets here; only a listed channel that still
    // records with this encoder is touched.
    wxTheApp->CallAfter([handle, status, user, cause] {
        mixerChannel *channel = wxGetApp().FindChannel(user);
        if (!channel || channel->recorder != handle)
            return;
        const wxString message = channel->RecordErrorText(status, cause);
        Log(message);
        // Stopping comes before the modal box, which keeps handling events while it is open. A
        // second notification of the same encoder then finds another recorder value and returns.
        // The message is already built, so the channel is not needed after this.
        channel->StopRecording();
        ShowAudioMessageBox(message, _("Error"), wxICON_ERROR | wxOK);
    });
}

// ---------------------------------------------------------------------------------------------
// outputVirtual

outputVirtual::outputVirtual(const wxString &captionText) : mixerChannel(captionText)
{
    // Device 0 is BASS's "no sound" device. Streams bound to it stay when a real device is freed,
    // so a bus survives the restart of its outputs.
    mixerStream = BASS_Mixer_StreamCreate(kBusRate, 2, kBusStreamFlags);
    BASS_ChannelSetDevice(mixerStream, 0);
    leveledStream = BASS_Mixer_StreamCreate(kBusRate, 2, kBusStreamFlags);
    BASS_ChannelSetDevice(leveledStream, 0);
    // The mixer stream's volume and pan take effect as it is mixed into the leveled stream, which
    // is why the meter and the recording follow them.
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
    // Each split keeps its own reading position in the bus's output, so several outputs can pull
    // the same mix at their own pace.
    HSTREAM split = BASS_Split_StreamCreate(outputStream, BASS_STREAM_DECODE, nullptr);
    if (split)
        BASS_ChannelSetDevice(split, 0);
    // An output that is not running keeps the connection; it attaches the split when it starts.
    const bool attached = split && (!output->GetMixerStream() ||
                                    BASS_Mixer_StreamAddChannel(output->GetMixerStream(), split, kLinkFlags));
    // A split that the running output's mixer refused is freed here, so `connections` never holds
    // a half-made entry.
    if (!attached) {
        Log("outputVirtual::ConnectOutput: could not create mixer stream");
        if (split)
            BASS_StreamFree(split);
        return false;
    }
    connections.push_back(outputConnection{split, output});
    return true;
}

// Takes out the first connection to `output`. The loop must end after erase, which invalidates the
// iterator. An output that was not connected also gives true.
bool outputVirtual::DisconnectOutput(qbrAudioOutput *output)
{
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->output == output) {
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

// Without a connection no output pulls the bus, so there is no current level to read and the meter
// shows 0.
int outputVirtual::GetLevel(int channel)
{
    if (connections.empty())
        return 0;
    return LevelPercent(BASS_Mixer_ChannelGetLevel(leveledStream), channel);
}

bool outputVirtual::AddSource(HSTREAM stream)
{
    return mixerStream && BASS_Mixer_StreamAddChannel(mixerStream, stream, kPlayerSourceFlags);
}

// A stream that has since joined another bus is left there, and false is returned; so is a stream
// that sits in no mixer.
bool outputVirtual::RemoveSource(HSTREAM stream)
{
    if (BASS_Mixer_ChannelGetMixer(stream) != mixerStream)
        return false;
    return BASS_Mixer_ChannelRemove(stream);
}
