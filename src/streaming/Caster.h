#pragma once

#include "app/AlignedTimer.h"
#include "app/ModuleListeners.h"
#include "window/QuenbarModule.h"
#include "tracks/TrackMetaData.h"
#include "streaming/StreamSettings.h"

#include "bassenc.h"

#include <atomic>
#include <memory>
#include <mutex>

class qbrAudioOutput;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxDialog;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;

// The window ids with which the broadcaster's threads report to their module (wxEVT_TEXT events).
extern const int ID_CASTER_ERROR;
extern const int ID_CASTER_CONNECTION_LOST;
extern const int ID_CASTER_STATUS;

// What a broadcaster shares with its worker threads and the encoding library's callbacks. The module's
// destructor revokes `handler`, so a thread that outlives its module queues nothing and touches nothing of
// it; `generation` goes up with every stop, so a start that finishes after a stop ends its own encoder.
struct qbrCasterShared {
    std::mutex lock;
    wxEvtHandler* handler = nullptr; // the module, until it goes
    HENCODE encoder = 0;
    bool reconnecting = false;
    bool watching = false; // a watcher runs
    unsigned generation = 0;
    streamSettings settings;
    trackMetaData metaData; // shares no image data with the module's record
    DWORD source = 0;       // the mixer stream of the output shown in the source choice
    wxString encoderName;   // program name and version, for Shoutcast 2 documents
    std::atomic<int> clientCount{0};

    // Queues a text event to the module, while it exists.
    void Post(int id, const wxString& text);
    streamSettings Settings();
    HENCODE Encoder();
};

// The broadcaster module: encodes a hardware output as MP3 and casts it or serves it locally.
// Hears the application's meta data for as long as it exists.
class QuenbarModuleCaster : public QuenbarModule, public qbrMetaDataListener {
public:
    QuenbarModuleCaster(wxWindow* parent, int instance);
    QuenbarModuleCaster();
    ~QuenbarModuleCaster() override;

    void HandleCommand(qbrModuleCommand command) override;
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;

    void FillSourceChoice(unsigned preferredIndex);
    void OnOutputsChanged() override { FillSourceChoice(0); }
    streamSettings GetStreamSettings();
    void SetStatusText(const wxString& text);
    void UpdateMetaData(const trackMetaData& data);
    void OnMetaData(const trackMetaData& data) override { UpdateMetaData(data); }
    void StartStreaming();
    void StartReconnect();
    void StopEncoder();
    void ShowStopped();
    void ShowStreaming();
    void DisableControls();
    void UpdateInfoCaption();
    void EditSettings();
    wxString BuildEncoderOptions();

    // The settings as stored; the threads read them through the shared copy.
    void SetStreamSettings(const streamSettings& newSettings);
    HENCODE GetEncoder();
    bool IsReconnecting();
    int GetClientCount() const { return shared ? shared->clientCount.load() : 0; }
    std::shared_ptr<qbrCasterShared> GetShared() const { return shared; }

    wxButton* startButton = nullptr;
    qbrAudioOutput* selectedOutput = nullptr;
    trackMetaData metaData;
    int sourceChoiceId = -1;
    streamSettings settings;
    int startButtonId = -1;
    int settingsButtonId = -1;
    wxStaticBoxSizer* infoBox = nullptr;
    qbrAlignedTimer timer;
    wxStaticText* infoText = nullptr;
    wxChoice* typeChoice = nullptr;
    wxChoice* sourceChoice = nullptr;
    wxTextCtrl* serverText = nullptr;
    wxTextCtrl* portText = nullptr;
    wxStaticText* mountLabel = nullptr;
    wxTextCtrl* mountText = nullptr;
    wxTextCtrl* passText = nullptr;
    wxChoice* rateChoice = nullptr;
    wxStaticText* nameLabel = nullptr;
    wxStaticText* urlLabel = nullptr;
    wxStaticText* genreLabel = nullptr;
    wxStaticText* descLabel = nullptr;
    wxTextCtrl* nameText = nullptr;
    wxTextCtrl* urlText = nullptr;
    wxTextCtrl* genreText = nullptr;
    wxTextCtrl* descText = nullptr;
    wxStaticText* serverLabel = nullptr;
    wxStaticText* passLabel = nullptr;
    wxCheckBox* publicCheck = nullptr;
    int typeChoiceId = -1;
    wxDialog* settingsDialog = nullptr; // while EditSettings runs
    wxString statusText;                // as last set, before wrapping
    int statusWidth = -1;               // the width it was wrapped at
    wxString statusShown;               // the label it gave

private:
    void OnCommand(wxCommandEvent& event);
    void OnChoice(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnCasterError(wxCommandEvent& event);
    void OnConnectionLost(wxCommandEvent& event);
    void OnCasterStatus(wxCommandEvent& event);
    void ShowTypeRows(int position);
    // The mixer stream of the output at the source choice's selection, or 0.
    DWORD SourceAtSelection() const;

    std::shared_ptr<qbrCasterShared> shared;

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleCaster);
    wxDECLARE_EVENT_TABLE();
};
