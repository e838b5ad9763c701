// The whole program on a JACK server of the test's own: an output on channels 3+4 and an input on 1+2
// routed to it, a remote volume command, and everything back after a restart.
#include "JackTestServer.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

namespace {

std::string Store(const std::string &server, int oscPort)
{
    return "path_vst=/nonexistent/vst\nlastset=\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
           "\n[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main\nsamplerate=48000\n"
           "[outputs/1]\ndriver=asio\nuuid=jack:" +
           server +
           "\ncaption=Stage\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=2\nchannel2=3\nsamplerate=48000\n"
           "[inputs/0]\ndriver=asio\nuuid=jack:" +
           server +
           "\ncaption=Line\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=48000\n"
           "[routes/inputs/0/devices]\n0=1\n";
}

TEST(ProgramMixer, JackChannelsRoutesAndRemoteVolumeSurviveARestart)
{
    QB_REQUIRE_DISPLAY();
    JackTestServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const int port = FreeUdpPort();
    WriteFile(home / ".config/Quenbar5.conf", Store(server.name(), port));
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());

    // A client plays into the input's ports and listens to the output's.
    JackProbe probe(server.name(), 2, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    const auto heard = [&] {
        probe.Connect(probe.OutputName(0), "quenbar:capture_1");
        probe.Connect(probe.OutputName(0), "quenbar:capture_2");
        probe.Connect("quenbar:playback_3", probe.InputName(0));
        probe.Connect("quenbar:playback_4", probe.InputName(1));
        return probe.Peak(0) > 0.4f && probe.Peak(1) > 0.4f;
    };

    bool heardFirst = false;
    const std::string log = home / ".local/share/Quenbar/Quenbar.log";
    bool listening = false;
    ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t) {
        // The server's thread writes this line once its port is bound; a command sent before is lost.
        listening = WaitFor([&] {
            return ReadFile(log).find("OSC Server started on port " + std::to_string(port)) != std::string::npos;
        });
        // The command is sent first; it is handled long before the sound has gone round.
        RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/mixer_1/volume_output/1", "f", "50.0"});
        heardFirst = WaitFor(heard, std::chrono::seconds(20));
    });
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(listening) << ReadFile(log);
    EXPECT_TRUE(heardFirst) << "the input routed to channels 3+4 was not heard";
    const std::string store = ReadFile(home / ".config/Quenbar5.conf");
    EXPECT_NE(store.find("[outputs/0]\ndriver=dummy\nchannelconfig=stereo\ncaption=Main\ndevicecaption=Dummy output\n"
                         "channel1=-1\nchannel2=-1\nsamplerate=48000\nvolume=50"),
              std::string::npos)
        << store;
    EXPECT_NE(store.find("[outputs/1]\ndriver=asio\n"), std::string::npos) << store;
    EXPECT_NE(store.find("[inputs/0]\ndriver=asio\n"), std::string::npos) << store;
    EXPECT_NE(store.find("[routes/inputs/0/devices]\n0=1"), std::string::npos) << store;

    // After a restart the channels and the route are back.
    probe.ResetPeaks();
    bool heardSecond = false;
    run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(),
                               [&](pid_t) { heardSecond = WaitFor(heard, std::chrono::seconds(20)); });
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(heardSecond);
    EXPECT_NE(ReadFile(log).find("input started correctly"), std::string::npos);
}

} // namespace
