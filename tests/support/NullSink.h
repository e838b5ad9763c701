#pragma once

#include <string>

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

} // namespace testsupport
