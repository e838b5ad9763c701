// Encoders: a tap on a node queues its data to an encoder thread, which encodes it (WAV, MP3) and hands
// the result to the encoder's outputs (a file, a procedure, a cast, the built-in server).
#pragma once

#include "Core.h"
#include "bassenc.h"

#include <condition_variable>
#include <string>
#include <thread>

namespace qbaudio {

// Sample format the encoder thread hands to its format backend.
enum class SampleFormat { Float, Int8, Int16, Int24, Int32 };

// Turns float frames into an encoded format. Runs on the encoder thread only.
class FormatBackend {
public:
    virtual ~FormatBackend() = default;
    // Encodes frames (interleaved, in the source's rate and channels); encoded bytes are appended to out.
    // False when the encoder failed and can go on no longer.
    virtual bool Encode(const float *data, size_t frames, std::vector<uint8_t> &out) = 0;
    // Flushes what is held back at the end.
    virtual bool Finish(std::vector<uint8_t> &out) = 0;
};

// Where encoded bytes go. Write runs on the encoder thread; other calls may come from any thread.
class EncoderSink {
public:
    virtual ~EncoderSink() = default;
    // False when the sink has failed for good; `notify` then gets the state to report.
    virtual bool Write(const uint8_t *data, size_t length, DWORD &notify) = 0;
    // Called on the encoder thread about every 10 ms, for sinks that need a pulse (timeouts, queues).
    virtual bool Poll(DWORD &notify) { return true; }
    // A state to report that does not end the sink (a send timeout), or 0.
    virtual DWORD TakeWarning() { return 0; }
    // Whether the sink is still healthy (a cast that is connected).
    virtual bool Alive() { return true; }
    // Ends the sink; called once, on the encoder thread or after it has stopped.
    virtual void Close() {}
    // Kind of sink, so a second cast on one encoder can be refused.
    virtual bool IsCast() const { return false; }
    virtual bool IsServer() const { return false; }
    // Set by the encoder before its thread starts.
    HENCODE owner = 0;
    DWORD channel = 0;
};

class Encoder : public Tap, public std::enable_shared_from_this<Encoder> {
public:
    Encoder(const NodePtr &source, DWORD flags, std::unique_ptr<FormatBackend> backend);
    ~Encoder() override;

    // Registers the encoder, attaches its tap and starts its thread. Returns its handle.
    HENCODE Start();
    // Detaches, encodes what is queued, finishes and joins (or, on the encoder's own thread, lets it end).
    void Stop();
    bool Active() const;

    void AddSink(std::shared_ptr<EncoderSink> sink);
    std::vector<std::shared_ptr<EncoderSink>> Sinks();
    void SetNotify(ENCODENOTIFYPROC *proc, void *user);

    HENCODE handle = 0;
    const DWORD channel; // handle of the source node
    const int rate;
    const int chans;

    // Tap
    void Feed(const float *data, size_t frames) override;
    void SourceFreed() override;

    // Frames dropped because the queue was full (for tests and benchmarks).
    uint64_t Dropped() const { return m_dropped.load(); }
    // Why the encoder failed, "" while it has not.
    std::string Failure();

private:
    void Run();
    bool Process(const float *data, size_t frames);
    bool Deliver(const std::vector<uint8_t> &bytes);
    void Notify(DWORD status);
    void Finish();
    void Die(DWORD status);
    // Keeps the cause of a failed step: errno's text when the step set it, else `step`.
    void Failed(int error, const char *step);
    size_t TakeFromQueue(float *out, size_t frames);

    std::weak_ptr<Node> m_source;
    const DWORD m_flags;
    std::unique_ptr<FormatBackend> m_backend;

    // Single-producer (the pulling thread, under the node's lock), single-consumer (the encoder thread).
    std::vector<float> m_queue;
    size_t m_queueFrames;
    std::atomic<uint64_t> m_written{0}, m_read{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<bool> m_overflow{false};

    std::mutex m_sinkMutex;
    std::vector<std::shared_ptr<EncoderSink>> m_sinks;

    std::mutex m_failureMutex;
    std::string m_failure;

    std::recursive_mutex m_notifyMutex; // held while a notification is delivered
    ENCODENOTIFYPROC *m_notify = nullptr;
    void *m_notifyUser = nullptr;

    std::mutex m_stateMutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_sourceFreed{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::thread::id m_threadId;
};

// Encoders by handle.
std::shared_ptr<Encoder> FindEncoder(HENCODE handle);
std::vector<std::shared_ptr<Encoder>> EncodersOf(DWORD channel);
void RemoveEncoder(HENCODE handle);

// Starts an encoder with the given backend on a channel; sets the error code and returns 0 on failure.
HENCODE StartEncoder(DWORD channel, DWORD flags, std::unique_ptr<FormatBackend> backend,
                     std::vector<std::shared_ptr<EncoderSink>> sinks);

// The sample format that the flags ask for, given whether the source gives floats.
SampleFormat EncoderSampleFormat(DWORD flags, bool floatSource);

// Sinks every encoder kind can use.
std::shared_ptr<EncoderSink> MakeFileSink(const std::string &path, int &error);
std::shared_ptr<EncoderSink> MakeProcSink(ENCODEPROC *proc, void *user);

// Format backends.
std::unique_ptr<FormatBackend> MakeWavBackend(const std::string &path, int rate, int chans, SampleFormat format,
                                              bool raw, int &error);

} // namespace qbaudio
