// The built-in HTTP server of an encoder: clients get the newest buffered data at once, then the live
// stream; clients that ask for it get titles in the stream (ICY meta blocks).
#include "encode/EncoderCast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <thread>

namespace qbaudio {

namespace {

// Audio bytes between two meta blocks.
constexpr size_t kMetaInterval = 16000;
// The ring always holds at least this much, so a server with a small buffer still serves live data.
constexpr size_t kMinRing = 256 * 1024;
// Bounds what one client can make the server store before its headers are complete. The size is
// tested before the end of the headers is looked for, so an oversized request is dropped even if
// it is complete.
constexpr size_t kMaxRequest = 8192;
// Counted from the moment of accepting; data that trickles in does not extend it.
constexpr auto kRequestTimeout = std::chrono::seconds(10);

// One connection, first collecting its request and then, once accepted is set, receiving the
// stream. The position counts on the same scale as the sink's m_total, not as an index into the
// ring.
struct Client {
    int fd = -1;
    std::string address; // "a.b.c.d:port"
    std::string request;
    bool accepted = false; // the client procedure let it in; it hears of its leaving too
    bool meta = false;
    uint64_t position = 0;     // next byte of the stream to send
    // Counts audio bytes only; the response headers and the meta blocks themselves do not reduce
    // it.
    size_t untilMeta = kMetaInterval;
    std::string pending;       // bytes taken from the ring, not yet sent
    std::string titleSent;
    std::chrono::steady_clock::time_point since;
};

bool HeaderSays(const std::string &request, const std::string &name, const std::string &value)
{
    // Header names compare without case; the value is trimmed.
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The leading newline ties the match to the start of a line, so a name that is only the tail
    // of a longer header name is not found.
    std::string key = "\n" + name + ":";
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    const size_t at = lower.find(key);
    if (at == std::string::npos)
        return false;
    size_t begin = at + key.size();
    const size_t end = lower.find_first_of("\r\n", begin);
    // Taken from the original text at the offsets found in the lower-case copy, which has the same
    // length. The value therefore compares with case.
    std::string v = request.substr(begin, end - begin);
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t") + 1);
    return v == value;
}

// Two sides meet here under m_mutex. The encoder's side puts data in the ring with Write and the
// title with SetTitle; the server thread accepts clients, reads their requests and copies from the
// ring into each client's pending text. Sending happens outside the lock, so a slow client holds
// up neither the encoder nor the others. Start must follow AddSink, and Close ends the thread
// before it touches the client list.
class ServerSink : public EncoderSink, public TitleSink {
public:
    // The ring may be larger than the buffer asked for, but the burst is still limited by the
    // latter. A buffer of 64000 with a burst of 100000 gives a ring of 262144 bytes and a burst of
    // 64000.
    ServerSink(int listenFd, size_t buffer, size_t burst, DWORD flags, ENCODECLIENTPROC *proc, void *user)
        : m_listen(listenFd), m_ring(std::max(buffer, kMinRing)), m_buffer(buffer), m_burst(std::min(burst, buffer)),
          m_flags(flags), m_proc(proc), m_user(user)
    {
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    // Once the sink knows its encoder: the client procedure gets its handle.
    void Start()
    {
        // If Run fails, the last function sets m_broken, which the next Poll reports to the
        // encoder.
        m_thread = std::thread([this] {
            RunGuarded(
                "local server", [this] { Run(); }, [this] { m_broken = true; });
        });
    }
    // A server whose thread failed serves no one: the encoder ends as if it had died.
    bool Poll(DWORD &notify) override
    {
        notify = BASS_ENCODE_NOTIFY_ENCODER;
        return !m_broken.load();
    }
    ~ServerSink() override { Close(); }
    bool IsServer() const override { return true; }

    bool Write(const uint8_t *data, size_t length, DWORD &) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copies in pieces that stop at the ring's end. With a ring of 262144 and a total of
            // 262000, 500 bytes go in as 144 at the end and 356 at the start. The oldest data is
            // overwritten without asking; Fill finds out which clients still needed it.
            for (size_t i = 0; i < length;) {
                const size_t at = size_t(m_total % m_ring.size());
                const size_t n = std::min(length - i, m_ring.size() - at);
                std::memcpy(&m_ring[at], data + i, n);
                i += n;
                m_total += n;
            }
        }
        // Done after the lock is released, so the server thread does not wake only to wait for the
        // mutex.
        Wake();
        return true;
    }
    void SetTitle(const std::string &title, const std::string &url) override
    {
        // Title and URL change under one lock, so a meta block cannot pair a new title with an old
        // URL.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_title = title;
        m_url = url;
    }
    void Close() override
    {
        // Only the first call does the work; the destructor calls Close again, and a second round
        // would close the descriptors twice.
        if (m_stop.exchange(true))
            return;
        Wake();
        // The clients belong to the thread until it has ended. It is not joinable if Start was
        // never called.
        if (m_thread.joinable())
            m_thread.join();
        for (Client &c : m_clients)
            Drop(c);
        m_clients.clear();
        close(m_listen);
        close(m_wake);
    }

private:
    void Wake()
    {
        const uint64_t one = 1;
        // The result does not matter: if the counter is too full to add to, the descriptor is
        // already readable and the thread wakes anyway.
        ssize_t ignored = write(m_wake, &one, sizeof one);
        (void)ignored;
    }

    void Run()
    {
        while (!m_stop.load()) {
            // Rebuilt in each pass: slot 0 is the listening socket, slot 1 the wake event, and
            // clients follow from slot 2 in list order.
            std::vector<pollfd> fds;
            fds.push_back({m_listen, POLLIN, 0});
            fds.push_back({m_wake, POLLIN, 0});
            // POLLOUT is asked for only while something is pending. An idle socket is nearly
            // always writable, so asking for it all the time would make the loop spin.
            for (Client &c : m_clients)
                fds.push_back({c.fd, short(c.accepted ? (c.pending.empty() ? POLLIN : POLLIN | POLLOUT) : POLLIN), 0});
            // The 50 ms limit lets request timeouts be noticed even when no descriptor has an
            // event.
            poll(fds.data(), nfds_t(fds.size()), 50);
            if (fds[1].revents & POLLIN) {
                // Reading resets the event's counter; otherwise each later poll would return at
                // once.
                uint64_t count;
                ssize_t ignored = read(m_wake, &count, sizeof count);
                (void)ignored;
            }
            if (fds[0].revents & POLLIN)
                Accept();
            size_t i = 2;
            for (auto it = m_clients.begin(); it != m_clients.end(); ++i) {
                // Clients accepted in this pass are at the end of the list and have no slot yet,
                // so they get no events. The index also advances when a client is erased, which
                // keeps slots and list in step.
                const short events = i < fds.size() && fds[i].fd == it->fd ? fds[i].revents : 0;
                // Called for clients without events too, because new ring data is announced by the
                // wake event and not by their sockets.
                if (Serve(*it, events)) {
                    ++it;
                } else {
                    Drop(*it);
                    it = m_clients.erase(it);
                }
            }
        }
    }

    void Accept()
    {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd = accept4(m_listen, reinterpret_cast<sockaddr *>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // A connection can vanish between poll and accept; the listening socket is simply polled
        // again.
        if (fd < 0)
            return;
        char host[INET6_ADDRSTRLEN] = "";
        int port = 0;
        if (from.ss_family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&from);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
        } else if (from.ss_family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&from);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
        }
        Client c;
        c.fd = fd;
        c.address = std::string(host) + ":" + std::to_string(port);
        c.since = std::chrono::steady_clock::now();
        m_clients.push_back(std::move(c));
    }

    // False when the client is to go.
    bool Serve(Client &c, short events)
    {
        if (!c.accepted)
            return ReadRequest(c, events);
        if (events & (POLLERR | POLLHUP))
            return false;
        // Whatever a client sends after its request is read and thrown away, as unread input would
        // keep waking poll. A read of 0 bytes means that the client closed the connection.
        if (events & POLLIN) {
            char sink[512];
            const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
        }
        if (c.pending.empty() && !Fill(c))
            return false;
        // Goes on until the socket is full or the client has caught up with the ring. Fill returns
        // true with nothing added once the client is up to date, and that ends the loop.
        while (!c.pending.empty()) {
            const ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
            // A full socket is no failure: the rest stays in pending and the next poll asks for
            // POLLOUT.
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            c.pending.erase(0, size_t(n));
            if (c.pending.empty() && !Fill(c))
                return false;
        }
        return true;
    }

    // Gathers the request over as many passes as it takes and answers once the blank line has
    // arrived. It is called without events as well, so that a silent client still times out.
    bool ReadRequest(Client &c, short events)
    {
        if (std::chrono::steady_clock::now() - c.since > kRequestTimeout)
            return false;
        if (!(events & POLLIN))
            return !(events & (POLLERR | POLLHUP));
        char buffer[2048];
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        c.request.append(buffer, size_t(n));
        if (c.request.size() > kMaxRequest)
            return false;
        const size_t end = c.request.find("\r\n\r\n");
        if (end == std::string::npos)
            return true;
        // Drops anything after the blank line, so the client procedure and HeaderSays see headers
        // only.
        c.request.resize(end + 4);
        if (c.request.compare(0, 4, "GET ") != 0) {
            SendNow(c, "HTTP/1.0 400 Bad Request\r\n\r\n");
            return false;
        }
        // The procedure gets its own terminated copy, so HeaderSays below still works on the
        // request as received.
        std::vector<char> headers(c.request.begin(), c.request.end());
        headers.push_back('\0');
        // Runs on the server thread without the mutex. A refused client never becomes accepted, so
        // Drop does not announce its leaving.
        if (m_proc && !m_proc(owner, TRUE, c.address.c_str(), headers.data(), m_user)) {
            SendNow(c, "HTTP/1.0 403 Forbidden\r\n\r\n");
            return false;
        }
        c.accepted = true;
        c.meta = (m_flags & BASS_ENCODE_SERVER_META) && HeaderSays(c.request, "Icy-MetaData", "1");
        std::string response = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nCache-Control: no-cache\r\n";
        if (c.meta)
            response += "icy-metaint: " + std::to_string(kMetaInterval) + "\r\n";
        response += "\r\n";
        // The response takes the same way as audio, so a partial send is handled by Serve.
        c.pending = response;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The burst: the newest buffered data, as much as asked for and the buffer holds.
        const uint64_t held = std::min<uint64_t>(m_total, m_buffer);
        // With 500000 bytes written, a buffer of 64000 and a burst of 32000, the client starts at
        // 468000. With only 10000 written it starts at 0.
        c.position = m_total - std::min<uint64_t>(held, m_burst);
        return true;
    }

    void SendNow(Client &c, const std::string &text) { ssize_t ignored = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL); (void)ignored; }

    // Takes the client's next bytes from the ring, with meta blocks where they fall; false when the client
    // has fallen so far behind that its data is gone.
    bool Fill(Client &c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once the client is more than a ring's length behind, its next byte has been overwritten.
        if (m_total - c.position > m_ring.size())
            return false;
        // Limits both the time under the lock and the memory that one client's pending text takes.
        size_t available = size_t(std::min<uint64_t>(m_total - c.position, 32768));
        while (available > 0) {
            size_t n = available;
            // Each piece ends at the nearest of three limits: the bytes available, the next meta
            // block and the ring's end. If 32768 bytes are available to a fresh meta client, it
            // gets 16000, a block, 16000, a block and 768, leaving untilMeta at 15232, if the ring
            // does not wrap in between.
            if (c.meta)
                n = std::min(n, c.untilMeta);
            const size_t at = size_t(c.position % m_ring.size());
            n = std::min(n, m_ring.size() - at);
            c.pending.append(reinterpret_cast<const char *>(&m_ring[at]), n);
            c.position += n;
            available -= n;
            // The block must fall exactly where icy-metaint promised it; one byte off and the
            // client would play meta-data as sound.
            if (c.meta && (c.untilMeta -= n) == 0) {
                c.pending += MetaBlock(c);
                c.untilMeta = kMetaInterval;
            }
        }
        return true;
    }

    // Mutex held.
    std::string MetaBlock(Client &c)
    {
        std::string text;
        // An unchanged title gives an empty text and so a block of a single zero byte, which ICY
        // clients read as no change.
        if (m_title != c.titleSent || (!m_url.empty() && c.titleSent.empty())) {
            text = "StreamTitle='" + m_title + "';";
            if (!m_url.empty())
                text += "StreamUrl='" + m_url + "';";
            // The length byte counts units of 16 and holds at most 255, so the text ends at 4080
            // bytes.
            text = text.substr(0, 255 * 16);
            c.titleSent = m_title;
        }
        // Rounds up to whole units. The title "Song" makes 19 characters of text, so the length
        // byte is 2 and 32 padded bytes follow.
        const size_t blocks = (text.size() + 15) / 16;
        text.resize(blocks * 16, '\0');
        return std::string(1, char(blocks)) + text;
    }

    // Tells the procedure only about clients it let in, then closes the socket. The caller must
    // remove the client from the list afterwards.
    void Drop(Client &c)
    {
        if (c.accepted && m_proc)
            m_proc(owner, FALSE, c.address.c_str(), nullptr, m_user);
        close(c.fd);
    }

    const int m_listen;
    int m_wake = -1;
    std::mutex m_mutex; // ring, total, title
    std::vector<uint8_t> m_ring;
    // Bytes written since the start. It only grows; the place in the ring is this value modulo the
    // ring's size.
    uint64_t m_total = 0;
    const size_t m_buffer, m_burst;
    const DWORD m_flags;
    ENCODECLIENTPROC *const m_proc;
    void *const m_user;
    std::string m_title, m_url;
    std::list<Client> m_clients; // server thread only (and Close, after it has ended)
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<bool> m_broken{false};
};

// "port" or "address:port" ("[v6]:port"); an empty address listens everywhere.
bool ParseListen(const std::string &text, std::string &address, int &port)
{
    std::string p = text;
    address.clear();
    // The last colon separates the port, so "[::1]:8000" splits into "::1" and 8000, and ":8000"
    // leaves the address empty.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
    }
    // At most five digits keeps stoi within range and free of exceptions. Port 0 passes and lets
    // the system choose a free one.
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit))
        return false;
    port = std::stoi(p);
    return port <= 65535;
}

// Returns a non-blocking listening socket, or -1 with error set. Only numeric addresses are taken,
// IPv4 tried before IPv6; names are not looked up.
int Listen(const std::string &address, int port, int &error)
{
    sockaddr_storage addr{};
    socklen_t size = 0;
    int family = AF_INET;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
    if (address.empty()) {
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(uint16_t(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        size = sizeof *v6;
    } else {
        error = BASS_ERROR_ILLPARAM;
        return -1;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = BASS_ERROR_UNKNOWN;
        return -1;
    }
    const int on = 1;
    // Allows binding again while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0 || listen(fd, 16) != 0) {
        // errno has to be read before close, which may change it.
        error = errno == EADDRINUSE ? BASS_ERROR_BUSY : errno == EADDRNOTAVAIL ? BASS_ERROR_ILLPARAM : BASS_ERROR_UNKNOWN;
        close(fd);
        return -1;
    }
    return fd;
}

// The real port, which matters when 0 was asked for.
int BoundPort(int fd)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
}

} // namespace

} // namespace qbaudio

using namespace qbaudio;

// Returns the bound port, or 0 with the error code set. The socket is listening before the sink is
// added, so a busy port leaves the encoder unchanged.
extern "C" DWORD BASS_Encode_ServerInit(HENCODE handle, const char *port, DWORD buffer, DWORD burst, DWORD flags,
                                        ENCODECLIENTPROC *proc, void *user)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE, DWORD(0));
    std::string address;
    int number = 0;
    if (!port || !ParseListen(port, address, number))
        return Fail(BASS_ERROR_ILLPARAM, DWORD(0));
    int error = BASS_OK;
    const int fd = Listen(address, number, error);
    if (fd < 0)
        return Fail(error, DWORD(0));
    const int bound = BoundPort(fd);
    // From here the sink owns the socket, and its Close is what closes it.
    auto server = std::make_shared<ServerSink>(fd, buffer, burst, flags, proc, user);
    encoder->AddSink(server);
    server->Start();
    SetError(BASS_OK);
    return DWORD(bound);
}
