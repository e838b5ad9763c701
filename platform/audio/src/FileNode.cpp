#include "Nodes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <time.h>

namespace qbaudio {

namespace {

// How far a mixed file is decoded ahead, and in what steps.
constexpr double kAheadSeconds = 0.75;
constexpr size_t kChunkFrames = 4096;
// How long the mixing path waits for the worker to finish a chunk of the same file before it gives
// silence for this block instead.
constexpr std::chrono::milliseconds kDecoderWait{3};
// A chunk whose reading waited this long (wall time beyond the thread's CPU time) marks the file as
// slow to read: a slow disk or network share.
constexpr double kSlowChunkSeconds = 0.02;

double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Time spent waiting (not computing) since the given wall and CPU times.
double WaitedSince(double wall, double cpu)
{
    return (WallSeconds() - wall) - (ThreadCpuSeconds() - cpu);
}

bool TryLockFor(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// One thread decodes ahead for every mixed file; it holds no node lock while decoding.
class ReadAheadWorker {
public:
    static ReadAheadWorker &Get()
    {
        static ReadAheadWorker worker;
        return worker;
    }
    void Add(const std::shared_ptr<FileNode> &node)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nodes.push_back(node);
        }
        Wake();
    }
    void Wake() { m_cv.notify_one(); }
    ~ReadAheadWorker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }

private:
    ReadAheadWorker()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Run()
    {
        std::vector<std::shared_ptr<FileNode>> nodes;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            nodes.clear();
            m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(), [](auto &w) { return w.expired(); }),
                          m_nodes.end());
            for (auto &w : m_nodes)
                if (auto n = w.lock())
                    nodes.push_back(std::move(n));
            lock.unlock();
            bool worked = false;
            for (auto &n : nodes)
                worked |= n->FillAhead();
            nodes.clear(); // the last reference to a freed node goes here, off the device threads
            lock.lock();
            if (!worked)
                m_cv.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::weak_ptr<FileNode>> m_nodes;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace

FileNode::FileNode(std::unique_ptr<Decoder> decoder, const std::string &path, DWORD flags)
    : Node(NodeKind::File, decoder->Rate(), decoder->Channels(), flags), m_decoder(std::move(decoder)), m_path(path),
      m_frames(m_decoder->Frames()), m_type(m_decoder->ChannelType()), m_plugin(m_decoder->Plugin())
{
}

FileNode::~FileNode() = default;

size_t FileNode::Buffered() const
{
    return size_t(m_writeCount.load(std::memory_order_acquire) - m_readCount.load(std::memory_order_acquire));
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
        std::lock_guard<std::recursive_mutex> nodeLock(mutex);
        std::lock_guard<std::mutex> lock(m_decoderMutex);
        if (!m_ring.empty())
            return;
        m_ring.swap(ring);
        m_ringFrames = frames;
        m_readCount = m_writeCount = 0;
        m_decoderPos = position;
        FillRingLocked(); // the first data is there before the node is first mixed
    }
    ReadAheadWorker::Get().Add(std::static_pointer_cast<FileNode>(shared_from_this()));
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

bool FileNode::FillAheadLocked()
{
    if (m_ring.empty() || m_decoderEnded)
        return false;
    const size_t room = m_ringFrames - Buffered();
    if (room < kChunkFrames)
        return false;
    const uint64_t write = m_writeCount.load(std::memory_order_relaxed);
    const size_t at = size_t(write % m_ringFrames);
    const size_t n = std::min(kChunkFrames, m_ringFrames - at); // up to the ring's end; the rest next time
    const size_t c = size_t(chans);
    size_t got = 0;
    const double wall = WallSeconds(), cpu = ThreadCpuSeconds();
    while (got < n) {
        const size_t r = m_decoder->Read(&m_ring[(at + got) * c], n - got);
        if (r == 0)
            break;
        got += r;
    }
    m_slowReads = WaitedSince(wall, cpu) > kSlowChunkSeconds;
    m_decoderPos += int64_t(got);
    if (got < n)
        m_decoderEnded = true;
    m_writeCount.store(write + got, std::memory_order_release);
    return got > 0;
}

size_t FileNode::Produce(float *out, size_t frames)
{
    // Mixing path: takes what the worker has decoded; never waits for the decoder.
    const size_t c = size_t(chans);
    m_stalled = false;
    size_t done = 0;
    if (!m_ring.empty()) {
        const size_t n = std::min(frames, Buffered());
        const uint64_t read = m_readCount.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n;) {
            const size_t at = size_t((read + i) % m_ringFrames);
            const size_t part = std::min(n - i, m_ringFrames - at);
            std::memcpy(out + i * c, &m_ring[at * c], part * c * sizeof(float));
            i += part;
        }
        m_readCount.store(read + n, std::memory_order_release);
        done = n;
        if (Buffered() < m_ringFrames / 2)
            ReadAheadWorker::Get().Wake();
        if (done == frames)
            return done;
    }
    // Nothing (more) decoded ahead: decode here, unless this file is slow to read (slow disk) or the
    // worker is reading it now; then it is silent for this block and goes on later.
    std::unique_lock<std::mutex> lock(m_decoderMutex, std::defer_lock);
    if (m_slowReads || !TryLockFor(lock, kDecoderWait) || Buffered() > 0) {
        m_stalled = true; // the worker is busy with this file: its data comes later
        return done;
    }
    const double wall = WallSeconds(), cpu = ThreadCpuSeconds();
    while (done < frames) {
        const size_t got = m_decoder->Read(out + done * c, frames - done);
        if (got == 0)
            break;
        done += got;
        m_decoderPos += int64_t(got);
    }
    if (WaitedSince(wall, cpu) > kSlowChunkSeconds)
        m_slowReads = true;
    if (!m_ring.empty()) {
        const uint64_t write = m_writeCount.load(std::memory_order_relaxed);
        m_readCount.store(write, std::memory_order_relaxed);
    }
    return done;
}

bool FileNode::Seek(int64_t frame, bool fromPull)
{
    if (frame < 0 || (m_frames >= 0 && frame > m_frames))
        return false;
    // A target inside what is decoded ahead needs no decoder work.
    if (!m_ring.empty() && frame >= position && frame - position < int64_t(Buffered())) {
        m_readCount.fetch_add(uint64_t(frame - position), std::memory_order_acq_rel);
        position = frame;
        return true;
    }
    std::lock_guard<std::mutex> lock(m_decoderMutex);
    if (!m_decoder->Seek(frame))
        return false;
    m_decoderPos = frame;
    m_decoderEnded = false;
    m_readCount.store(m_writeCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    position = frame;
    // The first data after the seek is decoded here, so a loop from a sync continues without a gap; the
    // worker reads the rest, so a mixing thread waiting for this node waits for one chunk at most.
    FillAheadLocked();
    ReadAheadWorker::Get().Wake();
    return true;
}

} // namespace qbaudio
