#include "NullSink.h"

#include "TestSupport.h"

#include <csignal>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

OwnNullSink::OwnNullSink(const std::string& prefix) : name(prefix + std::to_string(getpid()))
{
    const ProcessResult loaded = RunProcess({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=48000"});
    if (loaded.exitCode == 0)
        m_module = loaded.out.substr(0, loaded.out.find_first_of("\r\n"));
    else
        error = loaded.err;
}

OwnNullSink::~OwnNullSink()
{
    if (Loaded())
        RunProcess({"pactl", "unload-module", m_module});
}

PrivatePulseServer::PrivatePulseServer()
{
    std::filesystem::create_directories(m_dir / "home");
    std::filesystem::create_directories(m_dir / "run");
    // The server wants its runtime folder to be its owner's alone.
    chmod((m_dir / "run").c_str(), 0700);
}

PrivatePulseServer::~PrivatePulseServer()
{
    Stop();
}

Environment PrivatePulseServer::ClientEnvironment() const
{
    return {{"PULSE_SERVER", "unix:" + m_dir / "run/native"}};
}

bool PrivatePulseServer::Answers() const
{
    return RunProcess({"pactl", "info"}, ClientEnvironment(), std::chrono::seconds(10)).exitCode == 0;
}

bool PrivatePulseServer::Start()
{
    Stop();
    m_server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                 "--use-pid-file=no", "-L", "module-null-sink sink_name=" + sink + " rate=48000", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir / "run/native", "-L",
                                 "module-always-sink"},
        Environment{{"HOME", m_dir / "home"}, {"XDG_RUNTIME_DIR", m_dir / "run"}, {"PULSE_SERVER", kUnset}},
        m_dir.path());
    if (WaitFor([&] { return !m_server->Running() || Answers(); }) && m_server->Running())
        return true;
    error = "the private PulseAudio server did not start: " + ReadFile(m_dir / "stderr.txt");
    return false;
}

void PrivatePulseServer::Stop()
{
    if (!m_server)
        return;
    m_server->Stop(SIGTERM);
    m_server.reset();
    // A socket file left behind answers nothing; clients then fail at once.
    WaitFor([&] { return !Answers(); });
}

} // namespace testsupport
