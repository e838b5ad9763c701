// End to end: a bus routed to a system output on the PulseAudio null sink is heard on its monitor.
#include "AudioTestEnvironment.h"
#include "QuenbarApp.h"
#include "QuenbarAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <thread>

#include <unistd.h>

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
    // The tone arrives, not louder than it was made. Its exact level also depends on how the sound
    // server maps the device's channels, which is the engine's and the server's business.
    const double peak = PeakOf(heard);
    EXPECT_GT(peak, 0.15);
    EXPECT_LT(peak, 0.31);
}

TEST(PulseOutput, TwoOutputsShareOneDevice)
{
    if (!std::getenv("QUENBAR_TEST_PULSE_SINK"))
        GTEST_SKIP() << "needs the PulseAudio server that scripts/test starts";
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    mixerChannelConfig front;
    front.caption = "Front";
    mixerChannelConfig rear = front;
    rear.caption = "Rear";
    rear.channel1 = 2;
    rear.channel2 = 3;
    auto *first = new qbrAudioOutput("Front");
    auto *second = new qbrAudioOutput("Rear");
    app.m_hardwareOutputs = {first, second};
    ASSERT_TRUE(first->Init(front, true));
    ASSERT_TRUE(second->Init(rear, true)) << "the device is already open for the first output";

    fx.ClearLog();
    first->UnInit();
    EXPECT_TRUE(fx.LogHas("device not freed because needed by system output Rear (index: 1, uuid: systemdefault, "
                          "channels: 2 and 3"));
    EXPECT_FALSE(fx.LogHas("device freed because no other output uses it"));
    fx.ClearLog();
    second->UnInit();
    EXPECT_TRUE(fx.LogHas("device freed because no other output uses it"));
}
