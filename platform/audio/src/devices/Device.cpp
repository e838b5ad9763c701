#include "devices/Device.h"
#include "bassmix.h"
#include "timeline/Heard.h"

#include <portaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace qbaudio {

namespace {
thread_local int t_device = -1;
// A device that has not asked for data for this long is taken as gone; sound servers may take a
// moment to start a stream.
constexpr double kSilentDeviceSeconds = 3.0;
std::atomic<int> g_lastInit{0};

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Device callback: pulls the mixer of everything playing on the device.
int OutputCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *time,
                   PaStreamCallbackFlags status, void *user)
{
    auto *out = static_cast<DeviceOutput *>(user);
    auto *samples = static_cast<float *>(output);
    out->lastCallback.store(Now(), std::memory_order_relaxed);
    SetRealtimeThread(true);
    RaiseToRealtime();
    if (status & paOutputUnderflow)
        NoteUnderrun(*out);
    // Heard once the device played what it holds before this buffer.
    const double ahead =
        time && time->outputBufferDacTime > time->currentTime ? time->outputBufferDacTime - time->currentTime : 0;
    HeardScope heard(Now() + ahead, 1.0 / out->rate);
    const size_t got = out->mixer->Pull(samples, frames);
    std::fill(samples + got * size_t(out->chans), samples + frames * size_t(out->chans), 0.0f);
    return paContinue;
}
void ReportUnderrunsNow(HSYNC, DWORD device, DWORD count, void *)
{
    char text[96];
    std::snprintf(text, sizeof text, "sound device %u: %u underruns since the last report", unsigned(device),
                  unsigned(count));
    LibraryMessage(text);
}

// Sound servers reached through ALSA's plug-ins are opened natively instead (see OpenServerStream).
bool ServerDevice(int device, const std::string &name, int paIndex)
{
    if (device == 1)
        return true;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(paIndex);
    const PaHostApiInfo *api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return api && api->type == paALSA && (name == "default" || name == "pulse" || name == "pipewire");
}

int DeviceBufferMs(int defaultMs)
{
    const DWORD ms = BASS_GetConfig(BASS_CONFIG_DEV_BUFFER);
    return ms == 0 || ms == DWORD(-1) ? defaultMs : int(std::clamp<DWORD>(ms, 5, 2000));
}
} // namespace

void ReportNoRealtime(HSYNC, DWORD, DWORD error, void *)
{
    const std::string text = std::string("sound device threads run without real-time priority (") +
                             std::strerror(int(error)) + "): other work on this machine can interrupt the sound";
    LibraryMessage(text.c_str());
}

void RaiseToRealtime()
{
    thread_local bool tried = false;
    if (tried)
        return;
    tried = true;
    // Above every normal thread, so a busy machine does not starve the device; children start normal.
    sched_param param{};
    param.sched_priority = 6;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return;
    const int error = errno;
    // Where that is not allowed, ahead of normal threads as far as the system lets this one be raised.
    for (const int nice : {-10, -5, -1})
        if (setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0)
            break;
    errno = error;
    // Said once: late changes are written only a few milliseconds ahead of what is played.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        PostSync(&ReportNoRealtime, 0, 0, DWORD(errno), nullptr);
}

void NoteUnderrun(DeviceOutput &out)
{
    ++out.underrunsUnreported;
    const double now = Now();
    if (now - out.lastUnderrunReport < 60.0)
        return;
    out.lastUnderrunReport = now;
    ReportUnderruns(out);
}

void ReportUnderruns(DeviceOutput &out)
{
    if (out.underrunsUnreported == 0)
        return;
    PostSync(&ReportUnderrunsNow, 0, DWORD(out.index), out.underrunsUnreported, nullptr);
    out.underrunsUnreported = 0;
}

Devices &Devices::Get()
{
    static Devices devices;
    return devices;
}

// At exit the device threads stop before the mixers they pull go away.
Devices::~Devices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &out : m_outputs) {
        if (out && out->stream) {
            Pa_StopStream(static_cast<PaStream *>(out->stream));
            Pa_CloseStream(static_cast<PaStream *>(out->stream));
            out->stream = nullptr;
        }
        if (out)
            out->server.reset();
    }
    // PortAudio is not terminated here: that unloads the sound-system plugins, whose leftovers then
    // show as anonymous leaks in leak checkers.
}

int Devices::Current()
{
    return t_device >= 0 ? t_device : g_lastInit.load();
}

void Devices::SetCurrent(int device)
{
    t_device = device;
}

namespace {

// ALSA's plug-in devices ("default", "pulse", "pipewire", "jack", ...) claim 32 or more channels and
// hand them to a sound server, which downmixes what it is given (a stereo signal in 8 channels comes
// out about 4 dB quieter): they are opened in stereo. Hardware devices ("... (hw:0,0)") and the other
// host APIs open with their own channel count.
int UsableChannels(const PaDeviceInfo *info)
{
    const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
    const bool alsaPlugin = api && api->type == paALSA && !std::strstr(info->name, "(hw:");
    const int channels = alsaPlugin ? std::min(info->maxOutputChannels, 2) : info->maxOutputChannels;
    return std::clamp(channels, 1, kMaxChannels);
}

} // namespace

void Devices::Refresh()
{
    AddFixedEntries();
    // PortAudio lists the devices once, when it starts. Restarting it to see devices plugged in later
    // would unload and reload the sound system's plugins under running code, so the list is made once
    // per process; a device that goes away is reported disabled by its silent stream (see Info).
    if (m_enumerated)
        return;
    m_enumerated = true;
    RouteLibraryMessages();
    m_paReady = Pa_Initialize() == paNoError;
    for (size_t i = 1; i < m_entries.size(); ++i) {
        m_entries[i].enabled = false;
        m_entries[i].paIndex = -1;
    }
    if (!m_paReady)
        return;
    const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
    if (def >= 0) {
        m_entries[1].paIndex = def;
        m_entries[1].enabled = true;
        m_entries[1].maxChannels = UsableChannels(Pa_GetDeviceInfo(def));
    }
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0)
            continue;
        const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
        // The host API and device name identify a device across runs; numbers may change.
        const std::string driver = std::string(api ? api->name : "?") + ":" + info->name;
        auto it = std::find_if(m_entries.begin() + 2, m_entries.end(),
                               [&](const Entry &e) { return e.driver == driver && e.paIndex < 0; });
        if (it == m_entries.end()) {
            m_entries.push_back({info->name, driver, -1, 0, false, false});
            it = m_entries.end() - 1;
        }
        it->paIndex = i;
        it->maxChannels = UsableChannels(info);
        it->enabled = true;
        it->isDefault = i == def;
    }
}

void Devices::AddFixedEntries()
{
    if (m_entries.empty()) {
        m_entries.push_back({"No sound", "", -1, 2, true, false});
        m_entries.push_back({"Default", "default", -1, 2, false, true});
    }
}

bool Devices::Info(DWORD device, BASS_DEVICEINFO *info)
{
    bool askServer = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (device <= 2 || m_entries.empty())
            Refresh();
        if (device >= m_entries.size())
            return false;
        const Entry &e = m_entries[device];
        const DeviceOutput *out = device < m_outputs.size() ? m_outputs[device].get() : nullptr;
        // A device open on a stream is there (the list may not have had it) until the stream stops.
        bool enabled = e.enabled || (out && (out->stream || out->server));
        // An open device whose stream stopped calling back (unplugged, server gone) counts as disabled.
        if (out && out->stream &&
            (Pa_IsStreamActive(static_cast<PaStream *>(out->stream)) != 1 ||
             Now() - out->lastCallback.load(std::memory_order_relaxed) > kSilentDeviceSeconds))
            enabled = false;
        if (out && out->server &&
            (!out->server->Running() ||
             Now() - out->lastCallback.load(std::memory_order_relaxed) > kSilentDeviceSeconds))
            enabled = false;
        // The list is made once: a sound server that came up after it still makes the default device usable.
        askServer = device == 1 && !out && !enabled && info;
        if (info) {
            info->name = e.name.c_str();
            info->driver = e.driver.c_str();
            info->flags = (enabled ? BASS_DEVICE_ENABLED : 0) | (e.isDefault ? BASS_DEVICE_DEFAULT : 0) |
                          (out ? BASS_DEVICE_INIT : 0);
        }
    }
    if (askServer && SoundServerAnswers())
        info->flags |= BASS_DEVICE_ENABLED;
    return true;
}

int Devices::Init(int device, DWORD freq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (device == -1)
        device = 1;
    // The no-sound device needs no sound system at all.
    AddFixedEntries();
    if (device > 0 && (!m_paReady || size_t(device) >= m_entries.size()))
        Refresh();
    if (device < 0 || size_t(device) >= m_entries.size())
        return BASS_ERROR_DEVICE;
    if (size_t(device) < m_outputs.size() && m_outputs[size_t(device)])
        return BASS_ERROR_ALREADY;
    auto out = std::make_shared<DeviceOutput>();
    out->index = device;
    if (device > 0) {
        const Entry &e = m_entries[size_t(device)];
        const bool listed = e.enabled && e.paIndex >= 0 && m_paReady;
        // The default device plays on a sound server that was not there when the list was made, too.
        if (!listed && device != 1)
            return BASS_ERROR_DEVICE;
        const PaDeviceInfo *info = listed ? Pa_GetDeviceInfo(e.paIndex) : nullptr;
        out->rate = freq > 0 ? int(freq) : info ? int(info->defaultSampleRate) : 48000;
        if (ServerDevice(device, e.name, e.paIndex)) {
            out->chans = std::clamp(e.maxChannels, 1, 2);
            out->mixer = std::make_shared<MixerNode>(out->rate, out->chans,
                                                     BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
            out->lastCallback = Now();
            out->server = OpenServerStream(*out, DeviceBufferMs(kDefaultDeviceBufferMs));
        }
        if (!out->server && !listed)
            return BASS_ERROR_DEVICE;
        PaStream *stream = nullptr;
        PaError err = paInvalidChannelCount;
        for (int chans : {std::clamp(e.maxChannels, 1, kMaxChannels), 2}) {
            if (out->server)
                break;
            out->chans = chans;
            out->mixer = std::make_shared<MixerNode>(out->rate, chans,
                                                     BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
            PaStreamParameters params{};
            params.device = e.paIndex;
            params.channelCount = chans;
            params.sampleFormat = paFloat32;
            params.suggestedLatency =
                std::max(info->defaultLowOutputLatency, DeviceBufferMs(kDefaultPortAudioBufferMs) / 1000.0);
            err = Pa_OpenStream(&stream, nullptr, &params, out->rate, paFramesPerBufferUnspecified, paNoFlag,
                                &OutputCallback, out.get());
            if (err == paNoError)
                break;
        }
        if (!out->server) {
            if (err != paNoError)
                return err == paInvalidSampleRate ? BASS_ERROR_FORMAT : BASS_ERROR_DRIVER;
            if (Pa_StartStream(stream) != paNoError) {
                Pa_CloseStream(stream);
                return BASS_ERROR_START;
            }
            out->lastCallback = Now();
            out->stream = stream;
        }
    } else {
        out->rate = freq > 0 ? int(freq) : 44100;
        out->mixer =
            std::make_shared<MixerNode>(out->rate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
    }
    if (m_outputs.size() <= size_t(device))
        m_outputs.resize(size_t(device) + 1);
    m_outputs[size_t(device)] = out;
    g_lastInit = device;
    t_device = device;
    return BASS_OK;
}

int Devices::Free(int device)
{
    std::shared_ptr<DeviceOutput> out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (device < 0 || size_t(device) >= m_outputs.size() || !m_outputs[size_t(device)])
            return BASS_ERROR_INIT;
        out = std::move(m_outputs[size_t(device)]);
        if (out->stream) {
            Pa_StopStream(static_cast<PaStream *>(out->stream));
            Pa_CloseStream(static_cast<PaStream *>(out->stream));
        }
        out->server.reset();
        ReportUnderruns(*out);
    }
    // Streams that play on the device go with it, as their handles would point nowhere.
    for (const NodePtr &node : Handles::Get().All()) {
        bool onDevice;
        {
            std::lock_guard lock(node->mutex);
            onDevice = !node->Decoding() && node->device == device;
        }
        if (onDevice && Handles::Get().Remove(node->handle))
            FreeNode(node);
    }
    return BASS_OK;
}

std::shared_ptr<DeviceOutput> Devices::Output(int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (device < 0 || size_t(device) >= m_outputs.size())
        return nullptr;
    return m_outputs[size_t(device)];
}

bool SpeakerRoute(DWORD flags, int streamChans, int deviceChans, int &offset, int &count)
{
    const int pair = int((flags >> 24) & 0xf);
    offset = pair > 0 ? (pair - 1) * 2 : 0;
    count = std::min(streamChans, deviceChans - offset);
    if (flags & (BASS_SPEAKER_LEFT | BASS_SPEAKER_RIGHT)) {
        if (flags & BASS_SPEAKER_RIGHT)
            ++offset;
        count = 1;
    }
    return offset < deviceChans && count > 0;
}

} // namespace qbaudio
