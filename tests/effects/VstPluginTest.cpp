// VST plug-ins on channels: parameters and programs mirrored, the sound, attach failures, and chains
// with VST plug-ins stored and restored.
#include "audio/AudioPlugin.h"
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/AudioPluginBass.h"
#include "effects/AudioPluginVST.h"

#include <bass_vst.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

wxString Fixture(const char *variant)
{
    return wxString(QUENBAR_VST_FIXTURES) + "/fixture_" + variant + ".so";
}

// Averages one channel of interleaved stereo over the last frames, so that the start of a pull
// does not count. With 1000 samples there are 500 frames, and frames 300 to 499 are summed.
float Tail(const std::vector<float> &samples, int channel, size_t frames = 200)
{
    const size_t total = samples.size() / 2;
    // Too short a pull gives NaN, which fails an EXPECT_NEAR whatever level it expects, so missing
    // audio cannot pass for silence.
    if (total < frames)
        return NAN;
    double sum = 0;
    for (size_t f = total - frames; f < total; ++f)
        sum += samples[f * 2 + channel];
    return static_cast<float>(sum / frames);
}

// Keeps the order of the parameters, so comparing with a list checks their order as well as the
// keys.
std::vector<wxString> Keys(const audioPlugin &plugin)
{
    std::vector<wxString> keys;
    for (const pluginParameter &p : plugin.GetParams())
        keys.push_back(p.key);
    return keys;
}

// Outputs and buses go into the app's lists as raw pointers and are not deleted here. TearDown
// runs before the members are destroyed, so the source is freed while fx still exists.
class VstPlugins : public ::testing::Test {
protected:
    PellwickWXApp &app = wxGetApp();

    // A failed Init is recorded and the output still returned, because a fatal ASSERT can be used
    // only in a function returning void.
    qbrAudioOutput *AddDummyOutput()
    {
        auto *output = new qbrAudioOutput("A");
        app.m_hardwareOutputs.push_back(output);
        mixerChannelConfig config;
        config.driver = config.uuid = "dummy";
        config.caption = "A";
        EXPECT_TRUE(output->Init(config, true));
        return output;
    }
    // One source handle is kept, so a test calls this at most once: a second call would overwrite
    // the handle that TearDown has to free.
    outputVirtual *AddFedBus(float *value)
    {
        auto *bus = new outputVirtual("bus");
        bus->routeKey = "vstbus";
        app.m_buses.push_back(bus);
        m_source = MakeConstantStream(value);
        EXPECT_TRUE(bus->AddSource(m_source));
        return bus;
    }
    void TearDown() override
    {
        if (m_source)
            BASS_StreamFree(m_source);
    }
    AudioFixture fx;
    HSTREAM m_source = 0;
};

// Construction alone fills the parameters, without a channel. They come in a fixed order: bypass,
// preset if the plug-in has programs, then vst_ with the index counted from 0. The checks below
// index params by that order.
TEST_F(VstPlugins, ParametersAndProgramsComeFromThePlugin)
{
    audioPlugin_VST gain(Fixture("gain"));
    EXPECT_EQ(gain.GetType(), 1);
    EXPECT_EQ(gain.GetCaption(true), "VST") << "named by the plug-in only once attached";
    EXPECT_EQ(Keys(gain), (std::vector<wxString>{"bypass", "preset", "vst_0"}));
    const pluginParameter &preset = gain.params[1];
    EXPECT_EQ(preset.type, pluginParameter::Choice);
    ASSERT_EQ(preset.choices.size(), 2u);
    EXPECT_EQ(preset.choices[0], "Unity") << "no Custom item";
    EXPECT_EQ(preset.choices[1], "Half");
    EXPECT_FALSE(preset.resyncOnChange);
    const pluginParameter &value = gain.params[2];
    EXPECT_EQ(value.type, pluginParameter::VstValue);
    EXPECT_EQ(value.label, "Gain (x2)");
    EXPECT_FLOAT_EQ(value.value, 0.5f);
    EXPECT_FLOAT_EQ(value.max, 1.0f);

    audioPlugin_VST plain(Fixture("noeditor"));
    EXPECT_EQ(Keys(plain), (std::vector<wxString>{"bypass", "vst_0"})) << "without programs, no preset";
    // A file that does not exist still gives an object, with bypass as its one parameter; the
    // error is told on attaching.
    audioPlugin_VST missing("/nonexistent/x.so");
    EXPECT_EQ(Keys(missing), (std::vector<wxString>{"bypass"}));
}

// The source is a constant 0.5 and the plug-in multiplies by twice vst_0, so the level is 0.5 x 2
// x vst_0: a value of 0.5 leaves 0.5, and 0.25 gives 0.25. Each change is followed by a new pull,
// since it shows in audio rendered after it.
TEST_F(VstPlugins, ParametersProgramsAndBypassChangeTheSound)
{
    qbrAudioOutput *out = AddDummyOutput();
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    ASSERT_TRUE(bus->ConnectOutput(0));
    auto *gain = new audioPlugin_VST(Fixture("gain"));
    ASSERT_TRUE(bus->AddPlugin(gain));
    EXPECT_EQ(gain->GetCaption(false), "bus: Fixture Gain");
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.5f, 0.005f);
    gain->SetParam("vst_0", 0.25);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.25f, 0.005f);
    // vst_0 is still 0.25 here, so a level of 0.5 proves that the effect is skipped.
    gain->SetParam("bypass", 1);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.5f, 0.005f);
    // Bypass must be lifted first, or both programs would sound alike. Unity then replaces the
    // 0.25 set earlier by a gain of 1.
    gain->SetParam("bypass", 0);
    gain->SetParam("preset", 0);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.5f, 0.005f) << "program Unity";
    gain->SetParam("preset", 1);
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.25f, 0.005f) << "program Half";
    gain->SetParam("vst_5", 1.0); // past the count: no such parameter
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.25f, 0.005f);

    // A value changed inside the plug-in (its editor) is read back before the chain is stored.
    BASS_VST_SetParam(gain->GetDsp(), 0, 0.75f);
    ASSERT_TRUE(bus->SavePlugins("routes/vstbus/"));
    EXPECT_NE(fx.StoreText().find("vst_0=0.75"), std::string::npos) << fx.StoreText();

    // The output made anew takes the bus's and its own effects on.
    auto *outGain = new audioPlugin_VST(Fixture("noeditor"));
    ASSERT_TRUE(out->AddPlugin(outGain));
    outGain->SetParam("vst_0", 0.25);
    // The bus now gives 0.5 x 2 x 0.75 = 0.75, and the output's own plug-in halves that to 0.375.
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.375f, 0.005f);
    // The level after the restart tells which effect was lost: 0.25 without the bus's plug-in,
    // 0.75 without the output's. The stream is asked for again because Init makes a new one.
    out->UnInit();
    mixerChannelConfig config;
    config.driver = config.uuid = "dummy";
    config.caption = "A";
    ASSERT_TRUE(out->Init(config, true));
    EXPECT_NEAR(Tail(PullFrames(out->GetOutputStream(), 0.2), 0), 0.375f, 0.005f);
}

TEST_F(VstPlugins, AttachFailuresTellTheUser)
{
    const std::string notPlugin = std::filesystem::temp_directory_path() / "quenbar-not-a-plugin.so";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // attach reads it.
    std::ofstream(notPlugin) << "text";
    struct Case {
        wxString path;
        wxString message;
    };
    const Case cases[] = {
        {"/nonexistent/x.so", "Could not add VST plugin!\nFile at /nonexistent/x.so not found.\n/nonexistent/x.so"},
        {notPlugin, "Could not add VST plugin!\n(File format not supported)\n" + wxString(notPlugin)},
        {Fixture("synth"),
         "Could not add VST plugin!\n(Plugin has no inputs and is probably a VST instrument and no effect)\n" +
             Fixture("synth")},
    };
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    for (const Case &c : cases) {
        // Cleared for each case, so that the count of one box belongs to this attach alone.
        fx.boxes.clear();
        EXPECT_FALSE(bus->AddPlugin(new audioPlugin_VST(c.path)));
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].message, c.message);
        EXPECT_EQ(fx.boxes[0].caption, "Message");
    }
    EXPECT_TRUE(bus->GetPlugins().empty());
    std::filesystem::remove(notPlugin);
}

// Saves a chain of two kinds of effect and loads it into a second bus, which has neither source
// nor output.
TEST_F(VstPlugins, ChainWithEchoAndVstIsRestoredInOrder)
{
    float value = 0.5f;
    outputVirtual *bus = AddFedBus(&value);
    auto *echo = new audioPlugin_Bass("echo");
    ASSERT_TRUE(bus->AddPlugin(echo));
    echo->SetParam("feedback", 0.4);
    auto *gain = new audioPlugin_VST(Fixture("gain"));
    ASSERT_TRUE(bus->AddPlugin(gain));
    // The order matters: choosing program Half sets the gain value too, so 0.6 must come after it.
    // Loading has to keep that order as well, or the program would overwrite the stored 0.6.
    gain->SetParam("preset", 1);
    gain->SetParam("vst_0", 0.6);
    ASSERT_TRUE(bus->SavePlugins("routes/vstbus/"));
    const std::string text = fx.StoreText();
    // Chain positions count from 0, so the second effect is stored as plugins/1.
    EXPECT_NE(text.find("[routes/vstbus/plugins/1]\ntype=VST\nfile=" + Fixture("gain").ToStdString()),
              std::string::npos)
        << text;

    // The second bus reads from a new store made of the saved text, so what it gets can come only
    // from there.
    fx.NewStore(text);
    auto *again = new outputVirtual("again");
    app.m_buses.push_back(again);
    again->LoadPlugins("/routes/vstbus");
    ASSERT_EQ(again->GetPlugins().size(), 2u);
    EXPECT_EQ(again->GetPlugins()[0]->GetPath(), "echo");
    EXPECT_FLOAT_EQ(again->GetPlugins()[0]->GetParam("feedback"), 0.4f);
    auto *restored = dynamic_cast<audioPlugin_VST *>(again->GetPlugins()[1]);
    ASSERT_NE(restored, nullptr);
    // The first check reads the object's own copy of the parameters, the next two ask the running
    // instance, as the two could differ.
    EXPECT_EQ(restored->GetParam("preset"), 1.0);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(restored->GetDsp(), 0), 0.6f) << "the value reached the instance";
    EXPECT_EQ(BASS_VST_GetProgram(restored->GetDsp()), 1);
}

} // namespace
