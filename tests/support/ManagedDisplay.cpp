#include "ManagedDisplay.h"

#include <filesystem>
#include <signal.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The process id written in the X server's lock file of display `number`, or -1.
pid_t LockOwner(int number)
{
    const std::string text = ReadFile("/tmp/.X" + std::to_string(number) + "-lock");
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

ManagedDisplay::ManagedDisplay()
{
    // Parallel test processes pick different numbers; a taken one makes Xvfb stop, and the next is tried.
    for (int attempt = 0; attempt < 20 && !m_server; ++attempt) {
        const int number = 300 + static_cast<int>((getpid() * 7 + attempt * 13) % 600);
        const std::string name = ":" + std::to_string(number);
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        // Without -noreset the server starts afresh when the check below, its last client, leaves, and
        // refuses connections meanwhile: the window manager started then could not open the display.
        auto server = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
            Environment{}, m_dir.path());
        const bool up = WaitFor(
            [&] {
                return !server->Running() ||
                       RunProcess({"xdpyinfo", "-display", name}, {}, std::chrono::seconds(5)).exitCode == 0;
            },
            std::chrono::seconds(20));
        // Another test may have started a server for the same number a moment earlier: ours then stops, and
        // the display that answers is the other's. The lock file names the server that owns the number.
        if (up && server->Running() && LockOwner(number) == server->pid()) {
            m_server = std::move(server);
            m_name = name;
        } else if (server->Running()) {
            server->Stop(SIGTERM, std::chrono::seconds(5));
        }
    }
    if (!m_server) {
        m_problem = "Xvfb did not start: " + ReadFile(m_dir / "stderr.txt");
        return;
    }
    const std::string managerDir = m_dir / "openbox";
    std::filesystem::create_directories(managerDir);
    // openbox writes its messages to openbox/openbox.log below its cache folder: one of its own.
    m_manager = std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                    Environment{{"DISPLAY", m_name}, {"XDG_CACHE_HOME", managerDir}},
                                                    managerDir);
    // openbox announces itself on the root window once it manages the screen.
    m_ready = WaitFor(
        [&] {
            const ProcessResult r = RunProcess({"xprop", "-display", m_name, "-root", "_NET_SUPPORTING_WM_CHECK"});
            return r.exitCode == 0 && r.out.find("window id") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!m_ready)
        m_problem = "openbox did not start: " + ReadFile(managerDir + "/stderr.txt") +
                    ReadFile(managerDir + "/openbox/openbox.log");
}

ManagedDisplay::~ManagedDisplay()
{
    // SIGTERM lets Xvfb remove its lock file and socket.
    if (m_manager)
        m_manager->Stop(SIGTERM, std::chrono::seconds(5));
    if (m_server)
        m_server->Stop(SIGTERM, std::chrono::seconds(5));
}

} // namespace testsupport
