// System outputs on the PulseAudio server of the test run: a bus heard end to end on a null sink's
// monitor, two outputs on one device, and the watchdog following its device.
#include "AudioTestEnvironment.h"
#include "NullSink.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"

#include <bassmix.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <csignal>
#include <regex>
#include <thread>

#include <unistd.h>

namespace {

double PeakOf(const std::vector<float> &samples)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// Index of the first sample above `level`, plus one; 0 when there is none.
size_t FirstAbove(const std::vector<float> &samples, float level)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > level)
            return i + 1;
    return 0;
}

// How many streams of the sound server play on the named sink.
int SinkInputsOn(const std::string &sinkName)
{
    const auto sinks = testsupport::RunProcess({"pactl", "list", "short", "sinks"});
    std::string index;
    for (const std::string &line : testsupport::SplitLines(sinks.out)) {
        const auto fields = line.find('\t');
        if (fields != std::string::npos && line.compare(fields + 1, sinkName.size() + 1, sinkName + "\t") == 0)
            index = line.substr(0, fields);
    }
    if (index.empty())
        return 0;
    int count = 0;
    const auto inputs = testsupport::RunProcess({"pactl", "list", "short", "sink-inputs"});
    for (const std::string &line : testsupport::SplitLines(inputs.out)) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (first != std::string::npos && line.substr(first + 1, second - first - 1) == index)
            ++count;
    }
    return count;
}

} // namespace

TEST(PulseOutput, BusIsHeardOnTheNullSinkMonitor)
{
    QB_REQUIRE_PULSE();
    // A null sink of its own, so that other tests playing at the same time are not heard here.
    testsupport::OwnNullSink ownSink("qbr_channels_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;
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
    // Records the sink's monitor as raw float frames until `enough` holds for what was recorded.
    auto record = [&](const std::string &file, const std::function<bool(const std::vector<float> &)> &enough) {
        testsupport::BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                              "--rate=48000", "--channels=2", file},
                                             {}, dir.path());
        std::vector<float> samples;
        testsupport::WaitFor([&] { return enough(samples = testsupport::ReadRawFloats(file)); }, std::chrono::seconds(20));
        parec.Stop(SIGINT);
        return samples;
    };
    constexpr size_t kHalfSecond = 48000; // samples of both channels

    const auto silent = record(dir / "before.raw", [](const auto &s) { return s.size() >= kHalfSecond; });
    ASSERT_TRUE(bus->AddSource(tone));
    // The output's stream runs on the test's sink before anything is expected there.
    ASSERT_TRUE(testsupport::WaitFor([&] { return SinkInputsOn(sink) > 0; })) << "no stream plays on " << sink;
    // Once the tone arrives, another half second of it is taken; a silent output never gets there.
    size_t toneAt = 0;
    const auto heard = record(dir / "heard.raw", [&](const auto &s) {
        if (toneAt == 0)
            toneAt = FirstAbove(s, 0.1f);
        return toneAt > 0 && s.size() >= toneAt + kHalfSecond;
    });
    bus->RemoveSource(tone);
    BASS_StreamFree(tone);
    unsetenv("PULSE_SINK");

    // Left for a person to listen to when the level is off.
    testsupport::WriteFile(testsupport::ArtifactsDir() + "/channels-null-sink.raw", testsupport::ReadFile(dir / "heard.raw"));
    ASSERT_GE(silent.size(), kHalfSecond) << "the recorder did not run";
    EXPECT_LT(PeakOf(silent), 0.01) << "nothing plays before the bus has a source";
    ASSERT_GT(toneAt, 0u) << "the tone never arrived (peak " << PeakOf(heard) << ")";
    // The tone arrives at the level it was made: a stereo output is not downmixed by the server.
    EXPECT_NEAR(PeakOf(heard), 0.3, 0.02);
}

TEST(PulseOutput, TwoOutputsShareOneDevice)
{
    QB_REQUIRE_PULSE();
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
    QB_REQUIRE_PULSE();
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

// A device that is listed and enabled but refuses the output (here: a rate nothing plays at). The
// watchdog tries it at every tick; it shows no box and logs the failing attempt once, not at every tick.
TEST(PulseOutput, TheWatchdogLogsItsFailingRetriesOnceAndShowsNoBox)
{
    QB_REQUIRE_PULSE();
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    auto *output = new qbrAudioOutput("Main out");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.samplerate = 10000000;
    ASSERT_FALSE(output->Init(config, true));
    EXPECT_TRUE(fx.boxes.empty());
    fx.ClearLog();
    for (int tick = 0; tick < 4; ++tick)
        output->WatchdogTick();
    EXPECT_FALSE(output->IsStarted());
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    const auto count = [&](const wxString &start) {
        int n = 0;
        for (const wxString &line : fx.LogLines())
            n += line.StartsWith(start) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("try to init output Main out"), 1) << "each failing attempt was logged";
    EXPECT_EQ(count("Error on opening output: Could not initialize device."), 1);

    // A start is a change: the next failing attempt is logged again.
    ASSERT_TRUE(output->Init(mixerChannelConfig(), true));
    output->UnInit();
    fx.ClearLog();
    output->WatchdogTick();
    output->WatchdogTick();
    EXPECT_TRUE(output->IsStarted()) << "the watchdog started the device again";
    EXPECT_EQ(count("output started correctly"), 1);
    EXPECT_TRUE(fx.boxes.empty());
}
