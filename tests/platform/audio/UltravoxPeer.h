// A Shoutcast 2 server stand-in on loopback: it speaks the server side of Ultravox 2.1 (cipher key, XTEA
// credentials, set-up, data and meta-data messages) and answers admin.cgi statistics on the same port.
// It checks every frame and records what a source did, so tests can compare it with what they sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

// Standard XTEA, 32 cycles, deciphering one block (the server's side of the credentials).
void XteaDecipher(uint32_t v[2], const uint32_t key[4]);

class UltravoxPeer {
public:
    struct Session {
        std::vector<uint16_t> order;             // message types before data transfer, in arrival order
        std::map<uint16_t, std::string> setup;   // set-up payloads by type (trailing NULs removed)
        std::string sid, user, password;         // as decrypted
        bool allowed = false, streaming = false, terminated = false, closedAfterTerminate = false;
        size_t dataMessages = 0;
        std::string data;                        // MP3 bytes of the 0x7000 messages
        std::map<uint16_t, std::vector<std::string>> packages; // complete meta-data packages by type
        std::vector<std::string> errors;         // every protocol fault seen
    };

    UltravoxPeer(std::string password, std::string key = "foobar", int listeners = 3);
    ~UltravoxPeer();
    int port() const { return m_port; }
    // The last source connection seen (a copy).
    Session Last();
    int Sessions();
    std::vector<std::string> HttpRequests();

private:
    void Accept();
    void Serve(int fd);
    void ServeHttp(int fd, std::string first);
    void ServeUltravox(int fd, std::string first, Session &s);

    const std::string m_password, m_key;
    const int m_listeners;
    int m_listen = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Session>> m_sessions;
    std::vector<std::string> m_http;
    std::vector<int> m_open;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

} // namespace audiotest
