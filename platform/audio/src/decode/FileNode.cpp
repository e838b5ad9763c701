#include "graph/Nodes.h"
#include "qbaudio_testing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace qbaudio {

namespace {

// How far a mixed file is decoded ahead, and in what steps.
constexpr double kAheadSeconds = 0.75;
constexpr size_t kChunkFrames = 4096;
// How long a reader with nothing to do sleeps unless woken.
constexpr auto kReaderIdle = std::chrono::milliseconds(250);
// How long a seek from a sync (a loop) waits for the reader to finish its chunk.
constexpr std::chrono::milliseconds kLoopWait{5};

bool TryLockFor(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// The files decoded ahead, so that a test can wait until their readers are idle.
struct ReadAheadFiles {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<FileNode *> nodes;
    std::atomic<int> waiters{0};
};

ReadAheadFiles &Files()
{
    static auto *files = new ReadAheadFiles; // detached readers may outlive static destruction
    return *files;
}

// A reader went idle (or a file went away): a waiter looks again. Costs an atomic load when none waits.
void NotifyIdle()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ReadAheadFiles &files = Files();
    if (files.waiters.load() == 0)
        return;
    { std::lock_guard<std::mutex> lock(files.mutex); }
    files.idle.notify_all();
}
} // namespace

// Each mixed file has its own reader thread, so a file that is slow to read delays nobody else. The
// thread is detached: it holds the node only while filling, and ends when the node is gone.
struct ReadAheadThread {
    std::mutex mutex;
    std::condition_variable cv;
    bool wake = false;
    bool quit = false;

    void Wake()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = true;
        }
        cv.notify_one();
    }

    static void Run(std::shared_ptr<ReadAheadThread> self, std::weak_ptr<FileNode> weak)
    {
        for (;;) {
            bool worked = false;
            if (auto node = weak.lock())
                RunGuarded(
                    "file reader", [&] { worked = node->FillAhead(); }, [&] { node->DecoderFailed(); });
            else
                return;
            std::unique_lock<std::mutex> lock(self->mutex);
            if (self->quit)
                return;
            // The puller wakes the reader once half the ring is drained, and a seek wakes it too; the
            // timeout is only a safety net, not a poll.
            if (!worked)
                self->cv.wait_for(lock, kReaderIdle, [&] { return self->wake || self->quit; });
            self->wake = false;
            if (self->quit)
                return;
        }
    }
};

FileNode::FileNode(std::unique_ptr<Decoder> decoder, const std::string &path, DWORD flags)
    : Node(NodeKind::File, decoder->Rate(), decoder->Channels(), flags), m_decoder(std::move(decoder)), m_path(path),
      m_frames(m_decoder->Frames()), m_type(m_decoder->ChannelType()), m_plugin(m_decoder->Plugin())
{
}

FileNode::~FileNode()
{
    if (m_reader) {
        {
            ReadAheadFiles &files = Files();
            std::lock_guard<std::mutex> lock(files.mutex);
            files.nodes.erase(std::remove(files.nodes.begin(), files.nodes.end(), this), files.nodes.end());
        }
        NotifyIdle();
        {
            std::lock_guard<std::mutex> lock(m_reader->mutex);
            m_reader->quit = true;
        }
        m_reader->cv.notify_one();
    }
}

void FileNode::WakeReader()
{
    if (m_reader)
        m_reader->Wake();
}

size_t FileNode::Buffered() const
{
    return size_t(m_writeCount.load(std::memory_order_acquire) - m_readCount.load(std::memory_order_acquire));
}

bool FileNode::ReadyFor(size_t frames)
{
    if (m_ring.empty())
        return true; // not read ahead: read where it is pulled
    return !SeekPending() && (Buffered() >= std::min(frames, m_ringFrames) || m_decoderEnded.load());
}

void FileNode::EnableReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_decoderMutex);
        if (!m_ring.empty())
            return;
    }
    const size_t frames = std::max(kChunkFrames * 2, size_t(rate * kAheadSeconds));
    std::vector<float> ring(frames * size_t(chans));
    {
        std::lock_guard nodeLock(mutex);
        std::lock_guard<std::mutex> lock(m_decoderMutex);
        if (!m_ring.empty())
            return;
        m_ring.swap(ring);
        m_ringFrames = frames;
        m_readCount = m_writeCount = 0;
        m_decoderPos = position;
        FillRingLocked(); // the first data is there before the node is first mixed
    }
    auto reader = std::make_shared<ReadAheadThread>();
    {
        std::lock_guard nodeLock(mutex);
        m_reader = reader;
    }
    {
        ReadAheadFiles &files = Files();
        std::lock_guard<std::mutex> lock(files.mutex);
        files.nodes.push_back(this);
    }
    std::thread(&ReadAheadThread::Run, reader,
                std::weak_ptr<FileNode>(std::static_pointer_cast<FileNode>(shared_from_this())))
        .detach();
}

void FileNode::DecoderFailed()
{
    std::lock_guard<std::mutex> lock(m_decoderMutex);
    m_decoderEnded = true;
}

bool FileNode::FillAhead()
{
    std::lock_guard<std::mutex> lock(m_decoderMutex);
    return FillAheadLocked();
}

void FileNode::FillRingLocked()
{
    while (FillAheadLocked()) {
    }
}

void FileNode::SeekDecoderLocked(int64_t frame)
{
    m_decoder->Seek(frame);
    m_decoderPos = frame;
    m_decoderEnded = false;
    m_readCount.store(m_writeCount.load(std::memory_order_relaxed), std::memory_order_release);
}

bool FileNode::FillAheadLocked()
{
    if (m_ring.empty())
        return false;
    const uint32_t requested = m_seekRequested.load(std::memory_order_acquire);
    if (requested != m_seekDone.load()) {
        SeekDecoderLocked(m_seekTarget.load());
        m_seekDone.store(requested, std::memory_order_release);
    }
    if (m_decoderEnded) {
        NotifyIdle();
        return false;
    }
    const size_t room = m_ringFrames - Buffered();
    if (room < kChunkFrames) {
        NotifyIdle();
        return false;
    }
    const uint64_t write = m_writeCount.load(std::memory_order_relaxed);
    const size_t at = size_t(write % m_ringFrames);
    const size_t n = std::min(kChunkFrames, m_ringFrames - at); // up to the ring's end; the rest next time
    const size_t c = size_t(chans);
    size_t got = 0;
    while (got < n) {
        const size_t r = m_decoder->Read(&m_ring[(at + got) * c], n - got);
        if (r == 0)
            break;
        got += r;
    }
    m_decoderPos += int64_t(got);
    m_writeCount.store(write + got, std::memory_order_release);
    if (got < n)
        m_decoderEnded = true; // after the data, so that a reader seeing the end also sees the data
    return got > 0;
}

bool FileNode::ReaderIdle() const
{
    return !SeekPending() && (m_decoderEnded.load() || m_ringFrames - Buffered() < kChunkFrames);
}

bool FileNode::WaitReadAhead(std::chrono::milliseconds limit)
{
    ReadAheadFiles &files = Files();
    std::unique_lock<std::mutex> lock(files.mutex);
    files.waiters.fetch_add(1);
    const bool idle = files.idle.wait_for(lock, limit, [&] {
        bool all = true;
        for (FileNode *node : files.nodes) {
            if (!node->ReaderIdle()) {
                all = false;
                node->WakeReader(); // a reader that was not woken (room left above half the ring) fills up
            }
        }
        return all;
    });
    files.waiters.fetch_sub(1);
    return idle;
}

size_t FileNode::TakeFromRing(float *out, size_t frames)
{
    const size_t c = size_t(chans);
    const size_t n = std::min(frames, Buffered());
    const uint64_t read = m_readCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n;) {
        const size_t at = size_t((read + i) % m_ringFrames);
        const size_t part = std::min(n - i, m_ringFrames - at);
        std::memcpy(out + i * c, &m_ring[at * c], part * c * sizeof(float));
        i += part;
    }
    m_readCount.store(read + n, std::memory_order_release);
    if (Buffered() < m_ringFrames / 2)
        WakeReader();
    return n;
}

size_t FileNode::Produce(float *out, size_t frames)
{
    const size_t c = size_t(chans);
    m_stalled = false;
    size_t done = 0;
    if (!m_ring.empty() && SeekPending()) {
        // A seek the reader has not done yet: a device thread waits for it (silence), others do it.
        if (InRealtimeThread()) {
            m_stalled = true;
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_decoderMutex);
        if (SeekPending()) {
            const uint32_t requested = m_seekRequested.load();
            SeekDecoderLocked(m_seekTarget.load());
            m_seekDone.store(requested, std::memory_order_release);
        }
    }
    while (!m_ring.empty()) {
        // The end flag is read before the ring: the worker publishes its last data before it.
        const bool ended = m_decoderEnded.load();
        done += TakeFromRing(out + done * c, frames - done);
        if (done == frames || (ended && Buffered() == 0))
            return done;
        // Nothing more decoded ahead. A device thread does not read the file itself (a slow disk
        // would hold up everything it mixes): this node is silent until its reader catches up.
        if (InRealtimeThread()) {
            m_stalled = true;
            return done;
        }
        // Other pullers (GetData) read here, after the reader's current chunk.
        std::unique_lock<std::mutex> lock(m_decoderMutex);
        if (Buffered() > 0)
            continue; // the reader delivered meanwhile
        done += ReadDirect(out + done * c, frames - done);
        m_readCount.store(m_writeCount.load(std::memory_order_relaxed), std::memory_order_release);
        return done;
    }
    return ReadDirect(out, frames);
}

bool FileNode::SettleSeek(std::chrono::milliseconds limit)
{
    if (m_ring.empty())
        return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (SeekPending() || (Buffered() == 0 && !m_decoderEnded.load())) {
        // An idle reader's work is done here; a busy one (a slow disk) is waited for only briefly.
        std::unique_lock<std::mutex> lock(m_decoderMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            FillAheadLocked();
            continue;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

size_t FileNode::ReadDirect(float *out, size_t frames)
{
    size_t done = 0;
    while (done < frames) {
        const size_t got = m_decoder->Read(out + done * size_t(chans), frames - done);
        if (got == 0) {
            m_decoderEnded = true;
            break;
        }
        done += got;
    }
    m_decoderPos += int64_t(done);
    return done;
}

bool FileNode::Seek(int64_t frame, bool fromPull)
{
    if (frame < 0 || (m_frames >= 0 && frame > m_frames))
        return false;
    if (m_ring.empty()) {
        std::lock_guard<std::mutex> lock(m_decoderMutex);
        if (!m_decoder->Seek(frame))
            return false;
        m_decoderPos = frame;
        m_decoderEnded = false;
        position = frame;
        return true;
    }
    // A target inside what is decoded ahead needs no decoder work.
    if (!SeekPending() && frame >= position && frame - position < int64_t(Buffered())) {
        m_readCount.fetch_add(uint64_t(frame - position), std::memory_order_acq_rel);
        position = frame;
        return true;
    }
    // A loop from a sync needs the data at once: it waits a moment for the reader and seeks here. Any
    // other seek is handed to the reader, so that no thread waits here (with mixing threads waiting for
    // this node) while the file is read.
    position = frame;
    std::unique_lock<std::mutex> lock(m_decoderMutex, std::defer_lock);
    if (!fromPull || !TryLockFor(lock, kLoopWait)) {
        m_seekTarget.store(frame);
        m_seekRequested.fetch_add(1, std::memory_order_acq_rel);
        WakeReader();
        return true;
    }
    SeekDecoderLocked(frame);
    m_seekDone.store(m_seekRequested.load(), std::memory_order_release); // supersedes a pending one
    // The first data after the seek is decoded here; the reader decodes the rest.
    FillAheadLocked();
    WakeReader();
    return true;
}

} // namespace qbaudio

extern "C" BOOL QBAUDIO_WaitReadAhead(DWORD timeoutMs)
{
    return qbaudio::FileNode::WaitReadAhead(std::chrono::milliseconds(timeoutMs)) ? TRUE : FALSE;
}
