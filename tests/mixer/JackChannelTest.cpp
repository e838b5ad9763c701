// Outputs and inputs on the multi-channel driver, over a JACK server of the test's own.
#include "AudioTestEnvironment.h"
#include "JackTestServer.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/AudioPluginBass.h"

#include <bassasio.h>

#include <gtest/gtest.h>

namespace {

using testsupport::JackProbe;
using testsupport::JackTestServer;
using testsupport::WaitFor;

class JackChannels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << "jackd did not start:\n" << server.Log(); }

    mixerChannelConfig AsioConfig(const wxString &caption, int channel1, int channel2, int volume = 100,
                                  int rate = 48000)
    {
        mixerChannelConfig config;
        config.driver = "asio";
        config.uuid = "jack:" + server.name();
        config.caption = caption;
        config.devicecaption = "JACK";
        config.channelconfig = channel2 >= 0 ? "stereo" : "mono";
        config.channel1 = channel1;
        config.channel2 = channel2;
        config.volume = volume;
        config.samplerate = rate;
        return config;
    }

    qbrAudioOutput *AddOutput(const mixerChannelConfig &config)
    {
        auto *output = new qbrAudioOutput(config.caption);
        app.m_hardwareOutputs.push_back(output);
        output->Init(config, false);
        return output;
    }

    // A bus playing a constant into the given outputs.
    outputVirtual *AddBus(std::initializer_list<unsigned> outputs)
    {
        auto *bus = new outputVirtual("bus");
        app.m_buses.push_back(bus);
        EXPECT_TRUE(bus->AddSource(MakeConstantStream(&level)));
        for (unsigned o : outputs)
            EXPECT_TRUE(bus->ConnectOutput(o));
        return bus;
    }

    // Peaks the probe hears on its inputs over a few fresh periods. The periods under way when a change was
    // made may still carry what was written before it, so they are let pass first.
    std::vector<float> Heard(JackProbe &probe, int ports = 4)
    {
        const long changed = probe.Cycles();
        WaitFor([&] { return probe.Cycles() > changed + 4; });
        probe.ResetPeaks();
        const long cycles = probe.Cycles();
        WaitFor([&] { return probe.Cycles() > cycles + 20; });
        std::vector<float> peaks;
        for (int i = 0; i < ports; ++i)
            peaks.push_back(probe.Peak(i));
        return peaks;
    }

    JackTestServer server;
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    float level = 0.4f;
};

TEST_F(JackChannels, TwoStereoOutputsReachTheirPortsAtTheirVolumeAndShareTheDevice)
{
    JackProbe probe(server.name(), 4, 0);
    ASSERT_TRUE(probe.Open());
    qbrAudioOutput *a = AddOutput(AsioConfig("A", 0, 1));
    qbrAudioOutput *b = AddOutput(AsioConfig("B", 2, 3, 50));
    ASSERT_TRUE(a->IsStarted());
    ASSERT_TRUE(b->IsStarted());
    EXPECT_EQ(a->GetWatchdogInterval(), 500);
    EXPECT_EQ(a->GetDisplayName(), "JACK (1,2)");
    AddBus({0, 1});
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(probe.Connect("quenbar:playback_" + std::to_string(i + 1), probe.InputName(i)));

    ASSERT_TRUE(WaitFor([&] { return probe.Peak(3) > 0.15f; }));
    std::vector<float> peaks = Heard(probe);
    EXPECT_NEAR(peaks[0], 0.4f, 0.01f);
    EXPECT_NEAR(peaks[1], 0.4f, 0.01f);
    EXPECT_NEAR(peaks[2], 0.2f, 0.01f);
    EXPECT_NEAR(peaks[3], 0.2f, 0.01f);
    EXPECT_NEAR(a->GetLevel(1), 40, 2);
    EXPECT_NEAR(b->GetLevel(2), 20, 2);

    // Mute acts on the device's channels, which is where an output of this driver has its volume.
    b->SetMute(true);
    peaks = Heard(probe);
    EXPECT_EQ(peaks[2], 0.0f);
    EXPECT_NEAR(peaks[0], 0.4f, 0.01f);
    b->SetMute(false);
    b->SetVolume(25);
    peaks = Heard(probe);
    EXPECT_NEAR(peaks[3], 0.1f, 0.01f);

    // Releasing one output restarts the device for the other; the last one frees it.
    fx.ClearLog();
    a->UnInit();
    EXPECT_TRUE(fx.LogHas("device not freed .. restarted"));
    EXPECT_TRUE(fx.LogHas("checked 4 output channels if they are active or the asio device can be freed"));
    peaks = Heard(probe);
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_NEAR(peaks[3], 0.1f, 0.01f);
    fx.ClearLog();
    b->UnInit();
    EXPECT_TRUE(fx.LogHas("device freed"));
    EXPECT_FALSE(BASS_ASIO_SetDevice(0)) << "the device was freed";
}

TEST_F(JackChannels, AChannelTakenByAnotherOutputLeavesTheOutputUnset)
{
    JackProbe probe(server.name(), 1, 0);
    qbrAudioOutput *a = AddOutput(AsioConfig("A", 0, 1));
    ASSERT_TRUE(a->IsStarted());
    AddBus({0});
    ASSERT_TRUE(probe.Connect("quenbar:playback_1", probe.InputName(0)));

    struct Case {
        const char *name;
        int channel1, channel2;
        const char *reason;
    };
    const Case cases[] = {
        {"first channel taken", 1, 2, "Choosen channel one is active at another output."},
        {"second channel taken", 3, 0, "Choosen channel two is active at another output."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx.boxes.clear();
        auto *other = new qbrAudioOutput("C");
        EXPECT_FALSE(other->Init(AsioConfig("C", c.channel1, c.channel2), false));
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].caption, "Output error");
        EXPECT_NE(fx.boxes[0].message.Find(c.reason), wxNOT_FOUND) << fx.boxes[0].message;
        EXPECT_NE(fx.boxes[0].message.Find("Driver: asio"), wxNOT_FOUND);
        const mixerChannelConfig config = other->GetConfig();
        EXPECT_EQ(config.driver, "unset");
        EXPECT_EQ(config.channel1, -1);
        EXPECT_EQ(config.channel2, -1);
        EXPECT_EQ(config.devicecaption, "unconfigured device");
        // Not retried, and the channels it tried are free again.
        other->WatchdogTick();
        EXPECT_FALSE(other->IsStarted());
        EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 3), DWORD(BASS_ASIO_ACTIVE_DISABLED));
        delete other;
        // The device kept running for the first output.
        ASSERT_TRUE(BASS_ASIO_SetDevice(0));
        EXPECT_TRUE(BASS_ASIO_IsStarted());
        EXPECT_NEAR(Heard(probe, 1)[0], 0.4f, 0.01f);
    }
}

TEST_F(JackChannels, AnOutputOnADeviceThatIsNotListedLeavesTheDriverAlone)
{
    mixerChannelConfig config = AsioConfig("Gone", 0, 1);
    config.uuid = "jack:another-server";
    qbrAudioOutput *gone = AddOutput(config);
    EXPECT_FALSE(gone->IsStarted());
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_NE(fx.boxes[0].message.Find("Could not find the configured device."), wxNOT_FOUND);
    EXPECT_EQ(gone->GetWatchdogInterval(), 500);
    gone->WatchdogTick();
    gone->WatchdogTick();
    EXPECT_FALSE(BASS_ASIO_SetDevice(0)) << "the watchdog opened the server's device for an output not on it";
    EXPECT_EQ(gone->GetConfig().driver, "asio") << "kept for a later start";
    EXPECT_EQ(fx.boxes.size(), 1u);
}

TEST_F(JackChannels, ARateTheServerDoesNotOfferFallsBackToItsRate)
{
    qbrAudioOutput *a = AddOutput(AsioConfig("A", 0, -1, 100, 44100));
    ASSERT_TRUE(a->IsStarted());
    EXPECT_TRUE(fx.LogHas("choosen sampling rate not available ... fallback to device standard"));
    EXPECT_EQ(a->GetConfig().samplerate, 48000);
    EXPECT_EQ(a->GetDisplayName(), "JACK (1)");
    EXPECT_EQ(a->GetLevel(2), 0) << "a mono output has no second level";
    EXPECT_TRUE(fx.boxes.empty());
}

TEST_F(JackChannels, AServerThatDiesIsLeftAndTakenBackWhenItReturns)
{
    JackProbe *probe = new JackProbe(server.name(), 1, 0);
    qbrAudioOutput *a = AddOutput(AsioConfig("A", 0, 1));
    ASSERT_TRUE(a->IsStarted());
    AddBus({0});
    delete probe;

    server.Kill();
    // Two ticks with no callback in between take the output down.
    ASSERT_TRUE(WaitFor([&] {
        a->WatchdogTick();
        return !a->IsStarted();
    }));
    EXPECT_EQ(a->GetConfig().driver, "asio") << "a vanished device keeps the configuration";
    // While the server is away the retries fail; a device that is not listed is not tried, so no box.
    a->WatchdogTick();
    EXPECT_FALSE(a->IsStarted());
    EXPECT_TRUE(fx.boxes.empty());

    ASSERT_TRUE(server.Restart());
    ASSERT_TRUE(WaitFor([&] {
        a->WatchdogTick();
        return a->IsStarted();
    }));
    JackProbe again(server.name(), 1, 0);
    ASSERT_TRUE(again.Connect("quenbar:playback_1", again.InputName(0)));
    EXPECT_TRUE(WaitFor([&] { return again.Peak(0) > 0.35f; }));
    // A retry while the server was still starting may have failed: the watchdog logs it, shows no box.
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
}

// A JACK restart or a settings change re-initialises the output: its effects go with it to the new stream.
TEST_F(JackChannels, EffectsStayOnAnOutputThatRestarts)
{
    JackProbe probe(server.name(), 1, 0);
    ASSERT_TRUE(probe.Open());
    qbrAudioOutput *a = AddOutput(AsioConfig("A", 0, 1));
    ASSERT_TRUE(a->IsStarted());
    AddBus({0});
    auto *half = new audioPlugin_Bass("vol");
    ASSERT_TRUE(a->AddPlugin(half));
    half->SetParam("vol", 0.5);
    ASSERT_TRUE(probe.Connect("quenbar:playback_1", probe.InputName(0)));
    ASSERT_TRUE(WaitFor([&] { return probe.Peak(0) > 0.15f; }));
    EXPECT_NEAR(Heard(probe, 1)[0], 0.2f, 0.01f) << "the effect halves the output";

    ASSERT_TRUE(a->Init(a->GetConfig(), false));
    ASSERT_TRUE(a->IsStarted());
    ASSERT_TRUE(probe.Connect("quenbar:playback_1", probe.InputName(0)));
    ASSERT_TRUE(WaitFor([&] { return probe.Peak(0) > 0.15f; }));
    EXPECT_NEAR(Heard(probe, 1)[0], 0.2f, 0.01f) << "the effect was lost on the restart";
}

TEST_F(JackChannels, AnInputFedByAClientIsHeardOnTheOutputItIsRoutedTo)
{
    JackProbe probe(server.name(), 1, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    qbrAudioOutput *out = AddOutput(AsioConfig("Out", 0, 1));
    ASSERT_TRUE(out->IsStarted());
    ASSERT_TRUE(probe.Connect(probe.OutputName(0), "quenbar:capture_3"));
    ASSERT_TRUE(probe.Connect("quenbar:playback_1", probe.InputName(0)));

    auto *input = new qbrAudioInput("x");
    mixerChannelConfig config = AsioConfig("Line", 2, -1);
    config.samplerate = 44100; // not used by this driver: the device's rate is
    ASSERT_TRUE(input->Init(config, false)) << (fx.boxes.empty() ? wxString() : fx.boxes[0].message);
    EXPECT_TRUE(fx.LogHas("input started correctly"));
    EXPECT_EQ(input->GetWatchdogInterval(), 500);
    input->routeKey = "inputs/0";
    app.m_hardwareInputs.push_back(input);
    app.AddVirtualOutput(input);
    EXPECT_TRUE(WaitFor([&] { return probe.Peak(0) > 0.45f; })) << probe.Peak(0);
    EXPECT_GT(input->GetLevel(1), 40);

    // A second input on a channel the first has is left unconfigured; the device runs on.
    auto *second = new qbrAudioInput("y");
    EXPECT_FALSE(second->Init(AsioConfig("Other", 1, 2), true));
    EXPECT_EQ(second->GetConfig().driver, "unset");
    EXPECT_EQ(second->GetConfig().devicecaption, "unconfigured device");
    delete second;

    // The input keeps the device when the output goes.
    fx.ClearLog();
    out->UnInit();
    EXPECT_TRUE(fx.LogHas("device not freed .. restarted"));
    fx.ClearLog();
    input->UnInit();
    EXPECT_TRUE(fx.LogHas("device freed"));
}

} // namespace
