// Splits and the timeline: every reader of a bus plays it in step with the others, and a change made late
// below a split reaches what it has read and what it has still to read.
#include "graph/MixMath.h"
#include "graph/Nodes.h"
#include "qbaudio_testing.h"
#include "timeline/Heard.h"
#include "timeline/TapDelay.h"

#include <algorithm>
#include <cmath>

namespace qbaudio {

namespace {
// Whether a reader plays now: one whose output stopped or rests reads no more, and what it last read says
// nothing of where the others are.
bool PlaysNow(const SplitNode &split)
{
    return split.heardFrame >= 0 && split.heardAt > SteadySeconds() - 0.5;
}
} // namespace

void SplitShared::Realign(SplitNode &reader, int64_t &cursor, const HeardTime &heard, bool acrossSound)
{
    std::lock_guard lock(mutex);
    int64_t target = lastReadFrom;
    bool heardInStep = false;
    if (heard.perFrame > 0) {
        // The frame the others play when this reader's next frame is heard, by the latest read heard of a reader
        // that plays now.
        const SplitNode *latest = nullptr;
        int64_t furthest = cursor; // where the reader that read on longest stopped
        for (const auto &weak : splits) {
            const NodePtr other = weak.lock();
            const auto *split = static_cast<const SplitNode *>(other.get());
            if (!split || split == &reader)
                continue;
            furthest = std::max(furthest, split->m_cursor);
            if (PlaysNow(*split) && (!latest || split->heardAt > latest->heardAt))
                latest = split;
        }
        if (latest) {
            target = latest->heardFrame + std::llround((heard.at - latest->heardAt) * source->rate);
            heardInStep = true;
        } else {
            // None plays: this one goes on where it stopped, or where the others stopped if they read on after
            // it (it rested while they played), so that all that wake go on from the same frame.
            target = furthest;
        }
    }
    // Before the source's first frame (the others began it later than this one is heard): silence until then.
    target = Readable(target);
    // Back only to be heard in step with the others (an output with a shorter queue than theirs).
    if (target == cursor || (target < cursor && !(heardInStep && acrossSound)))
        return;
    if (acrossSound) {
        cursor = target;
        return;
    }
    if (cursor >= soundUntil)
        cursor = target;
    else if (cursor < 0)
        cursor = std::min<int64_t>(target, 0);
    else if (cursor >= silenceFrom && cursor < soundFrom)
        cursor = std::min(target, soundFrom); // up to the sound that began meanwhile, none of it lost
}

bool SplitShared::Resume(SplitNode &reader, int64_t &cursor, int64_t &resume)
{
    std::lock_guard lock(mutex);
    const int64_t frame = resume;
    resume = -1;
    if (frame < 0)
        return false;
    // The others played on meanwhile: it joins them in step.
    for (const auto &weak : splits) {
        const NodePtr other = weak.lock();
        const auto *split = static_cast<const SplitNode *>(other.get());
        if (split && split != &reader && PlaysNow(*split))
            return false;
    }
    cursor = Readable(std::min(frame, written));
    return true;
}

void SplitNode::NotPlayedFrom(double heardAt)
{
    std::lock_guard lock(shared->mutex);
    if (heardFrame < 0)
        return;
    m_resume = std::clamp<int64_t>(heardFrame + std::llround((heardAt - this->heardAt) * rate), 0, m_cursor);
}

namespace {
// The sources of a mixer's inputs; none for another node.
std::vector<NodePtr> MixerSources(Node &node)
{
    std::vector<NodePtr> sources;
    if (node.kind != NodeKind::Mixer)
        return sources;
    std::lock_guard lock(node.mutex);
    for (const auto &input : static_cast<MixerNode &>(node).inputs)
        sources.push_back(input->source);
    return sources;
}
} // namespace

void NotPlayedFrom(Node &node, double heardAt)
{
    {
        std::lock_guard lock(node.mutex);
        if (node.tapDelay)
            node.tapDelay->NotPlayedFrom(heardAt);
    }
    if (node.kind == NodeKind::Split) {
        static_cast<SplitNode &>(node).NotPlayedFrom(heardAt);
        return;
    }
    for (const NodePtr &source : MixerSources(node))
        NotPlayedFrom(*source, heardAt);
}

void RealignSplits(Node &node)
{
    if (node.kind == NodeKind::Split) {
        static_cast<SplitNode &>(node).RequestRealign();
        return;
    }
    for (const NodePtr &source : MixerSources(node))
        RealignSplits(*source);
}

namespace {
// Adds `frames` frames of `data` to the ring `ring` (of `capacity` frames, `c` channels) from source frame `from`.
void AddToRing(std::vector<float> &ring, size_t capacity, size_t c, int64_t from, const float *data, size_t frames)
{
    ForEachRingRun(capacity, uint64_t(from), frames, [&](size_t slot, size_t done, size_t n) {
        float *to = &ring[slot * c];
        const float *add = data + done * c;
        for (size_t k = 0; k < n * c; ++k)
            to[k] += add[k];
    });
}
} // namespace

size_t SplitNode::LateFrames() const
{
    return m_late.size() / size_t(chans);
}

void SplitNode::ForgetLate()
{
    const size_t c = size_t(chans);
    if (m_lateTo > m_lateFrom)
        ForEachRingRun(LateFrames(), uint64_t(m_lateFrom), size_t(m_lateTo - m_lateFrom),
                       [&](size_t slot, size_t, size_t n) { std::fill_n(&m_late[slot * c], n * c, 0.0f); });
    m_lateFrom = m_lateTo = 0;
}

// A change below the split is made once for all its readers, from the first frame every reader's device can
// still write again: the source frame the others are heard playing a request after this device's first frame.
// What the readers still have to read is corrected in the shared buffer; what this one read is corrected here;
// what the others read waits with them until their devices ask for it (they are asked at once).
bool SplitNode::LateProduced(float *out, size_t frames, LatePlan &plan)
{
    SplitShared &sh = *shared;
    const size_t c = size_t(chans);
    std::lock_guard pull(sh.pullMutex);
    int64_t cursor, written;
    bool mine;
    {
        std::lock_guard lock(sh.mutex);
        cursor = m_cursor;
        written = sh.written;
        mine = m_lateFrom < m_lateTo;
        // What another reader's device made, for this one's, within what it asks about.
        if (plan.mode == LatePlan::Mode::Apply && mine) {
            const int64_t first = std::max(m_lateFrom, cursor - int64_t(frames));
            const int64_t last = std::min(m_lateTo, cursor);
            if (last > first) {
                float *target = out + size_t(int64_t(frames) - (cursor - first)) * c;
                ForEachRingRun(LateFrames(), uint64_t(first), size_t(last - first),
                               [&](size_t slot, size_t done, size_t n) {
                                   const float *late = &m_late[slot * c];
                                   for (size_t k = 0; k < n * c; ++k)
                                       target[done * c + k] += late[k];
                               });
            }
            ForgetLate();
        }
    }
    if (plan.mode == LatePlan::Mode::Find && mine)
        ++plan.waiting;
    int64_t from = std::max<int64_t>({cursor - int64_t(frames), written - int64_t(sh.capacityFrames), 0});
    if (plan.mode == LatePlan::Mode::Apply && plan.heard.perFrame > 0) {
        std::lock_guard lock(sh.mutex);
        // Where it is not known when the others can write, a little after this device's first frame. One that
        // rests is no bound: where it wakes, it joins this one in step.
        const double heardFrom = plan.othersFrom > 0 ? std::max(plan.heard.at, plan.othersFrom) : plan.heard.at + 0.010;
        for (const auto &weak : sh.splits) {
            const NodePtr other = weak.lock();
            const auto *split = static_cast<const SplitNode *>(other.get());
            if (split && split != this && PlaysNow(*split))
                from = std::max<int64_t>(from, split->heardFrame +
                                                   std::llround((heardFrom - split->heardAt) * sh.source->rate));
        }
    }
    if (written <= from)
        return mine;
    const size_t span = size_t(written - from);
    if (plan.mode != LatePlan::Mode::Apply) {
        const size_t before = plan.waiting;
        const bool found = sh.source->Late(nullptr, span, plan);
        if (plan.waiting > before)
            plan.scratchNeed += span * c;
        return found || mine;
    }
    if (!plan.WaitsBelow(*sh.source, span))
        return mine;
    float *corr = plan.Scratch(span * c);
    if (!corr || !sh.source->Late(corr, span, plan))
        return mine;
    bool others = false;
    {
        std::lock_guard lock(sh.mutex);
        // What is still to be read from the ring is corrected there.
        AddToRing(sh.ring, sh.capacityFrames, c, from, corr, span);
        // A reader that wakes in the silence before it joins where the sound is heard.
        sh.NoteSound(from, written);
        for (const auto &weak : sh.splits) {
            const NodePtr other = weak.lock();
            auto *split = static_cast<SplitNode *>(other.get());
            if (!split || split == this || split->m_cursor <= from)
                continue;
            const int64_t read = std::min(split->m_cursor, written);
            // What waits longer than a device queues was not asked for in time: it goes.
            const int64_t lateFrom = split->m_lateFrom < split->m_lateTo ? std::min(split->m_lateFrom, from) : from;
            if (read - lateFrom > int64_t(split->LateFrames()))
                split->ForgetLate();
            AddToRing(split->m_late, split->LateFrames(), c, from, corr, size_t(read - from));
            split->m_lateFrom = split->m_lateFrom < split->m_lateTo ? std::min(split->m_lateFrom, from) : from;
            split->m_lateTo = std::max(split->m_lateTo, read);
            others = true;
        }
    }
    // What this split read of it.
    if (cursor > from) {
        float *target = out + size_t(int64_t(frames) - (cursor - from)) * c;
        for (size_t k = 0; k < size_t(cursor - from) * c; ++k)
            target[k] += corr[k];
    }
    if (others)
        RequestLateChange();
    return true;
}

} // namespace qbaudio

extern "C" void QBAUDIO_RealignSplits(DWORD handle)
{
    if (qbaudio::NodePtr node = qbaudio::FindNode(handle))
        qbaudio::RealignSplits(*node);
}
