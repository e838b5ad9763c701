// Late changes: the plan a device's walk carries down its chain, and the engine-wide facts a change is
// made late by. How it works: timeline/README.md.
#pragma once

#include "Core.h"
#include "timeline/Heard.h"

namespace qbaudio {

class MixerNode;
class Node;

// Late changes. A device that keeps a long queue (a sound server's stream, long enough to bridge a machine
// that stalls) would play every change after that queue. Where the way from a changed mixer input to such
// devices can be corrected afterwards (mixers, splits, effects that can be set back, taps), the change waits
// instead and the devices make it in what they have queued, from a few milliseconds ahead of what is being
// played, and write that part of their queue again: a start adds the input's data from there, a stop takes
// its part out there (faded over kDeclickSeconds), a new volume or pan scales its part from there.
// A start this close to a change of something else that plays that could not wait is not moved before it.
constexpr double kLateChangeGapSeconds = 0.03;
// How long a change waits for a device to make it late before it takes effect as usual.
constexpr double kLateWaitSeconds = 0.1;
// A stop made late fades the input out over this, so that it does not click.
constexpr double kDeclickSeconds = 0.002;
// The longest queue a late change is made in: inputs keep this much of what they gave.
constexpr double kLateHorizonSeconds = 0.6;

struct LatePlan {
    // Find: count the waiting changes and whether they can be made late now. Release: let them take effect
    // as usual. Apply: make them, adding what changes to the frames the walk asks about.
    enum class Mode { Find, Release, Apply } mode = Mode::Find;
    size_t waiting = 0;
    // Something on the way cannot be corrected (an effect, a tap, a split read twice, a mixer that may
    // end), or a change of something else that plays could not wait.
    bool blocked = false;
    // A joining input's data is not there yet (a file's read-ahead) and it may still wait for it.
    bool unready = false;
    // Seconds the device has queued: how far back a change would be moved.
    double queuedSeconds = 0;
    // The mixer whose inputs are being walked, and its frame of the first frame asked about.
    MixerNode *mixer = nullptr;
    int64_t mixerFrame = 0;
    // When the first frame asked about is heard, and how long a frame of that mixer lasts.
    HeardTime heard;
    // From when on every other device that may have to make the change can still write (what each needs to
    // make one, from now); 0 where that is not known. A change below a split that others read is made from there
    // at the earliest, so that each of them makes it from the same frame.
    double othersFrom = 0;
    // Zeroed scratch, valid until the walk ends. Pulling thread only.
    float *Scratch(size_t samples);
    // Whether a change waits at `node` or below it, over its last `frames` frames: where none does, making the
    // change needs nothing from there (no scratch to clear, nothing to resample).
    bool WaitsBelow(Node &node, size_t frames) const;
    size_t used = 0;
};
// Whether a change of an input of `mixer` may wait to be made late: every way from the mixer ends at a
// device that can write its queue again, with nothing on the way that a correction would miss.
bool LateChangePossible(const NodePtr &mixer);
// A change waits: device streams that can write their queue again look for it at once.
void RequestLateChange();
// Something that plays was stopped, seeked or changed in level and could not wait: a start that comes
// with it must not be heard before it (a cut from one track to the next). Any thread.
void NoteMixChange();
double LastMixChange();
// Whether a change asked for now comes with one that could not wait: within kLateChangeGapSeconds of it, not
// counting the time the calling thread, which made that one, was held up by others since (a busy machine).
bool JustAfterMixChange();
double SteadySeconds();
// Tests: mixer streams pulled with BASS_ChannelGetData count as devices that can write again.
void SetLateChangeOnDecodeChannels(bool on);

} // namespace qbaudio
