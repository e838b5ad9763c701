// Splits and the timeline: every reader of a bus plays it in step with the others, and a change made late
// below a split reaches what it has read and what it has still to read.
#include "graph/Nodes.h"
#include "qbaudio_testing.h"

#include <algorithm>

namespace qbaudio {

void SplitShared::Realign(int64_t &cursor, bool acrossSound)
{
    std::lock_guard lock(mutex);
    const int64_t target = std::max(lastReadFrom, written - int64_t(capacityFrames));
    if (target <= cursor)
        return;
    if (acrossSound || cursor >= soundUntil)
        cursor = target;
    else if (cursor >= silenceFrom && cursor < soundFrom)
        cursor = std::min(target, soundFrom); // up to the sound that began meanwhile, none of it lost
}

void RealignSplits(Node &node)
{
    if (node.kind == NodeKind::Split) {
        static_cast<SplitNode &>(node).RequestRealign();
        return;
    }
    if (node.kind != NodeKind::Mixer)
        return;
    std::vector<NodePtr> sources;
    {
        std::lock_guard lock(node.mutex);
        for (const auto &input : static_cast<MixerNode &>(node).inputs)
            sources.push_back(input->source);
    }
    for (const NodePtr &source : sources)
        RealignSplits(*source);
}

bool SplitNode::LateProduced(float *out, size_t frames, LatePlan &plan)
{
    SplitShared &sh = *shared;
    std::lock_guard pull(sh.pullMutex);
    int64_t cursor, written;
    size_t readers = 0;
    {
        std::lock_guard lock(sh.mutex);
        cursor = m_cursor;
        written = sh.written;
        for (const auto &split : sh.splits)
            readers += split.expired() ? 0 : 1;
    }
    // From the first frame asked about to the last one the source gave (the ring holds more than this
    // split read so far when another split read further).
    const int64_t from = std::max<int64_t>({cursor - int64_t(frames), written - int64_t(sh.capacityFrames), 0});
    if (written <= from)
        return false;
    const size_t span = size_t(written - from);
    const size_t back = size_t(std::max<int64_t>(0, cursor - from));
    if (plan.mode != LatePlan::Mode::Apply) {
        const size_t before = plan.waiting;
        const bool found = sh.source->Late(nullptr, span, plan);
        // Another split may have read what is corrected.
        if (plan.waiting > before && readers != 1)
            plan.blocked = true;
        return found;
    }
    const size_t c = size_t(chans);
    float *corr = plan.Scratch(span * c);
    if (!sh.source->Late(corr, span, plan))
        return false;
    {
        // What is still to be read from the ring is corrected there.
        std::lock_guard lock(sh.mutex);
        for (size_t i = back; i < span; ++i) {
            const size_t slot = size_t((from + int64_t(i)) % int64_t(sh.capacityFrames));
            for (size_t k = 0; k < c; ++k)
                sh.ring[slot * c + k] += corr[i * c + k];
        }
        sh.soundUntil = std::max(sh.soundUntil, written);
    }
    float *target = out + (frames - back) * c;
    for (size_t i = 0; i < back * c; ++i)
        target[i] += corr[i];
    return true;
}

} // namespace qbaudio

extern "C" void QBAUDIO_RealignSplits(DWORD handle)
{
    if (qbaudio::NodePtr node = qbaudio::FindNode(handle))
        qbaudio::RealignSplits(*node);
}
