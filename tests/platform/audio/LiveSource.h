// A generated stream pulled in real time by a thread of its own, as an output's device pulls its stream.
#pragma once

#include "AudioTestUtil.h"
#include "bass.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace audiotest {

// A sine stream pulled in real time, as an output's device would pull it.
class LiveSource {
public:
    explicit LiveSource(int rate = 44100, double freq = 440.0) : m_rate(rate), m_freq(freq)
    {
        handle = BASS_StreamCreate(DWORD(rate), 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &Proc, this);
        m_thread = std::thread([this] { Run(); });
    }
    ~LiveSource()
    {
        m_stop = true;
        m_thread.join();
        BASS_StreamFree(handle);
    }
    HSTREAM handle = 0;

private:
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *self = static_cast<LiveSource *>(user);
        auto *out = static_cast<float *>(buffer);
        const size_t frames = length / 8;
        for (size_t i = 0; i < frames; ++i, ++self->m_frame) {
            const float v = 0.3f * float(std::sin(2 * kPi * self->m_freq * double(self->m_frame) / self->m_rate));
            out[2 * i] = out[2 * i + 1] = v;
        }
        return DWORD(frames * 8);
    }
    void Run()
    {
        std::vector<float> block(size_t(m_rate / 50) * 2);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            BASS_ChannelGetData(handle, block.data(), DWORD(block.size() * 4));
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
    int m_rate;
    double m_freq;
    long m_frame = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace audiotest
