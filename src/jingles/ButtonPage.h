#pragma once

#include "app/AlignedTimer.h"
#include "widgets/ButtonStyle.h"

#include <wx/dnd.h>
#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <vector>

class outputVirtual;
class qbrButtonController;
class qbrButtonControllerBlind;
class qbrUserPrompt;
class samplerNotebook;
class wxGridSizer;
class wxMenu;

// The boxes and prompts of the button player: the application's replacement (tests) or message boxes.
qbrUserPrompt& JinglePrompt();

// One group of jingle buttons: a page of the button player's notebook with its buttons in a uniform grid,
// the group's own style, its popup menu, the drop of audio files and the grid side of moving a button.
class samplerPanelButtons : public wxPanel {
public:
    samplerPanelButtons() = default;
    samplerPanelButtons(samplerNotebook* parent, outputVirtual* bus);
    ~samplerPanelButtons() override;

    // The group's own style while it has one, else the notebook's default style.
    qbrButtonStyle GetButtonStyle() const;
    // Appends the window as the last cell; a full fixed grid turns to automatic rows first.
    void AddButton(wxWindow* button);
    // The same without laying the page out: a load appends many and lays the page out once.
    void AppendButton(wxWindow* button);
    // The grid as a show stores it. The grid takes what a screen can show; the stored values are written
    // back as read while the grid keeps what they gave it.
    void SetStoredGrid(int64_t rows, int64_t cols);
    int64_t StoredRows() const;
    int64_t StoredCols() const;
    void UpdateLayoutMenu();
    void AddEmptyButton();
    // An empty list asks for files in a file dialog.
    void AddFiles(const wxArrayString& files);
    void StartMoveButton(qbrButtonController* button);
    int GetDropIndex(wxWindow* dragged);
    void MoveButton(wxWindow* button, int index);

    // The buttons of the grid in grid order (the drag marker is not one).
    std::vector<qbrButtonController*> GetButtons() const;
    // The style a layout choice applies with: `groupChoice` and `buttonChoice` as the dialog offers them.
    void ApplyDefaultLayout(const qbrButtonStyle& layout, int groupChoice, int buttonChoice);
    // Whether the grid may take `rows` x `columns` (0 rows: automatic) with its cells; applies it when so.
    bool ApplyGrid(int rows, int columns);
    void Rename();

    // A group in a background tab skips the toolkit's idle pass over its many button parts until it shows.
    bool SendIdleEvents(wxIdleEvent& event) override;

    void OnRightDown(wxMouseEvent& event);
    void OnDoubleClick(wxMouseEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    qbrButtonStyle style;
    // Columns 1..5; Rows automatic, 1..5; Tab height default, 50, 80, 100, 120.
    int columnIds[5] = {};
    int rowIds[6] = {};
    int tabHeightIds[5] = {};
    int addFilesId = -1, addEmptyId = -1, renameId = -1, newGroupId = -1, layoutOptionsId = -1;
    qbrAlignedTimer timer;
    outputVirtual* bus = nullptr;
    wxMenu* menu = nullptr;
    int blinkPhase = 0;
    qbrButtonControllerBlind* marker = nullptr;
    wxGridSizer* grid = nullptr;
    bool customLayout = false;
    samplerNotebook* notebook = nullptr;
    // The tab icon the notebook last gave this page: 1 playing, 0 idle, -1 none yet.
    int shownIcon = -1;

    // Replaces the progress window of AddFiles (tests): told value and message, false cancels.
    std::function<bool(int value, const wxString& message)> reportProgress;

private:
    void InsertCell(size_t index, wxWindow* window);
    // The grid still has what the stored values gave it.
    bool GridAsStored() const;

    int64_t storedRows = 0, storedCols = 0;
    int gridRowsFromStore = -1, gridColsFromStore = -1;

    wxDECLARE_DYNAMIC_CLASS(samplerPanelButtons);
    wxDECLARE_EVENT_TABLE();
};

// Files, folders and m3u lists dropped on the free area of a page become new buttons.
class samplerPanelButtonsDropTarget : public wxFileDropTarget {
public:
    explicit samplerPanelButtonsDropTarget(samplerPanelButtons* page) : page(page) {}
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult defResult) override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

    samplerPanelButtons* page = nullptr;
};
