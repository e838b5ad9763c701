// Late changes: the plan a device's walk carries down its chain, and the engine-wide facts a change is
// made late by. How it works: timeline/README.md.
#pragma once

#include "Core.h"
#include "timeline/Heard.h"

#include <atomic>
#include <mutex>
#include <vector>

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
    // Zeroed scratch from the device's LateScratch, valid until the walk ends; null where it has no room (the
    // Find walk counted too little: nothing is changed then). Never allocates.
    float *Scratch(size_t samples);
    float *arena = nullptr;
    size_t arenaSize = 0;
    // Find: the scratch the Apply walk will take at most, in samples.
    size_t scratchNeed = 0;
    // Whether a change waits at `node` or below it, over its last `frames` frames: where none does, making the
    // change needs nothing from there (no scratch to clear, nothing to resample).
    bool WaitsBelow(Node &node, size_t frames) const;
    size_t used = 0; // samples of the arena taken
};

// A device's scratch for its late changes, made and grown off the device thread (by the history keeper, to what
// the device's last Find walk counted): a walk takes from it and never allocates.
class LateScratch {
public:
    // `samples`: the room made at once.
    explicit LateScratch(size_t samples = 0);
    ~LateScratch();
    LateScratch(const LateScratch &) = delete;
    LateScratch &operator=(const LateScratch &) = delete;
    // Device thread: the arena for a walk that needs `samples`, with `lock` taken on it; false where it has
    // less room (the keeper is asked for more) or is being grown.
    bool Take(size_t samples, std::unique_lock<PiMutex> &lock, LatePlan &plan);
    // Keeper: grows it to what was asked for.
    void Grow();
    size_t Room() const { return m_room.load(std::memory_order_acquire); }

private:
    PiMutex m_mutex;
    std::vector<float> m_buffer;
    std::atomic<size_t> m_room{0}, m_wanted{0};
};

// The history keeper: a thread of the engine's own, never a device's. It frees the mixer inputs devices took out,
// gives back the histories of inputs that have not played for longer than kLateHorizonSeconds and makes them for
// inputs that play again without one, and grows the devices' LateScratch. Started with the first mixer.
void StartHistoryKeeper();
// Asks it to go round now. Any thread (a device's too): allocates nothing and waits on nothing.
void WakeHistoryKeeper();
// The keeper looks after the inputs of `mixer` from now on.
void KeepMixer(const std::weak_ptr<Node> &mixer);
// Waits until it has been round once after this call (tests, and a decode mixer acting as a device).
void WaitForHistoryKeeper();
// Whether a change made late can come from below `node` (a mixer's inputs, a split's source): only there do its
// effects keep what they processed to go through it again (a file's or a live input's never change afterwards).
bool ChangesComeThrough(const Node &node);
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
