// The program on a copy of the sample show with its list player in Auto-DJ: OSC starts it, the
// feedback follows it, consecutive tones overlap on the sound sink, the end rule moves it on, and the
// show keeps the module's rows when the program closes; stop-all silences it.
#include "NullSink.h"
#include "ProgramRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

using namespace testsupport;

TEST(ListPlayerProgram, AutoDjOverOscWithFeedbackAndCrossfades)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();

    // A null sink of its own, so that other tests are not heard here.
    testsupport::OwnNullSink ownSink("qbr_listplayer_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;

    TempDir home;
    const std::string documents = home / "Quenbar";
    std::filesystem::create_directories(documents);
    std::filesystem::copy(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata", documents,
                          std::filesystem::copy_options::recursive);
    const std::string show = documents + "/sample.eventset";
    // Playlists load ordered by name: Jingles is 0, Tones 1.
    Sqlite(show, "DELETE FROM variables WHERE module='pplayer_1';"
              "INSERT INTO variables (module, name, value) VALUES ('pplayer_1','autodj','1'),"
              "('pplayer_1','fadetime','2000'),('pplayer_1','playlist','Tones');"
              "UPDATE jinglegroups SET onEnd=0 WHERE type='pplayer' AND groupname='Tones';"
              // A stop-all fade longer than the time left before Auto-DJ's next crossfade.
              "DELETE FROM variables WHERE module='stopallsounds_1' AND name='fadetime';"
              "INSERT INTO variables (module, name, value) VALUES ('stopallsounds_1','fadetime','2500');");

    const int oscPort = FreeUdpPort();
    const int feedbackPort = FreeUdpPort();
    std::filesystem::create_directories(home / ".config");
    // The meta-data collector looks tracks up at a local port where nothing listens: no lookup leaves the host.
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\ncatalogue_address=http://127.0.0.1:" + std::to_string(FreeTcpPort()) +
                  "\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
                  "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(feedbackPort) + "\nactive=1\n");

    TempDir out;
    BackgroundProcess dump({"oscdump", "-L", std::to_string(feedbackPort)}, {}, out.path());
    Environment env = ProgramEnvironment(home.path());
    env["PULSE_SINK"] = sink;
    TempDir programOut;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, programOut.path());
    const std::string log = home / ".local/share/Quenbar/Quenbar.log";
    auto feedback = [&] { return ReadFile(out / "stdout.txt"); };

    // The list player's bundle arrives about every 330 ms.
    ASSERT_TRUE(
        WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelPlaylist1") == "tone-a440"; }, std::chrono::seconds(40)))
        << ReadFile(log) << ReadFile(programOut / "stderr.txt");
    EXPECT_EQ(LastOscString(feedback(), "/pplayer_1/led_playing"), "0");

    BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", out / "sink.raw"},
                            {}, out.path());
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/pplayer_1/next"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] {
        const std::string text = feedback();
        return LastOscString(text, "/pplayer_1/led_playing") == "1" &&
               LastOscString(text, "/pplayer_1/labelActiveSongLabel") == "tone-a440" &&
               LastOscString(text, "/pplayer_1/labelActiveSongTime").rfind("- 00:0", 0) == 0;
    })) << feedback();

    // Pause and resume over OSC, with a short fade so that Auto-DJ (2 s before the end) does not step in.
    const std::vector<std::string> pause = {"oscsend", "127.0.0.1", std::to_string(oscPort), "/pplayer_1/pauseplay",
                                            "i",       "100"};
    ASSERT_EQ(RunProcess(pause).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/led_playing") == "0"; })) << feedback();
    EXPECT_EQ(LastOscString(feedback(), "/pplayer_1/labelActiveSongTime"), " ");
    ASSERT_EQ(RunProcess(pause).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/led_playing") == "1"; })) << feedback();

    // Auto-DJ plays the tones out; the end rule then shows the next playlist's tracks.
    EXPECT_TRUE(
        WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelPlaylist1") == "jingle-up"; }, std::chrono::seconds(40)))
        << feedback();
    EXPECT_EQ(LastOscString(feedback(), "/pplayer_1/labelActiveSongLabel"), "sweep");
    parec.Stop(SIGINT);

    // Stop-all lands while the sweep (3 s) crossfades in: its 2.5 s fade outlasts the second after which Auto-DJ
    // would start the next crossfade; the list player stays paused and the sink silent.
    ASSERT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/led_playing") == "1"; })) << feedback();
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/stopallsounds_1/stopall"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/led_playing") == "0"; })) << feedback();
    BackgroundProcess after({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", out / "after.raw"},
                            {}, out.path());
    // Two seconds heard from the pause on; the first 200 ms may hold the last of the fades.
    std::vector<float> quiet;
    EXPECT_TRUE(WaitFor([&] {
        quiet = ReadRawFloats(out / "after.raw");
        return quiet.size() >= 2 * 96000;
    })) << "parec recorded " << quiet.size() / 2 << " frames";
    after.Stop(SIGINT);
    float peak = 0;
    size_t loudAt = 0;
    for (size_t i = 2 * 9600; i < quiet.size(); ++i) {
        if (std::fabs(quiet[i]) > peak) {
            peak = std::fabs(quiet[i]);
            loudAt = i / 2;
        }
    }
    EXPECT_LT(peak, 0.001f) << "sound came back " << loudAt / 48 << " ms after the pause";
    EXPECT_EQ(LastOscString(feedback(), "/pplayer_1/led_playing"), "0") << "Auto-DJ does not start it again";
    EXPECT_EQ(LastOscString(feedback(), "/pplayer_1/labelActiveSongLabel"), " ");

    // The first two tones (440 Hz for 4 s, 660 Hz for 3 s) sound together for about the 2 s crossfade.
    const std::vector<float> heard = ReadRawFloats(out / "sink.raw");
    const size_t window = 4800; // 100 ms
    int both = 0, a440 = 0;
    for (size_t from = 0; 2 * (from + window) <= heard.size(); from += window) {
        const bool low = ToneLevel(heard, from, window, 440.0) > 0.01;
        const bool high = ToneLevel(heard, from, window, 660.0) > 0.01;
        a440 += low;
        both += low && high;
    }
    EXPECT_GE(a440, 25) << "the first tone was heard";
    EXPECT_GE(both, 13) << "overlap in 100 ms windows";
    EXPECT_LE(both, 25) << "overlap in 100 ms windows";

    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(30)), 0)
        << ReadFile(programOut / "stderr.txt") << "\nlog:\n"
        << ReadFile(log).substr(ReadFile(log).size() > 3000 ? ReadFile(log).size() - 3000 : 0);
    dump.Stop(SIGTERM);
    const std::string rows = Sqlite(show, "SELECT name, value FROM variables WHERE module='pplayer_1' ORDER BY rowid;");
    EXPECT_NE(rows.find("autodj|1\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("fadetime|2000\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("playlist|Jingles\n"), std::string::npos) << rows;
}
