#include "remote/OSCThreads.h"

#include "app/WorkerThreads.h"
#include "remote/OSCEvent.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <wx/event.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// While drops wait to be reported the server wakes this often; otherwise only for a datagram or a wake-up.
constexpr int kDropReportWaitMs = 1000;
// Without a wake-up descriptor the server looks at its stop flag this often.
constexpr int kNoWakeWaitMs = 30;
constexpr size_t kMessagesPerBundle = 101;
// Past this many remembered senders, the ones not logged within the interval are forgotten.
constexpr size_t kRefusalMemory = 1024;

// Told when a server thread has cleared its owner's pointer. Never destroyed: a detached thread may end
// after the program's statics are gone.
std::mutex& ServerEndedMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& ServerEnded()
{
    static auto* ended = new std::condition_variable;
    return *ended;
}

// Every numeric address `host` stands for, as getnameinfo writes it.
std::vector<std::string> ResolveHost(const std::string& host)
{
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return addresses;
    for (addrinfo* r = results; r; r = r->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(r->ai_addr, r->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.emplace_back(text);
    }
    freeaddrinfo(results);
    return addresses;
}

} // namespace

// ---------------------------------------------------------------------------- OSCAllowedSenders

OSCAllowedSenders::OSCAllowedSenders(const std::vector<qbrOscTarget>& list) : m_loopbackOnly(list.empty())
{
    for (const qbrOscTarget& entry : list) {
        if (!entry.active)
            continue;
        const wxString host = entry.host.Strip(wxString::both);
        if (host.IsSameAs("localhost", false)) {
            m_addresses.insert("127.0.0.1");
            m_addresses.insert("::1");
            continue;
        }
        for (const std::string& address : ResolveHost(std::string(host.mb_str(wxConvLibc))))
            m_addresses.insert(address);
    }
}

bool OSCAllowedSenders::Allows(const std::string& address) const
{
    if (m_loopbackOnly)
        return IsLoopback(address);
    return m_addresses.count(address) > 0;
}

bool OSCAllowedSenders::IsLoopback(const std::string& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// ---------------------------------------------------------------------------- OSCRefusalLog

bool OSCRefusalLog::ShouldLog(const std::string& address, Clock::time_point now, size_t* skipped)
{
    auto found = m_lastLogged.find(address);
    if (found != m_lastLogged.end() && now - found->second.logged < m_interval) {
        ++found->second.skipped;
        return false;
    }
    if (found == m_lastLogged.end() && m_lastLogged.size() >= kRefusalMemory) {
        for (auto it = m_lastLogged.begin(); it != m_lastLogged.end();)
            it = now - it->second.logged >= m_interval ? m_lastLogged.erase(it) : std::next(it);
        // Every remembered sender is recent: a flood of forged addresses is not worth a line each.
        if (m_lastLogged.size() >= kRefusalMemory)
            return false;
    }
    Entry& entry = m_lastLogged[address];
    if (skipped)
        *skipped = entry.skipped;
    entry.logged = now;
    entry.skipped = 0;
    return true;
}

// ---------------------------------------------------------------------------- OSCServerThread

OSCServerThread::OSCServerThread(wxEvtHandler* target, int port, const std::vector<qbrOscTarget>& allowedSenders,
                                 OSCServerThread** owner, wxCriticalSection* ownerLock)
    : wxThread(wxTHREAD_DETACHED), m_target(target), m_port(port), m_allowedSenders(allowedSenders), m_owner(owner),
      m_ownerLock(ownerLock), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

OSCServerThread::~OSCServerThread()
{
    m_socket.Close();
    // The owner reads and deletes through this pointer under the same lock.
    {
        wxCriticalSectionLocker lock(*m_ownerLock);
        if (*m_owner == this)
            *m_owner = nullptr;
    }
    // Closed after the owner let go: a stopper wakes the thread while holding the lock.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    // Taken once: a stopper that saw the pointer set is waiting by now and hears this.
    { std::lock_guard<std::mutex> ended(ServerEndedMutex()); }
    ServerEnded().notify_all();
}

wxThread::ExitCode OSCServerThread::Entry()
{
    CountWorkerThread();
    return RunWorker("OSC server", [this] { return Serve(); }, [] { return ExitCode(nullptr); });
}

wxThread::ExitCode OSCServerThread::Serve()
{
    auto allowed = std::make_unique<OSCAllowedSenders>(m_allowedSenders);

    // With no allowed senders listed only local programs may send: nothing else can reach the port.
    m_boundLoopbackOnly = m_allowedSenders.empty();
    m_socket.BindTo(m_port, m_boundLoopbackOnly ? "127.0.0.1" : "");
    if (!m_socket.IsOk()) {
        Log(wxString::Format("Error opening port %d for osc server: %s\n", m_port,
                             wxString(m_socket.ErrorMessage().c_str(), wxConvLibc)),
            1);
        return 0;
    }
    Log(wxString::Format("OSC Server started on port %d", m_port));

    while (m_socket.IsOk()) {
        if (TestDestroy()) {
            ReportDrops(true);
            return 0;
        }
        if (!TakeNewAllowedSenders(allowed))
            break;
        const int wait = m_wakeFd < 0 ? kNoWakeWaitMs : m_dropped > 0 ? kDropReportWaitMs : -1;
        if (m_socket.ReceiveNextPacket(wait, m_wakeFd))
            HandlePacket(*allowed);
        else if (m_wakeFd >= 0) {
            uint64_t count;
            while (::read(m_wakeFd, &count, sizeof count) > 0) {
            }
        }
        ReportDrops(false);
    }
    ReportDrops(true);
    Log(wxString::Format("OSCServerThread::Entry: OSC server on port %d stopped: %s", m_port,
                         wxString(m_socket.ErrorMessage().c_str(), wxConvLibc)),
        1);
    return 0;
}

void OSCServerThread::SetAllowedSenders(const std::vector<qbrOscTarget>& allowedSenders)
{
    {
        std::lock_guard<std::mutex> lock(m_newSendersLock);
        m_newSenders = std::make_unique<std::vector<qbrOscTarget>>(allowedSenders);
    }
    Wake();
}

void OSCServerThread::Wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // Full only when wake-ups are already waiting: the thread wakes anyway.
    }
}

bool OSCServerThread::TakeNewAllowedSenders(std::unique_ptr<OSCAllowedSenders>& allowed)
{
    std::unique_ptr<std::vector<qbrOscTarget>> list;
    {
        std::lock_guard<std::mutex> lock(m_newSendersLock);
        list = std::move(m_newSenders);
    }
    if (!list)
        return true;
    // Host names are resolved here, off the GUI thread.
    allowed = std::make_unique<OSCAllowedSenders>(*list);
    if (list->empty() == m_boundLoopbackOnly)
        return true;
    m_boundLoopbackOnly = list->empty();
    m_socket.BindTo(m_port, m_boundLoopbackOnly ? "127.0.0.1" : "");
    return m_socket.IsOk();
}

void OSCServerThread::HandlePacket(const OSCAllowedSenders& allowed)
{
    // Every message of a datagram has the same sender, so it is checked before any decoding.
    const std::string sender = m_socket.PacketOriginHost();
    if (!allowed.Allows(sender)) {
        if (m_refusals.ShouldLog(sender, OSCRefusalLog::Clock::now()))
            Log("app: OSC message from sender which is not in the list of allowed senders");
        return;
    }

    m_reader.Init(m_socket.PacketData(), m_socket.PacketSize());
    if (!m_reader.IsOk()) {
        // A status line: a warning would open a box in front of the operator for every bad datagram.
        size_t skipped = 0;
        if (m_malformed.ShouldLog(sender, OSCRefusalLog::Clock::now(), &skipped)) {
            wxString line = wxString::Format("OSCServerThread::Entry: dropped a malformed OSC packet of %zu bytes from %s "
                                             "(error %d)",
                                             m_socket.PacketSize(), wxString(m_socket.PacketOrigin()), m_reader.Error());
            if (skipped > 0)
                line += wxString::Format(", and %zu more from this sender since the last such line", skipped);
            Log(line);
        }
        return;
    }
    while (const OSCMessage* message = m_reader.PopMessage()) {
        if (TerminationRequested())
            return; // the program is ending: nothing more is queued
        if (m_queued->load() >= kOSCMaxQueuedMessages) {
            ++m_dropped;
            continue;
        }
        auto* event = new wxOSCThreadEvent(EVT_OSC_THREAD, -1);
        event->message = *message;
        event->ticket.Attach(m_queued);
        m_target->QueueEvent(event);
    }
}

void OSCServerThread::ReportDrops(bool now)
{
    if (m_dropped == 0)
        return;
    const auto time = OSCRefusalLog::Clock::now();
    if (!now && time - m_lastDropLine < std::chrono::seconds(1))
        return;
    Log(wxString::Format("OSCServerThread::Entry: dropped %zu OSC messages: they arrive faster than they are handled",
                         m_dropped));
    m_dropped = 0;
    m_lastDropLine = time;
}

// ---------------------------------------------------------------------------- OSCBatchQueue

void OSCBatchQueue::Push(std::vector<OSCMessage> batch)
{
    m_messages += batch.size();
    m_batches.push_back(std::move(batch));
    while (m_batches.size() > 1 && m_messages > m_limit) {
        m_messages -= m_batches.front().size();
        m_batches.pop_front();
        ++m_dropped;
    }
}

bool OSCBatchQueue::Pop(std::vector<OSCMessage>& batch)
{
    if (m_batches.empty())
        return false;
    batch = std::move(m_batches.front());
    m_batches.pop_front();
    m_messages -= batch.size();
    return true;
}

size_t OSCBatchQueue::TakeDropReport(Clock::time_point now)
{
    if (m_dropped == 0 || (m_reported && now - m_lastReport < std::chrono::minutes(1)))
        return 0;
    const size_t dropped = m_dropped;
    m_dropped = 0;
    m_reported = true;
    m_lastReport = now;
    return dropped;
}

namespace {

// ---------------------------------------------------------------------------- names

std::mutex& ResolverLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

OSCResolveFunction& Resolver()
{
    static auto* resolve = new OSCResolveFunction;
    return *resolve;
}

std::vector<in_addr> SystemResolve(const std::string& host)
{
    std::vector<in_addr> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return addresses;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr;
        const bool known = std::any_of(addresses.begin(), addresses.end(),
                                       [&](const in_addr& a) { return a.s_addr == address.s_addr; });
        if (!known)
            addresses.push_back(address);
    }
    freeaddrinfo(results);
    return addresses;
}

// A numeric address needs no lookup.
bool NumericAddress(const std::string& host, in_addr& address)
{
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

std::vector<in_addr> Resolve(const std::string& host)
{
    in_addr numeric;
    if (NumericAddress(host, numeric))
        return {numeric};
    OSCResolveFunction resolve;
    {
        std::lock_guard<std::mutex> lock(ResolverLock());
        resolve = Resolver();
    }
    return resolve ? resolve(host) : SystemResolve(host);
}

std::string HostBytes(const wxString& host)
{
    const wxScopedCharBuffer bytes = host.mb_str(wxConvLibc);
    return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

wxString AddressText(const in_addr& address)
{
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text) ? wxString(text) : wxString("?");
}

struct Destination {
    in_addr address;
    int port;
};

// Sends every bundle of the batch to every destination, a fresh socket per destination and bundle.
void SendBundles(const std::vector<OSCMessage>& messages, const std::vector<Destination>& destinations)
{
    for (size_t first = 0; first < messages.size(); first += kMessagesPerBundle) {
        const size_t last = std::min(messages.size(), first + kMessagesPerBundle);
        OSCPacketWriter writer;
        writer.StartBundle(kOSCImmediately);
        for (size_t i = first; i < last; ++i)
            writer.AddMessage(messages[i]);
        writer.EndBundle();
        if (!writer.IsOk())
            continue;
        for (const Destination& destination : destinations) {
            char text[INET_ADDRSTRLEN];
            if (!inet_ntop(AF_INET, &destination.address, text, sizeof text))
                continue;
            OSCUdpSocket socket;
            if (socket.ConnectTo(text, destination.port))
                socket.SendPacket(writer.PacketData(), writer.PacketSize());
        }
    }
}

// ---------------------------------------------------------------------------- sender

// One thread sends every batch in turn; it waits for work and lives as long as the program. The names of
// the targets are resolved on threads of their own, so a lookup that never ends holds up nothing.
class OSCSender {
public:
    using Clock = std::chrono::steady_clock;

    bool Queue(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started) {
            try {
                std::thread([this] {
                    RunWorker("OSC feedback", [this] { Run(); }, [this] {
                        // The next batch starts a sender again.
                        std::lock_guard<std::mutex> again(m_lock);
                        m_started = false;
                    });
                }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            m_started = true;
        }
        UpdateTargets(targets, Clock::now());
        m_batches.Push(messages);
        m_ready.notify_one();
        return true;
    }

    size_t Waiting()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches.Messages();
    }

private:
    struct Host {
        enum class State { looking, resolved, failed } state = State::looking;
        // While resolved: the first address the last lookup that answered gave.
        in_addr address{};
        bool numeric = false;
        Clock::time_point tried{};
        bool lookupRunning = false;
        // The last lookup failed; logged once for a run of failures.
        bool failing = false;
        // Of the lookup whose answer counts.
        uint64_t lookup = 0;
    };

    // Whether the name is due for another lookup: a name that failed is tried again sooner than one
    // that resolves is refreshed.
    static bool LookupDue(const Host& entry, Clock::time_point now)
    {
        if (entry.numeric || entry.lookupRunning)
            return false;
        const bool retry = entry.failing || entry.state != Host::State::resolved;
        return now - entry.tried >= (retry ? Clock::duration(kOSCRetryInterval) : Clock::duration(kOSCRefreshInterval));
    }

    static bool SameTargets(const std::vector<qbrOscTarget>& a, const std::vector<qbrOscTarget>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const qbrOscTarget& x, const qbrOscTarget& y) {
            return x.host == y.host && x.port == y.port && x.active == y.active;
        });
    }

    // Under m_lock. Names new to the list are looked up now, the others once they are due again.
    void UpdateTargets(const std::vector<qbrOscTarget>& targets, Clock::time_point now)
    {
        if (!SameTargets(targets, m_targets)) {
            m_targets = targets;
            std::set<std::string> named;
            for (const qbrOscTarget& target : m_targets)
                if (target.active)
                    named.insert(HostBytes(target.host));
            for (auto it = m_hosts.begin(); it != m_hosts.end();)
                it = named.count(it->first) ? std::next(it) : m_hosts.erase(it);
        }
        for (const qbrOscTarget& target : m_targets) {
            if (!target.active)
                continue;
            const std::string host = HostBytes(target.host);
            if (host.empty())
                continue;
            auto found = m_hosts.find(host);
            if (found == m_hosts.end()) {
                Host& entry = m_hosts[host];
                in_addr numeric;
                if (NumericAddress(host, numeric)) {
                    entry.state = Host::State::resolved;
                    entry.address = numeric;
                    entry.numeric = true;
                } else {
                    StartLookup(host, entry, now);
                }
            } else if (LookupDue(found->second, now)) {
                StartLookup(host, found->second, now);
            }
        }
    }

    // Under m_lock.
    void StartLookup(const std::string& host, Host& entry, Clock::time_point now)
    {
        entry.lookupRunning = true;
        entry.tried = now;
        entry.lookup = ++m_lookups;
        const uint64_t lookup = entry.lookup;
        try {
            std::thread([this, host, lookup] {
                RunWorker("Looking up an OSC target", [&] { Looked(host, lookup, Resolve(host)); },
                          [&] { Looked(host, lookup, {}); });
            }).detach();
        } catch (const std::system_error&) {
            // A name that resolved keeps its address; it is tried again when due.
            entry.lookupRunning = false;
            if (entry.state != Host::State::resolved)
                entry.state = Host::State::failed;
        }
    }

    // On the lookup's thread.
    void Looked(const std::string& host, uint64_t lookup, std::vector<in_addr> addresses)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_hosts.find(host);
        if (found == m_hosts.end() || found->second.lookup != lookup)
            return; // the target went meanwhile
        Host& entry = found->second;
        entry.lookupRunning = false;
        entry.tried = Clock::now();
        const wxString name(host.c_str(), wxConvLibc);
        if (addresses.empty()) {
            // A name server that fails for a moment must not cut off a target that was reachable.
            const bool known = entry.state == Host::State::resolved;
            if (!known)
                entry.state = Host::State::failed;
            if (!entry.failing && known)
                Log(wxString::Format("OSC feedback: the target host '%s' could not be resolved again; its feedback "
                                     "goes on to %s, and the name is tried again every %d s",
                                     name, AddressText(entry.address), int(kOSCRetryInterval.count())));
            else if (!entry.failing)
                Log(wxString::Format("OSC feedback: the target host '%s' could not be resolved; it is tried again "
                                     "every %d s and gets nothing until then",
                                     name, int(kOSCRetryInterval.count())));
            entry.failing = true;
            return;
        }
        // Of several addresses one is used, the first: a target is one receiver, not every address it has.
        const in_addr first = addresses.front();
        const bool moved = entry.state == Host::State::resolved && entry.address.s_addr != first.s_addr;
        if (entry.failing)
            Log(wxString::Format("OSC feedback: the target host '%s' resolves now, to %s", name, AddressText(first)));
        else if (moved)
            Log(wxString::Format("OSC feedback: the target host '%s' moved from %s to %s", name,
                                 AddressText(entry.address), AddressText(first)));
        entry.state = Host::State::resolved;
        entry.address = first;
        entry.failing = false;
    }

    // Under m_lock.
    std::vector<Destination> Destinations() const
    {
        std::vector<Destination> destinations;
        for (const qbrOscTarget& target : m_targets) {
            if (!target.active)
                continue;
            auto found = m_hosts.find(HostBytes(target.host));
            if (found == m_hosts.end() || found->second.state != Host::State::resolved)
                continue;
            destinations.push_back({found->second.address, target.port});
        }
        return destinations;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        std::vector<OSCMessage> batch;
        for (;;) {
            m_ready.wait(lock, [this] { return m_batches.Size() > 0; });
            m_batches.Pop(batch);
            const std::vector<Destination> destinations = Destinations();
            const size_t dropped = m_batches.TakeDropReport(Clock::now());
            lock.unlock();
            if (dropped > 0)
                Log(wxString::Format("OSC feedback: dropped %zu batches that waited too long to be sent", dropped));
            SendBundles(batch, destinations);
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    OSCBatchQueue m_batches{kOSCMaxWaitingMessages};
    std::vector<qbrOscTarget> m_targets;
    std::map<std::string, Host> m_hosts;
    uint64_t m_lookups = 0;
    bool m_started = false;
};

// Never destroyed: its threads outlive the program's statics.
OSCSender& Sender()
{
    static auto* sender = new OSCSender;
    return *sender;
}

} // namespace

void SetOSCResolver(OSCResolveFunction resolve)
{
    std::lock_guard<std::mutex> lock(ResolverLock());
    Resolver() = std::move(resolve);
}

void SendOSCBatch(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets)
{
    std::vector<Destination> destinations;
    for (const qbrOscTarget& target : targets) {
        const std::string host = HostBytes(target.host);
        if (!target.active || host.empty())
            continue;
        const std::vector<in_addr> addresses = Resolve(host);
        if (!addresses.empty())
            destinations.push_back({addresses.front(), target.port});
    }
    SendBundles(messages, destinations);
}

// ---------------------------------------------------------------------------- control

bool StartOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock, wxEvtHandler* target, int port,
                          const std::vector<qbrOscTarget>& allowedSenders)
{
    if (!target)
        return false;
    OSCServerThread* thread;
    {
        wxCriticalSectionLocker locker(lock);
        if (server)
            return false;
        thread = new OSCServerThread(target, port, allowedSenders, &server, &lock);
        server = thread;
    }
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // A thread that never ran is deleted here; its destructor clears `server`.
        delete thread;
        return false;
    }
    return true;
}

void StopOSCServerThread(OSCServerThread*& server, wxCriticalSection& lock)
{
    {
        wxCriticalSectionLocker locker(lock);
        if (server && server->Delete() != wxTHREAD_NO_ERROR)
            Log("Can't delete the thread!", 1);
    }
    std::unique_lock<std::mutex> ended(ServerEndedMutex());
    ServerEnded().wait(ended, [&] {
        wxCriticalSectionLocker locker(lock);
        return !server;
    });
}

bool StartOSCSenderThread(const std::vector<OSCMessage>& messages, const std::vector<qbrOscTarget>& targets)
{
    return Sender().Queue(messages, targets);
}

size_t OSCSenderWaitingMessages()
{
    return Sender().Waiting();
}
