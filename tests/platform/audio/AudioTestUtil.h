// Generated signals and helpers shared by the audio layer's tests.
#pragma once

#include "bass.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace audiotest {

constexpr double kPi = 3.14159265358979323846;

// Sample value of frame f, channel c.
using Generator = std::function<float(long f, int c)>;

inline Generator Sine(double freq, double rate, float amp)
{
    return [=](long f, int) { return amp * float(std::sin(2 * kPi * freq * double(f) / rate)); };
}
inline Generator Silence()
{
    return [](long, int) { return 0.0f; };
}
// A single full-scale sample at `at`, silence elsewhere.
inline Generator Click(long at)
{
    return [=](long f, int) { return f == at ? 0.9f : 0.0f; };
}
// Each frame identifies itself: value = frame / scale, so positions can be read back from samples.
inline Generator Ramp(long scale)
{
    return [=](long f, int c) { return float(f) / float(scale) * (c == 0 ? 1.0f : -1.0f); };
}

// Writes a WAV file: 32-bit float, or 16-bit PCM when `pcm16`.
void WriteWav(const std::string &path, int rate, int chans, long frames, const Generator &gen, bool pcm16 = false);
// Encodes `wav` to another format with ffmpeg (by the target's extension); extra args before the output.
bool Encode(const std::string &wav, const std::string &out, const std::vector<std::string> &extra = {});
// Reads a whole sound file as float frames.
std::vector<float> ReadSoundFile(const std::string &path, int *rate = nullptr, int *chans = nullptr);

// Pulls a decode channel to its end (or `maxBytes`) as float samples.
std::vector<float> PullAll(DWORD handle, size_t maxBytes = 64u << 20);
std::vector<float> PullFloats(DWORD handle, size_t count);

// Frequency of the strongest sine in one channel, by counting rising zero crossings.
double ZeroCrossingFrequency(const std::vector<float> &samples, int chans, int channel, int rate);
float Peak(const std::vector<float> &samples, int chans, int channel, size_t from = 0, size_t to = SIZE_MAX);

// A bed whose left channel tells its frame (0.05 + a saw of 0.1 a second at 48 kHz), silent on the right;
// `user` is the frame count (a long).
DWORD SawProc(HSTREAM, void *buffer, DWORD length, void *user);
// Runs of one channel (of interleaved stereo) above `level`: (first, last) frame of each; quiet shorter than
// `gap` frames joins two.
std::vector<std::pair<size_t, size_t>> Runs(const std::vector<float> &heard, int channel, float level,
                                            size_t gap = 480);

// Opens the no-sound device once for the test binary.
void InitEngine();

// Collects the engine's messages to the program (its library message handler) while it exists.
class EngineMessages {
public:
    EngineMessages();
    ~EngineMessages();
    std::vector<std::string> Lines() const;
    // Whether a message holds `part`.
    bool Has(const std::string &part) const;

private:
    static void Keep(const char *text);
};

} // namespace audiotest
