// Shoutcast 2 casts: the source side of the Ultravox 2.1 protocol over one TCP connection to the server's
// base port. Every message is a frame: 0x5A, 0x00, type, length (big-endian), payload, 0x00.
#include "encode/EncoderCast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace qbaudio {

namespace {

// Sends an encoder's MP3 data and meta-data to a Shoutcast 2 server as framed messages.
// ConnectUltravoxCast opens the socket and runs the handshake, in which Exchange waits for the
// answer to each message. After that, Write and SendMeta append whole frames to m_out under the
// mutex, and Pump, called from Write, Poll and Close, sends as much as the socket takes. The
// handshake must be over before streaming starts, since it uses the socket without the mutex. A
// lost connection is never reopened by the same object.
constexpr size_t kMaxPayload = 16377;
constexpr size_t kMetaHeader = 6;
// What is left for data after the package id, span and index of two bytes each: 16371 bytes.
constexpr size_t kMetaChunk = kMaxPayload - kMetaHeader;
constexpr size_t kMaxMetaSpan = 32;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// Both limits are seconds of audio waiting in m_out at the cast's bitrate, not time on the clock.
// The first raises a warning, the second gives the connection up.
constexpr double kSendTimeoutSeconds = 5;
constexpr double kSendDeadSeconds = 30;

enum : uint16_t {
    kAuthenticate = 0x1001,
    kBroadcastSetup = 0x1002,
    kNegotiateBuffer = 0x1003,
    kStandby = 0x1004,
    kTerminate = 0x1005,
    kFlushMeta = 0x1006,
    kNegotiatePayload = 0x1008,
    kCipher = 0x1009,
    kMimeType = 0x1040,
    kIcyName = 0x1100,
    kIcyGenre = 0x1101,
    kIcyUrl = 0x1102,
    kIcyPublic = 0x1103,
    kMp3Data = 0x7000,
};

// The length covers the payload only and has two bytes, so callers keep payloads within
// kMaxPayload. "2.1" as kCipher becomes 5A 00 10 09 00 03, the three characters and a closing 00,
// ten bytes in all.
std::string Frame(uint16_t type, const std::string &payload)
{
    std::string f;
    f.reserve(payload.size() + 7);
    f += char(0x5a);
    f += char(0x00);
    f += char(type >> 8);
    f += char(type & 0xff);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xff);
    f += payload;
    f += char(0x00);
    return f;
}

// Standard XTEA with 32 rounds, in place on one 8-byte block. It relies on unsigned wrap-around,
// and the sum must grow between the two halves, since each half picks its key word from a
// different value.
void XteaEncipher(uint32_t v[2], const uint32_t key[4])
{
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    const uint32_t delta = 0x9e3779b9;
    for (int i = 0; i < 32; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

uint32_t BigEndian(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string EscapeXmlText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// A connected socket, or -1 with the error code.
int ConnectTo(const std::string &host, int port, std::chrono::steady_clock::time_point deadline, int &error)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        error = BASS_ERROR_ILLPARAM;
        return -1;
    }
    // The result if no address works; an address that times out changes it to the timeout code.
    error = BASS_ERROR_FILEOPEN;
    int fd = -1;
    // Tries the resolved addresses in order until one connects; all of them share the one
    // deadline.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        // EINPROGRESS is the normal answer of a non-blocking connect; anything else rules this
        // address out at once.
        if (errno != EINPROGRESS) {
            close(fd);
            fd = -1;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // poll also reports a socket as writable when its connect failed, so SO_ERROR decides.
        int soError = 0;
        socklen_t size = sizeof soError;
        // Clamped to 0 because a negative timeout would make poll wait forever once the deadline
        // has passed.
        if (poll(&p, 1, int(std::max<long>(left.count(), 0))) <= 0) {
            error = BASS_ERROR_TIMEOUT;
            close(fd);
            fd = -1;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int on = 1;
        // Sends small frames at once instead of holding them back to be merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

class UltravoxCast : public CastSink {
public:
    // Takes over the socket. A bitrate of 128 gives 128 * 125 = 16000 bytes per second; an unknown
    // bitrate of 0 uses that same figure, which also keeps Pump from dividing by zero.
    UltravoxCast(int fd, const CastSettings &settings)
        : m_fd(fd), m_settings(settings),
          m_bytesPerSecond(settings.bitrate ? double(settings.bitrate) * 125.0 : 16000.0)
    {
    }
    ~UltravoxCast() override { Close(); }

    // Handshake on the calling thread; the error code on failure.
    int Handshake()
    {
        // One deadline for all the exchanges together, separate from the one used for connecting.
        const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
        std::string reply;
        int error = Exchange(kCipher, "2.1", deadline, reply);
        if (error)
            return error;
        if (reply.compare(0, 4, "ACK:") != 0)
            return BASS_ERROR_UNKNOWN;
        const std::string key = reply.substr(4);
        // The user part is empty, and Cipher of an empty text is empty, so stream 1 gives
        // "2.1:1::" followed by the password's hex digits.
        const std::string auth = "2.1:" + std::to_string(m_settings.address.sid) + ":" + Cipher(key, "") + ":" +
                                 Cipher(key, m_settings.password);
        if ((error = Exchange(kAuthenticate, auth, deadline, reply)))
            return error;
        // Looked for before the general check, so that a refused password gets its own error code.
        if (reply.find("Deny") != std::string::npos)
            return BASS_ERROR_CAST_DENIED;
        if (reply.compare(0, 3, "ACK") != 0)
            return BASS_ERROR_UNKNOWN;
        const unsigned long bits = (unsigned long)m_settings.bitrate * 1000ul;
        // Sent in this order, each needing its own ACK, with standby last. At 128 kbit/s the rates
        // read "128000:128000" and the buffer 128 * 20 / 8 = 320, which is 20 seconds of audio in
        // kilobytes.
        const std::pair<uint16_t, std::string> setup[] = {
            {kMimeType, m_settings.content},
            {kBroadcastSetup, std::to_string(bits) + ":" + std::to_string(bits)},
            {kNegotiateBuffer, std::to_string(m_settings.bitrate * 20 / 8) + ":0"},
            {kNegotiatePayload, std::to_string(kMaxPayload) + ":0"},
            {kIcyName, m_settings.name},
            {kIcyGenre, m_settings.genre},
            {kIcyUrl, m_settings.url},
            {kIcyPublic, m_settings.isPublic ? "1" : "0"},
            {kFlushMeta, "0"},
            {kStandby, "0"},
        };
        for (const auto &[type, payload] : setup) {
            if ((error = Exchange(type, payload, deadline, reply)))
                return error;
            if (reply.compare(0, 3, "ACK") != 0)
                return BASS_ERROR_UNKNOWN;
        }
        // From now on Close says goodbye with a terminate message; before this point it only
        // closes the socket.
        m_streaming = true;
        return BASS_OK;
    }

    bool Write(const uint8_t *data, size_t length, DWORD &notify) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // 20000 bytes become two frames, of 16377 and 3623 bytes.
        for (size_t at = 0; at < length; at += kMaxPayload)
            m_out += Frame(kMp3Data, std::string(reinterpret_cast<const char *>(data) + at,
                                                 std::min(kMaxPayload, length - at)));
        return Pump(notify);
    }
    bool Poll(DWORD &notify) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Pump(notify);
    }
    DWORD TakeWarning() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reading clears the flag, so each warning is handed out once.
        return std::exchange(m_timeoutPending, false) ? DWORD(BASS_ENCODE_NOTIFY_CAST_TIMEOUT) : 0;
    }
    bool Alive() override { return m_connected.load(); }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, such as the destructor's, finds no socket and returns.
        if (m_fd < 0)
            return;
        if (m_connected && m_streaming) {
            // End of broadcast: whatever is still waiting, then the terminate message.
            m_out += Frame(kTerminate, "0");
            // Waits at most two seconds for the backlog, so a stalled server cannot hold up the
            // end. If Pump finds the connection lost, the loop ends early.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            DWORD ignored;
            while (!m_out.empty() && m_connected && std::chrono::steady_clock::now() < end) {
                pollfd p{m_fd, POLLOUT, 0};
                poll(&p, 1, 50);
                Pump(ignored);
            }
            shutdown(m_fd, SHUT_WR);
        }
        m_connected = false;
        close(m_fd);
        m_fd = -1;
    }

    bool SetTitle(const std::string &title, const std::string &) override
    {
        // The title has to be escaped, or a "<" or "&" in it would break the XML. The URL is not
        // sent.
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>" + EscapeXmlText(title) +
                                "</TIT2></metadata>";
        return SendMeta(BASS_ENCODE_META_XML, xml.data(), DWORD(xml.size()));
    }
    bool SendMeta(DWORD type, const void *data, DWORD length) override
    {
        // Cacheable and pass-through meta-data classes only; a package of at most 32 messages.
        if (type < 0x3000 || type > 0x6fff)
            return Fail(BASS_ERROR_ILLPARAM, false);
        // Rounds up, with at least one message even for empty data: 20000 bytes need 2.
        const size_t span = std::max<size_t>(1, (length + kMetaChunk - 1) / kMetaChunk);
        if (span > kMaxMetaSpan)
            return Fail(BASS_ERROR_ILLPARAM, false);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected)
            return Fail(BASS_ERROR_UNKNOWN, false);
        // The messages of one package share this id. The 16-bit counter wraps to 0 after 65535.
        const uint16_t id = ++m_metaId;
        const auto *bytes = static_cast<const char *>(data);
        // All messages of one package go out together, so two packages never interleave.
        for (size_t index = 1; index <= span; ++index) {
            const size_t at = (index - 1) * kMetaChunk;
            // For 20000 bytes the second message starts at 16371 and carries 3629. The inner
            // minimum keeps the unsigned subtraction from going below zero.
            const size_t n = std::min<size_t>(kMetaChunk, length - std::min<size_t>(at, length));
            std::string payload;
            for (uint16_t v : {id, uint16_t(span), uint16_t(index)}) {
                payload += char(v >> 8);
                payload += char(v & 0xff);
            }
            payload.append(bytes ? bytes + at : "", n);
            m_out += Frame(uint16_t(type), payload);
        }
        // Success means queued; the next Write or Poll sends it.
        return true;
    }
    bool GetStats(DWORD type, const std::string &password, std::string &text) override
    {
        if (type != BASS_ENCODE_STATS_SHOUT)
            return Fail(BASS_ERROR_NOTAVAIL, false);
        const CastAddress &a = m_settings.address;
        // An IPv6 address needs brackets in a URL, or its colons would run into the port.
        const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
        // An empty password means the cast's own. The settings are constant, so the mutex is not
        // needed here.
        const std::string pass = password.empty() ? m_settings.password : password;
        return HttpGet("http://" + host + ":" + std::to_string(a.port) + "/admin.cgi?sid=" + std::to_string(a.sid) +
                           "&mode=viewxml&page=1&pass=" + UrlEscape(pass),
                       "", "", 5, text);
    }

private:
    // XTEA of a text with the server's key, as lower-case hex of 8-byte blocks.
    static std::string Cipher(const std::string &keyText, const std::string &text)
    {
        // A shorter key is filled up with zero bytes, and a longer one is cut at 16.
        unsigned char keyBytes[16] = {};
        std::memcpy(keyBytes, keyText.data(), std::min<size_t>(16, keyText.size()));
        const uint32_t key[4] = {BigEndian(keyBytes), BigEndian(keyBytes + 4), BigEndian(keyBytes + 8),
                                 BigEndian(keyBytes + 12)};
        std::string padded = text;
        // Zero bytes fill the last block: 10 characters become 16 bytes and so 32 hex digits.
        padded.resize((text.size() + 7) / 8 * 8, '\0');
        std::string hex;
        char digits[17];
        for (size_t at = 0; at < padded.size(); at += 8) {
            const auto *p = reinterpret_cast<const unsigned char *>(padded.data() + at);
            uint32_t v[2] = {BigEndian(p), BigEndian(p + 4)};
            XteaEncipher(v, key);
            std::snprintf(digits, sizeof digits, "%08x%08x", v[0], v[1]);
            hex += digits;
        }
        return hex;
    }

    // Sends one set-up message and waits for the reply of its type; 0 or the error code.
    int Exchange(uint16_t type, const std::string &payload, std::chrono::steady_clock::time_point deadline,
                 std::string &reply)
    {
        // Cutting the payload keeps an overlong name or genre within the frame limit.
        const std::string frame = Frame(type, payload.substr(0, kMaxPayload));
        size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return BASS_ERROR_FILEOPEN;
            if (!WaitFor(POLLOUT, deadline))
                return BASS_ERROR_TIMEOUT;
        }
        // Frames of other types are read and dropped, and the deadline still bounds the wait.
        for (;;) {
            uint16_t gotType = 0;
            const int error = ReadFrame(deadline, gotType, reply);
            if (error)
                return error;
            if (gotType == type) {
                // Trailing zero bytes would otherwise become part of the cipher key taken from the
                // reply.
                while (!reply.empty() && reply.back() == '\0')
                    reply.pop_back();
                return BASS_OK;
            }
        }
    }

    bool WaitFor(short events, std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, events, 0};
        return poll(&p, 1, int(left.count())) > 0;
    }

    int ReadFrame(std::chrono::steady_clock::time_point deadline, uint16_t &type, std::string &payload)
    {
        // Reads until m_in holds the given number of bytes. It may read more, and the surplus
        // stays for the next frame.
        auto need = [&](size_t bytes) -> int {
            while (m_in.size() < bytes) {
                char buffer[4096];
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    m_in.append(buffer, size_t(n));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    return BASS_ERROR_FILEOPEN; // the server closed the connection
                if (!WaitFor(POLLIN, deadline))
                    return BASS_ERROR_TIMEOUT;
            }
            return BASS_OK;
        };
        // Skip to the next frame start (0x5A 0x00).
        for (;;) {
            if (int e = need(2))
                return e;
            if (uint8_t(m_in[0]) == 0x5a && m_in[1] == 0)
                break;
            // Drops a single byte at a time, so a start mark is found at whatever offset it
            // begins.
            m_in.erase(0, 1);
        }
        if (int e = need(6))
            return e;
        // The casts stop bytes from 0x80 up from being sign-extended into the result.
        type = uint16_t((uint8_t(m_in[2]) << 8) | uint8_t(m_in[3]));
        const size_t length = (size_t(uint8_t(m_in[4])) << 8) | uint8_t(m_in[5]);
        // Six header bytes, the payload and the closing zero byte, which is removed with the frame
        // below.
        if (int e = need(7 + length))
            return e;
        payload = m_in.substr(6, length);
        m_in.erase(0, 7 + length);
        return BASS_OK;
    }

    // Sends what is waiting without blocking and reads what the server says meanwhile. Mutex held.
    bool Pump(DWORD &notify)
    {
        // After a loss each call fails again with the same notification and leaves the socket
        // alone.
        if (!m_connected)
            return Lost(notify);
        char buffer[4096];
        // Emptying the receive side is also how a closed connection is noticed: recv then returns
        // 0.
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue; // the server answers nothing that matters while streaming
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return Lost(notify);
            break;
        }
        while (!m_out.empty()) {
            const ssize_t n = send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return Lost(notify);
                break;
            }
            m_out.erase(0, size_t(n));
        }
        // At 16000 bytes per second the warning comes above 80000 bytes waiting and the end above
        // 480000.
        const double held = double(m_out.size()) / m_bytesPerSecond;
        if (held > kSendDeadSeconds)
            return Lost(notify);
        if (held > kSendTimeoutSeconds) {
            // m_timeoutReported stays set until the backlog is back to five seconds or less, so
            // one long stall gives one warning even after TakeWarning has cleared the pending
            // flag.
            if (!m_timeoutReported)
                m_timeoutReported = m_timeoutPending = true;
        } else {
            m_timeoutReported = false;
        }
        return true;
    }
    // Only marks the connection as gone. The socket stays open until Close, which then skips the
    // terminate message.
    bool Lost(DWORD &notify)
    {
        m_connected = false;
        notify = BASS_ENCODE_NOTIFY_CAST;
        return false;
    }

    std::mutex m_mutex;
    int m_fd;
    const CastSettings m_settings;
    const double m_bytesPerSecond;
    // m_in serves the handshake alone. m_out may begin in the middle of a frame after a partial
    // send, so new frames may only be added at its end.
    std::string m_in, m_out;
    std::atomic<bool> m_connected{true};
    bool m_timeoutReported = false, m_timeoutPending = false;
    uint16_t m_metaId = 0;
    bool m_streaming = false; // the handshake is done
};

} // namespace

std::shared_ptr<CastSink> ConnectUltravoxCast(const CastSettings &settings, int &error)
{
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
    const int fd = ConnectTo(settings.address.host, settings.address.port, deadline, error);
    if (fd < 0)
        return nullptr;
    auto cast = std::make_shared<UltravoxCast>(fd, settings);
    error = cast->Handshake();
    if (error != BASS_OK) {
        // The handshake did not finish, so this closes the socket without a terminate message.
        cast->Close();
        return nullptr;
    }
    return cast;
}

} // namespace qbaudio
