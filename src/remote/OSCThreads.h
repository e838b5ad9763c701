#pragma once

#include "remote/OscTarget.h"
#include "remote/oscpkt.h"
#include "remote/udp.h"

#include <wx/thread.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// Keeps one sender from filling the log: one line per sender per interval (a minute unless given).
class OSCRefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit OSCRefusalLog(Clock::duration interval = std::chrono::minutes(1)) : m_interval(interval) {}

    // Whether to write a line now; `skipped` gets how many were held back for this sender since its last line.
    bool ShouldLog(const std::string& address, Clock::time_point now, size_t* skipped = nullptr);

private:
    struct Entry {
        Clock::time_point logged;
        size_t skipped = 0;
    };
    Clock::duration m_interval;
    std::map<std::string, Entry> m_lastLogged;
};

// Receives OSC datagrams on one UDP port and queues every message of an allowed sender to
// `target` as a wxOSCThreadEvent. Detached; it clears `*owner` under `*ownerLock` as it ends.
class OSCServerThread : public wxThread {
public:
    OSCServerThread(wxEvtHandler* target, int port, const std::vector<qbrOscTarget>& allowedSenders,
                    OSCServerThread** owner, wxCriticalSection* ownerLock);
    ~OSCServerThread() override;

    // Replaces the allowed senders from the next message on; the server rebinds when the list
    // turns empty (this computer only) or stops being empty. Any thread.
    void SetAllowedSenders(const std::vector<qbrOscTarget>& allowedSenders);

protected:
    ExitCode Entry() override;
    ExitCode Serve();
    // Delete() asks the thread to end; the wake-up ends its wait for a datagram.
    void OnDelete() override { Wake(); }

private:
    // Ends the thread's wait for a datagram, so it looks at its stop flag and new senders.
    void Wake();
    void HandlePacket(const OSCAllowedSenders& allowed);
    // Takes a list handed over by SetAllowedSenders; false when the socket could not be bound again.
    bool TakeNewAllowedSenders(std::unique_ptr<OSCAllowedSenders>& allowed);
    // Writes how many messages were dropped for a full queue, at most once a second unless `now`.
    void ReportDrops(bool now);

    wxEvtHandler* m_target;
    const int m_port;
    const std::vector<qbrOscTarget> m_allowedSenders;
    std::mutex m_newSendersLock;
    std::unique_ptr<std::vector<qbrOscTarget>> m_newSenders;
    bool m_boundLoopbackOnly = false;
    OSCServerThread** m_owner;
    wxCriticalSection* m_ownerLock;
    OSCUdpSocket m_socket;
    int m_wakeFd = -1;
    OSCPacketReader m_reader;
    OSCRefusalLog m_refusals;
    OSCRefusalLog m_malformed{std::chrono::seconds(1)};
    // Messages queued to the target and not yet handled there; beyond a bound, messages are dropped.
    std::shared_ptr<std::atomic<size_t>> m_queued = std::make_shared<std::atomic<size_t>>(0);
    size_t m_dropped = 0;
    OSCRefusalLog::Clock::time_point m_lastDropLine{};
};

// What the server queues to its target at most; more is dropped until the target catches up.
constexpr size_t kOSCMaxQueuedMessages = 4096;

// Packs `messages` into bundles of at most 101 messages (time tag "immediately") and sends
// each bundle to every active target (to the first address of its name), resolving names on the
// calling thread. Failures pass silently.
void SendOSCBatch(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets);

// The IPv4 addresses a feedback target's host name stands for; none when it does not resolve. The
// system's resolver unless another is set (tests); an empty function sets the system's again. Any thread.
using OSCResolveFunction = std::function<std::vector<in_addr>(const std::string& host)>;
void SetOSCResolver(OSCResolveFunction resolve);

// A feedback target's name is resolved when the targets are set or changed, on a thread of its own; one
// that did not resolve is tried again at most this often. Until it first resolves, its target gets
// nothing; once it has, a lookup that fails leaves the target the address it had.
constexpr std::chrono::seconds kOSCRetryInterval{5};
// A name that resolves is looked up again this often while feedback goes to it, so that a target whose
// address changes (a new DHCP lease) is followed. Its bundles go to the first address the lookup gives.
constexpr std::chrono::seconds kOSCRefreshInterval{10};

// Feedback batches waiting for the sender thread, with at most `limit` messages in all: beyond it the
// oldest batches are dropped and counted (the newest is always kept). Not locked.
class OSCBatchQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit OSCBatchQueue(size_t limit) : m_limit(limit) {}

    void Push(std::vector<OSCMessage> batch);
    bool Pop(std::vector<OSCMessage>& batch);
    size_t Size() const { return m_batches.size(); }
    size_t Messages() const { return m_messages; }
    // How many batches were dropped since the last report, when a report is due (at most one a minute);
    // else 0.
    size_t TakeDropReport(Clock::time_point now);

private:
    const size_t m_limit;
    std::deque<std::vector<OSCMessage>> m_batches;
    size_t m_messages = 0;
    size_t m_dropped = 0;
    bool m_reported = false;
    Clock::time_point m_lastReport{};
};

// Feedback messages that wait for the sender thread at most (some hundred bytes each).
constexpr size_t kOSCMaxWaitingMessages = 8192;

// Starts a server unless `server` is set; on success `server` points at the running thread.
bool StartOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock, wxEvtHandler* target, int port,
                          const std::vector<qbrOscTarget>& allowedSenders);
// Asks the server to end and returns once it has gone.
void StopOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock);
// Hands a copy of the batch to the one long-lived sender thread, which sends batches in the order they
// came to the targets given with the latest batch; false when that thread could not start.
bool StartOSCSenderThread(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets);
// Messages waiting for the sender thread now.
size_t OSCSenderWaitingMessages();
