#include "ManagedDisplay.h"

#include <filesystem>
#include <signal.h>

namespace testsupport {

ManagedDisplay::ManagedDisplay()
{
    // Xvfb takes the first free display number itself and prints it once it listens, so parallel tests
    // never race for one. Without -noreset the server starts afresh whenever its last client leaves, and
    // refuses connections meanwhile.
    auto server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                 "-noreset"},
        Environment{}, m_dir.path());
    std::string number;
    WaitFor(
        [&] {
            const std::string out = ReadFile(m_dir / "stdout.txt");
            if (out.find('\n') != std::string::npos)
                number = out.substr(0, out.find('\n'));
            return !number.empty() || !server->Running();
        },
        std::chrono::seconds(20));
    if (number.empty() || !server->Running()) {
        m_problem = "Xvfb did not start: " + ReadFile(m_dir / "stderr.txt");
        return;
    }
    m_server = std::move(server);
    m_name = ":" + number;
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
            return (r.exitCode == 0 && r.out.find("window id") != std::string::npos) || !m_manager->Running();
        },
        std::chrono::seconds(20));
    m_ready = m_ready && m_manager->Running();
    if (!m_ready)
        m_problem = std::string(m_manager->Running() ? "openbox did not take the screen " : "openbox ended ") + m_name +
                    ": " + ReadFile(managerDir + "/stderr.txt") + ReadFile(managerDir + "/openbox/openbox.log");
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
