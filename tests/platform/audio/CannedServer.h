// A station on loopback for the engine's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace audiotest {

// A one-shot server on loopback: answers every connection with `head` and then `body`, a block at a time.
// With `keepOpen` the connection stays open after the body, sending `filler` over and over if there is one.
class CannedServer {
public:
    CannedServer(std::string head, std::string body, bool keepOpen = false, std::string filler = "")
        : m_head(std::move(head)), m_body(std::move(body)), m_filler(std::move(filler)), m_keepOpen(keepOpen)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t size = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &size);
        port = ntohs(addr.sin_port);
        listen(m_fd, 4);
        m_thread = std::thread([this] { Run(); });
    }
    ~CannedServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int port = 0;

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept(m_fd, nullptr, nullptr);
            char request[4096];
            recv(c, request, sizeof request, 0);
            send(c, m_head.data(), m_head.size(), MSG_NOSIGNAL);
            for (size_t at = 0; at < m_body.size() && !m_stop; at += 4096) {
                send(c, m_body.data() + at, std::min<size_t>(4096, m_body.size() - at), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            while (m_keepOpen && !m_stop) {
                if (!m_filler.empty())
                    send(c, m_filler.data(), m_filler.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            close(c);
        }
    }
    std::string m_head, m_body, m_filler;
    bool m_keepOpen;
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace audiotest
