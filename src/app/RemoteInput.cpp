#include "app/RemoteInput.h"

#include "app/GuiWake.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <wx/defs.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace {

int g_remoteDepth = 0;
// The stamp of the queued command being handled; 0 for none.
uint64_t g_currentStamp = 0;
// The open box that remote input raised, and the depth and stamp to go back to when it closes.
wxDialog* g_remoteBox = nullptr;
int g_depthOutsideBox = 0;
uint64_t g_stampOutsideBox = 0;

// What is known of a waiting arrival.
enum class Kind : uint8_t { OnItsWay, StartsSound, SetsState };

// The log line of the last Panic, held until the arrivals before it that were still on their way have
// been handed over (or thrown away).
struct PanicReport {
    bool open = false;
    uint64_t from = 0;
    uint64_t before = 0;
    size_t sound = 0;
    size_t state = 0;
};

// Stamps of the arrivals that wait. Taken on the producers' threads and the GUI thread.
struct Arrivals {
    std::mutex lock;
    uint64_t next = 1;
    std::map<uint64_t, Kind> waiting;
    // Every arrival stamped below this came before a Panic.
    std::atomic<uint64_t> droppedBefore{0};
    PanicReport report;
};

// Never destroyed: producer threads may stamp while the program's statics go.
Arrivals& TheArrivals()
{
    static auto* arrivals = new Arrivals;
    return *arrivals;
}

// A waiting command and what carries it out.
struct WaitingCommand {
    RemoteArrival arrival;
    std::function<void()> run;
};

std::deque<WaitingCommand> g_waiting;
size_t g_overflow = 0;
std::chrono::steady_clock::time_point g_lastOverflowLine{};

// How long waiting commands run in one turn of the event loop before the toolkit's work comes again.
constexpr auto kTurn = std::chrono::milliseconds(5);

void ReportOverflow(bool now)
{
    if (g_overflow == 0)
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - g_lastOverflowLine < std::chrono::seconds(1))
        return;
    Log(wxString::Format("app: dropped %zu remote commands: they arrive faster than they are handled", g_overflow));
    g_overflow = 0;
    g_lastOverflowLine = time;
}

void Carry(WaitingCommand& command)
{
    command.arrival.Release();
    RemoteInputScope remote(command.arrival);
    command.run();
}

void RunWaiting();

// At the priority of the toolkit's own queued events (G_PRIORITY_LOW): input, timers and drawing go first.
GuiWake& WaitingWake()
{
    static GuiWake wake(&RunWaiting, G_PRIORITY_LOW);
    return wake;
}

void RunWaiting()
{
    const auto start = std::chrono::steady_clock::now();
    while (!g_waiting.empty()) {
        // Commands queued behind a termination signal would hold up the close.
        if (TerminationRequested()) {
            g_waiting.clear();
            return;
        }
        // Taken off first: the command may run a modal box, whose loop runs more of them.
        WaitingCommand command = std::move(g_waiting.front());
        g_waiting.pop_front();
        if (command.arrival.Dropped())
            continue;
        Carry(command);
        if (std::chrono::steady_clock::now() - start >= kTurn)
            break;
    }
    if (g_waiting.empty())
        ReportOverflow(true);
    else
        WaitingWake().Wake();
}

wxString ReportLine(const PanicReport& report)
{
    return wxString::Format("app: Panic dropped %zu remote commands that had arrived before it and would start "
                            "sound; %zu that set state run after it",
                            report.sound, report.state);
}

// Logs the last Panic's counts once nothing before it is still on its way.
void FinishPanicReport()
{
    Arrivals& arrivals = TheArrivals();
    PanicReport report;
    {
        std::lock_guard<std::mutex> lock(arrivals.lock);
        if (!arrivals.report.open)
            return;
        const auto end = arrivals.waiting.lower_bound(arrivals.report.before);
        for (auto it = arrivals.waiting.lower_bound(arrivals.report.from); it != end; ++it) {
            if (it->second == Kind::OnItsWay)
                return;
        }
        report = arrivals.report;
        arrivals.report = PanicReport();
    }
    if (report.sound + report.state > 0)
        Log(ReportLine(report));
}

wxString BoxText(wxDialog* box)
{
    wxString text = box->GetTitle();
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(box)) {
        text += ": " + message->GetMessage();
        if (!message->GetExtendedMessage().empty())
            text += " " + message->GetExtendedMessage();
    }
    text.Replace("\n", " ");
    return text;
}

} // namespace

RemoteArrival::RemoteArrival()
{
    Arrivals& arrivals = TheArrivals();
    std::lock_guard<std::mutex> lock(arrivals.lock);
    m_stamp = arrivals.next++;
    arrivals.waiting.emplace(m_stamp, Kind::OnItsWay);
}

RemoteArrival& RemoteArrival::operator=(const RemoteArrival& other)
{
    if (this != &other) {
        Release();
        m_stamp = other.m_stamp;
        m_setsState = other.m_setsState;
    }
    return *this;
}

RemoteArrival& RemoteArrival::operator=(RemoteArrival&& other) noexcept
{
    if (this != &other) {
        Release();
        m_stamp = other.m_stamp;
        m_waiting = other.m_waiting;
        m_setsState = other.m_setsState;
        other.m_waiting = false;
    }
    return *this;
}

RemoteArrival::~RemoteArrival()
{
    Release();
}

void RemoteArrival::SetKind(RemoteCommandKind kind)
{
    m_setsState = kind == RemoteCommandKind::SetsState;
    if (!m_waiting)
        return;
    Arrivals& arrivals = TheArrivals();
    std::lock_guard<std::mutex> lock(arrivals.lock);
    const auto it = arrivals.waiting.find(m_stamp);
    if (it == arrivals.waiting.end() || it->second != Kind::OnItsWay)
        return;
    it->second = m_setsState ? Kind::SetsState : Kind::StartsSound;
    PanicReport& report = arrivals.report;
    // Still on its way when the last Panic came: counted now.
    if (report.open && m_stamp >= report.from && m_stamp < report.before)
        ++(m_setsState ? report.state : report.sound);
}

void RemoteArrival::Release()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    Arrivals& arrivals = TheArrivals();
    std::lock_guard<std::mutex> lock(arrivals.lock);
    arrivals.waiting.erase(m_stamp);
}

bool RemoteArrival::BeforePanic() const
{
    return m_stamp < TheArrivals().droppedBefore.load();
}

bool RemoteArrival::Dropped() const
{
    return !m_setsState && BeforePanic();
}

RemoteInputScope::RemoteInputScope(bool remote) : m_remote(remote), m_outerStamp(g_currentStamp)
{
    if (m_remote) {
        ++g_remoteDepth;
        g_currentStamp = 0;
    }
}

RemoteInputScope::RemoteInputScope(const RemoteArrival& arrival) : m_remote(true), m_outerStamp(g_currentStamp)
{
    ++g_remoteDepth;
    g_currentStamp = arrival.Stamp();
}

RemoteInputScope::~RemoteInputScope()
{
    if (!m_remote)
        return;
    if (g_remoteDepth > 0)
        --g_remoteDepth;
    g_currentStamp = m_outerStamp;
}

bool RemoteCommandBeforePanic()
{
    return g_currentStamp != 0 && g_currentStamp < TheArrivals().droppedBefore.load();
}

bool HandlingRemoteInput()
{
    return g_remoteDepth > 0;
}

int EnterModalBox(wxDialog* box)
{
    if (g_remoteDepth == 0)
        return wxID_NONE;
    if (g_remoteBox) {
        // A status line: an error line would itself come up as a box.
        Log("app: a box from remote input was not shown because another one is open: " + BoxText(box));
        return wxID_CANCEL;
    }
    // What runs inside the box's loop is remote input only if it comes from there itself.
    g_remoteBox = box;
    g_depthOutsideBox = g_remoteDepth;
    g_remoteDepth = 0;
    g_stampOutsideBox = g_currentStamp;
    g_currentStamp = 0;
    return wxID_NONE;
}

void ExitModalBox(wxDialog* box)
{
    if (!box || box != g_remoteBox)
        return;
    g_remoteBox = nullptr;
    g_remoteDepth = g_depthOutsideBox;
    g_depthOutsideBox = 0;
    g_currentStamp = g_stampOutsideBox;
    g_stampOutsideBox = 0;
}

void RunRemoteCommand(RemoteArrival arrival, bool more, bool panic, std::function<void()> run)
{
    RunRemoteCommand(std::move(arrival), more, panic, RemoteCommandKind::StartsSound, std::move(run));
}

void RunRemoteCommand(RemoteArrival arrival, bool more, bool panic, RemoteCommandKind kind,
                      std::function<void()> run)
{
    arrival.SetKind(kind);
    if (arrival.Dropped()) {
        arrival.Release();
        FinishPanicReport();
        return;
    }
    FinishPanicReport();
    if (panic || (g_waiting.empty() && !more)) {
        WaitingCommand command{std::move(arrival), std::move(run)};
        Carry(command);
        return;
    }
    // Those a Panic dropped make room: they would only be skipped.
    if (g_waiting.size() >= kMaxWaitingRemoteCommands)
        g_waiting.erase(std::remove_if(g_waiting.begin(), g_waiting.end(),
                                       [](const WaitingCommand& command) { return command.arrival.Dropped(); }),
                        g_waiting.end());
    if (g_waiting.size() >= kMaxWaitingRemoteCommands) {
        ++g_overflow;
        ReportOverflow(false);
        return;
    }
    g_waiting.push_back({std::move(arrival), std::move(run)});
    WaitingWake().Wake();
}

size_t WaitingRemoteCommands()
{
    return g_waiting.size();
}

size_t DropRemoteInputBeforePanic()
{
    Arrivals& arrivals = TheArrivals();
    size_t waited = 0;
    {
        std::lock_guard<std::mutex> lock(arrivals.lock);
        const uint64_t before = g_currentStamp != 0 ? g_currentStamp : arrivals.next;
        const uint64_t earlier = arrivals.droppedBefore.load();
        if (before <= earlier)
            return 0;
        // A Panic whose line still waits for what was on its way is told in the same line.
        PanicReport report = arrivals.report;
        if (!report.open)
            report.from = earlier;
        report.open = true;
        report.before = before;
        // Those an earlier Panic dropped are not counted again.
        const auto end = arrivals.waiting.lower_bound(before);
        for (auto it = arrivals.waiting.lower_bound(earlier); it != end; ++it) {
            ++waited;
            if (it->second == Kind::StartsSound)
                ++report.sound;
            else if (it->second == Kind::SetsState)
                ++report.state;
        }
        arrivals.droppedBefore = before;
        arrivals.report = report;
    }
    FinishPanicReport();
    return waited;
}
