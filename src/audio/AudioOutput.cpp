// Hardware outputs: system devices, the silent dummy device and their watchdog.
#include "audio/AudioHelpers.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"

#include <bassasio.h>
#include <bassmix.h>
#include <qbaudio_mixer.h>

#include <algorithm>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/time.h>

#include <cmath>

namespace {

constexpr DWORD kDecodeMixerFlags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
constexpr DWORD kLinkFlags = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER;
constexpr int kSystemWatchdogMs = 500;
constexpr int kDummyWatchdogMs = 100;
// How often a running recording is held against the clock.
constexpr int kRecordingClockMs = 20;
// A device that took nothing while its recording fell this far behind the clock, beyond what the device
// buffers (it may take that much at once), has stalled.
constexpr double kStallSeconds = 0.25;
constexpr int kLeastDeviceBufferMs = 240;

// Frames a decoding stream has made so far.
QWORD MadeFrames(HSTREAM stream)
{
    BASS_CHANNELINFO info;
    const QWORD bytes = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    if (!BASS_ChannelGetInfo(stream, &info) || info.chans == 0 || bytes == QWORD(-1))
        return 0;
    return bytes / (QWORD(info.chans) * sizeof(float));
}

} // namespace

void qbrWatchdogReport::Attempt(const std::function<wxString()> &attempt)
{
    qbrLogCollector held;
    const wxString result = attempt();
    if (written && result == outcome)
        return;
    written = true;
    outcome = result;
    held.Write();
}

qbrAudioOutput::DeviceInfoFunction qbrAudioOutput::watchdogDeviceInfo = &BASS_GetDeviceInfo;

qbrAudioOutput::qbrAudioOutput(const wxString &captionText) : mixerChannel(captionText), driver("unset")
{
    watchdog.SetOwner(this, -1);
    recordingClock.SetOwner(this, -1);
    Bind(wxEVT_TIMER, &qbrAudioOutput::OnTimer, this);
}

qbrAudioOutput::~qbrAudioOutput()
{
    // A bus still alive must not keep a split stream in, or a pointer to, a freed output.
    if (wxTheApp) {
        for (outputVirtual *bus : wxGetApp().GetBuses()) {
            while (std::any_of(bus->connections.begin(), bus->connections.end(),
                               [this](const outputConnection &c) { return c.output == this; }))
                bus->DisconnectOutput(this);
        }
    }
    // Deleted with its output, a recording ends here; it is not held for a restart.
    StopRecording();
    UnInit();
    if (heldStream)
        BASS_StreamFree(heldStream);
    watchdog.Stop();
    recordingClock.Stop();
}

DWORD qbrAudioOutput::SpeakerFlags(const wxString &config, int first)
{
    if (config == "mono") {
        static const DWORD mono[] = {BASS_SPEAKER_FRONTLEFT, BASS_SPEAKER_FRONTRIGHT, BASS_SPEAKER_REARLEFT,
                                     BASS_SPEAKER_REARRIGHT, BASS_SPEAKER_CENTER,     BASS_SPEAKER_LFE,
                                     BASS_SPEAKER_REAR2LEFT, BASS_SPEAKER_REAR2RIGHT};
        if (first >= 0 && first < 8)
            return mono[first];
        return BASS_SPEAKER_FRONT;
    }
    switch (first) {
    case 2:
        return BASS_SPEAKER_REAR;
    case 4:
        return BASS_SPEAKER_CENLFE;
    case 6:
        return BASS_SPEAKER_REAR2;
    default:
        return BASS_SPEAKER_FRONT;
    }
}

int qbrAudioOutput::ChannelCount() const
{
    return channelConfig == "mono" ? 1 : 2;
}

bool qbrAudioOutput::Init(const mixerChannelConfig &config, bool silent)
{
    // A configuration given from outside replaces the one a stand-in played for.
    standInFor.reset();
    return Open(config, silent);
}

bool qbrAudioOutput::Open(const mixerChannelConfig &config, bool silent)
{
    wxString errorText;
    UnInit();

    uuid = config.uuid;
    subdevice = config.subdevice;
    caption = config.caption;
    deviceCaption = config.devicecaption;
    driver = config.driver;
    channelConfig = config.channelconfig;
    channel1 = config.channel1;
    channel2 = config.channel2;
    Log(wxString::Format("try to init output %s with driver '%s' and uuid '%s' (channels %d and %d (%s))", caption,
                         driver, uuid, channel1, channel2, channelConfig));
    samplerate = config.samplerate;
    // Kept even when the start fails, so that the stored configuration does not lose it.
    volume = config.volume;

    wxString reason;
    const int device = GetDeviceIndex(uuid, driver, false);
    bool ok = false;
    bool unset = false;
    if (device == -1) {
        reason = wxString(_("Could not find the configured device.")) + "\n" +
                 _("We leave the configuration untouched but it will not play something!");
    } else if (driver == "system") {
        ok = InitSystem(device, reason);
    } else if (driver == "asio") {
        ok = InitAsio(reason, unset);
    } else if (driver == "dummy") {
        InitDummy();
        SetVolume(volume);
        ApplySoundState();
        ok = true;
    } else {
        reason = _("Could not find the configured device.");
    }

    if (ok) {
        started = true;
        if (driver == "dummy") {
            watchdog.Start(kDummyWatchdogMs);
            Log("output started at dummy device");
            deviceCaption = _("Dummy output");
        } else {
            Log("output started correctly");
        }
    } else {
        errorText = FailureText(config, reason);
        Log(errorText);
        UnInit();
    }

    if (driver == "system" || driver == "asio")
        watchdog.Start(kSystemWatchdogMs);
    if (unset) {
        // The channels could not be had: the output forgets them and is not retried.
        driver = "unset";
        channel1 = channel2 = -1;
        deviceCaption = _("unconfigured device");
    }

    lastError = errorText;
    // A held recording goes on unless the output started without taking it up, or will not be retried.
    if (heldStream && (started || (driver != "system" && driver != "asio")))
        EndHeldRecording(silent);
    if (started) {
        // A stand-in that started is no outcome of the watchdog's attempts on the device asked for.
        if (!standInFor)
            watchdogReport.Forget();
        ReconnectSources();
        return true;
    }
    if (!silent)
        ShowAudioMessageBox(errorText, _("Output error"), wxICON_ERROR | wxOK);
    return false;
}

bool qbrAudioOutput::StandIn()
{
    if (started)
        return false;
    standInFor = GetConfig();
    Log(wxString::Format("output %s plays on the dummy device until its device '%s' can be started", caption,
                         uuid));
    OpenStandIn();
    return started;
}

void qbrAudioOutput::OpenStandIn()
{
    mixerChannelConfig dummy = *standInFor;
    dummy.driver = "dummy";
    dummy.uuid = "dummy";
    dummy.devicecaption = _("Dummy output");
    dummy.volume = volume;
    // What the strip shows is why the device asked for is not playing.
    const wxString why = lastError;
    Open(dummy, true);
    lastError = why;
    standInTicks = 0;
}

mixerChannelConfig qbrAudioOutput::GetStoreConfig() const
{
    if (!standInFor)
        return GetConfig();
    mixerChannelConfig config = *standInFor;
    config.volume = volume;
    return config;
}

wxString qbrAudioOutput::FailureText(const mixerChannelConfig &config, const wxString &reason)
{
    return wxString(_("Error on opening output:")) + " " + reason + "\n" +
           wxString::Format("(Output: %s, Driver: %s, UUID: %s, Error: %s)", config.caption, config.driver, config.uuid,
                            GetBassErrorText(BASS_ErrorGetCode()));
}

bool qbrAudioOutput::OpenSystemDevice(int device, int rate, wxString &reason)
{
    if (BASS_Init(device, rate, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY)
        return true;
    reason = _("Could not initialize device.");
    // The engine's word for a rate the device does not take (a JACK server at another rate, say).
    if (BASS_ErrorGetCode() == BASS_ERROR_FORMAT)
        reason += " " + wxString::Format(_("The device does not play at %d Hz."), rate);
    return false;
}

bool qbrAudioOutput::InitSystem(int device, wxString &reason)
{
    const DWORD speakers = SpeakerFlags(channelConfig, channel1);
    if (!OpenSystemDevice(device, samplerate, reason))
        return false;
    mixerStream = BASS_Mixer_StreamCreate(samplerate, 2, kDecodeMixerFlags);
    if (!mixerStream) {
        reason = _("Could not create mixer stream.");
        return false;
    }
    BASS_ChannelSetDevice(mixerStream, 0);
    leveledStream = TakeHeldStream(samplerate, 2);
    if (!leveledStream)
        leveledStream = BASS_Mixer_StreamCreate(samplerate, 2, kDecodeMixerFlags);
    if (!leveledStream) {
        reason = _("Could not create leveled stream.");
        return false;
    }
    BASS_ChannelSetDevice(leveledStream, 0);
    if (!BASS_Mixer_StreamAddChannel(leveledStream, mixerStream, BASS_MIXER_CHAN_BUFFER)) {
        reason = _("Could not add mixer stream to leveled stream");
        return false;
    }
    if (!BASS_SetDevice(device)) {
        reason = _("Could not set output device.");
        return false;
    }
    outputStream =
        BASS_Mixer_StreamCreate(samplerate, ChannelCount(), speakers | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    if (!outputStream) {
        reason = _("Could not create output stream.");
        return false;
    }
    if (!BASS_Mixer_StreamAddChannel(outputStream, leveledStream, kLinkFlags)) {
        reason = _("Could not add leveled stream to output stream");
        return false;
    }
    SetVolume(volume);
    // A restarted output keeps its mute and pan; a fresh stream would otherwise play at unity.
    ApplySoundState();
    if (!BASS_ChannelPlay(outputStream, FALSE)) {
        reason = _("Could not play out the output stream to device");
        return false;
    }
    return true;
}

void qbrAudioOutput::InitDummy()
{
    const int channels = ChannelCount();
    // A stand-in for a system output mixes as that output does, so that a recording moves between them.
    const int mixed = standInFor && standInFor->driver == "system" ? 2 : channels;
    mixerStream = BASS_Mixer_StreamCreate(samplerate, mixed, kDecodeMixerFlags);
    BASS_ChannelSetDevice(mixerStream, 0);
    leveledStream = TakeHeldStream(samplerate, mixed);
    if (!leveledStream)
        leveledStream = BASS_Mixer_StreamCreate(samplerate, mixed, kDecodeMixerFlags);
    BASS_ChannelSetDevice(leveledStream, 0);
    outputStream = BASS_Mixer_StreamCreate(samplerate, channels, kDecodeMixerFlags);
    BASS_ChannelSetDevice(outputStream, 0);
    BASS_Mixer_StreamAddChannel(leveledStream, mixerStream, kLinkFlags);
    BASS_Mixer_StreamAddChannel(outputStream, leveledStream, kLinkFlags);
}

void qbrAudioOutput::UnInit()
{
    Log(wxString::Format("uninit of output '%s' with driver '%s', uuid '%s' (channels %d and %d (%s))", caption, driver,
                         uuid, channel1, channel2, channelConfig));
    if (leveledStream)
        BASS_Mixer_ChannelRemove(leveledStream);
    if (mixerStream)
        BASS_Mixer_ChannelRemove(mixerStream);
    if (driver == "system")
        ReleaseSystemDevice();
    else if (driver == "asio" && started)
        ReleaseAsioDevice();
    asioStream = 0;
    HoldRecording();
    FreeStreams();
    started = false;
    lastHeartbeat = 0;
    heartbeat = 0;
}

void qbrAudioOutput::HoldRecording()
{
    if (!IsRecording() || !leveledStream || heldStream)
        return;
    // Out of the chain already (UnInit removed it from the output stream and its mixer from it).
    heldStream = leveledStream;
    leveledStream = 0;
}

HSTREAM qbrAudioOutput::TakeHeldStream(int rate, int chans)
{
    BASS_CHANNELINFO info;
    if (!heldStream || !BASS_ChannelGetInfo(heldStream, &info) || int(info.freq) != rate || int(info.chans) != chans)
        return 0;
    FeedHeldSilence();
    const HSTREAM stream = heldStream;
    heldStream = 0;
    recordingSeen = RecordedFrames(stream);
    deviceIdle = false;
    return stream;
}

void qbrAudioOutput::FeedHeldSilence()
{
    if (heldStream && !IsRecording()) {
        // Stopped meanwhile: nothing is left to hold.
        BASS_StreamFree(heldStream);
        heldStream = 0;
    }
    if (!heldStream)
        return;
    const QWORD due = DueFrames(heldStream);
    const QWORD made = RecordedFrames(heldStream);
    // The held stream has nothing to mix: what it gives is silence, which the recording's tap takes.
    if (due > made)
        RecordSilence(heldStream, due - made);
}

void qbrAudioOutput::OnRecordingStarted()
{
    recordingSince = std::chrono::steady_clock::now();
    recordingFrom = MadeFrames(leveledStream);
    recordingSeen = 0;
    deviceIdle = false;
    recordingClock.Start(kRecordingClockMs);
}

QWORD qbrAudioOutput::RecordedFrames(HSTREAM stream) const
{
    const QWORD made = MadeFrames(stream);
    return made > recordingFrom ? made - recordingFrom : 0;
}

QWORD qbrAudioOutput::DueFrames(HSTREAM stream) const
{
    BASS_CHANNELINFO info;
    if (!BASS_ChannelGetInfo(stream, &info))
        return 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingSince).count();
    return QWORD(seconds * info.freq);
}

void qbrAudioOutput::RecordSilence(HSTREAM stream, QWORD frames)
{
    BASS_CHANNELINFO info;
    if (!BASS_ChannelGetInfo(stream, &info))
        return;
    const QWORD chunk = info.freq / 10;
    const size_t frameBytes = size_t(info.chans) * sizeof(float);
    while (frames > 0) {
        const QWORD n = std::min(chunk, frames);
        scratch.resize(size_t(n) * frameBytes);
        if (BASS_ChannelGetData(stream, scratch.data(), DWORD(scratch.size())) == DWORD(-1))
            break;
        frames -= n;
    }
}

void qbrAudioOutput::KeepRecordingClock()
{
    if (!IsRecording()) {
        recordingClock.Stop();
        return;
    }
    if (heldStream) {
        FeedHeldSilence();
        return;
    }
    // The dummy device is pulled by its watchdog; the multi-channel driver records nothing.
    if (!started || driver != "system" || !leveledStream || !mixerStream)
        return;
    const QWORD made = RecordedFrames(leveledStream);
    if (made != recordingSeen) {
        // The device takes the stream.
        recordingSeen = made;
        deviceIdle = false;
        return;
    }
    const QWORD due = DueFrames(leveledStream);
    if (!deviceIdle) {
        const DWORD configured = BASS_GetConfig(BASS_CONFIG_DEV_BUFFER);
        const int bufferMs = std::max(kLeastDeviceBufferMs, configured == DWORD(-1) ? 0 : int(configured));
        const QWORD stall = QWORD((kStallSeconds + bufferMs / 1000.0) * samplerate);
        if (due < made + stall)
            return;
        deviceIdle = true;
    }
    if (due <= made)
        return;
    // The device took nothing for longer than it buffers (a sound server that just took the stream on may
    // wait seconds before it asks for more, one that went away asks for nothing): the recording is given
    // silence up to the clock. Its mixer waits meanwhile, so nothing of what the output plays is lost.
    // Moved aside and back where the leveled stream is pulled next: what the device has queued stays as it is.
    QBAUDIO_Mixer_ChannelRemoveNow(mixerStream);
    RecordSilence(leveledStream, due - made);
    if (!QBAUDIO_Mixer_StreamAddChannelNow(leveledStream, mixerStream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_NORAMPIN))
        Log(wxString::Format("output %s: could not put the mixer stream back into the leveled stream", caption));
    recordingSeen = RecordedFrames(leveledStream);
}

void qbrAudioOutput::EndHeldRecording(bool silent)
{
    if (!heldStream)
        return;
    if (silent && IsRecording()) {
        // The watchdog's restarts show no box: the recording ends as if stopped, with a line in the log.
        Log(wxString::Format("recording of output %s ended: the output restarted in a form it cannot record "
                             "into the same file",
                             caption));
        StopRecording();
    }
    // Otherwise the operator changed the output: freeing the stream ends the recording as the
    // encoder's notification tells.
    BASS_StreamFree(heldStream);
    heldStream = 0;
}

void qbrAudioOutput::ReleaseSystemDevice()
{
    const int device = GetDeviceIndex(uuid, "system", false);
    if (device == -1) {
        Log("could not find device to uninit, this is damn shit");
        return;
    }
    if (outputStream)
        BASS_ChannelStop(outputStream);
    if (!BASS_SetDevice(device)) {
        Log("device not freed because SetDevice failed; device was never initialized");
        return;
    }
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    for (size_t i = 0; i < outputs.size(); ++i) {
        const qbrAudioOutput *other = outputs[i];
        if (other != this && other->uuid == uuid && other->driver == driver && other->started) {
            Log(wxString::Format("device not freed because needed by system output %s (index: %d, uuid: %s, "
                                 "channels: %d and %d",
                                 other->caption, static_cast<int>(i), other->uuid, other->channel1, other->channel2));
            return;
        }
    }
    BASS_Free();
    Log("device freed because no other output uses it");
}

void qbrAudioOutput::SetVolume(int percent)
{
    StoreVolume(percent);
    if (driver == "asio")
        ApplyAsioVolume();
}

// The device pulls the mixer stream directly, so volume and mute live on the device's channels.
void qbrAudioOutput::ApplyAsioVolume()
{
    const float factor = muted ? 0.0f : volume / 100.0f;
    BASS_ASIO_SetDevice(GetDeviceIndex(uuid, driver, false));
    BASS_ASIO_ChannelSetVolume(FALSE, channel1, factor);
    if (channelConfig == "stereo")
        BASS_ASIO_ChannelSetVolume(FALSE, channel2, factor);
}

void qbrAudioOutput::OnMuteChanged()
{
    if (driver == "asio" && started)
        ApplyAsioVolume();
}

int qbrAudioOutput::GetLevel(int which)
{
    if (!started)
        return 0;
    if (channelConfig == "mono" && which == 2)
        return 0;
    if (driver == "asio") {
        const int channel = which == 2 ? channel2 : channel1;
        BASS_ASIO_SetDevice(GetDeviceIndex(uuid, driver, false));
        const float level = BASS_ASIO_ChannelGetLevel(FALSE, channel);
        return level < 0 ? 0 : static_cast<int>(std::lround(level * 100));
    }
    if (!leveledStream)
        return 0;
    return LevelPercent(BASS_Mixer_ChannelGetLevel(leveledStream), which);
}

mixerChannelConfig qbrAudioOutput::GetConfig() const
{
    mixerChannelConfig config;
    config.driver = driver;
    config.caption = caption;
    config.devicecaption = deviceCaption;
    config.channelconfig = channelConfig;
    config.uuid = uuid;
    config.subdevice = subdevice;
    config.channel1 = channel1;
    config.channel2 = channel2;
    config.volume = volume;
    config.samplerate = samplerate;
    return config;
}

int qbrAudioOutput::GetIndex() const
{
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i] == this)
            return static_cast<int>(i);
    }
    return -1;
}

void qbrAudioOutput::ReconnectSources()
{
    for (outputVirtual *bus : wxGetApp().GetBuses()) {
        for (const outputConnection &connection : bus->connections) {
            if (connection.output != this)
                continue;
            if (BASS_Mixer_ChannelGetMixer(connection.split) != mixerStream) {
                // The split left behind while the output was down would play old audio from here on.
                BASS_ChannelSetPosition(connection.split, 0, BASS_POS_BYTE);
                BASS_Mixer_StreamAddChannel(mixerStream, connection.split, kLinkFlags);
            }
        }
    }
}

void qbrAudioOutput::OnTimer(wxTimerEvent &event)
{
    if (event.GetId() == recordingClock.GetId())
        KeepRecordingClock();
    else
        WatchdogTick();
}

void qbrAudioOutput::WatchdogTick()
{
    if (heldStream)
        FeedHeldSilence();
    if (driver == "asio") {
        if (started) {
            if (!BASS_ASIO_SetDevice(GetDeviceIndex(uuid, "asio", false)))
                return;
            const int64_t beat = heartbeat.load(std::memory_order_acquire);
            if (beat > 0 && lastHeartbeat > 0 && beat == lastHeartbeat)
                UnInit();
            lastHeartbeat = heartbeat.load(std::memory_order_acquire);
        } else if (DeviceReady(GetConfig())) {
            Retry();
        }
    } else if (driver == "system") {
        BASS_DEVICEINFO info;
        if (started) {
            const int device = GetDeviceIndex(uuid, "system", false);
            if (device >= 0 && watchdogDeviceInfo(device, &info) && !(info.flags & BASS_DEVICE_ENABLED))
                UnInit();
        } else if (DeviceReady(GetConfig())) {
            Retry();
        }
    } else if (driver == "dummy") {
        if (!outputStream)
            return;
        const QWORD bytes = BASS_ChannelSeconds2Bytes(outputStream, kDummyWatchdogMs * 0.001);
        if (bytes == 0 || bytes == static_cast<QWORD>(-1))
            return;
        scratch.resize(static_cast<size_t>(bytes));
        BASS_ChannelGetData(outputStream, scratch.data(), static_cast<DWORD>(bytes));
        // A stand-in looks for its device as often as the other drivers' watchdogs do.
        if (standInFor && ++standInTicks % (kSystemWatchdogMs / kDummyWatchdogMs) == 0 && DeviceReady(*standInFor))
            Retry();
    }
}

bool qbrAudioOutput::DeviceReady(const mixerChannelConfig &config) const
{
    if (config.driver == "system") {
        const int device = GetDeviceIndex(config.uuid, "system", false);
        BASS_DEVICEINFO info;
        return device > 0 && watchdogDeviceInfo(device, &info) && (info.flags & BASS_DEVICE_ENABLED);
    }
    if (config.driver == "asio") {
        // A device that is not listed is left alone: -1 would open the driver's default device.
        const int device = GetDeviceIndex(config.uuid, "asio", false);
        return device >= 0 &&
               (BASS_ASIO_Init(device, BASS_ASIO_THREAD) || BASS_ASIO_ErrorGetCode() == BASS_ERROR_ALREADY);
    }
    return false;
}

void qbrAudioOutput::Retry()
{
    watchdogReport.Attempt([this] {
        const bool standingIn = standInFor.has_value();
        // The stand-in plays on until the device asked for really opens.
        if (standingIn && standInFor->driver == "system") {
            const wxString failed = TryStandInDevice();
            if (!failed.empty())
                return failed;
        }
        if (Open(GetStoreConfig(), true)) {
            if (standingIn)
                Log(wxString::Format("output %s took its buses over from the dummy device", caption));
            standInFor.reset();
            return wxString();
        }
        const wxString why = lastError;
        if (standingIn) {
            // Back on the dummy device; a device the attempt left unset is not tried again.
            standInFor = GetConfig();
            OpenStandIn();
        }
        return why;
    });
}

wxString qbrAudioOutput::TryStandInDevice()
{
    const mixerChannelConfig asked = GetStoreConfig();
    Log(wxString::Format("try to open device '%s' for output %s", asked.uuid, asked.caption));
    wxString reason;
    const int device = GetDeviceIndex(asked.uuid, "system", false);
    if (device > 0 && OpenSystemDevice(device, asked.samplerate, reason))
        return wxString();
    if (device <= 0)
        reason = _("Could not find the configured device.");
    lastError = FailureText(asked, reason);
    Log(lastError);
    return lastError;
}

bool qbrAudioOutput::InitAsio(wxString &reason, bool &unset)
{
    reason = _("Unknown error");
    const int device = GetDeviceIndex(uuid, driver, false);
    const bool opened = BASS_ASIO_Init(device, BASS_ASIO_THREAD | BASS_ASIO_JOINORDER);
    if (!opened && BASS_ASIO_ErrorGetCode() != BASS_ERROR_ALREADY) {
        reason = _("Could not initialize device.");
        return false;
    }
    if (!BASS_ASIO_SetDevice(device)) {
        reason = _("Could not set output device.");
        return false;
    }
    const bool wasRunning = BASS_ASIO_IsStarted();
    if (wasRunning)
        BASS_ASIO_Stop();
    const bool stereo = channelConfig != "mono";
    bool enabled = false;
    bool ok = false;
    if (!BASS_ASIO_CheckRate(samplerate) && BASS_ASIO_ErrorGetCode() != BASS_ERROR_NOTAVAIL) {
        reason = _("Mysterious error with sampling rate on device.");
    } else {
        if (!BASS_ASIO_CheckRate(samplerate)) {
            Log("choosen sampling rate not available ... fallback to device standard");
            samplerate = static_cast<int>(BASS_ASIO_GetRate());
        }
        BASS_CHANNELINFO info;
        if (!(mixerStream = BASS_Mixer_StreamCreate(samplerate, ChannelCount(), kDecodeMixerFlags))) {
            reason = _("Could not create mixer stream.");
        } else if (BASS_ASIO_ChannelIsActive(FALSE, channel1)) {
            reason = _("Choosen channel one is active at another output.");
        } else if (stereo && BASS_ASIO_ChannelIsActive(FALSE, channel2)) {
            reason = _("Choosen channel two is active at another output.");
        } else if (!(asioStream = mixerStream,
                     BASS_ASIO_ChannelEnable(FALSE, channel1, &qbrAudioOutput::AsioOutputProc, this))) {
            reason = _("Could not enable channel one.");
        } else if ((enabled = true) && stereo && !BASS_ASIO_ChannelJoin(FALSE, channel2, channel1)) {
            reason = _("Unable to join channel two");
        } else if (!BASS_ChannelGetInfo(mixerStream, &info) || !BASS_ASIO_SetRate(info.freq)) {
            reason = _("Unable to set sampling rate on device.");
        } else if (BASS_ASIO_ChannelSetFormat(FALSE, channel1, BASS_ASIO_FORMAT_FLOAT),
                   !BASS_ASIO_ChannelSetRate(FALSE, channel1, info.freq)) {
            reason = _("Unable to set sampling rate on channel one.");
        } else if (stereo && !BASS_ASIO_ChannelSetRate(FALSE, channel2, info.freq)) {
            reason = _("Unable to set sampling rate on channel two.");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // No channel of a device that runs on for others may call this output any more.
        if (enabled) {
            if (stereo)
                BASS_ASIO_ChannelReset(FALSE, channel2, BASS_ASIO_RESET_JOIN);
            BASS_ASIO_ChannelEnable(FALSE, channel1, nullptr, nullptr);
        }
        asioStream = 0;
        if (wasRunning) {
            if (!BASS_ASIO_Start(0, 0))
                reason = _("Could not start playout to device.");
        } else if (opened) {
            BASS_ASIO_Free();
        }
        unset = true;
        return false;
    }
    started = true;
    SetVolume(volume);
    // The device pulls the new mixer stream: the effect chain moves to it as on the other drivers.
    ReattachPlugins();
    if (!BASS_ASIO_Start(0, 0)) {
        started = false;
        reason = _("Could not start playout to device.");
        if (stereo)
            BASS_ASIO_ChannelReset(FALSE, channel2, BASS_ASIO_RESET_JOIN);
        BASS_ASIO_ChannelEnable(FALSE, channel1, nullptr, nullptr);
        asioStream = 0;
        if (opened)
            BASS_ASIO_Free();
        unset = true;
        return false;
    }
    return true;
}

void qbrAudioOutput::ReleaseAsioDevice()
{
    const int device = GetDeviceIndex(uuid, "asio", false);
    if (device == -1) {
        Log("could not find device to uninit, this is damn shit");
        return;
    }
    if (!BASS_ASIO_SetDevice(device)) {
        Log("could not set device, seems not initialized, so we do nothing on it");
        return;
    }
    if (BASS_ASIO_IsStarted())
        BASS_ASIO_Stop();
    if (channelConfig == "stereo")
        BASS_ASIO_ChannelReset(FALSE, channel2, BASS_ASIO_RESET_JOIN);
    BASS_ASIO_ChannelEnable(FALSE, channel1, nullptr, nullptr);
    FreeAsioDeviceWhenUnused();
}

void FreeAsioDeviceWhenUnused()
{
    bool free = true;
    BASS_ASIO_INFO info{};
    BASS_ASIO_GetInfo(&info);
    for (DWORD n = 0; n < info.outputs && free; ++n)
        free = !BASS_ASIO_ChannelIsActive(FALSE, n);
    Log(wxString::Format("checked %d output channels if they are active or the asio device can be freed",
                         static_cast<int>(info.outputs)));
    for (DWORD n = 0; n < info.inputs && free; ++n)
        free = !BASS_ASIO_ChannelIsActive(TRUE, n);
    Log(wxString::Format("checked %d input channels if they are active or the asio device can be freed",
                         static_cast<int>(info.inputs)));
    if (free) {
        BASS_ASIO_Free();
        Log("device freed");
    } else {
        BASS_ASIO_Start(0, 0);
        Log("device not freed .. restarted");
    }
}

DWORD qbrAudioOutput::AsioOutputProc(BOOL, DWORD, void *buffer, DWORD length, void *user)
{
    auto *output = static_cast<qbrAudioOutput *>(user);
    const HSTREAM stream = output->asioStream.load(std::memory_order_acquire);
    const DWORD n = stream ? BASS_ChannelGetData(stream, buffer, length) : DWORD(-1);
    output->heartbeat.store(wxGetUTCTimeMillis().GetValue(), std::memory_order_release);
    return n == DWORD(-1) ? 0 : n;
}
