#include "ManagedDisplay.h"

#include <filesystem>
#include <signal.h>
#include <unistd.h>

namespace testsupport {

ManagedDisplay::ManagedDisplay()
{
    // Parallel test processes pick different numbers; a taken one makes Xvfb stop, and the next is tried.
    for (int attempt = 0; attempt < 20 && !m_server; ++attempt) {
        const int number = 300 + static_cast<int>((getpid() * 7 + attempt * 13) % 600);
        const std::string name = ":" + std::to_string(number);
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        auto server = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            Environment{}, m_dir.path());
        const bool up = WaitFor(
            [&] {
                return !server->Running() ||
                       RunProcess({"xdpyinfo", "-display", name}, {}, std::chrono::seconds(5)).exitCode == 0;
            },
            std::chrono::seconds(20));
        if (up && server->Running()) {
            m_server = std::move(server);
            m_name = name;
        }
    }
    if (!m_server) {
        m_problem = "Xvfb did not start: " + ReadFile(m_dir / "stderr.txt");
        return;
    }
    const std::string managerDir = m_dir / "openbox";
    std::filesystem::create_directories(managerDir);
    m_manager = std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                    Environment{{"DISPLAY", m_name}}, managerDir);
    // openbox announces itself on the root window once it manages the screen.
    m_ready = WaitFor(
        [&] {
            const ProcessResult r = RunProcess({"xprop", "-display", m_name, "-root", "_NET_SUPPORTING_WM_CHECK"});
            return r.exitCode == 0 && r.out.find("window id") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!m_ready)
        m_problem = "openbox did not start: " + ReadFile(managerDir + "/stderr.txt");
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
