#pragma once

#include "editor/JingleData.h"

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/timer.h>

class audioDisplay;
class bassplayer;
class qbrFadeTimeChoice;
class qbrFader;
class qbrPanelJingleLayout;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;
class wxToolBar;

// The editor's Data page: file, label, comment, and for a jingle button its layout, hotkey and MIDI trigger.
class samplerEditorData : public wxPanel {
public:
    samplerEditorData(wxWindow* parent, qbrJingleData record, int playlistTrack);

    void OnHotkeyButton(wxCommandEvent& event);
    void OnMidiTriggerButton(wxCommandEvent& event);
    // Takes a chooser's result and shows it on its button ("" = none).
    void SetHotkeyText(const wxString& text);
    void SetMidiTriggerText(const wxString& text);

    wxTextCtrl* labelText = nullptr;
    wxTextCtrl* commentText = nullptr;
    int playlistTrack = 0;
    qbrPanelJingleLayout* layoutPanel = nullptr;
    wxString hotkeyText;
    wxString midiTriggerText;
    wxBoxSizer* triggerRow = nullptr;
    wxButton* hotkeyButton = nullptr;
    wxButton* midiTriggerButton = nullptr;
};

// The editor's Actions page: the action lines in a free text field and a help text.
class samplerEditorActions : public wxPanel {
public:
    samplerEditorActions(wxWindow* parent, qbrJingleData record, int playlistTrack);
    wxString GetActions() const;

    wxTextCtrl* actionsText = nullptr;
};

// The help text under the action lines.
wxString ActionsHelpText();

// The editor's Audio page: a preview player on the preview bus with the marks, looping, fades, gain and tempo.
class samplerEditorAudio : public wxPanel {
public:
    samplerEditorAudio(wxWindow* parent, qbrJingleData record, int playlistTrack);
    ~samplerEditorAudio() override;

    bassplayer* GetPlayer() const { return player; }
    void SetMaxGain(float gain);

    void OnTool(wxCommandEvent& event);
    void OnLoopCheck(wxCommandEvent& event);
    void OnFadeChoice(wxCommandEvent& event);
    void OnSlider(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnPlayerEvent(wxCommandEvent& event);

    wxCheckBox* loopCheck = nullptr;
    int fadeIn = 0;
    int fadeOut = 0;
    int playlistTrack = 0;
    int playId = -1, stopId = -1, loopId = -1, zoomInId = -1, zoomOutId = -1, fadeInId = -1, fadeOutId = -1,
        gainId = -1, tempoId = -1;
    audioDisplay* display = nullptr;
    qbrFadeTimeChoice* fadeInChoice = nullptr;
    qbrFadeTimeChoice* fadeOutChoice = nullptr;
    bassplayer* player = nullptr;
    wxToolBar* toolbar = nullptr;
    qbrFader* gainFader = nullptr;
    qbrFader* tempoFader = nullptr;
    wxStaticText* timeStart = nullptr;
    wxStaticText* timeEnd = nullptr;
    wxStaticText* timePosition = nullptr;
    // The faders' values in percent, under each fader.
    wxStaticText* gainValue = nullptr;
    wxStaticText* tempoValue = nullptr;
    wxTimer timer;
    // The art id the Play tool shows ("media-playback-start-8" or "media-playback-pause-8").
    wxString playIcon;

private:
    void SetPlayIcon(const char* id);
    void ShowFaderValues();

    wxDECLARE_EVENT_TABLE();
};

// The modal editor of one jingle record, for a jingle button (mode 0) or a playlist track (mode 1).
class samplerEditorDialog : public wxDialog {
public:
    samplerEditorDialog(qbrJingleData record, wxWindow* parent, int playlistTrack);

    // The edited record: the pages read into the working copy.
    qbrJingleData GetJingleData();

    qbrJingleData data;
    samplerEditorAudio* audioPage = nullptr;
    samplerEditorData* dataPage = nullptr;
    samplerEditorActions* actionsPage = nullptr;
};
