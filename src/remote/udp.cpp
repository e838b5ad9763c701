/*
 * Opens one IPv4 datagram socket, bound for receiving or connected for sending, and moves whole
 * packets through it. Both ways of opening go through OpenSocket, which first closes the earlier
 * socket and clears its error. From then on the first error sticks, and receiving and sending
 * refuse until the socket is opened again. A nonzero family in m_localAddr marks a bound socket.
 * m_remoteAddr holds the connected peer or the sender of the latest datagram, so a bound socket
 * answers whoever wrote last.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Larger than the biggest UDP datagram over IPv4 (below 64 KiB), so recvfrom cannot cut a packet
// short.
constexpr size_t kReceiveBufferSize = 131072;

std::string NumericHost(const sockaddr_storage& address, std::string* service)
{
    if (address.ss_family == 0)
        return std::string();
    char host[512];
    char serv[512];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return std::string();
    if (service)
        *service = serv;
    return host;
}

} // namespace

OSCUdpSocket::OSCUdpSocket() = default;

OSCUdpSocket::~OSCUdpSocket()
{
    Close();
}

void OSCUdpSocket::Close()
{
    if (m_handle != -1) {
        ::close(m_handle);
        m_handle = -1;
    }
}

bool OSCUdpSocket::BindTo(int port, const std::string& address)
{
    return OpenSocket(address, port, false);
}

bool OSCUdpSocket::ConnectTo(const std::string& host, int port)
{
    return OpenSocket(host, port, true);
}

bool OSCUdpSocket::OpenSocket(const std::string& host, int port, bool connectToHost)
{
    // Closing and clearing come first, so a failed attempt leaves no socket open and reports its
    // own error instead of an older one.
    Close();
    m_errorMessage.clear();
    m_localAddr = sockaddr_storage{};
    m_remoteAddr = sockaddr_storage{};
    const char* failure = connectToHost ? "connect failed" : "bind failed";

    // The resolver would silently wrap a port beyond 16 bits onto another one.
    if (port < 1 || port > 65535 || (connectToHost && host.empty())) {
        SetError(failure);
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    // A bind address has to be numeric, which avoids a name lookup; an empty one becomes the
    // wildcard address through AI_PASSIVE and the null host below.
    hints.ai_flags = connectToHost ? 0 : (host.empty() ? AI_PASSIVE : AI_NUMERICHOST);
    addrinfo* results = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &results) != 0) {
        // Without this the caller would believe an unresolvable address was opened.
        SetError(failure);
        return false;
    }

    for (addrinfo* r = results; r; r = r->ai_next) {
        // SOCK_CLOEXEC keeps programs started by this one from inheriting the socket and holding
        // the port.
        const int handle = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
        if (handle == -1)
            continue;
        if (connectToHost) {
            if (::connect(handle, r->ai_addr, r->ai_addrlen) == 0) {
                std::memcpy(&m_remoteAddr, r->ai_addr, r->ai_addrlen);
                m_handle = handle;
                break;
            }
        } else if (::bind(handle, r->ai_addr, r->ai_addrlen) == 0) {
            socklen_t length = sizeof m_localAddr;
            getsockname(handle, reinterpret_cast<sockaddr*>(&m_localAddr), &length);
            m_handle = handle;
            break;
        }
        ::close(handle);
    }
    freeaddrinfo(results);

    if (m_handle == -1)
        SetError(failure);
    return m_handle != -1;
}

bool OSCUdpSocket::ReceiveNextPacket(int timeoutMs, int wakeFd)
{
    if (!IsOk() || m_handle == -1) {
        SetError("not opened..");
        return false;
    }
    // Restored to full size on every call, because the previous packet shrank it. After a false
    // return the buffer may therefore hold no packet, so read it only after true.
    m_buffer.resize(kReceiveBufferSize);

    // With a negative wakeFd only the first entry is polled. If just wakeFd became readable, the
    // socket's revents stay 0 and the call ends with false.
    pollfd fds[2] = {{m_handle, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs) < 1 || fds[0].revents == 0)
        return false;

    socklen_t length = sizeof m_remoteAddr;
    const ssize_t received =
        ::recvfrom(m_handle, m_buffer.data(), m_buffer.size(), 0, reinterpret_cast<sockaddr*>(&m_remoteAddr), &length);
    if (received < 0) {
        const int code = errno;
        // These codes pass: an interrupted or empty read, or a peer that reported an earlier send
        // as undeliverable. The socket stays open and no error is set; other codes close it.
        if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNRESET || code == ECONNREFUSED)
            return false;
        char text[512];
        std::snprintf(text, sizeof text, "system error #%d", code);
        SetError(text);
        Close();
        return false;
    }
    // An empty datagram also counts as received: true with PacketSize() 0.
    m_buffer.resize(size_t(received));
    m_buffer.shrink_to_fit();
    return true;
}

std::string OSCUdpSocket::PacketOrigin() const
{
    std::string service;
    const std::string host = NumericHost(m_remoteAddr, &service);
    if (host.empty())
        return host;
    return host + ":" + service;
}

std::string OSCUdpSocket::PacketOriginHost() const
{
    return NumericHost(m_remoteAddr, nullptr);
}

bool OSCUdpSocket::SendPacket(const void* data, size_t size)
{
    if (!IsOk() || m_handle == -1) {
        SetError("not opened..");
        return false;
    }
    if (!data || size == 0)
        return false;
    ssize_t sent;
    // A bound socket has no fixed peer, so it sends to the address stored by the last recvfrom.
    // Before any datagram the family and length are 0 and the send fails.
    if (m_localAddr.ss_family != 0) {
        socklen_t length = sizeof m_remoteAddr;
        if (m_remoteAddr.ss_family == AF_INET)
            length = sizeof(sockaddr_in);
        else if (m_remoteAddr.ss_family == AF_INET6)
            length = sizeof(sockaddr_in6);
        else if (m_remoteAddr.ss_family == 0)
            length = 0;
        sent = ::sendto(m_handle, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_remoteAddr), length);
    } else {
        sent = ::send(m_handle, data, size, MSG_NOSIGNAL);
    }
    return sent == ssize_t(size);
}
