// The encoder core: tap, queue, encoder thread, notifications and the handle table.
#include "encode/Encoder.h"
#include "graph/Nodes.h"
#include "qbaudio_encoder.h"
#include "timeline/TapDelay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace qbaudio {

namespace {

// Seconds of audio an encoder's queue holds before the tap drops data.
constexpr double kQueueSeconds = 10.0;
// Frames the encoder thread takes from its queue at once.
constexpr size_t kChunkFrames = 4096;
// How far a real-time limited encoder may run ahead of the clock.
constexpr double kLimitLeadSeconds = 0.25;
// Feed does not signal the encoder thread, so this interval is how often new audio is looked for.
// Stopping and freeing wake it sooner.
constexpr auto kWakeInterval = std::chrono::milliseconds(10);

// Holds a reference to each running encoder, so it lives until RemoveEncoder even if nobody else
// keeps it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<HENCODE, std::shared_ptr<Encoder>> encoders;
    uint32_t next = 1;
};
Registry &Encoders()
{
    static Registry registry;
    return registry;
}

// Owns the file and closes it once, either through Close or on destruction.
class FileSink : public EncoderSink {
public:
    explicit FileSink(FILE *file) : m_file(file) {}
    ~FileSink() override { Close(); }
    bool Write(const uint8_t *data, size_t length, DWORD &notify) override
    {
        // An empty write succeeds; a short one, such as on a full disk, counts as failure and ends
        // the encoder.
        if (length && fwrite(data, 1, length, m_file) != length) {
            notify = BASS_ENCODE_NOTIFY_ENCODER;
            return false;
        }
        return true;
    }
    void Close() override
    {
        if (m_file)
            fclose(m_file);
        m_file = nullptr;
    }

private:
    FILE *m_file;
};

// Passes encoded data to the caller's procedure, on the encoder's own thread. It has no way to
// report failure, so Write always succeeds.
class ProcSink : public EncoderSink {
public:
    ProcSink(ENCODEPROC *proc, void *user) : m_proc(proc), m_user(user) {}
    bool Write(const uint8_t *data, size_t length, DWORD &) override
    {
        if (length)
            m_proc(owner, channel, data, DWORD(length), m_user);
        return true;
    }

private:
    ENCODEPROC *m_proc;
    void *m_user;
};

} // namespace

// Replaces an existing file. An empty path is treated like one that cannot be created, and error
// is set only on failure.
std::shared_ptr<EncoderSink> MakeFileSink(const std::string &path, int &error)
{
    FILE *file = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!file) {
        error = BASS_ERROR_CREATE;
        return nullptr;
    }
    return std::make_shared<FileSink>(file);
}

std::shared_ptr<EncoderSink> MakeProcSink(ENCODEPROC *proc, void *user)
{
    return std::make_shared<ProcSink>(proc, user);
}

// The conversion flags count only for float sources: an integer source gives Int16 even with the
// 24-bit flag. A float source without a known conversion stays float.
SampleFormat EncoderSampleFormat(DWORD flags, bool floatSource)
{
    if (!floatSource)
        return SampleFormat::Int16;
    switch (flags & 0xe) {
    case BASS_ENCODE_FP_8BIT:
        return SampleFormat::Int8;
    case BASS_ENCODE_FP_16BIT:
        return SampleFormat::Int16;
    case BASS_ENCODE_FP_24BIT:
        return SampleFormat::Int24;
    case BASS_ENCODE_FP_32BIT:
        return SampleFormat::Int32;
    default:
        return SampleFormat::Float;
    }
}

// Allocates the whole ring up front, so Feed never has to. At 44100 Hz and 2 channels that is
// 441000 frames, or 882000 floats.
Encoder::Encoder(const NodePtr &source, DWORD flags, std::unique_ptr<FormatBackend> backend)
    : channel(source->handle), rate(source->rate), chans(source->chans), m_source(source), m_flags(flags),
      m_backend(std::move(backend)), m_queueFrames(size_t(source->rate * kQueueSeconds))
{
    m_queue.assign(m_queueFrames * size_t(chans), 0.0f);
}

// A thread cannot join itself, so when the encoder thread drops the last reference it is detached
// instead.
Encoder::~Encoder()
{
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

// The order matters: handle, sinks, thread, then tap. The handle must be known before a sink or
// notification can use it, and audio arrives only once the tap is in place.
HENCODE Encoder::Start()
{
    NodePtr source = m_source.lock();
    if (!source)
        return Fail(BASS_ERROR_HANDLE, HENCODE(0));
    {
        Registry &reg = Encoders();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // Handles run from 0x20000000 to 0x2fffffff, beginning at 0x20000001. When the counter
        // wraps, numbers still in use are skipped.
        do
            handle = 0x20000000u | (reg.next++ & 0x0fffffffu);
        while (reg.encoders.count(handle));
        reg.encoders[handle] = shared_from_this();
    }
    // StartEncoder adds its sinks before the handle exists, so they are given it here.
    for (auto &sink : Sinks()) {
        sink->owner = handle;
        sink->channel = channel;
    }
    // The thread holds its own reference, so the encoder cannot vanish while Run works.
    m_thread = std::thread([self = shared_from_this()]() mutable {
        RunGuarded(
            "encoder", [&] { self->Run(); },
            [&] {
                // Ends as an encoder that died: its owner hears of it and what was written is completed.
                self->Failed(0, "An error inside the encoder");
                self->Die(BASS_ENCODE_NOTIFY_ENCODER);
                self->Finish();
            });
        self.reset(); // the last owner may be this thread; the destructor then lets it go
    });
    {
        auto delay = std::make_shared<TapDelay>(source->rate, source->chans);
        std::lock_guard lock(source->mutex);
        source->AddTap(shared_from_this(), delay);
    }
    TapsChanged(1);
    SetError(BASS_OK);
    return handle;
}

// Cuts off the input first and lets the thread finish afterwards, so what is already queued still
// gets encoded. Unless called from the encoder thread, it returns only when the sinks have been
// closed.
void Encoder::Stop()
{
    if (m_stopping.exchange(true))
        return; // stopped from two threads at once: the first one does it
    RemoveEncoder(handle);
    if (NodePtr source = m_source.lock()) {
        std::lock_guard lock(source->mutex);
        // The change is measured, not assumed: going from 3 taps to 2 reports -1, and a tap
        // already gone reports 0.
        const size_t before = source->taps.size();
        source->RemoveTap(this);
        TapsChanged(int(source->taps.size()) - int(before));
    }
    {
        // Set under the lock so that the thread cannot check the flag, miss the wake-up and then
        // go to sleep.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach(); // stopped from its own notification: it ends when that returns
        else
            m_thread.join();
    }
}

bool Encoder::Active() const
{
    return m_alive.load();
}

void Encoder::AddSink(std::shared_ptr<EncoderSink> sink)
{
    sink->owner = handle;
    sink->channel = channel;
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sinks.push_back(std::move(sink));
}

// Returns a copy, so sinks can be written to without holding the lock. One added meanwhile is seen
// at the next call.
std::vector<std::shared_ptr<EncoderSink>> Encoder::Sinks()
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    return m_sinks;
}

void Encoder::SetNotify(ENCODENOTIFYPROC *proc, void *user)
{
    // Waits for a notification in flight, so a removed procedure is never called afterwards.
    std::lock_guard lock(m_notifyMutex);
    m_notify = proc;
    m_notifyUser = user;
}

// Pulling thread, node lock held: copy into the ring or drop; never wait.
void Encoder::Feed(const float *data, size_t frames)
{
    if (!m_alive.load(std::memory_order_relaxed))
        return;
    const uint64_t w = m_written.load(std::memory_order_relaxed);
    const uint64_t r = m_read.load(std::memory_order_acquire);
    // Both counters give frames since the start, so their difference is the fill level. A block
    // that does not fit is dropped whole: with 441000 places and 440000 taken, 1024 frames are
    // lost, not just 24.
    if (frames > m_queueFrames - size_t(w - r)) {
        m_dropped.fetch_add(frames, std::memory_order_relaxed);
        m_overflow.store(true, std::memory_order_release);
        return;
    }
    const size_t c = size_t(chans);
    const size_t at = size_t(w % m_queueFrames);
    // Splits the copy where the ring ends: 1024 frames at position 440500 of 441000 become 500
    // there and 524 at the start.
    const size_t first = std::min(frames, m_queueFrames - at);
    std::memcpy(&m_queue[at * c], data, first * c * sizeof(float));
    if (first < frames)
        std::memcpy(&m_queue[0], data + first * c, (frames - first) * c * sizeof(float));
    // Published after the copy, with release order, so the encoder thread never sees a count that
    // covers samples not yet written.
    m_written.store(w + frames, std::memory_order_release);
}

// Called when the source goes away. Feed then refuses more audio, while Run drains the queue and
// sends the notification itself.
void Encoder::SourceFreed()
{
    m_alive.store(false);
    m_sourceFreed.store(true);
    m_wake.notify_all();
}

// The reading side of the ring, for the encoder thread alone. Returns fewer frames than asked when
// less is queued, and 0 when empty.
size_t Encoder::TakeFromQueue(float *out, size_t frames)
{
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    const uint64_t w = m_written.load(std::memory_order_acquire);
    frames = std::min<size_t>(frames, size_t(w - r));
    const size_t c = size_t(chans);
    const size_t at = size_t(r % m_queueFrames);
    const size_t first = std::min(frames, m_queueFrames - at);
    std::memcpy(out, &m_queue[at * c], first * c * sizeof(float));
    if (first < frames)
        std::memcpy(out + first * c, &m_queue[0], (frames - first) * c * sizeof(float));
    // Advanced only after the copy, because from here on Feed may overwrite these places.
    m_read.store(r + frames, std::memory_order_release);
    return frames;
}

// The lock is held during the call, which is what lets SetNotify wait for a procedure still
// running.
void Encoder::Notify(DWORD status)
{
    std::lock_guard lock(m_notifyMutex);
    if (m_notify)
        m_notify(handle, status, m_notifyUser);
}

// The exchange lets only the first cause through, so the owner hears of one death however many
// failures follow.
void Encoder::Die(DWORD status)
{
    if (m_alive.exchange(false))
        Notify(status);
}

// Keeps the first failure, since later ones are often its consequences. A system error number
// takes precedence over the step's description.
void Encoder::Failed(int error, const char *step)
{
    char buffer[256];
    // Relies on the GNU strerror_r, which returns the text and may leave the buffer unused.
    const std::string text = error ? std::string(strerror_r(error, buffer, sizeof buffer)) : std::string(step);
    std::lock_guard<std::mutex> lock(m_failureMutex);
    if (m_failure.empty())
        m_failure = text;
}

std::string Encoder::Failure()
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

// Hands one block to the sinks in order. The first that fails ends the encoder, and the sinks
// after it do not get this block.
bool Encoder::Deliver(const std::vector<uint8_t> &bytes)
{
    if (bytes.empty())
        return true;
    for (auto &sink : Sinks()) {
        DWORD notify = BASS_ENCODE_NOTIFY_ENCODER;
        // Cleared so that an older, unrelated error is not reported if the sink fails without
        // setting one.
        errno = 0;
        if (!sink->Write(bytes.data(), bytes.size(), notify)) {
            Failed(errno, "Writing the encoded data failed");
            Die(notify);
            return false;
        }
    }
    return true;
}

// On false the encoder is already dead and the reason stored, so callers only have to stop.
bool Encoder::Process(const float *data, size_t frames)
{
    std::vector<uint8_t> bytes;
    errno = 0;
    if (!m_backend->Encode(data, frames, bytes)) {
        Failed(errno, "Encoding or writing the file failed");
        Die(BASS_ENCODE_NOTIFY_ENCODER);
        return false;
    }
    return Deliver(bytes);
}

// The backend may still hold audio or closing data, so its last bytes go out before the sinks are
// closed. They are closed even if the backend fails.
void Encoder::Finish()
{
    std::vector<uint8_t> bytes;
    if (m_backend->Finish(bytes))
        Deliver(bytes);
    for (auto &sink : Sinks())
        sink->Close();
}

// The thread's main loop: wait, report drops, encode what is queued, check the sinks. It ends on
// stop, on death or when the source is freed.
void Encoder::Run()
{
    std::vector<float> chunk(kChunkFrames * size_t(chans));
    const auto started = std::chrono::steady_clock::now();
    uint64_t consumed = 0;
    bool quit = false;
    while (!quit && m_alive.load()) {
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            m_wake.wait_for(lock, kWakeInterval, [this] { return m_quit || m_sourceFreed.load(); });
            quit = m_quit;
        }
        // Reported here so the procedure does not run on the pulling thread. Several drops between
        // two rounds become one notification.
        if (m_overflow.exchange(false, std::memory_order_acquire))
            Notify(BASS_ENCODE_NOTIFY_QUEUE_FULL);
        for (;;) {
            size_t want = kChunkFrames;
            if (m_flags & BASS_ENCODE_LIMIT) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                // Frames the clock permits so far, less those taken. At 44100 Hz, after 1 second
                // with 50000 consumed, 55125 - 50000 leaves 5125, so a full chunk of 4096 is
                // taken.
                const double allowed = (elapsed + kLimitLeadSeconds) * rate - double(consumed);
                want = allowed <= 0 ? 0 : std::min(want, size_t(allowed));
            }
            const size_t got = want ? TakeFromQueue(chunk.data(), want) : 0;
            // An empty queue or a spent allowance waits for the next round; a failure has cleared
            // m_alive, which ends the outer loop.
            if (got == 0 || !Process(chunk.data(), got))
                break;
            consumed += got;
        }
        for (auto &sink : Sinks()) {
            DWORD notify = BASS_ENCODE_NOTIFY_ENCODER;
            // Lets a sink report trouble even when there is nothing to write; a sink that has
            // failed ends the encoder.
            if (!sink->Poll(notify)) {
                Die(notify);
                break;
            }
            if (const DWORD warning = sink->TakeWarning())
                Notify(warning);
        }
        if (m_sourceFreed.load())
            break;
    }
    if (m_alive.load() || m_sourceFreed.load()) {
        // Stopped or freed with its source: what is queued is still encoded, so nothing is lost.
        size_t got;
        // The real-time limit does not apply here, so the rest is encoded as fast as possible.
        while ((got = TakeFromQueue(chunk.data(), kChunkFrames)) > 0)
            if (!Process(chunk.data(), got))
                break;
    }
    Finish();
    if (m_sourceFreed.load()) {
        // Removed before the notification, so the handle is no longer found when the owner hears
        // of it.
        RemoveEncoder(handle);
        Notify(BASS_ENCODE_NOTIFY_FREE);
    }
}

// Returns null without setting an error; callers set their own.
std::shared_ptr<Encoder> FindEncoder(HENCODE handle)
{
    Registry &reg = Encoders();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.encoders.find(handle);
    return it == reg.encoders.end() ? nullptr : it->second;
}

void RemoveEncoder(HENCODE handle)
{
    Registry &reg = Encoders();
    // Declared before the lock and so destroyed after it. If this was the last reference, the
    // destructor, which may join the thread, runs with the registry unlocked.
    std::shared_ptr<Encoder> gone;
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.encoders.find(handle);
    if (it != reg.encoders.end()) {
        gone = std::move(it->second);
        reg.encoders.erase(it);
    }
}

HENCODE StartEncoder(DWORD channel, DWORD flags, std::unique_ptr<FormatBackend> backend,
                     std::vector<std::shared_ptr<EncoderSink>> sinks)
{
    NodePtr source = FindNode(channel);
    if (!source)
        return 0;
    auto encoder = std::make_shared<Encoder>(source, flags, std::move(backend));
    for (auto &sink : sinks)
        encoder->AddSink(std::move(sink));
    return encoder->Start();
}

} // namespace qbaudio

using namespace qbaudio;

extern "C" {

BOOL BASS_Encode_Stop(DWORD handle)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE);
    encoder->Stop();
    return Ok();
}

// Stopped also covers an encoder that still runs but has a sink that is no longer alive.
DWORD BASS_Encode_IsActive(DWORD handle)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE, DWORD(BASS_ACTIVE_STOPPED));
    SetError(BASS_OK);
    if (!encoder->Active())
        return BASS_ACTIVE_STOPPED;
    for (auto &sink : encoder->Sinks())
        if (!sink->Alive())
            return BASS_ACTIVE_STOPPED;
    return BASS_ACTIVE_PLAYING;
}

BOOL BASS_Encode_SetNotify(DWORD handle, ENCODENOTIFYPROC *proc, void *user)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE);
    encoder->SetNotify(proc, user);
    return Ok();
}

} // extern "C"

// The text is kept per thread and holds until the same thread calls again. An unknown or removed
// handle gives an empty string, the same as no failure.
extern "C" const char *QBAUDIO_Encode_GetFailure(DWORD handle)
{
    thread_local std::string text;
    const std::shared_ptr<qbaudio::Encoder> encoder = qbaudio::FindEncoder(handle);
    text = encoder ? encoder->Failure() : std::string();
    return text.c_str();
}
