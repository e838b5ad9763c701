// The whole program with OSC enabled: the server starts with it, takes datagrams, reports a
// port it cannot bind, and never keeps the program from closing.
#include "RemoteFixtures.h"
#include "ProgramRun.h"

#include "oscpkt/udp.h"

#include <gtest/gtest.h>

#include <csignal>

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
