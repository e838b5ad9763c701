// When what is mixed is heard. A device knows when the first frame it pulls will be played (what it has
// queued before it); mixers pass that on to what they pull. Meters show what is heard by it, and splits that
// feed several outputs keep those outputs playing the same frame at the same moment by it.
#pragma once

#include "Core.h"

#include <array>

namespace qbaudio {

// The steady-clock second at which the first frame of the current pull is heard, and the seconds each frame
// lasts (0: heard as it is pulled, as by BASS_ChannelGetData).
struct HeardTime {
    double at = 0;
    double perFrame = 0;
    double At(size_t frame) const { return at + double(frame) * perFrame; }
};
// For the pull this thread makes now.
HeardTime CurrentHeard();

// Sets when what this thread pulls is heard, for as long as it lives.
class HeardScope {
public:
    HeardScope(double at, double perFrame);
    explicit HeardScope(const HeardTime &heard) : HeardScope(heard.at, heard.perFrame) {}
    ~HeardScope();
    HeardScope(const HeardScope &) = delete;
    HeardScope &operator=(const HeardScope &) = delete;

private:
    HeardTime m_saved;
    bool m_wasSet;
};

// The peaks of what a mixer input gave, block by block, with when each block is heard: the meter shows what is
// heard, not what is mixed ahead of it, and a change made late in what was given changes the blocks it reaches.
class HeardMeter {
public:
    // A block of the input's history frames [from, from + frames) with its peaks, heard from `at`. Pulling thread.
    void Add(uint64_t from, size_t frames, float left, float right, double at);
    // Gives the peaks anew of the blocks that reach into history frames from `first` on (`peaksOf(from, frames,
    // left, right)`). Pulling thread.
    template <class PeaksOf> void Redo(uint64_t first, PeaksOf &&peaksOf)
    {
        for (Entry &e : m_entries) {
            if (e.at.load(std::memory_order_relaxed) < 0 || e.from + e.frames <= first)
                continue;
            float left = 0, right = 0;
            peaksOf(e.from, e.frames, left, right);
            e.left.store(left, std::memory_order_relaxed);
            e.right.store(right, std::memory_order_relaxed);
        }
    }
    // The loudest block heard since the last call, or the last one heard, as a level word. Any one thread.
    DWORD Level();

private:
    struct Entry {
        std::atomic<double> at{-1};
        std::atomic<float> left{0}, right{0};
        uint64_t from = 0;
        size_t frames = 0;
    };
    // Blocks of what a device pulls at once (10 ms) over more than what it queues.
    static constexpr size_t kEntries = 128;
    std::array<Entry, kEntries> m_entries;
    size_t m_next = 0;
    double m_seen = -1;
};

} // namespace qbaudio
