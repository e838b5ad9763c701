// Engine internals shared by the C interface: nodes, handles, errors.
#pragma once

#include "bass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace qbaudio {

// Largest block any node is asked for at once; scratch buffers are sized from it.
constexpr size_t kBlockFrames = 1024;
constexpr int kMaxChannels = 8;
constexpr long long kMinRate = 1000, kMaxRate = 384000;

// Whether streams of this rate and channel count can be made, mixed and played: what a file or a station
// claims is checked against it before anything is sized by it.
inline bool PlayableFormat(long long rate, long long chans)
{
    return rate >= kMinRate && rate <= kMaxRate && chans >= 1 && chans <= kMaxChannels;
}

void SetError(int code);
// Device callbacks mark their thread: nothing pulled there may wait for file input.
bool InRealtimeThread();
void SetRealtimeThread(bool realtime);
// Whether this thread is inside a node's read (a sync callback, for one).
bool InPullThread();
int GetError();
// Sets the code and returns the given failure value, for one-line error exits.
template <typename T> T Fail(int code, T value)
{
    SetError(code);
    return value;
}
inline BOOL Fail(int code)
{
    return Fail(code, BOOL(FALSE));
}
inline BOOL Ok()
{
    SetError(BASS_OK);
    return TRUE;
}

// A mutex that lends the priority of a real-time thread waiting for it to the thread that holds it: a
// device thread then waits only for the locked work itself, never for an ordinary thread that the busy
// machine preempted while it held the lock.
class PiMutex {
public:
    explicit PiMutex(bool recursive = false);
    ~PiMutex();
    PiMutex(const PiMutex &) = delete;
    PiMutex &operator=(const PiMutex &) = delete;
    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};
class PiRecursiveMutex : public PiMutex {
public:
    PiRecursiveMutex() : PiMutex(true) {}
};

enum class NodeKind { File, Push, User, Mixer, Split, Tempo, Url };

class Node;
class MixerInput;
struct LatePlan;
class EffectReplay;
class TapDelay;
class SplitShared;
using NodePtr = std::shared_ptr<Node>;

struct Sync {
    HSYNC id = 0;
    DWORD type = 0;
    int64_t frame = 0; // for POS syncs
    SYNCPROC *proc = nullptr;
    void *user = nullptr;
    DWORD channel = 0; // the handle the sync was set on (a tempo stream keeps its syncs on its source)
};

// What an effect keeps from one block to the next, saved so that the effect can be set back to it and what it
// processed since processed again (a change written into what a device queued).
class EffectState {
public:
    virtual ~EffectState() = default;
};

// How far back an effect can be set to a saved state: its delay lines keep this much beyond their delays.
constexpr double kEffectReplaySeconds = 0.45;

// An effect on a node's own data. Parameters are atomics: workers set them while the node is pulled.
class Effect {
public:
    virtual ~Effect() = default;
    virtual void Process(float *data, size_t frames, int chans) = 0;
    virtual bool SetParameters(const void *params) = 0;
    virtual bool GetParameters(void *params) = 0;
    // Called once before the effect joins a node, off the pulling thread: may allocate.
    virtual void Prepare(int rate, int chans)
    {
        (void)rate;
        (void)chans;
    }
    // A state to save into (made off the pulling thread), or null where the effect cannot be set back (a
    // plug-in): a change below it is then heard where the device pulls next.
    virtual std::unique_ptr<EffectState> NewState() { return nullptr; }
    virtual void SaveState(EffectState &state) const { (void)state; }
    virtual void LoadState(const EffectState &state) { (void)state; }
    HFX id = 0;
    DWORD type = 0;
    int priority = 0;
    std::weak_ptr<Node> owner;
    // A change made late can come through the node it is on (see ChangesComeThrough): its delay lines keep
    // kEffectReplaySeconds more. Set before Prepare.
    bool replayable = true;
    size_t ReplayFrames(int rate) const { return replayable ? size_t(kEffectReplaySeconds * rate) : 0; }
};

// A saved state that is a copy of a value of the effect's (`State`: what it keeps between blocks).
template <class State> struct StateCopy : EffectState {
    State value;
};
std::shared_ptr<Effect> CreateEffect(DWORD type);
// The effect types of Effects.cpp (compressor, chorus, echo, reverb, pitch, peak filter); null for others.
std::shared_ptr<Effect> CreateBuiltinEffect(DWORD type);

// Sees a node's data as it is pulled, after its effects (an encoder). Called on the pulling thread with
// the node's lock held: it must neither wait nor allocate.
class Tap {
public:
    virtual ~Tap() = default;
    virtual void Feed(const float *data, size_t frames) = 0;
    // The node is being freed; no more data will come.
    virtual void SourceFreed() = 0;
    // What it was given of its node's data so far (see TapDelay). Node's lock held.
    uint64_t fedTo = 0;
};

// A value of an attribute with an optional linear slide that advances with mixing time.
struct SlidingValue {
    float value = 1.0f;
    float target = 1.0f;
    double remaining = 0; // seconds left of the slide
    bool Sliding() const { return remaining > 0; }
    void Set(float v)
    {
        value = target = v;
        remaining = 0;
    }
    // Advances by `seconds`, returning the value at the start; `end` gets the value at the end.
    float Advance(double seconds, float *end);
};

// Every stream, mixer, split and tempo stream. Produces interleaved 32-bit float frames when pulled.
// The recursive mutex guards the node's state; a mix-time sync may call back into the same node.
class Node : public std::enable_shared_from_this<Node> {
public:
    Node(NodeKind kind, int rate, int chans, DWORD flags);
    virtual ~Node();

    const NodeKind kind;
    const int rate;
    const int chans;
    const DWORD flags;
    HSTREAM handle = 0;
    PiRecursiveMutex mutex;

    bool Decoding() const { return (flags & BASS_STREAM_DECODE) != 0; }
    bool FloatOut() const { return (flags & BASS_SAMPLE_FLOAT) != 0; }
    int BytesPerFrame() const { return chans * (FloatOut() ? 4 : 2); }

    // Reads up to `frames` frames, firing syncs at their exact frame. Takes the node's lock.
    size_t Pull(float *out, size_t frames);
    // Whether the node may produce more data (not ended or stopped). Takes the node's lock.
    bool Active()
    {
        std::lock_guard lock(mutex);
        return ActiveLocked();
    }
    virtual bool ActiveLocked();
    // Frames that are available now without waiting (push streams), or -1 when unlimited.
    virtual int64_t Available() { return -1; }

    virtual int64_t LengthFrames() { return -1; }
    // The frame at which reading ends, when known in the node's own frames.
    virtual int64_t KnownEnd() { return LengthFrames(); }
    int64_t PositionFrames();
    virtual int64_t ReportedPosition() { return position; }
    // Seeks; called with the lock held. `fromPull` is set when a sync callback seeks during a read.
    virtual bool Seek(int64_t frame, bool fromPull);
    // After a seek handed to a reader thread, called with no lock held: decodes the data at the new
    // position here when the reader is idle, else waits for it at most `limit`. Returns whether it is there.
    virtual bool SettleSeek(std::chrono::milliseconds limit) { return true; }
    // Late changes (timeline/): adds to `out` (`frames` frames of this node's layout) how the last `frames`
    // frames it gave change with the changes waiting below it (starts, stops, new volumes) made from their first
    // frame on, through its effects (set back and run again) and into what its taps are still to get;
    // `plan.mode` may ask only to find them or to let them take effect as usual (`out` is null then). Returns
    // whether it found or added anything. Takes the node's lock.
    bool Late(float *out, size_t frames, LatePlan &plan);
    // Whether the node can give `frames` frames now without waiting for its input (a file read ahead).
    virtual bool ReadyFor(size_t frames) { return true; }
    bool SetPosition(int64_t frame);
    virtual void Stop();

    virtual DWORD ChannelType() { return BASS_CTYPE_STREAM; }
    // kbit/s of the compressed data, or below 0 when the node has none.
    virtual float BitrateKbps() { return -1; }
    // A tag of the node (BASS_TAG_*), or false when it has none.
    virtual bool Tag(DWORD type, std::string &text) { return false; }
    virtual std::string FileName() { return std::string(); }
    virtual HPLUGIN Plugin() { return 0; }

    // Attributes, applied where the node is mixed (mixer input or device).
    SlidingValue volume;
    SlidingValue pan{0.0f, 0.0f, 0};
    // Changes whenever the node is seeked from outside a read; mixer inputs reset their resampler then.
    std::atomic<uint32_t> seekCount{0};

    // Syncs and effects.
    std::vector<Sync> syncs;
    // Runs (mix-time) or posts the syncs of `type` due at `frame` (the attribute for slide syncs). Lock held.
    void FireSyncs(DWORD type, int64_t frame);
    std::vector<std::shared_ptr<Effect>> effects;
    // What the effects were given and gave lately, for changes made late (made with the effects, off the pulling
    // thread).
    std::shared_ptr<EffectReplay> effectReplay;
    std::vector<std::shared_ptr<Tap>> taps;
    // Holds the data back from the taps while a late change may still alter it (made with the first tap).
    std::shared_ptr<TapDelay> tapDelay;
    // Sets the effects (lock held by the caller), with what a late change needs of them made beforehand.
    void SetEffects(std::vector<std::shared_ptr<Effect>> list, std::shared_ptr<EffectReplay> replay);
    // A tap joins or leaves (it gets what the node gave until then first). Lock held.
    void AddTap(const std::shared_ptr<Tap> &tap, const std::shared_ptr<TapDelay> &delay);
    void RemoveTap(const Tap *tap);

    // Where the node is mixed: a mixer (or a device when it plays), and its input there.
    std::weak_ptr<Node> mixer;
    std::shared_ptr<MixerInput> input;
    int device = 0;
    // The buffer that the node's split streams read from, once it has any.
    std::shared_ptr<SplitShared> splitShared;
    // Playback state of a stream that plays on a device.
    enum class PlayState { Stopped, Playing, Paused } playState = PlayState::Stopped;

    // Counts the ends it reached: an end sync, or a position sync that left it where it was (a cue-out); and
    // the frames it had given in the read in which the last one came.
    std::atomic<uint32_t> endings{0};
    std::atomic<int64_t> endingAt{0};
    // The mixer frame from which the node was last silent there, after a stop made late, let take effect as usual or
    // made at once: a start of it made late begins there at the earliest (fading in where it follows at once).
    const Node *lateStopIn = nullptr;
    int64_t lateStopAt = 0;
    // Silent in `mixer` from its frame `frame` on: what another stop there left queued after it stays. Lock held.
    void NoteSilentFrom(const Node *mixer, int64_t frame)
    {
        lateStopAt = lateStopIn == mixer ? std::max(lateStopAt, frame) : frame;
        lateStopIn = mixer;
    }
    // Frames of what the node reads for each frame it gives (a tempo stream reads more or fewer).
    virtual double SourceFramesPerFrame() { return 1.0; }

    // Set when a stop or the end was reached; a seek clears it.
    bool stopped = false;
    bool ended = false;
    // The last Pull gave nothing but silence, and the node knew it without looking at the samples (an
    // idle mixer, a split of one). Read by the thread that pulled, right after the Pull.
    bool silentOut = false;

protected:
    // Produces up to `frames` frames; fewer means the node has no more now. Lock held.
    virtual size_t Produce(float *out, size_t frames) = 0;
    // Late for what this kind of node produces (before its effects), see Late.
    virtual bool LateProduced(float *out, size_t frames, LatePlan &plan) { return false; }
    // Whether producing fewer frames than asked means the end (files) rather than a stall.
    virtual bool FiniteSource() { return true; }
    int64_t position = 0;
    bool inPull = false;
    // Set by Produce when what it just gave is silence for certain; cleared before every call.
    bool producedSilence = false;
};

// Handle table: handles carry a slot and a generation, so a freed handle is never mistaken. Slots live in
// blocks that never move, so that lookups read them without the table's lock (many threads open, look up
// and free streams at once); a slot's node is read and written atomically.
class Handles {
public:
    static Handles &Get();
    ~Handles();
    DWORD Add(const NodePtr &node);
    NodePtr Find(DWORD handle);
    NodePtr Remove(DWORD handle);
    std::vector<NodePtr> All();

private:
    struct Slot {
        NodePtr node;
        std::atomic<uint32_t> generation{1};
    };
    static constexpr uint32_t kMaxSlots = 0xfffff;
    static constexpr uint32_t kBlockSlots = 4096;
    // The slot, or nullptr when no such slot was made yet.
    Slot *SlotAt(uint32_t slot) const;

    PiMutex m_mutex; // for Add, Remove and All
    std::atomic<Slot *> m_blocks[(kMaxSlots + kBlockSlots - 1) / kBlockSlots] = {};
    std::atomic<uint32_t> m_count{0};
    std::vector<uint32_t> m_free;
};

// Gives a new node its handle (and its device, when it plays); 0 with the error set on failure.
HSTREAM PublishStream(const NodePtr &node);

// Looks a handle up; sets BASS_ERROR_HANDLE when it is unknown.
NodePtr FindNode(DWORD handle);

// Frees a node: detaches it from its mixer or device, frees its splits and wrapped sources.
void FreeNode(const NodePtr &node);

// Sync callbacks that are not mix-time run on the engine's sync thread.
void PostSync(SYNCPROC *proc, HSYNC sync, DWORD channel, DWORD data, void *user);

HSYNC NextSyncId();
HFX NextEffectId();
std::shared_ptr<Effect> FindEffect(HFX fx);
void RegisterEffect(const std::shared_ptr<Effect> &effect);
void UnregisterEffect(HFX fx);

// Float samples to the 16-bit samples of a stream without BASS_SAMPLE_FLOAT.
void FloatToShort(const float *in, int16_t *out, size_t samples);

// Something may have started to sound (an input added to a mixer, a seek, a tap): device streams that
// rest on silence pull again. Any thread; never waits on a device thread.
void WakeRestingDevices();
// Taps joined (delta > 0) or left nodes. While any node has one, devices do not rest: a recording or a
// cast of silence must go on in real time.
void TapsChanged(int delta);
bool AnyTaps();

// Sends ALSA's and JACK's messages to the program's handler; done before the sound system opens.
void RouteLibraryMessages();
// A message of the engine's own for the same handler (not from a device callback: it may wait).
void LibraryMessage(const char *text);

// Reports the exception being handled as "<what>: <its text>" through LibraryMessage; throws nothing.
void ReportException(const char *what) noexcept;

// Runs the body of one of the engine's threads (or one job on it): an exception that would leave the
// thread, and so end the program, is reported instead and `failed` runs, the thread's own way to end
// its stream or job.
template <class Body, class Failed> void RunGuarded(const char *what, Body &&body, Failed &&failed)
{
    try {
        body();
    } catch (abi::__forced_unwind &) {
        throw; // a cancelled thread must unwind
    } catch (...) {
        ReportException(what);
        try {
            failed();
        } catch (...) {
            ReportException(what);
        }
    }
}

// Peak levels as the level word: LOWORD left, HIWORD right, 0..32768.
DWORD LevelWord(float left, float right);

} // namespace qbaudio
