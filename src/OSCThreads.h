#pragma once

#include "OscTarget.h"
#include "oscpkt/oscpkt.h"
#include "oscpkt/udp.h"

#include <wx/thread.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

class wxEvtHandler;

// Which senders the OSC server obeys. An empty list admits loopback senders only; otherwise
// only the addresses of active entries, with host names resolved when the list is built.
class OSCAllowedSenders {
public:
    explicit OSCAllowedSenders(const std::vector<qbrOscTarget>& list);

    // `address` is a numeric address as the socket reports it ("127.0.0.1", "::1").
    bool Allows(const std::string& address) const;

    static bool IsLoopback(const std::string& address);

private:
    bool m_loopbackOnly;
    std::set<std::string> m_addresses;
};

// Keeps a refused sender from filling the log: one line per sender per minute.
class OSCRefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    bool ShouldLog(const std::string& address, Clock::time_point now);

private:
    std::map<std::string, Clock::time_point> m_lastLogged;
};

// Receives OSC datagrams on one UDP port and queues every message of an allowed sender to
// `target` as a wxOSCThreadEvent. Detached; it clears `*owner` under `*ownerLock` as it ends.
class OSCServerThread : public wxThread {
public:
    OSCServerThread(wxEvtHandler* target, int port, const std::vector<qbrOscTarget>& allowedSenders,
                    OSCServerThread** owner, wxCriticalSection* ownerLock);
    ~OSCServerThread() override;

protected:
    ExitCode Entry() override;

private:
    void HandlePacket(const OSCAllowedSenders& allowed);

    wxEvtHandler* m_target;
    const int m_port;
    const std::vector<qbrOscTarget> m_allowedSenders;
    OSCServerThread** m_owner;
    wxCriticalSection* m_ownerLock;
    OSCUdpSocket m_socket;
    OSCPacketReader m_reader;
    OSCRefusalLog m_refusals;
};

// Sends one batch of messages to every active target and ends. Detached.
class OSCSenderThread : public wxThread {
public:
    OSCSenderThread(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets);

protected:
    ExitCode Entry() override;

private:
    const std::vector<OSCMessage> m_messages;
    const std::vector<qbrOscTarget> m_targets;
};

// Packs `messages` into bundles of at most 101 messages (time tag "immediately") and sends
// each bundle to every active target. Failures pass silently.
void SendOSCBatch(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets);

// Starts a server unless `server` is set; on success `server` points at the running thread.
bool StartOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock, wxEvtHandler* target, int port,
                          const std::vector<qbrOscTarget>& allowedSenders);
// Asks the server to end and returns once it has gone.
void StopOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock);
// Runs one sender thread for a copy of the batch; false when the thread could not start.
bool StartOSCSenderThread(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets);
