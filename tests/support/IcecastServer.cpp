#include "IcecastServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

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
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int p = 10000 + int(random() % 11000) * 2;
        if (PortFree(p) && PortFree(p + 1))
            return p;
    }
    throw std::runtime_error("no free port pair");
}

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
        at += utf8.size();
    }
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::strlen(from), to);
    return text;
}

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
    std::vector<std::string> argv = {"curl", "-s", "-f", "--max-time", std::to_string(seconds), url};
    if (!userColonPassword.empty()) {
        argv.push_back("-u");
        argv.push_back(userColonPassword);
    }
    ProcessResult r = RunProcess(argv, {}, std::chrono::milliseconds(long(seconds * 1000) + 5000));
    // 28: the time ran out, which is how an endless stream ends.
    return r.exitCode == 0 || r.exitCode == 28 ? r.out : std::string();
}

std::string MountElement(const std::string& stats, const std::string& mount, const std::string& name)
{
    const size_t begin = stats.find("<source mount=\"" + mount + "\">");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = stats.find("</source>", begin);
    const std::string open = "<" + name + ">";
    const size_t at = stats.find(open, begin);
    if (at == std::string::npos || at > end)
        return std::string();
    const size_t stop = stats.find("</" + name + ">", at);
    return XmlText(stats.substr(at + open.size(), stop - at - open.size()));
}

IcecastServer::IcecastServer() : m_port(FreePortPair())
{
    // Below /tmp, not the test's scratch folder: the server's user must be able to reach it.
    char pattern[] = "/tmp/qb-icecast-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    chmod(m_dir.c_str(), 0755);
    const bool root = geteuid() == 0;
    std::string owner;
    if (root) {
        const passwd* user = getpwnam("icecast2");
        const group* grp = getgrnam("icecast");
        if (!user || !grp)
            throw std::runtime_error("icecast2 user missing");
        if (chown(m_dir.c_str(), user->pw_uid, grp->gr_gid) != 0)
            throw std::runtime_error("chown failed");
        owner = "<changeowner><user>icecast2</user><group>icecast</group></changeowner>";
    }
    const std::string config =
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
    WriteFile(m_dir + "/icecast.xml", config);
    if (!Start())
        throw std::runtime_error("icecast2 did not start: " + ReadFile(m_dir + "/stderr.txt") +
                                 ReadFile(m_dir + "/error.log"));
}

IcecastServer::~IcecastServer()
{
    Kill();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

bool IcecastServer::Start()
{
    Kill();
    m_process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"icecast2", "-c", m_dir + "/icecast.xml"}, Environment{}, m_dir);
    // Ready once both ports take connections; checked in this process, without starting a client.
    return WaitFor([this] { return Accepts(m_port) && Accepts(m_port + 1); }, std::chrono::seconds(60));
}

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

std::string IcecastServer::AdminStats() const
{
    return CurlGet(Url("/admin/stats"), 5, "admin:" + adminPassword);
}

bool IcecastServer::HasSource(const std::string& mount) const
{
    return AdminStats().find("<source mount=\"" + mount + "\">") != std::string::npos;
}

std::string IcecastServer::Title(const std::string& mount) const
{
    return MountElement(AdminStats(), mount, "title");
}

int IcecastServer::Listeners(const std::string& mount) const
{
    const std::string n = MountElement(AdminStats(), mount, "listeners");
    return n.empty() ? -1 : std::atoi(n.c_str());
}

std::string IcecastServer::Logs() const
{
    return ReadFile(m_dir + "/error.log") + ReadFile(m_dir + "/stderr.txt");
}

bool IcecastServer::KillSource(const std::string& mount) const
{
    return CurlGet(Url("/admin/killsource?mount=" + mount), 5, "admin:" + adminPassword).find("<return>1</return>") !=
           std::string::npos;
}

} // namespace testsupport
