/*
 * Supplies the audio tests with input files and with measurements of what the engine gives back.
 * Generated signals are written as WAV and, where needed, encoded by ffmpeg; decoding channels are
 * pulled into interleaved float vectors, which the frequency, peak and run functions then examine.
 * The channel count passed to a measurement must match the stream the samples came from. Engine
 * messages go to one global list behind a mutex, which each EngineMessages empties when it is
 * made, so one should exist at a time.
 */
#include "AudioTestUtil.h"

#include "TestSupport.h"
#include "qbaudio_messages.h"

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>

namespace audiotest {

void WriteWav(const std::string &path, int rate, int chans, long frames, const Generator &gen, bool pcm16)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = chans;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    // The signal is built in memory first; the generator is called in frame order, channel by
    // channel.
    std::vector<float> data(size_t(frames) * size_t(chans));
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < chans; ++c)
            data[size_t(f) * size_t(chans) + size_t(c)] = gen(f, c);
    sf_writef_float(file, data.data(), frames);
    sf_close(file);
}

// ffmpeg applies options to the file that follows them, so the extra ones stand between the input
// and the output. Only exit code 0 counts as success.
bool Encode(const std::string &wav, const std::string &out, const std::vector<std::string> &extra)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    return testsupport::RunProcess(argv).exitCode == 0;
}

// A file that cannot be opened gives an empty vector and leaves the rate and channel count
// untouched.
std::vector<float> ReadSoundFile(const std::string &path, int *rate, int *chans)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> data(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, data.data(), info.frames);
    // Keeps only the frames really read; a negative count becomes zero before the conversion to an
    // unsigned size.
    data.resize(size_t(std::max<sf_count_t>(got, 0)) * size_t(info.channels));
    sf_close(file);
    if (rate)
        *rate = info.samplerate;
    if (chans)
        *chans = info.channels;
    return data;
}

// Stops at an error, at the end, or when there is no data for now. The limit is checked before
// each block, so the result may pass it by up to 16384 bytes.
std::vector<float> PullAll(DWORD handle, size_t maxBytes)
{
    std::vector<float> all;
    std::vector<float> block(4096);
    while (all.size() * 4 < maxBytes) {
        const DWORD got = BASS_ChannelGetData(handle, block.data(), DWORD(block.size() * 4));
        if (got == DWORD(-1) || got == 0)
            break;
        all.insert(all.end(), block.begin(), block.begin() + got / 4);
    }
    return all;
}

std::vector<float> PullFloats(DWORD handle, size_t count)
{
    std::vector<float> data(count);
    const DWORD got = BASS_ChannelGetData(handle, data.data(), DWORD(count * 4));
    // The error value is tested before the division, as DWORD(-1) / 4 would grow the vector to
    // about a billion samples.
    data.resize(got == DWORD(-1) ? 0 : got / 4);
    return data;
}

double ZeroCrossingFrequency(const std::vector<float> &samples, int chans, int channel, int rate)
{
    const size_t frames = samples.size() / size_t(chans);
    long crossings = 0;
    size_t first = 0, last = 0;
    for (size_t f = 1; f < frames; ++f) {
        const float a = samples[(f - 1) * size_t(chans) + size_t(channel)];
        const float b = samples[f * size_t(chans) + size_t(channel)];
        // Zero counts as positive, so a wave that lands exactly on zero is counted once.
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // Crossings enclose one period fewer than their number: 11 of them over 882 frames at 44100 Hz
    // give 10 * 44100 / 882 = 500 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

// The window excludes its end and is cut to the samples there are; an empty one gives 0, just like
// silence.
float Peak(const std::vector<float> &samples, int chans, int channel, size_t from, size_t to)
{
    float peak = 0;
    const size_t frames = samples.size() / size_t(chans);
    for (size_t f = from; f < std::min(frames, to); ++f)
        peak = std::max(peak, std::fabs(samples[f * size_t(chans) + size_t(channel)]));
    return peak;
}

void InitEngine()
{
    static bool done = false;
    if (!done) {
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        done = true;
    }
}

namespace {
std::mutex g_messagesMutex;
std::vector<std::string> g_messages;
} // namespace

EngineMessages::EngineMessages()
{
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        // The list is emptied before the handler is set, so no new message is lost.
        g_messages.clear();
    }
    QBAUDIO_SetLibraryMessageHandler(&Keep);
}

EngineMessages::~EngineMessages()
{
    QBAUDIO_SetLibraryMessageHandler(nullptr);
}

void EngineMessages::Keep(const char *text)
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.emplace_back(text);
}

std::vector<std::string> EngineMessages::Lines() const
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    return g_messages;
}

// Searches a copy, so the lock is not held meanwhile.
bool EngineMessages::Has(const std::string &part) const
{
    for (const std::string &line : Lines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// The counter in user carries on between calls. Frame 24000 gives 0.10 and frame 48000 starts
// again at 0.05, so no frame is silent on the left.
DWORD SawProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *frame = static_cast<long *>(user);
    auto *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); i += 2, ++*frame) {
        samples[i] = 0.05f + 0.1f * float(*frame % 48000) / 48000.0f;
        samples[i + 1] = 0.0f;
    }
    return length;
}

std::vector<std::pair<size_t, size_t>> Runs(const std::vector<float> &heard, int channel, float level, size_t gap)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t f = 0; 2 * f + 1 < heard.size(); ++f) {
        if (std::fabs(heard[2 * f + size_t(channel)]) <= level)
            continue;
        // With a gap of 480 and a run last loud at frame 1000, frame 1480 extends it and 1481
        // begins a new one.
        if (runs.empty() || f > runs.back().second + gap)
            runs.emplace_back(f, f);
        else
            runs.back().second = f;
    }
    return runs;
}

} // namespace audiotest
