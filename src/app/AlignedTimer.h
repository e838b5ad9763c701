#pragma once

#include <wx/timer.h>

#include <cstdint>

struct _GSource;

// A repeating timer whose ticks fall on the multiples of its period on the monotonic clock. Timers of
// one period, or of periods that divide each other, then tick in the same pass of the GUI's main loop
// however far apart they were started: the GUI wakes once for all of them instead of once for each.
// The first tick comes at least half a period after the start; a tick the GUI was too busy to take on
// time is not made up. One-shot starts are the toolkit timer's own. GUI thread only.
class qbrAlignedTimer : public wxTimer {
public:
    using wxTimer::wxTimer;
    ~qbrAlignedTimer() override;

    bool Start(int milliseconds = -1, bool oneShot = wxTIMER_CONTINUOUS) override;
    void Stop();
    bool IsRunning() const;
    int GetInterval() const;
    bool IsOneShot() const;

    // The first multiple of `periodUs` at least half a period after `nowUs`.
    static int64_t NextTick(int64_t nowUs, int64_t periodUs);

private:
    static int OnTick(void *self);

    _GSource *source = nullptr;
    int period = 0;
};
