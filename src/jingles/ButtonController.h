#pragma once

#include "jingles/JingleData.h"

#include <wx/dnd.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <utility>
#include <vector>

class bassplayer;
class hotkey;
class midiTrigger;
class outputVirtual;
class wxBoxSizer;
class wxMenu;
class wxStaticBitmap;
class wxStaticText;

// One jingle button: its record, its own player on the button player's bus, its hotkey and MIDI
// trigger, and the display of its state (title, remaining time, trigger names, loop and state icons).
class qbrButtonController : public wxPanel {
public:
    enum Occasion { occasionStartClick = 0, occasionStopClick = 1, occasionTrackEnd = 2 };

    qbrButtonController();
    qbrButtonController(wxWindow* parent, int id, outputVirtual* bus);
    ~qbrButtonController() override;

    // Applies a whole record: registrations, trigger label, file, tags, player settings, layout. Always true.
    bool LoadFile(const qbrJingleData& record);
    // A copy of the record with the player's current gain (while it holds the file).
    qbrJingleData GetJingleData();
    // The record itself, without the gain refresh.
    qbrJingleData& GetData() { return data; }

    void Trigger(bool shift);
    void Play();
    // -1: the record's fade-out.
    void Stop(int fadeMs);
    void PunchRelease();
    void SelectFile();
    void ApplyLayout(bool reset);
    void UpdateBlink(int phase);
    void ShowClickFeedback(int ms);
    // Runs the action lines for the occasion; errors are collected one per line. True when none failed.
    bool ExecuteActions(int occasion, wxString& errors);
    // Sends the hotkey's key code to the window whose title contains `titlePart`; nothing without a hotkey.
    void ForwardHotKey(const wxString& titlePart);
    // Queues an OSC message with one float at the notebook; it reaches the main window's OSC handling.
    void SendInternalOSC(const wxString& address, float value);

    // The background the button shows when it is not playing.
    wxColour NormalColour() const;
    // The style of the group page holding the button; the record's own look when it has no page.
    qbrButtonStyle GroupStyle() const;

    void OnPlayerEvent(wxCommandEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnTimer(wxTimerEvent& event);

    // Popup menu, its commands and the Ctrl-drag to another cell (ButtonMenus.cpp).
    void OnContextMenu(wxMouseEvent& event);
    // Fills `menu` anew for the current record, page and notebook.
    void BuildMenu();
    void OnMenu(wxCommandEvent& event);
    void BeginDrag();
    void OnMotion(wxMouseEvent& event);
    void DragTo();
    void EndDrag();
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void OnPageLeftUp(wxMouseEvent& event);
    void ReleaseDragCapture();
    // Opens the button editor for a copy of the record and applies it on OK.
    void Edit();

    bassplayer* player = nullptr;
    qbrJingleData data;
    hotkey* hotkeyRegistration = nullptr;
    midiTrigger* midiRegistration = nullptr;
    int deleteId = -1, autoGainId = -1, selectFileId = -1, stopOthersId = -1, normalModeId = -1, scratchModeId = -1,
        punchModeId = -1, preventStopId = -1, resetGainId = -1, editId = -1, resetLayoutId = -1;
    outputVirtual* bus = nullptr;
    bool loaded = false;
    wxStaticText* titleLabel = nullptr;
    wxStaticText* timeLabel = nullptr;
    wxStaticText* triggerLabel = nullptr;
    wxStaticBitmap* loopIcon = nullptr;
    wxStaticBitmap* stateIcon = nullptr;
    wxBoxSizer* infoRow = nullptr;
    wxBoxSizer* iconRow = nullptr;
    wxMenu* menu = nullptr;
    wxMenu* groupMenu = nullptr;
    wxMenu* copyLayoutMenu = nullptr;
    wxMenu* triggerModeMenu = nullptr;
    // Ids of the last popup's generated entries: notebook page index and grid cell index.
    std::vector<std::pair<int, size_t>> groupMenuIds;
    std::vector<std::pair<int, size_t>> copyLayoutIds;
    bool dragging = false;
    int dropIndex = -1;
    wxColour playColour;
    wxColour fadeColour;
    int feedbackTimerId = -1;
    wxTimer feedbackTimer;

private:
    void SetStateIcon(const char* id);
    // Red title with the reason the file did not load.
    void ShowLoadFailure();
    bool insideLoadFile = false;
    wxString failureText;
    void ShowActionErrors(const wxString& errors);

    wxDECLARE_DYNAMIC_CLASS(qbrButtonController);
    wxDECLARE_EVENT_TABLE();
};

// A file dropped on a button replaces the button's record with one for that file.
class qbrButtonControllerDropTarget : public wxFileDropTarget {
public:
    explicit qbrButtonControllerDropTarget(qbrButtonController* button) : button(button) {}
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult defResult) override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

    qbrButtonController* button = nullptr;
};

// The "Marker" cell a group page shows where a dragged button would land.
class qbrButtonControllerBlind : public wxPanel {
public:
    qbrButtonControllerBlind() = default;
    explicit qbrButtonControllerBlind(wxWindow* parent);

    void SetLabel(const wxString& text) override;

    wxStaticText* markerText = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(qbrButtonControllerBlind);
};
