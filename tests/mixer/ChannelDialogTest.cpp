// The channel dialog over fake device lists: what it offers and what it hands back.
#include "mixer/ChannelDialog.h"
#include "AudioTestEnvironment.h"
#include "audio/QuenbarAudio.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Works the channel configuration dialog through its controls, without showing it, and compares
// the configuration it hands back. The fixture puts a made-up device list in place of the real
// one; this has to happen before a dialog is built, since its panel fills itself from the list.
// Tests then select items and call the panel's handler directly, and GetConfig reads off the
// result. For stored settings, a real output or input is first initialised on a device of the
// list, which keeps its configuration although that device does not exist.
audioSubdeviceInfo Sub(int number, const wxString &name, int channels)
{
    audioSubdeviceInfo sub{number, name, {}};
    for (int c = 0; c < channels; ++c)
        sub.channels.push_back({c, wxString::Format("Channel %d", c + 1)});
    return sub;
}

// The tests pick devices by position here: 0 dummy, 1 default, 2 Eight, 3 Three, 4 One, 5 Inputs,
// 6 JACK. A device added in the middle would shift those numbers. The channel counts are chosen to
// differ in how they pair up: none to pair, one pair, a pair and a rest, several pairs. Asking for
// inputs changes nothing but the caption of the dummy.
std::vector<audioDeviceInfo> FakeDevices(bool inputs)
{
    std::vector<audioDeviceInfo> devices;
    devices.push_back({"dummy",
                       0,
                       inputs ? "Dummy input" : "Dummy output",
                       "dummy",
                       {{0, "standard", {{0, "Dummy channel one"}, {1, "Dummy channel two"}}}}});
    devices.push_back({"system", 1, "Default system device", "systemdefault", {Sub(0, "standard", 2)}});
    devices.push_back({"system", 2, "Eight", "ALSA:eight", {Sub(0, "standard", 8)}});
    devices.push_back({"system", 3, "Three", "ALSA:three", {Sub(0, "standard", 3)}});
    devices.push_back({"system", 4, "One", "ALSA:one", {Sub(0, "standard", 1)}});
    devices.push_back({"system", 5, "Inputs", "ALSA:inputs", {Sub(0, "Line", 2), Sub(1, "Mic", 2), Sub(2, "CD", 4)}});
    devices.push_back({"asio", 0, "JACK x", "jack:x", {Sub(0, "standard", 4)}});
    return devices;
}

class ChannelDialog : public ::testing::Test {
protected:
    // The lister is a static member shared by all panels, so it is replaced before any dialog of
    // the test exists.
    void SetUp() override { panelHardwareConfig::listDevices = &FakeDevices; }
    void TearDown() override
    {
        // Puts the real device list back for whatever runs later in the same process.
        panelHardwareConfig::listDevices = [](bool inputs) { return GetAudioDevices(inputs); };
    }

    // Selects an item as an operator would. SetSelection sends no event in wxWidgets, so the
    // panel's handler is called by hand with one that names the control.
    static void Choose(panelHardwareConfig *panel, wxChoice *choice, int item)
    {
        choice->SetSelection(item);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        panel->OnChoice(event);
    }
    // The labels of a choice in their order, which lets a test compare the whole list at once.
    static std::vector<wxString> Items(wxChoice *choice)
    {
        std::vector<wxString> items;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            items.push_back(choice->GetString(i));
        return items;
    }

    // Message boxes are recorded in its boxes member, where the tests count and read them.
    AudioFixture fx;
};

TEST_F(ChannelDialog, ANewOutputStartsOnTheDummyDevice)
{
    // The arguments after the parent are the kind, 0 for output and 1 for input, and the output or
    // input being edited. Two null pointers mean a new channel.
    qbrAudioDialogConfigChannel dialog(nullptr, 0, nullptr, nullptr);
    panelHardwareConfig *panel = dialog.panel;
    ASSERT_TRUE(panel->ready);
    EXPECT_EQ(dialog.GetTitle(), "Audio channel configuration");
    // The list marks an ASIO device with a prefix, but the prefix stays out of the configuration's
    // devicecaption.
    EXPECT_EQ(Items(panel->deviceChoice), (std::vector<wxString>{"Dummy output", "Default system device", "Eight",
                                                                 "Three", "One", "Inputs", "ASIO: JACK x"}));
    EXPECT_EQ(Items(panel->channel1Choice), (std::vector<wxString>{"Dummy channel one"}));
    EXPECT_EQ(Items(panel->channel2Choice), (std::vector<wxString>{"Dummy channel two"}));
    // The dummy has a single pair, so there is nothing to choose on the left.
    EXPECT_FALSE(panel->channel1Choice->IsEnabled());
    EXPECT_FALSE(panel->asioButton->IsEnabled());
    EXPECT_FALSE(panel->subdeviceChoice->IsShown());
    const mixerChannelConfig config = dialog.GetConfig();
    EXPECT_EQ(config.driver, "dummy");
    EXPECT_EQ(config.uuid, "dummy");
    EXPECT_EQ(config.kind, "output");
    EXPECT_EQ(config.caption, "New output");
    EXPECT_EQ(config.devicecaption, "Dummy output");
    EXPECT_EQ(config.channelconfig, "stereo");
    EXPECT_EQ(config.channel1, 0);
    EXPECT_EQ(config.channel2, 1);
    EXPECT_EQ(config.subdevice, 0);
    EXPECT_EQ(config.volume, 100);
    EXPECT_EQ(config.samplerate, 44100);

    // The same dialog for an input: kind, default caption and the label of the subdevice choice
    // follow the second argument.
    qbrAudioDialogConfigChannel input(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(input.GetConfig().kind, "input");
    EXPECT_EQ(input.GetConfig().caption, "New input");
    EXPECT_EQ(input.panel->subdeviceLabel->GetLabel(), "Input:");
}

TEST_F(ChannelDialog, ChannelPairsBySubdeviceSize)
{
    struct Case {
        const char *name;
        int device;
        int type; // 0 mono, 1 stereo
        std::vector<wxString> left, right;
        bool typeEnabled, leftEnabled;
        int pick; // left item chosen
        wxString channelconfig;
        int channel1, channel2;
    };
    // Channels are paired 1-2, 3-4 and so on, and the left list offers the first of each pair.
    // Picking item 2 of Eight in stereo gives channels 2 * 2 = 4 and 5, counted from 0. With three
    // channels, mono also offers the last, which has no partner: item 1 is channel 2. Mono gives
    // -1 as the second channel.
    const Case cases[] = {
        {"one channel forces mono", 4, 1, {"Channel 1"}, {}, false, false, 0, "mono", 0, -1},
        {"a pair", 1, 1, {"Channel 1"}, {"Channel 2"}, true, false, 0, "stereo", 0, 1},
        {"three, stereo", 3, 1, {"Channel 1"}, {"Channel 2"}, true, false, 0, "stereo", 0, 1},
        {"three, mono offers the last alone",
         3,
         0,
         {"Channel 1", "Channel 3"},
         {"Channel 2"},
         true,
         true,
         1,
         "mono",
         2,
         -1},
        {"eight: the third pair",
         2,
         1,
         {"Channel 1", "Channel 3", "Channel 5", "Channel 7"},
         {"Channel 2", "Channel 4", "Channel 6", "Channel 8"},
         true,
         true,
         2,
         "stereo",
         4,
         5},
        {"eight, mono",
         2,
         0,
         {"Channel 1", "Channel 3", "Channel 5", "Channel 7"},
         {"Channel 2", "Channel 4", "Channel 6", "Channel 8"},
         true,
         true,
         3,
         "mono",
         6,
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qbrAudioDialogConfigChannel dialog(nullptr, 0, nullptr, nullptr);
        panelHardwareConfig *panel = dialog.panel;
        Choose(panel, panel->deviceChoice, c.device);
        // With a single channel the type choice is disabled and already stands on mono, so the
        // test does not touch it, as an operator could not either.
        if (panel->typeChoice->IsEnabled())
            Choose(panel, panel->typeChoice, c.type);
        EXPECT_EQ(panel->typeChoice->IsEnabled(), c.typeEnabled);
        EXPECT_EQ(Items(panel->channel1Choice), c.left);
        EXPECT_EQ(Items(panel->channel2Choice), c.right);
        EXPECT_EQ(panel->channel1Choice->IsEnabled(), c.leftEnabled);
        EXPECT_FALSE(panel->channel2Choice->IsEnabled()) << "the right channel follows the left";
        // In mono the right list may still be filled, as the cases expect, but it is hidden.
        EXPECT_EQ(panel->channel2Choice->IsShown(), c.channelconfig == "stereo");
        Choose(panel, panel->channel1Choice, c.pick);
        const mixerChannelConfig config = dialog.GetConfig();
        EXPECT_EQ(config.driver, "system");
        EXPECT_EQ(config.channelconfig, c.channelconfig);
        EXPECT_EQ(config.channel1, c.channel1);
        EXPECT_EQ(config.channel2, c.channel2);
    }
}

TEST_F(ChannelDialog, MultiChannelDevicesOfferEveryChannelOnBothSides)
{
    qbrAudioDialogConfigChannel dialog(nullptr, 0, nullptr, nullptr);
    panelHardwareConfig *panel = dialog.panel;
    // The ASIO device has four channels that can be combined freely, so both lists hold all four
    // and both can be changed.
    Choose(panel, panel->deviceChoice, 6);
    EXPECT_TRUE(panel->asioButton->IsEnabled());
    EXPECT_TRUE(panel->channel1Choice->IsEnabled());
    EXPECT_TRUE(panel->channel2Choice->IsEnabled());
    EXPECT_EQ(panel->channel1Choice->GetCount(), 4u);
    // The right side starts on the second channel, which makes the default pair 0 and 1.
    EXPECT_EQ(panel->channel2Choice->GetSelection(), 1);
    Choose(panel, panel->channel1Choice, 2);
    // Set without calling the handler: GetConfig reads the right channel straight from the
    // control.
    panel->channel2Choice->SetSelection(3);
    mixerChannelConfig config = dialog.GetConfig();
    EXPECT_EQ(config.driver, "asio");
    EXPECT_EQ(config.uuid, "jack:x");
    EXPECT_EQ(config.devicecaption, "JACK x");
    EXPECT_EQ(config.channel1, 2);
    EXPECT_EQ(config.channel2, 3);
    // Going to mono keeps the chosen channel 2 and drops the second one. The right list still
    // holds its selection at this point.
    Choose(panel, panel->typeChoice, 0);
    config = dialog.GetConfig();
    EXPECT_EQ(config.channelconfig, "mono");
    EXPECT_EQ(config.channel1, 2);
    EXPECT_EQ(config.channel2, -1);
    // The button asks the driver for its control panel, which it does not have.
    wxCommandEvent click(wxEVT_BUTTON, panel->asioButton->GetId());
    click.SetEventObject(panel->asioButton);
    // Nothing is expected of the result beyond the handler coming back.
    panel->OnButton(click);
}

TEST_F(ChannelDialog, AStoredConfigurationIsShownAndHandedBack)
{
    auto *input = new qbrAudioInput("x");
    mixerChannelConfig stored;
    stored.driver = "system";
    stored.uuid = "ALSA:inputs";
    stored.caption = "Mic";
    stored.devicecaption = "Inputs";
    stored.channelconfig = "stereo";
    stored.subdevice = 2;
    stored.channel1 = 2;
    stored.channel2 = 3;
    stored.volume = 63;
    stored.samplerate = 96000;
    input->Init(stored, true); // not listed for real: kept as configured
    qbrAudioDialogConfigChannel dialog(nullptr, 1, nullptr, input);
    panelHardwareConfig *panel = dialog.panel;
    // No message, because the fake list does contain the stored device.
    EXPECT_TRUE(fx.boxes.empty());
    EXPECT_TRUE(panel->subdeviceChoice->IsShown());
    EXPECT_EQ(panel->subdeviceChoice->GetSelection(), 2);
    // Subdevice 2 is the one with four channels, so two pairs are offered. The stored channels 2
    // and 3 are the second pair.
    EXPECT_EQ(Items(panel->channel1Choice), (std::vector<wxString>{"Channel 1", "Channel 3"}));
    mixerChannelConfig config = dialog.GetConfig();
    EXPECT_EQ(config.caption, "Mic");
    EXPECT_EQ(config.subdevice, 2);
    EXPECT_EQ(config.channel1, 2);
    EXPECT_EQ(config.channel2, 3);
    EXPECT_EQ(config.samplerate, 96000);
    EXPECT_EQ(config.kind, "input");
    // The volume is the channel's: the dialog hands back what it got (an input's is its route's).
    EXPECT_EQ(config.volume, input->GetConfig().volume);
    delete input;

    struct RateCase {
        int stored, shown;
    };
    // A stored rate that the dialog offers is kept. 22050 is not offered, so the dialog falls back
    // to 44100.
    for (const RateCase &r : {RateCase{48000, 48000}, RateCase{88200, 88200}, RateCase{22050, 44100}}) {
        auto *output = new qbrAudioOutput("y");
        // Starts from the input's settings and replaces what is specific to this output. Channel 6
        // is the left one of the last pair of Eight.
        mixerChannelConfig o = stored;
        o.uuid = "ALSA:eight";
        o.channelconfig = "mono";
        o.subdevice = 0;
        o.channel1 = 6;
        o.samplerate = r.stored;
        o.volume = 42;
        output->Init(o, true);
        qbrAudioDialogConfigChannel edit(nullptr, 0, output, nullptr);
        const mixerChannelConfig back = edit.GetConfig();
        EXPECT_EQ(back.samplerate, r.shown);
        EXPECT_EQ(back.volume, 42);
        EXPECT_EQ(back.channelconfig, "mono");
        EXPECT_EQ(back.channel1, 6);
        delete output;
    }
}

TEST_F(ChannelDialog, AStoredDeviceThatIsNotListedLoadsTheDefaults)
{
    struct Case {
        const char *name;
        wxString driver, uuid;
    };
    // Driver and uuid have to match the same device. The second and third case each use values
    // that are on the list, but not together.
    const Case cases[] = {
        {"unknown device", "system", "ALSA:gone"},
        {"uuid of another driver", "asio", "ALSA:eight"},
        {"driver of another uuid", "system", "jack:x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The boxes add up over the loop, so each case starts from none to count its own.
        fx.boxes.clear();
        auto *output = new qbrAudioOutput("z");
        mixerChannelConfig stored;
        stored.driver = c.driver;
        stored.uuid = c.uuid;
        stored.caption = "Old";
        stored.devicecaption = "Old card";
        stored.volume = 30;
        stored.samplerate = 48000;
        output->Init(stored, true);
        qbrAudioDialogConfigChannel dialog(nullptr, 0, output, nullptr);
        // Stops here if the number is wrong, as the next lines read the first entry.
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].caption, "Message");
        EXPECT_EQ(fx.boxes[0].message, "The configured device is not available this time. Loading defaults here. "
                                       "Cancel the dialog to leave the incorrect configuration untouched!");
        const mixerChannelConfig config = dialog.GetConfig();
        // What names the device goes back to the dummy, while the channel's caption, rate and
        // volume below are kept from the stored configuration.
        EXPECT_EQ(config.driver, "dummy");
        EXPECT_EQ(config.uuid, "dummy");
        EXPECT_EQ(config.devicecaption, "Dummy output") << "the caption of the device shown";
        EXPECT_EQ(config.caption, "Old");
        EXPECT_EQ(config.samplerate, 48000);
        EXPECT_EQ(config.volume, 30);
        delete output;
    }
}

// An output that stands in on the dummy device is edited as the device it stands in for: OK hands that
// device back, not the dummy.
TEST_F(ChannelDialog, AStandInIsEditedAsTheDeviceItStandsInFor)
{
    auto *output = new qbrAudioOutput("Stage");
    mixerChannelConfig asked;
    asked.driver = "system";
    asked.uuid = "ALSA:eight";
    asked.caption = "Stage";
    asked.devicecaption = "Eight";
    asked.channel1 = 2;
    asked.channel2 = 3;
    asked.samplerate = 48000;
    asked.volume = 70;
    // Init reports failure as the device does not exist, yet the output remembers what was asked
    // for. The dialog must start from that and not from the dummy it plays on.
    ASSERT_FALSE(output->Init(asked, true)); // not listed for real
    ASSERT_TRUE(output->StandIn());
    qbrAudioDialogConfigChannel dialog(nullptr, 0, output, nullptr);
    // The streamed text is evaluated only when the expectation fails, and then there is a first
    // box to read.
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    EXPECT_EQ(dialog.panel->deviceChoice->GetStringSelection(), "Eight");
    const mixerChannelConfig config = dialog.GetConfig();
    EXPECT_EQ(config.driver, "system");
    EXPECT_EQ(config.uuid, "ALSA:eight");
    EXPECT_EQ(config.devicecaption, "Eight");
    EXPECT_EQ(config.caption, "Stage");
    EXPECT_EQ(config.channel1, 2);
    EXPECT_EQ(config.channel2, 3);
    EXPECT_EQ(config.samplerate, 48000);
    EXPECT_EQ(config.volume, 70);
    delete output;
}

// What a channel is configured with, in one line, so that a difference shows which setting moved.
wxString Settings(const mixerChannelConfig &c)
{
    // The captions are in quotes so that an empty one or one with spaces remains visible in the
    // line.
    return wxString::Format("%s %s %s '%s' on '%s' sub %d ch %d,%d vol %d rate %d", c.kind, c.driver, c.uuid, c.caption,
                            c.devicecaption, c.subdevice, c.channel1, c.channel2, c.volume, c.samplerate) +
           " " + c.channelconfig;
}

// One stored configuration and what the dialog should show for it. Channels count from 0 and
// labels from 1, so channel1 6 is shown as "Channel 7". In mono channel2 is -1.
struct StoredCase {
    const char *name;
    int kind; // 0 output, 1 input
    wxString driver, uuid, devicecaption, channelconfig;
    int subdevice, channel1, channel2, samplerate;
    wxString shownLeft; // the item shown under Left
};

// Covers each device of the fake list, in stereo, in mono or both. The mono cases on a pair's
// right channel matter most: such a channel is not among the first-of-pair items and has to be
// offered in addition. The reversed pair 3 and 0 is possible on the multi-channel device, where
// each side is chosen by itself.
const StoredCase kStoredCases[] = {
    {"dummy, stereo", 0, "dummy", "dummy", "Dummy output", "stereo", 0, 0, 1, 48000, "Dummy channel one"},
    {"dummy, mono left", 0, "dummy", "dummy", "Dummy output", "mono", 0, 0, -1, 96000, "Dummy channel one"},
    {"dummy, mono right", 0, "dummy", "dummy", "Dummy output", "mono", 0, 1, -1, 44100, "Dummy channel two"},
    {"default device, mono right", 0, "system", "systemdefault", "Default system device", "mono", 0, 1, -1, 48000,
     "Channel 2"},
    {"default device, stereo", 0, "system", "systemdefault", "Default system device", "stereo", 0, 0, 1, 88200,
     "Channel 1"},
    {"eight, the third pair", 0, "system", "ALSA:eight", "Eight", "stereo", 0, 4, 5, 88200, "Channel 5"},
    {"eight, the last pair", 0, "system", "ALSA:eight", "Eight", "stereo", 0, 6, 7, 48000, "Channel 7"},
    {"eight, mono on a pair's left", 0, "system", "ALSA:eight", "Eight", "mono", 0, 6, -1, 48000, "Channel 7"},
    {"eight, mono on a pair's right", 0, "system", "ALSA:eight", "Eight", "mono", 0, 3, -1, 48000, "Channel 4"},
    {"eight, mono on the last channel", 0, "system", "ALSA:eight", "Eight", "mono", 0, 7, -1, 44100, "Channel 8"},
    {"three, mono on the unpaired last", 0, "system", "ALSA:three", "Three", "mono", 0, 2, -1, 44100, "Channel 3"},
    {"three, mono right of the pair", 0, "system", "ALSA:three", "Three", "mono", 0, 1, -1, 44100, "Channel 2"},
    {"one channel", 0, "system", "ALSA:one", "One", "mono", 0, 0, -1, 48000, "Channel 1"},
    {"multi-channel, a reversed pair", 0, "asio", "jack:x", "JACK x", "stereo", 0, 3, 0, 48000, "Channel 4"},
    {"multi-channel, mono", 0, "asio", "jack:x", "JACK x", "mono", 0, 2, -1, 96000, "Channel 3"},
    {"input, mono right on the second input", 1, "system", "ALSA:inputs", "Inputs", "mono", 1, 1, -1, 48000,
     "Channel 2"},
    {"input, the second pair of the third input", 1, "system", "ALSA:inputs", "Inputs", "stereo", 2, 2, 3, 96000,
     "Channel 3"},
};

// Builds the configuration of a case. Caption and volume are the same for all; 57 differs from the
// 100 of a new channel, so a volume that got lost would show. The name and shownLeft of the case
// are not used.
mixerChannelConfig StoredConfig(const StoredCase &c)
{
    mixerChannelConfig stored;
    stored.kind = c.kind == 1 ? "input" : "output";
    stored.driver = c.driver;
    stored.uuid = c.uuid;
    stored.caption = "Monitor";
    stored.devicecaption = c.devicecaption;
    stored.channelconfig = c.channelconfig;
    stored.subdevice = c.subdevice;
    stored.channel1 = c.channel1;
    stored.channel2 = c.channel2;
    stored.volume = 57;
    stored.samplerate = c.samplerate;
    return stored;
}

// Every configuration a channel can have on the listed devices comes back from OK unchanged, whichever
// channel or pair it plays on (not only those the dialog offers first).
TEST_F(ChannelDialog, OkWithoutAChangeHandsBackEveryStoredSetting)
{
    for (const StoredCase &c : kStoredCases) {
        SCOPED_TRACE(c.name);
        fx.boxes.clear();
        // Devices of the fake list are not there for real: a channel on one keeps its configuration.
        std::unique_ptr<qbrAudioOutput> output;
        // One of the two pointers stays null in each round and is passed on that way, which tells
        // the dialog which of the two it edits.
        std::unique_ptr<qbrAudioInput> input;
        mixerChannelConfig loaded;
        if (c.kind == 0) {
            output = std::make_unique<qbrAudioOutput>("Monitor");
            output->Init(StoredConfig(c), true);
            // An output may be standing in on the dummy device. This gives the configuration it
            // would store, with the device it was asked for.
            loaded = output->GetStoreConfig();
        } else {
            input = std::make_unique<qbrAudioInput>("Monitor");
            input->Init(StoredConfig(c), true);
            loaded = input->GetConfig();
        }
        // Makes sure the channel really holds the case's settings. Otherwise both sides of the
        // comparison below could be the dummy and agree for the wrong reason.
        ASSERT_EQ(loaded.driver, c.driver);
        ASSERT_EQ(loaded.channel1, c.channel1);
        qbrAudioDialogConfigChannel dialog(nullptr, c.kind, output.get(), input.get());
        EXPECT_TRUE(fx.boxes.empty());
        // Compared as std::string, which GoogleTest prints as readable text when the two differ.
        EXPECT_EQ(dialog.panel->channel1Choice->GetStringSelection().ToStdString(), c.shownLeft.ToStdString());
        EXPECT_EQ(dialog.panel->typeChoice->GetSelection(), c.channelconfig == "mono" ? 0 : 1);
        // The kind is the dialog's (an input's own record says "output").
        loaded.kind = StoredConfig(c).kind;
        // One comparison covers all settings at once, and the two lines printed on a failure show
        // which of them moved.
        EXPECT_EQ(Settings(dialog.GetConfig()).ToStdString(), Settings(loaded).ToStdString());
        EXPECT_TRUE(dialog.Unchanged());
    }
}

// What the operator changes in the dialog of a mono output on a pair's right channel is handed back as
// chosen; what is left alone stays as stored, the channel included.
TEST_F(ChannelDialog, ARealChangeIsHandedBackAsChosen)
{
    // A change made to the dialog and the settings it should lead to. Settings not listed here,
    // such as the volume, must stay as stored.
    struct Case {
        const char *name;
        std::function<void(panelHardwareConfig *)> change;
        wxString channelconfig;
        int channel1, channel2, samplerate;
        wxString caption;
    };
    // The stored channel is 3, shown as "Channel 4" at item 4 behind the four pairs. Items 1 and 3
    // are the left channels 2 and 6. Switching to stereo takes the pair that channel 3 belongs to,
    // 2 and 3, and going back to mono then stays on its left channel, 2. The stored channel can
    // still be picked again afterwards. Another device starts on its first channel but keeps mono,
    // the rate and the caption.
    const Case cases[] = {
        {"nothing", [](panelHardwareConfig *) {}, "mono", 3, -1, 48000, "Monitor"},
        {"another rate", [](panelHardwareConfig *p) { p->rateChoice->SetSelection(3); }, "mono", 3, -1, 96000,
         "Monitor"},
        {"another caption", [](panelHardwareConfig *p) { p->captionText->SetValue("Booth"); }, "mono", 3, -1, 48000,
         "Booth"},
        {"the pair's left channel", [](panelHardwareConfig *p) { Choose(p, p->channel1Choice, 1); }, "mono", 2, -1,
         48000, "Monitor"},
        {"another pair's left channel", [](panelHardwareConfig *p) { Choose(p, p->channel1Choice, 3); }, "mono", 6, -1,
         48000, "Monitor"},
        {"stereo: the channel's pair", [](panelHardwareConfig *p) { Choose(p, p->typeChoice, 1); }, "stereo", 2, 3,
         48000, "Monitor"},
        {"stereo and back to mono: the pair's left channel",
         [](panelHardwareConfig *p) {
             Choose(p, p->typeChoice, 1);
             Choose(p, p->typeChoice, 0);
         },
         "mono", 2, -1, 48000, "Monitor"},
        {"stereo, mono and the channel again",
         [](panelHardwareConfig *p) {
             Choose(p, p->typeChoice, 1);
             Choose(p, p->typeChoice, 0);
             Choose(p, p->channel1Choice, 4);
         },
         "mono", 3, -1, 48000, "Monitor"},
        {"another device", [](panelHardwareConfig *p) { Choose(p, p->deviceChoice, 1); }, "mono", 0, -1, 48000,
         "Monitor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The name and the shown label are left empty, since StoredConfig does not read them.
        StoredCase stored{"", 0, "system", "ALSA:eight", "Eight", "mono", 0, 3, -1, 48000, ""};
        qbrAudioOutput output("Monitor");
        output.Init(StoredConfig(stored), true);
        qbrAudioDialogConfigChannel dialog(nullptr, 0, &output, nullptr);
        panelHardwareConfig *panel = dialog.panel;
        // Left offers the pairs and, for mono, the channel stored.
        EXPECT_EQ(Items(panel->channel1Choice),
                  (std::vector<wxString>{"Channel 1", "Channel 3", "Channel 5", "Channel 7", "Channel 4"}));
        EXPECT_TRUE(panel->channel1Choice->IsEnabled());
        // Runs on an open dialog whose starting lists have just been checked, because the item
        // numbers in the cases rely on them.
        c.change(panel);
        const mixerChannelConfig config = dialog.GetConfig();
        EXPECT_EQ(config.channelconfig, c.channelconfig);
        EXPECT_EQ(config.channel1, c.channel1);
        EXPECT_EQ(config.channel2, c.channel2);
        EXPECT_EQ(config.samplerate, c.samplerate);
        EXPECT_EQ(config.caption, c.caption);
        EXPECT_EQ(config.volume, 57);
        // Back where it started counts as unchanged.
        EXPECT_EQ(dialog.Unchanged(), config == StoredConfig(stored));
        if (c.channelconfig == "stereo")
            EXPECT_EQ(Items(panel->channel1Choice),
                      (std::vector<wxString>{"Channel 1", "Channel 3", "Channel 5", "Channel 7"}))
                << "stereo offers the pairs alone";
    }

    // A dialog that loaded nothing, or a device that is not listed, is no unchanged configuration.
    qbrAudioDialogConfigChannel fresh(nullptr, 0, nullptr, nullptr);
    // A new channel has no stored configuration to be equal to.
    EXPECT_FALSE(fresh.Unchanged());
    qbrAudioOutput gone("Gone");
    // A uuid that is not on the fake list, so the dialog falls back to the defaults as it does for
    // any missing device.
    StoredCase missing{"", 0, "system", "ALSA:gone", "Gone", "stereo", 0, 0, 1, 48000, ""};
    gone.Init(StoredConfig(missing), true);
    qbrAudioDialogConfigChannel defaults(nullptr, 0, &gone, nullptr);
    // If this counted as unchanged, the operator's OK on the defaults could be mistaken for
    // leaving the old configuration alone.
    EXPECT_FALSE(defaults.Unchanged()) << "OK stores the defaults shown";
}

TEST_F(ChannelDialog, NoDeviceAtAllGivesTheDefaults)
{
    // Replaces the fixture's list for this test. TearDown restores the real one in any case.
    panelHardwareConfig::listDevices = [](bool) { return std::vector<audioDeviceInfo>(); };
    qbrAudioDialogConfigChannel dialog(nullptr, 0, nullptr, nullptr);
    // With an empty list the panel has nothing to fill its controls from and stays not ready.
    // GetConfig must still work then.
    EXPECT_FALSE(dialog.panel->ready);
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].message, "No device found!");
    // The result equals a default-constructed configuration in full, so nothing is taken from the
    // unfilled controls.
    EXPECT_TRUE(dialog.GetConfig() == mixerChannelConfig());
}

} // namespace
