// The real program with a button player: a remote trigger starts the first button, whose tone is heard on
// a null sink's monitor, and the button set is back after a restart.
#include "NullSink.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace testsupport;

namespace {

// Largest absolute sample. An empty recording gives 0, which the callers read as "not heard yet".
float PeakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak;
}
// Prepares a home folder with its own configuration and show, triggers a button over OSC while the
// sink's monitor is recorded, then compares the saved rows after the first run and again after a
// second.
TEST(ProgramJingles, RemoteTriggerIsHeardAndTheButtonsSurviveARestart)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    testsupport::OwnNullSink ownSink("qbr_jingles_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;
    // PulseAudio clients take their default sink from this variable and child processes inherit
    // it, so the program's "systemdefault" output plays into the null sink.
    setenv("PULSE_SINK", sink.c_str(), 1);

    TempDir home;
    // The same number goes into the configuration and to oscsend, so both sides must use this one
    // variable.
    const int port = FreeUdpPort();
    // No plug-in folder to scan: the test is about the button player only.
    std::filesystem::create_directories(home / "vst");
    WriteFile(home / ".config/Quenbar5.conf",
              "lastset=\npath_vst=" + home / "vst" + "\nosc_enable=1\nosc_port=" + std::to_string(port) +
                  "\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n");
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());
    const std::string show = home / "Quenbar/sample.eventset";
    WriteToneWav(home / "Quenbar/tone.wav", 3.0, 48000, 440.0, 0.5);
    // Swaps the sample's player rows for three known buttons. "Second", of the other group, is
    // inserted between "Tone" and "Third", and only "Tone" has a colour, so the saved result shows
    // both the ordering and the default colour.
    Sqlite(show, "DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
              "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Tones', 3, 0, 'jplayer_1', 0);"
              "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('More', 2, 2, 'jplayer_1', 0);"
              "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, color, customlayout)"
              " VALUES ('tone.wav', 'Tone', 'Tones', 'jplayer_1', 1, 0, 1, 'rgb(0, 128, 255)', 1);"
              "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped)"
              " VALUES ('tone.wav', 'Second', 'More', 'jplayer_1', 1, 0, 1);"
              "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped)"
              " VALUES ('tone.wav', 'Third', 'Tones', 'jplayer_1', 1, 0, 1);");

    // Declared outside the callback because the last recording read there is checked after the
    // program has ended.
    std::vector<float> heard;
    ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t pid) {
        const std::string raw = home / "heard.raw";
        // Headerless 32-bit float samples, which is the form ReadRawFloats takes from the growing
        // file.
        BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                 "--rate=48000", "--channels=2", raw},
                                {}, home.path());
        // The command may arrive before the server listens: it is repeated until the tone is heard.
        WaitFor(
            [&] {
                // The file is read from its beginning each time, so a tone heard between two polls
                // still counts. The tone's amplitude is 0.5, and the limit of 0.3 leaves room for
                // some loss of level.
                if (PeakOf(heard = ReadRawFloats(raw)) > 0.3f)
                    return true;
                // OSC travels over UDP here, so a command sent too early is lost without an error.
                RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/jplayer_1/trigger/1/1", "f", "1.0"});
                // A second trigger in the same moment would stop it again: wait for the sound first.
                WaitFor([&] { return PeakOf(heard = ReadRawFloats(raw)) > 0.3f; }, std::chrono::seconds(3));
                // False starts another round with a new trigger, until the outer limit of 30
                // seconds.
                return PeakOf(heard) > 0.3f;
            },
            std::chrono::seconds(30));
        // The blinking button, for a person to look at: the program's largest window.
        std::string window;
        int largest = 0;
        // The empty pattern matches any window name, which leaves the process id and visibility as
        // the filters.
        for (const std::string& id :
             SplitLines(RunProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""}).out)) {
            const std::string geometry = RunProcess({"xdotool", "getwindowgeometry", id}).out;
            int width = 0, height = 0;
            const size_t at = geometry.find("Geometry: ");
            // Windows whose geometry cannot be read are passed over. The rest compete by area:
            // 800x600 counts as 480000 and beats 400x300 with 120000.
            if (at != std::string::npos && std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 &&
                width * height > largest) {
                largest = width * height;
                window = id;
            }
        }
        // Two pictures half a second apart, since a single one could not show a change. No check
        // depends on them, and none are taken if no window was found.
        for (int shot = 0; shot < 2 && !window.empty(); ++shot) {
            RunProcess({"import", "-window", window,
                        ArtifactsDir() + "/jingles-program-playing-" + std::to_string(shot) + ".png"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        parec.Stop(SIGINT);
    });
    // Done before the assertions, because a failing ASSERT returns at once and would leave the
    // variable set for later tests in this process.
    unsetenv("PULSE_SINK");
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_GT(PeakOf(heard), 0.3f) << "the first button's tone was not heard on the null sink";

    // Saved when the program closed: order, colours and relative paths as loaded.
    const std::string rows = "SELECT grouping, grouppos, path, description, color FROM jingles WHERE type='jplayer_1' "
                             "ORDER BY rowid;";
    // Rows are saved group by group, so "Third" now precedes "Second" although it was inserted
    // after it. Positions count from 0 within each group, and the buttons without a colour come
    // back as light grey.
    const std::string expected = "Tones|0|tone.wav|Tone|rgb(0, 128, 255)\nTones|1|tone.wav|Third|light grey\n"
                                 "More|0|tone.wav|Second|light grey\n";
    EXPECT_EQ(Sqlite(show, rows), expected);
    // The 0 rows of "Tones" must come back as 0, not as a row count worked out from its buttons.
    EXPECT_EQ(Sqlite(show, "SELECT groupname, cols, rows FROM jinglegroups WHERE type='jplayer_1' ORDER BY rowid;"),
              "Tones|3|0\nMore|2|2\n");

    // This run gets no callback and plays nothing; it loads what the first run saved, and
    // identical rows afterwards show that loading and saving change nothing.
    run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path());
    EXPECT_EQ(run.exitCode, 0) << run.errors << "\n" << ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    EXPECT_EQ(Sqlite(show, rows), expected);
    const std::string log = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    // The log names the full path while the database keeps "tone.wav": the relative path is
    // resolved against the show's folder only for loading.
    EXPECT_NE(log.find("try load of sample " + home.path() + "/Quenbar/tone.wav (Tone)"), std::string::npos);
}

// Uses the largest signed 32-bit value for both columns and rows, so their product does not fit in
// 32 bits. The program must still show its window, exit with 0 and save the numbers unchanged.
TEST(ProgramJingles, AGridNoScreenShowsStartsAgainAndAgain)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    TempDir home;
    std::filesystem::create_directories(home / "vst");
    WriteFile(home / ".config/Quenbar5.conf", "lastset=\npath_vst=" + home / "vst" + "\n");
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());
    const std::string show = home / "Quenbar/sample.eventset";
    Sqlite(show, "DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
                 "INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('Huge', 2147483647, 2147483647, "
                 "'jplayer_1');"
                 "INSERT INTO jingles (description, grouping, type, gain) VALUES ('One', 'Huge', 'jplayer_1', 1);"
                 "INSERT INTO jingles (description, grouping, type, gain) VALUES ('Two', 'Huge', 'jplayer_1', 1);");
    // The second start opens the show as the first one saved it.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path());
        // Ends the test at the first start that fails, since the second would have no properly
        // saved show to open.
        ASSERT_TRUE(run.shown) << run.errors;
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(Sqlite(show, "SELECT groupname, cols, rows FROM jinglegroups WHERE type='jplayer_1';"),
                  "Huge|2147483647|2147483647\n");
        // The inserted rows had no grouppos, so this order rests on the positions the program
        // wrote when saving.
        EXPECT_EQ(Sqlite(show, "SELECT description FROM jingles WHERE type='jplayer_1' ORDER BY grouppos;"),
                  "One\nTwo\n");
    }
}

} // namespace
