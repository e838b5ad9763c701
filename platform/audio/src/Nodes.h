// The kinds of nodes: file and push streams, mixers with their inputs, splits, tempo streams.
#pragma once

#include "Core.h"
#include "Decoder.h"
#include "bassmix.h"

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

private:
    static size_t Feed(void *self, const float **data, size_t requested);
    soxr *m_soxr = nullptr;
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
    size_t MixInto(float *out, size_t frames, int outChans, bool *silent = nullptr);
    DWORD Level(); // peak since the last call (at least the last block's), as a level word
    // Late start: adds what this input would have added to the last `frames` frames of its mixer had
    // the inputs waiting below it (or it itself) started there. Mixer's lock held.
    bool AddLate(float *out, size_t frames, int outChans, LatePlan &plan);

    NodePtr source;
    const DWORD flags;
    bool removed = false;
    // Waits for a device to start it late, in the past of what the device has queued: its mixer leaves it
    // out until then, or until kLateWaitSeconds after `addedAt` (steady-clock seconds).
    std::atomic<bool> awaitingLate{false};
    double addedAt = 0;
    // Whether it may still wait for a device at `now`.
    bool MayWaitLate(double now) const;

private:
    static size_t PullSource(void *self, float *buffer, size_t frames);
    void Map(const float *in, float *out, size_t frames);
    // While the resampler rests: pulls the source for `frames` of output; false when it gave sound
    // (kept in m_pending for the resampler, which must run again).
    bool RestingPull(size_t frames);
    int m_outRate, m_dstOffset, m_dstChans;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_srcBuffer, m_mapBuffer;
    // A resampler fed nothing but silence for long enough holds only zeros and gives only zeros: it
    // rests, and the source is pulled at its own rate directly until it gives sound again. That data
    // is then fed to the resampler first (m_pending).
    bool m_resting = false;
    size_t m_silentFed = 0;
    uint64_t m_restPhase = 0; // output frames times the input rate, not yet taken as input frames
    std::vector<float> m_pending;
    size_t m_pendingFrames = 0, m_pendingRead = 0;
    uint32_t m_seenSeek;
    size_t m_rampDone;
    std::atomic<float> m_peakL{0}, m_peakR{0}, m_lastL{0}, m_lastR{0};
    // Source frames taken and frames given since the resampler was made or reset: which source frames
    // the last frames given came from.
    uint64_t m_srcTaken = 0, m_outGiven = 0;
    // A second resampler of the same kind for late additions, whose filter tail beyond the frames given
    // so far is added to what comes next.
    soxr *m_lateSoxr = nullptr;
    std::vector<float> m_lateTail;
    size_t m_lateTailFrames = 0, m_lateTailRead = 0;
    void MixLateTail(float *out, size_t frames, int outChans);
    void AddScaled(const float *in, float *out, size_t frames, int outChans);
};

// Sums its inputs, each converted to the mixer's rate and channel count.
class MixerNode : public Node {
public:
    MixerNode(int rate, int chans, DWORD flags);
    bool Seek(int64_t frame, bool fromPull) override { return false; }
    DWORD ChannelType() override { return BASS_CTYPE_STREAM_MIXER; }
    // Lock order: the mixer's lock before its sources' locks.
    bool AddInput(const std::shared_ptr<MixerInput> &input);
    void RemoveInput(MixerInput *input);
    bool AddLate(float *out, size_t frames, LatePlan &plan) override;
    std::vector<std::shared_ptr<MixerInput>> inputs;

protected:
    // Without BASS_MIXER_NONSTOP: what the sources gave, nothing once they have ended.
    size_t Produce(float *out, size_t frames) override;
    // With BASS_MIXER_END the mixer ends with its last source; otherwise it waits for new ones.
    bool FiniteSource() override { return (flags & BASS_MIXER_END) != 0; }

private:
    bool m_mixing = false;
    bool m_pendingRemoval = false;
};

// Shared buffer of one split source: one reader of the source, a cursor per split.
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
    // whether they are silence the source reported as such.
    size_t ReadAt(int64_t &from, float *out, size_t frames, bool *silent = nullptr);
    int64_t soundUntil = 0; // absolute frame after the last data that was not known silence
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
    bool AddLate(float *out, size_t frames, LatePlan &plan) override;

protected:
    size_t Produce(float *out, size_t frames) override;
    bool FiniteSource() override;

private:
    int64_t m_cursor;
};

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

// Late start. A device that keeps a long queue (a sound server's stream) gives new sound after that queue.
// An input that joins a playing mixer whose way to such devices can be corrected (mixers and single
// splits, no effect and no tap on it) waits instead, and the device adds it to what it has queued from a
// few milliseconds ahead of what is being played, and writes that again.
// A start this close to a change of something else that plays is not moved before it.
constexpr double kLateChangeGapSeconds = 0.03;
// How long a joining input waits for a device to start it late before it starts as usual.
constexpr double kLateWaitSeconds = 0.1;

struct LatePlan {
    // Find: count the waiting inputs and whether they can start late now. Release: let them start as
    // usual. Add: start them late, adding what they give to the frames the walk asks about.
    enum class Mode { Find, Release, Add } mode = Mode::Find;
    size_t waiting = 0;
    // Something on the way cannot be corrected (an effect, a tap, a split read twice), or a change of
    // something else that plays came with the start.
    bool blocked = false;
    // A waiting input's data is not there yet (a file's read-ahead) and it may still wait for it.
    bool unready = false;
    // Seconds the device has queued: how far back a start would be moved.
    double queuedSeconds = 0;
    // Zeroed scratch, valid until the walk ends. Pulling thread only.
    float *Scratch(size_t samples);
    size_t used = 0;
};
// Whether an input joining `mixer` now may start late: every way from it ends at a device that can
// write its queue again, with nothing on the way that a correction would miss.
bool LateStartPossible(const NodePtr &mixer);
// Something that plays was stopped, seeked or changed in level: a start that comes with it must not be
// heard before it (a cut from one track to the next). Any thread.
void NoteMixChange();
// When the last such change was noted (steady-clock seconds).
double LastMixChange();
// A stream mixed into a mixer reached its end; when the last one did. A start that follows such an end
// within what a device has queued is not moved before it.
void NoteMixEnd();
double LastMixEnd();
double SteadySeconds();
// Tests: mixer streams pulled with BASS_ChannelGetData count as devices that can write again.
void SetLateStartOnDecodeChannels(bool on);

} // namespace qbaudio
