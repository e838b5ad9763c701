// Devices: the no-sound device, system outputs through PortAudio, and a tone heard on a real sink.
#include "AudioTestUtil.h"
#include "NullSink.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassmix.h"
#include "qbaudio_messages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace audiotest;

namespace {

// Index of the first sample above `level`, plus one; 0 when there is none.
size_t FirstAbove(const std::vector<float> &samples, float level)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > level)
            return i + 1;
    return 0;
}

class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }

    // A file on a "slow disk" (the test add-on: its reads wait while `marker` exists) and a 1 kHz
    // tone of the same length, both `frames` long at 48 kHz mono.
    struct SlowAndFast {
        std::string marker;
        HSTREAM slow = 0;
        HSTREAM fast = 0;
    };
    SlowAndFast OpenSlowAndFast(const std::string &name, long frames)
    {
        const HPLUGIN addon = BASS_PluginLoad(QUENBAR_SLOW_ADDON, 0);
        EXPECT_TRUE(addon || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
        SlowAndFast files;
        files.marker = dir / "disk-is-slow";
        const std::string slowPath = dir / (name + ".slow");
        testsupport::WriteFile(slowPath, std::to_string(frames) + " " + files.marker);
        constexpr DWORD kFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
        files.slow = BASS_StreamCreateFile(FALSE, slowPath.c_str(), 0, 0, kFlags);
        EXPECT_NE(files.slow, 0u) << BASS_ErrorGetCode();
        const std::string fastPath = dir / (name + "-fast.wav");
        WriteWav(fastPath, 48000, 1, frames, Sine(1000, 48000, 0.4f));
        files.fast = BASS_StreamCreateFile(FALSE, fastPath.c_str(), 0, 0, kFlags);
        return files;
    }

    testsupport::TempDir dir;
};

TEST_F(AudioDevice, NumberingAndDriverTextsAreStable)
{
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.name, "Default");
    std::vector<std::string> first;
    for (DWORD n = 2; BASS_GetDeviceInfo(n, &info); ++n)
        first.push_back(info.driver);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    std::vector<std::string> second;
    for (DWORD n = 2; BASS_GetDeviceInfo(n, &info); ++n)
        second.push_back(info.driver);
    EXPECT_EQ(first, second);
}

TEST_F(AudioDevice, NoSoundDeviceHostsDecodeStreamsAndRefusesPlay)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE);
    EXPECT_TRUE(BASS_ChannelSetDevice(mixer, 0));
    EXPECT_EQ(BASS_ChannelGetDevice(mixer), 0u);
    EXPECT_FALSE(BASS_ChannelPlay(mixer, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    EXPECT_FALSE(BASS_ChannelSetDevice(mixer, 77));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_SetDevice(77));
    // GetData on a decode mixer works from any thread.
    DWORD got = 0;
    std::thread([&] {
        std::vector<float> buffer(480);
        got = BASS_ChannelGetData(mixer, buffer.data(), 480 * 4);
    }).join();
    EXPECT_EQ(got, 480u * 4);
    BASS_StreamFree(mixer);
}

// Index of the output named `name` ("pulse"), or -1.
int FindDevice(const char *name)
{
    BASS_DEVICEINFO info;
    for (DWORD n = 2; BASS_GetDeviceInfo(n, &info); ++n)
        if (std::strcmp(info.name, name) == 0 && (info.flags & BASS_DEVICE_ENABLED))
            return int(n);
    return -1;
}

TEST_F(AudioDevice, ToneOnASystemOutputReachesTheSink)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const int device = FindDevice("pulse");
    ASSERT_GT(device, 1) << "PortAudio lists no \"pulse\" device";

    ASSERT_TRUE(BASS_Init(device, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    EXPECT_FALSE(BASS_Init(device, 48000, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    ASSERT_TRUE(BASS_SetDevice(device));
    BASS_INFO info;
    ASSERT_TRUE(BASS_GetInfo(&info));
    EXPECT_GE(info.speakers, 2u);
    BASS_DEVICEINFO dinfo;
    ASSERT_TRUE(BASS_GetDeviceInfo(DWORD(device), &dinfo));
    EXPECT_TRUE(dinfo.flags & BASS_DEVICE_INIT);

    // The chain the program builds: a file through a decode mixer into a mixer playing on the device.
    const std::string tone = dir / "tone.wav";
    WriteWav(tone, 44100, 2, 44100 * 6, Sine(1000, 44100, 0.4f));
    HSTREAM file =
        BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE);
    BASS_ChannelSetDevice(file, 0);
    BASS_ChannelSetDevice(bus, 0);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, file, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER));
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(out, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, bus, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER));

    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    EXPECT_EQ(BASS_ChannelIsActive(out), DWORD(BASS_ACTIVE_PLAYING));
    // The output pulls the chain in real time once the sound server has started the stream.
    auto playedSeconds = [&] { return BASS_ChannelBytes2Seconds(file, BASS_ChannelGetPosition(file, BASS_POS_BYTE)); };
    ASSERT_TRUE(testsupport::WaitFor([&] { return playedSeconds() > 0.05; }, std::chrono::seconds(5)));
    const double start = playedSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string recording = dir / "monitor.raw";
    testsupport::BackgroundProcess parec({"parec", "--device=" + std::string(sink) + ".monitor", "--raw",
                                          "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                          recording},
                                         {}, dir.path());
    // Half a second of the tone at the monitor, however long the sound server takes to get there.
    const int rate = 48000, chans = 2;
    std::vector<float> heard;
    size_t toneAt = 0;
    const bool arrived = testsupport::WaitFor(
        [&] {
            heard = testsupport::ReadRawFloats(recording);
            if (toneAt == 0)
                toneAt = FirstAbove(heard, 0.1f);
            return toneAt > 0 && heard.size() >= toneAt + size_t(rate * chans) / 2;
        },
        std::chrono::seconds(30));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(playedSeconds() - start, elapsed + 0.3) << "a device pulls no faster than real time";
    EXPECT_NEAR(double(BASS_Mixer_ChannelGetLevel(bus) & 0xffff), 0.4 * 32768, 0.05 * 32768);
    ASSERT_TRUE(BASS_GetDeviceInfo(DWORD(device), &dinfo));
    EXPECT_TRUE(dinfo.flags & BASS_DEVICE_ENABLED) << "a running device is healthy";
    parec.Stop(SIGINT);
    EXPECT_TRUE(BASS_ChannelStop(out));
    EXPECT_EQ(BASS_ChannelIsActive(out), DWORD(BASS_ACTIVE_STOPPED));

    ASSERT_TRUE(arrived) << "the monitor recorded " << heard.size() << " samples, the tone from " << toneAt;
    heard.erase(heard.begin(), heard.begin() + long((toneAt - 1) / 2 * 2));
    // A stereo output reaches the stereo sink at the level it was played.
    const float peak = Peak(heard, chans, 0);
    EXPECT_NEAR(peak, 0.4, 0.03);
    // The median over 100 ms windows: a dropout of the sound server in a window does not move it.
    std::vector<double> estimates;
    const size_t window = size_t(rate) / 10 * size_t(chans);
    for (size_t at = 0; at + window <= heard.size(); at += window)
        estimates.push_back(ZeroCrossingFrequency(
            std::vector<float>(heard.begin() + long(at), heard.begin() + long(at + window)), chans, 0, rate));
    ASSERT_GE(estimates.size(), 3u);
    std::sort(estimates.begin(), estimates.end());
    EXPECT_NEAR(estimates[estimates.size() / 2], 1000, 5);

    // Freeing the device frees the stream that played on it; decode streams stay.
    ASSERT_TRUE(BASS_SetDevice(device));
    ASSERT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_ChannelPlay(out, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_SetDevice(device));
    EXPECT_NE(BASS_ChannelGetLength(file, BASS_POS_BYTE), QWORD(-1));
    BASS_StreamFree(bus);
    BASS_StreamFree(file);
}

// Opens the "pulse" output for a test, or says why it cannot.
int OpenPulse(const char *sink)
{
    const int device = FindDevice("pulse");
    if (device < 0)
        return -1;
    if (!BASS_Init(device, 48000, 0, nullptr, nullptr) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
        return -1;
    return BASS_SetDevice(DWORD(device)) ? device : -1;
}

// Frees the device a test opened when the test ends, however it ends.
struct FreeDeviceAtEnd {
    int device;
    ~FreeDeviceAtEnd()
    {
        if (BASS_SetDevice(DWORD(device)))
            BASS_Free();
    }
};

TEST_F(AudioDevice, AFileSlowToReadDoesNotHoldUpTheOutputThatPlaysIt)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const SlowAndFast files = OpenSlowAndFast("a", 480000);
    ASSERT_NE(files.slow, 0u);
    const std::string marker = files.marker;
    HSTREAM slow = files.slow, fast = files.fast;

    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    constexpr DWORD kChan = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX;
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, slow, kChan));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, fast, kChan));
    // Source levels and positions are measured inside the output, so the sink need not hear it.
    BASS_ChannelSetAttribute(out, BASS_ATTRIB_VOL, 0.0f);
    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    auto seconds = [](HSTREAM h) { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)); };
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds(fast) > 0.1; }, std::chrono::seconds(5)));

    // The disk stalls for the slow file: it runs on what was read ahead, then falls silent, while the
    // other file goes on in real time.
    testsupport::WriteFile(marker, "");
    const double fast0 = seconds(fast), slow0 = seconds(slow);
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds(fast) - fast0 >= 2.0; }, std::chrono::seconds(20)));
    EXPECT_LT(seconds(slow) - slow0, 1.2);
    BASS_Mixer_ChannelGetLevel(fast);
    BASS_Mixer_ChannelGetLevel(slow);
    const double fastLevel0 = seconds(fast);
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds(fast) - fastLevel0 >= 0.2; }, std::chrono::seconds(20)));
    EXPECT_GT(BASS_Mixer_ChannelGetLevel(fast) & 0xffff, 10000u);
    EXPECT_EQ(BASS_Mixer_ChannelGetLevel(slow) & 0xffff, 0u);

    // A seek of the stalled file returns at once and holds up nothing; the file is at its new place.
    const double fast1 = seconds(fast);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(BASS_ChannelSetPosition(slow, BASS_ChannelSeconds2Bytes(slow, 0.1), BASS_POS_BYTE));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.05);
    EXPECT_DOUBLE_EQ(seconds(slow), 0.1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds(fast) - fast1 >= 0.5; }, std::chrono::seconds(20)));
    EXPECT_DOUBLE_EQ(seconds(slow), 0.1);

    // The disk recovers: the slow file goes on from there.
    std::remove(marker.c_str());
    EXPECT_TRUE(testsupport::WaitFor([&] { return seconds(slow) > 0.6; }, std::chrono::seconds(5)));
    EXPECT_LT(seconds(slow), 5.0);
    BASS_ChannelStop(out);
    BASS_StreamFree(out);
    BASS_StreamFree(slow);
    BASS_StreamFree(fast);
    EXPECT_TRUE(BASS_Free());
}

void CountEnd(HSYNC, DWORD, DWORD, void *user)
{
    ++*static_cast<std::atomic<int> *>(user);
}

TEST_F(AudioDevice, AFilePlayedOnAnOutputReachesItsEnd)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const std::string path = dir / "short.wav";
    WriteWav(path, 44100, 2, 44100 * 3 / 10, Sine(440, 44100, 0.3f));
    HSTREAM file =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    std::atomic<int> ends{0};
    BASS_ChannelSetSync(file, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &CountEnd, &ends);
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    BASS_ChannelSetAttribute(out, BASS_ATTRIB_VOL, 0.0f);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, file, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER));
    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    EXPECT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelIsActive(file) == BASS_ACTIVE_STOPPED; },
                                     std::chrono::seconds(5)));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(BASS_ChannelGetPosition(file, BASS_POS_BYTE), BASS_ChannelGetLength(file, BASS_POS_BYTE));
    // A seek re-arms it, and it plays to the end again.
    ASSERT_TRUE(BASS_ChannelSetPosition(file, 0, BASS_POS_BYTE));
    EXPECT_TRUE(testsupport::WaitFor([&] { return ends.load() == 2; }, std::chrono::seconds(5)));
    BASS_StreamFree(out);
    BASS_StreamFree(file);
    EXPECT_TRUE(BASS_Free());
}

TEST_F(AudioDevice, AStreamPlaysPausesAndStopsOnItsDevice)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const std::string path = dir / "tone.wav";
    WriteWav(path, 44100, 2, 44100 * 10, Sine(440, 44100, 0.3f));
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    // Not decoding: the stream belongs to the current device and is resampled to its rate there.
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_SPEAKER_FRONT);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetDevice(s), DWORD(device));
    float buffer[16];
    EXPECT_EQ(BASS_ChannelGetData(s, buffer, sizeof buffer), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.1f);
    auto seconds = [&] { return BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, BASS_POS_BYTE)); };

    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds() > 0.3; }, std::chrono::seconds(5)));
    // The level is that of what the device plays: after the volume.
    EXPECT_NEAR(double(BASS_ChannelGetLevel(s) & 0xffff), 0.03 * 32768, 0.005 * 32768);
    ASSERT_TRUE(BASS_ChannelPause(s));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PAUSED));
    const double paused = seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(seconds(), paused);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds() > paused + 0.2; }, std::chrono::seconds(5)));
    ASSERT_TRUE(BASS_ChannelStop(s));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    ASSERT_TRUE(BASS_ChannelPlay(s, TRUE));
    EXPECT_LT(seconds(), paused);
    BASS_ChannelStop(s);

    // A stream whose speakers the device lacks is refused.
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_SPEAKER_N(9)), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_SPEAKER);
    BASS_StreamFree(s);
    EXPECT_TRUE(BASS_Free());
}

// The sound server's stream of this process: its "Corked" state and its buffer latency in ms; empty
// when there is none.
struct ServerStreamState {
    bool found = false;
    bool corked = false;
    double bufferMs = -1;
};
ServerStreamState OwnServerStream()
{
    const auto listed = testsupport::RunProcess({"pactl", "list", "sink-inputs"});
    ServerStreamState state, current;
    const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    for (const std::string &line : testsupport::SplitLines(listed.out + "\nSink Input #end")) {
        if (line.rfind("Sink Input #", 0) == 0) {
            if (current.found)
                state = current;
            current = ServerStreamState();
        } else if (line.find("Corked: yes") != std::string::npos) {
            current.corked = true;
        } else if (line.find("Buffer Latency:") != std::string::npos) {
            current.bufferMs = std::atof(line.substr(line.find(':') + 1).c_str()) / 1000.0;
        } else if (line.find(pid) != std::string::npos) {
            current.found = true;
        }
    }
    return state;
}

// Voluntary and forced context switches of every thread of this process so far.
long ContextSwitches()
{
    long total = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        for (const std::string &line : testsupport::SplitLines(testsupport::ReadFile(task.path() / "status")))
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

// An output whose mixer gives nothing but known silence rests: the server stops asking for data and the
// device thread sleeps. Anything added to the chain brings it back at once.
TEST_F(AudioDevice, ASilentOutputRestsAndWakesForSound)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    FreeDeviceAtEnd freeDevice{device};
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    ASSERT_TRUE(testsupport::WaitFor([] { return OwnServerStream().found; }, std::chrono::seconds(5)));
    EXPECT_LT(OwnServerStream().bufferMs, 300) << "the server's own default buffer (seconds) instead of ours";
    // The output plays (its first queue is through). An idle null sink has rendered up to its longest latency
    // ahead, and takes a new stream's data only once that time has passed.
    ASSERT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelGetPosition(out, BASS_POS_BYTE) / 8 > 24000; }));
    // Resting, the device thread sleeps: a second with few wake-ups in the whole process comes.
    EXPECT_TRUE(testsupport::WaitFor(
        [] {
            const long before = ContextSwitches();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return ContextSwitches() - before < 50;
        },
        std::chrono::seconds(10)))
        << "a resting output wakes up all the time";
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(DWORD(device), &info));
    EXPECT_TRUE(info.flags & BASS_DEVICE_ENABLED) << "a resting device is not a lost one";

    const std::string path = dir / "tone.wav";
    WriteWav(path, 48000, 2, 48000 * 4, Sine(440, 48000, 0.3f));
    HSTREAM file = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    BASS_ChannelSetDevice(file, 0);
    const auto added = std::chrono::steady_clock::now();
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, file, 0));
    ASSERT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelGetPosition(file, BASS_POS_BYTE) > 0; },
                                     std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - added, std::chrono::milliseconds(500))
        << "a resting output waited for its probe instead of waking";
    BASS_StreamFree(file);
    BASS_StreamFree(out);
    EXPECT_TRUE(BASS_Free());
}

// Bursts of sound in a recording (stereo): runs above `level` apart by at least `gapFrames` of quiet.
int CountBursts(const std::vector<float> &samples, float level, size_t gapFrames)
{
    int bursts = 0;
    size_t quiet = gapFrames;
    for (size_t f = 0; f + 1 < samples.size(); f += 2) {
        if (std::fabs(samples[f]) > level) {
            if (quiet >= gapFrames)
                ++bursts;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return bursts;
}

// Short sounds started at moments spread over an output's way to rest (its queue still sounding, all
// silence queued, resting, just woken) are each heard: sounds at least 60 ms apart, told apart by the
// quiet between them.
TEST_F(AudioDevice, EverySoundStartedOutOfSilenceIsHeard)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    FreeDeviceAtEnd freeDevice{device};
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    const std::string path = dir / "blip.wav";
    WriteWav(path, 48000, 2, 4800, Sine(1000, 48000, 0.4f));
    const std::string recording = dir / "monitor.raw";
    testsupport::BackgroundProcess parec({"parec", "--device=" + std::string(sink) + ".monitor", "--raw",
                                          "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                          recording},
                                         {}, dir.path());
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ReadRawFloats(recording).size() > 4800; }));
    // The output plays (its first queue is through).
    ASSERT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelGetPosition(out, BASS_POS_BYTE) / 8 > 24000; }));
    int started = 0;
    for (int pauseMs = 60; pauseMs <= 1600; pauseMs += 70) {
        HSTREAM blip = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(blip, 0u);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, blip, BASS_MIXER_CHAN_NORAMPIN));
        ++started;
        ASSERT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelIsActive(blip) == BASS_ACTIVE_STOPPED; }));
        BASS_StreamFree(blip);
        // Pulled whole is heard whole a queue later; the pause is counted from there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + pauseMs));
    }
    int heard = 0;
    testsupport::WaitFor(
        [&] {
            heard = CountBursts(testsupport::ReadRawFloats(recording), 0.1f, 1920);
            return heard >= started;
        },
        std::chrono::seconds(5));
    parec.Stop(SIGINT);
    EXPECT_EQ(heard, started);
    BASS_StreamFree(out);
}

// The program's chain on the test's sink: a bus at 96 kHz mixed into an output at 48 kHz that plays a bed (its
// left channel tells its frame, see SawProc), heard at the sink's monitor through a long recording buffer
// (a short one loses what the server rewinds).
struct BedOnTheSink {
    explicit BedOnTheSink(const testsupport::TempDir &dir)
        : sink(std::getenv("QUENBAR_TEST_PULSE_SINK")), device(OpenPulse(sink.c_str())), freeDevice{device}
    {
        bus = BASS_Mixer_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE);
        BASS_ChannelSetDevice(bus, 0);
        out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        BASS_Mixer_StreamAddChannel(out, bus, BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER);
        bed = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SawProc, &bedFrame);
        BASS_ChannelSetDevice(bed, 0);
        BASS_Mixer_StreamAddChannel(out, bed, BASS_MIXER_CHAN_NORAMPIN);
        BASS_ChannelPlay(out, FALSE);
        recording = dir / "monitor.raw";
        parec = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                     "--rate=48000", "--channels=2", "--latency-msec=2000", recording},
            testsupport::Environment{}, dir.path());
    }
    ~BedOnTheSink()
    {
        parec->Stop(SIGINT);
        BASS_StreamFree(bed);
        BASS_StreamFree(out);
        BASS_StreamFree(bus);
    }
    // The device opened, the bed played for a second, and the monitor's recording began (on a busy machine
    // the recorder may connect later than that: a sound played before it would not be in the recording).
    bool Ready()
    {
        return device > 1 && testsupport::WaitFor([&] { return Pulled() > 48000; }) &&
               testsupport::WaitFor([&] { return !testsupport::ReadRawFloats(recording).empty(); },
                                    std::chrono::seconds(30));
    }
    // The output's frames so far (the bed's frame when nothing else moves it).
    long Pulled() const { return long(BASS_ChannelGetPosition(out, BASS_POS_BYTE) / 8); }
    // Waits until the monitor has recorded the bed for `seconds` more.
    bool Record(double seconds)
    {
        const size_t need = testsupport::ReadRawFloats(recording).size() + size_t(seconds * 96000);
        return testsupport::WaitFor([&] { return testsupport::ReadRawFloats(recording).size() >= need; },
                                    std::chrono::seconds(30));
    }
    // The bed's frame that was heard with monitor frame `f`.
    static long BedFrameAt(const std::vector<float> &heard, size_t f)
    {
        return std::lround((heard[2 * f] - 0.05f) / 0.1f * 48000.0f);
    }
    // How far `to` comes after `from` in the bed's one-second saw (before it: below 0).
    static long SawDistance(long from, long to) { return ((to - from) % 48000 + 72000) % 48000 - 24000; }

    const std::string sink;
    const int device;
    FreeDeviceAtEnd freeDevice;
    long bedFrame = 0;
    HSTREAM bus = 0, out = 0, bed = 0;
    std::string recording;
    std::unique_ptr<testsupport::BackgroundProcess> parec;
};

// Sounds started while the output plays a bed are not queued behind what the output has queued: each is
// written into that queue from a few milliseconds ahead of what is being played, and heard whole. The bed's
// saw tells where each came.
TEST_F(AudioDevice, SoundsStartedOverABedAreWrittenIntoTheQueueAndHeardWhole)
{
    QB_REQUIRE_PULSE();
    BedOnTheSink chain(dir);
    ASSERT_TRUE(chain.Ready());
    // A 50 Hz sine from phase 0, right only: a start that loses its first milliseconds begins with a step.
    const std::string path = dir / "jingle.wav";
    WriteWav(path, 48000, 2, 14400,
             [](long f, int c) { return c == 1 ? 0.4f * float(std::sin(2 * kPi * 50 * f / 48000.0)) : 0.0f; });
    constexpr int kStarts = 5;
    constexpr long kDeepestQueue = 24000;
    std::vector<long> startedAt;
    for (int i = 0; i < kStarts; ++i) {
        HSTREAM jingle = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(jingle, 0u);
        startedAt.push_back(chain.Pulled());
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, jingle, BASS_MIXER_CHAN_NORAMPIN));
        ASSERT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelIsActive(jingle) == BASS_ACTIVE_STOPPED; }));
        BASS_StreamFree(jingle);
        // Each start is heard ahead of the output's mix by the queue, which a busy machine deepens: the next
        // waits for more than the deepest queue the checks allow, or two sounds may be heard as one.
        const long ended = chain.Pulled();
        ASSERT_TRUE(testsupport::WaitFor([&] { return chain.Pulled() > ended + kDeepestQueue + 4800; }));
    }
    ASSERT_TRUE(chain.Record(0.5));
    const std::vector<float> heard = testsupport::ReadRawFloats(chain.recording);
    const auto runs = Runs(heard, 1, 0.002f);
    ASSERT_EQ(runs.size(), size_t(kStarts)) << "each sound is heard once";
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        const size_t first = runs[size_t(i)].first;
        // The first frame heard is the sine's first (a few thousandths), not a step into its middle.
        EXPECT_LT(std::fabs(heard[2 * first + 1]), 0.01f) << "the start lost its first milliseconds";
        EXPECT_NEAR(double(runs[size_t(i)].second - first), 14400.0, 96.0) << "heard whole";
        const long queued =
            BedOnTheSink::SawDistance(startedAt[size_t(i)] % 48000, BedOnTheSink::BedFrameAt(heard, first));
        EXPECT_LT(queued, -2400) << "heard " << queued << " frames from the bed frame pulled when it started: "
                                 << "behind the queue";
        EXPECT_GT(queued, -kDeepestQueue)
            << "heard " << -queued << " frames before the bed frame pulled when it started";
    }
}

// A sound stopped and started again 0.1 s later is heard stopped, with quiet between: what was queued of it
// before the stop is never heard beside the new start. The stop is written into the queue too.
TEST_F(AudioDevice, ASoundStoppedAndStartedAgainIsNeverHeardTwice)
{
    QB_REQUIRE_PULSE();
    BedOnTheSink chain(dir);
    ASSERT_TRUE(chain.Ready());
    const std::string path = dir / "tone.wav";
    WriteWav(path, 48000, 2, 48000 * 5,
             [](long f, int c) { return c == 1 ? 0.4f * float(std::sin(2 * kPi * 1000 * f / 48000.0)) : 0.0f; });
    HSTREAM tone = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(tone, 0u);
    constexpr int kRestarts = 5;
    std::vector<long> stoppedAt;
    for (int i = 0; i < kRestarts; ++i) {
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, tone, BASS_MIXER_CHAN_NORAMPIN));
        long from = chain.Pulled();
        ASSERT_TRUE(testsupport::WaitFor([&] { return chain.Pulled() > from + 9600; }));
        // As a player stops: silenced, out of the bus, back to its start; and starts again 0.1 s later.
        stoppedAt.push_back(chain.Pulled());
        BASS_ChannelSetAttribute(tone, BASS_ATTRIB_VOL, 0.0f);
        BASS_ChannelStop(tone);
        ASSERT_TRUE(BASS_Mixer_ChannelRemove(tone));
        BASS_ChannelSetPosition(tone, 0, BASS_POS_BYTE);
        BASS_ChannelSetAttribute(tone, BASS_ATTRIB_VOL, 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain.bus, tone, BASS_MIXER_CHAN_NORAMPIN));
        from = chain.Pulled();
        ASSERT_TRUE(testsupport::WaitFor([&] { return chain.Pulled() > from + 9600; }));
        BASS_ChannelStop(tone);
        BASS_Mixer_ChannelRemove(tone);
        BASS_ChannelSetPosition(tone, 0, BASS_POS_BYTE);
        from = chain.Pulled();
        ASSERT_TRUE(testsupport::WaitFor([&] { return chain.Pulled() > from + 9600; }));
    }
    ASSERT_TRUE(chain.Record(0.5));
    const std::vector<float> heard = testsupport::ReadRawFloats(chain.recording);
    // Each round: the tone, quiet, the tone again, quiet. Quiet shorter than 20 ms counts as none.
    const auto runs = Runs(heard, 1, 0.01f, 960);
    ASSERT_EQ(runs.size(), size_t(2 * kRestarts)) << "a stopped sound was heard beside its new start";
    for (int i = 0; i < kRestarts; ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        const size_t stopHeard = runs[size_t(2 * i)].second;
        const long late =
            BedOnTheSink::SawDistance(stoppedAt[size_t(i)] % 48000, BedOnTheSink::BedFrameAt(heard, stopHeard));
        EXPECT_LT(late, -2400) << "the stop was heard behind the queue:";
        EXPECT_GT(late, -24000) << "the stop was heard " << late << " frames after the bed frame pulled when it came";
    }
    BASS_StreamFree(tone);
}

std::mutex g_messagesMutex;
std::vector<std::string> g_messages;
void KeepLibraryMessage(const char *text)
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.push_back(text);
}
std::vector<std::string> UnderrunReports()
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    std::vector<std::string> found;
    for (const auto &m : g_messages)
        if (m.find("underruns since the last report") != std::string::npos)
            found.push_back(m);
    return found;
}

// A stream that stalls the device thread when told to: each stall makes the server run dry.
struct Staller {
    std::atomic<int> stalls{0};
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *self = static_cast<Staller *>(user);
        if (self->stalls.load() > 0) {
            self->stalls.fetch_sub(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        float *samples = static_cast<float *>(buffer);
        for (DWORD i = 0; i < length / sizeof(float); ++i)
            samples[i] = 0.2f;
        return length;
    }
};

// Underruns go to the log with their count, at most once a minute; what is left is told when the device
// closes.
TEST_F(AudioDevice, UnderrunsAreReportedWithTheirCountAtMostOnceAMinute)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.clear();
    }
    QBAUDIO_SetLibraryMessageHandler(&KeepLibraryMessage);
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    FreeDeviceAtEnd freeDevice{device};
    Staller staller;
    HSTREAM s = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, &Staller::Proc, &staller);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    staller.stalls = 1;
    ASSERT_TRUE(testsupport::WaitFor([] { return !UnderrunReports().empty(); }, std::chrono::seconds(10)))
        << "an underrun went unreported";
    EXPECT_EQ(UnderrunReports().size(), 1u);
    EXPECT_NE(UnderrunReports()[0].find("sound device " + std::to_string(device) + ": "), std::string::npos)
        << UnderrunReports()[0];

    staller.stalls = 2;
    ASSERT_TRUE(testsupport::WaitFor([&] { return staller.stalls.load() == 0; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(UnderrunReports().size(), 1u) << "a second report within the minute";
    ASSERT_TRUE(BASS_SetDevice(DWORD(device)));
    EXPECT_TRUE(BASS_Free());
    ASSERT_TRUE(testsupport::WaitFor([] { return UnderrunReports().size() == 2; }, std::chrono::seconds(5)));
    const std::string last = UnderrunReports()[1];
    const int count = std::atoi(last.substr(last.find(": ") + 2).c_str());
    EXPECT_GE(count, 1) << last;
    QBAUDIO_SetLibraryMessageHandler(nullptr);
}

TEST_F(AudioDevice, ABusSharedWithAPulledOutputIsNotHeldUpByASlowFile)
{
    QB_REQUIRE_PULSE();
    const char *sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
    const SlowAndFast files = OpenSlowAndFast("b", 960000);
    ASSERT_NE(files.slow, 0u);
    const std::string marker = files.marker;
    HSTREAM slow = files.slow, fast = files.fast;

    // A bus with both files, split to a system output and to an output pulled every 100 ms (a "dummy").
    constexpr DWORD kMixer = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE;
    constexpr DWORD kLink = BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER;
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, kMixer);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, slow, kLink | BASS_MIXER_CHAN_NORAMPIN));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, fast, kLink | BASS_MIXER_CHAN_NORAMPIN));
    HSTREAM toSystem = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM toDummy = BASS_Split_StreamCreate(bus, BASS_STREAM_DECODE, nullptr);
    HSTREAM dummy = BASS_Mixer_StreamCreate(48000, 2, kMixer);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(dummy, toDummy, kLink));
    const int device = OpenPulse(sink);
    ASSERT_GT(device, 1);
    HSTREAM out = BASS_Mixer_StreamCreate(48000, 2, BASS_SPEAKER_FRONT | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(out, toSystem, kLink));
    BASS_ChannelSetAttribute(out, BASS_ATTRIB_VOL, 0.0f);

    std::atomic<bool> quit{false};
    std::atomic<double> slowestPull{0};
    std::thread watchdog([&] {
        std::vector<float> buffer(2 * 4800);
        while (!quit) {
            const auto t0 = std::chrono::steady_clock::now();
            BASS_ChannelGetData(dummy, buffer.data(), DWORD(buffer.size() * 4));
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            slowestPull = std::max(slowestPull.load(), took);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ASSERT_TRUE(BASS_ChannelPlay(out, FALSE));
    auto seconds = [](HSTREAM h) { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)); };
    ASSERT_TRUE(testsupport::WaitFor([&] { return seconds(fast) > 0.1; }, std::chrono::seconds(5)));

    testsupport::WriteFile(marker, "");
    const double fast0 = seconds(fast);
    // Both outputs go on: the system output plays on, the pulled one without waiting for the disk.
    EXPECT_TRUE(testsupport::WaitFor([&] { return seconds(fast) - fast0 >= 2.0; }, std::chrono::seconds(20)));
    EXPECT_LT(slowestPull.load(), 0.1);
    std::remove(marker.c_str());
    quit = true;
    watchdog.join();
    BASS_ChannelStop(out);
    for (HSTREAM h : {out, dummy, toSystem, toDummy, bus, slow, fast})
        BASS_StreamFree(h);
    EXPECT_TRUE(BASS_Free());
}

} // namespace

namespace {
std::atomic<int> g_libraryMessages{0};
void CountLibraryMessage(const char *text)
{
    if (text && *text)
        ++g_libraryMessages;
}
} // namespace

// Without a reachable sound server or JACK server the sound libraries complain as the devices are
// listed; their messages reach the program's handler, and nothing of them the console.
TEST(AudioLibraryMessages, GoToTheHandlerNotToTheConsole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
            unsetenv("JACK_DEFAULT_SERVER");
            QBAUDIO_SetLibraryMessageHandler(&CountLibraryMessage);
            BASS_DEVICEINFO info;
            BASS_GetDeviceInfo(1, &info);
            std::fprintf(stderr, "routed %d", g_libraryMessages.load() > 0 ? 1 : 0);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^routed 1$");
}

namespace {
// As a handler that writes a log file may leave it.
void ClobberErrno(const char *)
{
    errno = 0;
}
} // namespace

// ALSA reports a missing sequencer device by its message and then -errno: whatever the handler does
// with the message, the open still fails instead of handing out no sequencer as a success.
TEST(AudioLibraryMessages, AHandlerLeavesTheLibrariesErrorsAsTheyWere)
{
    if (access("/dev/snd/seq", F_OK) == 0)
        QB_NOT_ON_THIS_MACHINE("this machine has an ALSA sequencer");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QBAUDIO_SetLibraryMessageHandler(&ClobberErrno);
            snd_seq_t *seq = nullptr;
            const int result = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
            std::fprintf(stderr, "result %s, handle %s", result < 0 ? "failed" : "ok", seq ? "set" : "none");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "result failed, handle none$");
}

// The device list is made once, while no sound server runs; one that starts later still makes the
// default device enabled and openable (a desktop session whose sound server comes after the program). The
// server is looked at in the background, so a call after it came up sees it.
TEST(AudioDefaultDevice, ASoundServerThatComesLaterMakesItUsable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Its folder goes with this process; the child that uses it stops the server before it ends.
    testsupport::PrivatePulseServer server;
    EXPECT_EXIT(
        {
            for (const auto &[name, value] : server.ClientEnvironment())
                setenv(name.c_str(), value.c_str(), 1);
            setenv("JACK_DEFAULT_SERVER", "quenbar-no-such-server", 1);
            setenv("JACK_NO_START_SERVER", "1", 1);
            BASS_DEVICEINFO info{};
            const bool listed = BASS_GetDeviceInfo(1, &info);
            const bool enabledBefore = listed && (info.flags & BASS_DEVICE_ENABLED);
            const bool openedBefore = BASS_Init(1, 48000, 0, nullptr, nullptr);
            const bool started = server.Start();
            const bool enabledAfter = testsupport::WaitFor(
                [&] { return BASS_GetDeviceInfo(1, &info) && (info.flags & BASS_DEVICE_ENABLED); });
            const bool openedAfter = BASS_Init(1, 48000, 0, nullptr, nullptr);
            const bool runs = openedAfter && BASS_GetDeviceInfo(1, &info) && (info.flags & BASS_DEVICE_ENABLED);
            if (openedAfter)
                BASS_Free();
            server.Stop();
            std::fprintf(stderr, "listed %d, before %d %d, server %d, after %d %d %d", listed, enabledBefore,
                         openedBefore, started, enabledAfter, openedAfter, runs);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "listed 1, before 0 0, server 1, after 1 1 1$");
}
