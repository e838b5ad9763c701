#include "graph/Nodes.h"

#include <algorithm>
#include <cstring>

namespace qbaudio {

namespace {
// Push streams hold up to this much audio; the oldest goes rather than the ring grow while mixing.
constexpr double kPushSeconds = 4.0;
// Push streams carry live input: data that waited longer than this for a reader (nobody pulled the
// stream) is dropped when new data comes, so the input sounds live again once it is pulled.
constexpr double kLiveLagSeconds = 0.2;
} // namespace

PushNode::PushNode(int rate, int chans, DWORD flags, STREAMPROC *proc, void *user)
    : Node(proc ? NodeKind::User : NodeKind::Push, rate, chans, flags), m_capacity(size_t(rate * kPushSeconds)),
      m_proc(proc), m_user(user)
{
    if (!m_proc)
        m_ring.assign(m_capacity * size_t(chans), 0.0f);
    else if (!FloatOut())
        m_shortScratch.resize(kBlockFrames * size_t(chans));
}

int64_t PushNode::Put(const float *data, size_t frames, bool end, bool fresh)
{
    std::lock_guard lock(m_queueMutex);
    if (m_endMarked)
        return -1;
    const size_t c = size_t(chans);
    if (frames > m_capacity) {
        data += (frames - m_capacity) * c;
        frames = m_capacity;
    }
    // The oldest data goes: what is kept is at most the live lag, and leaves room for the new data.
    const size_t keep = std::min({m_count, fresh ? size_t(rate * kLiveLagSeconds) : m_count, m_capacity - frames});
    m_read = (m_read + m_count - keep) % m_capacity;
    m_count = keep;
    for (size_t i = 0; i < frames; ++i) {
        const size_t slot = (m_read + m_count + i) % m_capacity;
        std::memcpy(&m_ring[slot * c], data + i * c, c * sizeof(float));
    }
    m_count += frames;
    if (end)
        m_endMarked = true;
    return int64_t(m_count);
}

int64_t PushNode::Queued()
{
    std::lock_guard lock(m_queueMutex);
    return int64_t(m_count);
}

bool PushNode::ActiveLocked()
{
    if (stopped || ended)
        return false;
    if (m_proc)
        return true;
    std::lock_guard lock(m_queueMutex);
    return !m_endMarked || m_count > 0;
}

int64_t PushNode::Available()
{
    if (m_proc)
        return -1;
    std::lock_guard lock(m_queueMutex);
    return int64_t(m_count);
}

size_t PushNode::Produce(float *out, size_t frames)
{
    const size_t c = size_t(chans);
    if (m_proc) {
        size_t done = 0;
        while (done < frames && !m_endMarked) {
            const size_t n = std::min(frames - done, kBlockFrames);
            void *target = FloatOut() ? static_cast<void *>(out + done * c) : m_shortScratch.data();
            const DWORD bytesPerFrame = DWORD(BytesPerFrame());
            DWORD r = m_proc(handle, target, DWORD(n * bytesPerFrame), m_user);
            if (r & BASS_STREAMPROC_END)
                m_endMarked = true;
            r &= ~BASS_STREAMPROC_END;
            const size_t got = std::min<size_t>(r / bytesPerFrame, n);
            if (!FloatOut())
                for (size_t i = 0; i < got * c; ++i)
                    out[done * c + i] = m_shortScratch[i] / 32768.0f;
            done += got;
            if (got < n && !m_endMarked)
                break; // the procedure has nothing more for now
        }
        return done;
    }
    std::lock_guard lock(m_queueMutex);
    const size_t n = std::min(frames, m_count);
    for (size_t i = 0; i < n; ++i) {
        const size_t slot = (m_read + i) % m_capacity;
        std::memcpy(out + i * c, &m_ring[slot * c], c * sizeof(float));
    }
    m_read = (m_read + n) % m_capacity;
    m_count -= n;
    return n;
}

bool PushNode::Seek(int64_t frame, bool fromPull)
{
    // Only a restart at 0 is possible: it drops what is queued.
    if (frame != 0)
        return false;
    std::lock_guard lock(m_queueMutex);
    m_read = m_count = 0;
    position = 0;
    return true;
}

void PushNode::Stop()
{
    Node::Stop();
    std::lock_guard lock(m_queueMutex);
    m_read = m_count = 0;
}

} // namespace qbaudio
