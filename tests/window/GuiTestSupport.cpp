/*
 * Runs GUI tests against a real wxWidgets application object without entering its main loop. A
 * global gtest environment brings up wx, a config file in a temporary directory and a log target
 * that stores messages, and takes them down after the last test. In between, tests build a main
 * window whose dialogs are replaced by recording callbacks, pump events by hand and read the
 * shared log lines. Destroying that window also empties the log and the hotkey registry, so the
 * next test starts without leftovers.
 */
#include "GuiTestSupport.h"

#include "audio/AudioFormats.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "app/WorkerThreads.h"
#include "TestSupport.h"
#include "info/WebBrowser.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace guitest {

namespace {

class RecordingLog : public wxLog {
protected:
    // Overriding at record level keeps the bare message, with no time stamp or level prefix, which
    // is what lets LogContains compare whole lines.
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        LogLines().push_back(message);
    }
};

testsupport::TempDir* g_dir = nullptr;
wxString g_configPath;

// A real application object (not started: no OnInit) so that wxGetApp and its registries work.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new testsupport::TempDir;
        // Must precede wxEntryStart, which would otherwise create an application object itself;
        // wxEntryCleanup later deletes this one.
        wxApp::SetInstance(new PellwickWXApp);
        static int argc = 1;
        static char name[] = "mainwindow_tests";
        static char* argv[] = {name, nullptr};
        // Start-up errors (a display that cannot be opened, say) go to stderr, not to a box.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxInitAllImageHandlers();
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        wxTheApp->SetAppName("Quenbar");
        wxTheApp->SetAppDisplayName("Quenbar");
        g_configPath = *g_dir / "Quenbar5.conf";
        delete wxConfigBase::Set(new wxFileConfig("Quenbar", "Pellwick", g_configPath, wxString(),
                                                  wxCONFIG_USE_LOCAL_FILE));
        // Web pages of the tests come from loopback servers only.
        QuenbarModuleWebbrowser::defaultStartPage = "about:blank";
        // Recording starts only here, so start-up messages never reach LogLines.
        delete wxLog::SetActiveTarget(new RecordingLog);
        wxLog::SetLogLevel(wxLOG_Max);
    }
    void TearDown() override
    {
        // Workers still ending log as they go: the log stays until they have, and the statics after.
        WaitForWorkerThreads(testsupport::Scaled(std::chrono::seconds(5)));
        // Destroying a wxFileConfig writes its pending changes, so this has to happen while the
        // temporary directory still exists.
        delete wxConfigBase::Set(nullptr);
        delete wxLog::SetActiveTarget(nullptr);
        wxEntryCleanup();
        WaitForWorkerThreads(testsupport::Scaled(std::chrono::seconds(5)));
        delete g_dir;
    }
};

// Registered during static initialisation, before the tests run; gtest owns and deletes the
// environment.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

std::vector<wxString>& LogLines()
{
    static std::vector<wxString> lines;
    return lines;
}

bool LogContains(const wxString& text)
{
    for (const wxString& line : LogLines()) {
        // Matches the whole line, not a part: with "file missing" logged, asking for "file" gives
        // false.
        if (line == text)
            return true;
    }
    return false;
}

wxString ConfigPath()
{
    return g_configPath;
}

bool YieldOnce()
{
    // With true, a call made while a yield is already running returns false instead of asserting.
    return wxTheApp->Yield(true);
}

void WaitForEvents(std::chrono::milliseconds limit)
{
    // A negative count cast to unsigned long would become a huge timeout.
    if (limit.count() <= 0)
        return;
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
        active->DispatchTimeout(static_cast<unsigned long>(limit.count()));
        return;
    }
    // Without a running loop, a temporary one is made active for a single dispatch; the activator
    // restores the previous state on return.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    loop.DispatchTimeout(static_cast<unsigned long>(limit.count()));
}

void RunFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        YieldOnce();
        // The remainder is recomputed after each pass because a wait ends early when an event
        // arrives: of 50 ms, an event at 20 leaves at most 30. Even a zero duration yields once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        WaitForEvents(left);
    }
}

// Either vector may be null to discard what is recorded. The callbacks keep the raw pointers, so
// the vectors must outlive the frame.
PellwickWXframeMain* MakeMainWindow(std::vector<RecordedMessage>* messages, std::vector<wxString>* prompts)
{
    auto* frame = new PellwickWXframeMain(nullptr, "Quenbar");
    frame->showMessage = [messages](const wxString& text, const wxString& caption) {
        if (messages)
            messages->push_back({text, caption});
    };
    // A show that cannot be saved stays open unless a test answers otherwise.
    frame->askUnsavedShow = [messages](const wxString& text, const wxString& caption) {
        if (messages)
            messages->push_back({text, caption});
        return PellwickWXframeMain::UnsavedShowChoice::Cancel;
    };
    frame->askText = [prompts](const wxString&, const wxString&, const wxString& value) {
        if (prompts)
            prompts->push_back(value);
        // Returning the offered value acts like a user accepting the prompt unchanged.
        return value;
    };
    wxTheApp->SetTopWindow(frame);
    wxGetApp().SetMainWindow(frame);
    return frame;
}

void DestroyMainWindow(PellwickWXframeMain* frame)
{
    delete frame;
    YieldOnce();
    PellwickWXApp& app = wxGetApp();
    // The loop ends only because deleting a hotkey takes it out of the registry.
    while (!app.hotkeyRegistry.empty())
        delete app.hotkeyRegistry.front();
    LogLines().clear();
}

RecordingModule::RecordingModule(wxWindow* parent, const wxString& moduleType, int instance, bool loads)
    : QuenbarModule(parent, instance), m_loads(loads)
{
    type = moduleType;
    title = moduleType == "pplayer" ? "List player" : moduleType;
    paneInfo.CaptionVisible(true).CloseButton(true).MinSize(200, 150).Centre();
}

void RecordingModule::HandleCommand(qbrModuleCommand command)
{
    commands.push_back(command);
}

void UseProgramFormats()
{
    // An add-on is loaded once per process: its rows are taken from the first scan for every later call.
    static std::vector<audioFileFormat> rows;
    static bool scanned = false;
    ClearAudioFormats();
    AddBuiltinAudioFormats();
    // Marks where add-on rows begin: with 5 built-in rows and 8 after the scan, the last 3 are
    // kept.
    const size_t builtIn = GetAudioFormats().size();
    if (!scanned) {
        ScanAudioAddons(wxString(QUENBAR_RUNTIME_DIR) + "/bin");
        rows.assign(GetAudioFormats().begin() + long(builtIn), GetAudioFormats().end());
        scanned = true;
        return;
    }
    std::vector<std::string> texts;
    for (const audioFileFormat& row : rows) {
        texts.push_back(row.description.utf8_string());
        texts.push_back(row.wildcards.utf8_string());
    }
    std::vector<BASS_PLUGINFORM> forms;
    // Pointers are taken only once texts is full, since growth could move the strings. Row 1 uses
    // entries 2 and 3.
    for (size_t i = 0; i < rows.size(); ++i)
        forms.push_back({0, texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    const BASS_PLUGININFO info{0, DWORD(forms.size()), forms.data()};
    AddAddonAudioFormats(&info);
}

} // namespace guitest
