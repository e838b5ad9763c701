// System outputs on the PulseAudio server of the test run: a bus heard end to end on a null sink's
// monitor, two outputs on one device, and the watchdog following its device.
#include "AudioTestEnvironment.h"
#include "QuenbarApp.h"
#include "QuenbarAudio.h"

#include <bassmix.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <thread>

#include <unistd.h>

namespace {

struct Sine {
    double phase = 0;
    double step = 2 * M_PI * 440.0 / 48000.0;
    float amplitude = 0.3f;
};

DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *sine = static_cast<Sine *>(user);
    float *samples = static_cast<float *>(buffer);
    for (DWORD frame = 0; frame < length / (2 * sizeof(float)); ++frame) {
        const float v = sine->amplitude * static_cast<float>(std::sin(sine->phase));
        sine->phase += sine->step;
        samples[2 * frame] = samples[2 * frame + 1] = v;
    }
    return length;
}

// The peak of a recorded file as sox measures it, or -1.
double PeakOf(const std::string &path)
{
    const auto result = testsupport::RunProcess({"sox", path, "-n", "stat"});
    std::smatch m;
    static const std::regex peak(R"(Maximum amplitude:\s+([0-9.]+))");
    if (!std::regex_search(result.err, m, peak))
        return -1;
    return std::stod(m[1]);
}

} // namespace

TEST(PulseOutput, BusIsHeardOnTheNullSinkMonitor)
{
    if (!std::getenv("QUENBAR_TEST_PULSE_SINK"))
        GTEST_SKIP() << "needs the PulseAudio server that scripts/test starts";
    // A null sink of its own, so that other tests playing at the same time are not heard here.
    const std::string sink = "qbr_channels_" + std::to_string(getpid());
    const auto loaded =
        testsupport::RunProcess({"pactl", "load-module", "module-null-sink", "sink_name=" + sink, "rate=48000"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    struct Unload {
        std::string module;
        ~Unload() { testsupport::RunProcess({"pactl", "unload-module", module}); }
    } unload{loaded.out.substr(0, loaded.out.find_first_of("\r\n"))};
    // New sound server streams of this process go to that sink.
    setenv("PULSE_SINK", sink.c_str(), 1);

    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();

    auto *output = new qbrAudioOutput("Main out");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config; // the system's default device, which plays on the sink above
    config.samplerate = 48000;
    ASSERT_TRUE(output->Init(config, true)) << (fx.LogLines().empty() ? wxString() : fx.LogLines().back());

    auto *bus = new outputVirtual("bus");
    bus->routeKey = "e2e";
    app.AddVirtualOutput(bus);
    ASSERT_EQ(bus->connections.size(), 1u);
    Sine sine;
    HSTREAM tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, &sine);
    BASS_ChannelSetDevice(tone, 0);

    testsupport::TempDir dir;
    const std::string silent = dir / "before.wav";
    const std::string heard = dir / "heard.wav";
    auto record = [&](const std::string &file) {
        testsupport::BackgroundProcess parec(
            {"parec", "--device=" + sink + ".monitor", "--file-format=wav", "--rate=48000", "--channels=2", file}, {},
            dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        parec.Stop(SIGINT);
    };

    record(silent);
    ASSERT_TRUE(bus->AddSource(tone));
    record(heard);
    bus->RemoveSource(tone);
    BASS_StreamFree(tone);
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SINK");

    // Left for a person to listen to when the level is off.
    testsupport::WriteFile(testsupport::ArtifactsDir() + "/channels-null-sink.wav", testsupport::ReadFile(heard));
    EXPECT_LT(PeakOf(silent), 0.01) << "nothing plays before the bus has a source";
    // The tone arrives at the level it was made: a stereo output is not downmixed by the server.
    const double peak = PeakOf(heard);
    EXPECT_NEAR(peak, 0.3, 0.02);
}

TEST(PulseOutput, TwoOutputsShareOneDevice)
{
    if (!std::getenv("QUENBAR_TEST_PULSE_SINK"))
        GTEST_SKIP() << "needs the PulseAudio server that scripts/test starts";
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    // Two mono outputs on the two channels of one stereo device.
    mixerChannelConfig left;
    left.caption = "Left";
    left.channelconfig = "mono";
    left.channel1 = 0;
    left.channel2 = 0;
    mixerChannelConfig right = left;
    right.caption = "Right";
    right.channel1 = 1;
    right.channel2 = 1;
    auto *first = new qbrAudioOutput("Left");
    auto *second = new qbrAudioOutput("Right");
    app.m_hardwareOutputs = {first, second};
    ASSERT_TRUE(first->Init(left, true));
    ASSERT_TRUE(second->Init(right, true)) << "the device is already open for the first output";

    fx.ClearLog();
    first->UnInit();
    EXPECT_TRUE(fx.LogHas("device not freed because needed by system output Right (index: 1, uuid: systemdefault, "
                          "channels: 1 and 1"));
    EXPECT_FALSE(fx.LogHas("device freed because no other output uses it"));
    fx.ClearLog();
    second->UnInit();
    EXPECT_TRUE(fx.LogHas("device freed because no other output uses it"));
}

namespace {

// The default device as the watchdog sees it: present, enabled or not as the test says.
bool g_deviceEnabled = true;
BOOL FakeDeviceInfo(DWORD device, BASS_DEVICEINFO *info)
{
    if (!BASS_GetDeviceInfo(device, info))
        return FALSE;
    info->flags = g_deviceEnabled ? (info->flags | BASS_DEVICE_ENABLED) : (info->flags & ~BASS_DEVICE_ENABLED);
    return TRUE;
}

} // namespace

TEST(PulseOutput, WatchdogStopsAndRestartsAnOutputWithItsDevice)
{
    if (!std::getenv("QUENBAR_TEST_PULSE_SINK"))
        GTEST_SKIP() << "needs the PulseAudio server that scripts/test starts";
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    g_deviceEnabled = true;
    struct Restore {
        qbrAudioOutput::DeviceInfoFunction previous = qbrAudioOutput::watchdogDeviceInfo;
        ~Restore() { qbrAudioOutput::watchdogDeviceInfo = previous; }
    } restore;
    qbrAudioOutput::watchdogDeviceInfo = &FakeDeviceInfo;

    auto *output = new qbrAudioOutput("Main out");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.volume = 80;
    ASSERT_TRUE(output->Init(config, false));
    output->SetMute(true);
    output->SetPan(0.5f);
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);
    ASSERT_TRUE(bus->ConnectOutput(0));

    output->WatchdogTick();
    EXPECT_TRUE(output->IsStarted()) << "an enabled device is left playing";

    g_deviceEnabled = false;
    output->WatchdogTick();
    EXPECT_FALSE(output->IsStarted()) << "a disabled device stops the output";
    EXPECT_EQ(output->GetMixerStream(), 0u);
    output->WatchdogTick();
    EXPECT_FALSE(output->IsStarted()) << "no restart while the device stays disabled";

    g_deviceEnabled = true;
    output->WatchdogTick();
    ASSERT_TRUE(output->IsStarted());
    EXPECT_TRUE(output->IsMuted());
    EXPECT_EQ(output->GetVolume(), 80);
    float volume = -1, pan = -1;
    BASS_ChannelGetAttribute(output->GetMixerStream(), BASS_ATTRIB_VOL, &volume);
    BASS_ChannelGetAttribute(output->GetMixerStream(), BASS_ATTRIB_PAN, &pan);
    EXPECT_EQ(volume, 0.0f) << "still muted after the restart";
    EXPECT_EQ(pan, 0.5f);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(bus->connections[0].split), output->GetMixerStream())
        << "the bus feeds the new mixer";
    EXPECT_TRUE(fx.boxes.empty());
}
