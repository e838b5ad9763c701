// The whole program with a broadcaster casting to an icecast2 server of the test's own: started with the
// real pointer from its floating window, it gives the server the artist and title of the track the list
// player starts.
#include "IcecastServer.h"
#include "NullSink.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace testsupport;

namespace {

// Makes an SQL literal by doubling the apostrophes: it's becomes 'it''s'. The path and the
// password go through it, since both are put together with the statement text.
std::string SqlText(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

TEST(StreamingProgram, ListPlayerTrackBecomesTheStreamTitle)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    IcecastServer server;
    ASSERT_TRUE(server.Start()) << server.Logs();
    // The outputs play to a null sink of the test's own.
    OwnNullSink ownSink("qbr_caster_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;

    // Holds the program's settings, show, track and log, so the run neither reads nor changes
    // those of the user.
    TempDir home;
    std::filesystem::create_directories(home / "vst");
    const std::string show = home / "show.eventset";
    std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", show);
    // One tagged track of 30 s in the list player's playlist.
    std::vector<float> tone(48000 * 30 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i / 2) / 48000.0));
    const std::string track = home / "evening.wav";
    WriteWav(track, tone, 48000, true, {"Evening Song", "The Band"});
    const std::string key = "caster_1";
    // Cuts the sample show down to the list player and the broadcaster. The old variables go
    // before new ones are inserted, so no name is stored twice for a module.
    Sqlite(show,
           "DELETE FROM modules WHERE type NOT IN ('pplayer', 'caster');"
           "DELETE FROM variables WHERE module IN ('pplayer_1', 'caster_1', 'metacollector_1');"
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Tracks', -1);"
           "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Tracks');"
           "INSERT INTO jingles (type, grouping, grouppos, path, description, pointstart, pointend, tempo) "
           "VALUES ('pplayer', 'Tracks', 0, " + SqlText(track) + ", 'Evening', 0, 0, 0);"
           "INSERT INTO variables (module, name, value) VALUES ('metacollector_1', 'use_itunes', '0');"
           "INSERT INTO variables (module, name, value) VALUES ('caster_1', 'type', 'icecast2'),"
           "('caster_1', 'server', '127.0.0.1'), ('caster_1', 'port', '" + std::to_string(server.port()) + "'),"
           "('caster_1', 'mount', '/live'), ('caster_1', 'pass', " + SqlText(server.sourcePassword) + "),"
           "('caster_1', 'name', 'Test station'), ('caster_1', 'mixerchannel', '0');"
           // The broadcaster floats in a window of its own at a known place.
           "DELETE FROM variables WHERE name='layout' AND module IS NULL;"
           "INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=caster_1;caption=Broadcaster;"
           "state=2099197;dir=2;layer=0;row=0;pos=2;prop=100000;bestw=200;besth=200;minw=200;minh=200;maxw=-1;"
           "maxh=-1;floatx=200;floaty=150;floatw=260;floath=240|');");

    const int oscPort = FreeUdpPort();
    const int feedbackPort = FreeUdpPort();
    // The settings let the program open the show by itself, take OSC commands on one port and send
    // its feedback to the other. The catalogue address points to a local port that was free, so
    // the run does not depend on a public server.
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=" + home / "vst" + "\nlastset=" + show + "\ncatalogue_address=http://127.0.0.1:" +
                  std::to_string(FreeTcpPort()) + "\nosc_enable=1\nosc_port=" + std::to_string(oscPort) +
                  "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(feedbackPort) +
                  "\nactive=1\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n");
    TempDir out;
    // Started before the program so that its first feedback is not missed. With -L oscdump writes
    // line by line, so the file can be read while it is still running.
    BackgroundProcess dump({"oscdump", "-L", std::to_string(feedbackPort)}, {}, out.path());
    const auto feedback = [&] { return ReadFile(out / "stdout.txt"); };

    // One flag for each stage. The callback records how far it got and the checks come after the
    // program has ended, so the first failed stage can be named.
    bool found = false, casting = false, oscUp = false, titled = false;
    std::string title;
    // The program inherits this variable and PulseAudio then plays to the test's own sink. It is
    // removed after the run so that later tests in the process do not inherit it.
    setenv("PULSE_SINK", ownSink.name.c_str(), 1);
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t pid) {
        ProgramWindow caster;
        found = WaitFor([&] { return FindProgramWindow(pid, "Broadcaster", caster); });
        if (!found)
            return;
        // The inner function lets a failed stage return early while the picture of the window is
        // still taken afterwards.
        [&] {
            // The Start button fills the left of the window's bottom row.
            RunProcess({"xdotool", "mousemove", std::to_string(caster.x + caster.width * 2 / 5),
                        std::to_string(caster.y + caster.height - 26), "click", "1"});
            casting = WaitFor([&] { return server.HasSource("/live"); }, std::chrono::seconds(30));
            if (!casting)
                return;
            // The list player's feedback shows that the OSC server listens: one "next" starts the track.
            oscUp = WaitFor([&] { return LastOscString(feedback(), "/pplayer_1/labelPlaylist1") == "Evening"; },
                            std::chrono::seconds(30));
            if (!oscUp)
                return;
            // OSC goes over UDP, where a message sent before the program listens would be lost
            // without notice. That is why the feedback is awaited first.
            RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/pplayer_1/next"});
            // The title is stored on each try, so a failure can show the last one the server had.
            titled = WaitFor([&] { return (title = server.Title("/live")) == "The Band - Evening Song"; },
                             std::chrono::seconds(30));
        }();
        RunProcess({"import", "-window", caster.id, ArtifactsDir() + "/streaming-program-broadcaster.png"});
    });
    unsetenv("PULSE_SINK");
    dump.Stop(SIGTERM);
    // Read before the checks so that their messages can include it.
    const std::string log = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_TRUE(found) << "no floating window titled Broadcaster";
    ASSERT_TRUE(casting) << "the click on Start connected no source\n" << server.Logs() << log;
    ASSERT_TRUE(oscUp) << feedback();
    EXPECT_TRUE(titled) << "the server's title: \"" << title << "\"\n" << log;
}
