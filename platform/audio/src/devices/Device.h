// Output devices: 0 is the no-sound device, 1 the system default, real devices from 2 (PortAudio).
#pragma once

#include "graph/Nodes.h"

#include <deque>

namespace qbaudio {

// A device stream through the sound server's native protocol: it pulls `mixer` on a thread of its own,
// rests (corked, no wake-ups) while the mixer gives known silence, and resumes on WakeRestingDevices.
class ServerStream {
public:
    virtual ~ServerStream() = default;
    // Whether the server still takes the stream's data.
    virtual bool Running() = 0;
    // Whether what is queued can be written again (see LatePlan).
    virtual bool CanRewrite() { return false; }
};

// An initialised output: a mixer of the streams playing on it, pulled by the device's callback.
struct DeviceOutput {
    int index = 0;
    int rate = 44100;
    int chans = 2;
    std::shared_ptr<MixerNode> mixer;
    void *stream = nullptr; // PaStream*, none for the no-sound device
    std::unique_ptr<ServerStream> server; // instead of `stream`: the sound server's own protocol
    // Steady-clock seconds of the device's last callback (or of its start); a silent device is gone.
    std::atomic<double> lastCallback{0};
    // Underruns not yet reported, and when they last were (device thread only).
    uint32_t underrunsUnreported = 0;
    double lastUnderrunReport = -1e9;
};

// Opens a stream of `out` (rate, channels, mixer set) on the sound server's default sink with
// `bufferMs` of latency; null when no server answers (the caller may try another way).
std::unique_ptr<ServerStream> OpenServerStream(DeviceOutput &out, int bufferMs);
// Whether a sound server answered the latest look (it may have started after the device list was made).
// Never waits: each call starts a look in the background unless one runs, and the next call sees it.
bool SoundServerAnswers();

// Device threads: raises the calling thread to real-time scheduling where the system grants it (once).
void RaiseToRealtime();
// Device threads: counts an underrun and reports the count to the library message handler at most
// once a minute (through the sync thread, never from the device thread itself).
void NoteUnderrun(DeviceOutput &out);
// Reports underruns still unreported (the device is being closed).
void ReportUnderruns(DeviceOutput &out);

// Default device buffer (latency) of a sound server's stream in milliseconds; BASS_CONFIG_DEV_BUFFER
// changes it. Long enough to bridge a machine or a sound server that stops for about a tenth of a second (a
// busy virtual machine's host stops single processors for tens of milliseconds); what changes is written
// into it late (see LatePlan), so changes are heard after a few milliseconds, not behind it.
constexpr int kDefaultDeviceBufferMs = 240;
// Default suggested latency of devices opened through PortAudio.
constexpr int kDefaultPortAudioBufferMs = 40;

class Devices {
public:
    static Devices &Get();
    ~Devices();
    bool Info(DWORD device, BASS_DEVICEINFO *info);
    // Returns a BASS error code (BASS_OK on success).
    int Init(int device, DWORD freq);
    int Free(int device);
    std::shared_ptr<DeviceOutput> Output(int device);
    bool Initialised(int device) { return Output(device) != nullptr; }

    static int Current();
    static void SetCurrent(int device);

private:
    struct Entry {
        std::string name;
        std::string driver;
        int paIndex = -1;
        int maxChannels = 0;
        bool enabled = false;
        bool isDefault = false;
    };
    void Refresh();
    void AddFixedEntries();
    std::mutex m_mutex;
    std::deque<Entry> m_entries; // never shrinks: the texts handed out stay valid
    std::vector<std::shared_ptr<DeviceOutput>> m_outputs;
    bool m_paReady = false;
    bool m_enumerated = false;
};

// Output channel offset and count for a stream's speaker flags on a device of `deviceChans`.
bool SpeakerRoute(DWORD flags, int streamChans, int deviceChans, int &offset, int &count);

} // namespace qbaudio
