// Hardware outputs and bus routes through the configuration store: start, shut down, start again.
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"

#include <bassmix.h>

#include <gtest/gtest.h>
#include <wx/config.h>

#include <filesystem>
#include <sstream>

namespace {

// Builds the text of one output section. It ends in a newline, so sections can be joined with +,
// and a bare key=value line added right after a call still belongs to that output. The device
// caption is derived from the group number (group 3 gives "dev 3"), and values go in unescaped.
std::string OutputGroup(int group, const std::string &driver, const std::string &uuid, const std::string &caption,
                        int volume)
{
    std::ostringstream s;
    s << "[outputs/" << group << "]\n"
      << "driver=" << driver << "\nuuid=" << uuid << "\ncaption=" << caption << "\ndevicecaption=dev " << group
      << "\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=44100\nvolume=" << volume << "\nsubdevice=0\n";
    return s.str();
}

// The application object is shared by the whole process, while the fixture object is built anew
// for each test. Tests therefore set up their store first, then start the hardware, then add
// buses, whose routes point at outputs that must already exist.
class HardwareConfig : public ::testing::Test {
protected:
    PellwickWXApp &app = wxGetApp();
    AudioFixture fx;

    // Lists captions in output index order, so comparing the whole vector checks count, order and
    // identity at once.
    std::vector<wxString> Captions() const
    {
        std::vector<wxString> captions;
        for (qbrAudioOutput *output : app.GetHardwareOutputs())
            captions.push_back(output->GetCaption());
        return captions;
    }

    outputVirtual *AddBus(const wxString &routeKey)
    {
        auto *bus = new outputVirtual(routeKey);
        // The route key must be set before the bus is added, because adding it looks up the stored
        // routes and connects the bus. It is separate from the caption: the preview bus is
        // captioned "Editor" but has the key "pfl".
        bus->routeKey = routeKey;
        app.AddVirtualOutput(bus);
        return bus;
    }

    // Gives each connection's current output index in connection order, so expected values check
    // the order of the routes as well as their targets.
    static std::vector<int> RoutedOutputs(const outputVirtual *bus)
    {
        std::vector<int> indexes;
        for (const outputConnection &c : bus->connections)
            indexes.push_back(c.output->GetIndex());
        return indexes;
    }

    // Shuts down and starts again on the same store file.
    void Restart()
    {
        // The order matters: shutting down writes the settings, reopening makes the next start
        // read them from the file rather than from memory, and only then are outputs created
        // again. Output pointers taken before this call must be fetched anew.
        app.UnInitSoundHardware();
        fx.ReopenStore();
        app.InitSoundHardware();
    }
};

} // namespace

// Without a device at all the dummy is used: NoUsableDeviceStartsOnTheDummy.
TEST_F(HardwareConfig, EmptyStoreStartsOnTheDefaultDevice)
{
    QB_REQUIRE_PULSE();
    ASSERT_TRUE(app.InitSoundHardware());
    // Asserted rather than expected, since the next line indexes the list.
    ASSERT_EQ(app.GetHardwareOutputs().size(), 1u);
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    EXPECT_EQ(output->GetCaption(), "Main out");
    EXPECT_TRUE(output->IsStarted());
    EXPECT_EQ(output->GetDriver(), "system");
    EXPECT_EQ(output->GetUuid(), "systemdefault");
    EXPECT_TRUE(fx.boxes.empty()) << "the default device is tried without a box";
}

// Run by the next test in a child whose sound server can't be reached.
TEST_F(HardwareConfig, NoUsableDeviceChild)
{
    // In an ordinary run of the whole suite the variable is absent and this test skips itself; the
    // parent test sets it for the child process.
    if (!std::getenv("QUENBAR_CHANNELS_NO_DEVICE"))
        GTEST_SKIP() << "run by NoUsableDeviceStartsOnTheDummy";
    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "No output possible");
    EXPECT_EQ(fx.boxes[0].message,
              "Could not load configured output devices. Was also unable to initialize systems default device. Do "
              "you have a soundcard installed? For now we created a dummy output to make Quenbar run. But of "
              "course you will hear no sound!");
    ASSERT_EQ(app.GetHardwareOutputs().size(), 1u);
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    EXPECT_EQ(output->GetCaption(), "Main out");
    EXPECT_EQ(output->GetDriver(), "dummy");
    EXPECT_EQ(output->GetUuid(), "dummy");
    EXPECT_TRUE(output->IsStarted());
    EXPECT_EQ(output->GetWatchdogInterval(), 100);

    // The fallback is for this run: the store keeps the default device, which the next start tries.
    output->SetVolume(70);
    ASSERT_TRUE(app.UnInitSoundHardware());
    const std::string store = fx.StoreText();
    EXPECT_NE(store.find("driver=system"), std::string::npos) << store;
    EXPECT_NE(store.find("uuid=systemdefault"), std::string::npos) << store;
    // Searches the whole text, so the word turning up under any key would fail the test.
    EXPECT_EQ(store.find("dummy"), std::string::npos) << store;
    EXPECT_NE(store.find("volume=70"), std::string::npos) << "the fader is kept: " << store;
}

TEST(HardwareConfigNoDevice, NoUsableDeviceStartsOnTheDummy)
{
    // The test starts its own executable again, found through the Linux /proc link, so that the
    // unreachable server settings exist only in the child and leave the other tests here
    // untouched.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result = testsupport::RunProcess({self, "--gtest_filter=HardwareConfig.NoUsableDeviceChild"},
                                                {{"QUENBAR_CHANNELS_NO_DEVICE", "1"},
                                                 {"PULSE_SERVER", "unix:/nonexistent/pulse"},
                                                 {"JACK_DEFAULT_SERVER", "quenbar-no-such-server"},
                                                 {"JACK_NO_START_SERVER", "1"}},
                                                std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // The exit code alone proves little: a skipped test, or a filter that matches nothing, also
    // ends with 0. Only the OK line shows that the child test really ran and passed.
    EXPECT_NE(result.out.find("[       OK ] HardwareConfig.NoUsableDeviceChild"), std::string::npos) << result.out;
}

TEST_F(HardwareConfig, TwelveOutputsAndTheirRoutesSurviveARestart)
{
    std::string store;
    // Twelve outputs bring in two-digit group numbers, where sorting by text would put 10 and 11
    // before 2. Volumes run from 50 to 61, so a mix-up between outputs shows.
    for (int i = 0; i < 12; ++i)
        store += OutputGroup(i, "dummy", "dummy", "Out " + std::to_string(i), 50 + i);
    // Keys are positions in the bus's route list and values are output indexes. The descending 11,
    // 2 would reveal a list that gets sorted on loading.
    store += "[routes/pplayer_1/devices]\n0=11\n1=2\n";
    fx.NewStore(store);

    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(app.GetHardwareOutputs().size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Captions()[i], wxString::Format("Out %d", i)) << "groups are read in numeric order";

    outputVirtual *bus = AddBus("pplayer_1");
    EXPECT_EQ(RoutedOutputs(bus), (std::vector<int>{11, 2}));
    EXPECT_EQ(bus->GetVolume(), 100);
    EXPECT_FLOAT_EQ(bus->GetPan(), 0.0f);
    EXPECT_TRUE(bus->talkoverAllowed);
    bus->SetVolume(70);
    bus->SetPan(-0.5f);
    bus->talkoverAllowed = false;
    // Disconnecting takes the output object, connecting takes an index. Starting from {11, 2},
    // dropping 2 and appending 10 leaves {11, 10}, which is what must come back after the restart.
    bus->DisconnectOutput(app.GetHardwareOutputs()[2]);
    bus->ConnectOutput(10);
    app.GetHardwareOutputs()[3]->SetVolume(33);
    app.RemoveVirtualOutput(bus, false);

    Restart();
    ASSERT_EQ(app.GetHardwareOutputs().size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Captions()[i], wxString::Format("Out %d", i));
    EXPECT_EQ(app.GetHardwareOutputs()[3]->GetVolume(), 33);
    // Output 11 was never touched, so it keeps 50 + 11 = 61, while output 3 went from 53 to 33.
    EXPECT_EQ(app.GetHardwareOutputs()[11]->GetVolume(), 61);

    bus = AddBus("pplayer_1");
    EXPECT_EQ(RoutedOutputs(bus), (std::vector<int>{11, 10}));
    EXPECT_EQ(bus->GetVolume(), 70);
    EXPECT_FLOAT_EQ(bus->GetPan(), -0.5f);
    EXPECT_FALSE(bus->talkoverAllowed);
    const std::string text = fx.StoreText();
    EXPECT_NE(text.find("caption=pplayer_1"), std::string::npos);
}

TEST_F(HardwareConfig, UnsetOutputsAreDroppedAndRoutesFollow)
{
    fx.NewStore(OutputGroup(0, "dummy", "dummy", "A", 100) + OutputGroup(1, "unset", "", "B", 100) +
                OutputGroup(2, "dummy", "dummy", "C", 100) +
                "[routes/pplayer_1/devices]\n0=2\n1=1\n"
                "[routes/jplayer_9/devices]\n0=2\n"
                "[routes/inputs/0/devices]\n0=0\n1=2\n");
    ASSERT_TRUE(app.InitSoundHardware());
    // An unset output still takes its place and index during this run; it disappears from the
    // store on shutdown.
    ASSERT_EQ(Captions(), (std::vector<wxString>{"A", "B", "C"}));
    outputVirtual *bus = AddBus("pplayer_1");
    EXPECT_EQ(RoutedOutputs(bus), (std::vector<int>{2, 1}));
    app.RemoveVirtualOutput(bus, false);

    Restart();
    ASSERT_EQ(Captions(), (std::vector<wxString>{"A", "C"}));
    // The stored list was {2, 1}. With B gone, C moves from index 2 to 1 and the old entry for B
    // is removed, leaving {1}.
    EXPECT_EQ(RoutedOutputs(AddBus("pplayer_1")), (std::vector<int>{1})) << "C keeps its bus; B's entry is gone";
    // This bus was not added before the restart, so its entry had to be renumbered in the store
    // itself, from 2 to 1.
    EXPECT_EQ(RoutedOutputs(AddBus("jplayer_9")), (std::vector<int>{1})) << "routes of buses not loaded follow too";
    // The key contains a slash and so names a nested group. Output 0 keeps its number and 2
    // becomes 1, giving {0, 1}.
    EXPECT_EQ(RoutedOutputs(AddBus("inputs/0")), (std::vector<int>{0, 1}));
}

TEST_F(HardwareConfig, RouteFallbacks)
{
    fx.NewStore(OutputGroup(0, "dummy", "dummy", "A", 100) + OutputGroup(1, "dummy", "dummy", "B", 100) +
                "[routes/bad/devices]\n0=-1\n");
    ASSERT_TRUE(app.InitSoundHardware());

    // Clearing the log first ties the messages checked below to this one bus.
    fx.ClearLog();
    outputVirtual *fresh = AddBus("fresh");
    EXPECT_EQ(RoutedOutputs(fresh), (std::vector<int>{0}));
    EXPECT_TRUE(fx.LogHas("App::AddVirtualOutput: fallback to standard output for mixer channel \"fresh\" because "
                          "no valid route found"));
    EXPECT_EQ(fresh->GetVolume(), 100);
    EXPECT_TRUE(fresh->talkoverAllowed);

    fx.ClearLog();
    outputVirtual *bad = AddBus("bad");
    EXPECT_EQ(RoutedOutputs(bad), (std::vector<int>{0}));
    // The stored -1 is logged as an unsigned 32-bit number, 2^32 - 1 = 4294967295. No output has
    // that index, so the connection fails and the bus falls back to output 0.
    EXPECT_TRUE(
        fx.LogHas("App::AddVirtualOutput: trying to connect mixer channel \"bad\" with hardware output 4294967295"));
    EXPECT_TRUE(
        fx.LogHas("outputVirtual::ConnectOutput: failed because output id 4294967295 does not exist in the system"));
    EXPECT_TRUE(fx.LogHas("App::AddVirtualOutput: fallback to standard output for mixer channel \"bad\" because no "
                          "valid route found"));
}

TEST_F(HardwareConfig, OutputMissingAtStartKeepsItsRoutesAndSettings)
{
    fx.NewStore(OutputGroup(0, "dummy", "dummy", "A", 100) + OutputGroup(1, "system", "unplugged-card", "B", 42) +
                "[routes/pplayer_1/devices]\n0=1\n");
    // Starting succeeds although B cannot open, because A does. B stays in the list unstarted,
    // which keeps index 1 valid for routes.
    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(app.GetHardwareOutputs().size(), 2u);
    EXPECT_FALSE(app.GetHardwareOutputs()[1]->IsStarted());
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "Output error");

    outputVirtual *bus = AddBus("pplayer_1");
    EXPECT_EQ(RoutedOutputs(bus), (std::vector<int>{1})) << "waits for its output instead of moving to output 0";
    app.RemoveVirtualOutput(bus, false);

    Restart();
    ASSERT_EQ(Captions(), (std::vector<wxString>{"A", "B"}));
    EXPECT_EQ(app.GetHardwareOutputs()[1]->GetConfig().uuid, "unplugged-card");
    // The volume has come through two starts and a shutdown without the device ever opening.
    EXPECT_EQ(app.GetHardwareOutputs()[1]->GetVolume(), 42);
    EXPECT_EQ(RoutedOutputs(AddBus("pplayer_1")), (std::vector<int>{1}));
}

// Stored outputs of which none starts: one box says so, each output stands in on the dummy device for its
// own buses (whose routes stay), and the store keeps the outputs as they were asked for.
TEST_F(HardwareConfig, WhenNoStoredOutputStartsEachStandsInAndOneBoxSaysSo)
{
    fx.NewStore(OutputGroup(0, "system", "card-a", "A", 70) + OutputGroup(1, "system", "card-b", "B", 80) +
                "[routes/pplayer_1/devices]\n0=1\n");
    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "No output possible");
    ASSERT_EQ(Captions(), (std::vector<wxString>{"A", "B"}));
    for (qbrAudioOutput *output : app.GetHardwareOutputs()) {
        EXPECT_TRUE(output->IsStandingIn()) << output->GetCaption();
        EXPECT_TRUE(output->IsStarted());
        EXPECT_EQ(output->GetDriver(), "dummy");
    }
    EXPECT_EQ(app.GetHardwareOutputs()[1]->GetVolume(), 80);
    outputVirtual *bus = AddBus("pplayer_1");
    EXPECT_EQ(RoutedOutputs(bus), (std::vector<int>{1}));
    // Checks the real wiring in BASS, not just the index: the bus's split stream must be plugged
    // into the mixer of output 1.
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(bus->connections[0].split), app.GetHardwareOutputs()[1]->GetMixerStream());
    app.RemoveVirtualOutput(bus, false);

    Restart();
    const std::string store = fx.StoreText();
    EXPECT_NE(store.find("uuid=card-a"), std::string::npos) << store;
    EXPECT_NE(store.find("uuid=card-b"), std::string::npos) << store;
    EXPECT_EQ(store.find("dummy"), std::string::npos) << store;
    ASSERT_EQ(Captions(), (std::vector<wxString>{"A", "B"}));
    EXPECT_EQ(RoutedOutputs(AddBus("pplayer_1")), (std::vector<int>{1}));
}

TEST_F(HardwareConfig, PreviewBusTalkoverDefaultsToOff)
{
    struct Case {
        const char *name;
        std::string store;
        bool talkover;
    };
    const Case cases[] = {
        {"no key", OutputGroup(0, "dummy", "dummy", "A", 100), false},
        {"stored true", OutputGroup(0, "dummy", "dummy", "A", 100) + "[routes/pfl]\ntalkover=1\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets its own store, and the full shutdown at the end of the loop body leaves
        // no outputs or buses for the next round.
        fx.NewStore(c.store);
        ASSERT_TRUE(app.InitSoundHardware());
        app.CreatePreviewBus();
        outputVirtual *preview = app.GetPreviewBus();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetCaption(), "Editor");
        EXPECT_EQ(preview->routeKey, "pfl");
        // Without a stored key talkover is off here, whereas ordinary buses start with it on, as
        // the route fallback test shows.
        EXPECT_EQ(preview->talkoverAllowed, c.talkover);
        app.ShutDownAudio();
        EXPECT_EQ(app.GetPreviewBus(), nullptr);
        EXPECT_TRUE(app.GetHardwareOutputs().empty());
        EXPECT_TRUE(app.GetBuses().empty());
        const std::string text = fx.StoreText();
        EXPECT_NE(text.find("[routes/pfl]"), std::string::npos);
        // The value is written out even when the store had no such key, so the first case ends
        // with an explicit talkover=0.
        EXPECT_NE(text.find(c.talkover ? "talkover=1" : "talkover=0"), std::string::npos);
    }
}

TEST_F(HardwareConfig, ShutDownLeavesStoredInputsAlone)
{
    fx.NewStore(OutputGroup(0, "dummy", "dummy", "A", 100) + "[inputs/0]\ndriver=system\nuuid=mic\n");
    ASSERT_TRUE(app.InitSoundHardware());
    fx.ClearLog();
    app.UnInitSoundHardware();
    const std::string text = fx.StoreText();
    EXPECT_NE(text.find("[inputs/0]"), std::string::npos);
    EXPECT_NE(text.find("uuid=mic"), std::string::npos);
    const auto lines = fx.LogLines();
    // At least two lines are needed so that front and back exist and are different entries. The
    // log was cleared just before the shutdown, so the first line must be its start message.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "app::UnInitSoundHardware: start");
    EXPECT_EQ(lines.back(), "app::UnInitSoundHardware: end");
    EXPECT_TRUE(fx.LogHas("app::UnInitSoundHardware: delete hardware output: A"));
}

TEST_F(HardwareConfig, ShutDownKeepsWhatOthersStoreBelowAnOutput)
{
    // The extra line follows directly on C's section and so belongs to outputs/2. The quotes are
    // part of the file syntax and are gone when the value is read back.
    fx.NewStore("[outputs]\nnote=kept\n" + OutputGroup(0, "dummy", "dummy", "A", 100) +
                "[outputs/0/plugins/0]\ntype=BASS\nfile=echo\ndelay=0.25\n" +
                OutputGroup(1, "unset", "", "B", 100) + "[outputs/1/plugins/0]\ntype=BASS\nfile=gone\n" +
                OutputGroup(2, "dummy", "dummy", "C", 90) + "extra=\"quoted value\"\n" +
                "[outputs/2/plugins/0]\ntype=unknown\nfile=/vst/reverb.so\n[outputs/2/plugins/1]\ntype=BASS\nfile=chorus\n");
    ASSERT_TRUE(app.InitSoundHardware());
    app.UnInitSoundHardware();
    // Read from the file as it is now: the shut-down wrote it itself.
    const std::string text = testsupport::ReadFile(fx.StorePath());
    fx.ReopenStore();
    // Fetched after the reopening, so that it is the configuration object now in use.
    wxConfigBase *config = wxConfigBase::Get();
    EXPECT_EQ(config->Read("/outputs/note"), "kept");
    EXPECT_EQ(config->Read("/outputs/0/caption"), "A");
    // Each output's chain is stored anew from the chain it runs.
    EXPECT_EQ(config->Read("/outputs/0/plugins/0/file"), "echo");
    EXPECT_EQ(config->Read("/outputs/0/plugins/0/delay"), "0.25");
    // B is dropped with its chain; C moves up with everything below it.
    EXPECT_EQ(config->Read("/outputs/1/caption"), "C");
    // The default of 0 differs from the stored 90, so a missing key can't pass.
    EXPECT_EQ(config->ReadLong("/outputs/1/volume", 0), 90);
    EXPECT_EQ(config->Read("/outputs/1/extra"), "quoted value");
    EXPECT_EQ(config->Read("/outputs/1/plugins/0/file"), "chorus") << "the unknown kind was skipped";
    // C's chain held an unknown kind at 0 and chorus at 1. Only chorus is stored anew, renumbered
    // to 0, so no group 1 may remain.
    EXPECT_FALSE(config->HasGroup("/outputs/1/plugins/1"));
    // C was moved, not copied: its old group must be gone, or the next start would find a third
    // output.
    EXPECT_FALSE(config->HasGroup("/outputs/2"));
    // The word occurs only in B's chain, so its absence shows that the chain was removed with its
    // output.
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find("chorus"), std::string::npos);
}
