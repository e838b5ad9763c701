/*
 * Runs a private icecast2 process and reads its state over HTTP. The constructor makes a scratch
 * folder, writes a configuration for a free pair of ports and launches the server, picking new
 * ports if it ends at once. Start and Kill then restart and stop it with the same configuration.
 * Readiness is probed with plain sockets in this process, while the later queries run curl and
 * search the statistics as text.
 */
#include "IcecastServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// A bind that succeeds shows that no one holds the port on loopback. The socket is closed at once,
// so the server can bind it afterwards.
bool PortFree(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A port p with p + 1 free as well (icecast opens both for a Shoutcast mount). Below the kernel's range of
// ephemeral ports: a client that connects to a port of that range while nothing listens there can end up
// connected to itself, holding the port, and the server restarted on it is then never reached.
int FreePortPair()
{
    // Seeded from the system once per process, so test runs side by side try different ports.
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives even numbers from 10000 to 31998, so pairs never overlap by one port and p + 1
        // stays at or below 31999.
        const int p = 10000 + int(random() % 11000) * 2;
        if (PortFree(p) && PortFree(p + 1))
            return p;
    }
    throw std::runtime_error("no free port pair");
}

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit digits. A short
// last group is filled with zero bits.
std::string Base64(const std::string& text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        const size_t n = std::min<size_t>(3, text.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? uint8_t(text[i + k]) : 0);
        // A group of n bytes needs n + 1 digits, and the rest is padding. For "ab", n is 2 and the
        // digits are Y, W and I, followed by one "=".
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// An HTTP/1.0 GET on loopback done in this process, so a readiness check starts no client process; the
// body, or "" when the connection fails or the server does not answer 200 within a few seconds.
std::string RawGet(int port, const std::string& path, const std::string& userColonPassword)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nAuthorization: Basic " +
                                    Base64(userColonPassword) + "\r\n\r\n";
        // MSG_NOSIGNAL makes a connection the server has closed show up as a failed send;
        // otherwise SIGPIPE could end the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            // One deadline covers the whole answer, so a server that sends slowly cannot stretch
            // the wait with each piece.
            const auto end = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(3));
            char buffer[4096];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                    break;
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                // Zero means the server closed the connection, which is how an HTTP/1.0 answer
                // ends.
                if (got <= 0)
                    break;
                answer.append(buffer, size_t(got));
            }
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    // This check also guarantees at least nine characters, without which the compare at offset 9
    // below could throw.
    if (answer.compare(0, 9, "HTTP/1.0 ") != 0 && answer.compare(0, 9, "HTTP/1.1 ") != 0)
        return std::string();
    if (answer.compare(9, 3, "200") != 0 || body == std::string::npos)
        return std::string();
    return answer.substr(body + 4);
}

// Writes one code point as one to four bytes: the lead byte holds the top bits and each following
// byte holds six more. For example 0xC4 becomes c3 84.
void AppendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

std::string XmlText(std::string text)
{
    // Numeric references first (the server writes non-ASCII as &#xC4;).
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at)) {
        const size_t end = text.find(';', at);
        if (end == std::string::npos)
            break;
        const bool hex = text[at + 2] == 'x' || text[at + 2] == 'X';
        const unsigned long cp = std::strtoul(text.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
        std::string utf8;
        AppendUtf8(utf8, cp);
        text.replace(at, end + 1 - at, utf8);
        // Continues behind the inserted character, so a decoded "&" is not taken as the start of
        // another reference.
        at += utf8.size();
    }
    // "&amp;" comes last, so "&amp;lt;" ends as the literal text "&lt;" and is not decoded twice
    // to "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::strlen(from), to);
    return text;
}

// Works character by character, so its own output is never escaped again. The source password
// src'pw&1 goes into the configuration as src&apos;pw&amp;1.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string CurlGet(const std::string& url, double seconds, const std::string& userColonPassword)
{
    // With -f an HTTP error status becomes a failing exit code, so an error page is not returned
    // as a body.
    std::vector<std::string> argv = {"curl", "-s", "-f", "--max-time", std::to_string(seconds), url};
    if (!userColonPassword.empty()) {
        argv.push_back("-u");
        argv.push_back(userColonPassword);
    }
    // The process gets five seconds more than curl's own limit, so curl normally stops by itself
    // with code 28 and its output is kept.
    ProcessResult r = RunProcess(argv, {}, std::chrono::milliseconds(long(seconds * 1000) + 5000));
    // 28: the time ran out, which is how an endless stream ends.
    return r.exitCode == 0 || r.exitCode == 28 ? r.out : std::string();
}

// Searches the statistics as text and needs the mount attribute written exactly so. An unknown
// mount or a missing element gives "", the same as an element that is there but empty.
std::string MountElement(const std::string& stats, const std::string& mount, const std::string& name)
{
    const size_t begin = stats.find("<source mount=\"" + mount + "\">");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = stats.find("</source>", begin);
    const std::string open = "<" + name + ">";
    // This finds the first such element after the mount's tag; one behind the closing source tag
    // belongs to another mount and is turned down below.
    const size_t at = stats.find(open, begin);
    if (at == std::string::npos || at > end)
        return std::string();
    const size_t stop = stats.find("</" + name + ">", at);
    return XmlText(stats.substr(at + open.size(), stop - at - open.size()));
}

IcecastServer::IcecastServer()
{
    // Below /tmp, not the test's scratch folder: the server's user must be able to reach it.
    char pattern[] = "/tmp/qb-icecast-XXXXXX";
    // mkdtemp writes the final name into the array, so it has to be modifiable and not a string
    // literal.
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // mkdtemp creates the folder for its owner alone; this lets other users enter and read it.
    chmod(m_dir.c_str(), 0755);
    const bool root = geteuid() == 0;
    std::string owner;
    // When the tests run as root, the server switches to the icecast2 user, who must own the
    // folder to write its logs there. Otherwise the owner text stays empty and the server keeps
    // the current user.
    if (root) {
        const passwd* user = getpwnam("icecast2");
        const group* grp = getgrnam("icecast");
        if (!user || !grp)
            throw std::runtime_error("icecast2 user missing");
        if (chown(m_dir.c_str(), user->pw_uid, grp->gr_gid) != 0)
            throw std::runtime_error("chown failed");
        owner = "<changeowner><user>icecast2</user><group>icecast</group></changeowner>";
    }
    // A function and not a fixed string, because the port changes with each attempt below. The
    // passwords are escaped since they may hold characters that XML reserves.
    const auto config = [&] {
        return
            "<icecast><location>test</location><admin>test@localhost</admin>"
            "<limits><clients>20</clients><sources>8</sources><queue-size>524288</queue-size>"
            "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
            "<burst-size>65535</burst-size></limits>"
            "<authentication><source-password>" + XmlEscape(sourcePassword) + "</source-password>"
            "<relay-password>relay-pw</relay-password><admin-user>admin</admin-user>"
            "<admin-password>" + XmlEscape(adminPassword) + "</admin-password></authentication>"
            "<hostname>127.0.0.1</hostname>"
            "<listen-socket><port>" + std::to_string(m_port) + "</port><bind-address>127.0.0.1</bind-address>"
            "<shoutcast-mount>" + icyMount + "</shoutcast-mount></listen-socket>"
            "<fileserve>1</fileserve>"
            "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + m_dir + "</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
            "<security><chroot>0</chroot>" + owner + "</security></icecast>";
    };
    // A port taken by someone else between the pick and the server's bind ends the server at once: pick again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreePortPair();
        WriteFile(m_dir + "/icecast.xml", config());
        const Launch launch = LaunchAndWait();
        if (launch == Launch::Ready)
            return;
        // A server that runs but does not answer would not be helped by other ports, so only one
        // that ended leads to another pick.
        if (launch == Launch::NoAnswer)
            break;
    }
    // The logs are read for the message, and the server is stopped by hand because the destructor
    // does not run for a constructor that throws.
    const std::string logs = Logs();
    Kill();
    throw std::runtime_error("icecast2 did not start: " + logs);
}

IcecastServer::~IcecastServer()
{
    // The server has to be gone before its folder is removed, or it could still write there. The
    // error code overload keeps a failed removal from throwing out of the destructor.
    Kill();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

// Reuses the written configuration and m_port, so addresses handed out earlier stay valid after a
// restart.
bool IcecastServer::Start()
{
    return LaunchAndWait() == Launch::Ready;
}

// icecast2 2.4.4 sets up its statistics counters on a thread of their own while its main thread already
// accepts connections. A connection counted before that crashes the server (strdup of a null value); on a
// busy machine the readiness check itself can be that connection. So the server is ready once its
// statistics list every counter, and one that crashed on the way is started again.
IcecastServer::Launch IcecastServer::LaunchAndWait()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Ends the previous process first, since it would still hold both ports.
        Kill();
        m_process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"icecast2", "-c", m_dir + "/icecast.xml"}, Environment{}, m_dir);
        bool ready = false;
        // The wait ends when the server is ready or when its process has ended, so "ready" is kept
        // apart to tell the two. The counters are asked for on the listener port and the
        // connection is tried on the ICY port, so both are known to be open.
        WaitFor([&] { return !m_process->Running() || (ready = CountersSetUp() && Accepts(m_port + 1)); },
                std::chrono::seconds(60));
        if (ready)
            return Launch::Ready;
        if (m_process->Running())
            return Launch::NoAnswer;
        const int status = m_process->status();
        // A server that exits by itself, as when its port is taken, would do so again with this
        // configuration, so only a death by signal is retried here.
        if (!WIFSIGNALED(status))
            return Launch::Ended;
        std::fprintf(stderr, "icecast2 on port %d ended by signal %d while starting; starting it again\n", m_port,
                     WTERMSIG(status));
    }
    return Launch::Ended;
}

// The names are searched with their angle brackets, so "source_client_connections" does not pass
// for "client_connections". A failed request gives an empty text, in which the first counter is
// already missing.
bool IcecastServer::CountersSetUp() const
{
    const std::string stats = RawGet(m_port, "/admin/stats", "admin:" + adminPassword);
    for (const char* counter : {"client_connections", "clients", "connections", "file_connections",
                                "listener_connections", "listeners", "source_client_connections",
                                "source_relay_connections", "source_total_connections", "sources", "stats",
                                "stats_connections"})
        if (stats.find("<" + std::string(counter) + ">") == std::string::npos)
            return false;
    return true;
}

// Only opens and closes a connection without sending a request, so it shows that the port is
// listening and nothing about the protocol.
bool IcecastServer::Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// SIGKILL leaves the server no chance to say goodbye to its clients. Dropping the process object
// is what makes Running() false, and a second call does nothing.
void IcecastServer::Kill()
{
    if (m_process)
        m_process->Stop(SIGKILL, std::chrono::seconds(10));
    m_process.reset();
}

std::string IcecastServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// A failed request gives an empty text, which the callers turn into their own "nothing there": no
// source, an empty title or a count of -1.
std::string IcecastServer::AdminStats() const
{
    return CurlGet(Url("/admin/stats"), 5, "admin:" + adminPassword);
}

bool IcecastServer::HasSource(const std::string& mount) const
{
    // The closing quote is part of the search, so "/live" does not match a mount named "/live2".
    return AdminStats().find("<source mount=\"" + mount + "\">") != std::string::npos;
}

std::string IcecastServer::Title(const std::string& mount) const
{
    return MountElement(AdminStats(), mount, "title");
}

int IcecastServer::Listeners(const std::string& mount) const
{
    const std::string n = MountElement(AdminStats(), mount, "listeners");
    // -1 keeps a mount that is not there apart from one with 0 listeners.
    return n.empty() ? -1 : std::atoi(n.c_str());
}

std::string IcecastServer::Logs() const
{
    return ReadFile(m_dir + "/error.log") + ReadFile(m_dir + "/stderr.txt");
}

// Success is read from the server's answer and not just from the HTTP status; an empty answer
// counts as failure.
bool IcecastServer::KillSource(const std::string& mount) const
{
    return CurlGet(Url("/admin/killsource?mount=" + mount), 5, "admin:" + adminPassword).find("<return>1</return>") !=
           std::string::npos;
}

} // namespace testsupport
