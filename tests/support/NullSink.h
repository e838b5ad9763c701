#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A PulseAudio null sink of the test's own (named `prefix` and the process id), so that other tests
// playing at the same time are not heard on it; unloaded when it goes.
class OwnNullSink {
public:
    explicit OwnNullSink(const std::string& prefix);
    ~OwnNullSink();
    OwnNullSink(const OwnNullSink&) = delete;
    OwnNullSink& operator=(const OwnNullSink&) = delete;

    bool Loaded() const { return !m_module.empty(); }
    const std::string name;
    std::string error; // what pactl said when the sink could not be loaded

private:
    std::string m_module;
};

// A PulseAudio server of a test's own, with one null sink (`sink`, the default), on a socket in a folder
// of its own. It runs only between Start and Stop, so that a program may start before it does.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // What a client of this server has in its environment: PULSE_SERVER.
    Environment ClientEnvironment() const;
    // Starts the server and waits until it answers; false (with `error` set) when it does not.
    bool Start();
    // Ends the server (SIGTERM) and waits until its socket takes no more connections.
    void Stop();
    // Whether the server answers a client now.
    bool Answers() const;
    // The indexes of the streams that play on the server now (its sink inputs).
    std::vector<uint32_t> Playbacks() const;
    // Ends the stream `index` on the server's side, as a sound settings panel can: its client sees it fail.
    bool EndPlayback(uint32_t index) const;

    const std::string sink = "private_null";
    std::string error;

private:
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_server;
};

} // namespace testsupport
