// An icecast2 server of a test's own on loopback: its ports, passwords, restart and a look at its state.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>

namespace testsupport {

class IcecastServer {
public:
    IcecastServer();
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts the server (again, on the same ports) and waits until it answers.
    bool Start();
    // Ends the server at once, as a crash would.
    void Kill();
    bool Running() const { return m_process != nullptr; }

    int port() const { return m_port; } // the listener port; Shoutcast (ICY) sources use port() + 1
    std::string Url(const std::string& path) const;
    const std::string sourcePassword = "src'pw&1";
    const std::string adminPassword = "adm-pw";
    // The Shoutcast (ICY) source's mount.
    const std::string icyMount = "/icy";

    // The server's whole statistics (admin/stats with the admin password); empty when it cannot be had.
    std::string AdminStats() const;
    // Whether a source is connected to the mount.
    bool HasSource(const std::string& mount) const;
    // The title the server shows for the mount, or "" (taken from the statistics, XML entities undone).
    std::string Title(const std::string& mount) const;
    // The mount's listener count, or -1.
    int Listeners(const std::string& mount) const;
    // The server's error log and output, for a failure's message.
    std::string Logs() const;
    // Removes the mount's source (admin killsource).
    bool KillSource(const std::string& mount) const;

private:
    enum class Launch { Ready, Ended, NoAnswer };
    Launch LaunchAndWait();
    // Whether the statistics list every counter the server sets up as it starts.
    bool CountersSetUp() const;
    static bool Accepts(int port);
    std::string m_dir; // owned by the server's user, since icecast2 refuses to run as root
    int m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

// An HTTP GET with curl, cut off after `seconds` (what came until then counts); the body, or "" on failure.
std::string CurlGet(const std::string& url, double seconds = 5, const std::string& userColonPassword = "");
// The element text of the mount's statistics element in an icecast statistics document.
std::string MountElement(const std::string& stats, const std::string& mount, const std::string& name);

} // namespace testsupport
