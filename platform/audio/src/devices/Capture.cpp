// Capture devices (BASS_Record*) over PortAudio inputs. Devices are numbered from 0 in PortAudio's
// order; "<host API>:<name>" is the stable identity. Each device has one logical input.
#include "devices/Device.h"
#include "graph/Nodes.h"
#include "bass.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace qbaudio {

namespace {

// A running capture: a PortAudio input stream handing its blocks to the recording procedure.
// Stop and destruction close the stream, which waits for a callback in progress.
class RecordNode : public Node {
public:
    // The decode flag is added to the caller's flags. m_shorts is sized here for one full block,
    // so that the callback can convert without allocating.
    RecordNode(int device, int rate, int chans, DWORD flags, RECORDPROC *proc, void *user)
        : Node(NodeKind::User, rate, chans, flags | BASS_STREAM_DECODE), device(device), m_proc(proc), m_user(user),
          m_shorts(kBlockFrames * size_t(chans))
    {
    }
    ~RecordNode() override { Close(); }

    bool Open(int paIndex, double latency, int &error)
    {
        PaStreamParameters params{};
        params.device = paIndex;
        params.channelCount = chans;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = latency;
        PaStream *stream = nullptr;
        // Input only, with the block size left to PortAudio, so the callback has to cope with
        // blocks of varying length.
        const PaError err = Pa_OpenStream(&stream, &params, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                          &RecordNode::Callback, this);
        if (err != paNoError) {
            error = err == paInvalidSampleRate || err == paInvalidChannelCount ? BASS_ERROR_FORMAT : BASS_ERROR_DRIVER;
            return false;
        }
        // Set before the start, because the callback may run before Pa_StartStream returns and
        // would otherwise drop the first blocks.
        m_running = true;
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            error = BASS_ERROR_START;
            return false;
        }
        // Stored only once the stream runs. After a failed start it stays null, so Close has
        // nothing to close a second time.
        m_stream = stream;
        return true;
    }

    // Closes the stream for good rather than pausing it; ActiveLocked is false from then on.
    void Stop() override
    {
        Node::Stop();
        Close();
    }
    bool ActiveLocked() override { return m_stream && m_running.load() && !stopped; }
    DWORD ChannelType() override { return BASS_CTYPE_RECORD; }
    bool Seek(int64_t, bool) override { return false; }

    // The number in the CaptureDevices list, not PortAudio's index, which is passed to Open.
    const int device;

protected:
    size_t Produce(float *, size_t) override { return 0; } // data goes to the procedure only
    bool FiniteSource() override { return false; }

private:
    void Close()
    {
        // Cleared first, so that callbacks arriving while the stream is being stopped no longer
        // reach the procedure. Nulling m_stream afterwards lets the destructor run Close again
        // after Stop.
        m_running = false;
        if (m_stream) {
            Pa_StopStream(static_cast<PaStream *>(m_stream));
            Pa_CloseStream(static_cast<PaStream *>(m_stream));
            m_stream = nullptr;
        }
    }

    // Capture thread: converts when asked for 16-bit data; never allocates.
    static int Callback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                        PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<RecordNode *>(user);
        SetRealtimeThread(true);
        // PortAudio may call without input data; such a block is skipped and the stream goes on.
        if (!self->m_running.load(std::memory_order_acquire) || !input)
            return paContinue;
        const auto *in = static_cast<const float *>(input);
        const size_t c = size_t(self->chans);
        bool more = true;
        // Float data goes out as it came, the whole block in one call.
        if (self->FloatOut()) {
            more = self->m_proc(self->handle, in, DWORD(frames * c * sizeof(float)), self->m_user);
        } else {
            // The block may be larger than m_shorts, so it goes out in pieces: if kBlockFrames
            // were 512, 1200 frames would be sent as 512, 512 and 176. A procedure that returns
            // false ends the loop at once.
            for (size_t done = 0; done < frames && more;) {
                const size_t n = std::min<size_t>(frames - done, kBlockFrames);
                FloatToShort(in + done * c, self->m_shorts.data(), n * c);
                more = self->m_proc(self->handle, self->m_shorts.data(), DWORD(n * c * sizeof(int16_t)), self->m_user);
                done += n;
            }
        }
        // The procedure ended the recording. PortAudio finishes the stream by itself, but it is
        // closed only by Stop or the destructor, since a stream can't be closed from its own
        // callback.
        if (!more) {
            self->m_running = false;
            return paComplete;
        }
        return paContinue;
    }

    RECORDPROC *m_proc;
    void *m_user;
    void *m_stream = nullptr;
    std::atomic<bool> m_running{false};
    std::vector<int16_t> m_shorts;
};

// One input device as the API numbers it. open tells whether BASS_RecordInit was called for it,
// not whether a stream is running.
struct CaptureEntry {
    std::string name;
    std::string driver;
    // Differs from the entry's own number as soon as an output-only device is skipped: with an
    // output at PortAudio index 0 and an input at 1, entry 0 has paIndex 1.
    int paIndex = -1;
    int channels = 0;
    bool isDefault = false;
    bool open = false;
    // Weak, so that this list doesn't keep a finished recording alive.
    std::vector<std::weak_ptr<RecordNode>> recordings;
};

// Set by BASS_RecordInit and BASS_RecordSetDevice for the calling thread only; -1 means this
// thread has chosen none.
thread_local int t_recordDevice = -1;

// The process-wide list of inputs. Its methods don't lock: the caller holds mutex around them and
// for as long as it uses the entry they return. The list is filled by the first call that needs
// it.
class CaptureDevices {
public:
    static CaptureDevices &Get()
    {
        static CaptureDevices devices;
        return devices;
    }

    // Lists PortAudio's inputs once per process; PortAudio itself is started by the output devices.
    void Enumerate()
    {
        if (m_enumerated)
            return;
        // Set before the work, so a failed listing isn't tried again and the list stays empty.
        m_enumerated = true;
        // Called for its side effect of starting PortAudio, which must come before the queries
        // below.
        Devices::Get().Info(1, nullptr);
        if (Pa_GetDeviceCount() < 0)
            return;
        const PaDeviceIndex def = Pa_GetDefaultInputDevice();
        for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
            if (!info || info->maxInputChannels <= 0)
                continue;
            const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
            CaptureEntry e;
            e.name = info->name;
            e.driver = std::string(api ? api->name : "?") + ":" + info->name;
            e.paIndex = i;
            // Sound-server plug-ins claim many channels and downmix; they are captured in stereo.
            const bool alsaPlugin = api && api->type == paALSA && !std::strstr(info->name, "(hw:");
            // An ALSA plug-in offering 128 inputs is listed with 2, while an "(hw:" device with 8
            // keeps 8 as long as kMaxChannels allows it.
            e.channels =
                std::clamp(alsaPlugin ? std::min(info->maxInputChannels, 2) : info->maxInputChannels, 1, kMaxChannels);
            e.isDefault = i == def;
            m_entries.push_back(std::move(e));
        }
    }

    CaptureEntry *Entry(int device)
    {
        Enumerate();
        if (device < 0 || size_t(device) >= m_entries.size())
            return nullptr;
        return &m_entries[size_t(device)];
    }

    // Falls back to the first input when PortAudio's default isn't in the list, and gives -1 when
    // there are no inputs.
    int DefaultDevice()
    {
        Enumerate();
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].isDefault)
                return int(i);
        return m_entries.empty() ? -1 : 0;
    }

    // The thread's current device, or the last one opened anywhere.
    CaptureEntry *Current(int &device)
    {
        // The fallback serves only threads without a choice of their own. A thread whose chosen
        // device is closed gets null, not the last opened one. device is written even when the
        // result is null.
        device = t_recordDevice >= 0 ? t_recordDevice : m_lastInit;
        CaptureEntry *e = Entry(device);
        return e && e->open ? e : nullptr;
    }

    std::mutex mutex;
    int m_lastInit = -1;

private:
    std::deque<CaptureEntry> m_entries; // never shrinks: texts handed out stay valid
    bool m_enumerated = false;
};

// Stops the recordings of a device; called without the devices' lock (closing waits for callbacks).
void StopRecordings(const std::vector<std::weak_ptr<RecordNode>> &recordings)
{
    // The strong reference keeps the node alive while it stops; recordings already gone are
    // skipped.
    for (const auto &weak : recordings)
        if (auto node = weak.lock()) {
            std::lock_guard lock(node->mutex);
            node->Stop();
        }
}

} // namespace

} // namespace qbaudio

using namespace qbaudio;

BOOL BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO *info)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    const CaptureEntry *e = devices.Entry(int(device));
    if (!e || device > 0x7fffffff)
        return Fail(BASS_ERROR_DEVICE);
    if (info) {
        // The texts belong to the list entry and are not copied for the caller.
        info->name = e->name.c_str();
        info->driver = e->driver.c_str();
        info->flags = BASS_DEVICE_ENABLED | (e->isDefault ? BASS_DEVICE_DEFAULT : 0) | (e->open ? BASS_DEVICE_INIT : 0);
    }
    return Ok();
}

BOOL BASS_RecordInit(int device)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    // With no inputs the default is -1 too, which Entry refuses, so the call fails with the device
    // error.
    if (device == -1)
        device = devices.DefaultDevice();
    CaptureEntry *e = devices.Entry(device);
    if (!e)
        return Fail(BASS_ERROR_DEVICE);
    if (e->open)
        return Fail(BASS_ERROR_ALREADY);
    e->open = true;
    e->recordings.clear();
    t_recordDevice = device;
    devices.m_lastInit = device;
    return Ok();
}

BOOL BASS_RecordSetDevice(DWORD device)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    const CaptureEntry *e = device > 0x7fffffff ? nullptr : devices.Entry(int(device));
    if (!e)
        return Fail(BASS_ERROR_DEVICE);
    if (!e->open)
        return Fail(BASS_ERROR_INIT);
    // Changes this thread's choice only; m_lastInit, the fallback for other threads, stays as it
    // is.
    t_recordDevice = int(device);
    return Ok();
}

DWORD BASS_RecordGetDevice(void)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    int device;
    // The failure value is DWORD(-1), since 0 is a valid device number.
    if (!devices.Current(device))
        return Fail(BASS_ERROR_INIT, DWORD(-1));
    SetError(BASS_OK);
    return DWORD(device);
}

BOOL BASS_RecordFree(void)
{
    auto &devices = CaptureDevices::Get();
    std::vector<std::weak_ptr<RecordNode>> recordings;
    {
        std::lock_guard<std::mutex> lock(devices.mutex);
        int device;
        CaptureEntry *e = devices.Current(device);
        if (!e)
            return Fail(BASS_ERROR_INIT);
        e->open = false;
        // Takes the list out under the lock so that the recordings can be stopped after it is
        // released. A procedure in progress may itself call a BASS_Record function and wait for
        // this lock, while closing waits for the procedure.
        recordings.swap(e->recordings);
        // Threads without their own choice must not fall back to a device that is now closed.
        if (devices.m_lastInit == device)
            devices.m_lastInit = -1;
    }
    StopRecordings(recordings);
    return Ok();
}

BOOL BASS_RecordGetInfo(BASS_RECORDINFO *info)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    int device;
    const CaptureEntry *e = devices.Current(device);
    if (!e)
        return Fail(BASS_ERROR_INIT);
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    // The channel count sits in the top byte: 2 channels give 0x02000000.
    info->formats = DWORD(e->channels) << 24;
    info->inputs = 1;
    info->singlein = FALSE;
    const PaDeviceInfo *pa = Pa_GetDeviceInfo(e->paIndex);
    info->freq = pa ? DWORD(pa->defaultSampleRate) : 0;
    return Ok();
}

const char *BASS_RecordGetInputName(int input)
{
    auto &devices = CaptureDevices::Get();
    std::lock_guard<std::mutex> lock(devices.mutex);
    int device;
    const CaptureEntry *e = devices.Current(device);
    if (!e)
        return Fail(BASS_ERROR_INIT, static_cast<const char *>(nullptr));
    // Input 0 is the only one, and it carries the device's name.
    if (input != 0)
        return Fail(BASS_ERROR_ILLPARAM, static_cast<const char *>(nullptr));
    SetError(BASS_OK);
    return e->name.c_str();
}

HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC *proc, void *user)
{
    if (!proc)
        return Fail(BASS_ERROR_ILLPARAM, HRECORD(0));
    auto &devices = CaptureDevices::Get();
    int device, paIndex;
    double latency = 0.02;
    {
        std::lock_guard<std::mutex> lock(devices.mutex);
        const CaptureEntry *e = devices.Current(device);
        if (!e)
            return Fail(BASS_ERROR_INIT, HRECORD(0));
        if (chans < 1 || int(chans) > e->channels)
            return Fail(BASS_ERROR_FORMAT, HRECORD(0));
        paIndex = e->paIndex;
        const PaDeviceInfo *pa = Pa_GetDeviceInfo(paIndex);
        if (!pa)
            return Fail(BASS_ERROR_DEVICE, HRECORD(0));
        // Zero asks for the device's default rate. It is filled in before the range check below,
        // so the default has to pass that too.
        if (freq == 0)
            freq = DWORD(pa->defaultSampleRate);
        // At least 20 ms: a device reporting 0.008 s gets 0.02, one reporting 0.035 s keeps it.
        latency = std::max(pa->defaultLowInputLatency, 0.02);
    }
    if (freq < 1000 || freq > 384000)
        return Fail(BASS_ERROR_FORMAT, HRECORD(0));
    // Only the float flag is taken from the caller; without it the procedure gets 16-bit samples.
    auto node = std::make_shared<RecordNode>(device, int(freq), int(chans), flags & BASS_SAMPLE_FLOAT, proc, user);
    // The handle exists before the first block, so the procedure always gets it.
    node->handle = Handles::Get().Add(node);
    if (!node->handle)
        return Fail(BASS_ERROR_MEM, HRECORD(0));
    int error = BASS_OK;
    // Runs without the devices' lock, as the procedure may be called before Open returns and may
    // need that lock itself.
    if (!node->Open(paIndex, latency, error)) {
        Handles::Get().Remove(node->handle);
        return Fail(error, HRECORD(0));
    }
    {
        // The lock was released while the stream opened, so the entry is looked up again. A
        // BASS_RecordFree in between could not have stopped this node, which wasn't in the list
        // yet, so it is stopped here.
        std::lock_guard<std::mutex> lock(devices.mutex);
        CaptureEntry *e = devices.Entry(device);
        if (!e || !e->open) { // freed meanwhile
            Handles::Get().Remove(node->handle);
            node->Stop();
            return Fail(BASS_ERROR_INIT, HRECORD(0));
        }
        auto &list = e->recordings;
        // Drops the entries of recordings that no longer exist, so repeated starts on an open
        // device don't make the list grow without end.
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto &w) { return w.expired(); }), list.end());
        list.push_back(node);
    }
    SetError(BASS_OK);
    return node->handle;
}
