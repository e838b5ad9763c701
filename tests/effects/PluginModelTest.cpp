// Effect plug-ins on channels: the built-in effects' parameters and presets, bypass, chain order, and
// the chain stored in and restored from the configuration store.
#include "audio/AudioPlugin.h"
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/AudioPluginBass.h"
#include "effects/PluginCatalogue.h"

#include <bass_fx.h>

#include <gtest/gtest.h>
#include <wx/config.h>

#include <algorithm>
#include <cmath>

namespace {

// Averages the last frames of one channel in interleaved stereo samples, which leaves out whatever
// happens while effects settle at the start. With 1000 samples there are 500 frames, so the
// default reads frames 300 to 499, and channel 1 uses the indexes 601 to 999.
float Tail(const std::vector<float> &samples, int channel, size_t frames = 200)
{
    const size_t total = samples.size() / 2;
    // NAN makes EXPECT_NEAR fail, so a stream that delivers too little cannot pass as a level.
    if (total < frames)
        return NAN;
    double sum = 0;
    for (size_t f = total - frames; f < total; ++f)
        sum += samples[f * 2 + channel];
    return static_cast<float>(sum / frames);
}

mixerChannelConfig DummyConfig(const wxString &caption)
{
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = caption;
    return config;
}

std::vector<wxString> Keys(const audioPlugin &plugin)
{
    std::vector<wxString> keys;
    for (const pluginParameter &p : plugin.GetParams())
        keys.push_back(p.key);
    return keys;
}

// Points into the plug-in's own list, so the result lasts as long as the plug-in lives and its
// list is not changed. The first match wins, and a missing key gives null.
const pluginParameter *Param(const audioPlugin &plugin, const wxString &key)
{
    for (const pluginParameter &p : plugin.params)
        if (p.key == key)
            return &p;
    return nullptr;
}

// Sets up channels for effects to sit on. Outputs and buses are created with new and put into the
// application's lists, and the tests delete none of them directly. The source stream is the
// exception: the fixture keeps its handle and frees it in TearDown, which runs before the member
// fx is destroyed.
class PluginModel : public ::testing::Test {
protected:
    PellwickWXApp &app = wxGetApp();

    // The output is entered in the list before it starts. Tests that call ConnectOutput(0) call
    // this first, so that there is an output to connect to.
    qbrAudioOutput *AddDummyOutput(const wxString &caption)
    {
        auto *output = new qbrAudioOutput(caption);
        app.m_hardwareOutputs.push_back(output);
        EXPECT_TRUE(output->Init(DummyConfig(caption), true));
        return output;
    }
    // A bus registered with the application, fed with a constant value and routed to output 0.
    outputVirtual *AddFedBus(float *value, const wxString &routeKey = "test")
    {
        // Connecting to the output is left to the test, which calls ConnectOutput itself when it
        // wants to pull sound.
        auto *bus = new outputVirtual("bus");
        bus->routeKey = routeKey;
        app.m_buses.push_back(bus);
        // One handle is remembered, so a test can call this once; a second call would replace the
        // handle and the first stream would not be freed in TearDown.
        m_source = MakeConstantStream(value);
        EXPECT_TRUE(bus->AddSource(m_source));
        return bus;
    }
    // Success here means that the channel took the plug-in into its chain, not that the engine
    // runs it. On an output that was not started AddPlugin still returns true while GetFx stays 0.
    audioPlugin_Bass *AddBass(mixerChannel *channel, const wxString &key)
    {
        auto *plugin = new audioPlugin_Bass(key);
        EXPECT_TRUE(channel->AddPlugin(plugin));
        return plugin;
    }
    void TearDown() override
    {
        if (m_source)
            BASS_StreamFree(m_source);
    }

    AudioFixture fx;
    HSTREAM m_source = 0;
};

// Compares the keys as an ordered list, because tests and stored chains rely on "bypass" and
// "preset" coming first. An unknown effect key such as "flanger" still gives a plug-in with these
// two parameters, named "undefined plugin".
TEST_F(PluginModel, BuiltInEffectsHaveTheirParametersInOrder)
{
    struct Case {
        const char *key;
        const char *name;
        std::vector<wxString> keys;
        size_t presets;
    };
    const Case cases[] = {
        {"vol", "Volume", {"bypass", "preset", "vol"}, 3},
        {"comp", "Compressor", {"bypass", "preset", "gain", "threshold", "ratio", "attack", "release"}, 0},
        {"chorus",
         "Chorus / Flanger",
         {"bypass", "preset", "drymix", "wetmix", "feedback", "minsweep", "maxsweep", "rate"},
         0},
        {"echo", "Echo", {"bypass", "preset", "drymix", "wetmix", "feedback", "delay"}, 4},
        {"reverb", "Reverb", {"bypass", "preset", "drymix", "wetmix", "roomsize", "damp", "width"}, 0},
        {"pitchshift", "Pitch shifter", {"bypass", "preset", "semitones"}, 0},
        {"eq3", "Equalizer", {"bypass", "preset", "center1", "gain1", "center2", "gain2", "center3", "gain3"}, 1},
        {"eq5",
         "Equalizer",
         {"bypass", "preset", "center1", "gain1", "center2", "gain2", "center3", "gain3", "center4", "gain4",
          "center5", "gain5"},
         1},
        {"flanger", "undefined plugin", {"bypass", "preset"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        audioPlugin_Bass plugin(c.key);
        EXPECT_EQ(plugin.GetType(), 2);
        EXPECT_EQ(plugin.GetPath(), c.key);
        EXPECT_EQ(plugin.GetCaption(true), c.name);
        EXPECT_EQ(Keys(plugin), c.keys);
        EXPECT_EQ(plugin.GetPresets().size(), c.presets);
        const pluginParameter *preset = Param(plugin, "preset");
        ASSERT_NE(preset, nullptr);
        // Choice 0 is "Custom", so preset values count from 1. Echo has 4 presets and therefore 5
        // choices, and the value 4 selects the last one.
        ASSERT_EQ(preset->choices.size(), c.presets + 1);
        EXPECT_EQ(preset->choices[0], "Custom");
        EXPECT_TRUE(preset->resyncOnChange);
        EXPECT_EQ(Param(plugin, "bypass")->type, pluginParameter::Checkbox);
    }
}

// A parameter holds its value and limits in the effect's own units, and scale turns them into
// slider positions. The echo delay has the limits 0 and 10 and the value 0.2; with scale 1000 that
// is a slider from 0 to 10000 standing at 200, labelled in ms.
TEST_F(PluginModel, SliderRangesDefaultsAndUnits)
{
    struct Case {
        const char *effect, *key;
        float min, max, value, scale;
        const char *unit;
    };
    const Case cases[] = {
        {"vol", "vol", 0, 2, 1, 100, "%"},          {"echo", "delay", 0, 10, 0.2f, 1000, "ms"},
        {"echo", "drymix", -2, 2, 0.99f, 10, ""},   {"comp", "ratio", 1, 10, 3, 1, ""},
        {"comp", "threshold", -60, 0, -15, 1, "dB"}, {"chorus", "rate", 0, 1000, 0, 1, "ms/s"},
        {"eq5", "center4", 1, 10000, 3000, 1, "Hz"}, {"reverb", "wetmix", 0, 3, 1, 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.effect) + "/" + c.key);
        audioPlugin_Bass plugin(c.effect);
        const pluginParameter *p = Param(plugin, c.key);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, pluginParameter::Slider);
        EXPECT_FLOAT_EQ(p->min, c.min);
        EXPECT_FLOAT_EQ(p->max, c.max);
        EXPECT_FLOAT_EQ(p->value, c.value);
        EXPECT_FLOAT_EQ(p->scale, c.scale);
        EXPECT_EQ(p->unit, c.unit);
    }
    // The volume slider runs 0..200 from 100, the echo delay 0..10000 from 200.
    audioPlugin_Bass vol("vol");
    const pluginParameter *v = Param(vol, "vol");
    // Slider positions are whole numbers, and a product of floats need not be, so it is rounded
    // before the comparison.
    EXPECT_EQ(RoundHalfAway(v->max * v->scale), 200);
    EXPECT_EQ(RoundHalfAway(v->value * v->scale), 100);
}

// Counts ApplyParam calls to show that SetParam of an unknown key calls nothing.
class CountingPlugin : public audioPlugin {
public:
    CountingPlugin()
    {
        // Bypass takes index 0, which puts the two parameters named "x" at the indexes 1 and 2
        // that the test expects.
        params.push_back(MakeBypass());
        pluginParameter p;
        p.type = pluginParameter::Slider;
        p.key = "x";
        params.push_back(p);
        params.push_back(p); // a second parameter with the same key
    }
    // Remembers the channel without touching the engine, so the recorded indexes come from the
    // base class logic alone.
    bool AttachToChannel(mixerChannel *c) override
    {
        channel = c;
        return true;
    }
    void ApplyParam(int index) override { applied.push_back(index); }
    std::vector<int> applied;
};

TEST_F(PluginModel, GetParamAndSetParamByKey)
{
    CountingPlugin plugin;
    EXPECT_EQ(plugin.GetCaption(true), "undefined plugin");
    EXPECT_EQ(plugin.GetParam("nothing"), kNoPluginParam);
    plugin.SetParam("nothing", 3);
    EXPECT_TRUE(plugin.applied.empty());
    plugin.SetParam("x", 0.25);
    EXPECT_EQ(plugin.applied, (std::vector<int>{1, 2})) << "every parameter with the key, in list order";
    EXPECT_FLOAT_EQ(plugin.params[2].value, 0.25f);
    // The value that GetParam returns for an unknown key can itself be stored. SetParam does not
    // filter it, so this result alone does not tell a missing key from a present one.
    plugin.SetParam("x", kNoPluginParam);
    // Parameters are stored as float, so the constant has to be narrowed the same way before an
    // exact comparison.
    EXPECT_EQ(plugin.GetParam("x"), float(kNoPluginParam));
    plugin.SetParam("bypass", 1);
    EXPECT_EQ(plugin.GetParam("bypass"), 1.0);
}

// The argument selects the short form: true gives the effect's name alone, false puts the
// channel's caption and a colon in front of it.
TEST_F(PluginModel, CaptionNamesTheChannel)
{
    auto *bus = new outputVirtual("Main out");
    app.m_buses.push_back(bus);
    audioPlugin_Bass *reverb = AddBass(bus, "reverb");
    EXPECT_EQ(reverb->GetCaption(false), "Main out: Reverb");
    EXPECT_EQ(reverb->GetCaption(true), "Reverb");
}

TEST_F(PluginModel, PresetsCopyTheirValuesAndApplyThem)
{
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    audioPlugin_Bass *echo = AddBass(bus, "echo");
    ASSERT_NE(echo->GetFx(), 0u);

    // Setting "preset" copies the preset's values into the other parameters and passes them on.
    // The test looks in both places: GetParam reads the stored values, BASS_FXGetParameters those
    // the engine works with.
    echo->SetParam("preset", 2); // "Many Echoes"
    EXPECT_FLOAT_EQ(echo->GetParam("feedback"), 0.7f);
    EXPECT_FLOAT_EQ(echo->GetParam("delay"), 0.5f);
    BASS_BFX_ECHO4 applied{};
    ASSERT_TRUE(BASS_FXGetParameters(echo->GetFx(), &applied));
    EXPECT_FLOAT_EQ(applied.fFeedback, 0.7f);
    EXPECT_FLOAT_EQ(applied.fDelay, 0.5f);

    // Without a settings window a changed value leaves the preset where it is.
    echo->SetParam("delay", 0.3);
    EXPECT_EQ(echo->GetParam("preset"), 2.0);
    ASSERT_TRUE(BASS_FXGetParameters(echo->GetFx(), &applied));
    EXPECT_FLOAT_EQ(applied.fDelay, 0.3f);

    echo->SetParam("preset", 0); // "Custom" copies nothing
    EXPECT_FLOAT_EQ(echo->GetParam("delay"), 0.3f);
    echo->SetParam("preset", 9); // no such preset
    EXPECT_FLOAT_EQ(echo->GetParam("delay"), 0.3f);
    echo->SetParam("preset", 3.6); // rounds to 4, "Robotic Voice"
    EXPECT_FLOAT_EQ(echo->GetParam("delay"), 0.1f);
}

TEST_F(PluginModel, BypassTakesTheEffectOffAndBringsItBackWithCurrentValues)
{
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    audioPlugin_Bass *echo = AddBass(bus, "echo");
    // Bypass removes the effect from the engine, which is why its handle becomes 0. The parameters
    // stay in the plug-in, and switching bypass off creates the effect again from them, including
    // the delay of 0.7 set in between.
    echo->SetParam("bypass", 1);
    EXPECT_EQ(echo->GetFx(), 0u);
    echo->SetParam("delay", 0.7);
    EXPECT_EQ(echo->GetFx(), 0u) << "values change only in store while bypassed";
    echo->SetParam("bypass", 0);
    ASSERT_NE(echo->GetFx(), 0u);
    BASS_BFX_ECHO4 applied{};
    ASSERT_TRUE(BASS_FXGetParameters(echo->GetFx(), &applied));
    EXPECT_FLOAT_EQ(applied.fDelay, 0.7f);

    // Restored in any order, "bypass" 1 ends with no effect and the stored preset kept.
    const std::vector<std::pair<wxString, double>> entries = {{"bypass", 1}, {"preset", 2}, {"delay", 0.4}};
    // Sorted at the start, as next_permutation needs in order to visit all 6 orders before it
    // returns false.
    std::vector<int> order = {0, 1, 2};
    do {
        // Each order gets a plug-in of its own that starts from the defaults. The delay is not
        // compared because it depends on the order: set before the preset, it is replaced by the
        // preset's 0.5.
        audioPlugin_Bass *restored = AddBass(bus, "echo");
        for (int i : order)
            restored->SetParam(entries[size_t(i)].first, entries[size_t(i)].second);
        EXPECT_EQ(restored->GetFx(), 0u);
        EXPECT_EQ(restored->GetParam("preset"), 2.0);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A volume cut ahead of a compressor keeps a constant 0.1 under the threshold; behind it, the output
// would fall to about 0.021. Toggling the first effect's bypass must keep it first.
TEST_F(PluginModel, EffectsKeepChainOrderAfterBypassToggles)
{
    qbrAudioOutput *out = AddDummyOutput("A");
    float value = 1.0f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    audioPlugin_Bass *vol = AddBass(bus, "vol");
    vol->SetParam("vol", 0.1);
    audioPlugin_Bass *comp = AddBass(bus, "comp");
    // The threshold stays at its default of -15 dB, which is about 0.178, so the cut signal of 0.1
    // (-20 dB) passes unchanged. In the other order 1.0 lies 15 dB above it, ratio 10 leaves 1.5
    // dB, and the result of -13.5 dB, about 0.211, would be cut to 0.021.
    comp->SetParam("ratio", 10);
    comp->SetParam("attack", 0);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.1f, 0.005f);
    // The second round starts from effects that were already created anew, so an order that shifts
    // a little with each toggle shows up as well.
    for (int round = 0; round < 2; ++round) {
        vol->SetParam("bypass", 1);
        vol->SetParam("bypass", 0);
        comp->SetParam("bypass", 1);
        comp->SetParam("bypass", 0);
        EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.1f, 0.005f) << "round " << round;
    }
}

// The engine runs the chain in the strip's order after deletions too: a volume cut before a compressor
// leaves the level under the threshold, the other way round the compressor squeezes it first.
TEST_F(PluginModel, EffectsAddedAfterDeletionsRunAtTheEndOfTheChain)
{
    qbrAudioOutput *out = AddDummyOutput("A");
    float value = 1.0f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    AddBass(bus, "vol");
    AddBass(bus, "vol");
    audioPlugin_Bass *cut = AddBass(bus, "vol");
    cut->SetParam("vol", 0.1);
    // The list closes up after a removal, so index 0 names the second effect the next time. The
    // third one, kept in cut, moves from index 2 to 0.
    bus->RemovePlugin(0);
    bus->RemovePlugin(0);
    ASSERT_EQ(bus->GetPlugins(), (std::vector<audioPlugin *>{cut}));
    // The list now has one entry, so comp gets index 1. If places in the engine were fixed when an
    // effect is added, cut would still hold the one for index 2, and the two could run in the
    // wrong order.
    audioPlugin_Bass *comp = AddBass(bus, "comp");
    comp->SetParam("ratio", 10);
    comp->SetParam("attack", 0);
    ASSERT_EQ(bus->GetPlugins(), (std::vector<audioPlugin *>{cut, comp}));
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.1f, 0.005f) << "the cut runs first";
    // Re-created effects keep their places.
    cut->SetParam("bypass", 1);
    cut->SetParam("bypass", 0);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.1f, 0.005f) << "after a bypass";
    // Stopping and starting gives the output a new stream. The bus is not connected again by the
    // test, so Init has to restore the route as well as the order of the effects.
    out->UnInit();
    ASSERT_TRUE(out->Init(DummyConfig("A"), true));
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.1f, 0.005f) << "after a restart";
}

TEST_F(PluginModel, EffectsSoundAgainAfterTheOutputStartsAnew)
{
    qbrAudioOutput *out = AddDummyOutput("A");
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    // The effect sits on the output itself here, not on the bus, so it goes away with the output's
    // stream and has to be set on the new one. 0.5 from the source times 0.5 gives 0.25; without
    // the effect the level would be 0.5.
    audioPlugin_Bass *vol = AddBass(out, "vol");
    vol->SetParam("vol", 0.5);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.25f, 0.005f);
    out->UnInit();
    ASSERT_TRUE(out->Init(DummyConfig("A"), true));
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.3), 0), 0.25f, 0.005f);
    EXPECT_NE(vol->GetFx(), 0u);
}

TEST_F(PluginModel, AnEffectTheEngineRefusesIsLoggedAndKept)
{
    auto *out = new qbrAudioOutput("Idle");
    app.m_hardwareOutputs.push_back(out); // never started: no mixer stream
    // Drops earlier lines, so that a match below comes from adding this effect.
    fx.ClearLog();
    audioPlugin_Bass *echo = AddBass(out, "echo");
    EXPECT_EQ(echo->GetFx(), 0u);
    bool logged = false;
    // Compares the beginning of the line and leaves open what follows the channel's name.
    for (const wxString &line : fx.LogLines())
        logged = logged || line.StartsWith("Could not set effect echo on channel Idle");
    EXPECT_TRUE(logged);
    EXPECT_EQ(out->GetPlugins().size(), 1u);
    ASSERT_TRUE(out->Init(DummyConfig("Idle"), true));
    EXPECT_NE(echo->GetFx(), 0u) << "a started output takes the chain on";
}

TEST_F(PluginModel, ChainIsStoredAndRestoredInOrderWithValues)
{
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value, "jplayer0");
    audioPlugin_Bass *echo = AddBass(bus, "echo");
    // The preset comes first because it copies its own delay of 0.5, which the next line then
    // replaces. Stored text keeps "preset" ahead of the other values too, so loading ends with
    // 0.35 for the delay and the preset's 0.7 for the feedback.
    echo->SetParam("preset", 2);
    echo->SetParam("delay", 0.35);
    AddBass(bus, "pitchshift")->SetParam("semitones", -3);
    ASSERT_TRUE(bus->SavePlugins("routes/jplayer0/"));
    const std::string text = fx.StoreText();
    EXPECT_NE(text.find("[routes/jplayer0/plugins/0]\ntype=BASS\nfile=echo\nbypass=0\npreset=2\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[routes/jplayer0/plugins/1]\ntype=BASS\nfile=pitchshift\n"), std::string::npos);
    EXPECT_EQ(text.find("window="), std::string::npos) << "no settings window, no pane text";
    EXPECT_TRUE(wxConfigBase::Get()->GetPath().empty()) << "the store is left at its root";

    // Saving again replaces the group: a shorter chain leaves no old entries.
    bus->RemovePlugin(1);
    ASSERT_TRUE(bus->SavePlugins("routes/jplayer0/"));
    EXPECT_EQ(fx.StoreText().find("plugins/1"), std::string::npos);
    bus->RemovePlugin(0);
    ASSERT_TRUE(bus->SavePlugins("routes/jplayer0/"));
    EXPECT_EQ(fx.StoreText().find("plugins/0"), std::string::npos);

    // Uses the text taken before the removals above, so both effects are in the store again.
    fx.NewStore(text);
    // This bus gets no route key. LoadPlugins works from the path it is given, and the path may be
    // written with a leading slash or, as for SavePlugins, with a trailing one.
    auto *other = new outputVirtual("again");
    app.m_buses.push_back(other);
    ASSERT_TRUE(other->LoadPlugins("/routes/jplayer0"));
    EXPECT_TRUE(wxConfigBase::Get()->GetPath().empty()) << "the store is left at its root";
    ASSERT_EQ(other->GetPlugins().size(), 2u);
    const audioPlugin *first = other->GetPlugins()[0];
    EXPECT_EQ(first->GetPath(), "echo");
    EXPECT_EQ(first->GetParam("preset"), 2.0);
    EXPECT_FLOAT_EQ(first->GetParam("delay"), 0.35f);
    EXPECT_FLOAT_EQ(first->GetParam("feedback"), 0.7f);
    EXPECT_EQ(other->GetPlugins()[1]->GetPath(), "pitchshift");
    EXPECT_EQ(other->GetPlugins()[1]->GetParam("semitones"), -3.0);
}

TEST_F(PluginModel, TwelveStoredPluginsComeBackInNumericOrder)
{
    // Groups written in text order, as a store that sorts names would have them.
    std::string text;
    // In text order "10" and "11" come before "2", so a loader that follows the order of the
    // groups would put them in third and fourth place.
    std::vector<int> order = {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i : order)
        text += "[routes/b/plugins/" + std::to_string(i) + "]\ntype=BASS\nfile=vol\nvol=" + std::to_string(i) +
                ".5\n";
    fx.NewStore(text);
    auto *bus = new outputVirtual("b");
    app.m_buses.push_back(bus);
    bus->LoadPlugins("/routes/b");
    ASSERT_EQ(bus->GetPlugins().size(), 12u);
    // The stored volume identifies the group: number 11 carries 11.5. That is far above the
    // slider's limit of 2, so loading must not clamp values to the slider range either.
    for (size_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(bus->GetPlugins()[i]->GetParam("vol"), float(i) + 0.5f) << i;
}

// Group 0 has an unknown type, group 1 has no type, and group 3 names one that cannot be created.
// Group 2 remains and becomes entry 0 of the chain, so gaps in the stored numbers are closed. Its
// empty "window" entry does not build a settings window.
TEST_F(PluginModel, StoredGroupsOfUnknownTypesAreSkipped)
{
    fx.NewStore("[routes/b/plugins/0]\ntype=unknown\nfile=x\n"
                "[routes/b/plugins/1]\nfile=echo\n"
                "[routes/b/plugins/2]\ntype=BASS\nfile=reverb\nwindow=\nroomsize=0.9\n"
                "[routes/b/plugins/3]\ntype=DUMMY\n");
    auto *bus = new outputVirtual("b");
    app.m_buses.push_back(bus);
    bus->LoadPlugins("/routes/b");
    ASSERT_EQ(bus->GetPlugins().size(), 1u);
    EXPECT_EQ(bus->GetPlugins()[0]->GetPath(), "reverb");
    EXPECT_FLOAT_EQ(bus->GetPlugins()[0]->GetParam("roomsize"), 0.9f);
    EXPECT_EQ(bus->GetPlugins()[0]->GetSettingsWindow(false), nullptr);
}

TEST_F(PluginModel, HardwareChannelsStoreTheirChainsWithTheirConfiguration)
{
    fx.NewStore("[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main out\n"
                "[outputs/0/plugins/0]\ntype=BASS\nfile=comp\nratio=7\n");
    ASSERT_TRUE(app.InitSoundHardware());
    ASSERT_EQ(app.m_hardwareOutputs.size(), 1u);
    ASSERT_EQ(app.m_hardwareOutputs[0]->GetPlugins().size(), 1u);
    EXPECT_EQ(app.m_hardwareOutputs[0]->GetPlugins()[0]->GetParam("ratio"), 7.0);
    app.m_hardwareOutputs[0]->GetPlugins()[0]->SetParam("ratio", 4);
    // Stopping the hardware writes the configuration back, so the changed ratio appears in the
    // store without a separate save call.
    ASSERT_TRUE(app.UnInitSoundHardware());
    const std::string text = fx.StoreText();
    EXPECT_NE(text.find("[outputs/0/plugins/0]\ntype=BASS\nfile=comp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ratio=4\n"), std::string::npos) << text;

    // A bus stores its chain when it is removed and gets it back when it is added.
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value, "jplayer1");
    // The helper has entered the bus in the list already. It is taken out again so that
    // AddVirtualOutput receives a bus that is not registered yet.
    app.m_buses.pop_back();
    ASSERT_TRUE(app.AddVirtualOutput(bus));
    AddBass(bus, "eq3")->SetParam("gain2", 6);
    ASSERT_TRUE(app.RemoveVirtualOutput(bus, false));
    auto *again = new outputVirtual("again");
    // The route key names the stored group. A different bus object with the same key therefore
    // receives the chain that the first one left behind.
    again->routeKey = "jplayer1";
    ASSERT_TRUE(app.AddVirtualOutput(again));
    ASSERT_EQ(again->GetPlugins().size(), 1u);
    EXPECT_EQ(again->GetPlugins()[0]->GetParam("gain2"), 6.0);
}

TEST_F(PluginModel, CatalogueOfBuiltInEffectsAndChooserOrder)
{
    FillBassPluginList();
    std::vector<wxString> paths;
    for (const availablePlugin &entry : app.m_bassPlugins) {
        paths.push_back(entry.path);
        EXPECT_EQ(entry.type, 2);
        EXPECT_TRUE(entry.usable);
    }
    // The list is ordered by path. "vol" is missing although CreateAudioPlugin's effect class
    // knows it, so the volume effect is not offered for choosing.
    EXPECT_EQ(paths, (std::vector<wxString>{"chorus", "comp", "echo", "eq3", "eq5", "pitchshift", "reverb"}));

    app.m_vstPlugins.clear();
    availablePlugin vst;
    vst.type = 1;
    vst.name = "delay (VST 2.4)";
    vst.path = "/x/delay.so";
    vst.usable = true;
    // push_back copies the entry, so the same variable can be changed and added a second time.
    app.m_vstPlugins.push_back(vst);
    vst.name = "Zzz";
    vst.usable = false; // still being tested
    app.m_vstPlugins.push_back(vst);
    std::vector<wxString> names;
    for (const availablePlugin &entry : GetPluginChoices())
        names.push_back(entry.name);
    // The names are sorted without regard to case: "delay" stands between "Compressor" and "Echo",
    // whereas by character code it would follow "Reverb". The entry that is not usable is left
    // out. Both equalizers show their number of bands here, which their captions do not.
    EXPECT_EQ(names, (std::vector<wxString>{"Chorus / Flanger", "Compressor", "delay (VST 2.4)", "Echo",
                                            "Equalizer (3 bands)", "Equalizer (5 bands)", "Pitch shifter",
                                            "Reverb"}));
    // The application object outlives this test, so the made-up entries are removed from its list.
    app.m_vstPlugins.clear();
    EXPECT_EQ(CreateAudioPlugin(0, "echo"), nullptr);
    EXPECT_EQ(CreateAudioPlugin(3, "echo"), nullptr);
    // No channel takes this plug-in, so the test owns it and has to delete it.
    std::unique_ptr<audioPlugin> made(CreateAudioPlugin(2, "echo"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetCaption(true), "Echo");
}

} // namespace
