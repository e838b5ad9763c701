// The kinds of nodes: file and push streams, mixers with their inputs, splits, tempo streams.
#pragma once

#include "Core.h"
#include "bassmix.h"
#include "decode/Decoder.h"
#include "graph/Halfband.h"
#include "timeline/Heard.h"
#include "timeline/Late.h"

#include <array>
#include <condition_variable>

struct soxr;

namespace soundtouch {
class SoundTouch;
}

namespace qbaudio {

// A decoded file. While it is mixed, a worker thread decodes ahead into a ring, so a slow disk delays
// only this stream (it gives silence until its data arrives) and never the device that mixes it.
struct ReadAheadThread;

class FileNode : public Node {
public:
    FileNode(std::unique_ptr<Decoder> decoder, const std::string &path, DWORD flags);
    ~FileNode() override;
    int64_t LengthFrames() override { return m_frames; }
    bool Seek(int64_t frame, bool fromPull) override;
    bool SettleSeek(std::chrono::milliseconds limit) override;
    bool ReadyFor(size_t frames) override;
    DWORD ChannelType() override { return m_type; }
    std::string FileName() override { return m_path; }
    HPLUGIN Plugin() override { return m_plugin; }
    // Starts decoding ahead; called when the node joins a mixer or a device. Allocates.
    void EnableReadAhead();
    // Decodes one chunk into the ring if there is room; returns whether it did. Worker thread.
    bool FillAhead();
    // The decoder failed on the reader's thread: the file ends where its data does.
    void DecoderFailed();
    // Waits until no file's reader has work left (ring full or file ended, no seek pending).
    static bool WaitReadAhead(std::chrono::milliseconds limit);

protected:
    size_t Produce(float *out, size_t frames) override;
    bool FiniteSource() override { return !m_stalled; }

private:
    size_t Buffered() const;
    size_t TakeFromRing(float *out, size_t frames);
    size_t ReadDirect(float *out, size_t frames); // decoder lock held, or no read-ahead
    void WakeReader();
    bool ReaderIdle() const;
    std::shared_ptr<ReadAheadThread> m_reader; // set once read-ahead starts
    bool FillAheadLocked();
    void FillRingLocked();
    std::mutex m_decoderMutex; // the decoder, the ring's write side and m_decoderPos
    std::unique_ptr<Decoder> m_decoder;
    const std::string m_path;
    const int64_t m_frames;
    const DWORD m_type;
    const HPLUGIN m_plugin;
    std::vector<float> m_ring; // empty until read-ahead is enabled
    size_t m_ringFrames = 0;
    std::atomic<uint64_t> m_readCount{0}, m_writeCount{0}; // frames taken from and put into the ring
    int64_t m_decoderPos = 0;                              // file frame the decoder gives next
    std::atomic<bool> m_decoderEnded{false};
    bool m_stalled = false;
    // A seek that found the reader busy is left to it: the request number goes up, the reader performs
    // it and reports the number done. The ring's old data is not used meanwhile.
    std::atomic<int64_t> m_seekTarget{0};
    std::atomic<uint32_t> m_seekRequested{0}, m_seekDone{0};
    bool SeekPending() const { return m_seekRequested.load() != m_seekDone.load(std::memory_order_acquire); }
    void SeekDecoderLocked(int64_t frame);
};

// A stream fed by BASS_StreamPutData, or by a user procedure when `proc` is set.
class PushNode : public Node {
public:
    PushNode(int rate, int chans, DWORD flags, STREAMPROC *proc, void *user);
    // Appends data; returns the frames now queued, or -1 when the stream has ended. `fresh`: the first
    // block of a new delivery (data queued before it may be dropped as stale); later blocks of the same
    // delivery are only appended.
    int64_t Put(const float *data, size_t frames, bool end, bool fresh = true);
    int64_t Queued();
    bool ActiveLocked() override;
    int64_t Available() override;
    bool Seek(int64_t frame, bool fromPull) override;
    void Stop() override;

protected:
    size_t Produce(float *out, size_t frames) override;
    bool FiniteSource() override { return m_endMarked; }

private:
    PiMutex m_queueMutex; // the producer thread never takes the node lock
    std::vector<float> m_ring;
    size_t m_capacity;
    size_t m_read = 0, m_count = 0;
    bool m_endMarked = false;
    STREAMPROC *m_proc;
    void *m_user;
    std::vector<int16_t> m_shortScratch;
};

// Resamples one interleaved float signal, pulling its input through a callback.
class Resampler {
public:
    using Input = size_t (*)(void *state, float *buffer, size_t frames);
    // `live`: the input may change at any moment, so little of it is read ahead.
    Resampler(double inRate, double outRate, int chans, Input input, void *state, bool live = false);
    ~Resampler();
    size_t Output(float *out, size_t frames);
    void Reset();
    // A live resampler can also convert a stretch on its own, as it would have converted it (a late change
    // coming through it): from a clean state, `frames` frames of `in`, which holds kLateFlushFrames frames of
    // silence after them, into at most `room` frames of `out`, the filter's tail included. Returns the frames
    // written; 0 where it is not live.
    size_t Whole(const float *in, size_t frames, float *out, size_t room);
    bool Live() const { return m_half || m_whole; }
    // Input frames it reads ahead of what it gives, where it takes them as it needs them (0: soxr's engines).
    size_t Reach() const { return m_half ? HalfbandDecimator::kReach + 1 : 0; }

private:
    static size_t Feed(void *self, const float **data, size_t requested);
    std::unique_ptr<HalfbandDecimator> m_half; // halving the rate exactly; soxr otherwise
    soxr *m_soxr = nullptr;
    soxr *m_whole = nullptr;
    Input m_input;
    void *m_state;
    int m_chans;
    size_t m_maxInput;
    std::vector<float> m_inBuffer;
};

// A source as it is mixed into a mixer or a device: rate and channel conversion, attributes,
// ramp-in and peak levels. Buffers are made at creation; mixing does not allocate.
class MixerInput {
public:
    // `dstOffset`/`dstChans`: the channels of the target this input feeds.
    MixerInput(const NodePtr &source, int outRate, int outChans, int dstOffset, int dstChans, DWORD flags);
    ~MixerInput();
    // Adds up to `frames` frames to `out` (target interleaved). Takes the source's lock.
    // Returns the frames the source contributed (0: none).
    // `heard`: when the first of those frames is heard, and how long a frame of the mixer lasts.
    size_t MixInto(float *out, size_t frames, int outChans, const HeardTime &heard, bool *silent = nullptr);
    DWORD Level(); // peak of what was heard since the last call (at least the last block's), as a level word

    NodePtr source;
    const DWORD flags;
    bool removed = false;
    // Its source ended and was taken out of the mixer: what the resampler still holds of the source's
    // last frames is given out, at the gains last mixed, without pulling the source again; then the mixer
    // drops the input. Returns false when nothing is held (no resampler, or a resting one).
    bool StartDraining();
    bool draining = false;

    // Where its source last reached an end (the history frame after the block in which it did; none: ~0) and
    // its seek count then: what its player does about an end (silence it, take it out) is made from there, not
    // before, so that a sound is heard to its end however far ahead of what is heard it was mixed.
    uint64_t endedAt = ~uint64_t(0);
    uint32_t endSeek = 0;
    bool endedOver = false; // that end was the source's last frame
    // What its player does about its end (a change of its volume, taking it out) is asked for now: it is made
    // from where the source ended at the earliest (all it gave, where the source is over). Source's lock held.
    void KeepToItsEnd();
    // The history frame from which the waiting change is made at the earliest; all it gave (keepAll).
    uint64_t keepFrom = 0;
    bool keepAll = false;
    // A stop that waits came from taking it out (not from stopping it): it keeps what it gave up to its end.
    bool stopKeepsEnd = false;
    // Frames it gave its mixer in all.
    uint64_t HistoryFrames() const { return m_histWritten; }
    // What it keeps of what it gave, in bytes.
    size_t HistoryBytes() const { return (m_histSignal.capacity() + m_histGain.capacity()) * sizeof(float); }
    // Its history (see below) is made off the device threads: where it is started, or by the history keeper for one
    // that sounds again without it; the keeper gives it back once it has not played for longer than the horizon.
    bool HasHistory() const { return !m_histSignal.empty(); }
    // Makes it (allocates). Before it joins a mixer, or with the mixer's lock held.
    void TakeHistory();
    // Off the mixer's lock (allocates): a history of its size, then adopted with the lock held, where it has
    // none yet (`signal` and `gain` then hold what is to be freed).
    void NewHistory(std::vector<float> &signal, std::vector<float> &gain) const;
    void AdoptHistory(std::vector<float> &signal, std::vector<float> &gain);
    // Gives it back into `signal` and `gain` (freed off the lock) where it has been silent for longer than the
    // horizon and stays so until it is set going again (its source stopped, or a file at its end). Mixer's lock
    // held.
    bool GiveBackHistory(std::vector<float> &signal, std::vector<float> &gain);
    // Sounds, or may, without a history (it was set going on a device thread). Mixer's lock held.
    bool WantsHistory() const;

    // Late changes (see LatePlan), made by the thread that changes the input under the mixer's lock and
    // taken by a device's walk, or as usual by the mixer once kLateWaitSeconds passed.
    enum : int {
        kLateStart = 1, // joins: left out of the mix until then
        kLateStop = 2,  // falls silent: mixed as silence until then
        kLateGain = 4,  // its volume or pan changes (lateVolume, latePan)
    };
    std::atomic<int> late{0};
    // Taken out of the mixer with its stop (the mixer drops it once the stop is made).
    bool leaving = false;
    double lateSince = 0; // steady-clock seconds of the first change waiting
    bool lateWithMixChange = false; // the first change waiting came with one that could not wait
    // A start said to follow the end of another input (the next track of a list after the last): the mixer frame
    // after that end (none: -1). Made late, it begins there, not before.
    int64_t followsFrame = -1;
    // A waiting change of an attribute: the value and the seconds to slide to it (0: set). Guarded by the
    // source's lock.
    struct GainChange {
        bool pending = false;
        float target = 0;
        double seconds = 0;
    };
    GainChange lateVolume, latePan;
    // A stop takes the source out from its own time on: volume and pan changes set before it are the
    // source's values at once, heard or not; a later set overrides them. Under the source's lock.
    void TakeGainChanges();
    // The source's seek count when it was taken out: a source seeked since is not put back where it fell
    // silent.
    uint32_t leftAtSeek = 0;
    bool MayWaitLate(double now) const { return now < lateSince + kLateWaitSeconds; }
    // A change waits to be made late: `kind` (kLateStart, kLateStop or kLateGain); a stop may take the input
    // out with it. Mixer's lock held.
    void MarkLate(int kind, bool leave = false);
    // A stop that waits after its source ended, kept from its end on: mixed on (it gives its resampler's last
    // frames, then silence) until a device makes it.
    bool MixedWhileStopWaits() const { return stopKeepsEnd && source->ended; }
    // The waiting changes take effect as usual, from the next frames the mixer gives (`mixer`'s frame `next`, the
    // one after the last the input gave). Mixer's lock held.
    void ReleaseLate(const Node *mixer, int64_t next);
    // Adds to `out` (the last `frames` frames of the mixer, `outChans` channels) how those frames change with
    // the changes waiting at this input or below it (see Node::Late). Mixer's lock held.
    bool Late(float *out, size_t frames, int outChans, LatePlan &plan);
    // The mixer gave `frames` frames in which the input took no part (its stop waits).
    void RecordSilence(size_t frames);
    // Taken out with a stop that waits and was not made yet, its source not seeked since: it may go on as it was.
    bool Paused(const Node &src) const;
    // Goes on as it was: its stop does not wait any more. Mixer's and source's locks held.
    void Resume();

private:
    static size_t PullSource(void *self, float *buffer, size_t frames);
    void Map(const float *in, float *out, size_t frames);
    // When what the source gives next is heard (the block being mixed is heard from m_heard).
    HeardTime SourceHeard() const;
    HeardTime m_heard;
    // While the resampler rests: pulls the source for `frames` of output; false when it gave sound
    // (kept in m_pending for the resampler, which must run again).
    bool RestingPull(size_t frames);
    int m_outRate, m_dstOffset, m_dstChans;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_srcBuffer, m_mapBuffer;
    // The volume and pan of each frame of a block (ramp-in and slides included).
    std::vector<float> m_volBuffer, m_panBuffer;
    // A resampler fed nothing but silence for long enough holds only zeros and gives only zeros: it
    // rests, and the source is pulled at its own rate directly until it gives sound again. That data
    // is then fed to the resampler first (m_pending).
    bool m_resting = false;
    size_t m_silentFed = 0;
    std::vector<float> m_pending;
    size_t m_pendingFrames = 0, m_pendingRead = 0;
    uint32_t m_seenSeek;
    size_t m_rampFrames, m_rampDone;
    float m_lastVolume = 1.0f, m_lastPan = 0.0f; // at the end of the last block mixed before the source ended
    HeardMeter m_meter;

    // What the input gave its mixer over the last m_histCap frames: the mapped source data before the
    // gains (m_dstChans a frame) and the volume and pan it was mixed at (2 a frame). A late change is
    // made from this: a stop takes the input's part out, a new volume scales it anew.
    std::vector<float> m_histSignal, m_histGain;
    size_t m_histCap = 0;
    uint64_t m_histWritten = 0;
    // The first frame the history holds what it gave (frames before it were given without one).
    uint64_t m_histKnownFrom = 0;
    // Whether the history holds its last `frames` frames; whether those were silence at steady gains.
    bool HistoryHolds(size_t frames) const;
    bool KnownSilent(size_t frames) const;
    size_t HistSlot(uint64_t frame) const { return size_t(frame % m_histCap); }
    // Keeps `frames` frames the input gave: `given` of them `mapped` data, the rest silence, at the gains of
    // `volume` and `pan` (one a frame), or, where those are null, at `steadyVolume` and `steadyPan` throughout.
    void Record(const float *mapped, size_t given, size_t frames, const float *volume, const float *pan,
                float steadyVolume = 0, float steadyPan = 0);
    // The last m_quietFrames frames given are silence at m_quietVolume and m_quietPan: once they fill the
    // history, more of the same need not be written (a silent input costs next to nothing). Anything else
    // written into the history resets it.
    size_t m_quietFrames = 0;
    float m_quietVolume = 0, m_quietPan = 0;
    // Adds `in` (the source's layout) to history frames [first, first + frames) and its part to `out`.
    void AddToHistory(const float *in, uint64_t first, size_t frames, float *out, int outChans);
    // Late for what waits below the input: it comes through at the gains the input mixed with.
    bool LateBelow(float *out, size_t frames, int outChans, LatePlan &plan);
    // The meter (an input metered with BASS_MIXER_CHAN_BUFFER) shows what a late change made of the history from
    // `first` on.
    void MeterFrom(uint64_t first);
    // Makes a waiting volume or pan change from history frame `first` on; updates the source's attributes.
    void MakeGainChange(uint64_t first, size_t frames, float *out, int outChans);
    // Where in the source the history frame `frame` came from (for a source that falls silent late).
    int64_t SourceFrameAt(uint64_t frame) const;
    // The first history frame from `from` on from which the input was mixed at volume 0 up to `end`.
    uint64_t SilentSince(uint64_t from, uint64_t end) const;
    // Where a volume slide last brought it to silence (the history frame after it; 0: none).
    uint64_t fadedOutAt = 0;
    size_t DeclickFrames() const;
    uint64_t m_stoppedAt = 0; // history frames given when the stop came
    // Source frames taken and frames given since the resampler was made or reset: which source frames
    // the last frames given came from.
    uint64_t m_srcTaken = 0, m_outGiven = 0;
    // The source frame (as m_srcTaken counts) at which it reached its last end.
    uint64_t m_endSource = 0;
    // A late change coming through the resampler: its filter tail beyond the frames given so far is added to what
    // comes next.
    std::vector<float> m_lateTail;
    size_t m_lateTailFrames = 0, m_lateTailRead = 0;
};

// Sums its inputs, each converted to the mixer's rate and channel count.
class MixerNode : public Node {
public:
    MixerNode(int rate, int chans, DWORD flags);
    bool Seek(int64_t frame, bool fromPull) override { return false; }
    DWORD ChannelType() override { return BASS_CTYPE_STREAM_MIXER; }
    // Lock order: the mixer's lock before its sources' locks.
    bool AddInput(const std::shared_ptr<MixerInput> &input);
    // Takes an input out: at once, or, where `late`, with a stop a device makes in what it has queued.
    void RemoveInput(MixerInput *input, bool late = false);
    // The input of `source` taken out with a stop that was not made yet (see MixerInput::Paused), mixed with
    // `flags`, or null. Lock held.
    std::shared_ptr<MixerInput> PausedInput(const Node &source, DWORD flags);
    std::vector<std::shared_ptr<MixerInput>> inputs;
    // Where the sources of its inputs last reached an end (the mixer frame after it) and when, the latest few by
    // source handle: a start said to follow one of them begins there (MixerInput::followsFrame). Lock held.
    struct End {
        DWORD source = 0;
        int64_t frame = 0;
        double at = -1e9;
    };
    void NoteEnd(const Node &source, int64_t frame);
    const End *EndOf(DWORD source) const;
    // The history keeper's round (off the device threads): frees the inputs taken out on a device thread, gives
    // back the histories of inputs that stopped playing and makes them for inputs that play again.
    void KeepHistories();

protected:
    // Without BASS_MIXER_NONSTOP: what the sources gave, nothing once they have ended.
    size_t Produce(float *out, size_t frames) override;
    bool LateProduced(float *out, size_t frames, LatePlan &plan) override;
    // With BASS_MIXER_END the mixer ends with its last source; otherwise it waits for new ones.
    bool FiniteSource() override { return (flags & BASS_MIXER_END) != 0; }

private:
    bool m_mixing = false;
    bool m_pendingRemoval = false;
    std::array<End, 4> m_ends;
    // Drops the inputs marked removed; on a device thread they wait in m_retired for the keeper. Lock held.
    void DropRemoved();
    // Room for every input (AddInput makes it): a device thread that retires one never allocates.
    std::vector<std::shared_ptr<MixerInput>> m_retired;
    bool m_kept = false; // the keeper knows it
};

// Shared buffer of one split source: one reader of the source, a cursor per split.
class SplitNode;

class SplitShared {
public:
    SplitShared(const NodePtr &source);
    // Guards the ring and the counts below; held only to look and copy.
    PiMutex mutex;
    // Held by the one reader that pulls the source (never with `mutex` held before it).
    PiMutex pullMutex;
    NodePtr source;
    std::vector<float> ring;
    size_t capacityFrames;
    int64_t written = 0; // absolute frames read from the source
    bool sourceEnded = false;
    // Reads frames [from, from+frames) of the source into out, pulling more when needed. `silent` tells
    // whether they are silence the source reported as such. `reader` (if any) notes when `from` is heard.
    size_t ReadAt(int64_t &from, float *out, size_t frames, bool *silent = nullptr, SplitNode *reader = nullptr,
                  const HeardTime &heard = {});
    // Moves `reader` (its output joined, restarted or rested) in step with the other readers: to the frame they
    // are heard playing when its next frame is heard (`heard`), or, for a pull that is heard at once, to where
    // the reader that pulled last began. The only reader goes on where it stopped. Unless `acrossSound`, only
    // known silence is passed over, forward.
    void Realign(SplitNode &reader, int64_t &cursor, const HeardTime &heard, bool acrossSound);
    // Puts `reader`, which joins a mixer again, back to `resume` (the first frame its device did not play before
    // it went away; -1: none), unless another reader of the source plays now. Clears `resume`.
    bool Resume(SplitNode &reader, int64_t &cursor, int64_t &resume);
    int64_t soundUntil = 0; // absolute frame after the last data that was not known silence
    // The last run of data that was not known silence began at soundFrom; [silenceFrom, soundFrom) is
    // known silence.
    int64_t soundFrom = 0, silenceFrom = 0;
    // Sound in [from, until): over known silence, it ends that silence. `mutex` held.
    void NoteSound(int64_t from, int64_t until)
    {
        if (soundUntil < from) {
            silenceFrom = soundUntil;
            soundFrom = from;
        }
        soundUntil = std::max(soundUntil, until);
    }
    // Where the read that pulled the source last began.
    int64_t lastReadFrom = 0;
    // The oldest frame the ring still holds. `mutex` held.
    int64_t OldestFrame() const { return std::max<int64_t>(0, written - int64_t(capacityFrames)); }
    // `frame`, or the oldest the ring holds where that one is gone. A frame before the source's first (a reader
    // put where the others play it later) is silence. `mutex` held.
    int64_t Readable(int64_t frame) const
    {
        const int64_t oldest = OldestFrame();
        return oldest > 0 ? std::max(frame, oldest) : frame;
    }
    std::vector<std::weak_ptr<Node>> splits;

private:
    size_t PullShared(size_t frames);
    std::vector<float> m_block;
};

class SplitNode : public Node {
public:
    SplitNode(const std::shared_ptr<SplitShared> &shared, DWORD flags);
    std::shared_ptr<SplitShared> shared;
    DWORD ChannelType() override { return BASS_CTYPE_STREAM_SPLIT; }
    bool Seek(int64_t frame, bool fromPull) override;
    bool ActiveLocked() override;
    // Any thread: the next read first realigns the split with the others of its source over known silence
    // (see SplitShared::Realign).
    void RequestRealign()
    {
        int none = kInStep;
        m_realign.compare_exchange_strong(none, kOverSilence, std::memory_order_acq_rel);
    }
    // The split joins a mixer (a new route, an output made again): it goes on where the others of its source
    // read now, and, once it is pulled by a device that says when it is heard, in step with what they are heard
    // playing. Lock held.
    void RealignNow()
    {
        // An output that went away goes on alone from what it did not play.
        if (shared->Resume(*this, m_cursor, m_resume)) {
            m_realign.store(kInStep, std::memory_order_release);
            return;
        }
        shared->Realign(*this, m_cursor, HeardTime{}, true);
        m_realign.store(kAnywhere, std::memory_order_release);
    }
    // The device of the split's mixer went away: what it pulled to be heard from `heardAt` on was not played.
    void NotPlayedFrom(double heardAt);
    // The source's frame of the split's last read and when it is heard (frame -1: none heard yet, or read by a
    // pull that is heard at once). Guarded by the shared buffer's lock.
    int64_t heardFrame = -1;
    double heardAt = 0;

protected:
    size_t Produce(float *out, size_t frames) override;
    bool LateProduced(float *out, size_t frames, LatePlan &plan) override;
    bool FiniteSource() override;

private:
    friend class SplitShared;
    enum : int { kInStep, kOverSilence, kAnywhere };
    int64_t m_cursor;
    std::atomic<int> m_realign{kInStep};
    // The first frame the device did not play before it went away, or -1. Guarded by the shared buffer's lock.
    int64_t m_resume = -1;
    // What a change made late by another reader's device changed in what this split had read already, for its
    // own device to write into its queue: source frames [m_lateFrom, m_lateTo) of a ring kept like the data's.
    // Guarded by the shared buffer's lock.
    std::vector<float> m_late;
    int64_t m_lateFrom = 0, m_lateTo = 0;
    // Frames m_late holds.
    size_t LateFrames() const;
    void ForgetLate();
};

// Asks every split below `node` (through mixers) to realign with the other readers of its source over
// known silence: an output that pulls again after resting plays its buses in step with the outputs that
// went on, and loses nothing of a sound that began meanwhile.
void RealignSplits(Node &node);
// The device that pulls `node` went away (its stream was ended) after it pulled what is heard from `heardAt` on:
// the splits below go on from there when they join a mixer again, and the taps below get silence for it.
void NotPlayedFrom(Node &node, double heardAt);

// Changes the tempo of a decode stream without changing its pitch.
class TempoNode : public Node {
public:
    TempoNode(const NodePtr &inner, DWORD flags);
    ~TempoNode() override;
    NodePtr inner;
    bool freeSource;
    void SetTempo(float percent);
    float Tempo() const { return m_tempo; }
    float RateRatio() const { return 1.0f + m_tempo / 100.0f; }
    int64_t LengthFrames() override;
    int64_t ReportedPosition() override;
    bool Seek(int64_t frame, bool fromPull) override;
    bool SettleSeek(std::chrono::milliseconds limit) override { return inner->SettleSeek(limit); }
    bool ReadyFor(size_t frames) override;
    int64_t KnownEnd() override { return -1; }
    double SourceFramesPerFrame() override { return RateRatio(); }
    DWORD ChannelType() override { return BASS_CTYPE_STREAM_TEMPO; }
    std::string FileName() override;

protected:
    size_t Produce(float *out, size_t frames) override;
    // Short reads while the source waits for data (a file read ahead, a live stream) are no end.
    bool FiniteSource() override { return m_innerDone; }

private:
    std::unique_ptr<soundtouch::SoundTouch> m_touch;
    std::vector<float> m_in;
    float m_tempo = 0;
    bool m_innerDone = false;
};

// The input of a stream that plays on a device (as opposed to one in a mixer stream).
constexpr DWORD kDeviceInput = 0x80000000u;

} // namespace qbaudio
