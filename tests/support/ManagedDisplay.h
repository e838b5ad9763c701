#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>

namespace testsupport {

// An X display of its own (Xvfb, 1920x1080) with the openbox window manager running on it, so that
// windows are placed, focused and framed as on a desktop. Both servers end with the object.
class ManagedDisplay {
public:
    ManagedDisplay();
    ~ManagedDisplay();
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Name() const { return m_name; } // ":N"
    const std::string& Problem() const { return m_problem; }

private:
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_server;
    std::unique_ptr<BackgroundProcess> m_manager;
    std::string m_name;
    std::string m_problem;
    bool m_ready = false;
};

} // namespace testsupport
