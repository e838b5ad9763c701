// A node's data on its way to its taps (recordings, casts), held back by as much as a change may still be
// written into what a device queued: a tap gets each frame only once it can no longer change, so a recording
// holds what the output played, changes made late included.
#pragma once

#include "Core.h"

namespace qbaudio {

class TapDelay {
public:
    // Off the pulling thread (allocates).
    TapDelay(int rate, int chans);
    // How many of the last frames a change can be made in.
    size_t Frames() const { return m_delay; }
    // Where a tap that joins now starts: it gets what the node gives from here on.
    uint64_t Written() const { return m_written; }
    // The node gave `frames` frames, the first heard at `heardAt` (each lasting `perFrame`; 0: not known): kept,
    // and what has come out of the delay goes to the taps. Lock held.
    void Feed(const float *data, size_t frames, const std::vector<std::shared_ptr<Tap>> &taps, double heardAt = 0,
              double perFrame = 0);
    // What changes in the last `frames` frames the node gave. Lock held.
    void Add(const float *delta, size_t frames);
    // Gives `tap` what it has not had yet (it leaves, or the node goes). Lock held.
    void Flush(Tap &tap);
    // What the node gave to be heard from `heardAt` on was not played (its device went away): the taps get
    // silence for it. Lock held.
    void NotPlayedFrom(double heardAt);

private:
    void Deliver(Tap &tap, uint64_t until);
    const int m_chans;
    const size_t m_delay, m_cap;
    std::vector<float> m_ring;
    uint64_t m_written = 0;
    // The first frame of the last feed and when it is heard.
    uint64_t m_fedFrom = 0;
    double m_fedAt = 0, m_perFrame = 0;
};

} // namespace qbaudio
