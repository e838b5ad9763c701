// VST plug-ins on streams: the test plug-ins built from our interface header and Debian's plug-ins.
#include "AudioTestUtil.h"
#include "bass.h"
#include "bass_vst.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
// After the test framework: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace audiotest;

namespace {

// Gives the path of one built test plug-in below the directory that the build passes in as
// QUENBAR_VST_FIXTURES; "gain" ends in "/fixture_gain.so".
std::string Fixture(const char *variant)
{
    return std::string(QUENBAR_VST_FIXTURES) + "/fixture_" + variant + ".so";
}

// A decode stream of a constant value on both channels.
class ConstantSource {
public:
    // The stream keeps this object's address as its user pointer, so the object has to stay where
    // it is for as long as the stream lives.
    explicit ConstantSource(float value, int rate = 48000) : m_value(value)
    {
        handle = BASS_StreamCreate(DWORD(rate), 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &Proc, this);
    }
    // Frees the stream before the object's memory goes, since Proc reads m_value through the
    // stored pointer.
    ~ConstantSource() { BASS_StreamFree(handle); }
    // Pulls the given number of stereo frames and judges the last sample only, so a change of
    // level needs to be complete by the end of the read, not at its start. With no data it returns
    // NAN, which fails every EXPECT_NEAR because no comparison with it holds.
    float Level(size_t frames = 1000)
    {
        const auto data = PullFloats(handle, frames * 2);
        return data.empty() ? NAN : data.back();
    }
    HSTREAM handle = 0;

private:
    // The length is in bytes and a float takes 4, so a request for 8000 bytes fills 2000 samples,
    // or 1000 frames. Returning the full length without the end flag makes the stream endless.
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *out = static_cast<float *>(buffer);
        for (DWORD i = 0; i < length / 4; ++i)
            out[i] = static_cast<ConstantSource *>(user)->m_value;
        return length;
    }
    float m_value;
};

class VstHost : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
};

// Loads each plug-in without a stream, compares the reported information with the table and checks
// that the handle is dead after removal.
TEST_F(VstHost, InformationOfTheTestPlugins)
{
    struct Case {
        const char *variant;
        const char *name;
        DWORD vstVersion;
        const char *vendor;
        DWORD editor, instrument, chansIn;
    };
    // "noeditor" carries the same effect name as "gain" but reports version 0 and an empty vendor,
    // so those two fields have to cope with a plug-in that tells nothing. "synth" is the
    // instrument and has no input channels.
    const Case cases[] = {
        {"gain", "Fixture Gain", 2400, "Quenbar Tests", 1, 0, 2},
        {"noeditor", "Fixture Gain", 0, "", 0, 0, 2},
        {"synth", "Fixture Synth", 2400, "Quenbar Tests", 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        const std::string path = Fixture(c.variant);
        // Channel 0 creates the instance without attaching it to a stream, which is why
        // channelHandle is expected to be 0 below and the removal passes 0 as well.
        DWORD h = BASS_VST_ChannelSetDSP(0, path.c_str(), 0, 0);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        BASS_VST_INFO info;
        ASSERT_TRUE(BASS_VST_GetInfo(h, &info));
        EXPECT_STREQ(info.effectName, c.name);
        EXPECT_EQ(info.effectVstVersion, c.vstVersion);
        EXPECT_STREQ(info.vendorName, c.vendor);
        EXPECT_EQ(info.hasEditor, c.editor);
        EXPECT_EQ(info.isInstrument, c.instrument);
        EXPECT_EQ(info.chansIn, c.chansIn);
        EXPECT_EQ(info.channelHandle, 0u);
        EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(0, h));
        EXPECT_FALSE(BASS_VST_GetInfo(h, &info));
        // The code belongs to the latest BASS call on this thread, so it is read straight after
        // the call that fails.
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
}

// Each row has to give handle 0 and its own error code, so that a caller can tell a missing file
// from an unusable one and from a wrong channel.
TEST_F(VstHost, LoadFailuresGiveTheirCodes)
{
    const std::string text = std::filesystem::temp_directory_path() / "quenbar-not-a-plugin.so";
    // The unnamed ofstream is closed at the end of this statement, so the text is on disk before
    // the loader opens the file.
    std::ofstream(text) << "no library";
    ConstantSource source(0.5f);
    struct Case {
        std::string file;
        DWORD channel;
        int error;
    };
    // The last two rows use plug-ins that load well with channel 0 in other tests, so the refusal
    // comes from the channel: a synth has no inputs to take a stream's sound, and 0xdead is not a
    // handle of any stream made here.
    const Case cases[] = {
        {"/nonexistent/plugin.so", 0, BASS_ERROR_FILEOPEN},
        {text, 0, BASS_ERROR_FILEFORM},
        {Fixture("noentry"), 0, BASS_ERROR_FILEFORM},
        {Fixture("synth"), source.handle, BASS_VST_ERROR_NOINPUTS},
        {Fixture("gain"), 0xdead, BASS_ERROR_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(BASS_VST_ChannelSetDSP(c.channel, c.file.c_str(), 0, 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    std::filesystem::remove(text);
    EXPECT_NEAR(source.Level(), 0.5f, 1e-6) << "a refused plug-in leaves the stream alone";
}

// Covers reading and writing of parameters and programs, including indexes outside their ranges,
// first on a plug-in with one parameter and two programs and then on one without programs.
TEST_F(VstHost, ParametersAndPrograms)
{
    const std::string path = Fixture("gain");
    DWORD h = BASS_VST_ChannelSetDSP(0, path.c_str(), 0, 0);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(BASS_VST_GetParamCount(h), 1);
    BASS_VST_PARAM_INFO param;
    ASSERT_TRUE(BASS_VST_GetParamInfo(h, 0, &param));
    EXPECT_STREQ(param.name, "Gain");
    EXPECT_STREQ(param.unit, "x2");
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(h, 0), 0.5f);
    EXPECT_TRUE(BASS_VST_SetParam(h, 0, 0.75f));
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(h, 0), 0.75f);
    // With one parameter the only valid index is 0: -1 lies below the range, 1 is the first past
    // it and 5 is further out. GetParam has no separate failure result, so it answers -1, outside
    // the 0 to 1 range of VST parameters.
    for (int index : {-1, 1, 5}) {
        EXPECT_FALSE(BASS_VST_SetParam(h, index, 0.1f)) << "index past the count is ignored";
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
        EXPECT_FALSE(BASS_VST_GetParamInfo(h, index, &param));
        EXPECT_FLOAT_EQ(BASS_VST_GetParam(h, index), -1.0f);
    }
    // None of the refused writes of 0.1 may have landed on the real parameter, which still holds
    // the 0.75 set above.
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(h, 0), 0.75f);

    ASSERT_EQ(BASS_VST_GetProgramCount(h), 2);
    EXPECT_STREQ(BASS_VST_GetProgramName(h, 0), "Unity");
    EXPECT_STREQ(BASS_VST_GetProgramName(h, 1), "Half");
    EXPECT_EQ(BASS_VST_GetProgramName(h, 2), nullptr);
    EXPECT_TRUE(BASS_VST_SetProgram(h, 1));
    EXPECT_EQ(BASS_VST_GetProgram(h), 1);
    // Choosing a program also moves the parameter: "Half" puts it at 0.25. The plug-in multiplies
    // by twice the parameter, so that is a factor of 0.5.
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(h, 0), 0.25f);
    EXPECT_FALSE(BASS_VST_SetProgram(h, 2));
    BASS_VST_ChannelRemoveDSP(0, h);

    const std::string plain = Fixture("noeditor");
    h = BASS_VST_ChannelSetDSP(0, plain.c_str(), 0, 0);
    ASSERT_NE(h, 0u) << "found through the old entry name";
    EXPECT_EQ(BASS_VST_GetProgramCount(h), 0);
    BASS_VST_ChannelRemoveDSP(0, h);
}

// Follows the level of a constant stream while the plug-in is attached, changed, bypassed and
// removed. The expected level is the input times twice the parameter.
TEST_F(VstHost, ProcessesTheStreamWithBypassAndRemoval)
{
    ConstantSource source(0.5f);
    const std::string path = Fixture("gain");
    DWORD h = BASS_VST_ChannelSetDSP(source.handle, path.c_str(), 0, 0);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_VST_INFO info;
    ASSERT_TRUE(BASS_VST_GetInfo(h, &info));
    EXPECT_EQ(info.channelHandle, source.handle);
    EXPECT_EQ(info.blockSize, 4096u);
    // The parameter starts at 0.5, so the output is 0.5 * 0.5 * 2 = 0.5, the same as the input.
    EXPECT_NEAR(source.Level(), 0.5f, 1e-6);
    BASS_VST_SetParam(h, 0, 0.25f);
    // Now 0.5 * 0.25 * 2 = 0.25, which differs from the input and so proves that the plug-in is
    // really in the path.
    EXPECT_NEAR(source.Level(), 0.25f, 1e-6);
    // A read longer than the block size is cut into blocks.
    const auto data = PullFloats(source.handle, 10000 * 2);
    // 10000 frames make blocks of 4096, 4096 and 1808 frames. The odd step of 997 samples lands in
    // all three and alternates between the left and right channel.
    for (size_t i = 0; i < data.size(); i += 997)
        ASSERT_NEAR(data[i], 0.25f, 1e-6) << i;
    EXPECT_TRUE(BASS_VST_SetBypass(h, TRUE));
    EXPECT_TRUE(BASS_VST_GetBypass(h));
    EXPECT_NEAR(source.Level(), 0.5f, 1e-6);
    // The parameter keeps its 0.25 during the bypass, so the reduced level returns without setting
    // it again.
    BASS_VST_SetBypass(h, FALSE);
    EXPECT_NEAR(source.Level(), 0.25f, 1e-6);
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(source.handle, h));
    EXPECT_NEAR(source.Level(), 0.5f, 1e-6);
    // The first removal freed the instance, so the same handle is refused the second time.
    EXPECT_FALSE(BASS_VST_ChannelRemoveDSP(source.handle, h));

    // An instance whose stream was freed first is still freed by its handle.
    auto *other = new ConstantSource(0.5f);
    h = BASS_VST_ChannelSetDSP(other->handle, path.c_str(), 0, 0);
    // The handle is copied because the member is gone after the delete, while the removal below
    // still has to name the stream.
    const DWORD stream = other->handle;
    delete other;
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(stream, h));
}

// Embeds the editor in a plain X11 window and counts that window's children to see when the editor
// appears and goes. Size information is read again after each step, as it changes with the
// editor's state.
TEST_F(VstHost, EditorOpensInsideTheGivenWindowAndFollowsResizes)
{
    QB_REQUIRE_DISPLAY();
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(display, parent);
    // Waits until the server has handled the requests, so the parent exists before the plug-in
    // creates a window inside it, even from another connection.
    XSync(display, False);
    // Counts the direct children of the parent. The sync comes first so that pending requests of
    // this connection are done before the question is asked; Xlib allocates the list, and leaves
    // it null when there are no children.
    auto children = [&] {
        Window root = 0, up = 0, *list = nullptr;
        unsigned int count = 0;
        XSync(display, False);
        XQueryTree(display, parent, &root, &up, &list, &count);
        if (list)
            XFree(list);
        return count;
    };
    const std::string path = Fixture("gain");
    DWORD h = BASS_VST_ChannelSetDSP(0, path.c_str(), 0, 0);
    ASSERT_NE(h, 0u);
    BASS_VST_INFO info;
    BASS_VST_GetInfo(h, &info);
    EXPECT_EQ(info.editorWidth, 0u) << "not asked before the editor opens";
    ASSERT_TRUE(BASS_VST_EmbedEditor(h, display, parent));
    EXPECT_EQ(children(), 1u);
    BASS_VST_GetInfo(h, &info);
    EXPECT_EQ(info.editorWidth, 320u);
    // A size request is reported once: the first idle call returns true, and the next returns
    // false because nothing has changed since.
    EXPECT_TRUE(BASS_VST_EditorIdle(h)) << "the editor asked for another size";
    EXPECT_FALSE(BASS_VST_EditorIdle(h));
    BASS_VST_GetInfo(h, &info);
    EXPECT_EQ(info.editorHeight, 240u);
    // Window 0 closes the editor but keeps the instance, so the same handle can open it again in
    // the next step.
    ASSERT_TRUE(BASS_VST_EmbedEditor(h, display, 0));
    EXPECT_EQ(children(), 0u);
    ASSERT_TRUE(BASS_VST_EmbedEditor(h, display, parent));
    EXPECT_EQ(children(), 1u);
    // The editor is left open on purpose here, so that the removal itself has to take its window
    // away.
    BASS_VST_ChannelRemoveDSP(0, h);
    EXPECT_EQ(children(), 0u) << "freeing the instance closes its editor";

    const std::string plain = Fixture("noeditor");
    h = BASS_VST_ChannelSetDSP(0, plain.c_str(), 0, 0);
    EXPECT_FALSE(BASS_VST_EmbedEditor(h, display, parent));
    EXPECT_EQ(children(), 0u);
    BASS_VST_ChannelRemoveDSP(0, h);
    // The parent goes only after both instances are freed, and the connection last, since the
    // editor used both of them.
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

// Debian's plug-ins: DPF's export only "main", LSP's only "VSTPluginMain".
TEST_F(VstHost, DebianPluginsLoadAndChangeTheSound)
{
    QB_REQUIRE_VST_PLUGINS();
    const char *const files[] = {"/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/vst/lsp-plugins/comp-delay-x2-stereo.so"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        DWORD h = BASS_VST_ChannelSetDSP(0, file, 0, 0);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        BASS_VST_INFO info;
        ASSERT_TRUE(BASS_VST_GetInfo(h, &info));
        EXPECT_GT(std::strlen(info.effectName), 0u);
        EXPECT_GT(std::strlen(info.vendorName), 0u);
        EXPECT_EQ(info.effectVstVersion, 2400u);
        EXPECT_EQ(info.isInstrument, 0u);
        EXPECT_GT(BASS_VST_GetParamCount(h), 0);
        BASS_VST_ChannelRemoveDSP(0, h);
    }
    // Turning every parameter of the 3-band EQ to its minimum changes a 1 kHz tone.
    auto rms = [](bool minimum) {
        const int rate = 48000;
        // A tenth of a second in stereo: 4800 frames, or 9600 floats. At 1 kHz that is exactly 100
        // cycles, so the same block can be pushed again and again without a jump in the tone.
        std::vector<float> block(rate / 10 * 2);
        HSTREAM push = BASS_StreamCreate(rate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        for (size_t f = 0; f < block.size() / 2; ++f)
            block[f * 2] = block[f * 2 + 1] = 0.3f * float(std::sin(2 * kPi * 1000.0 * double(f) / rate));
        DWORD h = BASS_VST_ChannelSetDSP(push, "/usr/lib/vst/3BandEQ-vst.so", 0, 0);
        if (minimum)
            for (int i = 0; i < BASS_VST_GetParamCount(h); ++i)
                BASS_VST_SetParam(h, i, 0.0f);
        double sum = 0;
        size_t n = 0;
        for (int round = 0; round < 5; ++round) {
            // The size is given in bytes, 9600 * 4 = 38400. Each round pulls as much as it pushed,
            // so the queue does not grow.
            BASS_StreamPutData(push, block.data(), DWORD(block.size() * 4));
            const auto out = PullFloats(push, block.size());
            // The first two rounds, 200 ms, are pushed and pulled but not measured; the other
            // three give the sum.
            if (round < 2)
                continue; // settle
            for (float v : out)
                sum += double(v) * v;
            n += out.size();
        }
        BASS_VST_ChannelRemoveDSP(push, h);
        BASS_StreamFree(push);
        return n ? std::sqrt(sum / double(n)) : 0.0;
    };
    // Each call builds its own stream and plug-in instance, so the settings of one measurement
    // cannot reach the other.
    const double flat = rms(false), changed = rms(true);
    // A sine of amplitude 0.3 has an RMS of about 0.21, so this limit shows that the tone gets
    // through at the default settings before the two are compared.
    EXPECT_GT(flat, 0.1);
    // The limit of 3 dB means a factor of about 1.41 up or 0.71 down. The small addend keeps the
    // logarithm finite if the changed sound is silent.
    EXPECT_GT(std::fabs(20 * std::log10((changed + 1e-9) / flat)), 3.0) << flat << " vs " << changed;
}

} // namespace
