#include "app/QuenbarApp.h"
#include "effects/VstScan.h"

#include "window/ArtProvider.h"
#include "app/ConfigStore.h"
#include "window/DialogProgress.h"
#include "show/Eventset.h"
#include "window/MainFrame.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "app/RemoteInput.h"
#include "window/QuenbarModule.h"
#include "midi/MidiEvent.h"
#include "midi/MidiManager.h"

#include <wx/artprov.h>
#include <wx/choice.h>
#include <wx/cmdline.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/config.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/preferences.h>
#include <wx/socket.h>
#include <wx/stdpaths.h>
#include <wx/textfile.h>

#include <glib-object.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

wxIMPLEMENT_APP_NO_MAIN(PellwickWXApp);

namespace {

constexpr int kVersionMajor = 5;
constexpr int kVersionMinor = 3;
constexpr int kVersionRelease = 1;
constexpr int kVersionBuild = 0;

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "v", "version", "shows version information", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

// Prints the version and leaves it in "versioninfo" beside the executable.
void ReportVersion(const wxString& programFolder)
{
    const wxString text = QuenbarVersionString(false, false);
    std::fputs(("\n" + text + "\n").utf8_str(), stdout);
    std::fflush(stdout);

    const wxString path = programFolder + "/versioninfo";
    if (wxFileExists(path))
        wxRemoveFile(path);
    wxTextFile file;
    if (file.Create(path)) {
        file.AddLine(text);
        file.Write();
        file.Close();
    }
}

} // namespace

wxString QuenbarVersionString(bool withPlatform, bool fourPart)
{
    if (fourPart)
        return wxString::Format("%d.%d.%d.%d", kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild);
    wxString text = wxString::Format("%d.%d.%d", kVersionMajor, kVersionMinor, kVersionRelease);
    if (withPlatform)
        text += " " + wxString(_("for")) + " Linux";
    return text;
}

CommandLineResult HandleCommandLine(int argc, char** argv, const wxString& programFolder)
{
    if (!wxMessageOutput::Get())
        wxMessageOutput::Set(new wxMessageOutputStderr);
    wxCmdLineParser parser(kCommandLine, argc, argv);
    switch (parser.Parse(true)) {
    case -1:
        return CommandLineResult::Exit;
    case 0:
        break;
    default:
        return CommandLineResult::Error;
    }
    if (parser.Found("v")) {
        ReportVersion(programFolder);
        return CommandLineResult::Exit;
    }
    return CommandLineResult::Continue;
}

namespace {

// The folder a path names once links are resolved; the path itself when that fails.
std::string RealFolder(const wxString& path)
{
    char resolved[PATH_MAX];
    const wxCharBuffer name = path.fn_str();
    if (name.data() && realpath(name.data(), resolved))
        return resolved;
    return std::string(path.utf8_string());
}

class FolderLister : public wxDirTraverser {
public:
    FolderLister(wxArrayString& files, std::set<std::string>& seen) : m_files(files), m_seen(seen) {}
    wxDirTraverseResult OnFile(const wxString& name) override
    {
        m_files.Add(name);
        return wxDIR_CONTINUE;
    }
    wxDirTraverseResult OnDir(const wxString& name) override
    {
        return m_seen.insert(RealFolder(name)).second ? wxDIR_CONTINUE : wxDIR_IGNORE;
    }

private:
    wxArrayString& m_files;
    std::set<std::string>& m_seen;
};

} // namespace

wxArrayString ListFilesBelow(const wxString& folder, const wxString& filespec)
{
    wxArrayString files;
    std::set<std::string> seen{RealFolder(folder)};
    FolderLister lister(files, seen);
    wxDir dir(folder);
    if (dir.IsOpened())
        dir.Traverse(lister, filespec, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    return files;
}

void CopyFolderTree(const wxString& source, const wxString& destination)
{
    wxArrayString files;
    if (!wxDir::Exists(source))
        return;
    wxDir::GetAllFiles(source, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    for (const wxString& file : files) {
        wxFileName relative(file);
        relative.MakeRelativeTo(source);
        wxFileName target(destination + "/" + relative.GetFullPath());
        target.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        wxFileName::Mkdir(target.GetPath(), 0777, wxPATH_MKDIR_FULL);
        wxCopyFile(file, target.GetFullPath(), true);
    }
}

PellwickWXApp::PellwickWXApp()
{
    // Before any file name is converted: names that are not UTF-8 must still open their files.
    UseLosslessFileNames();
}

PellwickWXApp::~PellwickWXApp() = default;

wxString PellwickWXApp::GetVersionString(bool withPlatform, bool fourPart) const
{
    return QuenbarVersionString(withPlatform, fourPart);
}

void PellwickWXApp::Log(const wxString& message, int type) const
{
    ::Log(message, type);
}

void PellwickWXApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    parser.SetDesc(kCommandLine);
}

bool PellwickWXApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!parser.Found("v"))
        return true;
    ReportVersion(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath(wxPATH_GET_VOLUME));
    return false;
}

void PellwickWXApp::SetProgressText(const wxString& text)
{
    if (m_progress)
        m_progress->Update(0, 0, text);
}

// The per-user data folder in the XDG layout: $XDG_DATA_HOME (or ~/.local/share) and the application name.
wxString PellwickWXApp::GetUserDataFolder() const
{
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || base.empty())
        base = wxFileName::GetHomeDir() + "/.local/share";
    return base + "/" + GetAppName();
}

void PellwickWXApp::InitLogFile()
{
    const wxString folder = GetUserDataFolder();
    wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    wxFileName path(folder + "/" + GetAppName() + ".log");
    path.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    m_logFilePath = path.GetFullPath();
    OpenLogFile(m_logFilePath);
}

void PellwickWXApp::InitLocale(const wxString& baseFolder)
{
    const int language = wxLocale::GetSystemLanguage();
    if (language != wxLANGUAGE_UNKNOWN && wxLocale::IsAvailable(language)) {
        m_locale = new wxLocale(language, wxLOCALE_LOAD_DEFAULT);
        wxLocale::AddCatalogLookupPathPrefix(baseFolder + "/locale");
        m_locale->AddCatalog("wx");
        m_locale->AddCatalog("pwwx");
        if (!m_locale->IsOk()) {
            wxMessageBox("selected language is wrong", "Message", wxOK | wxCENTRE);
            delete m_locale;
            m_locale = new wxLocale(wxLANGUAGE_ENGLISH_UK, wxLOCALE_LOAD_DEFAULT);
        }
    } else {
        wxMessageBox("The selected language is not supported by your system.\nTry installing support for this "
                     "language!",
                     "Message", wxOK | wxCENTRE);
        m_locale = new wxLocale(wxLANGUAGE_ENGLISH_UK, wxLOCALE_LOAD_DEFAULT);
    }
}

void PellwickWXApp::CopySampleDataOnFirstRun()
{
    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    if (config->HasEntry("lastset") || config->HasGroup("lastset"))
        return;
    const wxString text = wxString(_("Copying sample files")) + " ...";
    SetProgressText(text);
    Log(text);
    wxFileName source(m_programFolder + "/../sampledata", "");
    source.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    CopyFolderTree(source.GetPath(), m_documentsFolder);
}

void PellwickWXApp::InitHelp()
{
    SetProgressText(_("Initializing help system ..."));
    m_help = new wxHtmlHelpController(wxHF_DEFAULT_STYLE, nullptr);
    m_help->AddBook(wxFileName(m_helpFolder + "/help.htb"));
    m_help->UseConfig(wxConfigBase::Get(), "helpsystem");
    m_help->SetTitleFormat(GetAppName() + " - " + _("Online-Help") + " - %s");
}

void PellwickWXApp::ReadInstallationSettings()
{
    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    m_recordingMp3Bitrate = config->Read("recording_mp3_bitrate", "192");
    m_oscPort = config->ReadLong("osc_port", 8000);
    m_oscEnabled = config->ReadBool("osc_enable", false);

    m_oscTargets = ReadOscTargets(config, "osctargets", true);
    if (m_oscTargets.empty())
        m_oscTargets.push_back(qbrOscTarget{});
    m_oscAllowedSenders = ReadOscTargets(config, "oscinputfilters", false);
    config->SetPath("/");
}

namespace {

std::atomic<bool> g_terminationRequested{false};
struct sigaction g_loopTermHandler;
struct sigaction g_loopIntHandler;
struct sigaction g_loopHupHandler;

// Runs in the signal handler: notes the signal, then hands it on to the main loop's own handler.
void NoteTerminationSignal(int signal, siginfo_t* info, void* context)
{
    g_terminationRequested.store(true);
    const struct sigaction& next = signal == SIGTERM  ? g_loopTermHandler
                                   : signal == SIGHUP ? g_loopHupHandler
                                                      : g_loopIntHandler;
    if (next.sa_flags & SA_SIGINFO) {
        if (next.sa_sigaction)
            next.sa_sigaction(signal, info, context);
    } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
        next.sa_handler(signal);
    }
}

// A hang-up that the program was started to ignore (nohup) stays ignored.
bool HangUpIgnored()
{
    static const bool ignored = [] {
        struct sigaction current {};
        return sigaction(SIGHUP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
               current.sa_handler == SIG_IGN;
    }();
    return ignored;
}

// The main loop sees a signal only between two events; a flood of queued commands would keep it
// from ever getting there, so the signal is also noted at once.
void WatchTerminationSignals()
{
    struct sigaction action {};
    action.sa_sigaction = &NoteTerminationSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &g_loopTermHandler);
    sigaction(SIGINT, &action, &g_loopIntHandler);
    if (!HangUpIgnored())
        sigaction(SIGHUP, &action, &g_loopHupHandler);
}

} // namespace

bool TerminationRequested()
{
    return g_terminationRequested.load();
}

int PellwickWXApp::OnTerminateSignal(void*)
{
    PellwickWXApp& app = wxGetApp();
    if (app.m_terminating) {
        // A second signal changes nothing: the close under way completes.
        app.Log("app: termination signal while closing; the close under way goes on");
        return G_SOURCE_CONTINUE;
    }
    app.m_terminating = true;
    app.Log("app: closing on a termination signal");
    // A load under way stops at its next step, without saving anything.
    if (app.m_mainWindow)
        app.m_mainWindow->RequestForcedClose();
    OnTerminationTick(nullptr);
    g_timeout_add(50, &PellwickWXApp::OnTerminationTick, nullptr);
    return G_SOURCE_CONTINUE;
}

namespace {

// Every modal box on the screen, the toolkit's native ones (message boxes, file selectors) included.
// Once the program ends on a signal, no new box opens: it answers "cancel" at once.
class ModalBoxes : public wxModalDialogHook {
public:
    std::vector<wxDialog*> open;
    bool refuseNew = false;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (refuseNew)
            return wxID_CANCEL;
        // Remote input opens at most one box at a time.
        const int answer = EnterModalBox(dialog);
        if (answer != wxID_NONE)
            return answer;
        open.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        ExitModalBox(dialog);
        open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
    }
};

ModalBoxes& OpenModalBoxes()
{
    static ModalBoxes boxes;
    return boxes;
}

// Answers every open box with "cancel", so that the code that opened it goes on and returns.
void EndModalBoxes()
{
    const std::vector<wxDialog*> open = OpenModalBoxes().open;
    for (wxDialog* dialog : open) {
        if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        } else if (GObject* native = G_OBJECT(dialog->GetHandle())) {
            // A native box runs its own loop, which ends with its "response" signal (-4: closed by the window
            // manager, which the toolkit reports as cancel).
            g_signal_emit_by_name(native, "response", -4);
        }
    }
}

// Takes down every popup menu on the screen. A window's popup menu runs a loop of its own inside the
// handler that opened it, which goes on with that window and its menu once the menu is gone.
void CancelPopupMenus()
{
    GList* windows = gtk_window_list_toplevels();
    // Held while the menus' handlers run.
    for (GList* item = windows; item; item = item->next)
        g_object_ref(item->data);
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child))
            gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    }
    g_list_free_full(windows, g_object_unref);
}

} // namespace

int PellwickWXApp::OnTerminationTick(void*)
{
    PellwickWXApp& app = wxGetApp();
    OpenModalBoxes().refuseNew = true;
    EndModalBoxes();
    CancelPopupMenus();
    // Start-up not finished, or a box, popup menu or progress step still unwinding: the next tick tries again.
    // Inside a loop that an event handler runs (a popup menu's) the close would destroy the windows that
    // handler goes on with.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || !loop->IsMain() || loop->IsYielding() || !OpenModalBoxes().open.empty() || g_main_depth() > 1)
        return G_SOURCE_CONTINUE;
    if (!app.m_mainWindow) {
        app.ExitMainLoop();
        return G_SOURCE_CONTINUE;
    }
    if (app.m_mainWindow->IsEventsetBusy() || app.m_mainWindow->IsBeingDeleted())
        return G_SOURCE_CONTINUE;
    app.m_mainWindow->Close(true);
    // Deferred deletions run at idle time, which a signal alone does not start.
    app.WakeUpIdle();
    return G_SOURCE_CONTINUE;
}

bool PellwickWXApp::OnInit()
{
    m_mainWindow = nullptr;
#ifdef NDEBUG
    // A failed check of the toolkit is logged; a release build never stops at a box for it.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ::Log(wxString::Format("app: failed check %s in %s (%s:%d) %s", cond, func, file, line, msg), 0);
    });
#endif

    if (!wxApp::OnInit())
        return false;

    SetAppName("Quenbar");
    SetAppDisplayName("Quenbar");
    SetVendorName("Pellwick");
    SetVendorDisplayName("Pellwick");
    wxInitAllImageHandlers();
    wxLog::SetLogLevel(wxLOG_Max);
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);

    InitLogFile();

    m_programFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath(wxPATH_GET_VOLUME);
    wxFileName base(m_programFolder, "");
    base.RemoveLastDir();
    const wxString baseFolder = base.GetPath(wxPATH_GET_VOLUME);

    Log("------------------------------> Starting " +
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetFullName() + " " + GetVersionString(true, true));

    wxConfigBase::Set(CreateConfigStore(GetAppName(), GetVendorName()));

    wxString library = wxGetLibraryVersionInfo().ToString();
    library.Replace("\n\n", "\n");
    library.Replace("\n", "; ");
    Log("Using " + library);

    m_documentsFolder = wxStandardPaths::Get().GetDocumentsDir() + "/" + GetAppName();
    wxFileName::Mkdir(m_documentsFolder, 0777, wxPATH_MKDIR_FULL);

    m_buttonTabHeight = -1;
    wxSocketBase::Initialize();

    InitLocale(baseFolder);
    m_resourceFolder = baseFolder + "/res";
    m_helpFolder = baseFolder + "/doc/" + m_locale->GetCanonicalName().Left(2);
    m_iconArchivePrefix = m_resourceFolder + "/std.art#zip:";
    m_vstFolder = "/usr/lib/vst";
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxArtProvider::Push(new QuenbarArtprovider);
    wxArtProvider::PushBack(new QuenbarArtproviderNotFound);

    m_progress = new qbrDialogProgress(nullptr);
    m_progress->ShowProgress();
    m_progress->Update();
    SetProgressText(" \n" + GetAppDisplayName() + " ...");

    CopySampleDataOnFirstRun();
    InitHelp();

    SetProgressText(wxString(_("Initializing main window")) + " ...");
    m_mainWindow = new PellwickWXframeMain(nullptr, GetAppDisplayName());
    m_mainWindow->Disable();
    m_mainWindow->SetIcon(wxArtProvider::GetIcon("aaaa", wxART_OTHER));
    SetTopWindow(m_mainWindow);
    // A session that ends (or a test harness) closes the program the way its window would.
    OpenModalBoxes().Register();
    g_unix_signal_add(SIGTERM, &PellwickWXApp::OnTerminateSignal, nullptr);
    g_unix_signal_add(SIGINT, &PellwickWXApp::OnTerminateSignal, nullptr);
    // The terminal the program was started from has closed.
    if (!HangUpIgnored())
        g_unix_signal_add(SIGHUP, &PellwickWXApp::OnTerminateSignal, nullptr);
    WatchTerminationSignals();

    SetProgressText(wxString(_("Initializing audio hardware")) + " ...");
    InitBass();
    if (!InitSoundHardware())
        return false;
    CreatePreviewBus();

    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    m_buttonTabHeight = config->ReadLong("jplayer_tabheight", -1);
    m_vstFolder = config->Read("path_vst", m_vstFolder);

    SetProgressText(wxString(_("Scanning for audio plugins")) + " ...");
    Bind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, this);
    Bind(EVT_VST_LIST_UPDATE, &PellwickWXApp::OnVstListUpdate, this);
    ScanAudioPlugins();
    config->SetPath("/");

    ReadInstallationSettings();

    SetProgressText(wxString(_("Initializing MIDI system")) + " ...");
    config->SetPath("/");
    const bool midiOn = config->ReadBool("midi_status", false);
    const wxString midiInput = config->Read("midi_input", wxString());
    const wxString midiOutput = config->Read("midi_output", wxString());
    midiPortManager = new midiManager(midiOn, midiInput, midiOutput);
    Bind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, this);
    // The OSC server queues to the main window, so it has to end before the window does.
    m_mainWindow->Bind(wxEVT_DESTROY, &PellwickWXApp::OnMainWindowDestroy, this);
    if (m_oscEnabled)
        StartOSCServer();
    m_mainWindow->FollowOscSetting();

    config->SetPath("/");
    wxString lastset = config->Read("lastset", wxString());
    if (lastset.empty()) {
        lastset = m_documentsFolder + "/sample.eventset";
        Log("app: Trying to load sample eventset at " + lastset + " because no last eventsets found.");
    }
    // Loading hides the progress window and enables the main window, whatever its result.
    m_mainWindow->LoadEventset(lastset);

    m_mainWindow->ShowMainWindow();
    config->SetPath("/");
    if (config->ReadBool("fullscreen", false))
        m_mainWindow->SetFullscreen(true);
    else if (config->ReadBool("maximized", false))
        m_mainWindow->Maximize();

    Bind(EVT_MIXERCHANNEL_VOLUME_CHANGED, &PellwickWXApp::OnChannelVolumeChanged, this);
    Bind(EVT_MIXERCHANNEL_CREATED, &PellwickWXApp::OnChannelCreated, this);
    Bind(EVT_MIXERCHANNEL_DELETED, &PellwickWXApp::OnChannelRemoved, this);
    return true;
}

int PellwickWXApp::OnExit()
{
    StopOSCServer();
    CancelVstTests();
    for (void (*task)() : m_exitTasks)
        task();
    // Normally done when the main window closed; this covers a window destroyed without closing.
    ShutDownAudio();
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        config->SetPath("/");
        if (midiPortManager) {
            config->Write("midi_input", midiPortManager->GetInputPortName());
            config->Write("midi_output", midiPortManager->GetOutputPortName());
            config->Write("midi_status", midiPortManager->GetStatus() > 0);
        }
    }
    delete midiPortManager;
    midiPortManager = nullptr;
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        config->SetPath("/");
        WriteOscTargets(config, "osctargets", m_oscTargets, true);
        WriteOscTargets(config, "oscinputfilters", m_oscAllowedSenders, false);
    }
    if (m_eventsetDatabase.IsOpen()) {
        m_eventsetDatabase.Close();
        Log("app::OnExit: close database");
    }
    Log("app::OnExit: at end of OnExit .. Bye!\n");
    return wxApp::OnExit();
}

bool PellwickWXApp::IsEventsetLoaded() const
{
    return m_mainWindow && m_mainWindow->eventsetLoaded;
}

// Eventset schema and upgrade; the shared playlists and notes.

wxString PellwickWXApp::CreateEventset(const wxString& file)
{
    return CreateEventsetFile(file);
}

int PellwickWXApp::UpgradeEventset(int version)
{
    return UpgradeEventsetDatabase(m_eventsetDatabase, version, _("Button player"));
}

void PellwickWXApp::DeletePlaylist(qbrPlaylist* playlist)
{
    qbrUserPrompt& prompt = userPrompt ? *userPrompt : MessageBoxPrompt();
    if (!m_showLists.DetachPlaylist(playlist, prompt))
        return;
    ForgetTracks(playlist->tracks);
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->OnPlaylistDeleted(playlist);
    delete playlist;
}

void PellwickWXApp::RefreshPlaylistPlayers(qbrPlaylist* playlist)
{
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->OnPlaylistChanged(playlist);
}

void PellwickWXApp::UpdatePlaylistPlayers()
{
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->OnPlaylistsChanged();
}

void PellwickWXApp::ForgetTracks(const std::vector<qbrAudioTrack*>& tracks)
{
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->ForgetTracks(tracks);
}

bool PellwickWXApp::SetNoteText(const wxString& title, const wxString& text)
{
    if (!m_showLists.SetNoteText(title, text))
        return false;
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->OnNoteTextChanged(title);
    return true;
}

void PellwickWXApp::RefreshNotepads()
{
    m_showLists.SortNotes();
    for (QuenbarModule* module : GetModulesByType(wxString()))
        module->OnNotesChanged();
}

bool PellwickWXApp::CreateNote(const wxString& title)
{
    if (!m_showLists.CreateNote(title, userPrompt ? *userPrompt : MessageBoxPrompt()))
        return false;
    RefreshNotepads();
    return true;
}

bool PellwickWXApp::DeleteNote(const wxString& title)
{
    if (!m_showLists.DeleteNote(title, userPrompt ? *userPrompt : MessageBoxPrompt()))
        return false;
    RefreshNotepads();
    return true;
}
