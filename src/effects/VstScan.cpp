// The VST folder scan: every plug-in file is test-loaded by a probe process on a worker thread; a file
// stays on the blacklist until a test has loaded it.
#include "effects/VstScan.h"

#include "app/WorkerThreads.h"
#include "audio/AudioHelpers.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "effects/PluginCatalogue.h"

#include <wx/config.h>
#include <wx/dir.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/window.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <condition_variable>

extern char **environ;

wxDEFINE_EVENT(EVT_VSTPLUGIN_TESTED, wxCommandEvent);
wxDEFINE_EVENT(EVT_VST_LIST_UPDATE, wxCommandEvent);

namespace {

// Each entry's name is the encoded path of a file and its value the plain path; the scan reads the
// names.
constexpr const char *kBlacklistGroup = "/BlacklistVST";
// Matched against the whole path with case respected, so a folder with such a name excludes the
// files in it too.
const char *const kDeveloperBlacklist[] = {"WaveShell", "NCL EQ"};

// Guards the probe program and the time limit, which are set by one thread and read by the test
// threads.
std::mutex g_settingsMutex;

// The tests that have not reported yet, and the probes that run, so that the program can end them.
std::mutex g_runMutex;
std::condition_variable g_runChanged;
// Counts the test objects from constructor to destructor, so tests that are still waiting for a
// slot are included.
int g_running = 0;
bool g_cancelling = false;
std::set<pid_t> g_children;
wxString g_probeProgram;
int g_probeTimeoutMs = 30000;

// At most one probe per core this process may use.
class ProbeSlots {
public:
    // The affinity mask counts only the cores this process may run on; if it cannot be read, a
    // single probe runs at a time.
    ProbeSlots()
    {
        cpu_set_t set;
        m_free = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
        if (m_free < 1)
            m_free = 1;
    }
    // False when the tests are being cancelled.
    bool Acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition takes g_runMutex while m_mutex is held. Code that needs both must take
        // them in this order, which is why CancelVstTests lets go of g_runMutex before it calls
        // WakeAll.
        m_changed.wait(lock, [this] { return m_free > 0 || Cancelling(); });
        if (Cancelling())
            return false;
        --m_free;
        return true;
    }
    // Taking the mutex closes the gap between a waiter's check of the condition and its sleep;
    // without it the wake-up could fall in between and be lost.
    void WakeAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
    static bool Cancelling()
    {
        std::lock_guard<std::mutex> lock(g_runMutex);
        return g_cancelling;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_free;
        }
        m_changed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_free = 1;
};

// Built on first use, and the language guarantees that this happens once even when several test
// threads arrive together.
ProbeSlots &Slots()
{
    static ProbeSlots slots;
    return slots;
}

// With both flags false the probe was not started, crashed or left with a non-zero exit code; the
// caller treats these alike.
struct ProbeAnswer {
    bool finished = false; // the probe ended by itself with an answer
    bool timedOut = false; // killed at the time limit
    std::string output;
};

// Runs the probe for one file; kills it when it takes longer than the limit.
ProbeAnswer RunProbe(const wxString &program, const wxString &file, int timeoutMs)
{
    ProbeAnswer answer;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of other probes started at the same time. A stray
    // copy of the write end there would hold back the end of file until that other probe ended.
    // The copy made on standard output below does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return answer;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const wxCharBuffer programText = program.utf8_str();
    const wxCharBuffer fileText = file.utf8_str();
    // Whole seconds, always above the limit used here: 30000 ms gives 31. The kill from this side
    // therefore falls due first.
    const std::string seconds = std::to_string(timeoutMs / 1000 + 1);
    char *argv[] = {const_cast<char *>(programText.data()), const_cast<char *>(fileText.data() ? fileText.data() : ""),
                    const_cast<char *>(seconds.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = -1;
    {
        // Starting the probe and recording its pid form one step under the lock. A cancel comes
        // either before it, and no probe starts, or after it, and finds the pid in the set to
        // kill.
        std::lock_guard<std::mutex> lock(g_runMutex);
        if (!g_cancelling) {
            spawned = posix_spawn(&pid, programText.data(), &actions, nullptr, argv, environ);
            if (spawned == 0)
                g_children.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    // This side must give up its write end, or read would never report the end of the output after
    // the probe has gone.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return answer;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        // Worked out anew on each round, so neither a trickle of output nor interrupted waits can
        // extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        // Output past the cap is still read but dropped; if reading stopped, the probe would block
        // on a full pipe.
        if (answer.output.size() < 65536)
            answer.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    // The kill has to come before waitpid, which would otherwise wait for a probe that hangs.
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    // Collects the exit status so that no zombie process remains; a signal that interrupts the
    // wait only repeats it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(g_runMutex);
        g_children.erase(pid);
    }
    answer.timedOut = timedOut;
    answer.finished = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return answer;
}

// Splits the probe's output into lines. Text that is not valid UTF-8 converts to an empty string
// and is then read as Latin-1, where each byte is a character, so a plug-in name in another
// encoding does not lose the answer. The null escape character stops wxSplit from treating
// backslashes specially.
wxArrayString Lines(const std::string &text)
{
    wxArrayString lines;
    wxString all = wxString::FromUTF8(text.c_str());
    if (all.empty() && !text.empty())
        all = wxString(text.c_str(), wxConvISO8859_1);
    for (const wxString &line : wxSplit(all, '\n', '\0'))
        lines.Add(line);
    return lines;
}

void RemoveBlacklistEntry(const wxString &path)
{
    // False means no store is created just for this; without one there is nothing to remove.
    wxConfigBase *config = wxConfigBase::Get(false);
    if (!config)
        return;
    const wxString previous = config->GetPath();
    config->SetPath("/");
    const wxString entry = wxString(kBlacklistGroup) + "/" + BlacklistEntryName(path);
    // The group is kept here even if this was its last entry; the block below removes it once it
    // is empty.
    if (config->HasEntry(entry))
        config->DeleteEntry(entry, false);
    if (config->HasGroup(kBlacklistGroup)) {
        config->SetPath(kBlacklistGroup);
        const bool empty = config->GetNumberOfEntries(false) == 0 && config->GetNumberOfGroups(false) == 0;
        config->SetPath("/");
        if (empty)
            config->DeleteGroup(kBlacklistGroup);
    }
    config->SetPath(previous);
}

} // namespace

void SetVstProbeProgram(const wxString &path)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_probeProgram = path;
}

wxString GetVstProbeProgram()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (!g_probeProgram.empty())
        return g_probeProgram;
    return wxGetApp().GetProgramFolder() + "/quenbar-vstprobe";
}

void SetVstProbeTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_probeTimeoutMs = milliseconds;
}

// The encoding keeps slashes out of the name, since the store would take them as group separators.
// The percent sign is itself encoded, as %25, so decoding is unambiguous. Example: "/a b.so"
// becomes "%2Fa%20b.so".
wxString BlacklistEntryName(const wxString &path)
{
    // Everything but letters, digits and a few marks is written as %XX of its UTF-8 bytes.
    wxString name;
    const wxScopedCharBuffer bytes = path.utf8_str();
    for (size_t i = 0; i < bytes.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes.data()[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_')
            name += wxUniChar(c);
        else
            name += wxString::Format("%%%02X", c);
    }
    return name;
}

// The reverse of BlacklistEntryName. The bytes are gathered first and decoded as UTF-8 at the end,
// because one character may span several %XX groups. A percent sign without two hex digits after
// it is kept as it stands.
wxString BlacklistEntryPath(const wxString &entryName)
{
    std::string bytes;
    const wxString &n = entryName;
    for (size_t i = 0; i < n.length(); ++i) {
        long value = 0;
        if (n[i] == '%' && i + 2 < n.length() + 0 && n.Mid(i + 1, 2).ToLong(&value, 16)) {
            bytes += static_cast<char>(value);
            i += 2;
        } else {
            bytes += static_cast<char>(static_cast<wxChar>(n[i]));
        }
    }
    return wxString::FromUTF8(bytes.c_str());
}

// Meant for the two codes of a test that gave no answer; each code other than the timeout reads as
// a crash.
wxString VstProbeFailureText(int code)
{
    return code == kVstResultTimedOut ? _("Test timed out") : _("Test crashed");
}

// Uses the first two decimal digits: 2400 gives "2.4" and 1000 gives "1.0". Zero gives an empty
// text, and the caller then leaves the version out.
wxString VstVersionText(long version)
{
    if (version == 0)
        return wxString();
    const wxString digits = wxString::Format("%ld", version).Left(2);
    return digits.Left(1) + "." + digits.Mid(1);
}

// Lists the plug-in files and starts one test thread for each that is not excluded, without
// waiting for them. The entries begin as unusable and are completed later by OnPluginTestResult.
// Returns the number of files listed, the excluded ones included.
int ScanVSTPlugins(wxWindow *notifyWindow)
{
    PellwickWXApp &app = wxGetApp();
    Log("Scanning VST-Plugins");
    app.m_vstPlugins.clear();
    app.SetVstListWindow(notifyWindow);

    wxConfigBase *config = wxConfigBase::Get();
    // A snapshot of the blacklist from before this scan. It must be read before the first test
    // object is made, because each of those adds its own file to the same group.
    wxArrayString prior;
    config->SetPath("/");
    if (config->HasGroup(kBlacklistGroup)) {
        config->SetPath(kBlacklistGroup);
        wxString name;
        long cookie = 0;
        for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie))
            prior.Add(BlacklistEntryPath(name));
        config->SetPath("/");
    }

    wxArrayString files;
    if (!app.m_vstFolder.empty() && wxDir::Exists(app.m_vstFolder))
        files = ListFilesBelow(app.m_vstFolder, "*.so");

    for (const wxString &file : files) {
        availablePlugin entry;
        entry.type = 1;
        entry.name = "???";
        entry.path = file;
        wxString reason;
        bool test = true;
        for (const char *word : kDeveloperBlacklist) {
            if (file.Contains(word)) {
                reason = _("Blacklisted by developer");
                test = false;
                break;
            }
        }
        for (const wxString &name : prior) {
            // A match anywhere in the path is enough. If both lists match, the reason from the
            // prior scan replaces the developer's.
            if (file.Contains(name)) {
                reason = _("Blacklisted by prior scan");
                test = false;
                break;
            }
        }
        if (test) {
            entry.status = _("Test not completed");
            auto *thread = new LoadVSTPluginThread(file, notifyWindow);
            if (thread->Run() != wxTHREAD_NO_ERROR) {
                Log("Could not start the test of " + file);
                // A detached thread deletes itself only if it ran, so this one is deleted here.
                // Its destructor reports no result because `started` is still false, and the file
                // stays on the blacklist.
                delete thread;
            }
        } else {
            entry.status = reason + " (" + _("Test not performed") + ")";
        }
        // A quick test may end before this line, but its result waits in the application's event
        // queue and finds the entry in the list when it is handled.
        app.m_vstPlugins.push_back(entry);
        if (notifyWindow) {
            wxCommandEvent event(EVT_VST_LIST_UPDATE, -1);
            event.SetString("updated");
            notifyWindow->GetEventHandler()->ProcessEvent(event);
        }
    }
    config->SetPath("/");
    return static_cast<int>(app.m_vstPlugins.size());
}

// Ends the running tests and waits for their threads. The flag goes up under the same lock as the
// kills, so no new probe slips in; threads waiting for a slot are then woken and give up.
void CancelVstTests()
{
    {
        std::lock_guard<std::mutex> lock(g_runMutex);
        g_cancelling = true;
        for (pid_t pid : g_children)
            kill(pid, SIGKILL);
    }
    Slots().WakeAll();
    {
        std::unique_lock<std::mutex> lock(g_runMutex);
        // The wait ends after ten seconds at the latest, even if a test thread is stuck. The flag
        // is lowered afterwards so that a later scan can run tests again.
        g_runChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_running == 0; });
        g_cancelling = false;
    }
    // The tests' log lines wait for the GUI thread: they go out while the program's log still exists.
    if (wxThread::IsMain())
        wxLog::FlushActive();
}

// Rebuilds both catalogues. Without a window there are no list updates, but the test results still
// reach the application's list.
int ScanAudioPlugins()
{
    FillBassPluginList();
    return ScanVSTPlugins(nullptr);
}

LoadVSTPluginThread::LoadVSTPluginThread(const wxString &file, wxWindow *window)
    : wxThread(wxTHREAD_DETACHED), path(file), notifyWindow(window)
{
    {
        // Counted here and not in Entry, so that CancelVstTests also waits for threads that have
        // been created but have not begun to run.
        std::lock_guard<std::mutex> lock(g_runMutex);
        ++g_running;
    }
    Log("Creating LoadVSTPluginThread for " + path);
    // From now on the file counts as blacklisted until a test has loaded it.
    wxConfigBase *config = wxConfigBase::Get();
    config->Write(wxString(kBlacklistGroup) + "/" + BlacklistEntryName(path), path);
    // Written out before the thread starts, so the entry is already stored if the program ends in
    // the middle of the test.
    config->Flush();
    config->SetPath("/");
}

// Runs the probe and turns its answer into `result` and `resultCode`; the destructor sends them. A
// good answer has at least six lines: "ok", name, version, vendor, instrument flag, editor flag.
// For "ok", "Echo", "2400", "V", "0", "1" the result is "Echo (VST 2.4, V)" with code 0.
wxThread::ExitCode LoadVSTPluginThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "VST plug-in test",
        [&]() -> ExitCode {
            started = true;
            Log("Try loading " + path);
            wxString program;
            int timeoutMs = 0;
            {
                // The lock must be gone before GetVstProbeProgram is called, as that takes the
                // same mutex and a second lock by this thread would deadlock.
                std::lock_guard<std::mutex> lock(g_settingsMutex);
                timeoutMs = g_probeTimeoutMs;
            }
            program = GetVstProbeProgram();
            ProbeAnswer answer;
            // When the tests are cancelled no slot is granted and the answer stays unfinished.
            if (Slots().Acquire()) {
                struct Held {
                    ~Held() { Slots().Release(); } // also when the probe throws: the next file may run
                } held;
                answer = RunProbe(program, path, timeoutMs);
            }
            const wxArrayString lines = Lines(answer.output);
            if (!answer.finished || lines.empty()) {
                resultCode = answer.timedOut ? kVstResultTimedOut : kVstResultCrashed;
                Log("Could not load VST plugin " + path + ": " + VstProbeFailureText(resultCode));
                return nullptr;
            }
            if (lines[0] != "ok") {
                // A refusal carries its error code on the second line; the general failure code
                // stands in when that line is missing or is not a number.
                long code = kVstResultFailed;
                if (lines.size() < 2 || !lines[1].ToLong(&code))
                    code = kVstResultFailed;
                resultCode = static_cast<int>(code);
                Log("Could not load VST plugin " + path + ": " + GetBassErrorText(resultCode));
                return nullptr;
            }
            if (lines.size() < 6) {
                resultCode = kVstResultFailed;
                Log("Could not load VST plugin " + path + ": " + GetBassErrorText(resultCode));
                return nullptr;
            }
            Log("Successful loaded " + path);
            long version = 0;
            lines[2].ToLong(&version);
            const wxString versionText = VstVersionText(version);
            const wxString vendor = lines[3];
            result = lines[1] + " (VST";
            if (!versionText.empty())
                result += " " + versionText;
            if (!vendor.empty())
                result += ", " + vendor;
            result += ")";
            // The instrument flag is checked first, so an instrument without an editor is reported
            // as an instrument.
            if (lines[4] == "1")
                resultCode = kVstResultInstrument;
            else if (lines[5] != "1")
                resultCode = kVstResultNoEditor;
            else
                resultCode = 0;
            return nullptr;
        },
        [&]() -> ExitCode {
            resultCode = kVstResultFailed;
            return nullptr;
        });
}

// The flag is read and the count lowered under one lock. Once the count reaches zero,
// CancelVstTests clears the flag, so a thread that read it later would take itself for an ordinary
// test and still report. Results travel as queued events because this runs on the worker thread,
// while the list and the windows belong to the GUI thread.
LoadVSTPluginThread::~LoadVSTPluginThread()
{
    Log("Deleting LoadVSTPluginThread for " + path);
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(g_runMutex);
        cancelled = g_cancelling;
        --g_running;
    }
    g_runChanged.notify_all();
    // A cancelled test reports nothing: its file stays on the blacklist as after a crash.
    if (cancelled || !started || !wxTheApp)
        return;
    auto *tested = new wxCommandEvent(EVT_VSTPLUGIN_TESTED, -1);
    tested->SetString(path + ";" + result);
    tested->SetInt(resultCode);
    // Tells the receiver where the path ends, since the path itself may contain the separator.
    tested->SetExtraLong(static_cast<long>(path.length()));
    wxTheApp->QueueEvent(tested);
    if (notifyWindow) {
        // The application hands it on only while that window still exists.
        auto *updated = new wxCommandEvent(EVT_VST_LIST_UPDATE, -1);
        updated->SetString("updated");
        updated->SetClientData(notifyWindow);
        wxTheApp->QueueEvent(updated);
    }
}

// Keeps one window as the receiver of list updates and watches for its destruction; the watch on
// the previous window is removed first. Null ends the updates.
void PellwickWXApp::SetVstListWindow(wxWindow *window)
{
    if (m_vstListWindow == window)
        return;
    if (m_vstListWindow)
        m_vstListWindow->Unbind(wxEVT_DESTROY, &PellwickWXApp::OnVstListWindowDestroy, this);
    m_vstListWindow = window;
    if (window)
        window->Bind(wxEVT_DESTROY, &PellwickWXApp::OnVstListWindowDestroy, this);
}

void PellwickWXApp::OnVstListWindowDestroy(wxWindowDestroyEvent &event)
{
    // Destroy events of child windows travel up to their parents, so only the event of the window
    // itself clears the pointer.
    if (event.GetEventObject() == m_vstListWindow)
        m_vstListWindow = nullptr;
    event.Skip();
}

void PellwickWXApp::OnVstListUpdate(wxCommandEvent &event)
{
    wxWindow *target = static_cast<wxWindow *>(event.GetClientData());
    // The pointer in a queued event may be older than the window's end, so it is compared before
    // it is used. After the window has gone or been replaced, the update is dropped.
    if (!target || target != m_vstListWindow)
        return;
    wxCommandEvent forwarded(EVT_VST_LIST_UPDATE, -1);
    forwarded.SetString(event.GetString());
    target->GetEventHandler()->ProcessEvent(forwarded);
}

void PellwickWXApp::OnPluginTestResult(wxCommandEvent &event)
{
    const wxString text = event.GetString();
    // The path's length comes with the event, so a path holding ";" is split where it ends.
    long length = event.GetExtraLong();
    // For "/v/a;b.so" the length is 9 and the character at 9 is the separator, whereas a plain
    // search would cut at 4. The search is used only when the length does not fit the text.
    if (length <= 0 || static_cast<size_t>(length) >= text.length() || text[static_cast<size_t>(length)] != ';')
        length = text.Find(';');
    if (length == wxNOT_FOUND)
        return;
    const wxString file = text.Left(static_cast<size_t>(length));
    const wxString result = text.Mid(static_cast<size_t>(length) + 1);
    const int code = event.GetInt();
    // Loaded (usable or refused): the file leaves the blacklist.
    if (code == 0 || code == kVstResultInstrument || code == kVstResultNoEditor)
        RemoveBlacklistEntry(file);
    for (availablePlugin &entry : m_vstPlugins) {
        if (entry.path != file)
            continue;
        entry.name = result;
        // A test that never returned says so, never that it returned correctly.
        if (code == kVstResultCrashed || code == kVstResultTimedOut) {
            entry.usable = false;
            entry.status = VstProbeFailureText(code);
            break;
        }
        if (code == 0) {
            entry.usable = true;
            entry.status = _("No known error");
        } else {
            // Instruments and plug-ins without an editor land here too: they have left the
            // blacklist and are tested again at the next scan, but GetPluginChoices leaves them
            // out.
            entry.usable = false;
            entry.status = GetBassErrorText(code);
        }
        entry.status += wxString(" (") + _("Test returned correctly") + ")";
        break;
    }
}
