#pragma once

// The UDP socket that carries OSC packets, over POSIX sockets. No toolkit dependency.

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <vector>

class OSCUdpSocket {
public:
    OSCUdpSocket();
    ~OSCUdpSocket();
    OSCUdpSocket(const OSCUdpSocket&) = delete;
    OSCUdpSocket& operator=(const OSCUdpSocket&) = delete;

    bool IsOk() const { return m_errorMessage.empty(); }
    // Empty while the socket is usable, otherwise its first error.
    const std::string& ErrorMessage() const { return m_errorMessage; }

    void Close();
    // Binds to `port` on the numeric IPv4 `address`, or on every local one when it is empty; returns
    // whether a socket is open.
    bool BindTo(int port, const std::string& address = std::string());
    // Connects to `host`:`port`; returns whether a socket is open.
    bool ConnectTo(const std::string& host, int port);

    // Waits at most `timeoutMs` (-1: without end) for a datagram; true when one arrived. A readable `wakeFd`
    // ends the wait early without reading it.
    bool ReceiveNextPacket(int timeoutMs, int wakeFd = -1);
    const char* PacketData() const { return m_buffer.data(); }
    size_t PacketSize() const { return m_buffer.size(); }
    // The sender of the last datagram as "host:port" (both numeric), or empty before any.
    std::string PacketOrigin() const;
    // The sender's numeric address alone, or empty before any datagram.
    std::string PacketOriginHost() const;

    // Hands the bytes to the network; false for no data and for a socket that is not open.
    bool SendPacket(const void* data, size_t size);

private:
    bool OpenSocket(const std::string& host, int port, bool connectToHost);
    void SetError(const std::string& text)
    {
        if (m_errorMessage.empty())
            m_errorMessage = text;
    }

    std::string m_errorMessage;
    int m_handle = -1;
    sockaddr_storage m_localAddr{};
    sockaddr_storage m_remoteAddr{};
    std::vector<char> m_buffer;
};
