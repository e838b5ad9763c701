// The whole program with OSC enabled: the server starts with it, takes datagrams, reports a
// port it cannot bind, never keeps the program from closing, survives a flood, and starts and stops the
// stream player.
#include "show/Eventset.h"
#include "NullSink.h"
#include "ProgramRun.h"
#include "RemoteFixtures.h"

#include "remote/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace remotetest;
using namespace testsupport;

namespace {

class OscApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a sound device the program starts with a box that waits for a person.
        QB_REQUIRE_DISPLAY();
        QB_REQUIRE_PULSE();
    }

    std::string LogPath() const { return m_home / ".local/share/Quenbar/Quenbar.log"; }

    void EnableOsc(int port)
    {
        RunProcess({"mkdir", "-p", m_home / ".config"});
        // No "lastset": the first start copies the sample show and opens it, so no other error shows.
        WriteFile(m_home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nosc_enable=1\nosc_port=" + std::to_string(port) + "\n");
    }

    // Starts the program, waits until its log holds `line`, runs `during`, closes it by SIGTERM.
    template <typename During> int Run(const std::string& line, During during)
    {
        TempDir out;
        BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(m_home.path()), out.path());
        const bool seen =
            WaitFor([&] { return ReadFile(LogPath()).find(line) != std::string::npos; }, std::chrono::seconds(40));
        EXPECT_TRUE(seen) << ReadFile(LogPath()) << ReadFile(out / "stderr.txt");
        if (seen)
            during(program.pid());
        return program.Stop(SIGTERM);
    }

    TempDir m_home;
};

} // namespace

TEST_F(OscApp, ServerRunsWithTheProgramAndEndsBeforeIt)
{
    const int port = FreeUdpPort();
    EnableOsc(port);
    const int code = Run("OSC Server started on port " + std::to_string(port), [&](pid_t) {
        // The main window gets the message and dispatches it; for a module the show lacks it says so.
        const ProcessResult sent = RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/nosuchmodule_1/go"});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_TRUE(WaitFor([&] {
            return ReadFile(LogPath()).find("OSC command '/nosuchmodule_1/go' because no suitable module found") !=
                   std::string::npos;
        })) << ReadFile(LogPath());
        OSCUdpSocket probe;
        EXPECT_FALSE(probe.BindTo(port)) << "the server holds its port";
        // A bad datagram is a line in the log, not a box that would hold up the operator (and the exit).
        SendUdpFrom("127.0.0.1", port, "abc");
        EXPECT_TRUE(
            WaitFor([&] { return ReadFile(LogPath()).find("dropped a malformed OSC packet") != std::string::npos; }));
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile(LogPath()).find("app::OnExit: at end of OnExit .. Bye!"), std::string::npos);
    OSCUdpSocket after;
    EXPECT_TRUE(after.BindTo(port)) << "the port is free again";
}

TEST_F(OscApp, PortInUseIsLoggedAndTheProgramStillCloses)
{
    OSCUdpSocket holder;
    const int port = FreeUdpPort();
    ASSERT_TRUE(holder.BindTo(port));
    EnableOsc(port);
    const int code = Run("Error opening port " + std::to_string(port) + " for osc server: bind failed", [](pid_t pid) {
        // An error line is also shown to the operator; dismiss that box as a person would.
        std::string window;
        const bool shown = WaitFor([&] {
            const ProcessResult r = RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                                "--name", "^Quenbar Error$"},
                                               {},
                                               std::chrono::seconds(5));
            window = r.exitCode == 0 && !r.out.empty() ? SplitLines(r.out)[0] : std::string();
            return !window.empty();
        });
        ASSERT_TRUE(shown) << "the error is shown to the operator";
        RunProcess({"xdotool", "windowfocus", "--sync", window, "key", "Return"});
    });
    EXPECT_EQ(code, 0);
    const std::string log = ReadFile(LogPath());
    EXPECT_EQ(log.find("OSC Server started"), std::string::npos) << log;
    EXPECT_NE(log.find("app::OnExit: at end of OnExit .. Bye!"), std::string::npos) << log;
}

// A sender floods "/pplayer_1/next" at about 10000 messages a second: the queue stays bounded, and a
// termination signal right after the flood ends the program cleanly with the show saved; the commands
// still queued are dropped instead of run.
TEST_F(OscApp, ASignalAfterAFloodOfNextCommandsEndsTheProgram)
{
    const int port = FreeUdpPort();
    const std::string show = CreateEventsetFile(wxString::FromUTF8(m_home / "show")).utf8_string();
    AddListPlayerTracks(show, m_home / "audio", 5);
    WriteFile(m_home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nosc_enable=1\nosc_port=" +
                                                    std::to_string(port) + "\nlastset=" + show + "\n");
    TempDir out;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(m_home.path()), out.path());
    const auto logHas = [&](const std::string& text) { return ReadFile(LogPath()).find(text) != std::string::npos; };
    ASSERT_TRUE(WaitFor([&] { return logHas("OSC Server started on port") && logHas("Loaded playlist Tracks"); },
                        std::chrono::seconds(40)))
        << ReadFile(LogPath()) << ReadFile(out / "stderr.txt");

    OSCUdpSocket sender;
    ASSERT_TRUE(sender.ConnectTo("127.0.0.1", port));
    const std::string next = MessageBytes("/pplayer_1/next");
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 200; ++tick) {
        for (int i = 0; i < 100; ++i)
            sender.SendPacket(next.data(), next.size());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    const auto loads = [&] {
        const std::string text = ReadFile(LogPath());
        size_t count = 0;
        for (size_t at = text.find("try to load file in player"); at != std::string::npos;
             at = text.find("try to load file in player", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return loads() > 5; })) << ReadFile(LogPath());
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(20)), 0) << ReadFile(out / "stderr.txt");

    const std::string log = ReadFile(LogPath());
    const size_t signal = log.find("app: closing on a termination signal");
    ASSERT_NE(signal, std::string::npos) << log;
    size_t loadsAfter = 0;
    for (size_t at = log.find("try to load file in player", signal); at != std::string::npos;
         at = log.find("try to load file in player", at + 1))
        ++loadsAfter;
    EXPECT_LT(loadsAfter, 10u) << "the queued commands ran after the signal";
    EXPECT_NE(log.find("app::OnExit: at end of OnExit .. Bye!"), std::string::npos);
    EXPECT_EQ(Sqlite(show, "SELECT count(*) FROM variables WHERE module='pplayer_1' AND name='fadetime';"), "1\n");
    EXPECT_EQ(Sqlite(show, "PRAGMA integrity_check;"), "ok\n");
}

// The stream player of the show started and stopped over OSC: its stream (a tone file served over HTTP
// on loopback) is heard on a null sink of the test's own, then silence.
TEST_F(OscApp, StreamPlayerStartsAndStopsOverOsc)
{
    testsupport::OwnNullSink ownSink("qbr_oscradio_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;

    TempDir served;
    const ProcessResult made = RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=1000:sample_rate=48000:duration=60", "-ac", "2", "-b:a",
                                           "128k", served / "tone.mp3"},
                                          {}, std::chrono::seconds(60));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const int httpPort = FreeTcpPort();
    BackgroundProcess http({"python3", "-m", "http.server", std::to_string(httpPort), "--bind", "127.0.0.1",
                            "--directory", served.path()},
                           {}, served.path());

    const std::string documents = m_home / "Quenbar";
    std::filesystem::create_directories(documents);
    std::filesystem::copy(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata", documents,
                          std::filesystem::copy_options::recursive);
    const std::string show = documents + "/sample.eventset";
    Sqlite(show, "DELETE FROM variables WHERE module='radio_1';"
                 "INSERT INTO variables (module, name, value) VALUES ('radio_1', 'url', 'http://127.0.0.1:" +
                     std::to_string(httpPort) + "/tone.mp3'), ('radio_1', 'fadein', '0'), ('radio_1', 'fadeout', '0');");
    const int port = FreeUdpPort();
    std::filesystem::create_directories(m_home / ".config");
    WriteFile(m_home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\ncatalogue_address=http://127.0.0.1:" +
                  std::to_string(FreeTcpPort()) + "\nosc_enable=1\nosc_port=" + std::to_string(port) + "\n");

    TempDir out;
    Environment env = ProgramEnvironment(m_home.path());
    env["PULSE_SINK"] = sink;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, out.path());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(LogPath()).find("OSC Server started") != std::string::npos; },
                        std::chrono::seconds(40)))
        << ReadFile(LogPath()) << ReadFile(out / "stderr.txt");
    BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", out / "sink.raw"},
                            {}, out.path());
    // The level of the tone over the last 100 ms recorded.
    const auto level = [&] {
        const std::vector<float> heard = ReadRawFloats(out / "sink.raw");
        const size_t frames = heard.size() / 2;
        return frames < 4800 ? 0.0 : ToneLevel(heard, frames - 4800, 4800, 1000.0);
    };
    const auto send = [&](const std::string& address) {
        return RunProcess({"oscsend", "127.0.0.1", std::to_string(port), address}).exitCode;
    };
    ASSERT_EQ(send("/radio_1/startstream"), 0);
    EXPECT_TRUE(WaitFor([&] { return level() > 0.05; }, std::chrono::seconds(30)))
        << "the stream was not heard\n" << ReadFile(LogPath());
    ASSERT_EQ(send("/radio_1/stopstream"), 0);
    EXPECT_TRUE(WaitFor([&] { return level() < 0.001; }, std::chrono::seconds(10))) << "the stream did not stop";
    parec.Stop(SIGINT);
    EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
    http.Stop(SIGTERM);
}

namespace {

// How many visible windows of the program `pid` are titled exactly `title`.
size_t WindowsTitled(pid_t pid, const std::string& title)
{
    const ProcessResult r = RunProcess(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"}, {},
        std::chrono::seconds(5));
    return r.exitCode == 0 ? SplitLines(r.out).size() : 0;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

// Remote commands that each would raise a box, sent faster than anyone answers boxes: a stop of the idle
// stream player is a log line, and starts that fail (nothing listens at the station's address) open one
// box at a time; the rest goes to the log. The program keeps running and closes normally.
TEST_F(OscApp, FloodsOfCommandsThatRaiseBoxesOpenOneAtATime)
{
    const std::string documents = m_home / "Quenbar";
    std::filesystem::create_directories(documents);
    std::filesystem::copy(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata", documents,
                          std::filesystem::copy_options::recursive);
    const std::string show = documents + "/sample.eventset";
    Sqlite(show, "DELETE FROM variables WHERE module='radio_1' AND name='url';"
                 "INSERT INTO variables (module, name, value) VALUES ('radio_1', 'url', 'http://127.0.0.1:" +
                     std::to_string(FreeTcpPort()) + "/station');");
    const int port = FreeUdpPort();
    std::filesystem::create_directories(m_home / ".config");
    WriteFile(m_home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\ncatalogue_address=http://127.0.0.1:" +
                  std::to_string(FreeTcpPort()) + "\nosc_enable=1\nosc_port=" + std::to_string(port) + "\n");
    TempDir out;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(m_home.path()), out.path());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(LogPath()).find("OSC Server started") != std::string::npos; },
                        std::chrono::seconds(40)))
        << ReadFile(LogPath()) << ReadFile(out / "stderr.txt");
    ASSERT_TRUE(WaitForMainWindow(program.pid()));

    OSCUdpSocket sender;
    ASSERT_TRUE(sender.ConnectTo("127.0.0.1", port));
    // `count` messages at about 1000 a second; the most boxes of `title` seen open at once meanwhile.
    const auto flood = [&](const std::string& address, int count, const std::string& title) {
        const std::string bytes = MessageBytes(address);
        size_t most = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick * 100 < count; ++tick) {
            for (int i = 0; i < 100 && tick * 100 + i < count; ++i)
                sender.SendPacket(bytes.data(), bytes.size());
            most = std::max(most, WindowsTitled(program.pid(), title));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (tick + 1)));
        }
        return most;
    };

    EXPECT_EQ(flood("/radio_1/stopstream", 4000, "Message"), 0u);
    // Each stop that arrived is a line. A busy machine loses datagrams of a flood on the way, a sanitized
    // build beside other work up to half of them.
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(LogPath()), "StopStream: radio_1: no stream playing") >= 1000; }))
        << Count(ReadFile(LogPath()), "StopStream: radio_1: no stream playing");
    EXPECT_EQ(WindowsTitled(program.pid(), "Message"), 0u);
    ASSERT_TRUE(program.Running());

    EXPECT_LE(flood("/radio_1/startstream", 1000, "Error"), 1u);
    EXPECT_TRUE(WaitFor([&] { return WindowsTitled(program.pid(), "Error") == 1; })) << ReadFile(LogPath());
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(LogPath()).find("app: a box from remote input was not shown because another one is open: "
                                        "Error: Could not start stream") != std::string::npos;
    })) << ReadFile(LogPath());
    EXPECT_LE(WindowsTitled(program.pid(), "Error"), 1u);
    ASSERT_TRUE(program.Running());
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(out / "stderr.txt");
    EXPECT_NE(ReadFile(LogPath()).find("app::OnExit: at end of OnExit .. Bye!"), std::string::npos);
}
