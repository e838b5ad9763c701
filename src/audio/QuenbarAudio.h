#pragma once

#include "app/AlignedTimer.h"

#include <bass.h>

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class audioPlugin;
class qbrAudioOutput;

// Queued to the application with the channel as event object (id -1).
wxDECLARE_EVENT(EVT_MIXERCHANNEL_VOLUME_CHANGED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MIXERCHANNEL_CREATED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MIXERCHANNEL_DELETED, wxCommandEvent);

// Message boxes of the audio engine go through here, so that headless runs can catch them.
using AudioMessageBoxFunction = std::function<void(const wxString &message, const wxString &caption, long style)>;
// Replaces the box (an empty function restores the toolkit's modal box); returns the previous one.
AudioMessageBoxFunction SetAudioMessageBox(AudioMessageBoxFunction function);
void ShowAudioMessageBox(const wxString &message, const wxString &caption, long style);
// After a channel of the multi-channel device let go: frees the device when no channel of it is active,
// else starts it again for the others.
void FreeAsioDeviceWhenUnused();

// The stored description of one hardware output or input.
class mixerChannelConfig {
public:
    mixerChannelConfig();

    wxString driver;
    wxString kind;
    wxString channelconfig;
    wxString caption;
    wxString devicecaption;
    wxString uuid;
    int subdevice;
    int channel1;
    int channel2;
    int volume;
    int samplerate;

    bool operator==(const mixerChannelConfig &other) const;
    bool operator!=(const mixerChannelConfig &other) const { return !(*this == other); }
};

// Level word of BASS (low 16 bits left, high 16 bits right) as percent of full scale.
int LevelPercent(DWORD level, int channel);

// Device number of a configured device for its driver; -1 when it is not listed.
int GetDeviceIndex(const wxString &uuid, const wxString &driver, bool input);

// The abstract channel of the mixer: an output, a bus or an input.
class mixerChannel : public wxEvtHandler {
public:
    explicit mixerChannel(const wxString &caption);
    ~mixerChannel() override;

    virtual int GetLevel(int channel) = 0;
    virtual void SetVolume(int percent) = 0;

    wxString GetCaption() const { return caption; }
    wxString GetDeviceCaption() const { return deviceCaption; }
    bool IsMuted() const { return muted; }
    int GetVolume() const { return volume; }
    wxString GetChannelConfig() const { return channelConfig; }
    bool IsRecording() const { return recorder != 0; }

    void SetMute(bool mute);
    void SetPan(float pan);
    float GetPan() const;
    // Display text of a hardware channel: device caption and its channel numbers from 1.
    static wxString DisplayName(const wxString &deviceCaption, const wxString &channelConfig, int channel1,
                                int channel2);

    // Takes ownership in every case; a plug-in that can't attach is destroyed and false returned.
    bool AddPlugin(audioPlugin *plugin);
    // Throws std::out_of_range for an index outside the chain.
    void RemovePlugin(size_t index);
    const std::vector<audioPlugin *> &GetPlugins() const { return plugins; }
    // Stores the chain under `prefix` ("outputs/0/", "routes/<key>/"), replacing what was there.
    bool SavePlugins(const wxString &prefix);
    // Rebuilds the chain stored under the absolute channel group `path` ("/outputs/0", "/routes/<key>").
    bool LoadPlugins(const wxString &path);

    // Records the channel's sound to a WAV or MP3 file, chosen by the file's extension.
    bool StartRecording(const wxString &file);
    bool StopRecording();
    // The encoder's notification: runs on an engine thread, hands the work to the GUI thread.
    static void RecordEncoderNotifyProc(DWORD handle, DWORD status, void *user);
    // The text shown and logged for an encoder notification of this channel.
    // `cause`: why the encoder died, added after its text.
    wxString RecordErrorText(DWORD status, const wxString &cause = wxString()) const;

    HSTREAM GetMixerStream() const { return mixerStream; }
    // Unique for the program's run: tells a channel apart from a later one at the same address.
    unsigned long long GetSerial() const { return serial; }
    HSTREAM GetLeveledStream() const { return leveledStream; }
    HSTREAM GetOutputStream() const { return outputStream; }

protected:
    void PostChannelEvent(wxEventType type);
    // Frees the channel's mixer, leveled and output streams.
    void FreeStreams();
    // Stores the volume, sets it on the mixer stream unless muted and tells the application.
    void StoreVolume(int percent);
    // Brings a fresh mixer stream to the channel's volume, mute and pan.
    void ApplySoundState();
    // Puts the chain's effects on a mixer stream that was made anew.
    void ReattachPlugins();
    // Called after the mute state changed, for drivers whose volume lives outside the mixer stream.
    virtual void OnMuteChanged() {}
    // Called once a recording started on the leveled stream.
    virtual void OnRecordingStarted() {}

    HSTREAM mixerStream = 0;
    HSTREAM leveledStream = 0;
    HSTREAM outputStream = 0;
    std::vector<audioPlugin *> plugins;
    DWORD recorder = 0;
    int volume = 100;
    bool muted = false;
    float pan = 0.0f;
    wxString channelConfig;
    wxString caption;
    wxString deviceCaption;

private:
    const unsigned long long serial;
};

// One feed of a bus into a hardware output's mixer.
struct outputConnection {
    HSTREAM split = 0;
    qbrAudioOutput *output = nullptr;
};

// A bus: players add their streams to its mixer; split streams carry the mix to the outputs.
class outputVirtual : public mixerChannel {
public:
    explicit outputVirtual(const wxString &caption);
    ~outputVirtual() override;

    bool ConnectOutput(unsigned int index);
    bool DisconnectOutput(qbrAudioOutput *output);
    bool DisconnectAll();

    int GetLevel(int channel) override;
    void SetVolume(int percent) override;

    // A player's decode stream joins or leaves the bus mix.
    bool AddSource(HSTREAM stream);
    bool RemoveSource(HSTREAM stream);

    wxString routeKey;
    bool talkoverAllowed = true;
    bool talkoverActive = false;
    std::vector<outputConnection> connections;
    bool isInput = false;
};

// The watchdog's attempts to start a hardware channel again: an attempt's log lines are written only
// when its outcome (started, or the error text) differs from the one written last, so a device that
// keeps failing shows once in the log, not at every tick. The watchdog never shows a box.
class qbrWatchdogReport {
public:
    // Runs `attempt`, which returns its outcome: empty when the channel started, else the error text.
    void Attempt(const std::function<wxString()> &attempt);
    // The next attempt is written whatever it gives (the channel started or stopped meanwhile).
    void Forget() { written = false; }

private:
    bool written = false;
    wxString outcome;
};

// A hardware output on a system device, an ASIO device or the silent dummy device.
class qbrAudioOutput : public mixerChannel {
public:
    explicit qbrAudioOutput(const wxString &caption);
    ~qbrAudioOutput() override;

    bool Init(const mixerChannelConfig &config, bool silent);
    void UnInit();
    // For an output that did not start: plays on the dummy device in its place, so that its buses keep
    // moving, until the watchdog can start the device it was given (and then hands the buses over).
    bool StandIn();
    bool IsStandingIn() const { return standInFor.has_value(); }

    int GetLevel(int which) override;
    void SetVolume(int percent) override;

    mixerChannelConfig GetConfig() const;
    // What the store keeps: the configuration asked for, also while a stand-in plays for it.
    mixerChannelConfig GetStoreConfig() const;
    // The error text of the latest start that failed; empty once the output started on its device.
    wxString GetLastError() const { return lastError; }
    int GetIndex() const;
    void ReconnectSources();

    // One watchdog tick; the timer calls it, tests may call it directly.
    void WatchdogTick();
    void OnTimer(wxTimerEvent &event);

    bool IsStarted() const { return started; }
    wxString GetDriver() const { return driver; }
    wxString GetUuid() const { return uuid; }
    int GetChannel1() const { return channel1; }
    int GetChannel2() const { return channel2; }
    int GetSampleRate() const { return samplerate; }
    int GetWatchdogInterval() const { return watchdog.IsRunning() ? watchdog.GetInterval() : 0; }

    // How the watchdog asks whether a device is listed and enabled; tests put a fake device here.
    using DeviceInfoFunction = BOOL (*)(DWORD device, BASS_DEVICEINFO *info);
    static DeviceInfoFunction watchdogDeviceInfo;

    // The speaker flags of a system output stream for a channel configuration and first channel.
    static DWORD SpeakerFlags(const wxString &channelConfig, int channel1);

    wxString GetDisplayName() const { return DisplayName(deviceCaption, channelConfig, channel1, channel2); }
    // The multi-channel driver's procedure: pulls the output's mixer into the device's buffer.
    static DWORD AsioOutputProc(BOOL input, DWORD channel, void *buffer, DWORD length, void *user);

protected:
    void OnMuteChanged() override;
    void OnRecordingStarted() override;

private:
    // Init without leaving a stand-in: the watchdog's starts.
    bool Open(const mixerChannelConfig &config, bool silent);
    void OpenStandIn();
    // Whether the watchdog may try to start on the device of `config`: it is listed and enabled.
    bool DeviceReady(const mixerChannelConfig &config) const;
    // The watchdog's start of the device asked for.
    void Retry();
    // Opens the system device for a stand-in without touching what plays; the error text when it fails.
    wxString TryStandInDevice();
    // The logged and shown text of a start of `config` that failed for `reason`.
    static wxString FailureText(const mixerChannelConfig &config, const wxString &reason);
    // BASS_Init of a system device; `reason` says why it failed.
    static bool OpenSystemDevice(int device, int rate, wxString &reason);
    bool InitSystem(int device, wxString &reason);
    // Returns whether the output started; `unset` asks for the failure path that forgets the channels.
    bool InitAsio(wxString &reason, bool &unset);
    void ReleaseAsioDevice();
    void ApplyAsioVolume();
    void InitDummy();
    void ReleaseSystemDevice();
    int ChannelCount() const;
    // A recording outlives the output's streams: while the output is down its leveled stream is held
    // (and fed silence in real time), and a restart takes it up again.
    void HoldRecording();
    HSTREAM TakeHeldStream(int rate, int chans);
    void FeedHeldSilence();
    // The held stream can't go on (the output restarted in another format, or will not restart).
    void EndHeldRecording(bool silent);
    // A recording keeps the clock: it holds as many frames as the time it ran. What the device did not
    // take (the output was down, or its device took nothing for a while) is silence in it.
    void KeepRecordingClock();
    // Frames of `stream` made since the recording started, and the frames the time since then is worth.
    QWORD RecordedFrames(HSTREAM stream) const;
    QWORD DueFrames(HSTREAM stream) const;
    // Makes `frames` frames of `stream`, a mixer with nothing in it: silence for its recording's tap.
    void RecordSilence(HSTREAM stream, QWORD frames);

    std::atomic<int64_t> heartbeat{0};
    int64_t lastHeartbeat = 0;
    std::atomic<HSTREAM> asioStream{0}; // what the device's thread pulls
    wxString driver;
    int channel1 = -1;
    int channel2 = -1;
    int samplerate = -1;
    int subdevice = 0;
    bool started = false;
    wxString uuid;
    qbrAlignedTimer watchdog;
    qbrWatchdogReport watchdogReport;
    wxString lastError;
    // The configuration a stand-in plays for; none while the output runs as it was configured.
    std::optional<mixerChannelConfig> standInFor;
    int standInTicks = 0;
    std::vector<char> scratch;
    HSTREAM heldStream = 0;
    // The recording's clock: when it started and the frames its stream had made by then; the frames seen
    // at the last look, and whether the device has taken nothing since the recording fell behind.
    qbrAlignedTimer recordingClock;
    std::chrono::steady_clock::time_point recordingSince;
    QWORD recordingFrom = 0;
    QWORD recordingSeen = 0;
    bool deviceIdle = false;
};

// A hardware input: a bus whose source is a push stream fed by a capture device or by input channels
// of the multi-channel driver.
class qbrAudioInput : public outputVirtual {
public:
    explicit qbrAudioInput(const wxString &caption);
    ~qbrAudioInput() override;

    bool Init(const mixerChannelConfig &config, bool silent);
    void UnInit();
    mixerChannelConfig GetConfig() const;
    bool IsStarted() const { return started; }
    wxString GetDisplayName() const { return DisplayName(deviceCaption, channelConfig, channel1, channel2); }
    wxString GetDriver() const { return driver; }
    wxString GetUuid() const { return uuid; }
    int GetChannel1() const { return channel1; }
    int GetChannel2() const { return channel2; }
    int GetSampleRate() const { return samplerate; }
    HRECORD GetRecordHandle() const { return recordHandle; }
    // The error text of the latest start that failed; empty once the input started.
    wxString GetLastError() const { return lastError; }
    int GetWatchdogInterval() const { return watchdog.IsRunning() ? watchdog.GetInterval() : 0; }

    void WatchdogTick();
    void OnTimer(wxTimerEvent &event);

    static BOOL RecordProc(HRECORD handle, const void *buffer, DWORD length, void *user);
    static DWORD AsioInputProc(BOOL input, DWORD channel, void *buffer, DWORD length, void *user);

    // How the watchdog reads a capture device; tests put a fake device here.
    using DeviceInfoFunction = BOOL (*)(DWORD device, BASS_DEVICEINFO *info);
    static DeviceInfoFunction watchdogDeviceInfo;

private:
    bool InitSystem(int device, int chans, wxString &reason);
    bool InitAsio(int device, int chans, wxString &reason, bool &unconfigured);
    // The watchdog's start of the configured device.
    void Retry();
    HSTREAM CreatePushStream(int rate, int chans);
    void ReleaseAsioDevice();

    std::atomic<int64_t> heartbeat{0};
    int64_t lastHeartbeat = 0;
    bool started = false;
    wxString driver;
    int samplerate = -1;
    int channel1 = -1;
    int channel2 = -1;
    int subdevice = 0;
    qbrAlignedTimer watchdog;
    wxString uuid;
    // The capture of a system input; stopped before its stream changes.
    HRECORD recordHandle = 0;
    // The stream the device callbacks feed; set before they start, cleared after they stop.
    std::atomic<HSTREAM> pushStream{0};
    qbrWatchdogReport watchdogReport;
    wxString lastError;
    std::vector<char> scratch;
};
