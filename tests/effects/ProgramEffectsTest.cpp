// The whole program with effects: it scans its plug-in folder at start, an output's VST chain changes
// what is heard on a JACK server of the test's own, and the chain is back after a restart.
#include "JackTestServer.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

TEST(ProgramEffects, ScanAtStartAndAVstChainThatSurvivesARestart)
{
    QB_REQUIRE_DISPLAY();
    JackTestServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const std::string vst = home / "vst";
    std::filesystem::create_directories(vst);
    const std::string gain = vst + "/gain.so";
    std::filesystem::copy_file(std::string(QUENBAR_VST_FIXTURES) + "/fixture_gain.so", gain);
    // The chain halves the sound: the plug-in's factor is twice its value.
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=" + vst + "\nlastset=\n"
              "[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main\nsamplerate=48000\n"
              "[outputs/1]\ndriver=asio\nuuid=jack:" + server.name() +
                  "\ncaption=Stage\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=2\nchannel2=3\nsamplerate=48000\n"
                  "[outputs/1/plugins/0]\ntype=VST\nfile=" + gain + "\nbypass=0\npreset=0\nvst_0=0.25\n"
              "[inputs/0]\ndriver=asio\nuuid=jack:" + server.name() +
                  "\ncaption=Line\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=48000\n"
              "[routes/inputs/0/devices]\n0=1\n");
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());

    JackProbe probe(server.name(), 2, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    // Judged over a stretch of the probe's cycles: a dropout on a busy machine rings above the tone's
    // level for a moment, and is not what is checked here.
    float lastPeak = 0;
    const auto halved = [&] {
        probe.Connect(probe.OutputName(0), "quenbar:capture_1");
        probe.Connect(probe.OutputName(0), "quenbar:capture_2");
        probe.Connect("quenbar:playback_3", probe.InputName(0));
        probe.Connect("quenbar:playback_4", probe.InputName(1));
        probe.ResetPeaks();
        const long from = probe.Cycles();
        if (!WaitFor([&] { return probe.Cycles() >= from + 20; }))
            return false;
        lastPeak = probe.Peak(0);
        return lastPeak > 0.2f && lastPeak < 0.3f && probe.Peak(1) > 0.2f;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "after a restart");
        bool heard = false;
        const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t) {
            heard = WaitFor(halved, std::chrono::seconds(20));
        });
        ASSERT_TRUE(run.shown) << run.errors;
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(heard) << "the effect is on the output: peak " << lastPeak;
        const std::string store = ReadFile(home / ".config/Quenbar5.conf");
        EXPECT_NE(store.find("[outputs/1/plugins/0]\ntype=VST\nfile=" + gain + "\n"), std::string::npos) << store;
        EXPECT_NE(store.find("vst_0=0.25"), std::string::npos) << store;
        EXPECT_EQ(store.find("BlacklistVST"), std::string::npos) << "the tested plug-in left the blacklist";
    }
    const std::string log = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    EXPECT_NE(log.find("Scanning VST-Plugins"), std::string::npos);
    EXPECT_NE(log.find("Try loading " + gain), std::string::npos);
}

} // namespace
