/*
 * Tells code that pulls audio when that audio will be heard, and meters levels by that time.
 * HeardScope sets the time for the current thread, and CurrentHeard reads it anywhere below that
 * pull. HeardMeter keeps block peaks in a ring, from which Level takes those whose time has come.
 */
#include "timeline/Heard.h"
#include "timeline/Late.h"
#include "qbaudio_testing.h"

#include <algorithm>

namespace qbaudio {

namespace {
thread_local bool t_heardSet = false;
thread_local HeardTime t_heard;
} // namespace

HeardTime CurrentHeard()
{
    return t_heardSet ? t_heard : HeardTime{SteadySeconds(), 0};
}

HeardScope::HeardScope(double at, double perFrame) : m_saved(t_heard), m_wasSet(t_heardSet)
{
    t_heard = {at, perFrame};
    t_heardSet = true;
}

HeardScope::~HeardScope()
{
    // Scopes nest: the end of an inner one brings back the outer one's time.
    t_heard = m_saved;
    t_heardSet = m_wasSet;
}

void HeardMeter::Add(uint64_t from, size_t frames, float left, float right, double at)
{
    Entry &e = m_entries[m_next++ % kEntries];
    e.at.store(-1, std::memory_order_relaxed);
    e.from = from;
    e.frames = frames;
    e.left.store(left, std::memory_order_relaxed);
    e.right.store(right, std::memory_order_relaxed);
    // Stored last, with release: a Level that reads this time also sees the peaks stored before
    // it.
    e.at.store(at, std::memory_order_release);
}

DWORD HeardMeter::Level()
{
    const double now = SteadySeconds();
    float left = 0, right = 0, lastLeft = 0, lastRight = 0;
    double last = -1, newest = m_seen;
    bool any = false;
    for (const Entry &e : m_entries) {
        const double at = e.at.load(std::memory_order_acquire);
        if (at < 0 || at > now)
            continue;
        const float l = e.left.load(std::memory_order_relaxed), r = e.right.load(std::memory_order_relaxed);
        // Blocks due since the last call count together: with m_seen 1.00 and now 1.025, those at
        // 1.01 and 1.02 do, and one at 1.03 waits.
        if (at > m_seen) {
            left = std::max(left, l);
            right = std::max(right, r);
            any = true;
        }
        if (at > last) {
            last = at;
            lastLeft = l;
            lastRight = r;
        }
        newest = std::max(newest, at);
    }
    m_seen = newest;
    return any ? LevelWord(std::max(left, lastLeft), std::max(right, lastRight)) : LevelWord(lastLeft, lastRight);
}

} // namespace qbaudio

extern "C" DWORD QBAUDIO_PullHeardIn(DWORD handle, void *buffer, DWORD length, double heardIn)
{
    using namespace qbaudio;
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    HeardScope heard(SteadySeconds() + heardIn, 1.0 / node->rate);
    return BASS_ChannelGetData(handle, buffer, length);
}
