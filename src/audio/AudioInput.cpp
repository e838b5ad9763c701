// Hardware inputs: capture devices, input channels of the multi-channel driver and the silent dummy.
#include "audio/AudioHelpers.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"

#include <bassasio.h>
#include <bassmix.h>

#include <wx/intl.h>
#include <wx/time.h>

namespace {

constexpr int kWatchdogMs = 500;
// A decoding stream plays nothing itself; the mixer pulls it. Float must match the sample format
// that both capture paths ask for, because the callbacks push their buffers unconverted.
constexpr DWORD kPushFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN | BASS_STREAM_DECODE;

} // namespace

qbrAudioInput::DeviceInfoFunction qbrAudioInput::watchdogDeviceInfo = &BASS_RecordGetDeviceInfo;

// "unset" matches no driver branch in Init, UnInit or WatchdogTick, so the input stays idle until
// Init brings a configuration.
qbrAudioInput::qbrAudioInput(const wxString &) : outputVirtual(_("Mixer source")), driver("unset")
{
    isInput = true;
    watchdog.SetOwner(this, -1);
    Bind(wxEVT_TIMER, &qbrAudioInput::OnTimer, this);
}

// The capture callbacks hold a raw pointer to this object, so UnInit has to detach them before the
// members are destroyed.
qbrAudioInput::~qbrAudioInput()
{
    UnInit();
    watchdog.Stop();
}

// STREAMPROC_PUSH means that the stream has no callback and plays only what BASS_StreamPutData
// queues. The result is 0 on failure.
HSTREAM qbrAudioInput::CreatePushStream(int rate, int chans)
{
    const HSTREAM stream = BASS_StreamCreate(rate, chans, kPushFlags, STREAMPROC_PUSH, nullptr);
    // Device 0 is the engine's "no sound" device. Bound to a real one, the stream would be freed
    // along with that device.
    if (stream)
        BASS_ChannelSetDevice(stream, 0);
    return stream;
}

bool qbrAudioInput::Init(const mixerChannelConfig &config, bool silent)
{
    // Has to run before the members are overwritten: it finds the device to release by the old
    // driver and uuid.
    UnInit();
    caption = config.caption;
    deviceCaption = config.devicecaption;
    driver = config.driver;
    channelConfig = config.channelconfig;
    uuid = config.uuid;
    samplerate = config.samplerate;
    subdevice = config.subdevice;
    channel1 = config.channel1;
    channel2 = config.channel2;
    Log(wxString::Format("try to set device for input '%s' with driver: %s, channel1: %d, channel2: %d", caption,
                         driver, channel1, channel2));
    // The talkover permission is the route's, not the device's: a restart keeps it.
    const int chans = channelConfig == "stereo" ? 2 : 1;

    wxString reason;
    bool unconfigured = false;
    const int device = GetDeviceIndex(uuid, driver, true);
    // The driver and uuid stay as configured, so the watchdog can start the input once the device
    // is listed.
    if (device < 0) {
        reason = wxString(_("Could not find the configured device.")) + "\n" +
                 _("We leave the configuration untouched but it will not record someting!");
    } else if (driver == "dummy") {
        mixerStream = CreatePushStream(samplerate, chans);
        pushStream = mixerStream;
        ApplySoundState();
        started = true;
    } else if (driver == "system") {
        started = InitSystem(device, chans, reason);
    } else if (driver == "asio") {
        started = InitAsio(device, chans, reason, unconfigured);
    }

    wxString errorText;
    if (!started)
        errorText = wxString(_("Error on opening input:")) + " " + reason + "\n" +
                    wxString::Format("(Input: %s, Driver: %s, UUID: %s, Error: %s)", caption, driver, uuid,
                                     GetBassErrorText(BASS_ErrorGetCode()));
    // Runs after a failed start too, since WatchdogTick is what retries a missing or disabled
    // device.
    if (driver == "system" || driver == "asio")
        watchdog.Start(kWatchdogMs);
    // A channel is taken by another input. With the driver "unset" the watchdog no longer retries.
    // This comes after the error text is built, so that the message still names the driver asked
    // for.
    if (unconfigured) {
        deviceCaption = _("unconfigured device");
        channel1 = channel2 = -1;
        driver = "unset";
    }
    lastError = errorText;
    if (started) {
        watchdogReport.Forget();
        return true;
    }
    if (!silent)
        ShowAudioMessageBox(errorText, _("Input error"), wxICON_ERROR | wxOK);
    return false;
}

bool qbrAudioInput::InitSystem(int device, int chans, wxString &reason)
{
    // Tells whether this call initialised the device. If it was initialised already, another input
    // may be using it, and a failure here must not free it.
    bool opened = false;
    if (BASS_RecordInit(device)) {
        opened = true;
    } else if (BASS_ErrorGetCode() != BASS_ERROR_ALREADY) {
        reason = _("Could not initialize device.");
        return false;
    }
    // Selects the device for the calling thread; BASS_RecordStart and BASS_RecordFree below act on
    // that selection.
    if (!BASS_RecordSetDevice(device)) {
        reason = _("Could not set device for recording.");
    } else if (!(mixerStream = CreatePushStream(samplerate, chans))) {
        reason = _("Could not create input stream.");
    } else {
        pushStream = mixerStream;
        // The stream takes the channel's state before any data reaches it.
        ApplySoundState();
        // pushStream is already set, so the first buffer finds its target. Data that arrives
        // before the stream joins the mixer waits in its queue.
        recordHandle = BASS_RecordStart(samplerate, chans, BASS_SAMPLE_FLOAT, &qbrAudioInput::RecordProc, this);
        if (!recordHandle) {
            reason = _("Could not start recording.");
        } else if (!BASS_Mixer_StreamAddChannel(leveledStream, mixerStream, BASS_MIXER_CHAN_DOWNMIX)) {
            reason = _("Could not add input stream to mixer.");
        } else {
            Log("added input stream to mixer");
            return true;
        }
    }
    // Only the capture is undone here. The push stream stays in mixerStream and is freed by the
    // next UnInit, with which each Init begins.
    if (recordHandle) {
        BASS_ChannelStop(recordHandle);
        BASS_StreamFree(recordHandle);
        recordHandle = 0;
    }
    if (opened)
        BASS_RecordFree();
    return false;
}

// Differs from InitSystem in that one device serves several inputs and outputs through its
// channels. It must be stopped while channels are enabled or joined, then started again for all of
// them.
bool qbrAudioInput::InitAsio(int device, int chans, wxString &reason, bool &unconfigured)
{
    bool opened = false;
    if (BASS_ASIO_Init(device, BASS_ASIO_THREAD)) {
        opened = true;
    } else if (BASS_ASIO_ErrorGetCode() != BASS_ERROR_ALREADY) {
        reason = _("Could not initialize device.");
        return false;
    }
    if (!BASS_ASIO_SetDevice(device)) {
        reason = _("Could not set device for recording.");
        if (opened)
            BASS_ASIO_Free();
        return false;
    }
    // Remembered so that the device is started again for its other users even when this input
    // fails.
    const bool wasRunning = BASS_ASIO_IsStarted();
    if (wasRunning)
        BASS_ASIO_Stop();
    bool ok = false;
    // Set by the assignment inside the condition chain below, which is reached only once channel
    // one is enabled. The clean-up then knows whether there is a callback to detach.
    bool enabled = false;
    // TRUE addresses the input side; the same channel number on the output side is a different
    // channel.
    if (BASS_ASIO_ChannelIsActive(TRUE, channel1)) {
        reason = _("Choosen channel one is active at another input.");
        unconfigured = true;
    } else if (chans == 2 && BASS_ASIO_ChannelIsActive(TRUE, channel2)) {
        reason = _("Choosen channel two is active at another input.");
        unconfigured = true;
    } else if (!(mixerStream = CreatePushStream(static_cast<int>(BASS_ASIO_GetRate()), chans))) {
        reason = _("Could not create recording stream.");
    } else {
        pushStream = mixerStream;
        ApplySoundState();
        if (!BASS_ASIO_ChannelEnable(TRUE, channel1, &qbrAudioInput::AsioInputProc, this)) {
            reason = _("Could not enable channel one for recording.");
        } else if ((enabled = true) && chans == 2 && !BASS_ASIO_ChannelJoin(TRUE, channel2, channel1)) {
            reason = _("Could not join channel two for recording.");
        } else {
            // Set on channel one only: a joined channel follows it, and both arrive interleaved in
            // one buffer.
            BASS_ASIO_ChannelSetFormat(TRUE, channel1, BASS_ASIO_FORMAT_FLOAT);
            if (!BASS_Mixer_StreamAddChannel(leveledStream, mixerStream, BASS_MIXER_CHAN_DOWNMIX))
                reason = _("Could not add recording stream to mixer.");
            else
                ok = true;
        }
    }
    // A failed set-up leaves no channel of the device calling this input.
    if (!ok && enabled) {
        // The join is undone first, then channel one loses its callback, which holds a pointer to
        // this input.
        if (chans == 2)
            BASS_ASIO_ChannelReset(TRUE, channel2, BASS_ASIO_RESET_JOIN);
        BASS_ASIO_ChannelEnable(TRUE, channel1, nullptr, nullptr);
    }
    if (ok || wasRunning) {
        if (!BASS_ASIO_Start(0, 0)) {
            if (ok) {
                reason = _("Could not start device.");
                BASS_ASIO_ChannelReset(TRUE, channel2, BASS_ASIO_RESET_JOIN);
                BASS_ASIO_ChannelEnable(TRUE, channel1, nullptr, nullptr);
            }
            ok = false;
        } else if (ok) {
            Log("input started correctly");
            return true;
        }
    }
    // A device that was open or running before this call belongs to others as well and stays open.
    if (opened && !wasRunning)
        BASS_ASIO_Free();
    return false;
}

// Works from the stored driver, uuid and channels, so these must still describe the running
// device. Handles are zeroed as they are released, and a repeated call does not free a stream
// twice.
void qbrAudioInput::UnInit()
{
    Log(wxString::Format("uninit of input '%s' with driver '%s', uuid '%s' (channels %d and %d (%s))", caption, driver,
                         uuid, channel1, channel2, channelConfig));
    // The capture ends before anything it feeds changes.
    if (recordHandle) {
        BASS_ChannelStop(recordHandle);
        BASS_StreamFree(recordHandle);
        recordHandle = 0;
    }
    if (mixerStream)
        BASS_Mixer_ChannelRemove(mixerStream);
    if (driver == "system") {
        const int device = GetDeviceIndex(uuid, "system", true);
        if (device >= 0) {
            // Fails when the device is not initialised, and then there is nothing to free. On
            // success it also makes this the device that BASS_RecordFree acts on.
            const bool ok = BASS_RecordSetDevice(device);
            bool needed = false;
            const auto &inputs = wxGetApp().GetHardwareInputs();
            for (size_t i = 0; i < inputs.size(); ++i) {
                const qbrAudioInput *other = inputs[i];
                // This input is left out because its own started flag is still true here. Two
                // inputs on one device: the first to close leaves it open, the second frees it.
                if (other != this && other->uuid == uuid && other->driver == driver && other->started) {
                    Log(wxString::Format("device not freed because needed by system input %s (index: %d, uuid: %s, "
                                         "channels: %d and %d",
                                         other->caption, static_cast<int>(i), other->uuid, other->channel1,
                                         other->channel2));
                    needed = true;
                    break;
                }
            }
            if (!needed && ok) {
                BASS_RecordFree();
                Log("device freed because no other input uses it");
            }
        }
    } else if (driver == "asio" && started) {
        ReleaseAsioDevice();
    }
    // Cleared before the stream is freed, so that a callback still running finds 0 and pushes
    // nothing.
    pushStream = 0;
    // Every driver's push stream goes, and the bus mixer that the first start replaced.
    if (mixerStream)
        BASS_StreamFree(mixerStream);
    mixerStream = 0;
    started = false;
    // 0 stands for "no buffer yet"; an old time left here could be taken for a stalled device
    // after the next start.
    lastHeartbeat = 0;
    heartbeat = 0;
}

void qbrAudioInput::ReleaseAsioDevice()
{
    const int device = GetDeviceIndex(uuid, "asio", true);
    if (device < 0) {
        Log("could not find device to uninit, this is damn shit");
        return;
    }
    if (!BASS_ASIO_SetDevice(device)) {
        Log("could not set device, seems not initialized, so we do nothing on it");
        return;
    }
    // Stopping halts the whole device, including channels of other inputs and outputs.
    // FreeAsioDeviceWhenUnused starts it again if any channel is still active.
    if (BASS_ASIO_IsStarted())
        BASS_ASIO_Stop();
    if (channelConfig == "stereo")
        BASS_ASIO_ChannelReset(TRUE, channel2, BASS_ASIO_RESET_JOIN);
    BASS_ASIO_ChannelEnable(TRUE, channel1, nullptr, nullptr);
    FreeAsioDeviceWhenUnused();
}

// Returns copies, so Retry can hand the result to Init, which overwrites the members.
mixerChannelConfig qbrAudioInput::GetConfig() const
{
    mixerChannelConfig config;
    config.caption = caption;
    config.devicecaption = deviceCaption;
    config.driver = driver;
    config.channel1 = channel1;
    config.channel2 = channel2;
    config.samplerate = samplerate;
    config.channelconfig = channelConfig;
    config.volume = volume;
    config.subdevice = subdevice;
    config.uuid = uuid;
    return config;
}

// Called by the engine on its own thread, hence the atomic handle. TRUE keeps the recording going
// even while there is no stream to feed; FALSE would end it.
BOOL qbrAudioInput::RecordProc(HRECORD, const void *buffer, DWORD length, void *user)
{
    auto *input = static_cast<qbrAudioInput *>(user);
    const HSTREAM stream = input->pushStream.load(std::memory_order_acquire);
    if (stream)
        BASS_StreamPutData(stream, buffer, length);
    return TRUE;
}

DWORD qbrAudioInput::AsioInputProc(BOOL, DWORD, void *buffer, DWORD length, void *user)
{
    auto *input = static_cast<qbrAudioInput *>(user);
    const HSTREAM stream = input->pushStream.load(std::memory_order_acquire);
    if (stream)
        BASS_StreamPutData(stream, buffer, length);
    // Stamped whether or not a stream took the data, because the watchdog judges the device by it.
    input->heartbeat.store(wxGetUTCTimeMillis().GetValue(), std::memory_order_release);
    return 0;
}

void qbrAudioInput::OnTimer(wxTimerEvent &)
{
    WatchdogTick();
}

// While started, a tick looks for a lost device and closes the input; while stopped, it looks for
// a usable one and retries. Loss and restart therefore fall on different ticks.
void qbrAudioInput::WatchdogTick()
{
    if (driver == "asio") {
        const int device = GetDeviceIndex(uuid, "asio", true);
        if (started) {
            if (!BASS_ASIO_SetDevice(device))
                return;
            const int64_t beat = heartbeat.load(std::memory_order_acquire);
            // The same time on two ticks means that no buffer came for about 500 ms. A beat of 0
            // is passed over, since the device has not called yet.
            if (beat > 0 && beat == lastHeartbeat)
                UnInit();
            // Read again rather than copied from beat, because UnInit may just have reset it to 0.
            lastHeartbeat = heartbeat.load(std::memory_order_acquire);
        } else if (device >= 0) {
            // Serves as a probe: a device that opens, or is open already, is worth a full Init.
            if (BASS_ASIO_Init(device, BASS_ASIO_THREAD) || BASS_ASIO_ErrorGetCode() == BASS_ERROR_ALREADY)
                Retry();
        }
    } else if (driver == "system") {
        const int device = GetDeviceIndex(uuid, "system", true);
        BASS_DEVICEINFO info;
        if (started) {
            // A device that is still listed but no longer enabled counts as lost.
            if (device >= 0 && watchdogDeviceInfo(device, &info) && !(info.flags & BASS_DEVICE_ENABLED))
                UnInit();
        } else if (device >= 0 && watchdogDeviceInfo(device, &info) && (info.flags & BASS_DEVICE_ENABLED)) {
            Retry();
        }
    } else if (driver == "dummy") {
        if (!outputStream)
            return;
        const QWORD bytes = BASS_ChannelSeconds2Bytes(outputStream, kWatchdogMs * 0.001);
        // 0 bytes leaves nothing to pull, and -1 is the engine's error value, which would
        // otherwise become an enormous buffer size.
        if (bytes == 0 || bytes == static_cast<QWORD>(-1))
            return;
        scratch.resize(static_cast<size_t>(bytes));
        BASS_ChannelGetData(outputStream, scratch.data(), static_cast<DWORD>(bytes));
    }
}

// Quietly: no box; the log has the attempt, with why it failed, whenever the outcome changed.
void qbrAudioInput::Retry()
{
    // Attempt runs this at once and holds back its log lines. They are written only when the
    // returned text differs from the last one, so repeated equal failures log once. Empty text
    // stands for success.
    watchdogReport.Attempt([this] {
        if (Init(GetConfig(), true))
            return wxString();
        Log(lastError);
        return lastError;
    });
}
