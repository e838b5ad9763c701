#pragma once

#include "show/Eventset.h"
#include "app/ModuleListeners.h"
#include "remote/OscTarget.h"
#include "effects/AvailablePlugin.h"

#include <wx/app.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/wxsqlite3.h>

#include <memory>
#include <vector>

class OSCMessage;
class OSCServerThread;
class PellwickWXframeMain;
class QuenbarModule;
class bassplayer;
class hotkey;
class midiManager;
class midiTrigger;
class midiTriggerSpec;
class qbrDialogMidiTriggerSelect;
class qbrMidiEvent;
class wxPreferencesPage;
class qbrPreferencesDialog;
class mixerChannel;
class outputVirtual;
class qbrAudioOutput;
class qbrAudioInput;
class wxCommandEvent;
class qbrDialogProgress;
class qbrAudioTrack;
class qbrUserPrompt;
class wxConfigBase;
class wxHtmlHelpController;
class wxLocale;
class wxWindow;
class wxWindowDestroyEvent;

// Version text: "5.3.1.0" (fourPart), "5.3.1", or "5.3.1 for Linux" (withPlatform).
wxString QuenbarVersionString(bool withPlatform, bool fourPart);

// What the command line asks for, decided before any window or display is needed.
enum class CommandLineResult { Continue, Exit, Error };

// Parses the program's switches ("h"/"help", "v"/"version"). The version switch prints
// the version on standard output and writes it to "versioninfo" in `programFolder`.
CommandLineResult HandleCommandLine(int argc, char** argv, const wxString& programFolder);

// Copies every file below `source` (hidden files and subfolders included) to the same
// relative path below `destination`, overwriting existing files.
void CopyFolderTree(const wxString& source, const wxString& destination);

// True from the moment a termination signal arrives, before the main loop gets to handle it: remote
// commands still queued are dropped then, so that the close is not held up behind them. Any thread.
bool TerminationRequested();

// Every file below `folder` whose name matches `filespec` (all when it is empty), hidden files and
// subfolders included; a folder reached twice (a link loop, two links to one folder) is walked once.
wxArrayString ListFilesBelow(const wxString& folder, const wxString& filespec = wxString());

class PellwickWXApp : public wxApp {
public:
    PellwickWXApp();
    ~PellwickWXApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    wxString GetVersionString(bool withPlatform, bool fourPart) const;
    void Log(const wxString& message, int type = 0) const;

    // Text-only progress update at start-up and around eventsets.
    void SetProgressText(const wxString& text);

    PellwickWXframeMain* GetMainWindow() const { return m_mainWindow; }
    qbrDialogProgress* GetProgressDialog() const { return m_progress; }
    void ForgetProgressDialog() { m_progress = nullptr; }
    wxHtmlHelpController* GetHelpController() const { return m_help; }

    const wxString& GetProgramFolder() const { return m_programFolder; }
    const wxString& GetDocumentsFolder() const { return m_documentsFolder; }
    const wxString& GetResourceFolder() const { return m_resourceFolder; }
    const wxString& GetHelpFolder() const { return m_helpFolder; }
    const wxString& GetIconArchivePrefix() const { return m_iconArchivePrefix; }
    const wxString& GetLogFilePath() const { return m_logFilePath; }
    // Start-up sets it; tests point it at a log file of their own.
    void SetLogFilePath(const wxString& path) { m_logFilePath = path; }
    wxString GetUserDataFolder() const;

    wxString m_vstFolder;
    // The effect catalogues: built-in effects (filled once) and the VST plug-ins of the last scan.
    std::vector<availablePlugin> m_bassPlugins;
    std::vector<availablePlugin> m_vstPlugins;
    wxString m_recordingMp3Bitrate;
    int m_buttonTabHeight = -1;
    int m_oscPort = 8000;
    bool m_oscEnabled = false;
    std::vector<qbrOscTarget> m_oscTargets;
    std::vector<qbrOscTarget> m_oscAllowedSenders;
    wxCriticalSection m_criticalSection;

    // Registries: modules, players, hotkeys (bodies in AppRegistries.cpp).
    void RegisterModule(QuenbarModule* module);
    void UnregisterModule(QuenbarModule* module);
    int IndexOfModule(QuenbarModule* module, bool amongSameType) const;
    // A snapshot in registration order; an empty type lists every module.
    std::vector<QuenbarModule*> GetModulesByType(const wxString& type) const;
    QuenbarModule* GetModule(const wxString& type, int index) const;
    wxString DumpModules() const;
    bool AddPlayingPlayer(bassplayer* player);
    bool RemovePlayingPlayer(bassplayer* player);
    void SetHotkey(const wxString& action, const wxString& keyText, QuenbarModule* module);
    wxString GetHotkey(const wxString& action, QuenbarModule* module) const;
    void ShowInfo(const wxString& text);
    // Shows the preferences dialog modally over the main window; the page descriptors are made once.
    void ShowPreferences();
    // Ends an open preferences dialog as Cancel would.
    void DismissPreferences();
    qbrPreferencesDialog* GetOpenPreferences() const { return m_openPreferences; }
    // The main window's destructor clears the pointer (tests set it for a window of their own).
    void SetMainWindow(PellwickWXframeMain* frame) { m_mainWindow = frame; }

    // Listener lists that modules join for their life (ModuleListeners.h).
    qbrListenerList<qbrChannelListener> channelListeners;
    qbrListenerList<qbrTrackListener> trackListeners;
    qbrListenerList<qbrMetaDataListener> metaDataListeners;
    // Tells the track listeners that a player started this track.
    void AnnounceTrack(const wxString& artist, const wxString& title);
    // A task OnExit runs once, before the audio shuts down (work of threads that must not outlive the
    // program); a task added twice runs once.
    void AddExitTask(void (*task)());
    // Copies the audio files of a kind of module beside a show saved with its files; returns the texts
    // of the failures. A module kind adds its copier when its first module is made; one added twice runs once.
    using ShowFileCopier = wxArrayString (*)(const wxString& folder);
    void AddShowFileCopier(ShowFileCopier copier);
    const std::vector<ShowFileCopier>& GetShowFileCopiers() const { return m_showFileCopiers; }

    std::vector<bassplayer*> players;
    std::vector<bassplayer*> playingPlayers;
    std::vector<hotkey*> hotkeyRegistry;
    // Tracks of the drag that a playlist view runs; empty outside a drag. Not owned.
    std::vector<qbrAudioTrack*> dragList;

    // MIDI: the triggers in order of construction, the port manager, and the trigger dialog
    // while it is shown modally (its owner sets and clears it around ShowModal).
    std::vector<midiTrigger*> midiTriggerRegistry;
    midiManager* midiPortManager = nullptr;
    qbrDialogMidiTriggerSelect* openMidiTriggerDialog = nullptr;
    // Note-ons go to the open trigger dialog, else fire every matching trigger (QuenbarAppDispatch.cpp),
    // in order of arrival with the other remote commands (RunRemoteCommand).
    void OnMidiEvent(qbrMidiEvent& event);
    // What a note-on does, when its turn has come.
    void HandleMidiNote(const midiTriggerSpec& spec);
    // Stops every sounding player, most recently started first; without `force` the ones
    // that may not be stopped keep playing. Always true.
    bool StopAllSounds(bool force, int fadeTime);

    // The open eventset; the main window opens and closes it.
    wxSQLite3Database m_eventsetDatabase;
    wxString m_eventsetFile;
    // Rows of modules this program cannot create; written back unchanged when the show is saved.
    std::vector<qbrModuleRow> m_keptModuleRows;

    // Eventset schema and upgrade; the show's shared playlists and notes.
    wxString CreateEventset(const wxString& file);
    int UpgradeEventset(int version);
    qbrPlaylistsAndNotes& GetShowLists() { return m_showLists; }
    std::vector<qbrPlaylist*>& GetPlaylists() { return m_showLists.playlists; }
    std::vector<qbrNote>& GetNotes() { return m_showLists.notes; }
    int FindPlaylist(const wxString& name) const { return m_showLists.FindPlaylist(name); }
    void SortPlaylists() { m_showLists.SortPlaylists(); }
    void DeletePlaylist(qbrPlaylist* playlist);
    void RefreshPlaylistPlayers(qbrPlaylist* playlist);
    void UpdatePlaylistPlayers();
    // Appends one playlist per audio CD drive (CdPlaylists.cpp).
    void CreateCDPlaylists();
    // Refills the playlist that mirrors an audio CD drive; false when there is none.
    bool UpdateCDPlaylist(int drive);
    // Tells every module that these tracks are about to be destroyed or moved to another playlist.
    void ForgetTracks(const std::vector<qbrAudioTrack*>& tracks);
    // The feedback batch of every module, as SendOSCFeedback sends it.
    std::vector<OSCMessage> BuildOSCFeedback() const;
    void SendOSCFeedback();
    // The boxes and prompts of the playlist and note operations; null means message boxes (tests set their own).
    qbrUserPrompt* userPrompt = nullptr;
    wxString GetNoteText(const wxString& title) const { return m_showLists.GetNoteText(title); }
    bool SetNoteText(const wxString& title, const wxString& text);
    void RefreshNotepads();
    bool CreateNote(const wxString& title);
    bool DeleteNote(const wxString& title);

    // OSC server control and sending (QuenbarAppOSC.cpp). The server thread clears
    // m_oscServer under m_criticalSection when it ends.
    bool StartOSCServer();
    bool StopOSCServer();
    // Hands m_oscAllowedSenders to the running server, which counts them from its next message.
    void UpdateOSCAllowedSenders();
    void SendOSC(const std::vector<OSCMessage>& messages);
    OSCServerThread* m_oscServer = nullptr;
    // Audio hardware: the engine, the outputs from the configuration store and the routes of buses.
    bool InitBass();
    bool InitSoundHardware();
    bool UnInitSoundHardware();
    bool AddVirtualOutput(outputVirtual* bus);
    bool RemoveVirtualOutput(outputVirtual* bus, bool removePanel);
    // Removes the preview bus and shuts the audio hardware down; does nothing when it never started.
    void ShutDownAudio();
    // The preview bus "Editor" on route "pfl", whose talkover flag defaults to off.
    void CreatePreviewBus();
    const std::vector<qbrAudioOutput*>& GetHardwareOutputs() const { return m_hardwareOutputs; }
    const std::vector<outputVirtual*>& GetBuses() const { return m_buses; }
    const std::vector<qbrAudioInput*>& GetHardwareInputs() const { return m_hardwareInputs; }
    outputVirtual* GetPreviewBus() const { return m_previewBus; }
    // The channel a queued channel event names, or null when it no longer exists.
    mixerChannel* FindChannel(const void* channel) const;
    // Whether an eventset is open; the channel event handlers refresh modules only then.
    bool IsEventsetLoaded() const;
    void OnChannelVolumeChanged(wxCommandEvent& event);
    void OnChannelCreated(wxCommandEvent& event);
    void OnChannelRemoved(wxCommandEvent& event);
    // A VST test result: updates the entry of the VST list; a loaded file leaves the blacklist.
    void OnPluginTestResult(wxCommandEvent& event);
    // A test's "updated" notice, handed on to the VST list window while it exists.
    void OnVstListUpdate(wxCommandEvent& event);
    void SetVstListWindow(wxWindow* window);
    void OnVstListWindowDestroy(wxWindowDestroyEvent& event);
    // After a channel came or went: every module's OnChannelsChanged, then every module's OnOutputsChanged.
    void RefillChannelChoices();

    std::vector<qbrAudioOutput*> m_hardwareOutputs;
    std::vector<outputVirtual*> m_buses;
    std::vector<qbrAudioInput*> m_hardwareInputs;
    outputVirtual* m_previewBus = nullptr;

private:

    bool m_audioStarted = false;
    std::vector<void (*)()> m_exitTasks;
    std::vector<ShowFileCopier> m_showFileCopiers;

    void InitLogFile();
    void InitLocale(const wxString& baseFolder);
    void CopySampleDataOnFirstRun();
    void InitHelp();
    void ReadInstallationSettings();
    static int OnTerminateSignal(void* data);
    // Runs while the program ends on a termination signal: ends open modal boxes, then closes the
    // main window once no eventset work and no nested event loop is under way.
    static int OnTerminationTick(void* data);
    bool m_terminating = false;
    void OnMainWindowDestroy(wxWindowDestroyEvent& event);

    PellwickWXframeMain* m_mainWindow = nullptr;
    wxWindow* m_vstListWindow = nullptr;
    qbrDialogProgress* m_progress = nullptr;
    wxLocale* m_locale = nullptr;
    wxHtmlHelpController* m_help = nullptr;
    std::vector<QuenbarModule*> m_modules;
    std::vector<std::unique_ptr<wxPreferencesPage>> m_preferencePages;
    qbrPreferencesDialog* m_openPreferences = nullptr;

    wxString m_programFolder;
    wxString m_documentsFolder;
    wxString m_resourceFolder;
    wxString m_helpFolder;
    wxString m_iconArchivePrefix;
    wxString m_logFilePath;

    qbrPlaylistsAndNotes m_showLists;
};

wxDECLARE_APP(PellwickWXApp);
