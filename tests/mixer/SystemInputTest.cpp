// System inputs on the PulseAudio null sink's monitor: they hear what a system output plays there.
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/config.h>

#include <cstdlib>

namespace {

using testsupport::WaitFor;

class SystemInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        QB_REQUIRE_PULSE();
        // Clients that name no source record the sink's monitor.
        setenv("PULSE_SOURCE", (testsupport::PulseSink() + ".monitor").c_str(), 1);
        // The tone plays on the sink; the inputs' signal goes to a dummy output that the test pulls.
        mixerChannelConfig config;
        config.driver = "system";
        config.uuid = "ALSA:pulse";
        config.caption = "Speakers";
        config.samplerate = 48000;
        speakers = new qbrAudioOutput("Speakers");
        app.m_hardwareOutputs.push_back(speakers);
        ASSERT_TRUE(speakers->Init(config, false));
        config.driver = config.uuid = "dummy";
        config.caption = "Probe";
        probe = new qbrAudioOutput("Probe");
        app.m_hardwareOutputs.push_back(probe);
        ASSERT_TRUE(probe->Init(config, false));
        auto *bus = new outputVirtual("tone");
        app.m_buses.push_back(bus);
        ASSERT_TRUE(bus->AddSource(MakeConstantStream(&level)));
        ASSERT_TRUE(bus->ConnectOutput(0));
    }

    qbrAudioInput *AddInput(const wxString &caption)
    {
        mixerChannelConfig config;
        config.driver = "system";
        config.uuid = "ALSA:pulse";
        config.caption = caption;
        config.devicecaption = "pulse";
        config.samplerate = 48000;
        auto *input = new qbrAudioInput(caption);
        input->Init(config, false);
        input->routeKey = wxString::Format("inputs/%zu", app.m_hardwareInputs.size());
        app.m_hardwareInputs.push_back(input);
        // Routed to the probe output.
        wxConfigBase::Get()->Write("/routes/" + input->routeKey + "/devices/0", 1L);
        app.AddVirtualOutput(input);
        return input;
    }

    // Pulls the probe output until the input's level reaches `percent`.
    bool Hears(qbrAudioInput *input, int percent)
    {
        return WaitFor([&] {
            PullFrames(probe->GetOutputStream(), 0.05);
            return input->GetLevel(1) >= percent;
        });
    }

    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    qbrAudioOutput *speakers = nullptr;
    qbrAudioOutput *probe = nullptr;
    float level = 0.4f;
};

TEST_F(SystemInputs, AnInputHearsWhatAnOutputPlaysOnTheSink)
{
    qbrAudioInput *input = AddInput("Monitor");
    ASSERT_TRUE(input->IsStarted()) << (fx.boxes.empty() ? wxString() : fx.boxes[0].message);
    EXPECT_TRUE(fx.LogHas("added input stream to mixer"));
    EXPECT_EQ(input->GetWatchdogInterval(), 500);
    EXPECT_NE(input->GetRecordHandle(), 0u);
    EXPECT_TRUE(Hears(input, 35)) << input->GetLevel(1);
    input->SetMute(true);
    EXPECT_TRUE(WaitFor([&] {
        PullFrames(probe->GetOutputStream(), 0.05);
        return input->GetLevel(1) == 0;
    }));
    // A restart keeps the input muted.
    ASSERT_TRUE(input->Init(input->GetConfig(), false));
    for (int i = 0; i < 10; ++i)
        PullFrames(probe->GetOutputStream(), 0.05);
    EXPECT_EQ(input->GetLevel(1), 0);
    input->SetMute(false);
    EXPECT_TRUE(Hears(input, 35));
}

TEST_F(SystemInputs, TwoInputsShareOneDeviceThroughRestartAndDeletion)
{
    qbrAudioInput *first = AddInput("First");
    qbrAudioInput *second = AddInput("Second");
    ASSERT_TRUE(first->IsStarted());
    ASSERT_TRUE(second->IsStarted()) << "the open device is used again";
    EXPECT_TRUE(Hears(first, 35));
    EXPECT_TRUE(Hears(second, 35));

    // A restart stops the old capture before the new one starts.
    const HRECORD before = first->GetRecordHandle();
    ASSERT_TRUE(first->Init(first->GetConfig(), false));
    EXPECT_NE(first->GetRecordHandle(), before);
    BASS_CHANNELINFO info;
    EXPECT_FALSE(BASS_ChannelGetInfo(before, &info)) << "the old capture is gone";
    EXPECT_TRUE(Hears(first, 35));

    fx.ClearLog();
    app.m_hardwareInputs.erase(app.m_hardwareInputs.begin());
    app.RemoveVirtualOutput(first, false);
    EXPECT_TRUE(fx.LogHas("device not freed because needed by system input Second (index: 0, uuid: ALSA:pulse, "
                          "channels: 0 and 1"));
    // The deleted input's capture no longer runs (a sanitizer run sees any late call).
    EXPECT_TRUE(Hears(second, 35));
    fx.ClearLog();
    second->UnInit();
    EXPECT_TRUE(fx.LogHas("device freed because no other input uses it"));
    EXPECT_EQ(second->GetRecordHandle(), 0u);
}

} // namespace

// A listed device that refuses the input (here: a rate no stream takes). The watchdog tries it at every
// tick; it shows no box and logs the failing attempt once, with its reason.
TEST_F(SystemInputs, TheWatchdogLogsItsFailingRetriesOnceAndShowsNoBox)
{
    mixerChannelConfig config;
    config.driver = "system";
    config.uuid = "ALSA:pulse";
    config.caption = "Line";
    config.samplerate = 10000000;
    auto *input = new qbrAudioInput("Line");
    app.m_hardwareInputs.push_back(input);
    ASSERT_FALSE(input->Init(config, true));
    EXPECT_TRUE(input->GetLastError().StartsWith("Error on opening input: Could not create input stream."))
        << input->GetLastError();
    fx.ClearLog();
    for (int tick = 0; tick < 4; ++tick)
        input->WatchdogTick();
    EXPECT_FALSE(input->IsStarted());
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    int attempts = 0;
    for (const wxString &line : fx.LogLines())
        attempts += line.StartsWith("try to set device for input 'Line'") ? 1 : 0;
    EXPECT_EQ(attempts, 1) << "each failing attempt was logged";
    EXPECT_TRUE(fx.LogHas(input->GetLastError()));
    app.m_hardwareInputs.pop_back();
    delete input;
}
