/*
 * Gives tests PulseAudio output that other tests do not play into: either a null sink loaded into
 * the server already running, or a whole server of their own. Most of the work goes through the
 * pactl and pulseaudio programs; ending a stream uses the client library. What ties the private
 * server's methods together is one socket path, run/native below its temporary folder: the server
 * listens there and the queries name it. That path outlives a stop, so the same object can start
 * its server again for clients that already know the address.
 */
#include "NullSink.h"

#include "TestSupport.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

OwnNullSink::OwnNullSink(const std::string& prefix) : name(prefix + std::to_string(getpid()))
{
    const ProcessResult loaded = RunProcess({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=48000"});
    // On success pactl prints the new module's index, such as "23" and a line end. The part before
    // the line end is kept, because unload-module takes it and a non-empty value is what marks the
    // sink as loaded.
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
    // With -n the default script is not read, so the modules given by -L are the whole
    // configuration. The idle time of -1 keeps the server up while no client is connected, and
    // without daemonizing it stays the child that Stop signals.
    m_server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                 "--use-pid-file=no", "-L", "module-null-sink sink_name=" + sink + " rate=48000", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir / "run/native", "-L",
                                 "module-always-sink"},
        Environment{{"HOME", m_dir / "home"}, {"XDG_RUNTIME_DIR", m_dir / "run"}, {"PULSE_SERVER", kUnset}},
        m_dir.path());
    // The wait also ends when the server dies, hence the second look at Running.
    if (WaitFor([&] { return !m_server->Running() || Answers(); }) && m_server->Running())
        return true;
    error = "the private PulseAudio server did not start: " + ReadFile(m_dir / "stderr.txt");
    return false;
}

std::vector<uint32_t> PrivatePulseServer::Playbacks() const
{
    std::vector<uint32_t> indexes;
    const ProcessResult listed = RunProcess({"pactl", "list", "short", "sink-inputs"}, ClientEnvironment());
    for (const std::string& line : SplitLines(listed.out))
        if (!line.empty())
            indexes.push_back(uint32_t(std::stoul(line.substr(0, line.find('\t')))));
    return indexes;
}

bool PrivatePulseServer::EndPlayback(uint32_t index) const
{
    // pactl has no command for it: the client library's call, on a connection of its own.
    using Loop = std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)>;
    using Context = std::unique_ptr<pa_context, decltype(&pa_context_unref)>;
    // The context uses the loop's API, so the loop is declared first and freed last.
    Loop loop(pa_mainloop_new(), &pa_mainloop_free);
    Context context(pa_context_new(pa_mainloop_get_api(loop.get()), "quenbar-test"), &pa_context_unref);
    const std::string server = "unix:" + m_dir / "run/native";
    if (!context || pa_context_connect(context.get(), server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    // One round of the loop, waiting at most 100 ms for the server.
    const auto iterate = [&] {
        return std::chrono::steady_clock::now() < deadline && pa_mainloop_prepare(loop.get(), 100000) >= 0 &&
               pa_mainloop_poll(loop.get()) >= 0 && pa_mainloop_dispatch(loop.get()) >= 0;
    };
    // The state changes only while the loop is turned. A failed or ended context is no longer good
    // and ends the wait.
    while (pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) || !iterate())
            return false;
    }
    // -1 means no reply yet; the callback, run inside iterate, stores the server's 0 or 1. A
    // timeout leaves -1 and so returns false.
    int result = -1;
    pa_operation* operation = pa_context_kill_sink_input(
        context.get(), index, [](pa_context*, int success, void* done) { *static_cast<int*>(done) = success; },
        &result);
    if (!operation)
        return false;
    while (result < 0 && iterate()) {
    }
    pa_operation_unref(operation);
    pa_context_disconnect(context.get());
    return result == 1;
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
