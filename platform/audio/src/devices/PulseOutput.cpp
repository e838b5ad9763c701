// System devices on a PulseAudio (or PipeWire) server, spoken to natively. Through ALSA's plug-in an
// underrun is recovered by reconnecting the server stream, which costs about two seconds of silence;
// here the server only waits for the next data.
#include "devices/ChangeLead.h"
#include "devices/Device.h"
#include "timeline/Heard.h"
#include "timeline/Rewrite.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace qbaudio {

namespace {

// Known silence for this long lets a stream rest: it writes nothing more, the server plays what it has and
// then waits (its prebuffer) without asking for data; nothing queued is dropped, so a sound that comes is
// written into the queue or, once it ran dry, is played from its first frame.
constexpr double kRestAfterSeconds = 1.0;
// While resting the chain is looked at this often, in case something started without a wake-up.
constexpr pa_usec_t kRestProbeUsec = 1000000;
constexpr size_t kProbeFrames = 256;
constexpr double kConnectSeconds = 3.0;
// The server asks for data once this much has been played (the device thread wakes 100 times a second), and
// renders no more than this ahead of what is played: the queue beyond it is the server's own, which a late
// change writes again without the server having to take back what it rendered.
constexpr int kRequestMs = 10;
// An underflow reported this soon after the queue was emptied on purpose is that emptying.
constexpr double kRefillSeconds = 0.5;
// While a joining input's data is not read yet, its device looks again this often.
constexpr pa_usec_t kLateRetryUsec = 2000;

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Drop(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

timeval ProbeTime()
{
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRestProbeUsec);
    return when;
}

class PulseStream;
// Taken by whatever starts sound, a device thread's mix-time sync too.
PiMutex g_streamsMutex;
std::vector<PulseStream *> g_streams;
std::atomic<int> g_resting{0};
// Counts wake-up calls; a stream rests only when none came while it found silence.
std::atomic<uint64_t> g_activity{0};

// A long queue bridges a machine or a server that stalls; what changes is written into it late (see
// LatePlan), so that it is heard a few milliseconds after it was made, not behind the queue.
class PulseStream : public ServerStream {
public:
    explicit PulseStream(DeviceOutput &out)
        : m_out(out), m_frameBytes(size_t(out.chans) * sizeof(float)), m_probe(kProbeFrames * size_t(out.chans))
    {
    }
    ~PulseStream() override;
    bool Open(int bufferMs);
    bool Running() override { return m_running.load(std::memory_order_relaxed); }
    bool CanRewrite() override { return m_historyFrames > 0; }
    // Any thread, with g_streamsMutex held: a change waits to be made late.
    void WakeForLateChange()
    {
        m_lateWanted.store(true, std::memory_order_release);
        pa_mainloop_wakeup(m_loop);
    }
    // Any thread, with g_streamsMutex held.
    void Wake()
    {
        if (!m_resting.load(std::memory_order_acquire))
            return;
        m_wake.store(true, std::memory_order_release);
        pa_mainloop_wakeup(m_loop);
    }

private:
    bool WaitFor(const std::function<int()> &state, int ready);
    void Run();
    void Render(size_t bytes);
    void RenderWritable();
    void Rest(uint64_t activitySeen);
    void Resume();
    void Probe();
    void CheckStates();
    void Lost();
    void Remember(const float *data, size_t frames);
    // When the stream's frame `frame` (counted from its first) is heard.
    double HeardAt(uint64_t frame);
    double m_queueSeconds = 0;
    void Release();
    void LateChange();
    void LateChangeNow();
    void Landed();
    static void OnTiming(pa_stream *, int success, void *self)
    {
        if (success)
            static_cast<PulseStream *>(self)->LateChangeNow();
    }
    static void OnLanded(pa_stream *, int success, void *self)
    {
        if (success)
            static_cast<PulseStream *>(self)->Landed();
    }
    static void OnLateRetry(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        static_cast<PulseStream *>(self)->m_lateWanted.store(true);
    }
    static void OnWrite(pa_stream *, size_t bytes, void *self)
    {
        auto *stream = static_cast<PulseStream *>(self);
        // The server keeps what it queued and what it asked for at the queue's length: all it asked for beyond that
        // its sink has taken.
        stream->m_asked = std::max(stream->m_asked, int64_t(stream->m_writtenFrames * stream->m_frameBytes + bytes));
        stream->Render(bytes);
    }
    // Every report of the server's timing: what it took of the queue so far.
    static void OnTimingReport(pa_stream *stream, void *self)
    {
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (timing && !timing->read_index_corrupt)
            static_cast<PulseStream *>(self)->m_taken = timing->read_index;
    }
    static void OnTimingAnswered(pa_stream *, int, void *self)
    {
        static_cast<PulseStream *>(self)->m_timingAsked = false;
    }
    static void OnUnderflow(pa_stream *, void *self)
    {
        auto *stream = static_cast<PulseStream *>(self);
        // Right after a rest the queue is empty on purpose until it is filled again.
        if (Now() >= stream->m_emptyUntil)
            NoteUnderrun(stream->m_out);
    }
    static void OnProbe(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        static_cast<PulseStream *>(self)->Probe();
    }

    DeviceOutput &m_out;
    const size_t m_frameBytes;
    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_probeTimer = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_quit{false}, m_running{false}, m_wake{false}, m_resting{false};
    std::atomic<bool> m_lateWanted{false};
    pa_time_event *m_lateTimer = nullptr;
    // What was written last (a ring of m_historyFrames), and how much was written in all.
    std::vector<float> m_history;
    size_t m_historyFrames = 0;
    uint64_t m_writtenFrames = 0;
    // A queue that starts (or starts again after running dry) plays once its prebuffer is there, and what it
    // plays first is put where the other readers of its buses are heard by then. So that it starts soon after
    // that is reckoned, the first stretch written is twice the prebuffer and each one after it no longer than
    // what is queued before it. m_grown: frames written since it started; kGrown once that is a whole queue.
    static constexpr size_t kGrown = size_t(-1);
    size_t m_prebufFrames = 0, m_grown = 0;
    // How far ahead of what is played a late change is written; m_lead: the same, read by the other streams.
    ChangeLead m_changeLead;
    std::atomic<double> m_lead{m_changeLead.Seconds()};
    // When every other stream that plays can still write a change made now (see LatePlan::othersFrom).
    double OthersFrom(double now) const;
    // The stream byte a late change was written from, until the server says what it had played by then.
    int64_t m_lateFrom = -1;
    size_t m_silentFrames = 0;
    // The bytes the server took of the queue for its sink by its last report (-1: none yet); whether a report is
    // asked for. When the stream is ended, what the sink had not taken yet was not played.
    int64_t m_taken = -1;
    bool m_timingAsked = false;
    // All the server asked for so far, in bytes, and the length it keeps the queue at.
    int64_t m_asked = 0, m_queueBytes = 0;
    // The stream frame the last pull began with and when it is heard.
    uint64_t m_pulledFrame = 0;
    double m_pulledAt = 0;
    // Steady-clock seconds until which an empty queue is one emptied on purpose (resumed).
    double m_emptyUntil = 0;
    std::vector<float> m_probe;
    // Scratch for a few horizons at its own rate made here; the history keeper makes more where a chain needs it.
    QueueRewrite m_rewrite{size_t(4 * kLateHorizonSeconds * m_out.rate) * size_t(m_out.chans)};
};

bool PulseStream::WaitFor(const std::function<int()> &state, int ready)
{
    const double deadline = Now() + kConnectSeconds;
    while (Now() < deadline) {
        const int s = state();
        if (s == ready)
            return true;
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
            return false;
        if (pa_mainloop_prepare(m_loop, 100000) < 0 || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
            return false;
    }
    return false;
}

bool PulseStream::Open(int bufferMs)
{
    // Enough to write the whole queue again (the server may grant more than asked: twice, and a second),
    // within what the mixers keep of what they gave; a longer queue is not written again.
    if (bufferMs <= kLateHorizonSeconds * 1000 / 2) {
        m_historyFrames = size_t(m_out.rate) * size_t(std::max(1000, 2 * bufferMs)) / 1000;
        m_history.assign(m_historyFrames * size_t(m_out.chans), 0.0f);
    }
    m_loop = pa_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Quenbar");
    if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (!WaitFor([this] { return int(pa_context_get_state(m_context)); }, PA_CONTEXT_READY))
        return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(m_out.rate), uint8_t(m_out.chans)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, unsigned(m_out.chans), PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, "output", &spec, &map);
    if (!m_stream)
        return false;
    // The queue is the device buffer; the sink renders a request ahead of it (early requests), so that all of
    // the queue but that can be written again.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(pa_usec_t(std::min(kRequestMs, std::max(1, bufferMs / 4))) * 1000, &spec));
    // A queue that ran dry (a resting stream) plays again from the first request written into it.
    attr.prebuf = attr.minreq;
    m_prebufFrames = attr.prebuf / m_frameBytes;
    attr.fragsize = uint32_t(-1);
    m_queueSeconds = double(attr.tlength + attr.minreq) / double(pa_bytes_per_second(&spec));
    pa_stream_set_write_callback(m_stream, &PulseStream::OnWrite, this);
    pa_stream_set_underflow_callback(m_stream, &PulseStream::OnUnderflow, this);
    pa_stream_set_latency_update_callback(m_stream, &PulseStream::OnTimingReport, this);
    // Timing reports kept coming by the library: what is played now tells when what is written is heard.
    const auto flags = pa_stream_flags_t(PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return false;
    // Stream states use the same numbers for ready, failed and terminated as context states do not:
    // they are mapped here.
    if (!WaitFor(
            [this] {
                switch (pa_stream_get_state(m_stream)) {
                case PA_STREAM_READY:
                    return int(PA_CONTEXT_READY);
                case PA_STREAM_FAILED:
                case PA_STREAM_TERMINATED:
                    return int(PA_CONTEXT_FAILED);
                default:
                    return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) ? int(PA_CONTEXT_CONNECTING)
                                                                               : int(PA_CONTEXT_FAILED);
                }
            },
            PA_CONTEXT_READY))
        return false;
    if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(m_stream))
        m_queueBytes = granted->tlength;
    m_running = true;
    {
        std::lock_guard<PiMutex> lock(g_streamsMutex);
        g_streams.push_back(this);
    }
    m_thread = std::thread([this] {
        // A failed stream stops calling back, which the device's watchdog sees.
        RunGuarded(
            "sound server stream", [this] { Run(); }, [this] { m_running = false; });
    });
    return true;
}

PulseStream::~PulseStream()
{
    {
        std::lock_guard<PiMutex> lock(g_streamsMutex);
        g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), this), g_streams.end());
    }
    if (m_thread.joinable()) {
        m_quit = true;
        pa_mainloop_wakeup(m_loop);
        m_thread.join();
    }
    if (m_resting.exchange(false))
        g_resting.fetch_sub(1);
    if (m_probeTimer)
        pa_mainloop_get_api(m_loop)->time_free(m_probeTimer);
    if (m_lateTimer)
        pa_mainloop_get_api(m_loop)->time_free(m_lateTimer);
    if (m_stream) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

void PulseStream::CheckStates()
{
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
        // Before the output sees it gone.
        if (m_running.load(std::memory_order_relaxed))
            Lost();
        m_running = false;
    }
}

// The server ended the stream (or went away): what its sink had not taken of the queue was never heard. The
// chain below is told, so that the output, when it is made again, plays it then (and its recording holds
// silence where it was).
void PulseStream::Lost()
{
    // What it said it took, or what it asked for since, whichever came later.
    const int64_t byAsking = m_queueBytes > 0 ? m_asked - m_queueBytes : -1;
    const int64_t takenBytes = std::max(m_taken, byAsking);
    if (takenBytes < 0 || m_writtenFrames == 0 || m_pulledAt <= 0)
        return;
    const uint64_t taken = std::min<uint64_t>(uint64_t(takenBytes) / m_frameBytes, m_writtenFrames);
    if (taken == m_writtenFrames)
        return;
    NotPlayedFrom(*m_out.mixer, m_pulledAt + (double(taken) - double(m_pulledFrame)) / m_out.rate);
}

void PulseStream::Run()
{
    RaiseToRealtime();
    SetRealtimeThread(true);
    // What the server asked for while the stream was being made: it asks no more until that came.
    RenderWritable();
    while (!m_quit.load(std::memory_order_acquire) && m_running.load(std::memory_order_relaxed)) {
        if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
            m_running = false;
        if (m_lateWanted.exchange(false, std::memory_order_acq_rel))
            LateChange();
        if (m_wake.exchange(false, std::memory_order_acq_rel) && m_resting.load(std::memory_order_relaxed))
            Resume();
        CheckStates();
    }
}

// Device thread: fills what the server asks for from the device's mixer.
void PulseStream::Render(size_t bytes)
{
    // Asked for while the stream was being made: the device thread fills it as it starts.
    if (m_resting.load(std::memory_order_relaxed) || !m_running.load(std::memory_order_relaxed))
        return;
    m_out.lastCallback.store(Now(), std::memory_order_relaxed);
    const uint64_t activity = g_activity.load();
    size_t frames = bytes / m_frameBytes;
    while (frames > 0) {
        void *data = nullptr;
        size_t size = frames * m_frameBytes;
        if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data || size < m_frameBytes)
            break;
        size_t n = std::min(frames, size / m_frameBytes);
        if (m_grown != kGrown) {
            n = std::min(n, m_grown > 0 ? m_grown : 2 * m_prebufFrames);
            m_grown += n;
            if (double(m_grown) >= m_queueSeconds * m_out.rate)
                m_grown = kGrown;
        }
        auto *samples = static_cast<float *>(data);
        m_pulledFrame = m_writtenFrames;
        m_pulledAt = HeardAt(m_writtenFrames);
        HeardScope heard(m_pulledAt, 1.0 / m_out.rate);
        const size_t got = m_out.mixer->Pull(samples, n);
        std::fill(samples + got * size_t(m_out.chans), samples + n * size_t(m_out.chans), 0.0f);
        m_silentFrames = m_out.mixer->silentOut ? m_silentFrames + n : 0;
        Remember(samples, n);
        pa_stream_write(m_stream, data, n * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        frames -= n;
        // The server asks for more once its sink took some: what it took is known soon after.
        if (!m_timingAsked) {
            m_timingAsked = true;
            Drop(pa_stream_update_timing_info(m_stream, &PulseStream::OnTimingAnswered, this));
        }
    }
    // Taps hear every frame in real time: a recording or a cast of silence goes on.
    if (m_silentFrames >= size_t(m_out.rate * kRestAfterSeconds) && !AnyTaps())
        Rest(activity);
}

void PulseStream::Rest(uint64_t activitySeen)
{
    m_resting.store(true);
    g_resting.fetch_add(1);
    // A wake-up that came meanwhile either saw this stream resting or is seen here.
    if (g_activity.load() != activitySeen) {
        m_resting.store(false);
        g_resting.fetch_sub(1);
        return;
    }
    // The queue runs dry on purpose: no underrun.
    m_emptyUntil = 1e300;
    pa_mainloop_api *api = pa_mainloop_get_api(m_loop);
    timeval when = ProbeTime();
    if (m_probeTimer)
        api->time_restart(m_probeTimer, &when);
    else
        m_probeTimer = api->time_new(api, &when, &PulseStream::OnProbe, this);
}

void PulseStream::Resume()
{
    m_resting.store(false, std::memory_order_release);
    g_resting.fetch_sub(1);
    m_silentFrames = 0;
    if (m_probeTimer)
        pa_mainloop_get_api(m_loop)->time_restart(m_probeTimer, nullptr);
    // While resting the splits below fell behind the outputs that went on reading their buses.
    RealignSplits(*m_out.mixer);
    // The server asks only for what it has not asked for yet: the requests left while resting are filled
    // now. A queue that ran dry starts again with them, from their first frame.
    m_emptyUntil = Now() + kRefillSeconds;
    m_grown = 0;
    RenderWritable();
}

// Fills all that the server asked for and was not given yet.
void PulseStream::RenderWritable()
{
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable != size_t(-1) && writable > 0)
        Render(writable);
}

// While resting: a short look at the chain, which a missed wake-up cannot keep silent for long.
void PulseStream::Probe()
{
    if (!m_resting.load(std::memory_order_relaxed))
        return;
    m_out.lastCallback.store(Now(), std::memory_order_relaxed);
    // What a look reads is heard only if it finds sound, and then at once: the splits below take it for a
    // stream that plays no more (the others do not go by where it reads).
    HeardScope heard(Now(), 0);
    const size_t got = m_out.mixer->Pull(m_probe.data(), kProbeFrames);
    if (m_out.mixer->silentOut && !AnyTaps()) {
        timeval when = ProbeTime();
        pa_mainloop_get_api(m_loop)->time_restart(m_probeTimer, &when);
        return;
    }
    std::fill(m_probe.begin() + long(got * size_t(m_out.chans)), m_probe.end(), 0.0f);
    Remember(m_probe.data(), kProbeFrames);
    pa_stream_write(m_stream, m_probe.data(), kProbeFrames * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    Resume();
}

double PulseStream::HeardAt(uint64_t frame)
{
    // What is being played now, in the stream's time: the frame is heard that much later (at once where the
    // queue ran dry, or before the server said what it plays).
    double ahead = 0;
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (timing && !timing->playing && !timing->read_index_corrupt) {
        // Stopped, its queue ran dry: what is queued plays from when enough is there (the sink takes it in at
        // once).
        ahead = (double(frame) - double(timing->read_index) / double(m_frameBytes)) / m_out.rate;
    } else if (timing && !timing->read_index_corrupt) {
        // Playing: what the server's last report says it played when it was made (its sink holds what it took
        // and has not played yet), and the time since. Not the library's smoothed clock: a stream that just
        // started or woke is guessed by it up to 17 ms off, and two outputs woken together were put that far apart.
        const double played = double(timing->read_index) / double(m_frameBytes) / m_out.rate -
                              double(timing->sink_usec) / 1e6 + double(pa_timeval_age(&timing->timestamp)) / 1e6;
        ahead = double(frame) / m_out.rate - played;
    }
    // Never more than the queue: before the server first said what it plays the stream's time stands still.
    return Now() + std::clamp(ahead, 0.0, m_queueSeconds);
}

void PulseStream::Remember(const float *data, size_t frames)
{
    if (m_historyFrames == 0)
        return;
    const size_t c = size_t(m_out.chans);
    for (size_t done = 0; done < frames;) {
        const size_t slot = size_t((m_writtenFrames + done) % m_historyFrames);
        const size_t n = std::min(frames - done, m_historyFrames - slot);
        std::copy(data + done * c, data + (done + n) * c, m_history.begin() + long(slot * c));
        done += n;
    }
    m_writtenFrames += frames;
}

void PulseStream::Release()
{
    LatePlan release;
    release.mode = LatePlan::Mode::Release;
    m_out.mixer->Late(nullptr, 1, release);
}

// Device thread: a change waits to be made late. The stream wakes if it rests (its queue may still hold
// what is played), and the server is asked what it still has to play.
void PulseStream::LateChange()
{
    if (m_resting.load(std::memory_order_relaxed))
        Resume();
    if (m_writtenFrames == 0) {
        Release();
        return;
    }
    // While the stream plays, the library keeps what the server plays current: the change is made at once, with
    // no round trip to a server that a busy machine may hold up. Out of a rest, or before the server first said,
    // it is asked.
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (timing && timing->playing && !timing->read_index_corrupt && !timing->write_index_corrupt &&
        Now() >= m_emptyUntil && pa_timeval_age(&timing->timestamp) < 1000000)
        LateChangeNow();
    else
        Drop(pa_stream_update_timing_info(m_stream, &PulseStream::OnTiming, this));
}

void PulseStream::LateChangeNow()
{
    const double began = Now();
    const double lead = m_lead.load();
    size_t frames = 0;
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt) {
        // What the server has not taken for its sink yet: the part of the queue a change can be written
        // into (what the sink took is being played or about to be). The server's read index moved on
        // since it was reported.
        const double age = timing->playing ? double(pa_timeval_age(&timing->timestamp)) / 1e6 : 0.0;
        const int64_t read = timing->read_index + int64_t(age * m_out.rate) * int64_t(m_frameBytes);
        const int64_t untaken = std::max<int64_t>(0, (timing->write_index - read) / int64_t(m_frameBytes));
        const size_t margin = size_t(double(m_out.rate) * lead);
        frames = std::min<size_t>(
            {size_t(untaken) > margin ? size_t(untaken) - margin : 0, m_historyFrames, size_t(m_writtenFrames)});
    }
    float *late = nullptr;
    switch (m_rewrite.Make(*m_out.mixer, frames, {HeardAt(m_writtenFrames - frames), 1.0 / m_out.rate}, late,
                           OthersFrom(began))) {
    case QueueRewrite::Outcome::None:
    case QueueRewrite::Outcome::Released:
        return;
    case QueueRewrite::Outcome::Wait: {
        pa_mainloop_api *api = pa_mainloop_get_api(m_loop);
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, kLateRetryUsec);
        if (m_lateTimer)
            api->time_restart(m_lateTimer, &when);
        else
            m_lateTimer = api->time_new(api, &when, &PulseStream::OnLateRetry, this);
        return;
    }
    case QueueRewrite::Outcome::Made:
        break;
    }
    const size_t c = size_t(m_out.chans);
    // The queue's last frames with the change in them, written over what the server holds.
    const uint64_t first = m_writtenFrames - frames;
    for (size_t done = 0; done < frames;) {
        const size_t slot = size_t((first + done) % m_historyFrames);
        const size_t n = std::min(frames - done, m_historyFrames - slot);
        for (size_t i = 0; i < n * c; ++i)
            late[done * c + i] += m_history[slot * c + i];
        std::copy(late + done * c, late + (done + n) * c, m_history.begin() + long(slot * c));
        done += n;
    }
    m_silentFrames = 0;
    pa_stream_write(m_stream, late, frames * m_frameBytes, nullptr, -int64_t(frames * m_frameBytes), PA_SEEK_RELATIVE);
    m_changeLead.Made(lead, Now() - began);
    m_lead.store(m_changeLead.Seconds());
    // Whether the server took it before it played beyond its first frame tells how far ahead the next goes.
    if (const pa_timing_info *timing = pa_stream_get_timing_info(m_stream); timing && !timing->write_index_corrupt) {
        m_lateFrom = timing->write_index - int64_t(frames * m_frameBytes);
        Drop(pa_stream_update_timing_info(m_stream, &PulseStream::OnLanded, this));
    }
}

double PulseStream::OthersFrom(double now) const
{
    // The others are asked for the change at the same moment (they may take a few milliseconds more to begin).
    constexpr double kSlackSeconds = 0.004;
    double lead = -1;
    std::lock_guard<PiMutex> lock(g_streamsMutex);
    for (const PulseStream *other : g_streams)
        if (other != this && !other->m_resting.load(std::memory_order_relaxed))
            lead = std::max(lead, other->m_lead.load());
    return lead < 0 ? 0 : now + lead + kSlackSeconds;
}

void PulseStream::Landed()
{
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (!timing || timing->read_index_corrupt || m_lateFrom < 0)
        return;
    // What the server had played beyond the first frame when it answered.
    m_changeLead.Landed(double(timing->read_index - m_lateFrom) / double(m_frameBytes) / m_out.rate);
    m_lead.store(m_changeLead.Seconds());
    m_lateFrom = -1;
}

} // namespace

namespace {

// Connects to the server and waits (at most kConnectSeconds) until it answers.
bool ConnectToServer()
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Quenbar");
    bool ready = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const double deadline = Now() + kConnectSeconds;
        while (Now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

// The latest look at the server, made on a thread of its own: a server that takes the connection and never
// answers holds that thread, not the caller. Never destroyed: a look may still run while the process ends.
struct ServerLook {
    std::mutex mutex;
    bool running = false;
    bool answered = false;
};

ServerLook &LatestLook()
{
    static ServerLook *look = new ServerLook;
    return *look;
}

} // namespace

bool SoundServerAnswers()
{
    ServerLook &look = LatestLook();
    std::lock_guard<std::mutex> lock(look.mutex);
    if (!look.running) {
        try {
            std::thread([&look] {
                const bool answered = ConnectToServer();
                std::lock_guard<std::mutex> done(look.mutex);
                look.answered = answered;
                look.running = false;
            }).detach();
            look.running = true;
        } catch (const std::system_error &) {
            // No thread to spare now: the next call looks again.
        }
    }
    return look.answered;
}

std::unique_ptr<ServerStream> OpenServerStream(DeviceOutput &out, int bufferMs)
{
    auto stream = std::make_unique<PulseStream>(out);
    if (!stream->Open(bufferMs))
        return nullptr;
    return stream;
}

void RequestLateChange()
{
    std::lock_guard<PiMutex> lock(g_streamsMutex);
    for (PulseStream *stream : g_streams)
        stream->WakeForLateChange();
}

void WakeRestingDevices()
{
    g_activity.fetch_add(1);
    if (g_resting.load() == 0)
        return;
    std::lock_guard<PiMutex> lock(g_streamsMutex);
    for (PulseStream *stream : g_streams)
        stream->Wake();
}

} // namespace qbaudio
