// Channels, buses and hardware outputs on the dummy device, driven by hand (no timers, no display).
#include "audio/AudioPlugin.h"
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"

#include <bassenc.h>
#include <bassmix.h>

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cmath>
#include <stdexcept>

namespace {

// Average of the last frames of one channel (0 left, 1 right) of interleaved stereo samples.
float Tail(const std::vector<float> &samples, int channel, size_t frames = 200)
{
    // Only the end of the pulled audio is averaged, so the first moments after a change do not
    // count. Too few frames give NAN, which fails every EXPECT_NEAR instead of passing by chance.
    const size_t total = samples.size() / 2;
    if (total < frames)
        return NAN;
    double sum = 0;
    for (size_t f = total - frames; f < total; ++f)
        sum += samples[f * 2 + channel];
    return static_cast<float>(sum / frames);
}

mixerChannelConfig DummyConfig(const wxString &caption = "Dummy", int volume = 100)
{
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = caption;
    config.volume = volume;
    return config;
}

class Channels : public ::testing::Test {
protected:
    PellwickWXApp &app = wxGetApp();

    // The output is listed before Init, and its place in that list is the number ConnectOutput
    // takes: the first one added is 0, the second 1. The list owns it, and the fixture deletes
    // what is still there.
    qbrAudioOutput *AddDummyOutput(const wxString &caption)
    {
        auto *output = new qbrAudioOutput(caption);
        app.m_hardwareOutputs.push_back(output);
        EXPECT_TRUE(output->Init(DummyConfig(caption), true));
        return output;
    }

    // A bus registered with the application, fed with a constant value.
    outputVirtual *AddFedBus(float *value)
    {
        // Only one source is remembered for TearDown, so a test should call this once. The stream
        // reads the float at each pull, so it must be a variable of the test that outlives the
        // pulls.
        auto *bus = new outputVirtual("bus");
        app.m_buses.push_back(bus);
        m_source = MakeConstantStream(value);
        EXPECT_TRUE(bus->AddSource(m_source));
        return bus;
    }

    // Runs before the members are destroyed, so the source is freed while the bus it feeds still
    // exists.
    void TearDown() override
    {
        if (m_source)
            BASS_StreamFree(m_source);
    }

    AudioFixture fx;
    HSTREAM m_source = 0;
};

// Collects the channel events queued to the application.
class EventRecorder {
public:
    EventRecorder()
    {
        // Runs what is already queued before binding, so events of channels made earlier in the
        // test are not recorded.
        wxTheApp->ProcessPendingEvents();
        for (const auto &type : Types())
            wxTheApp->Bind(type, &EventRecorder::OnEvent, this);
    }
    ~EventRecorder()
    {
        for (const auto &type : Types())
            wxTheApp->Unbind(type, &EventRecorder::OnEvent, this);
    }
    // What was handled so far, without running the queue.
    size_t Handled() const { return events.size(); }
    // Runs the event queue, then returns and forgets what was recorded, so each call reports only
    // what happened since the last one.
    std::vector<std::pair<wxEventType, void *>> Take()
    {
        wxTheApp->ProcessPendingEvents();
        auto result = events;
        events.clear();
        return result;
    }

private:
    // Bind and Unbind both go through this list, so a type added here is also released again.
    static std::vector<wxEventTypeTag<wxCommandEvent>> Types()
    {
        return {EVT_MIXERCHANNEL_CREATED, EVT_MIXERCHANNEL_DELETED, EVT_MIXERCHANNEL_VOLUME_CHANGED};
    }
    // The object is kept as an address for comparison only. The channel may already be deleted
    // when the event arrives, so it must not be dereferenced.
    void OnEvent(wxCommandEvent &event) { events.emplace_back(event.GetEventType(), event.GetEventObject()); }
    std::vector<std::pair<wxEventType, void *>> events;
};

// Stands for a plug-in that accepts or refuses its channel as told. It writes its id into the
// caller's vector when destroyed, so the vector must outlive the chain and its order shows the
// order of destruction.
class FakePlugin : public audioPlugin {
public:
    FakePlugin(bool attaches, int id, std::vector<int> *destroyed)
        : m_attaches(attaches), m_id(id), m_destroyed(destroyed)
    {
    }
    ~FakePlugin() override { m_destroyed->push_back(m_id); }
    bool AttachToChannel(mixerChannel *) override { return m_attaches; }

private:
    bool m_attaches;
    int m_id;
    std::vector<int> *m_destroyed;
};

float VolumeAttribute(HSTREAM stream)
{
    // Stays at -1, a volume no test expects, if the attribute cannot be read.
    float value = -1;
    BASS_ChannelGetAttribute(stream, BASS_ATTRIB_VOL, &value);
    return value;
}

} // namespace

TEST_F(Channels, EventsAreQueuedWithTheChannelAsObject)
{
    EventRecorder recorder;
    auto *bus = new outputVirtual("short lived");
    void *pointer = bus;
    // Handled() does not run the queue, so it tells a queued event from one sent directly inside
    // the constructor; Take() then delivers it.
    EXPECT_EQ(recorder.Handled(), 0u) << "queued, not handled at once";
    EXPECT_EQ(recorder.Take().size(), 1u) << "handled by the event loop";
    delete bus;
    const auto events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, EVT_MIXERCHANNEL_DELETED);
    EXPECT_EQ(events[0].second, pointer);

    // Created and deleted before the loop runs: both arrive, in order, with the same pointer.
    auto *other = new outputVirtual("other");
    pointer = other;
    delete other;
    const auto both = recorder.Take();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].first, EVT_MIXERCHANNEL_CREATED);
    EXPECT_EQ(both[1].first, EVT_MIXERCHANNEL_DELETED);
    EXPECT_EQ(both[0].second, pointer);
    EXPECT_EQ(both[1].second, pointer);
}

TEST_F(Channels, MuteAndVolumeAreIndependent)
{
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);
    EventRecorder recorder;

    bus->SetMute(true);
    // A volume set while muted is stored but not applied: GetVolume gives 50 while the stream
    // stays at 0. Un-muting then applies 50 / 100 = 0.5.
    bus->SetVolume(50);
    EXPECT_EQ(bus->GetVolume(), 50);
    EXPECT_TRUE(bus->IsMuted());
    EXPECT_FLOAT_EQ(VolumeAttribute(bus->GetMixerStream()), 0.0f);
    auto events = recorder.Take();
    // One event for two calls: only SetVolume posts one, SetMute does not.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, EVT_MIXERCHANNEL_VOLUME_CHANGED);
    EXPECT_EQ(events[0].second, static_cast<void *>(bus));

    bus->SetMute(false);
    EXPECT_FLOAT_EQ(VolumeAttribute(bus->GetMixerStream()), 0.5f);
    EXPECT_TRUE(recorder.Take().empty()) << "un-muting posts no volume event";
}

TEST_F(Channels, PluginChainOwnership)
{
    std::vector<int> destroyed;
    auto *bus = new outputVirtual("bus");
    // The bus takes over the plug-in in either case, so the caller must not delete it after a
    // refusal.
    EXPECT_FALSE(bus->AddPlugin(new FakePlugin(false, 9, &destroyed)));
    EXPECT_EQ(destroyed, std::vector<int>{9}) << "a refused plug-in is destroyed at once";
    EXPECT_TRUE(bus->GetPlugins().empty());

    for (int id : {1, 2, 3, 4})
        EXPECT_TRUE(bus->AddPlugin(new FakePlugin(true, id, &destroyed)));
    // Four plug-ins have the positions 0 to 3, so 4 is the first one out of range, and the failed
    // call must leave the chain whole.
    EXPECT_THROW(bus->RemovePlugin(4), std::out_of_range);
    EXPECT_EQ(bus->GetPlugins().size(), 4u);
    // Takes a position, not an id: position 3 holds the plug-in with id 4. The record is cleared
    // next so that only the bus's own destruction is seen.
    bus->RemovePlugin(3);
    destroyed.clear();
    delete bus;
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1})) << "the chain is destroyed from the last to the first";
}

// A level holds the left channel in its low word and the right one in its high word, with 32768 as
// full scale. 4096 is 12.5 percent and gives 12, 20480 is 62.5 and gives 62. The failure value has
// all bits set and would read as about 200 percent if it were not caught.
TEST_F(Channels, LevelWords)
{
    struct Case {
        const char *name;
        DWORD level;
        int channel;
        int percent;
    };
    const Case cases[] = {
        {"half scale left", 16384, 1, 50},
        {"full scale left", 32768, 1, 100},
        {"right word", 32768u << 16, 2, 100},
        {"left ignores right word", 16384u << 16, 1, 0},
        {"half way rounds to even (12.5)", 4096, 1, 12},
        {"half way rounds to even (62.5)", 20480, 1, 62},
        {"failure", 0xffffffffu, 1, 0},
        {"no such channel", 16384, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LevelPercent(c.level, c.channel), c.percent);
    }
}

TEST_F(Channels, BusRoutedToTwoOutputsFeedsBoth)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    qbrAudioOutput *b = AddDummyOutput("B");
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    EXPECT_EQ(bus->GetLevel(1), 0) << "a bus without connections shows no level";

    ASSERT_TRUE(bus->ConnectOutput(0));
    ASSERT_TRUE(bus->ConnectOutput(1));
    // The names mean the two outputs, not the stereo sides. Each pull draws the bus through that
    // output's own split stream, so both get the full 0.5 rather than half of it each.
    const auto left = PullFrames(a->GetOutputStream(), 0.2);
    const auto right = PullFrames(b->GetOutputStream(), 0.2);
    EXPECT_NEAR(Tail(left, 0), 0.5f, 0.01f);
    EXPECT_NEAR(Tail(left, 1), 0.5f, 0.01f);
    EXPECT_NEAR(Tail(right, 0), 0.5f, 0.01f);
    EXPECT_NEAR(Tail(right, 1), 0.5f, 0.01f);

    // The watchdog's pull moves the meters of the outputs and of the bus.
    a->WatchdogTick();
    b->WatchdogTick();
    EXPECT_EQ(a->GetLevel(1), 50);
    EXPECT_EQ(b->GetLevel(2), 50);
    EXPECT_EQ(bus->GetLevel(1), 50);
}

TEST_F(Channels, VolumeMuteAndPanLandOnTheirOwnChannel)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    qbrAudioOutput *b = AddDummyOutput("B");
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    ASSERT_TRUE(bus->ConnectOutput(1));

    // The source gives 0.5. Output A at 50 percent makes 0.25 of it; with the bus at 50 percent as
    // well it is 0.5 * 0.5 * 0.5 = 0.125, while B at 100 stays at 0.25.
    a->SetVolume(50);
    b->SetMute(true);
    auto fromA = PullFrames(a->GetOutputStream(), 0.3);
    auto fromB = PullFrames(b->GetOutputStream(), 0.3);
    EXPECT_NEAR(Tail(fromA, 0), 0.25f, 0.01f) << "output volume";
    EXPECT_NEAR(Tail(fromB, 0), 0.0f, 0.001f) << "output mute";
    // Muting silences the stream but leaves the stored volume alone.
    EXPECT_EQ(b->GetVolume(), 100);

    b->SetMute(false);
    bus->SetVolume(50);
    bus->SetPan(-1.0f);
    fromA = PullFrames(a->GetOutputStream(), 0.3);
    fromB = PullFrames(b->GetOutputStream(), 0.3);
    EXPECT_NEAR(Tail(fromB, 0), 0.25f, 0.01f) << "bus volume reaches every output";
    EXPECT_NEAR(Tail(fromB, 1), 0.0f, 0.01f) << "bus pan to the left silences the right";
    EXPECT_NEAR(Tail(fromA, 0), 0.125f, 0.01f) << "bus and output volume multiply";
    EXPECT_FLOAT_EQ(bus->GetPan(), -1.0f);
}

TEST_F(Channels, ConnectAndDisconnect)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    qbrAudioOutput *b = AddDummyOutput("B");
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);

    fx.ClearLog();
    // Only numbers 0 and 1 exist. A refused connection is logged and must leave no half-made entry
    // behind.
    EXPECT_FALSE(bus->ConnectOutput(2));
    EXPECT_TRUE(fx.LogHas("outputVirtual::ConnectOutput: failed because output id 2 does not exist in the system"));
    EXPECT_TRUE(bus->connections.empty());

    ASSERT_TRUE(bus->ConnectOutput(0));
    // Connecting the same output twice is allowed and makes a second split stream of its own, so
    // the bus is mixed into it twice.
    ASSERT_TRUE(bus->ConnectOutput(0));
    ASSERT_EQ(bus->connections.size(), 2u);
    const HSTREAM first = bus->connections[0].split;
    const HSTREAM second = bus->connections[1].split;
    EXPECT_NE(first, second);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(first), a->GetMixerStream());
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(second), a->GetMixerStream());

    // Nothing to disconnect counts as success, not as an error.
    EXPECT_TRUE(bus->DisconnectOutput(b)) << "an output the bus does not feed";
    EXPECT_EQ(bus->connections.size(), 2u);
    EXPECT_TRUE(bus->DisconnectOutput(a));
    ASSERT_EQ(bus->connections.size(), 1u);
    EXPECT_EQ(bus->connections[0].split, second) << "only the first connection goes";
    // BASS answers -1 for a handle that no longer exists, which is how these tests see that a
    // stream was freed.
    EXPECT_EQ(BASS_ChannelGetDevice(first), static_cast<DWORD>(-1)) << "its split stream is freed";
}

TEST_F(Channels, DeletingABusFreesItsSplitStreams)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    // Not added to the application's list, because the test deletes this bus itself and the
    // fixture would delete it again.
    auto *bus = new outputVirtual("bus");
    ASSERT_TRUE(bus->ConnectOutput(0));
    const HSTREAM split = bus->connections[0].split;
    ASSERT_EQ(BASS_Mixer_ChannelGetMixer(split), a->GetMixerStream());
    delete bus;
    EXPECT_EQ(BASS_ChannelGetDevice(split), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // The output keeps running without it.
    EXPECT_FALSE(PullFrames(a->GetOutputStream(), 0.1).empty());
}

TEST_F(Channels, DeletingAnOutputTakesItOutOfEveryBus)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    qbrAudioOutput *b = AddDummyOutput("B");
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);
    ASSERT_TRUE(bus->ConnectOutput(0));
    ASSERT_TRUE(bus->ConnectOutput(1));
    // The connections are now A, B, A. Deleting A has to remove both of its entries, not just the
    // first, which leaves one.
    ASSERT_TRUE(bus->ConnectOutput(0));
    const HSTREAM split = bus->connections[0].split;
    // Taken off the list before it is deleted, or the fixture would delete it a second time.
    app.m_hardwareOutputs.erase(app.m_hardwareOutputs.begin());
    delete a;
    ASSERT_EQ(bus->connections.size(), 1u);
    EXPECT_EQ(bus->connections[0].output, b);
    EXPECT_EQ(BASS_ChannelGetDevice(split), static_cast<DWORD>(-1));
}

// Three drivers, each started silently and not, make six runs. The failure is logged in all of
// them; the box appears only when the start is not silent. Of the three only asio asks for a
// watchdog, every 500 ms.
TEST_F(Channels, OutputInitWithoutAUsableDriver)
{
    struct Case {
        const char *driver;
        int watchdog;
    };
    const Case cases[] = {{"unset", 0}, {"bogus", 0}, {"asio", 500}};
    for (const Case &c : cases) {
        for (bool silent : {true, false}) {
            SCOPED_TRACE(std::string(c.driver) + (silent ? " silent" : " with box"));
            fx.boxes.clear();
            fx.ClearLog();
            qbrAudioOutput output("Out");
            mixerChannelConfig config = DummyConfig("Out");
            config.driver = c.driver;
            config.uuid = "some-device";
            EXPECT_FALSE(output.Init(config, silent));
            EXPECT_FALSE(output.IsStarted());
            EXPECT_EQ(output.GetWatchdogInterval(), c.watchdog);
            // Compared as a beginning only, since the error text after it depends on the driver.
            const wxString expected =
                "Error on opening output: Could not find the configured device.\nWe leave the "
                "configuration untouched but it will not play something!\n(Output: Out, Driver: " +
                wxString(c.driver) + ", UUID: some-device, Error: ";
            bool logged = false;
            for (const wxString &line : fx.LogLines())
                logged = logged || line.StartsWith(expected);
            EXPECT_TRUE(logged);
            ASSERT_EQ(fx.boxes.size(), silent ? 0u : 1u);
            if (!silent) {
                EXPECT_TRUE(fx.boxes[0].message.StartsWith(expected));
                EXPECT_EQ(fx.boxes[0].caption, "Output error");
            }
            EXPECT_EQ(output.GetDriver(), c.driver) << "the configuration is kept for a retry";
        }
    }
}

TEST_F(Channels, DummyOutputStartsAndKeepsItsConfiguration)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    EXPECT_TRUE(a->IsStarted());
    EXPECT_EQ(a->GetDeviceCaption(), "Dummy output");
    EXPECT_EQ(a->GetWatchdogInterval(), 100);
    EXPECT_EQ(a->GetIndex(), 0);
    const mixerChannelConfig config = a->GetConfig();
    EXPECT_EQ(config.driver, "dummy");
    EXPECT_EQ(config.uuid, "dummy");
    EXPECT_EQ(config.kind, "output");
    EXPECT_EQ(config.samplerate, 44100);

    // An output that is not in the application's list has no index.
    qbrAudioOutput unlisted("loose");
    EXPECT_EQ(unlisted.GetIndex(), -1);

    // Each watchdog tick pulls exactly one interval of audio through the chain.
    const QWORD interval = BASS_ChannelSeconds2Bytes(a->GetOutputStream(), 0.1);
    // A tick of 100 ms at 44100 Hz is 4410 frames; with two channels of 4-byte floats that is
    // 35280 bytes, so the two ticks below must move the position by 70560.
    EXPECT_EQ(interval, 4410u * 2 * sizeof(float));
    const QWORD before = BASS_ChannelGetPosition(a->GetOutputStream(), BASS_POS_BYTE);
    a->WatchdogTick();
    a->WatchdogTick();
    EXPECT_EQ(BASS_ChannelGetPosition(a->GetOutputStream(), BASS_POS_BYTE) - before, 2 * interval);
}

TEST_F(Channels, MonoOutputHasNoSecondLevel)
{
    auto *output = new qbrAudioOutput("mono");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config = DummyConfig("mono");
    config.channelconfig = "mono";
    ASSERT_TRUE(output->Init(config, true));
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    output->WatchdogTick();
    output->WatchdogTick();
    EXPECT_GT(output->GetLevel(1), 0);
    // With one channel there is no right level, and asking for it gives 0 instead of repeating the
    // left one.
    EXPECT_EQ(output->GetLevel(2), 0);
}

TEST_F(Channels, RestartedOutputKeepsMutePanAndRoutes)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    a->SetVolume(80);
    a->SetMute(true);

    // What the watchdog does when a device comes back.
    ASSERT_TRUE(a->Init(a->GetConfig(), false));
    EXPECT_TRUE(a->IsMuted());
    EXPECT_EQ(a->GetVolume(), 80);
    auto samples = PullFrames(a->GetOutputStream(), 0.2);
    EXPECT_NEAR(Tail(samples, 0), 0.0f, 0.001f) << "a muted output must not come back audible";

    a->SetMute(false);
    samples = PullFrames(a->GetOutputStream(), 0.2);
    // The bus gives 0.5 and the kept volume is 80, so 0.5 * 0.8 = 0.4 is expected.
    EXPECT_NEAR(Tail(samples, 0), 0.4f, 0.01f) << "the bus is attached to the new mixer at the stored volume";
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(bus->connections[0].split), a->GetMixerStream());
}

// An output whose device is not there stands in on the dummy device: its buses keep moving at its volume,
// the store keeps the device asked for, and a configuration given from outside ends the stand-in.
TEST_F(Channels, AStandInKeepsTheBusesMovingAndTheStoreTheDeviceAskedFor)
{
    // This output takes place 0 in the list, which is why the bus below connects to number 1.
    EXPECT_FALSE(AddDummyOutput("Running")->StandIn()) << "an output that started needs no stand-in";
    auto *a = new qbrAudioOutput("A");
    app.m_hardwareOutputs.push_back(a);
    mixerChannelConfig asked;
    asked.caption = "A";
    asked.uuid = "unplugged-card";
    asked.devicecaption = "Card";
    asked.volume = 80;
    EXPECT_FALSE(a->Init(asked, true));
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    // Connecting works although the output failed to start. The connection is kept and gets its
    // mixer once StandIn has built one.
    ASSERT_TRUE(bus->ConnectOutput(1));

    ASSERT_TRUE(a->StandIn());
    EXPECT_TRUE(a->IsStandingIn());
    EXPECT_TRUE(a->IsStarted());
    EXPECT_EQ(a->GetDriver(), "dummy");
    EXPECT_EQ(a->GetDeviceCaption(), "Dummy output");
    EXPECT_EQ(a->GetWatchdogInterval(), 100);
    EXPECT_TRUE(a->GetLastError().StartsWith("Error on opening output: Could not find the configured device."))
        << a->GetLastError();
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(bus->connections[0].split), a->GetMixerStream());
    const auto samples = PullFrames(a->GetOutputStream(), 0.2);
    EXPECT_NEAR(Tail(samples, 0), 0.4f, 0.01f) << "the bus plays through the stand-in at the output's volume";

    a->SetVolume(60);
    // The stored configuration mixes two sources: driver, device id and caption are those asked
    // for, the volume is the current one. Storing GetConfig() instead would lose the real device
    // to the dummy.
    const mixerChannelConfig stored = a->GetStoreConfig();
    EXPECT_EQ(stored.driver, "system");
    EXPECT_EQ(stored.uuid, "unplugged-card");
    EXPECT_EQ(stored.devicecaption, "Card");
    EXPECT_EQ(stored.volume, 60) << "the fader is kept";
    EXPECT_EQ(a->GetConfig().driver, "dummy") << "what plays";

    // The watchdog looks for the device every fifth tick; one that is not listed is not tried.
    fx.ClearLog();
    const QWORD before = BASS_ChannelGetPosition(a->GetOutputStream(), BASS_POS_BYTE);
    // Ten ticks include two looks for the device. Neither may interrupt the audio, so the position
    // moves by exactly ten intervals, and neither may log anything.
    for (int tick = 0; tick < 10; ++tick)
        a->WatchdogTick();
    EXPECT_EQ(BASS_ChannelGetPosition(a->GetOutputStream(), BASS_POS_BYTE) - before,
              10 * BASS_ChannelSeconds2Bytes(a->GetOutputStream(), 0.1));
    EXPECT_TRUE(a->IsStandingIn());
    // The message reads the first line only when the check fails, that is, when there is one.
    EXPECT_TRUE(fx.LogLines().empty()) << fx.LogLines()[0];

    ASSERT_TRUE(a->Init(DummyConfig("A"), true));
    EXPECT_FALSE(a->IsStandingIn());
    EXPECT_EQ(a->GetStoreConfig().driver, "dummy");
    EXPECT_TRUE(a->GetLastError().empty());
    EXPECT_TRUE(fx.boxes.empty());
}

namespace {
// A source whose samples tell the time: 0.1 for every second of audio it gave.
DWORD ClockProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    // The counter lives with the test and runs on across pulls: after 48000 frames, one second,
    // the samples have reached 0.1.
    auto *frames = static_cast<long *>(user);
    float *samples = static_cast<float *>(buffer);
    for (DWORD f = 0; f < length / (2 * sizeof(float)); ++f, ++*frames)
        samples[2 * f] = samples[2 * f + 1] = static_cast<float>(*frames / 48000.0 * 0.1);
    return length;
}
} // namespace

// A replug: one output of a bus goes down and comes back while another plays on. The one that comes back
// plays what the bus plays now, not what it played when the output went.
TEST_F(Channels, RestartedOutputPlaysTheBusesCurrentAudio)
{
    qbrAudioOutput *a = AddDummyOutput("A");
    qbrAudioOutput *b = AddDummyOutput("B");
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);
    long frames = 0;
    m_source = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ClockProc, &frames);
    BASS_ChannelSetDevice(m_source, 0);
    ASSERT_TRUE(bus->AddSource(m_source));
    ASSERT_TRUE(bus->ConnectOutput(0));
    ASSERT_TRUE(bus->ConnectOutput(1));
    PullFrames(a->GetOutputStream(), 0.2);
    PullFrames(b->GetOutputStream(), 0.2);

    // From here only A pulls, so the bus moves on by one second that B never hears.
    b->UnInit();
    PullFrames(a->GetOutputStream(), 1.0);
    ASSERT_TRUE(b->Init(b->GetConfig(), false));
    const auto heardA = PullFrames(a->GetOutputStream(), 0.2);
    const auto heardB = PullFrames(b->GetOutputStream(), 0.2);
    // If B still played old audio it would be a second behind, a difference of 0.1. The tolerance
    // of 0.005 allows 0.05 s.
    EXPECT_NEAR(Tail(heardB, 0), Tail(heardA, 0), 0.005) << "the restarted output lags behind its bus";
}

// A start the operator asked for reports each failure in a box; the watchdog's retries of a device that is
// listed and enabled but fails show none, at any tick (they go to the log, once per outcome).
TEST_F(Channels, OnlyTheOperatorsStartsShowTheOutputErrorBox)
{
    // The device lookup is a static shared by all outputs. Restoring it in a destructor also
    // covers the early return of a failed ASSERT.
    struct Restore {
        qbrAudioOutput::DeviceInfoFunction previous = qbrAudioOutput::watchdogDeviceInfo;
        ~Restore() { qbrAudioOutput::watchdogDeviceInfo = previous; }
    } restore;
    // The default device as listed and enabled, whatever this machine has.
    qbrAudioOutput::watchdogDeviceInfo = [](DWORD, BASS_DEVICEINFO *info) {
        info->flags = BASS_DEVICE_ENABLED;
        return TRUE;
    };
    auto *output = new qbrAudioOutput("Out");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.caption = "Out";
    config.samplerate = 10000000; // no device plays at this rate
    config.volume = 70;

    EXPECT_FALSE(output->Init(config, false));
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "Output error");
    // The lookup reports the device as present, so the ticks do get past that check, and the box
    // count has to stay at 1.
    for (int tick = 0; tick < 3; ++tick)
        output->WatchdogTick();
    EXPECT_FALSE(output->IsStarted());
    EXPECT_EQ(fx.boxes.size(), 1u) << "the watchdog showed a box";
    EXPECT_EQ(output->GetConfig().volume, 70) << "a failed start keeps the configured volume";

    config.uuid = "another-missing-device";
    EXPECT_FALSE(output->Init(config, false));
    EXPECT_EQ(fx.boxes.size(), 2u) << "a changed configuration is reported";
    EXPECT_FALSE(output->Init(config, false));
    EXPECT_EQ(fx.boxes.size(), 3u) << "the operator's own retry is answered too";

    // A start that works in between must not use up or silence later reports: the next failure
    // shows the fourth box.
    ASSERT_TRUE(output->Init(DummyConfig("Out"), false));
    EXPECT_FALSE(output->Init(config, false));
    EXPECT_EQ(fx.boxes.size(), 4u);
}

// Stereo picks the pair that holds the channel, so 0 and 1 both mean the front pair, while mono
// picks a single speaker. Numbers outside 0 to 7, such as 8 or -1, fall back to the front pair
// even for mono.
TEST_F(Channels, SpeakerFlags)
{
    struct Case {
        const char *config;
        int channel1;
        DWORD flags;
    };
    const Case cases[] = {
        {"stereo", 0, BASS_SPEAKER_FRONT},   {"stereo", 1, BASS_SPEAKER_FRONT},    {"stereo", 2, BASS_SPEAKER_REAR},
        {"stereo", 4, BASS_SPEAKER_CENLFE},  {"stereo", 6, BASS_SPEAKER_REAR2},    {"stereo", 8, BASS_SPEAKER_FRONT},
        {"mono", 0, BASS_SPEAKER_FRONTLEFT}, {"mono", 1, BASS_SPEAKER_FRONTRIGHT}, {"mono", 2, BASS_SPEAKER_REARLEFT},
        {"mono", 3, BASS_SPEAKER_REARRIGHT}, {"mono", 4, BASS_SPEAKER_CENTER},     {"mono", 5, BASS_SPEAKER_LFE},
        {"mono", 6, BASS_SPEAKER_REAR2LEFT}, {"mono", 7, BASS_SPEAKER_REAR2RIGHT}, {"mono", 8, BASS_SPEAKER_FRONT},
        {"mono", -1, BASS_SPEAKER_FRONT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + std::to_string(c.channel1));
        EXPECT_EQ(qbrAudioOutput::SpeakerFlags(c.config, c.channel1), c.flags);
    }
}

// The dummy driver is device 0 for any id and direction. The id systemdefault is device 1, but
// only for system outputs; as an input it is not found. Whatever cannot be matched gives -1.
TEST_F(Channels, DeviceIndex)
{
    struct Case {
        const char *uuid;
        const char *driver;
        bool input;
        int index;
    };
    const Case cases[] = {
        {"systemdefault", "system", false, 1},
        {"anything", "dummy", false, 0},
        {"anything", "dummy", true, 0},
        {"no device reports this", "system", false, -1},
        {"no device reports this", "system", true, -1},
        {"systemdefault", "system", true, -1},
        {"no device reports this", "asio", false, -1},
        {"systemdefault", "unset", false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.uuid) + "/" + c.driver + (c.input ? " in" : " out"));
        EXPECT_EQ(GetDeviceIndex(c.uuid, c.driver, c.input), c.index);
    }
}

TEST_F(Channels, HandlersIgnoreChannelsThatAreGone)
{
    auto *bus = new outputVirtual("bus");
    app.m_buses.push_back(bus);
    qbrAudioOutput *a = AddDummyOutput("A");
    EXPECT_EQ(app.FindChannel(bus), bus);
    EXPECT_EQ(app.FindChannel(a), a);
    auto *gone = new outputVirtual("gone");
    const void *pointer = gone;
    delete gone;
    // The address is only compared with the listed channels, so a pointer to a deleted one can be
    // asked about.
    EXPECT_EQ(app.FindChannel(pointer), nullptr);
    EXPECT_EQ(app.FindChannel(nullptr), nullptr);

    // An encoder's failure report runs later on the GUI thread: it reaches a channel only while the channel
    // is listed and still records with that encoder.
    struct RecordingOutput : qbrAudioOutput {
        using qbrAudioOutput::qbrAudioOutput;
        DWORD Encoder() const { return recorder; }
    };
    auto *recording = new RecordingOutput("Rec");
    app.m_hardwareOutputs.push_back(recording);
    ASSERT_TRUE(recording->Init(DummyConfig("Rec"), true));
    testsupport::TempDir dir;
    ASSERT_TRUE(recording->StartRecording(wxString::FromUTF8(dir / "take.wav")));
    const DWORD encoder = recording->Encoder();
    ASSERT_NE(encoder, 0u);
    struct Case {
        const char *what;
        DWORD handle;
        void *channel;
        bool reported;
    };
    // The order matters: the last case ends the recording, and the two before it check that it is
    // still running.
    const Case cases[] = {
        {"a channel that is gone", encoder, const_cast<void *>(pointer), false},
        {"another encoder of a listed channel", encoder + 1, recording, false},
        {"the listed channel's own encoder", encoder, recording, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx.boxes.clear();
        mixerChannel::RecordEncoderNotifyProc(c.handle, BASS_ENCODE_NOTIFY_ENCODER, c.channel);
        // The report is queued by the call above, so the box and the end of the recording appear
        // only once the queue has run.
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(fx.boxes.size(), c.reported ? 1u : 0u);
        EXPECT_EQ(recording->IsRecording(), !c.reported);
    }
}
