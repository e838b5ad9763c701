// The whole program with MIDI on, against the JACK test server: the virtual ports, a saved port
// reopened by name, a saved port that is gone, the MIDI keys written at exit, a note from another
// client firing its trigger, no sequencer, and a flood of notes.
#include "show/Eventset.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the built program as a separate process against a JACK test server and judges it from
// outside: by its ports, windows, log, OSC output and the configuration file it writes at exit. A
// test first writes a configuration into the fixture's temporary home, because the saved settings
// act at start-up. It then starts the program, looks at it while it runs, ends it and reads what
// it left behind. Where notes are needed, a jack_midiseq process supplies them, and its port is
// awaited before anything refers to it.
const char* const kSequencer = "QuenbarTestSeq";

// The directory two levels above the executable: /x/bin/app gives /x. The path is cut as text, so
// symbolic links are not resolved.
std::string RuntimeDir()
{
    return fs::path(QUENBAR_EXECUTABLE).parent_path().parent_path().string();
}

class MidiProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The display, sound and JACK requirements come first, before the fixture sets anything up
        // that depends on them.
        QB_REQUIRE_DISPLAY();
        QB_REQUIRE_PULSE();
        QB_REQUIRE_JACK();
        m_server = testsupport::JackServer();
        // JACK clients that are given no server name look here. jack_midiseq gets none on its
        // command line, so this is how it finds the test server, while jack_lsp and jack_connect
        // get the name with -s.
        setenv("JACK_DEFAULT_SERVER", m_server.c_str(), 1);
        // Fixes the MIDI interface to JACK for the programs started from here. The test without a
        // sequencer takes the variable out of its program's environment again.
        setenv("QUENBAR_MIDI_API", "jack", 1);
        PlaceSampleEventset(RuntimeDir(), m_home.path());
        // The tests put a configuration here before the program has run in this home, so the
        // directory cannot have been made by the program yet.
        fs::create_directories(m_home / ".config");
    }
    // The environment belongs to the whole test process, so a later test would otherwise inherit
    // the forced interface.
    void TearDown() override { unsetenv("QUENBAR_MIDI_API"); }

    std::string ConfigPath() const { return m_home / ".config/Quenbar5.conf"; }

    // Lists the server's ports as text, one name on a line. With connections, jack_lsp adds the
    // peers of each port on indented lines below it. The exit code is not looked at, so callers
    // judge the text alone.
    std::string Ports(bool connections) const
    {
        std::vector<std::string> argv = {"jack_lsp", "-s", m_server};
        if (connections)
            argv.push_back("-c");
        return RunProcess(argv).out;
    }

    // The line of `key` in the written configuration (its root keys come first).
    std::string ConfigLine(const std::string& key) const
    {
        for (const std::string& line : SplitLines(ReadFile(ConfigPath()))) {
            // Searching backwards from position 0 can match at the very start of the line alone,
            // which makes this a prefix test. The "=" keeps a longer key with the same beginning
            // from matching.
            if (line.rfind(key + "=", 0) == 0)
                return line;
        }
        // A text of its own, so that a missing key differs from one written with an empty value
        // ("midi_input=") and shows as such in a failure.
        return "(" + key + " missing)";
    }

    std::string m_server;
    // GoogleTest builds a new fixture for each test, so no configuration or show carries over from
    // one test to the next.
    TempDir m_home;
};

} // namespace

TEST_F(MidiProgram, SavedInputPortIsReopenedAndTheKeysWrittenBack)
{
    TempDir seqOut;
    // After the name come the loop length in frames and then start, note and length: note 60 at
    // frame 0 of every 24000, held for 2000 frames. At 48000 Hz that is two notes a second.
    BackgroundProcess sequencer({"jack_midiseq", kSequencer, "24000", "0", "60", "2000"}, {}, seqOut.path());
    // The port has to exist before the program starts, because the saved name is looked up during
    // start-up.
    ASSERT_TRUE(WaitFor([&] { return Ports(false).find(std::string(kSequencer) + ":out") != std::string::npos; }));
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\nmidi_status=1\nmidi_input=" + std::string(kSequencer) + ":out\n");

    std::string ports;
    std::string connections;
    // Both listings are taken in the callback, while the program is up. When the call returns the
    // program has exited and its ports are gone.
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, m_home.path(), [&](pid_t) {
        ports = Ports(false);
        connections = Ports(true);
    });
    // Without a main window the two listings say nothing, so the test stops here.
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    EXPECT_NE(ports.find("Quenbar virtual MIDI in:Quenbar virtual MIDI input\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find("Quenbar virtual MIDI out:Quenbar virtual MIDI out\n"), std::string::npos) << ports;
    // Matches the sequencer's own line, then any number of other peers, then the program's input.
    // Every line between must begin with three spaces, so the match cannot run on into the next
    // port's block.
    const std::regex connected(std::string(kSequencer) + ":out\n(   .*\n)*   Quenbar MIDI in:Quenbar MIDI in\n");
    EXPECT_TRUE(std::regex_search(connections, connected)) << connections;

    EXPECT_EQ(ConfigLine("midi_status"), "midi_status=1");
    EXPECT_EQ(ConfigLine("midi_input"), "midi_input=" + std::string(kSequencer) + ":out");
    // The configuration written above has no midi_output line, so this one can only come from the
    // program.
    EXPECT_EQ(ConfigLine("midi_output"), "midi_output=");
    // The program's ports are gone with it.
    const std::string after = Ports(false);
    EXPECT_EQ(after.find("Quenbar virtual"), std::string::npos) << after;
    EXPECT_EQ(after.find("Quenbar MIDI"), std::string::npos) << after;
}

TEST_F(MidiProgram, MidiOffByDefault)
{
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\n");
    std::string ports;
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, m_home.path(), [&](pid_t) { ports = Ports(false); });
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The bare name is searched for, so a virtual port and an opened one would both fail the test.
    EXPECT_EQ(ports.find("Quenbar"), std::string::npos) << ports;
    // None of the three MIDI keys was in the file: the program adds them with its defaults when it
    // exits.
    EXPECT_EQ(ConfigLine("midi_status"), "midi_status=0");
    EXPECT_EQ(ConfigLine("midi_input"), "midi_input=");
    EXPECT_EQ(ConfigLine("midi_output"), "midi_output=");
}

TEST_F(MidiProgram, MissingSavedPortIsReportedOnceAndTheProgramRunsOn)
{
    // No client called Gone runs on the test server, so the saved name cannot be found.
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\nmidi_status=1\nmidi_input=Gone:out\nmidi_output=\n");
    TempDir out;
    // Started in the background because a message box has to be answered before the main window
    // can be expected.
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(m_home.path()), out.path());
    // The ids of the visible windows titled exactly "MIDI error". With --all a window must match
    // both the process and the name, where xdotool would otherwise accept either. A search without
    // a hit exits non-zero and counts as no box.
    const auto boxes = [&] {
        const ProcessResult r = RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                            std::to_string(program.pid()), "--name", "^MIDI error$"},
                                           {}, std::chrono::seconds(5));
        return r.exitCode == 0 ? SplitLines(r.out) : std::vector<std::string>();
    };
    std::vector<std::string> shown;
    // The assignment inside the condition keeps the window ids of the successful search for the
    // checks and the key press below.
    ASSERT_TRUE(WaitFor([&] { return !(shown = boxes()).empty(); }, std::chrono::seconds(40)))
        << ReadFile(out / "stderr.txt");
    EXPECT_EQ(shown.size(), 1u);
    // With --sync xdotool waits until the box has the focus. The Return that follows goes to
    // whichever window is focused, so it must not be sent earlier.
    RunProcess({"xdotool", "windowfocus", "--sync", shown[0], "key", "Return"});

    // Start-up goes on to the main window, with no second box.
    const bool mainWindow = WaitForMainWindow(program.pid());
    EXPECT_TRUE(mainWindow) << ReadFile(out / "stderr.txt");
    EXPECT_TRUE(boxes().empty());
    // Losing the saved port does not cost the program its virtual ports.
    EXPECT_NE(Ports(false).find("Quenbar virtual MIDI in:Quenbar virtual MIDI input"), std::string::npos);
    // The exit code 0 shows that SIGTERM leads to an orderly end. The configuration is read after
    // it, since the MIDI keys are written at exit.
    EXPECT_EQ(program.Stop(SIGTERM), 0);

    EXPECT_EQ(ConfigLine("midi_status"), "midi_status=1");
    // The name that was not found is dropped from the configuration, while MIDI itself stays
    // switched on.
    EXPECT_EQ(ConfigLine("midi_input"), "midi_input=");
}

// MIDI on, with the library's own choice of interface, on a machine without an ALSA sequencer: the
// program says once that MIDI is unavailable and runs on, without MIDI.
TEST_F(MidiProgram, NoSequencerIsReportedOnceAndTheProgramRuns)
{
    // This is the ALSA sequencer's device node. Where it exists MIDI may well open, and the
    // message waited for below would not come.
    if (FileExists("/dev/snd/seq"))
        QB_NOT_ON_THIS_MACHINE("this machine has an ALSA sequencer");
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\nmidi_status=1\n");
    TempDir out;
    Environment env = ProgramEnvironment(m_home.path());
    // The fixture has set this variable to "jack", which would give the program a working
    // interface.
    env["QUENBAR_MIDI_API"] = kUnset;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, out.path());
    // A box with the toolkit's default caption "Message" has no title of its own.
    const auto boxes = [&] {
        const ProcessResult r = RunProcess({"xdotool", "search", "--onlyvisible", "--pid",
                                            std::to_string(program.pid())},
                                           {}, std::chrono::seconds(5));
        std::vector<std::string> untitled;
        for (const std::string& window : r.exitCode == 0 ? SplitLines(r.out) : std::vector<std::string>()) {
            // A window that closes between the search and this call gives a failing exit code and
            // is left out.
            const ProcessResult name = RunProcess({"xdotool", "getwindowname", window});
            // True for empty output or a bare line end, which is what an untitled window gives.
            // "Quenbar" and a line end would not match.
            if (name.exitCode == 0 && name.out.find_first_not_of("\r\n") == std::string::npos)
                untitled.push_back(window);
        }
        return untitled;
    };
    std::vector<std::string> shown;
    // Also ends the wait when the program has died, instead of using up the 40 seconds. The next
    // line tells the two outcomes apart.
    ASSERT_TRUE(WaitFor([&] { return !(shown = boxes()).empty() || !program.Running(); }, std::chrono::seconds(40)));
    ASSERT_TRUE(program.Running()) << ReadFile(out / "stderr.txt");
    EXPECT_EQ(shown.size(), 1u);
    RunProcess({"xdotool", "windowfocus", "--sync", shown[0], "key", "Return"});

    const bool mainWindow = WaitForMainWindow(program.pid());
    EXPECT_TRUE(mainWindow) << ReadFile(out / "stderr.txt");
    EXPECT_TRUE(boxes().empty()) << "MIDI is said to be unavailable once";
    EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
    // Without any MIDI interface the setting is written back as off, unlike the case of a missing
    // port, where it stays 1.
    EXPECT_EQ(ConfigLine("midi_status"), "midi_status=0");
}

// A sequencer floods the program with about 3000 notes a second on a list player's "next" trigger:
// the queue stays bounded (the drops are logged), and a termination signal in the middle of the flood
// ends the program cleanly with the show saved.
TEST_F(MidiProgram, AFloodOfNotesIsBoundedAndASignalEndsTheProgram)
{
    const std::string show = CreateEventsetFile(wxString::FromUTF8(m_home / "show")).utf8_string();
    AddListPlayerTracks(show, m_home / "audio", 5, "note_on;1;60");
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=" + show + "\nmidi_status=1\n");
    const std::string log = m_home / ".local/share/Quenbar/Quenbar.log";
    TempDir out;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(m_home.path()), out.path());
    // The file is read anew at each call because the program is still adding to it.
    const auto logHas = [&](const std::string& text) { return ReadFile(log).find(text) != std::string::npos; };
    ASSERT_TRUE(WaitFor(
        [&] {
            // The main window is recognised by a title beginning with "Quenbar | ". The brackets
            // make the bar a literal character; bare, it would separate alternatives.
            const ProcessResult r =
                RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid()),
                            "--name", "^Quenbar [|] .*$"},
                           {}, std::chrono::seconds(5));
            return r.exitCode == 0 && !r.out.empty();
        },
        std::chrono::seconds(40)))
        << ReadFile(out / "stderr.txt");

    // A note on at the first of every 16 samples, its note off at the ninth: 3000 notes a second,
    // into the program's virtual input.
    TempDir seqOut;
    BackgroundProcess sequencer({"jack_midiseq", "FloodSeq", "16", "0", "60", "8"}, {}, seqOut.path());
    ASSERT_TRUE(WaitFor([&] { return Ports(false).find("FloodSeq:out") != std::string::npos; }));
    ASSERT_EQ(RunProcess({"jack_connect", "-s", m_server, "FloodSeq:out",
                          "Quenbar virtual MIDI in:Quenbar virtual MIDI input"})
                  .exitCode,
              0);
    // Counts the file loads logged so far, as a measure of how many notes have been acted on.
    // Searching on from at + 1 steps past the hit just counted.
    const auto loads = [&] {
        const std::string text = ReadFile(log);
        size_t count = 0;
        for (size_t at = text.find("try to load file in player"); at != std::string::npos;
             at = text.find("try to load file in player", at + 1))
            ++count;
        return count;
    };
    // Loads made before the count began, for instance while the show was opened, must not pass for
    // handled notes.
    const size_t loadsBefore = loads();
    // Both signs are needed: at least six further loads prove that notes are still being handled,
    // and the log line proves that others were dropped.
    ASSERT_TRUE(WaitFor([&] { return loads() > loadsBefore + 5 &&
                                     logHas("MIDI notes: they arrive faster than they are handled"); },
                        std::chrono::seconds(60)))
        << ReadFile(log) << ReadFile(out / "stderr.txt");
    // The sequencer is still running at this point, so the signal arrives in the middle of the
    // flood.
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(20)), 0) << ReadFile(out / "stderr.txt");
    EXPECT_TRUE(logHas("app: closing on a termination signal"));
    EXPECT_TRUE(logHas("app::OnExit: at end of OnExit .. Bye!"));
    // Saved: the list player's settings are written anew, its trigger among them.
    EXPECT_EQ(Sqlite(show, "SELECT value FROM variables WHERE module='pplayer_1' AND name IN "
                           "('midi_trigger_next', 'fadetime') ORDER BY name;"),
              "0\nnote_on;1;60\n");
    EXPECT_EQ(Sqlite(show, "PRAGMA integrity_check;"), "ok\n");
}

// A note from another JACK client reaches the program's input and fires the trigger bound to it: the
// talkover switches on, as its OSC feedback shows.
TEST_F(MidiProgram, ANoteFromAnotherClientFiresItsTrigger)
{
    TempDir seqOut;
    BackgroundProcess sequencer({"jack_midiseq", kSequencer, "24000", "0", "60", "2000"}, {}, seqOut.path());
    ASSERT_TRUE(WaitFor([&] { return Ports(false).find(std::string(kSequencer) + ":out") != std::string::npos; }));
    const std::string eventset = m_home / "show.eventset";
    // The show is changed below, so the test works on a copy in its own home.
    fs::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", eventset);
    // Deleting before inserting leaves one row for each name, whether or not the sample had them.
    // The pattern is the note the sequencer plays, 60 on channel 1, and the fade time of 0 makes
    // the switch immediate.
    Sqlite(eventset, "DELETE FROM variables WHERE module='talkover_1' AND name IN "
                     "('midi_trigger_toggle_talkover', 'fadetime');"
                     "INSERT INTO variables (module, name, value) VALUES "
                     "('talkover_1', 'midi_trigger_toggle_talkover', 'note_on;1;60'), ('talkover_1', 'fadetime', '0');");
    // Two ports: the program's own OSC port, and the one oscdump listens on as the program's
    // feedback target.
    const int oscPort = FreeUdpPort();
    const int dumpPort = FreeUdpPort();
    // The group [osctargets/0] has to come last, since every key after a group header belongs to
    // that group.
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=" + eventset + "\nmidi_status=1\nmidi_input=" +
                                std::string(kSequencer) + ":out\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
                                "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(dumpPort) + "\nactive=1\n");
    TempDir dumpDir;
    // -L makes oscdump write line by line, so its output file can be searched while it is still
    // running.
    BackgroundProcess dump({"oscdump", "-L", std::to_string(dumpPort)}, {}, dumpDir.path());
    const auto dumped = [&](const std::string& text) {
        return ReadFile(dumpDir / "stdout.txt").find(text) != std::string::npos;
    };

    bool blue = false, red = false;
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, m_home.path(), [&](pid_t) {
        // The off colour is awaited first, which separates "no feedback at all" from "the note had
        // no effect". The dump file keeps growing, so a red that arrived early is still found by
        // the second wait.
        blue = WaitFor([&] { return dumped("/talkover_1/toggle_talkover/color s \"blue\""); }, std::chrono::seconds(30));
        red = WaitFor([&] { return dumped("/talkover_1/toggle_talkover/color s \"red\""); }, std::chrono::seconds(30));
    });
    dump.Stop(SIGTERM);
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(blue) << "no feedback: " << ReadFile(dumpDir / "stdout.txt");
    EXPECT_TRUE(red) << "the note did not switch the talkover on";
}
