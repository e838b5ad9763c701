#include "graph/Nodes.h"
#include "timeline/Heard.h"

#include <algorithm>
#include <cstring>

namespace qbaudio {

namespace {
// How far one split may run ahead of another before the slower one loses data.
constexpr double kSplitSeconds = 2.0;
} // namespace

SplitShared::SplitShared(const NodePtr &source)
    : source(source), capacityFrames(std::max<size_t>(size_t(source->rate * kSplitSeconds), 4 * kBlockFrames)),
      m_block(kBlockFrames * size_t(source->chans))
{
    ring.assign(capacityFrames * size_t(source->chans), 0.0f);
}

// Runs with pullMutex held (not the ring's lock). No file is read here (as on a device thread): a slow
// disk must not stall the outputs that wait for this block.
size_t SplitShared::PullShared(size_t frames)
{
    const bool wasRealtime = InRealtimeThread();
    SetRealtimeThread(true);
    const size_t got = source->Pull(m_block.data(), frames);
    SetRealtimeThread(wasRealtime);
    return got;
}

// The ring's lock is held only to look and copy; the source is pulled under pullMutex, one block at a
// time. A reader whose data is already there never waits for another output mixing the source, and one
// that needs new data waits at most for the block being made.
size_t SplitShared::ReadAt(int64_t &from, float *out, size_t frames, bool *silent, SplitNode *reader,
                           const HeardTime &heard)
{
    const size_t c = size_t(source->chans);
    for (;;) {
        int64_t start;
        size_t n;
        {
            std::lock_guard lock(mutex);
            if (written >= from + int64_t(frames) || sourceEnded)
                break;
        }
        std::lock_guard pull(pullMutex);
        {
            std::lock_guard lock(mutex);
            from = Readable(from);
            if (written >= from + int64_t(frames) || sourceEnded)
                continue; // another reader made it meanwhile
            start = written;
            n = std::min<size_t>(kBlockFrames, size_t(from + int64_t(frames) - written));
        }
        const size_t got = PullShared(n);
        // Known silence is written as zeros and remembered: readers of it need not look at the ring.
        const bool quiet = source->silentOut;
        const bool ended = got < n && !source->Active();
        std::lock_guard lock(mutex);
        for (size_t done = 0; done < got;) {
            const size_t slot = size_t((start + int64_t(done)) % int64_t(capacityFrames));
            const size_t span = std::min(got - done, capacityFrames - slot);
            if (quiet)
                std::fill(&ring[slot * c], &ring[(slot + span) * c], 0.0f);
            else
                std::memcpy(&ring[slot * c], &m_block[done * c], span * c * sizeof(float));
            done += span;
        }
        if (!quiet && got > 0)
            NoteSound(start, start + int64_t(got));
        lastReadFrom = from;
        written = start + int64_t(got);
        if (ended)
            sourceEnded = true;
        if (got < n)
            break; // the source has nothing more for now
    }
    std::lock_guard lock(mutex);
    from = Readable(from); // this split fell behind: the oldest data is gone
    if (reader) {
        reader->heardFrame = heard.perFrame > 0 ? from : -1;
        reader->heardAt = heard.at;
    }
    const size_t avail = size_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(frames), written - from)));
    // Before the source's first frame: silence.
    const size_t before = size_t(std::clamp<int64_t>(-from, 0, int64_t(avail)));
    const bool quiet = before == avail || from + int64_t(before) >= soundUntil;
    if (silent)
        *silent = quiet;
    if (quiet) {
        std::fill(out, out + avail * c, 0.0f);
    } else {
        std::fill(out, out + before * c, 0.0f);
        for (size_t done = before; done < avail;) {
            const size_t slot = size_t((from + int64_t(done)) % int64_t(capacityFrames));
            const size_t span = std::min(avail - done, capacityFrames - slot);
            std::memcpy(out + done * c, &ring[slot * c], span * c * sizeof(float));
            done += span;
        }
    }
    from += int64_t(avail);
    return avail;
}

SplitNode::SplitNode(const std::shared_ptr<SplitShared> &shared, DWORD flags)
    : Node(NodeKind::Split, shared->source->rate, shared->source->chans,
           flags | (shared->source->flags & BASS_SAMPLE_FLOAT)),
      shared(shared), m_late((size_t(kLateHorizonSeconds * rate) + kBlockFrames) * size_t(chans), 0.0f)
{
    std::lock_guard lock(shared->mutex);
    m_cursor = shared->written;
}

size_t SplitNode::Produce(float *out, size_t frames)
{
    const HeardTime heard = CurrentHeard();
    // One that joined was put where the others read when it joined; by when it is heard, where it is pulled so.
    const int realign = m_realign.exchange(kInStep, std::memory_order_acq_rel);
    if (realign == kOverSilence || (realign == kAnywhere && heard.perFrame > 0))
        shared->Realign(*this, m_cursor, heard, realign == kAnywhere);
    return shared->ReadAt(m_cursor, out, frames, &producedSilence, this, heard);
}

bool SplitNode::FiniteSource()
{
    std::lock_guard lock(shared->mutex);
    return shared->sourceEnded;
}

bool SplitNode::ActiveLocked()
{
    if (stopped || ended)
        return false;
    std::lock_guard lock(shared->mutex);
    return !shared->sourceEnded || m_cursor < shared->written;
}

bool SplitNode::Seek(int64_t frame, bool fromPull)
{
    // A split can only be reset to the source's current data.
    if (frame != 0)
        return false;
    std::lock_guard lock(shared->mutex);
    m_cursor = shared->written;
    position = 0;
    return true;
}

} // namespace qbaudio
