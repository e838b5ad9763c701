// The multi-channel driver over a JACK server of the test's own, heard and fed by a probe client.
#include "JackTestServer.h"
#include "TestSupport.h"
#include "bassasio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using testsupport::JackProbe;
using testsupport::JackTestServer;
using testsupport::WaitFor;

// Plays a constant per channel (0.25, 0.5, ...) and counts its calls.
struct Source {
    // Raised on the audio callback's thread and polled by the test thread, hence atomic.
    std::atomic<long> calls{0};
    // Has to match the number of channels interleaved in the buffer, or the constants land on the
    // wrong channels; 2 suits one joined pair.
    int chans = 2;
};
DWORD PlayConstants(BOOL input, DWORD, void *buffer, DWORD length, void *user)
{
    auto *s = static_cast<Source *>(user);
    auto *f = static_cast<float *>(buffer);
    // The length is in bytes and a sample takes 4. With two channels, i = 0, 1, 2, 3 gives 0.25,
    // 0.5, 0.25, 0.5, so a probe can tell from the level alone which channel it hears.
    for (DWORD i = 0; i < length / 4; ++i)
        f[i] = 0.25f * float(i % DWORD(s->chans) + 1);
    s->calls++;
    return input ? 0 : length;
}

struct Sink {
    std::atomic<long> calls{0};
    std::atomic<float> peak{0};
};
DWORD Listen(BOOL, DWORD, void *buffer, DWORD length, void *user)
{
    auto *s = static_cast<Sink *>(user);
    const auto *f = static_cast<const float *>(buffer);
    float peak = s->peak.load();
    for (DWORD i = 0; i < length / 4; ++i)
        peak = std::max(peak, std::fabs(f[i]));
    // A plain load and store is enough here, because the callback is the sole writer and the test
    // just reads. The peak never falls, so a poll cannot miss a loud block.
    s->peak = peak;
    s->calls++;
    return 0;
}

class AudioJack : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test talks to a server that
    // is not there.
    void SetUp() override { ASSERT_TRUE(server.Running()) << "jackd did not start:\n" << server.Log(); }
    void TearDown() override
    {
        // SetDevice fails for a device that is not initialised, so a test that freed it itself, or
        // never got as far as Init, skips the Free. This runs before the server member is
        // destroyed.
        if (BASS_ASIO_SetDevice(0))
            BASS_ASIO_Free();
    }
    // googletest builds a new fixture for each test, so a server killed in one test does not
    // affect the next.
    JackTestServer server;
};

TEST_F(AudioJack, TheServerIsDeviceZeroWhetherItRunsOrNot)
{
    BASS_ASIO_DEVICEINFO info;
    ASSERT_TRUE(BASS_ASIO_GetDeviceInfo(0, &info));
    EXPECT_EQ(std::string(info.driver), "jack:" + server.name());
    EXPECT_FALSE(BASS_ASIO_GetDeviceInfo(1, &info));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_DEVICE);
    // The device is listed but not yet initialised, which is a different error from a device
    // number that does not exist.
    EXPECT_FALSE(BASS_ASIO_SetDevice(0));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_INIT);

    server.Kill();
    ASSERT_TRUE(BASS_ASIO_GetDeviceInfo(0, &info)) << "a stopped server is still listed";
    EXPECT_FALSE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_DRIVER);
    // Init did not start a server of that name.
    EXPECT_FALSE(testsupport::RunProcess({"jack_lsp", "-s", server.name()}).exitCode == 0);

    ASSERT_TRUE(server.Restart());
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
    EXPECT_FALSE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_ALREADY);

    BASS_ASIO_INFO dinfo;
    ASSERT_TRUE(BASS_ASIO_GetInfo(&dinfo));
    EXPECT_EQ(dinfo.inputs, 4u);
    EXPECT_EQ(dinfo.outputs, 4u);
    EXPECT_EQ(dinfo.bufpref, 256u);
    BASS_ASIO_CHANNELINFO cinfo;
    // Channels count from 0 and JACK's ports from 1, so output 2 is playback_3.
    ASSERT_TRUE(BASS_ASIO_ChannelGetInfo(FALSE, 2, &cinfo));
    EXPECT_STREQ(cinfo.name, "system:playback_3");
    ASSERT_TRUE(BASS_ASIO_ChannelGetInfo(TRUE, 0, &cinfo));
    EXPECT_STREQ(cinfo.name, "system:capture_1");
    EXPECT_EQ(cinfo.format, DWORD(BASS_ASIO_FORMAT_FLOAT));
    // With four outputs the last index is 3.
    EXPECT_FALSE(BASS_ASIO_ChannelGetInfo(FALSE, 4, &cinfo));
    // Our ports are connected to the physical ones, in order.
    const auto lsp = testsupport::RunProcess({"jack_lsp", "-s", server.name(), "-c"});
    // jack_lsp -c lists each port's connections indented by three spaces below it, so the line
    // break and the spaces are what prove the link; the two names alone would appear in the list
    // anyway.
    EXPECT_NE(lsp.out.find("quenbar:playback_2\n   system:playback_2"), std::string::npos) << lsp.out;
    EXPECT_NE(lsp.out.find("quenbar:capture_4\n   system:capture_4"), std::string::npos) << lsp.out;

    // The server's rate is the only one.
    EXPECT_EQ(BASS_ASIO_GetRate(), 48000.0);
    EXPECT_TRUE(BASS_ASIO_CheckRate(48000));
    EXPECT_FALSE(BASS_ASIO_CheckRate(44100));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_ASIO_SetRate(44100));
    EXPECT_FALSE(BASS_ASIO_ControlPanel());
    // Nothing enabled: nothing to start.
    EXPECT_FALSE(BASS_ASIO_Start(0, 0));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_NOCHAN);
    ASSERT_TRUE(BASS_ASIO_Free());
    EXPECT_FALSE(BASS_ASIO_SetDevice(0));
}

TEST_F(AudioJack, AJoinedPairReachesItsPortsAtItsVolume)
{
    // Four inputs and no outputs: one input for each of the driver's playback ports, so the silent
    // channels are heard too.
    JackProbe probe(server.name(), 4, 0);
    ASSERT_TRUE(probe.Open());
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD | BASS_ASIO_JOINORDER));
    Source source;
    // The procedure is set on channel 2 alone; once 3 is joined to it, each frame carries 0.25 for
    // channel 2 and then 0.5 for channel 3.
    ASSERT_TRUE(BASS_ASIO_ChannelEnable(FALSE, 2, &PlayConstants, &source));
    ASSERT_TRUE(BASS_ASIO_ChannelJoin(FALSE, 3, 2));
    EXPECT_TRUE(BASS_ASIO_ChannelSetFormat(FALSE, 2, BASS_ASIO_FORMAT_FLOAT));
    EXPECT_FALSE(BASS_ASIO_ChannelSetFormat(FALSE, 2, BASS_ASIO_FORMAT_16BIT));
    EXPECT_TRUE(BASS_ASIO_ChannelSetRate(FALSE, 2, 48000));
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 2), DWORD(BASS_ASIO_ACTIVE_ENABLED));
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 3), DWORD(BASS_ASIO_ACTIVE_ENABLED)) << "a joined channel is taken";
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 0), DWORD(BASS_ASIO_ACTIVE_DISABLED));
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(TRUE, 2), DWORD(BASS_ASIO_ACTIVE_DISABLED));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(probe.Connect("quenbar:playback_" + std::to_string(i + 1), probe.InputName(i)));

    ASSERT_TRUE(BASS_ASIO_Start(0, 0));
    EXPECT_TRUE(BASS_ASIO_IsStarted());
    EXPECT_FALSE(BASS_ASIO_Start(0, 0));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_ALREADY);
    // 0.4 lies between the two constants, so with the channels swapped port 3 would stay at 0.25
    // and the wait would time out.
    ASSERT_TRUE(WaitFor([&] { return probe.Peak(3) > 0.4f; }));
    EXPECT_FLOAT_EQ(probe.Peak(2), 0.25f);
    EXPECT_FLOAT_EQ(probe.Peak(3), 0.5f);
    EXPECT_EQ(probe.Peak(0), 0.0f);
    EXPECT_NEAR(BASS_ASIO_ChannelGetLevel(FALSE, 3), 0.5f, 1e-6);
    // -1 marks a channel that is not enabled, as distinct from 0 for a silent one.
    EXPECT_EQ(BASS_ASIO_ChannelGetLevel(FALSE, 0), -1.0f);

    ASSERT_TRUE(BASS_ASIO_ChannelSetVolume(FALSE, 2, 0.5f));
    ASSERT_TRUE(BASS_ASIO_ChannelSetVolume(FALSE, 3, 0.0f));
    // The probe keeps its highest peak, so blocks played at the old volume have to drain first:
    // four calls pass, the peaks are reset, and further calls fill them at the new volume. Channel
    // 2 then gives 0.25 * 0.5 = 0.125.
    const long calls = source.calls.load();
    ASSERT_TRUE(WaitFor([&] { return source.calls.load() > calls + 4; }));
    probe.ResetPeaks();
    ASSERT_TRUE(WaitFor([&] { return source.calls.load() > calls + 12; }));
    EXPECT_NEAR(probe.Peak(2), 0.125f, 1e-6);
    EXPECT_EQ(probe.Peak(3), 0.0f);

    // After Stop returns no procedure runs.
    ASSERT_TRUE(BASS_ASIO_Stop());
    const long stopped = source.calls.load();
    // The probe's cycles show that the server went on running for more than ten periods, so an
    // unchanged call count means the procedure was stopped, not that time stood still.
    const long probeCycles = probe.Cycles();
    ASSERT_TRUE(WaitFor([&] { return probe.Cycles() > probeCycles + 10; }));
    EXPECT_EQ(source.calls.load(), stopped);
    EXPECT_FALSE(BASS_ASIO_Stop());
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_START);

    // Resetting the join and disabling free both channels.
    ASSERT_TRUE(BASS_ASIO_ChannelReset(FALSE, 3, BASS_ASIO_RESET_JOIN));
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 3), DWORD(BASS_ASIO_ACTIVE_DISABLED));
    // A null procedure disables the channel.
    ASSERT_TRUE(BASS_ASIO_ChannelEnable(FALSE, 2, nullptr, nullptr));
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 2), DWORD(BASS_ASIO_ACTIVE_DISABLED));
}

TEST_F(AudioJack, AnInputChannelHearsWhatAClientPlaysIntoIt)
{
    JackProbe probe(server.name(), 0, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    // The driver's ports exist from Init on, so they can be connected before any channel is
    // enabled or started. Port capture_2 is input channel 1.
    ASSERT_TRUE(probe.Connect(probe.OutputName(0), "quenbar:capture_2"));
    Sink sink;
    ASSERT_TRUE(BASS_ASIO_ChannelEnable(TRUE, 1, &Listen, &sink));
    ASSERT_TRUE(BASS_ASIO_Start(0, 0));
    ASSERT_TRUE(WaitFor([&] { return sink.peak.load() > 0.45f; })) << sink.peak.load();
    // The tone peaks at 0.5, so the two bounds together check that it arrives at unity gain.
    EXPECT_LT(sink.peak.load(), 0.51f);
    EXPECT_GT(BASS_ASIO_ChannelGetLevel(TRUE, 1), 0.3f);
}

TEST_F(AudioJack, AServerThatGoesAwayStopsTheCallbacksAndCanBeOpenedAgain)
{
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    Source source;
    ASSERT_TRUE(BASS_ASIO_ChannelEnable(FALSE, 0, &PlayConstants, &source));
    ASSERT_TRUE(BASS_ASIO_Start(0, 0));
    ASSERT_TRUE(WaitFor([&] { return source.calls.load() > 5; }));
    server.Kill();
    // Not const: the wait below replaces it at each poll.
    long last = source.calls.load();
    // The calls end; nothing hangs.
    ASSERT_TRUE(WaitFor([&] {
        // Each poll compares with the one before. If the count goes from 9 to 11, the poll fails
        // and keeps 11; the next one succeeds if it still reads 11.
        const long now = source.calls.load();
        const bool still = now == last;
        last = now;
        return still;
    }));
    EXPECT_FALSE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << "the dead server cannot be reopened";
    ASSERT_TRUE(server.Restart());
    // There is no Free in between: with a live server a second Init fails as already initialised,
    // but here it has to succeed.
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << "a dead client is replaced";
    // The new client starts with no channels enabled, so the channel has to be enabled and the
    // device started again.
    EXPECT_EQ(BASS_ASIO_ChannelIsActive(FALSE, 0), DWORD(BASS_ASIO_ACTIVE_DISABLED));
    ASSERT_TRUE(BASS_ASIO_ChannelEnable(FALSE, 0, &PlayConstants, &source));
    ASSERT_TRUE(BASS_ASIO_Start(0, 0));
    // The same source is used again and its count carries on from the first run, so progress is
    // measured from here.
    const long calls = source.calls.load();
    EXPECT_TRUE(WaitFor([&] { return source.calls.load() > calls + 5; }));
}

} // namespace
