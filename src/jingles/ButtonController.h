#pragma once

#include "audio/AudioTrack.h"
#include "editor/JingleData.h"

#include <bass.h>

#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <map>
#include <utility>
#include <vector>

class bassplayer;
class hotkey;
class midiTrigger;
class outputVirtual;
class wxDC;

// What a button's file gave when it was opened ahead of its button's load (many files side by side).
struct qbrButtonPreload {
    qbrButtonPreload() = default;
    qbrButtonPreload(qbrButtonPreload&& other) noexcept;
    qbrButtonPreload& operator=(qbrButtonPreload&& other) noexcept;
    // A stream no button took is freed.
    ~qbrButtonPreload();

    // Tags of the file, when they were read (only for a record without description).
    bool probed = false;
    qbrAudioFileInfo probe;
    // The file opened for the player; the button's player takes it.
    HSTREAM stream = 0;
};

class wxMenu;
class wxStaticText;
class qbrButtonController;

// A part drawn by its button in `rect`: a button is one window, so a show of thousands of buttons opens fast.
class qbrButtonPart {
public:
    explicit qbrButtonPart(qbrButtonController* owner) : owner(owner) {}

    void Show(bool show = true);
    void Hide() { Show(false); }
    bool IsShown() const { return shown; }
    wxSize GetSize() const { return rect.GetSize(); }

    wxRect rect;

protected:
    // Repaints the owning button.
    void Changed();

    qbrButtonController* owner;
    bool shown = true;
};

// A text drawn by its button (title, remaining time, trigger names).
class qbrButtonText : public qbrButtonPart {
public:
    qbrButtonText(qbrButtonController* owner, bool centred) : qbrButtonPart(owner), centred(centred) {}

    // `label` with "&&" for each "&", as the toolkit's labels take it.
    void SetLabel(const wxString& label);
    void SetLabelText(const wxString& text);
    wxString GetLabel() const;
    const wxString& GetLabelText() const { return text; }
    void SetForegroundColour(const wxColour& colour);
    wxColour GetForegroundColour() const { return colour; }
    void SetFont(const wxFont& font);
    const wxFont& GetFont() const { return font; }
    wxSize GetClientSize() const { return rect.GetSize(); }
    // Width and height of the text in its font.
    wxSize TextSize() const;
    void Draw(wxDC& dc) const;

private:
    bool centred;
    wxString text;
    wxColour colour;
    wxFont font;
    // The last size measured and the text and font it was measured in: a set of buttons is laid out more
    // than once while it loads.
    mutable wxString measuredText;
    mutable wxFont measuredFont;
    mutable wxSize measuredSize{-1, -1};
};

// An icon drawn by its button (loop, state).
class qbrButtonIcon : public qbrButtonPart {
public:
    qbrButtonIcon(qbrButtonController* owner, const wxBitmap& bitmap) : qbrButtonPart(owner), bitmap(bitmap) {}

    void SetBitmap(const wxBitmap& bitmap);
    const wxBitmap& GetBitmap() const { return bitmap; }
    void Draw(wxDC& dc) const;

private:
    wxBitmap bitmap;
};

// One jingle button: its record, its own player on the button player's bus, its hotkey and MIDI
// trigger, and the display of its state (title, remaining time, trigger names, loop and state icons).
class qbrButtonController : public wxPanel {
public:
    enum Occasion { occasionStartClick = 0, occasionStopClick = 1, occasionTrackEnd = 2 };

    qbrButtonController();
    qbrButtonController(wxWindow* parent, int id, outputVirtual* bus);
    ~qbrButtonController() override;

    // Applies a whole record: registrations, trigger label, file, tags, player settings, layout. Always true.
    // `preload`: the record's file opened beforehand; its stream is taken.
    bool LoadFile(const qbrJingleData& record, qbrButtonPreload* preload = nullptr);
    // Opens the files of the records side by side, as LoadFile would one by one; one entry per record.
    static std::vector<qbrButtonPreload> PreloadFiles(const std::vector<qbrJingleData>& records);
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
    // The button paints its own background (OnPaint): a new colour is only kept and painted, without the
    // toolkit's style change (a new style sheet and a relayout each time). False when it was the colour already.
    bool SetBackgroundColour(const wxColour& colour) override;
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
    void OnPaint(wxPaintEvent& event);
    // Places the title, the info row (time, trigger names, icons) and its icons in the client area.
    bool Layout() override;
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
    qbrButtonText* titleLabel = nullptr;
    qbrButtonText* timeLabel = nullptr;
    qbrButtonText* triggerLabel = nullptr;
    qbrButtonIcon* loopIcon = nullptr;
    qbrButtonIcon* stateIcon = nullptr;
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
    // `text` wrapped at blanks to `width` pixels in the title's font; a negative width wraps nothing.
    wxString WrapTitle(const wxString& text, int width) const;
    // Width of `text` in `font`, remembered for the font last asked.
    int TitleWidth(const wxString& text, const wxFont& font) const;
    mutable std::map<wxString, int> titleWidths;
    mutable wxFont titleWidthsFont;
    void InfoFontHeight(int& height) const;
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
