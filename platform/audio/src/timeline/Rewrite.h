// What a device does to make the changes that wait below its mixer in what it has queued already.
#pragma once

#include "graph/Nodes.h"

namespace qbaudio {

// One per device (the top of a chain of mixers). Changes are made in the order they were asked for: a change
// is never made before the frame the previous one was made from, however the device's lead moves.
class QueueRewrite {
public:
    enum class Outcome {
        None,     // nothing waits
        Wait,     // a joining input's data is not there yet: look again shortly
        Released, // what waits takes effect as usual, where the mixer gives next
        Made,     // made: `out` holds what changes in the last `frames` frames (to add to them)
    };
    // Looks for the changes waiting below `top` and makes them from `frames` frames back from the last frame
    // `top` gave (a little ahead of what is being played); `out` gets what changes in those frames
    // (zeroed scratch, valid until the next call). `frames` is lowered to what was made.
    // `heard`: when the first of those frames is heard (and a frame's length), for the meters; `othersFrom`: see
    // LatePlan.
    Outcome Make(MixerNode &top, size_t &frames, const HeardTime &heard, float *&out, double othersFrom = 0);
    // `scratchSamples`: the scratch made at once (off the device thread); more is made by the history keeper as
    // the changes need it.
    explicit QueueRewrite(size_t scratchSamples = 0) : m_scratch(std::make_unique<LateScratch>(scratchSamples)) {}
    // The last Make waited for its scratch to be grown.
    bool WaitedForScratch() const { return m_waitedForScratch; }

private:
    int64_t m_floor = INT64_MIN; // frame of `top` from which the last change was made
    std::unique_ptr<LateScratch> m_scratch;
    std::unique_lock<PiMutex> m_scratchLock; // held from a Made until the next call: `out` lies in the scratch
    bool m_waitedForScratch = false;
};

} // namespace qbaudio
