// Hardware inputs on the dummy driver and in the configuration store, driven by hand.
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <bassmix.h>

#include <gtest/gtest.h>
#include <wx/config.h>

#include <algorithm>

#include <cmath>

namespace {

// Follows a hardware input from Init to removal: what it holds once started, what a second Init
// keeps, what a missing device leaves behind, and what passes between the configuration store and
// the running app. The two builders give the configurations for the output that SetUp starts and
// for the inputs of the tests. Some tests register an input by hand through AddInput; the store
// tests instead write a store, empty the app's output list and let InitSoundHardware create
// everything. Those read the store back only after UnInitSoundHardware and ReopenStore, in that
// order.
mixerChannelConfig DummyOutputConfig()
{
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Out";
    config.samplerate = 48000;
    return config;
}

// Channel numbers count from zero and -1 stands for no second channel, so "stereo" gives 0 and 1,
// while any other layout gives 0 and -1.
mixerChannelConfig DummyInputConfig(const wxString &caption = "Mic", const wxString &channels = "mono")
{
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = caption;
    config.devicecaption = "Dummy input";
    config.channelconfig = channels;
    config.channel1 = 0;
    config.channel2 = channels == "stereo" ? 1 : -1;
    config.samplerate = 48000;
    config.volume = 77; // an input's volume is its route's: Init leaves it alone
    return config;
}

class Inputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *output = new qbrAudioOutput("Out");
        // The output joins the app's list before Init, so the list holds it even if the start
        // fails. A failed assertion here also keeps the test body from running.
        app.m_hardwareOutputs.push_back(output);
        ASSERT_TRUE(output->Init(DummyOutputConfig(), true));
    }

    // Registers an input in the order the tests rely on: Init, then the route key, then the app's
    // input list, then the buses. The result of Init is not checked here, so a test that needs a
    // running input must ask IsStarted itself.
    qbrAudioInput *AddInput(const mixerChannelConfig &config)
    {
        auto *input = new qbrAudioInput(config.caption);
        input->Init(config, true);
        // The key is built before the push, so its number is the input's own index: the first
        // input gets inputs/0, the next inputs/1.
        input->routeKey = wxString::Format("inputs/%zu", app.m_hardwareInputs.size());
        app.m_hardwareInputs.push_back(input);
        app.AddVirtualOutput(input);
        return input;
    }

    PellwickWXApp &app = wxGetApp();
    AudioFixture fx;
};

TEST_F(Inputs, ADummyInputStartsAtOnceWithoutWatchdog)
{
    // This input never enters the app's lists, so the test deletes it itself. It shows the state
    // before registration: the constructor's argument does not become the caption, which is "Mixer
    // source" until a configuration is given.
    auto *fresh = new qbrAudioInput("ignored");
    EXPECT_EQ(fresh->GetCaption(), "Mixer source");
    EXPECT_TRUE(fresh->isInput);
    EXPECT_TRUE(fresh->Init(DummyInputConfig(), true));
    EXPECT_TRUE(fresh->talkoverAllowed) << "a bus's default; the route's stored flag comes when it is registered";
    delete fresh;

    qbrAudioInput *input = AddInput(DummyInputConfig());
    EXPECT_TRUE(input->IsStarted());
    EXPECT_EQ(input->GetWatchdogInterval(), 0);
    EXPECT_TRUE(input->talkoverAllowed);
    // Channel 0 of the configuration is shown as 1, because display names count from one.
    EXPECT_EQ(input->GetDisplayName(), "Dummy input (1)");
    EXPECT_EQ(input->GetVolume(), 100) << "the route's volume, not the configuration's";

    const mixerChannelConfig config = input->GetConfig();
    EXPECT_EQ(config.caption, "Mic");
    EXPECT_EQ(config.driver, "dummy");
    EXPECT_EQ(config.kind, "output");
    EXPECT_EQ(config.channelconfig, "mono");
    EXPECT_EQ(config.samplerate, 48000);
    EXPECT_EQ(config.channel1, 0);

    // Its push stream is mixed nowhere: a dummy input brings no sound.
    ASSERT_NE(input->GetMixerStream(), 0u);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(input->GetMixerStream()), 0u);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(input->GetMixerStream(), &info));
    EXPECT_EQ(info.chans, 1u);
    EXPECT_EQ(info.freq, 48000u);
}

TEST_F(Inputs, InitTwiceLeavesOneStreamAndKeepsVolumeMuteAndPan)
{
    qbrAudioInput *input = AddInput(DummyInputConfig());
    // Volume, pan and mute are all moved off their starting values first, so a restart that reset
    // one of them would show.
    input->SetVolume(50);
    input->SetPan(0.25f);
    input->SetMute(true);
    // The handle has to be noted before the second Init, which replaces it.
    const HSTREAM before = input->GetMixerStream();
    ASSERT_TRUE(input->Init(DummyInputConfig(), true));
    const HSTREAM after = input->GetMixerStream();
    ASSERT_NE(after, 0u);
    // A new handle alone does not prove that the old stream is gone, so BASS is also asked about
    // the old one, and that must fail.
    EXPECT_NE(after, before);
    BASS_CHANNELINFO info;
    EXPECT_FALSE(BASS_ChannelGetInfo(before, &info)) << "the old push stream is freed";
    // A muted microphone stays muted after a restart: the new stream has the channel's state.
    EXPECT_TRUE(input->IsMuted());
    EXPECT_EQ(input->GetVolume(), 50);
    float value = -1;
    ASSERT_TRUE(BASS_ChannelGetAttribute(after, BASS_ATTRIB_VOL, &value));
    // Mute works on the stream's volume and leaves the channel's own number alone: GetVolume still
    // says 50 while BASS reports 0. Unmuting brings back 50 / 100 = 0.5.
    EXPECT_EQ(value, 0.0f);
    ASSERT_TRUE(BASS_ChannelGetAttribute(after, BASS_ATTRIB_PAN, &value));
    EXPECT_FLOAT_EQ(value, 0.25f);
    input->SetMute(false);
    ASSERT_TRUE(BASS_ChannelGetAttribute(after, BASS_ATTRIB_VOL, &value));
    EXPECT_FLOAT_EQ(value, 0.5f);
}

// A device hiccup restarts the input: the talkover permission is the route's and survives it, both ways,
// and what goes back to the store is what the user set.
TEST_F(Inputs, ARestartKeepsTheTalkoverPermission)
{
    // Both values are needed: an input without a stored route is allowed talkover anyway, so only
    // the false pass shows that the stored flag is really read.
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        fx.NewStore("[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Out\nsamplerate=48000\n"
                    "[inputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Mic\nchannelconfig=mono\nchannel1=0\n"
                    "samplerate=48000\n"
                    "[routes/inputs/0]\ntalkover=" +
                    std::string(allowed ? "1" : "0") + "\n");
        // InitSoundHardware is to build its outputs from the store alone, so the ones already
        // listed are deleted and the list is cleared, which leaves no dangling pointers in it.
        for (qbrAudioOutput *output : app.m_hardwareOutputs)
            delete output;
        app.m_hardwareOutputs.clear();
        ASSERT_TRUE(app.InitSoundHardware());
        ASSERT_EQ(app.GetHardwareInputs().size(), 1u);
        qbrAudioInput *mic = app.GetHardwareInputs()[0];
        EXPECT_EQ(mic->talkoverAllowed, allowed);
        ASSERT_TRUE(mic->Init(mic->GetConfig(), true));
        EXPECT_EQ(mic->talkoverAllowed, allowed) << "kept across a restart";

        ASSERT_TRUE(app.UnInitSoundHardware());
        fx.ReopenStore();
        // Starts as the opposite of what is expected, so a key that is missing and leaves the
        // variable untouched cannot pass as the right value.
        bool stored = !allowed;
        EXPECT_TRUE(wxConfigBase::Get()->Read("routes/inputs/0/talkover", &stored));
        EXPECT_EQ(stored, allowed);
    }
}

TEST_F(Inputs, ADeviceThatIsNotListedFailsAndKeepsTheConfiguration)
{
    // silent is passed to Init, box tells whether a message box is expected, and watchdog is the
    // interval after the failure.
    struct Case {
        const char *name;
        wxString driver;
        bool silent;
        bool box;
        int watchdog;
    };
    // A driver of "unset" gets no watchdog, while a system or asio input whose device is missing
    // still gets 500, so it can be retried. A box appears just in the cases that are not silent.
    const Case cases[] = {
        {"unset, loud", "unset", false, true, 0},
        {"system device gone, silent", "system", true, false, 500},
        {"asio device gone, loud", "asio", false, true, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all the cases, so boxes from the one before would spoil the
        // counts below.
        fx.boxes.clear();
        mixerChannelConfig config = DummyInputConfig("Line", "stereo");
        config.driver = c.driver;
        config.uuid = "no such device";
        auto *input = new qbrAudioInput("x");
        EXPECT_FALSE(input->Init(config, c.silent));
        EXPECT_FALSE(input->IsStarted());
        EXPECT_EQ(input->GetWatchdogInterval(), c.watchdog);
        EXPECT_EQ(input->GetConfig().driver, c.driver);
        EXPECT_EQ(input->GetConfig().uuid, "no such device");
        EXPECT_EQ(input->GetConfig().channel2, 1);
        // This must be an assertion that stops the test, since the first box is read right after
        // it.
        ASSERT_EQ(fx.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(fx.boxes[0].caption, "Input error");
            // Only the beginning is compared; the error text that follows "Error: " is left open.
            EXPECT_TRUE(fx.boxes[0].message.StartsWith(
                "Error on opening input: Could not find the configured device.\nWe leave the configuration untouched "
                "but it will not record someting!\n(Input: Line, Driver: " +
                c.driver + ", UUID: no such device, Error: "))
                << fx.boxes[0].message;
            // The operator's own retry of the same configuration shows its box again (the watchdog's show
            // none: SystemInputs.TheWatchdogLogsItsFailingRetriesOnceAndShowsNoBox).
            EXPECT_FALSE(input->Init(input->GetConfig(), false));
            EXPECT_EQ(fx.boxes.size(), 2u);
        }
        delete input;
    }
}

TEST_F(Inputs, DisplayNames)
{
    struct Case {
        wxString config;
        int channel1, channel2;
        wxString expected;
    };
    // Names show each channel number plus one: 2 and 3 become (3,4), and unset channels of -1
    // become (0,0). A mono name leaves out the second channel.
    const Case cases[] = {
        {"mono", 0, -1, "Line In (1)"},
        {"stereo", 2, 3, "Line In (3,4)"},
        {"stereo", -1, -1, "Line In (0,0)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mixerChannel::DisplayName("Line In", c.config, c.channel1, c.channel2), c.expected);
}

TEST_F(Inputs, InputsComeFromTheStoreAndGoBackToIt)
{
    // The second input names a device that does not exist, so it has to load and be saved again
    // without ever starting. It has a stored route and the first has none, which covers both
    // stored and default route values.
    fx.NewStore("[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Out\nsamplerate=48000\n"
                "[inputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Mic\nchannelconfig=mono\nchannel1=0\nsamplerate=48000\n"
                "[inputs/1]\ndriver=system\nuuid=gone\ncaption=Line\nchannel1=2\nchannel2=3\n"
                "[routes/inputs/1]\nvolume=40\npanorama=-0.5\ntalkover=true\n");
    // The fixture's output is replaced by the stored one.
    delete app.m_hardwareOutputs.back();
    app.m_hardwareOutputs.clear();
    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(app.GetHardwareInputs().size(), 2u);
    qbrAudioInput *mic = app.GetHardwareInputs()[0];
    qbrAudioInput *line = app.GetHardwareInputs()[1];
    EXPECT_EQ(mic->routeKey, "inputs/0");
    EXPECT_EQ(line->routeKey, "inputs/1");
    EXPECT_TRUE(mic->IsStarted());
    EXPECT_FALSE(line->IsStarted());
    // Mic starts, so the single box comes from Line.
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "Input error");
    EXPECT_EQ(line->GetVolume(), 40);
    EXPECT_FLOAT_EQ(line->GetPan(), -0.5f) << "a channel that did not start keeps its stored pan";
    EXPECT_TRUE(line->talkoverAllowed);
    EXPECT_TRUE(mic->talkoverAllowed) << "no stored route: talkover allowed";
    // An input is also a bus. Counting, rather than just finding it, catches one that was
    // registered twice.
    EXPECT_EQ(std::count(app.GetBuses().begin(), app.GetBuses().end(), line), 1);

    // Clears the start-up lines, so the positions compared below come from the shutdown alone.
    fx.ClearLog();
    ASSERT_TRUE(app.UnInitSoundHardware());
    EXPECT_TRUE(app.GetHardwareInputs().empty());
    EXPECT_TRUE(app.GetBuses().empty());
    // Removed from the last to the first.
    const auto lines = fx.LogLines();
    // Gives the index of a log line, or the number of lines if it is not there.
    const auto at = [&](const wxString &l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("app::UnInitSoundHardware: remove input from outputs: Line"),
              at("app::UnInitSoundHardware: remove input from outputs: Mic"));
    // Without this check a missing Mic line would go unnoticed: its index would be the line count,
    // and Line would still come before it.
    EXPECT_LT(at("app::UnInitSoundHardware: remove input from outputs: Mic"), long(lines.size()));

    fx.ReopenStore();
    wxConfigBase *config = wxConfigBase::Get();
    EXPECT_EQ(config->Read("inputs/0/caption", ""), "Mic");
    EXPECT_EQ(config->Read("inputs/0/driver", ""), "dummy");
    EXPECT_EQ(config->ReadLong("inputs/0/samplerate", 0), 48000);
    EXPECT_EQ(config->Read("inputs/1/uuid", ""), "gone");
    EXPECT_EQ(config->ReadLong("inputs/1/channel2", 0), 3);
    // The store began without this key; the 40 was given only under the route, and the shutdown
    // writes it in both places.
    EXPECT_EQ(config->ReadLong("inputs/1/volume", 0), 40);
    EXPECT_EQ(config->ReadLong("routes/inputs/1/volume", 0), 40);
    double pan = 0;
    config->Read("routes/inputs/1/panorama", &pan);
    EXPECT_DOUBLE_EQ(pan, -0.5);
    // Mic had no stored route, yet it is saved as connected to output 0, the only one there is.
    // The fallback of -2 cannot be mistaken for that index.
    EXPECT_EQ(config->ReadLong("routes/inputs/0/devices/0", -2), 0);
}

} // namespace
