/*
 * Keeps a node's latest frames in a ring, so that late changes can be added, or unplayed frames
 * silenced, before the taps get them. Frame numbers run on without wrapping; modulo the capacity
 * they give the slot. Feed passes on what is older than the delay, while Add and NotPlayedFrom
 * alter only what is newer.
 */
#include "timeline/TapDelay.h"
#include "timeline/Late.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qbaudio {

TapDelay::TapDelay(int rate, int chans)
    : m_chans(chans), m_delay(size_t(kLateHorizonSeconds * rate)), m_cap(m_delay + kBlockFrames)
{
    m_ring.assign(m_cap * size_t(chans), 0.0f);
}

void TapDelay::Deliver(Tap &tap, uint64_t until)
{
    const size_t c = size_t(m_chans);
    // A run stops at the ring's end: with a capacity of 1000, frames 990 to 1019 go as 10 from
    // slot 990, then 20 from slot 0.
    while (tap.fedTo < until) {
        const size_t slot = size_t(tap.fedTo % m_cap);
        const size_t n = size_t(std::min<uint64_t>(until - tap.fedTo, m_cap - slot));
        tap.Feed(&m_ring[slot * c], n);
        tap.fedTo += n;
    }
}

void TapDelay::Feed(const float *data, size_t frames, const std::vector<std::shared_ptr<Tap>> &taps, double heardAt,
                    double perFrame)
{
    // Runs on the pulling thread: nothing here allocates or waits.
    const size_t c = size_t(m_chans);
    m_fedFrom = m_written;
    m_fedAt = heardAt;
    m_perFrame = perFrame;
    for (size_t done = 0; done < frames;) {
        // At most one block per round, the ring's room beyond the delay; more would overwrite
        // frames the taps have not had yet.
        const size_t n = std::min(frames - done, m_cap - m_delay);
        for (size_t i = 0; i < n;) {
            const size_t slot = size_t((m_written + i) % m_cap);
            const size_t span = std::min(n - i, m_cap - slot);
            std::memcpy(&m_ring[slot * c], data + (done + i) * c, span * c * sizeof(float));
            i += span;
        }
        m_written += n;
        done += n;
        // The subtraction is unsigned and would wrap to a huge frame before the delay has filled.
        if (m_written > m_delay)
            for (const auto &tap : taps)
                Deliver(*tap, m_written - m_delay);
    }
}

void TapDelay::Add(const float *delta, size_t frames)
{
    const size_t c = size_t(m_chans);
    frames = std::min<size_t>({frames, m_delay, size_t(m_written)});
    const uint64_t first = m_written - frames;
    for (size_t i = 0; i < frames; ++i) {
        float *frame = &m_ring[size_t((first + i) % m_cap) * c];
        for (size_t k = 0; k < c; ++k)
            frame[k] += delta[i * c + k];
    }
}

void TapDelay::Flush(Tap &tap)
{
    Deliver(tap, m_written);
}

void TapDelay::NotPlayedFrom(double heardAt)
{
    if (m_perFrame <= 0)
        return;
    // Only what the taps have not had yet can be taken back.
    const int64_t oldest = std::max<int64_t>(0, int64_t(m_written) - int64_t(m_delay));
    // Counted from the last feed: if frame 4800 is heard at 10.0 s, at 48000 frames a second, 9.99
    // s gives frame 4320.
    const int64_t first = std::clamp<int64_t>(int64_t(m_fedFrom) + std::llround((heardAt - m_fedAt) / m_perFrame),
                                              oldest, int64_t(m_written));
    const size_t c = size_t(m_chans);
    for (int64_t frame = first; frame < int64_t(m_written); ++frame)
        std::fill_n(&m_ring[size_t(uint64_t(frame) % m_cap) * c], c, 0.0f);
}

} // namespace qbaudio
