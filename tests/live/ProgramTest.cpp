// The whole program on a JACK server of the test's own: a tone played into a hardware input, routed to
// an output the test listens to, is lowered and restored by talkover over OSC, whose colour oscdump
// receives; the modules' rows are in the eventset after the program has ended. A fader module dragged
// with the real pointer sets the input's volume that is heard and stored.
#include "JackTestServer.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

using namespace testsupport;

namespace {

std::string Store(const std::string& server, int oscPort, int dumpPort, const std::string& eventset)
{
    return "path_vst=/nonexistent/vst\nlastset=" + eventset + "\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
           "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(dumpPort) +
           "\nactive=1\n[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main\nsamplerate=48000\n"
           "[outputs/1]\ndriver=asio\nuuid=jack:" +
           server +
           "\ncaption=Stage\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=48000\n"
           "[inputs/0]\ndriver=asio\nuuid=jack:" +
           server +
           "\ncaption=Line\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=48000\n"
           "[routes/inputs/0/devices]\n0=1\n";
}

} // namespace

TEST(LiveProgram, TalkoverOverOscLowersAndRestoresTheInput)
{
    QB_REQUIRE_DISPLAY();
    JackTestServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const std::string eventset = home / "show.eventset";
    std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", eventset);
    Sqlite(eventset, "DELETE FROM modules WHERE type IN ('caster', 'radio', 'jplayer');"
                  "INSERT INTO modules (type, path) VALUES ('fader', '1');"
                  "INSERT INTO variables (module, name, value) VALUES ('talkover_1', 'fadetime', '0');"
                  "INSERT INTO variables (module, name, value) VALUES ('stopallsounds_1', 'fadetime', '250');");
    const int port = FreeUdpPort();
    const int dumpPort = FreeUdpPort();
    WriteFile(home / ".config/Quenbar5.conf", Store(server.name(), port, dumpPort, eventset));

    TempDir dumpDir;
    BackgroundProcess dump({"oscdump", "-L", std::to_string(dumpPort)}, {}, dumpDir.path());
    // Whether oscdump printed `text` after the first `from` bytes of its output.
    const auto dumped = [&](const std::string& text, size_t from = 0) {
        return ReadFile(dumpDir / "stdout.txt").find(text, from) != std::string::npos;
    };

    JackProbe probe(server.name(), 2, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    // The peak heard over a fresh stretch, once the program's ports are there.
    const auto peak = [&] {
        probe.Connect(probe.OutputName(0), "quenbar:capture_1");
        probe.Connect(probe.OutputName(0), "quenbar:capture_2");
        probe.Connect("quenbar:playback_1", probe.InputName(0));
        probe.Connect("quenbar:playback_2", probe.InputName(1));
        probe.ResetPeaks();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return probe.Peak(0);
    };
    const auto send = [&](const std::string& address) {
        return RunProcess({"oscsend", "127.0.0.1", std::to_string(port), address}).exitCode;
    };

    // Judged over stretches of the probe: a dropout on a busy machine rings above the tone's level for a
    // moment, so a stretch in range is looked for.
    float lastPeak = 0;
    const auto halved = [&] {
        lastPeak = peak();
        return lastPeak > 0.2f && lastPeak < 0.3f;
    };
    bool full = false, blue = false, lowered = false, red = false, restored = false, blueAgain = false;
    ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t) {
        full = WaitFor([&] { return peak() > 0.45f; });
        blue = WaitFor([&] { return dumped("/talkover_1/toggle_talkover/color s \"blue\""); });
        send("/talkover_1/toggle_talkover");
        lowered = WaitFor(halved);
        red = WaitFor([&] { return dumped("/talkover_1/toggle_talkover/color s \"red\""); });
        // A False argument leaves it on; the same command again switches it off.
        RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/talkover_1/toggle_talkover", "F"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lowered = lowered && WaitFor(halved);
        const size_t before = ReadFile(dumpDir / "stdout.txt").size();
        send("/talkover_1/toggle_talkover");
        restored = WaitFor([&] { return peak() > 0.45f; });
        blueAgain = WaitFor([&] { return dumped("/talkover_1/toggle_talkover/color s \"blue\"", before); });
    });
    dump.Stop(SIGTERM);
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(full) << "the input routed to the output was not heard";
    EXPECT_TRUE(blue);
    EXPECT_TRUE(lowered) << "talkover halves the input: peak " << lastPeak;
    EXPECT_TRUE(red);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(blueAgain);

    // Saved when the program closed its eventset.
    EXPECT_EQ(Sqlite(eventset, "SELECT name, value FROM variables WHERE module='talkover_1';"),
              "lowering|50\nfadetime|0\n");
    EXPECT_EQ(Sqlite(eventset, "SELECT name, value FROM variables WHERE module='stopallsounds_1';"), "fadetime|250\n");
    EXPECT_EQ(Sqlite(eventset, "SELECT name FROM variables WHERE module='fader_1';"), "selected_channel\n");
    EXPECT_EQ(Sqlite(eventset, "SELECT count(*) FROM variables WHERE module='clock_1';"), "0\n");
}

// The fader module floats in a window of its own at a known place (its layout row says so): a drag of
// its slider with the real pointer lowers the input it is attached to, which is heard on the output the
// input is routed to and kept in the store when the program ends.
TEST(LiveProgram, FaderDraggedWithThePointerSetsTheVolumeHeardAndStored)
{
    QB_REQUIRE_DISPLAY();
    JackTestServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const std::string eventset = home / "show.eventset";
    std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", eventset);
    // The first entry of the fader's list is the input "Line".
    Sqlite(eventset, "DELETE FROM modules; INSERT INTO modules (type, path) VALUES ('fader', '1');"
                  "INSERT INTO variables (module, name, value) VALUES ('fader_1', 'selected_channel', '0');"
                  "DELETE FROM variables WHERE name='layout' AND module IS NULL;"
                  "INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=fader_1;caption=Fader;"
                  "state=2099197;dir=2;layer=100;row=0;pos=0;prop=100000;bestw=131;besth=1500;minw=131;minh=149;"
                  "maxw=-1;maxh=-1;floatx=200;floaty=150;floatw=160;floath=500|dock_size(2,100,0)=133|');");
    WriteFile(home / ".config/Quenbar5.conf", Store(server.name(), FreeUdpPort(), FreeUdpPort(), eventset));

    JackProbe probe(server.name(), 2, 1, 440.0f, 0.5f);
    ASSERT_TRUE(probe.Open());
    const auto peak = [&] {
        probe.Connect(probe.OutputName(0), "quenbar:capture_1");
        probe.Connect(probe.OutputName(0), "quenbar:capture_2");
        probe.Connect("quenbar:playback_1", probe.InputName(0));
        probe.Connect("quenbar:playback_2", probe.InputName(1));
        probe.ResetPeaks();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return probe.Peak(0);
    };

    bool full = false, found = false, lowered = false;
    float heard = -1;
    ProgramWindow fader;
    ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t pid) {
        full = WaitFor([&] { return peak() > 0.45f; });
        found = WaitFor([&] { return FindProgramWindow(pid, "Fader", fader); });
        if (!found)
            return;
        // Pressed halfway down the slider (below its thumb, which stands at the top at full volume)
        // and dragged further down.
        const int x = fader.x + fader.width / 2;
        const int from = fader.y + fader.height / 2;
        const int to = fader.y + fader.height * 3 / 4;
        std::vector<std::string> drag = {"xdotool", "mousemove", std::to_string(x),
                                         std::to_string(from), "mousedown", "1"};
        for (int y = from + 10; y < to; y += 10)
            drag.insert(drag.end(), {"mousemove", std::to_string(x), std::to_string(y)});
        drag.insert(drag.end(), {"mousemove", std::to_string(x), std::to_string(to), "mouseup", "1"});
        RunProcess(drag);
        // The program may still work through the drag's motions: the level counts once two stretches in a
        // row agree. A stretch lost to a stall of the machine is quieter, never louder: the louder is kept.
        float last = -1;
        lowered = WaitFor([&] {
            const float now = peak();
            const bool settled = now > 0.02f && now < 0.35f && std::abs(now - last) < 0.01f;
            heard = std::max(now, last);
            last = now;
            return settled;
        });
        RunProcess({"import", "-window", fader.id, ArtifactsDir() + "/live-program-fader-dragged.png"});
    });
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(full) << "the input routed to the output was not heard";
    ASSERT_TRUE(found) << "no floating window titled Fader";
    EXPECT_TRUE(lowered) << "the drag did not lower what is heard (peak " << heard << ")";

    // The store keeps the volume the drag left, and that is what was heard: 0.5 at full volume.
    const std::string store = ReadFile(home / ".config/Quenbar5.conf");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(store, m, std::regex(R"(\[inputs/0\][^\[]*\nvolume=(\d+))"))) << store;
    const int volume = std::stoi(m[1]);
    // The press halfway down and the drag to three quarters leave the slider between a tenth and a half.
    EXPECT_GT(volume, 10) << store;
    EXPECT_LT(volume, 50) << store;
    EXPECT_NEAR(heard, 0.5f * volume / 100.0f, 0.03f) << "stored volume " << volume;
    EXPECT_EQ(Sqlite(eventset, "SELECT value FROM variables WHERE module='fader_1' AND name='selected_channel';"),
              "0\n");
}
