// Output devices: 0 is the no-sound device, 1 the system default, real devices from 2 (PortAudio).
#pragma once

#include "Nodes.h"

#include <deque>

namespace qbaudio {

// An initialised output: a mixer of the streams playing on it, pulled by the device's callback.
struct DeviceOutput {
    int index = 0;
    int rate = 44100;
    int chans = 2;
    std::shared_ptr<MixerNode> mixer;
    void *stream = nullptr; // PaStream*, none for the no-sound device
    // Steady-clock seconds of the device's last callback (or of its start); a silent device is gone.
    std::atomic<double> lastCallback{0};
};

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
