// The program on a copy of the sample show with a disc image as its CD drive: the list player switches
// to the drive's playlist over OSC, shows the disc's titles, plays both tracks in turn, and the show
// keeps no CD playlist when the program closes.
#include "CdImages.h"
#include "NullSink.h"
#include "ProgramRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

using namespace testsupport;

// Runs the real program in a home directory of its own and steers it from outside by OSC. Its
// labels come back as OSC feedback collected by oscdump, and its sound goes into a private sink
// that parec records. The set-up order matters: show, settings and feedback listener have to be
// there before the program starts, and the recorder before the first track. The recording is then
// searched for the two tones in their order, and the show file is queried after the program has
// ended.
TEST(CdProgram, SwitchesToTheDiscAndPlaysIt)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();

    testsupport::OwnNullSink ownSink("qbr_cd_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;

    TempDir home;
    const std::string documents = home / "Quenbar";
    std::filesystem::create_directories(documents);
    // The test changes the show, so it works on a copy and leaves the sample data as it is.
    std::filesystem::copy(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata", documents,
                          std::filesystem::copy_options::recursive);
    const std::string show = documents + "/sample.eventset";
    // Playlists load ordered by name: Jingles is 0, Tones 1; the drive's playlist follows as 2.
    Sqlite(show, "DELETE FROM variables WHERE module='pplayer_1';"
              "INSERT INTO variables (module, name, value) VALUES ('pplayer_1','autodj','1'),"
              "('pplayer_1','fadetime','0'),('pplayer_1','playlist','Tones');");
    TempDir discs;
    const CdImages images = MakeCdImages(discs.path());

    const int oscPort = FreeUdpPort();
    // Two ports, one for each direction: commands go to the first and the program's feedback
    // arrives at the second.
    const int feedbackPort = FreeUdpPort();
    std::filesystem::create_directories(home / ".config");
    WriteFile(home / ".config/Quenbar5.conf",
              "lastset=" + show + "\ncatalogue_address=http://127.0.0.1:" + std::to_string(FreeTcpPort()) +
                  "\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
                  "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(feedbackPort) + "\nactive=1\n");

    TempDir out;
    // Listens before the program starts, so the first labels are not lost.
    BackgroundProcess dump({"oscdump", "-L", std::to_string(feedbackPort)}, {}, out.path());
    Environment env = ProgramEnvironment(home.path());
    // PulseAudio clients play to the sink named here, which keeps other sound on the machine out
    // of the recording.
    env["PULSE_SINK"] = sink;
    env["QUENBAR_TEST_CD_IMAGES"] = images.sine;
    TempDir programOut;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, programOut.path());
    const std::string log = home / ".local/share/Quenbar/Quenbar.log";
    // Reads the whole output anew on each call, so a wait sees what has arrived since.
    auto feedback = [&] { return ReadFile(out / "stdout.txt"); };
    const std::string osc = std::to_string(oscPort);

    // The label shows that the program is up and on Tones. A command sent earlier could be lost,
    // as UDP does not repeat it.
    ASSERT_TRUE(
        WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelPlaylist1") == "tone-a440"; }, std::chrono::seconds(40)))
        << ReadFile(log) << ReadFile(programOut / "stderr.txt");

    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", osc, "/pplayer_1/switchplaylist", "s", "2"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] {
        // Read once, so both labels are judged on the same state of the output.
        const std::string text = feedback();
        return LastOscString(text, "/pplayer_1/labelPlaylist1") == "Sine 440" &&
               LastOscString(text, "/pplayer_1/labelPlaylist2") == "Sine 880";
    })) << feedback();

    // Records the monitor of the sink and starts before "next", so the beginning of the first
    // track is included.
    BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", out / "sink.raw"},
                            {}, out.path());
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", osc, "/pplayer_1/next"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelActiveSongLabel") == "Sine 440"; })) << feedback();
    // Auto-DJ goes on to the second track at the end of the first, and then starts the disc again.
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelActiveSongLabel") == "Sine 880"; },
                        std::chrono::seconds(20)))
        << feedback();
    // The wait before this one saw "Sine 880" as the last label, so "Sine 440" can only come from
    // a new start.
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelActiveSongLabel") == "Sine 440"; },
                        std::chrono::seconds(20)))
        << feedback();
    parec.Stop(SIGINT);

    const std::vector<float> heard = ReadRawFloats(out / "sink.raw");
    // At 48,000 frames per second, 4800 frames are 100 ms.
    const size_t window = 4800; // 100 ms
    int a440 = 0, a880 = 0;
    long first880 = -1, last440Before880 = -1;
    // `from` counts frames, and the factor 2 turns them into stereo samples. An incomplete window
    // at the end is left out.
    for (size_t from = 0; 2 * (from + window) <= heard.size(); from += window) {
        const bool low = ToneLevel(heard, from, window, 440.0) > 0.1;
        const bool high = ToneLevel(heard, from, window, 880.0) > 0.1;
        if (high && first880 < 0)
            first880 = long(from);
        // Stops moving once 880 Hz has been heard. A window with both tones sets first880 just
        // above and is not counted here, so the comparison below stays strict.
        if (low && first880 < 0)
            last440Before880 = long(from);
        a440 += low;
        a880 += high;
    }
    // Three seconds fill 30 windows, of which 25 must show the tone; the restart of the disc can
    // add more. For the second track it is 17 of 20.
    EXPECT_GE(a440, 25) << "the first track, 3 s";
    EXPECT_GE(a880, 17) << "the second track, 2 s";
    EXPECT_GE(last440Before880, 0) << "440 Hz came first";
    EXPECT_GT(first880, last440Before880);

    // Paused, Auto-DJ starts nothing more. Each start asks the catalogue (where nothing listens); the program closes once every lookup gave up.
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", osc, "/pplayer_1/pauseplay", "i", "100"}).exitCode, 0);
    // Confirms the pause before the lookups are counted, so that no further start adds another
    // one.
    EXPECT_TRUE(WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/led_playing") == "0"; })) << feedback();
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(WaitFor([&] {
        // One reading of the log serves both counts, so a line written in between cannot make them
        // differ.
        const std::string text = ReadFile(log);
        return count(text, "audio::UpdateMetaDataFromItunes") == count(text, "Unable to connect to itunes");
    }, std::chrono::seconds(30))) << ReadFile(log);
    // An orderly close is expected: exit code 0 within 30 s. On failure the last 3000 characters
    // of the log are shown.
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(30)), 0)
        << ReadFile(programOut / "stderr.txt") << "\nlog:\n"
        << ReadFile(log).substr(ReadFile(log).size() > 3000 ? ReadFile(log).size() - 3000 : 0);
    dump.Stop(SIGTERM);
    // Asked after the program has ended, so this is what it left in the file. The pattern matches
    // the names given to drive playlists.
    EXPECT_EQ(Sqlite(show, "SELECT count(*) FROM jinglegroups WHERE groupname LIKE 'CD drive%';"), "0\n");
    // The two stored playlists, Jingles and Tones, must still be there.
    EXPECT_EQ(Sqlite(show, "SELECT count(*) FROM jinglegroups WHERE type='pplayer';"), "2\n");
}
