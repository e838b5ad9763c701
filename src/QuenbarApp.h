#pragma once

#include "OscTarget.h"

#include <wx/app.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

class PellwickWXframeMain;
class bassplayer;
class mixerChannel;
class outputVirtual;
class qbrAudioOutput;
class wxCommandEvent;
class qbrDialogProgress;
class wxConfigBase;
class wxHtmlHelpController;
class wxLocale;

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
    wxString GetUserDataFolder() const;

    wxString m_vstFolder;
    wxString m_recordingMp3Bitrate;
    int m_buttonTabHeight = -1;
    int m_oscPort = 8000;
    bool m_oscEnabled = false;
    std::vector<qbrOscTarget> m_oscTargets;
    std::vector<qbrOscTarget> m_oscAllowedSenders;
    wxCriticalSection m_criticalSection;

    // Players: every player, and the players now sounding (oldest start first).
    bool AddPlayingPlayer(bassplayer* player);
    bool RemovePlayingPlayer(bassplayer* player);
    std::vector<bassplayer*> players;
    std::vector<bassplayer*> playingPlayers;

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
    outputVirtual* GetPreviewBus() const { return m_previewBus; }
    // The channel a queued channel event names, or null when it no longer exists.
    mixerChannel* FindChannel(const void* channel) const;
    // Whether an eventset is open; the channel event handlers refresh modules only then.
    bool IsEventsetLoaded() const { return m_eventsetLoaded; }
    void OnChannelVolumeChanged(wxCommandEvent& event);
    void OnChannelCreated(wxCommandEvent& event);
    void OnChannelRemoved(wxCommandEvent& event);

    std::vector<qbrAudioOutput*> m_hardwareOutputs;
    std::vector<outputVirtual*> m_buses;
    outputVirtual* m_previewBus = nullptr;
    bool m_eventsetLoaded = false;

private:

    bool m_audioStarted = false;

    void InitLogFile();
    void InitLocale(const wxString& baseFolder);
    void CopySampleDataOnFirstRun();
    void InitHelp();
    void ReadInstallationSettings();
    static int OnTerminateSignal(void* data);

    PellwickWXframeMain* m_mainWindow = nullptr;
    qbrDialogProgress* m_progress = nullptr;
    wxLocale* m_locale = nullptr;
    wxHtmlHelpController* m_help = nullptr;

    wxString m_programFolder;
    wxString m_documentsFolder;
    wxString m_resourceFolder;
    wxString m_helpFolder;
    wxString m_iconArchivePrefix;
    wxString m_logFilePath;
};

wxDECLARE_APP(PellwickWXApp);
