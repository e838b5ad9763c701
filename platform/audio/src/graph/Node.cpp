/*
 * Fills audio blocks for a graph of nodes and keeps the tables around that work: handles, sync
 * callbacks, effects and per-thread state. Pull holds the node's mutex while Produce makes
 * samples, the effects change them in place, the tap delay is fed the result and the position
 * moves on. It splits the block at position syncs, whose callbacks run on the spot through
 * FireSyncs or later on the thread behind PostSync. A mix-time callback may seek or stop the node,
 * so Pull rereads that state afterwards. Handle lookups take no table lock, while adding and
 * removing do.
 */
#include "Core.h"
#include "bass_fx.h"
#include "graph/Nodes.h"
#include "timeline/EffectReplay.h"
#include "timeline/TapDelay.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <unordered_map>

namespace qbaudio {

namespace {
thread_local int t_error = BASS_OK;
thread_local bool t_realtime = false;
// A count rather than a flag: when one Pull runs inside another on this thread, the inner return
// must not clear the mark for the outer one.
thread_local int t_pullDepth = 0;
std::atomic<int> g_taps{0};
} // namespace

void TapsChanged(int delta)
{
    // The count rises before the wake, so a woken device that asks AnyTaps already sees the new
    // tap.
    g_taps.fetch_add(delta);
    if (delta > 0)
        WakeRestingDevices();
}

bool AnyTaps()
{
    return g_taps.load(std::memory_order_relaxed) > 0;
}

PiMutex::PiMutex(bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A low-priority holder runs at the priority of the highest waiter, so a device thread is not
    // held up by unrelated threads that preempt the holder.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

PiMutex::~PiMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void PiMutex::lock()
{
    // Most of these locks are held for a few instructions. A contended one is handed over by the kernel to one
    // sleeping waiter at a time, so threads that take it often queue behind each other's wake-ups: a short
    // spin first keeps them out of the kernel.
    for (int i = 0; i < 100; ++i) {
        if (pthread_mutex_trylock(&m_mutex) == 0)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // After 100 failed tries the thread sleeps in the kernel; this is also the point where
    // priority inheritance takes effect, since spinning does not boost the holder.
    pthread_mutex_lock(&m_mutex);
}

bool PiMutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void PiMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool InRealtimeThread()
{
    return t_realtime;
}
bool InPullThread()
{
    return t_pullDepth > 0;
}

void SetRealtimeThread(bool realtime)
{
    t_realtime = realtime;
}

void SetError(int code)
{
    t_error = code;
}
int GetError()
{
    return t_error;
}

// Moves the slide on by the given time and returns the value before it, with the value after it in
// *end, so a caller can ramp between the two. From 0 to 1 with 2 s remaining, 0.5 s gives 0.25 and
// leaves 1.5 s; the next 0.5 s adds 0.75 * (0.5 / 1.5), giving 0.5, so the slide stays linear.
float SlidingValue::Advance(double seconds, float *end)
{
    const float start = value;
    if (remaining > 0) {
        // The tolerance absorbs rounding from repeated subtraction; the last step assigns the
        // target itself, so the slide ends on it exactly.
        if (seconds >= remaining - 1e-9) {
            value = target;
            remaining = 0;
        } else {
            value += float((target - value) * (seconds / remaining));
            remaining -= seconds;
        }
    }
    *end = value;
    return start;
}

Node::Node(NodeKind kind, int rate, int chans, DWORD flags) : kind(kind), rate(rate), chans(chans), flags(flags) {}

Node::~Node() = default;

bool Node::ActiveLocked()
{
    return !stopped && !ended;
}

int64_t Node::PositionFrames()
{
    std::lock_guard lock(mutex);
    return ReportedPosition();
}

// The base version accepts any frame. SetPosition calls it with the mutex held and leaves the
// stopped and ended flags alone when it returns false.
bool Node::Seek(int64_t frame, bool fromPull)
{
    position = frame;
    return true;
}

bool Node::SetPosition(int64_t frame)
{
    {
        // A mix-time callback can reach this while Pull on the same thread holds the mutex, so the
        // mutex has to be recursive. Another thread waits for Pull to finish, hence inPull read as
        // true here means the call came from inside the pull.
        std::lock_guard lock(mutex);
        if (!Seek(frame, inPull))
            return false;
        stopped = false;
        ended = false;
        if (!inPull)
            seekCount.fetch_add(1, std::memory_order_release);
    }
    // Runs after this call's own lock is released; a stopped or ended node has just become active
    // again.
    WakeRestingDevices();
    return true;
}

void Node::Stop()
{
    // Pull tests this flag before each further piece, so a stop from a callback ends the block
    // early with the frames already done. SetPosition clears it.
    stopped = true;
}

void Node::FireSyncs(DWORD type, int64_t frame)
{
    // Index loop: a callback may add or remove syncs of this node.
    for (size_t i = 0; i < syncs.size(); ++i) {
        // A copy, because the erase below or a callback that changes the list would invalidate a
        // reference.
        const Sync s = syncs[i];
        const DWORD base = s.type & 0xffff;
        if (base != type || (type == BASS_SYNC_POS && s.frame != frame))
            continue;
        if (s.type & BASS_SYNC_ONETIME) {
            // Erased before the call, so a callback that triggers syncs again cannot fire it
            // twice. At index 0 the decrement wraps, and the loop's increment brings it back to 0.
            syncs.erase(syncs.begin() + long(i));
            --i;
        }
        // A slide sync is given the attribute in place of a frame.
        const DWORD data = type == BASS_SYNC_END     ? 0
                           : type == BASS_SYNC_SLIDE ? DWORD(frame)
                                                     : DWORD(frame * BytesPerFrame());
        // Mix-time callbacks run on the calling thread, so a seek takes effect before the next
        // sample is produced; the others are queued and may run after the stream has moved on.
        if (s.type & BASS_SYNC_MIXTIME)
            s.proc(s.id, s.channel, data, s.user);
        else
            PostSync(s.proc, s.id, s.channel, data, s.user);
    }
}

size_t Node::Pull(float *out, size_t frames)
{
    std::lock_guard lock(mutex);
    silentOut = false;
    if (stopped || ended)
        return 0;
    // Saved and restored rather than cleared, so a nested pull of this same node leaves the mark
    // set for the outer one.
    const bool outerPull = inPull;
    inPull = true;
    ++t_pullDepth;
    bool silent = effects.empty(); // an effect may make sound of silence
    const HeardTime heard = CurrentHeard();
    size_t done = 0;
    int64_t firedAt = -1;
    int emptyRounds = 0;
    while (done < frames && !stopped && !ended) {
        size_t want = frames - done;
        // The nearest position sync ahead splits the read so that it fires at its exact frame.
        int64_t next = INT64_MAX;
        // With position 800, a sync at 1000 and 480 frames asked for, the first read is cut to
        // 200, the sync fires, and the remaining 280 follow. The firedAt test keeps that sync from
        // firing again before any frame is produced.
        for (const Sync &s : syncs)
            if ((s.type & 0xffff) == BASS_SYNC_POS && s.frame >= position && s.frame != firedAt)
                next = std::min(next, s.frame);
        if (next == position) {
            firedAt = position;
            const int64_t before = position;
            FireSyncs(BASS_SYNC_POS, position);
            if (position == before && !stopped) {
                // The offset is stored before the release increment, so a reader that acquires the
                // new count also sees the offset. It is recorded only if the callback neither
                // moved nor stopped the stream.
                endingAt.store(int64_t(done), std::memory_order_relaxed);
                endings.fetch_add(1, std::memory_order_release);
            }
            continue;
        }
        if (next != INT64_MAX)
            want = std::min<int64_t>(want, next - position);
        // Reset before each read so Produce has to claim silence anew; one piece that does not
        // claim it makes the block count as not silent.
        producedSilence = false;
        const size_t got = Produce(out + done * chans, want);
        silent = silent && producedSilence;
        // Effects run before the tap delay is fed, so taps receive the processed sound.
        if (effectReplay)
            effectReplay->Process(effects, out + done * chans, got);
        else
            for (auto &fx : effects)
                fx->Process(out + done * chans, got, chans);
        if (got > 0 && tapDelay)
            tapDelay->Feed(out + done * chans, got, taps, heard.At(done), heard.perFrame);
        position += int64_t(got);
        done += got;
        if (got > 0)
            firedAt = -1;
        const int64_t end = KnownEnd();
        // A short read or reaching a known end both count as the end; a negative KnownEnd means
        // unknown. For a source that is not finite, a short read just returns what there is and
        // the node can be pulled again.
        if (got < want || (end >= 0 && position >= end)) {
            if (!FiniteSource())
                break;
            // A position sync at the very end fires before the end sync; it may loop the stream.
            if (firedAt != position) {
                firedAt = position;
                const int64_t before = position;
                FireSyncs(BASS_SYNC_POS, position);
                if (position != before || stopped)
                    continue;
            }
            // Set before the callback, because SetPosition clears it: finding it still set
            // afterwards means nobody looped the stream.
            ended = true;
            FireSyncs(BASS_SYNC_END, position);
            // Unless its callback moved it on (a loop).
            if (ended) {
                endingAt.store(int64_t(done), std::memory_order_relaxed);
                endings.fetch_add(1, std::memory_order_release);
            }
            // A callback that seeks re-arms the stream; guard against one that seeks to the end.
            if (got == 0 && ++emptyRounds > 2)
                break;
        }
    }
    inPull = outerPull;
    --t_pullDepth;
    silentOut = silent;
    return done;
}

Handles &Handles::Get()
{
    static Handles handles;
    return handles;
}

Handles::~Handles()
{
    for (std::atomic<Slot *> &block : m_blocks)
        delete[] block.load();
}

Handles::Slot *Handles::SlotAt(uint32_t slot) const
{
    if (slot >= m_count.load(std::memory_order_acquire))
        return nullptr;
    // Blocks stay in place until the table is destroyed, so a Slot pointer remains usable without
    // the lock.
    Slot *block = m_blocks[slot / kBlockSlots].load(std::memory_order_acquire);
    return block ? block + slot % kBlockSlots : nullptr;
}

// Handle layout: generation in the top 12 bits, slot + 1 in the low 20 bits.
DWORD Handles::Add(const NodePtr &node)
{
    std::lock_guard lock(m_mutex);
    uint32_t slot;
    if (!m_free.empty()) {
        // The generation was already advanced by Remove, so a reused slot yields a different
        // handle from the one freed.
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = m_count.load(std::memory_order_relaxed);
        if (slot >= kMaxSlots)
            return 0;
        std::atomic<Slot *> &block = m_blocks[slot / kBlockSlots];
        if (!block.load(std::memory_order_relaxed))
            block.store(new Slot[kBlockSlots], std::memory_order_release);
        // Raised after the block is in place: a lock-free reader that sees the new count also
        // finds the block.
        m_count.store(slot + 1, std::memory_order_release);
    }
    Slot &s = *SlotAt(slot);
    std::atomic_store(&s.node, node);
    return (s.generation.load(std::memory_order_relaxed) << 20) | (slot + 1);
}

namespace {
// Device threads look up the same few handles every period; while no handle was removed since, they find
// them here without touching the table.
std::atomic<uint64_t> g_handleRemovals{0};
// The weak pointer keeps these per-thread entries from holding a removed node alive. One removal
// anywhere outdates them all, and new finds overwrite the eight entries in turn.
struct FoundHandle {
    DWORD handle = 0;
    uint64_t removals = 0;
    std::weak_ptr<Node> node;
};
constexpr size_t kFoundHandles = 8;
thread_local FoundHandle t_found[kFoundHandles];
thread_local size_t t_foundNext = 0;
} // namespace

NodePtr Handles::Find(DWORD handle)
{
    const bool realtime = InRealtimeThread();
    // Read before the lookup: if a removal happens in between, the entry is stored with the older
    // count and will not match later. Reading it afterwards could mark a removed node as current.
    const uint64_t removals = g_handleRemovals.load(std::memory_order_acquire);
    if (realtime && handle != 0)
        for (FoundHandle &f : t_found)
            if (f.handle == handle && f.removals == removals)
                if (NodePtr node = f.node.lock())
                    return node;
    if (handle == 0)
        return nullptr;
    // Low bits of zero wrap to the largest slot number, which SlotAt refuses.
    Slot *s = SlotAt((handle & 0xfffff) - 1);
    const uint32_t generation = handle >> 20;
    if (!s || s->generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    NodePtr node = std::atomic_load(&s->node);
    // Freed (and perhaps given again) meanwhile: the handle is gone.
    if (s->generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    if (realtime && node) {
        FoundHandle &f = t_found[t_foundNext++ % kFoundHandles];
        f.handle = handle;
        f.removals = removals;
        f.node = node;
    }
    return node;
}

NodePtr Handles::Remove(DWORD handle)
{
    if (handle == 0)
        return nullptr;
    std::lock_guard lock(m_mutex);
    const uint32_t slot = (handle & 0xfffff) - 1;
    Slot *s = SlotAt(slot);
    const uint32_t generation = handle >> 20;
    if (!s || s->generation.load(std::memory_order_relaxed) != generation)
        return nullptr;
    NodePtr node = std::atomic_exchange(&s->node, NodePtr());
    if (!node)
        return nullptr;
    // Comes after the slot is emptied, so a thread that sees the new count cannot load the removed
    // node and remember it under that count.
    g_handleRemovals.fetch_add(1, std::memory_order_acq_rel);
    // Runs from 1 to 4095 and back to 1, skipping 0: 5 becomes 6, and 4095 % 4095 + 1 gives 1. It
    // changes before the slot joins the free list, so old handles fail once it is reused.
    s->generation.store((generation % 0xfff) + 1, std::memory_order_release);
    m_free.push_back(slot);
    return node;
}

// The strong references keep the nodes alive for the caller after the lock is gone, even if their
// handles are removed meanwhile.
std::vector<NodePtr> Handles::All()
{
    std::lock_guard lock(m_mutex);
    std::vector<NodePtr> all;
    const uint32_t count = m_count.load(std::memory_order_relaxed);
    for (uint32_t slot = 0; slot < count; ++slot)
        if (NodePtr node = std::atomic_load(&SlotAt(slot)->node))
            all.push_back(node);
    return all;
}

NodePtr FindNode(DWORD handle)
{
    NodePtr node = Handles::Get().Find(handle);
    if (!node)
        SetError(BASS_ERROR_HANDLE);
    return node;
}

// Sync thread: callbacks of syncs that are not mix-time, in order, off the pulling thread.
namespace {
struct PendingSync {
    SYNCPROC *proc;
    HSYNC sync;
    DWORD channel, data;
    void *user;
};
class SyncThread {
public:
    // The ring is allocated once, so Post does not allocate on a device thread.
    SyncThread() : m_queue(4096)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~SyncThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    void Post(const PendingSync &p)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_count == m_queue.size())
                return; // a stalled callback must not block mixing; drop the newest
            // The write place wraps: with head 4095 and one entry waiting, the next goes to index
            // 0.
            m_queue[(m_head + m_count) % m_queue.size()] = p;
            ++m_count;
        }
        m_cv.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<PiMutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_quit || m_count > 0; });
            // Tested before the queue, so callbacks still waiting at shutdown are dropped.
            if (m_quit)
                return;
            PendingSync p = m_queue[m_head];
            m_head = (m_head + 1) % m_queue.size();
            --m_count;
            // Released during the callback, so posters are not held up by it and the callback may
            // itself cause a post.
            lock.unlock();
            // A procedure that throws loses its call, not the thread every other sync runs on.
            RunGuarded(
                "sync procedure", [&] { p.proc(p.sync, p.channel, p.data, p.user); }, [] {});
            lock.lock();
        }
    }
    std::vector<PendingSync> m_queue;
    size_t m_head = 0, m_count = 0;
    bool m_quit = false;
    // Device threads post here: while this thread holds the lock, it runs at the poster's priority.
    PiMutex m_mutex;
    // The plain std::condition_variable works only with std::mutex, not with PiMutex.
    std::condition_variable_any m_cv;
    std::thread m_thread;
};
} // namespace

void PostSync(SYNCPROC *proc, HSYNC sync, DWORD channel, DWORD data, void *user)
{
    static SyncThread thread;
    thread.Post({proc, sync, channel, data, user});
}

HSYNC NextSyncId()
{
    static std::atomic<uint32_t> next{1};
    return next.fetch_add(1);
}

HFX NextEffectId()
{
    static std::atomic<uint32_t> next{1};
    return next.fetch_add(1);
}

namespace {
std::mutex g_effectMutex;
// Access needs g_effectMutex. The table does not own the effects, so FindEffect gives null for an
// expired entry as well as for an unknown id.
std::unordered_map<HFX, std::weak_ptr<Effect>> &EffectTable()
{
    static std::unordered_map<HFX, std::weak_ptr<Effect>> table;
    return table;
}

// Linear gain on all or selected channels; the gain is read once per block.
class VolumeEffect : public Effect {
public:
    void Process(float *data, size_t frames, int chans) override
    {
        const float gain = m_volume.load(std::memory_order_relaxed);
        // Zero or less selects all channels; otherwise it is a bit mask, so 5 scales channels 0
        // and 2.
        const int channel = m_channel.load(std::memory_order_relaxed);
        if (gain == 1.0f)
            return;
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < chans; ++c)
                if (channel <= 0 || (channel & (1 << c)))
                    data[f * chans + c] *= gain;
    }
    bool SetParameters(const void *params) override
    {
        const auto *p = static_cast<const BASS_BFX_VOLUME *>(params);
        // Null, NaN, infinite or negative gain is refused before anything is stored, leaving the
        // former settings in force.
        if (!p || !std::isfinite(p->fVolume) || p->fVolume < 0)
            return false;
        m_channel.store(p->lChannel);
        m_volume.store(p->fVolume);
        return true;
    }
    bool GetParameters(void *params) override
    {
        auto *p = static_cast<BASS_BFX_VOLUME *>(params);
        if (!p)
            return false;
        p->lChannel = m_channel.load();
        p->fVolume = m_volume.load();
        return true;
    }

    // Nothing is kept from one block to the next.
    std::unique_ptr<EffectState> NewState() override { return std::make_unique<EffectState>(); }

private:
    std::atomic<float> m_volume{1.0f};
    std::atomic<int> m_channel{0};
};
} // namespace

std::shared_ptr<Effect> CreateEffect(DWORD type)
{
    if (type == BASS_FX_BFX_VOLUME)
        return std::make_shared<VolumeEffect>();
    return CreateBuiltinEffect(type);
}

std::shared_ptr<Effect> FindEffect(HFX fx)
{
    std::lock_guard lock(g_effectMutex);
    auto it = EffectTable().find(fx);
    return it == EffectTable().end() ? nullptr : it->second.lock();
}

void RegisterEffect(const std::shared_ptr<Effect> &effect)
{
    std::lock_guard lock(g_effectMutex);
    EffectTable()[effect->id] = effect;
}

void UnregisterEffect(HFX fx)
{
    std::lock_guard lock(g_effectMutex);
    EffectTable().erase(fx);
}

void FloatToShort(const float *in, int16_t *out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        // Full scale 1.0 becomes 32768, one more than int16_t holds, so the clamp before the cast
        // brings it to 32767; -1.0 fits as -32768.
        const float v = std::lrintf(in[i] * 32768.0f);
        out[i] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
}

// Packs left into the low and right into the high 16 bits. Full level is 32768, which fits an
// unsigned word: left 1.0 and right 0.5 give 0x40008000.
DWORD LevelWord(float left, float right)
{
    auto word = [](float v) { return DWORD(std::lrintf(std::clamp(v, 0.0f, 1.0f) * 32768.0f)); };
    return word(left) | (word(right) << 16);
}

} // namespace qbaudio
