// An exception on one of the engine's threads ends that stream or job, says so to the program, and
// leaves the process running.
#include "AudioTestUtil.h"
#include "CannedServer.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace audiotest;
using testsupport::WaitFor;

namespace {

constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

class AudioThreadFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitEngine();
        // Only the throwing add-on decodes while a case runs (handles count up from 1).
        for (HPLUGIN h = 1; h <= 64; ++h)
            BASS_PluginFree(h);
        addon = BASS_PluginLoad(QUENBAR_THROWING_ADDON, 0);
        ASSERT_NE(addon, 0u) << BASS_ErrorGetCode();
    }
    void TearDown() override { BASS_PluginFree(addon); }
    HPLUGIN addon = 0;
    EngineMessages messages;
    testsupport::TempDir dir;
};

// The case: the decoder of a station runs out of memory while it opens.
TEST_F(AudioThreadFailure, AStationWhoseDecoderThrowsIsNotOpened)
{
    CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: audio/aac\r\n\r\n", std::string(100000, 'x'));
    const std::string url = "http://127.0.0.1:" + std::to_string(station.port) + "/";
    EXPECT_EQ(BASS_StreamCreateURL(url.c_str(), 0, kFloatDecode, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_UNKNOWN);
    EXPECT_TRUE(messages.Has("internet stream decoder: std::bad_alloc")) << testing::PrintToString(messages.Lines());
}

// A file whose decoder throws on the reader's thread ends where its data did.
TEST_F(AudioThreadFailure, AFileWhoseDecoderThrowsOnItsReaderEnds)
{
    const std::string path = dir / "damaged.throw";
    testsupport::WriteFile(path, "");
    HSTREAM file = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(file, 0u) << BASS_ErrorGetCode();
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, kFloatDecode | BASS_MIXER_END);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, file, 0)); // the reader starts; it holds 0.75 s ahead
    // Taking half a second wakes the reader, which reaches the frame that throws.
    std::vector<float> audio = PullFloats(mixer, 24000);
    ASSERT_TRUE(WaitFor([&] { return messages.Has("file reader: damaged test data"); }))
        << testing::PrintToString(messages.Lines());
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<float> block = PullFloats(mixer, 4096);
        audio.insert(audio.end(), block.begin(), block.end());
        return block.empty();
    }));
    EXPECT_GE(audio.size(), 30000u);
    EXPECT_LE(audio.size(), 40000u);
    EXPECT_EQ(BASS_ChannelIsActive(mixer), DWORD(BASS_ACTIVE_STOPPED));
    BASS_StreamFree(mixer);
    BASS_StreamFree(file);
}

// A sync procedure that throws loses its own call; the thread every sync runs on goes on.
TEST_F(AudioThreadFailure, ASyncProcedureThatThrowsLosesOnlyItsCall)
{
    const std::string wav = dir / "tone.wav";
    WriteWav(wav, 48000, 1, 48000, Sine(1000, 48000, 0.4f));
    HSTREAM s = BASS_StreamCreateFile(FALSE, wav.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(s, 0u);
    static std::atomic<int> calls{0};
    calls = 0;
    SYNCPROC *throwing = [](HSYNC, DWORD, DWORD, void *) { throw std::runtime_error("a procedure's own fault"); };
    SYNCPROC *counting = [](HSYNC, DWORD, DWORD, void *) { ++calls; };
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_POS, 1000 * 4, throwing, nullptr), 0u);
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_POS, 2000 * 4, counting, nullptr), 0u);
    PullAll(s);
    EXPECT_TRUE(WaitFor([] { return calls.load() == 1; }));
    EXPECT_TRUE(messages.Has("sync procedure: a procedure's own fault")) << testing::PrintToString(messages.Lines());
    BASS_StreamFree(s);
}

} // namespace
