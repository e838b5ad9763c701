#include "timeline/TapDelay.h"
#include "timeline/Late.h"

#include <algorithm>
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
    while (tap.fedTo < until) {
        const size_t slot = size_t(tap.fedTo % m_cap);
        const size_t n = size_t(std::min<uint64_t>(until - tap.fedTo, m_cap - slot));
        tap.Feed(&m_ring[slot * c], n);
        tap.fedTo += n;
    }
}

void TapDelay::Feed(const float *data, size_t frames, const std::vector<std::shared_ptr<Tap>> &taps)
{
    // Runs on the pulling thread: nothing here allocates or waits.
    const size_t c = size_t(m_chans);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, m_cap - m_delay);
        for (size_t i = 0; i < n;) {
            const size_t slot = size_t((m_written + i) % m_cap);
            const size_t span = std::min(n - i, m_cap - slot);
            std::memcpy(&m_ring[slot * c], data + (done + i) * c, span * c * sizeof(float));
            i += span;
        }
        m_written += n;
        done += n;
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

} // namespace qbaudio
