/*
 * The constructor opens a loopback socket, and one thread accepts on it, giving each connection a
 * worker thread. A worker looks at the first byte received: 'G' leads to an HTTP statistics reply,
 * and any other byte starts a source session, which runs a state machine through cipher,
 * credentials, set-up and streaming. Worker threads write their findings into Session records and
 * the HTTP list under m_mutex, while the test reads copies through Last, Sessions and
 * HttpRequests. Destruction must stop the acceptor first, then shut the open sockets, then join
 * the workers.
 */
#include "UltravoxPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace audiotest {

namespace {

// With the 6 header bytes and the end byte around it, the largest accepted frame is 16384 bytes.
constexpr size_t kLargestPayload = 16377;

// Here bytes is the total size buffer must reach, not the amount to add: a buffer holding 1 byte
// and a call for 6 reads 5 more. It never takes bytes beyond that total, so the next frame stays
// in the socket. The timeout applies to each wait, not to the whole call. On false, buffer keeps
// whatever arrived, which lets the caller tell a close between frames from one inside a frame.
bool ReadExactly(int fd, std::string &buffer, size_t bytes, int timeoutMs = 15000)
{
    while (buffer.size() < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, bytes - buffer.size()), 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

void SendFrame(int fd, uint16_t type, const std::string &text)
{
    // Replies carry their text with a NUL, counted in the length.
    const std::string payload = text + std::string(1, '\0');
    // The header is a sync byte, a zero byte, then type and length with the high byte first. "ACK"
    // becomes a payload of 4 bytes with its NUL, so the frame is 6 + 4 + 1 = 11 bytes.
    std::string f = {char(0x5a), char(0x00), char(type >> 8), char(type & 0xff), char(payload.size() >> 8),
                     char(payload.size() & 0xff)};
    f += payload;
    f += char(0x00);
    send(fd, f.data(), f.size(), MSG_NOSIGNAL);
}

std::string StripNuls(std::string s)
{
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// Empty fields are kept, and the result has at least one element even for empty text, so callers
// may use [0] unchecked. "a::b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(sep, begin);
        // When no separator is left, at is npos and the length is still huge, so substr takes all
        // the remaining text.
        parts.push_back(text.substr(begin, at - begin));
        if (at == std::string::npos)
            return parts;
        begin = at + 1;
    }
}

uint32_t Word(const unsigned char *p)
{
    // Each byte is widened before its shift, since a plain unsigned char would be promoted to
    // signed int. Bytes 01 02 03 04 give 0x01020304.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Hex of XTEA blocks back to the text, or false when the hex is malformed.
bool Decrypt(const std::string &key, const std::string &hex, std::string &text)
{
    // Eight bytes of cipher text are written as 16 hex digits, so another length cannot be whole
    // blocks. Empty hex passes and gives empty text.
    if (hex.size() % 16 != 0)
        return false;
    unsigned char k[16] = {};
    // A key shorter than 16 bytes is padded with zeros and a longer one is cut. The source must
    // form its key words the same way for the credentials to match.
    std::memcpy(k, key.data(), std::min<size_t>(key.size(), 16));
    const uint32_t words[4] = {Word(k), Word(k + 4), Word(k + 8), Word(k + 12)};
    text.clear();
    for (size_t at = 0; at < hex.size(); at += 16) {
        uint32_t v[2];
        for (int half = 0; half < 2; ++half) {
            const std::string digits = hex.substr(at + size_t(half) * 8, 8);
            // Checked before stoul, which would throw on text without digits and would accept a
            // sign or a "0x" prefix. Upper-case hex is refused too.
            if (digits.find_first_not_of("0123456789abcdef") != std::string::npos)
                return false;
            v[half] = uint32_t(std::stoul(digits, nullptr, 16));
        }
        XteaDecipher(v, words);
        for (uint32_t w : v)
            for (int shift = 24; shift >= 0; shift -= 8)
                text += char((w >> shift) & 0xff);
    }
    // The NULs that pad the last block to 8 bytes are dropped here.
    text = StripNuls(text);
    return true;
}

std::string UrlDecode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound leaves a '%' without two characters after it as it stands. "a%20b+c" becomes
        // "a b c".
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

} // namespace

void XteaDecipher(uint32_t v[2], const uint32_t key[4])
{
    const uint32_t delta = 0x9e3779b9;
    // Deciphering runs the rounds backwards, so sum starts at its final enciphering value,
    // 0xc6ef3720 after wrapping to 32 bits, and is back at 0 after 32 steps. v1 is undone before
    // v0, with sum lowered between them; swapping these steps would give wrong text.
    uint32_t v0 = v[0], v1 = v[1], sum = delta * 32;
    for (int i = 0; i < 32; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= delta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

UltravoxPeer::UltravoxPeer(std::string password, std::string key, int listeners)
    : m_password(std::move(password)), m_key(std::move(key)), m_listeners(listeners)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &size);
    m_port = ntohs(addr.sin_port);
    listen(m_listen, 8);
    // Started last, because the thread uses m_listen at once.
    m_acceptor = std::thread([this] { Accept(); });
}

UltravoxPeer::~UltravoxPeer()
{
    m_stop = true;
    // Once the acceptor has ended, m_workers no longer grows and can be walked without a lock.
    m_acceptor.join();
    {
        // Connections end as if the server went away.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only shutdown, not close: it wakes a worker waiting in poll, and that worker closes its
        // own descriptor. The lock must be gone before the joins, since workers take it to finish.
        for (int fd : m_open)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto &t : m_workers)
        t.join();
    close(m_listen);
}

UltravoxPeer::Session UltravoxPeer::Last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without any session yet, the caller gets an empty one.
    return m_sessions.empty() ? Session() : *m_sessions.back();
}

int UltravoxPeer::Sessions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_sessions.size());
}

std::vector<std::string> UltravoxPeer::HttpRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_http;
}

void UltravoxPeer::Accept()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The short wait lets the loop notice m_stop within about 50 ms.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd >= 0)
            m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void UltravoxPeer::Serve(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.push_back(fd);
    }
    std::string first;
    // The byte stays in first and is handed on, so both handlers see their input from its
    // beginning.
    if (ReadExactly(fd, first, 1)) {
        if (first[0] == 'G') {
            ServeHttp(fd, first);
        } else {
            auto s = std::make_shared<Session>();
            {
                // Registered before the handshake, so a refused source is counted as well.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sessions.push_back(s);
            }
            ServeUltravox(fd, first, *s);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removed and closed under one lock; otherwise the destructor could shut down a descriptor
    // number already reused elsewhere.
    m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
    close(fd);
}

void UltravoxPeer::ServeHttp(int fd, std::string request)
{
    // Reads one byte at a time until the blank line that ends the headers; a request that stops
    // earlier is dropped unrecorded.
    while (request.find("\r\n\r\n") == std::string::npos)
        if (!ReadExactly(fd, request, request.size() + 1))
            return;
    const std::string line = request.substr(0, request.find("\r\n"));
    const std::vector<std::string> words = Split(line, ' ');
    const std::string target = words.size() > 1 ? words[1] : "";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the password check, so refused requests are listed too, with the target
        // still URL-encoded.
        m_http.push_back(target);
    }
    std::map<std::string, std::string> query;
    const size_t q = target.find('?');
    if (q != std::string::npos)
        for (const std::string &pair : Split(target.substr(q + 1), '&')) {
            const size_t eq = pair.find('=');
            // A name without '=' gets an empty value. Only values are decoded: "pass=a%2Bb" stores
            // "a+b".
            query[pair.substr(0, eq)] = eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1));
        }
    std::string reply;
    if (target.compare(0, 10, "/admin.cgi") == 0 && query["mode"] == "viewxml" && query["pass"] == m_password) {
        const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><SHOUTCASTSERVER>"
                                 "<CURRENTLISTENERS>" + std::to_string(m_listeners) + "</CURRENTLISTENERS>"
                                 "<PEAKLISTENERS>9</PEAKLISTENERS><STREAMSTATUS>1</STREAMSTATUS>"
                                 "<BITRATE>128</BITRATE></SHOUTCASTSERVER>";
        reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
    } else {
        reply = "HTTP/1.0 401 Unauthorized\r\n\r\n";
    }
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Loops over frames until the source closes, goes silent past the timeout or breaks a rule that
// ends the session. Many faults are just added to s.errors and reading goes on, so one run can
// collect several.
void UltravoxPeer::ServeUltravox(int fd, std::string buffer, Session &s)
{
    enum { WantCipher, WantAuth, SetUp, Streaming } state = WantCipher;
    struct Partial {
        // next is the index expected for the following fragment, counted from 1.
        uint16_t id = 0, span = 0, next = 1;
        std::string content;
    };
    std::map<uint16_t, Partial> partial;
    for (;;) {
        const bool got = ReadExactly(fd, buffer, 6);
        // The session is read by the test while the source streams.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!got) {
            // An empty buffer means the connection ended between frames, which counts as an
            // orderly close only after a terminate message.
            if (buffer.empty() && s.terminated)
                s.closedAfterTerminate = true;
            else if (!buffer.empty())
                s.errors.push_back("connection ended inside a frame");
            return;
        }
        if (uint8_t(buffer[0]) != 0x5a)
            s.errors.push_back("bad sync byte");
        if (buffer[1] != 0)
            s.errors.push_back("QoS byte not 0");
        // The uint8_t casts keep bytes of 0x80 and above from being sign-extended where char is
        // signed. Length bytes 01 2c give 300.
        const uint16_t type = uint16_t((uint8_t(buffer[2]) << 8) | uint8_t(buffer[3]));
        const size_t length = (size_t(uint8_t(buffer[4])) << 8) | uint8_t(buffer[5]);
        if (length > kLargestPayload) {
            s.errors.push_back("payload too long");
            return;
        }
        // Released while waiting for the payload, so the test can read the session meanwhile. It
        // must be held again before any return, because the guard unlocks it.
        m_mutex.unlock();
        const bool whole = ReadExactly(fd, buffer, 7 + length);
        m_mutex.lock();
        if (!whole) {
            s.errors.push_back("frame cut short");
            return;
        }
        if (buffer[6 + length] != 0)
            s.errors.push_back("bad end byte");
        const std::string payload = buffer.substr(6, length);
        buffer.erase(0, 7 + length);
        if (s.terminated)
            s.errors.push_back("message after terminate");
        // The message that starts streaming is still listed here, as the state changes further
        // down.
        if (state != Streaming)
            s.order.push_back(type);

        if (state == WantCipher) {
            if (type != 0x1009) {
                SendFrame(fd, type, "NAK:2.1:Sequence Error");
                return;
            }
            if (StripNuls(payload) != "2.1") {
                SendFrame(fd, type, "NAK:Version Error");
                // A wrong version keeps the state, so the source may ask again on this connection;
                // a wrong message type ends it.
                continue;
            }
            SendFrame(fd, type, "ACK:" + m_key);
            state = WantAuth;
        } else if (state == WantAuth) {
            if (type != 0x1001) {
                SendFrame(fd, type, "NAK:2.1:Sequence Error");
                return;
            }
            const std::vector<std::string> f = Split(StripNuls(payload), ':');
            // Expects four fields: version, stream id, then user and password in hex. The count is
            // tested first so that the indexing holds.
            if (f.size() != 4 || f[0] != "2.1" || !Decrypt(m_key, f[2], s.user) || !Decrypt(m_key, f[3], s.password)) {
                SendFrame(fd, type, "NAK:2.1:Parse Error");
                return;
            }
            s.sid = f[1];
            // User, password and sid are already stored, so a test can inspect them after a
            // denial.
            if (s.password != m_password) {
                SendFrame(fd, type, "NAK:2.1:Deny");
                return;
            }
            s.allowed = true;
            SendFrame(fd, type, "ACK:2.1:Allow");
            state = SetUp;
        } else if (state == SetUp) {
            const std::string value = StripNuls(payload);
            // Kept even for a type refused below; a repeated type replaces the earlier value.
            s.setup[type] = value;
            switch (type) {
            case 0x1040: case 0x1002: case 0x1100: case 0x1101: case 0x1102: case 0x1103: case 0x1006:
                SendFrame(fd, type, "ACK");
                break;
            case 0x1003:
                // Only the first field is confirmed: "10:20" is answered with "ACK:10".
                SendFrame(fd, type, "ACK:" + Split(value, ':')[0]);
                break;
            case 0x1008:
                SendFrame(fd, type, "ACK:" + Split(value, ':')[0]);
                break;
            case 0x1004:
                SendFrame(fd, type, "ACK:Data transfer mode");
                state = Streaming;
                s.streaming = true;
                break;
            default:
                s.errors.push_back("unexpected message before standby: " + std::to_string(type));
                SendFrame(fd, type, "NAK:Sequence Error");
            }
        } else if (type == 0x7000) {
            ++s.dataMessages;
            s.data += payload;
        } else if (type == 0x1005) {
            // The loop goes on, to see whether the source then closes or sends more.
            s.terminated = true;
        } else if (type >= 0x3000 && type < 0x5000) {
            if (payload.size() < 6) {
                s.errors.push_back("meta-data message without its sub-header");
                continue;
            }
            const auto word = [&](size_t at) { return uint16_t((uint8_t(payload[at]) << 8) | uint8_t(payload[at + 1])); };
            // The 6-byte sub-header holds id, span and index, two bytes each, high byte first.
            // Fragments are gathered per message type, so packages of different types may
            // interleave.
            const uint16_t id = word(0), span = word(2), index = word(4);
            Partial &p = partial[type];
            // Index 1 starts afresh and discards an unfinished package of this type.
            if (index == 1)
                p = Partial{id, span, 1, ""};
            if (span < 1 || span > 32 || index != p.next || id != p.id || span != p.span) {
                s.errors.push_back("meta-data package out of order");
                // After the reset the other fragments of this package are reported too, until one
                // with index 1 arrives.
                p = Partial();
                continue;
            }
            p.content += payload.substr(6);
            // With span 3, next goes 2, 3, 4, and 4 > 3 completes the package.
            if (++p.next > span) {
                s.packages[type].push_back(p.content);
                p = Partial();
            }
        } else {
            s.errors.push_back("unexpected message while streaming: " + std::to_string(type));
        }
    }
}

} // namespace audiotest
