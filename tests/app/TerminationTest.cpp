// The whole program ended by termination signals at unlucky moments: during the load of a large show,
// twice in a row, and while a box waits for the user. What matters is what the show file holds afterwards.
#include "show/Eventset.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
// Each test gets its own empty home and output folder. A test builds a show file, starts the real
// program on it, waits for a log line or window that proves how far the program has got, sends the
// signal, and then reads the exit code, log, configuration and show file.
class Termination : public ::testing::Test {
protected:
    void SetUp() override
    {
        QB_REQUIRE_DISPLAY();
        QB_REQUIRE_PULSE();
        // Shows and the configuration are written before the program first runs, so these folders
        // cannot be left for the program to create.
        fs::create_directories(Documents());
        fs::create_directories(m_home / ".config");
    }

    std::string Documents() const { return m_home / "Quenbar"; }
    std::string LogPath() const { return m_home / ".local/share/Quenbar/Quenbar.log"; }
    std::string ConfigPath() const { return m_home / ".config/Quenbar5.conf"; }

    // 20 playlists of 500 tracks each (three short tone files), with the seven default modules.
    std::string MakeLargeShow()
    {
        // Go on with the returned path, not the one passed in: a show created as "refusing" is
        // later looked for as "refusing.eventset".
        const std::string file = CreateEventsetFile(wxString::FromUTF8(Documents() + "/large")).utf8_string();
        for (int i = 0; i < 3; ++i)
            WriteToneWav(Documents() + "/audio/t" + std::to_string(i) + ".wav", 0.2);
        // Each recursive query counts from 0 up to its limit. Track 1234 goes to playlist P02
        // (1234 / 500) at position 234 with file audio/t1.wav (1234 % 3). The two-digit names keep
        // name order equal to number order, so P19 comes last.
        Sqlite(file, "WITH RECURSIVE p(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM p WHERE i < 19) "
                     "INSERT INTO jinglegroups (type, groupname, onEnd) SELECT 'pplayer', printf('P%02d', i), -1 FROM p;"
                     "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 9999) "
                     "INSERT INTO jingles (type, grouping, grouppos, path, description, pointstart, pointend, tempo) "
                     "SELECT 'pplayer', printf('P%02d', i / 500), i % 500, printf('audio/t%d.wav', i % 3), "
                     "printf('Track %d', i), 0, 0, 0 FROM t;");
        return file;
    }

    // Holds both for a file that was never saved and for one saved completely, so tests can use it
    // when either outcome is allowed.
    void ExpectLargeShowWhole(const std::string& file)
    {
        EXPECT_EQ(Sqlite(file, "PRAGMA integrity_check;"), "ok\n");
        // Each count prints one line. The distinct count catches what the plain one misses: a
        // track stored twice in place of a lost one still gives 10000 rows, but only 9999 distinct
        // positions.
        EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM jinglegroups WHERE type='pplayer';"
                               "SELECT count(*) FROM jingles WHERE type='pplayer';"
                               "SELECT count(DISTINCT grouping || '/' || grouppos) FROM jingles WHERE type='pplayer';"
                               // a show saved whole also holds the collector every loaded show has
                               "SELECT count(*) FROM modules WHERE type <> 'metacollector';"),
                  "20\n10000\n10000\n7\n");
    }

    // Overwrites the configuration on every call and returns without waiting for the program to
    // get anywhere. The log is left alone, so a test that starts the program repeatedly must
    // remove it first.
    std::unique_ptr<BackgroundProcess> Start(const std::string& lastset, const Environment& extra = {})
    {
        WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=" + lastset + "\n");
        Environment env = ProgramEnvironment(m_home.path());
        // An entry in `extra` replaces one of the same name in the standard environment.
        for (const auto& entry : extra)
            env[entry.first] = entry.second;
        return std::make_unique<BackgroundProcess>(std::vector<std::string>{QUENBAR_EXECUTABLE}, env, m_out.path());
    }

    // Searches the entire log, which the program appends to from run to run; a line left by an
    // earlier run would match as well.
    bool LogHas(const std::string& text) const { return ReadFile(LogPath()).find(text) != std::string::npos; }

    // A window of the program whose title matches `pattern` is on the screen.
    static bool WindowShown(pid_t pid, const std::string& pattern)
    {
        // With --all a window must match both the process and the title. By default xdotool
        // accepts either, so an "Error" window of some other program would count. The title is
        // matched as a regular expression.
        const ProcessResult r = RunProcess(
            {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern}, {},
            std::chrono::seconds(5));
        return r.exitCode == 0 && !r.out.empty();
    }

    TempDir m_home;
    TempDir m_out;
};

} // namespace

TEST_F(Termination, ASignalDuringTheLoadOfALargeShowLeavesTheFileAsItWas)
{
    const std::string file = MakeLargeShow();
    // Compares schema and rows as SQL text, so a mere change in page layout does not count as a
    // difference.
    const std::string before = Sqlite(file, ".dump");
    // The program is held still right after the log names the step, so the signal lands in that step.
    const struct {
        // The log text to wait for, also used as the name of the case in failure messages.
        const char* step;
        // True where playlists are still left to load, so the close must not write the file. The
        // case with false stands last because its save may change the file, after which `before`
        // no longer applies.
        bool duringLoad;
    } cases[] = {
        {"Try to load playlist P01", true},
        {"Try to load playlist P12", true},
        {"Loaded playlist P19", false}, // may already be done loading: then the close saves the whole show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Otherwise lines of the previous case would satisfy the waits and checks below at once.
        fs::remove(LogPath());
        auto program = Start(file);
        ASSERT_TRUE(WaitFor([&] { return LogHas(c.step); }, std::chrono::seconds(60)));
        // SIGTERM stays pending while the process is stopped and takes effect on SIGCONT. The
        // program therefore cannot load further between the two, and without SIGCONT it would
        // never end.
        kill(program->pid(), SIGSTOP);
        kill(program->pid(), SIGTERM);
        kill(program->pid(), SIGCONT);
        // Signal 0 sends nothing more: the SIGTERM above must be enough to end the program.
        EXPECT_EQ(program->Stop(0, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
        ExpectLargeShowWhole(file);
        if (c.duringLoad) {
            EXPECT_TRUE(LogHas("stopped because the program closes; the file is left as it was"));
            EXPECT_EQ(Sqlite(file, ".dump"), before);
        }
        // Start wrote this entry, so the check is that closing in the middle of a load does not
        // drop or replace it.
        EXPECT_NE(ReadFile(ConfigPath()).find("lastset=" + file), std::string::npos);
        EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
    }
}

TEST_F(Termination, ASignalDuringTheLoadOfManyButtonsLeavesTheFileAsItWas)
{
    const std::string file = CreateEventsetFile(wxString::FromUTF8(Documents() + "/buttons")).utf8_string();
    // Two groups of 2000 buttons each: button 2500 lands in group B at position 500. The
    // four-digit names make a search for "(Button 0100)" match that one button only.
    Sqlite(file, "INSERT INTO jinglegroups (type, groupname, cols, rows) VALUES ('jplayer_1', 'A', 5, 0), "
                 "('jplayer_1', 'B', 5, 0);"
                 "WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM b WHERE i < 3999) "
                 "INSERT INTO jingles (type, grouping, grouppos, description, gain) "
                 "SELECT 'jplayer_1', CASE WHEN i < 2000 THEN 'A' ELSE 'B' END, i % 2000, printf('Button %04d', i), 1 "
                 "FROM b;");
    const std::string before = Sqlite(file, ".dump");
    auto program = Start(file);
    // Button 0100 is early in group A, which leaves thousands still to load when the signal
    // arrives.
    ASSERT_TRUE(WaitFor([&] { return LogHas("(Button 0100)"); }, std::chrono::seconds(60)));
    kill(program->pid(), SIGSTOP);
    kill(program->pid(), SIGTERM);
    kill(program->pid(), SIGCONT);
    EXPECT_EQ(program->Stop(0, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
    EXPECT_TRUE(LogHas("jplayer::LoadSampleSet: loading buttons stopped because the program closes"));
    // The last button of group B. Its absence shows that loading was broken off, not finished
    // before the close.
    EXPECT_FALSE(LogHas("(Button 3999)"));
    EXPECT_TRUE(LogHas("stopped because the program closes; the file is left as it was"));
    EXPECT_EQ(Sqlite(file, ".dump"), before);
    EXPECT_NE(ReadFile(ConfigPath()).find("lastset=" + file), std::string::npos);
    EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
}

TEST_F(Termination, ASecondSignalWhileClosingChangesNothing)
{
    const std::string file = MakeLargeShow();
    // One step lies in the middle of the load, the other at its end, where the close may save.
    // That is why the file is checked for being whole and not for being unchanged.
    for (const char* step : {"Try to load playlist P05", "Loaded playlist P19"}) {
        SCOPED_TRACE(step);
        fs::remove(LogPath());
        auto program = Start(file);
        ASSERT_TRUE(WaitFor([&] { return LogHas(step); }, std::chrono::seconds(60)));
        kill(program->pid(), SIGTERM);
        // Pending signals of one kind do not queue, so two SIGTERMs sent back to back could arrive
        // as one. Waiting for this line makes the second one land after closing has begun.
        ASSERT_TRUE(WaitFor([&] { return LogHas("app: closing on a termination signal"); }, std::chrono::seconds(30)));
        kill(program->pid(), SIGTERM);
        kill(program->pid(), SIGINT);
        EXPECT_EQ(program->Stop(0, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
        ExpectLargeShowWhole(file);
        EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
    }
}

TEST_F(Termination, ASignalWhileABoxWaitsEndsTheProgramPromptly)
{
    // A damaged show beside its good backup: the error box comes up once the window shows.
    const std::string damaged = Documents() + "/damaged.eventset";
    // The damaged show is simply an empty file, which makes any later write to it easy to detect.
    WriteFile(damaged, "");
    const std::string good = CreateEventsetFile(wxString::FromUTF8(Documents() + "/good")).utf8_string();
    fs::copy_file(good, damaged + ".old");
    const std::string backup = ReadFile(damaged + ".old");

    const struct {
        const char* name;
        // Added to the standard environment; the second case points PULSE_SERVER at a socket that
        // does not exist.
        Environment env;
        const char* box; // title of the box
    } cases[] = {
        {"damaged show", {}, "Error"},
        {"no sound server", {{"PULSE_SERVER", "unix:" + (m_home / "no-such-server")}}, "No output possible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(LogPath());
        auto program = Start(damaged, c.env);
        // The signal must come while the box is up, so wait for the box itself and not for a log
        // line.
        ASSERT_TRUE(WaitFor([&] { return WindowShown(program->pid(), c.box); }, std::chrono::seconds(60)));
        // The program must end by itself well within this time; an endless box loop would not.
        EXPECT_EQ(program->Stop(SIGTERM, std::chrono::seconds(10)), 0) << ReadFile(m_out / "stderr.txt");
        EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
        // Closing must neither save over the damaged file nor touch its backup.
        EXPECT_EQ(ReadFile(damaged), "");
        EXPECT_EQ(ReadFile(damaged + ".old"), backup);
    }
}

TEST_F(Termination, AShowIsRememberedAsSoonAsItHasLoaded)
{
    // No "lastset": the first start copies the sample show and opens it. A crash after that (no close,
    // so nothing else is written) must not make the next start open another show.
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\n");
    // Start is not used here because it always writes a "lastset" entry.
    auto program = std::make_unique<BackgroundProcess>(std::vector<std::string>{QUENBAR_EXECUTABLE},
                                                       ProgramEnvironment(m_home.path()), m_out.path());
    // The line end makes the whole value match, not just the beginning of a longer path.
    const std::string remembered = "lastset=" + Documents() + "/sample.eventset\n";
    // Polled while the program is running, so the entry cannot come from the close.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(ConfigPath()).find(remembered) != std::string::npos; },
                        std::chrono::seconds(60)));
    // SIGKILL cannot be caught, so no closing code gets to run.
    program->Stop(SIGKILL);
    EXPECT_NE(ReadFile(ConfigPath()).find(remembered), std::string::npos);
}

TEST_F(Termination, ASaveThatFailsAtASignalStillEndsTheProgramAndLeavesTheFileAsItWas)
{
    const std::string file = CreateEventsetFile(wxString::FromUTF8(Documents() + "/refusing")).utf8_string();
    // Deleting any row of `modules` now fails, which makes a save that replaces those rows fail
    // too.
    Sqlite(file, "CREATE TRIGGER refuse BEFORE DELETE ON modules BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // Taken after the trigger is added, because the dump includes it.
    const std::string before = Sqlite(file, ".dump");
    auto program = Start(file);
    // The file name in the title shows that the program has this show open before the signal is
    // sent.
    ASSERT_TRUE(WaitFor([&] { return WindowShown(program->pid(), "refusing.eventset"); }, std::chrono::seconds(60)));
    kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->Stop(0, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
    EXPECT_EQ(Sqlite(file, ".dump"), before);
    EXPECT_TRUE(LogHas("main::closeEventset: the changes to " + file + " were not saved"));
    EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
}

// Closing the terminal the program was started from (SIGHUP) closes it as SIGTERM does: a playlist switch
// made over OSC is in the file afterwards. Started with nohup, the program keeps running.
TEST_F(Termination, AHangUpClosesAsATerminationDoesUnlessItIsIgnored)
{
    const std::string file = CreateEventsetFile(wxString::FromUTF8(Documents() + "/hangup")).utf8_string();
    AddListPlayerTracks(file, Documents() + "/audio", 2);
    // A second playlist whose first track has another label, so that a switch can be seen from
    // outside.
    Sqlite(file, "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Second', -1);"
                 "INSERT INTO jingles (type, grouping, grouppos, path, description, pointstart, pointend, tempo) "
                 "VALUES ('pplayer', 'Second', 0, '" + Documents() + "/audio/t0.wav', 'Other track', 0, 0, 0);");
    // Commands go to the program on one port, and its feedback comes back on the other.
    const int oscPort = FreeUdpPort();
    const int feedbackPort = FreeUdpPort();
    TempDir dumped;
    // -L writes line by line; otherwise labels could sit in a buffer while the test polls the
    // file. One dump serves both cases.
    BackgroundProcess dump({"oscdump", "-L", std::to_string(feedbackPort)}, {}, dumped.path());
    // Takes the last label because the output keeps growing. In the second case it still holds
    // "Other track" from the first, so the wait for "Track 0" needs fresh feedback.
    const auto firstLabel = [&] { return LastOscString(ReadFile(dumped / "stdout.txt"), "/pplayer_1/labelPlaylist1"); };
    const struct {
        const char* name;
        bool ignored;
    } cases[] = {{"hang-up", false}, {"nohup", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(LogPath());
        // The hang-up case leaves "Second" saved in the file. Without this reset the next run
        // would begin there and "Track 0" would not come first.
        Sqlite(file, "UPDATE variables SET value='Tracks' WHERE module='pplayer_1' AND name='playlist';");
        // The plain keys must stand before the group header, since keys after it belong to that
        // group.
        WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=" + file + "\nosc_enable=1\nosc_port=" +
                                    std::to_string(oscPort) + "\n[osctargets/0]\nhost=127.0.0.1\nport=" +
                                    std::to_string(feedbackPort) + "\nactive=1\n");
        std::vector<std::string> argv = {QUENBAR_EXECUTABLE};
        // nohup sets SIGHUP to ignored and then becomes the program by exec, which keeps both the
        // ignored signal and the process id. Signals sent to pid() therefore reach the program
        // itself.
        if (c.ignored)
            argv.insert(argv.begin(), "nohup");
        BackgroundProcess program(argv, ProgramEnvironment(m_home.path()), m_out.path());
        ASSERT_TRUE(WaitFor([&] { return firstLabel() == "Track 0"; }, std::chrono::seconds(60)))
            << ReadFile(LogPath());
        // Playlists are in name order: "Second" comes first.
        ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/pplayer_1/switchplaylist", "s", "0"})
                      .exitCode,
                  0);
        ASSERT_TRUE(WaitFor([&] { return firstLabel() == "Other track"; })) << ReadFile(LogPath());

        if (!c.ignored) {
            EXPECT_EQ(program.Stop(SIGHUP, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
            EXPECT_TRUE(LogHas("app: closing on a termination signal"));
            EXPECT_TRUE(LogHas("app::OnExit: at end of OnExit .. Bye!"));
            // The value was set to "Tracks" before the start, so "Second" shows that the switch
            // was saved.
            EXPECT_EQ(Sqlite(file, "SELECT value FROM variables WHERE module='pplayer_1' AND name='playlist';"),
                      "Second\n");
            continue;
        }
        kill(program.pid(), SIGHUP);
        // Still there and still at work: a command after the hang-up is handled.
        RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/nosuchmodule_1/go"});
        // Running() alone proves little just after a signal, as a closing program is also still
        // there. The log line shows that work goes on, and the unknown module name leaves the show
        // untouched.
        EXPECT_TRUE(
            WaitFor([&] { return LogHas("OSC command '/nosuchmodule_1/go' because no suitable module found"); }))
            << ReadFile(LogPath());
        EXPECT_TRUE(program.Running());
        EXPECT_FALSE(LogHas("app: closing on a termination signal"));
        // Ignoring SIGHUP must not keep SIGTERM from closing the program normally.
        EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(60)), 0) << ReadFile(m_out / "stderr.txt");
    }
    dump.Stop(SIGTERM);
}
