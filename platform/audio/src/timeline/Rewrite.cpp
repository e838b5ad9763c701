/*
 * Makes late changes in frames a device has already queued, by walking the graph below its mixer.
 * A Find walk without output counts what waits and the scratch it needs; then an Apply walk writes
 * the differences into scratch, or a Release walk ends the wait.
 */
#include "timeline/Rewrite.h"

#include <algorithm>

namespace qbaudio {

QueueRewrite::Outcome QueueRewrite::Make(MixerNode &top, size_t &frames, const HeardTime &heard, float *&out,
                                         double othersFrom)
{
    out = nullptr;
    m_waitedForScratch = false;
    if (m_scratchLock.owns_lock())
        m_scratchLock.unlock();
    const int64_t given = top.PositionFrames();
    // With the floor at 900 and 1000 frames given, a request for 200 becomes 100.
    if (m_floor > given - int64_t(frames))
        frames = size_t(std::max<int64_t>(0, given - m_floor));
    LatePlan find;
    find.queuedSeconds = double(frames) / top.rate;
    // Asks about at least one frame, so changes are still found, and released below, when the
    // floor leaves none.
    top.Late(nullptr, std::max<size_t>(frames, 1), find);
    if (find.waiting == 0)
        return Outcome::None;
    if (find.unready && !find.blocked && frames > 0)
        return Outcome::Wait;
    if (find.blocked || frames == 0) {
        LatePlan release;
        release.mode = LatePlan::Mode::Release;
        top.Late(nullptr, 1, release);
        return Outcome::Released;
    }
    LatePlan apply;
    apply.mode = LatePlan::Mode::Apply;
    apply.queuedSeconds = find.queuedSeconds;
    apply.heard = heard;
    apply.othersFrom = othersFrom;
    // Scratch for all the walk takes, made beforehand off this thread.
    if (!m_scratch->Take(frames * size_t(top.chans) + find.scratchNeed, m_scratchLock, apply)) {
        m_waitedForScratch = true;
        return Outcome::Wait;
    }
    out = apply.Scratch(frames * size_t(top.chans));
    if (!out || !top.Late(out, frames, apply))
        return Outcome::None;
    m_floor = given - int64_t(frames);
    return Outcome::Made;
}

} // namespace qbaudio
