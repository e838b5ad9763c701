/*
 * Runs one page of jingle buttons, whose windows sit in a grid sizer; the popup menu, a double
 * click, dropped files and a timer all work on that grid. Menu choices reach OnCommand, which
 * passes them to ApplyGrid, Rename, AddEmptyButton, AddFiles or ApplyDefaultLayout. Buttons enter
 * the grid through InsertCell, which first makes room in a full fixed grid. Moving a button runs
 * StartMoveButton, then GetDropIndex as it travels, then MoveButton, while the marker window holds
 * the free cell. The order of the sizer's cells is the order of the buttons.
 */
#include "jingles/ButtonPage.h"

#include "audio/AudioTrack.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/DefaultLayoutDialog.h"
#include "jingles/SamplerNotebook.h"
#include "tracks/Import.h"
#include "window/MainFrame.h"

#include <wx/config.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>

#include <algorithm>
#include <set>

wxIMPLEMENT_DYNAMIC_CLASS(samplerPanelButtons, wxPanel);

// The menu ids are made at run time, so the static table catches any id and OnCommand sorts them
// out.
wxBEGIN_EVENT_TABLE(samplerPanelButtons, wxPanel)
    EVT_RIGHT_DOWN(samplerPanelButtons::OnRightDown)
    EVT_LEFT_DCLICK(samplerPanelButtons::OnDoubleClick)
    EVT_MENU(wxID_ANY, samplerPanelButtons::OnCommand)
    EVT_TIMER(wxID_ANY, samplerPanelButtons::OnTimer)
wxEND_EVENT_TABLE()

namespace {

constexpr int kCellFlags = wxEXPAND | wxALL;
constexpr int kCellBorder = 5;
constexpr size_t kMaxImport = 100;
// No screen shows more rows or columns of buttons than this (each cell takes at least its border).
constexpr int kMaxGridLines = 100;
// Runs parallel to tabHeightIds. Entry 0 is the "default" choice and is not a pixel height, so the
// menu loop that prints heights starts at 1.
const int kTabHeights[5] = {-1, 50, 80, 100, 120};

} // namespace

// Looks the prompt up on each call, so a replacement set on the application counts from the next
// box on.
qbrUserPrompt& JinglePrompt()
{
    PellwickWXApp& app = wxGetApp();
    return app.userPrompt ? *app.userPrompt : MessageBoxPrompt();
}

// Needs a parent, whose default style and timer setting are read here. The menu can only be ticked
// once both it and the grid exist.
samplerPanelButtons::samplerPanelButtons(samplerNotebook* parent, outputVirtual* bus_)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 200), wxCLIP_CHILDREN, "panel"), notebook(parent)
{
    // A copy: later changes of the notebook's default do not reach it. GetButtonStyle therefore
    // asks the notebook for as long as customLayout is false.
    style = parent->defaultStyle;
    customLayout = false;
    // Each page reserves ids of its own, and the destructor has to give the same ones back.
    for (int& id : columnIds)
        id = wxWindow::NewControlId();
    for (int& id : rowIds)
        id = wxWindow::NewControlId();
    for (int& id : tabHeightIds)
        id = wxWindow::NewControlId();
    for (int* id : {&addFilesId, &addEmptyId, &renameId, &newGroupId, &layoutOptionsId})
        *id = wxWindow::NewControlId();
    bus = bus_;
    // Zero rows means that the row count follows from the cells: five buttons in two columns make
    // three rows.
    grid = new wxGridSizer(0, 2, 0, 0);
    // The page owns the sizer from here on, so the destructor does not delete it.
    SetSizer(grid);
    Layout();

    menu = new wxMenu("Optionen");
    auto* rowsMenu = new wxMenu;
    // Entry i of the rows stands for i rows with 0 as automatic, whereas entry i of the columns
    // stands for i + 1 columns.
    rowsMenu->AppendRadioItem(rowIds[0], _("automatic"));
    for (int i = 1; i <= 5; ++i)
        rowsMenu->AppendRadioItem(rowIds[i], wxString::Format("%d", i));
    menu->AppendSubMenu(rowsMenu, wxString(_("Rows")) + ":");
    auto* columnsMenu = new wxMenu;
    for (int i = 0; i < 5; ++i)
        columnsMenu->AppendRadioItem(columnIds[i], wxString::Format("%d", i + 1));
    menu->AppendSubMenu(columnsMenu, wxString(_("Columns")) + ":");
    auto* tabMenu = new wxMenu;
    tabMenu->Append(tabHeightIds[0], _("default"));
    for (int i = 1; i < 5; ++i)
        tabMenu->Append(tabHeightIds[i], wxString::Format("%dpx", kTabHeights[i]));
    menu->AppendSubMenu(tabMenu, wxString(_("Tab height")) + ":");
    menu->Append(layoutOptionsId, wxString(_("Button layout options")) + " ...");
    menu->AppendSeparator();
    menu->Append(renameId, _("Rename this button group ..."));
    menu->AppendSeparator();
    menu->Append(newGroupId, _("Create new button group ..."));
    menu->AppendSeparator();
    menu->Append(addEmptyId, _("Add empty button"));
    menu->Append(addFilesId, wxString(_("Add buttons(s) from audio file(s)")) + " ...");
    UpdateLayoutMenu();

    timer.SetOwner(this);
    // Under a notebook that blinks its pages from its own tick the page's timer stays still.
    if (!parent->drivesPageTimers)
        timer.Start(500);
    blinkPhase = 0;
    // Made once and kept hidden; it takes a cell only while a button is being moved.
    marker = new qbrButtonControllerBlind(this);
    marker->Hide();
    // The window takes ownership of its drop target, so the target's plain pointer back to the
    // page does not outlive it.
    SetDropTarget(new samplerPanelButtonsDropTarget(this));
}

samplerPanelButtons::~samplerPanelButtons()
{
    // Stopped first, so no tick can reach a page that is being taken apart.
    timer.Stop();
    // Still -1 after the default constructor, which reserved no ids; there is nothing to give back
    // then.
    if (layoutOptionsId != -1) {
        for (int id : columnIds)
            wxWindow::UnreserveControlId(id);
        for (int id : rowIds)
            wxWindow::UnreserveControlId(id);
        for (int id : tabHeightIds)
            wxWindow::UnreserveControlId(id);
        for (int id : {addFilesId, addEmptyId, renameId, newGroupId, layoutOptionsId})
            wxWindow::UnreserveControlId(id);
    }
    // The menu was only ever a popup and belongs to no menu bar, so the page deletes it, and its
    // submenus go with it.
    delete menu;
}

qbrButtonStyle samplerPanelButtons::GetButtonStyle() const
{
    if (customLayout || !notebook)
        return style;
    return notebook->defaultStyle;
}

// Expects an index no greater than the cell count. A tenth window for a full 3 x 3 grid sets the
// rows to automatic and keeps the three columns, which gives four rows.
void samplerPanelButtons::InsertCell(size_t index, wxWindow* window)
{
    // The toolkit's grid refuses a cell beyond a full fixed grid.
    if (grid->GetRows() > 0 && grid->GetCols() > 0 &&
        static_cast<int>(grid->GetItemCount()) >= grid->GetRows() * grid->GetCols())
        grid->SetRows(0);
    grid->Insert(index, window, 1, kCellFlags, kCellBorder);
}

void samplerPanelButtons::AddButton(wxWindow* button)
{
    AppendButton(button);
    Layout();
}

void samplerPanelButtons::AppendButton(wxWindow* button)
{
    InsertCell(grid->GetItemCount(), button);
    button->Show();
}

// Keeps both the values as read and what the grid made of them. Stored 500 rows and 0 columns give
// a grid of 100 and 2, yet StoredRows and StoredCols still answer 500 and 0 while the grid stays
// so.
void samplerPanelButtons::SetStoredGrid(int64_t rows, int64_t cols)
{
    storedRows = rows;
    storedCols = cols;
    // Rows below 0 become automatic, columns below 1 two, as the toolkit's grid needs.
    gridRowsFromStore = static_cast<int>(std::clamp<int64_t>(rows, 0, kMaxGridLines));
    // The limit is applied in 64 bits, before the cast, so a huge stored number cannot wrap into a
    // wrong int.
    gridColsFromStore = cols < 1 ? 2 : static_cast<int>(std::min<int64_t>(cols, kMaxGridLines));
    grid->SetRows(gridRowsFromStore);
    grid->SetCols(gridColsFromStore);
}

// Both sizes must match. With 500 stored rows, a change of the columns alone makes StoredRows
// answer the grid's 100. A page that never got stored values holds -1 here, which matches no grid,
// so its real sizes are used.
bool samplerPanelButtons::GridAsStored() const
{
    return grid->GetRows() == gridRowsFromStore && grid->GetCols() == gridColsFromStore;
}

int64_t samplerPanelButtons::StoredRows() const
{
    return GridAsStored() ? storedRows : grid->GetRows();
}

int64_t samplerPanelButtons::StoredCols() const
{
    return GridAsStored() ? storedCols : grid->GetCols();
}

// Has to follow each change of the grid's sizes. The bounds keep the index inside the id arrays,
// as a stored grid may have up to 100 rows or columns.
void samplerPanelButtons::UpdateLayoutMenu()
{
    const int rows = grid->GetRows();
    if (rows >= 0 && rows <= 5)
        menu->Check(rowIds[rows], true);
    const int cols = grid->GetCols();
    if (cols >= 1 && cols <= 5)
        menu->Check(columnIds[cols - 1], true);
}

// Returns a snapshot, so callers may change the grid while they walk the list; the windows still
// belong to the page.
std::vector<qbrButtonController*> samplerPanelButtons::GetButtons() const
{
    std::vector<qbrButtonController*> buttons;
    for (wxSizerItem* item : grid->GetChildren())
        if (auto* button = dynamic_cast<qbrButtonController*>(item->GetWindow()))
            buttons.push_back(button);
    return buttons;
}

// Refuses before it changes anything: seven cells do not fit 3 x 2. Automatic rows skip the test
// because such a grid grows as needed.
bool samplerPanelButtons::ApplyGrid(int rows, int columns)
{
    const int n = static_cast<int>(grid->GetItemCount());
    if (rows != 0 && n > rows * columns)
        return false;
    grid->SetRows(rows);
    grid->SetCols(columns);
    Layout();
    UpdateLayoutMenu();
    return true;
}

void samplerPanelButtons::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    // The index is also the row count, with 0 as automatic. The columns stay, so a refusal means
    // the cells exceed the new rows times the present columns.
    for (int i = 0; i < 6; ++i)
        if (id == rowIds[i] && !ApplyGrid(i, grid->GetCols()))
            JinglePrompt().Tell(_("Could not apply choosed layout. Too many items?"), "Message", wxOK | wxCENTRE);
    for (int i = 0; i < 5; ++i)
        if (id == columnIds[i] && !ApplyGrid(grid->GetRows(), i + 1))
            JinglePrompt().Tell(_("Could not apply choosed layout. Too many items?"), "Message", wxOK | wxCENTRE);
    for (int i = 0; i < 5; ++i) {
        if (id != tabHeightIds[i])
            continue;
        // Tab height belongs to the whole application and not to this group, so it goes to the
        // configuration and the application object.
        wxConfigBase::Get()->Write("jplayer_tabheight", static_cast<long>(kTabHeights[i]));
        wxGetApp().m_buttonTabHeight = kTabHeights[i];
        notebook->ApplyTabHeight();
    }
    if (id == renameId)
        Rename();
    else if (id == newGroupId)
        notebook->CreateGroup();
    else if (id == addEmptyId)
        AddEmptyButton();
    else if (id == addFilesId)
        AddFiles(wxArrayString());
    else if (id == layoutOptionsId) {
        qbrModuleJinglePlayerDialogDefaultLayout dialog(wxGetApp().GetMainWindow(), style);
        dialog.Centre();
        if (dialog.ShowModal() == wxID_OK)
            ApplyDefaultLayout(dialog.GetLayout(), dialog.groupChoice->GetSelection(),
                               dialog.buttonChoice->GetSelection());
    }
}

// Works on the page the notebook has selected; a negative selection means there is none.
void samplerPanelButtons::Rename()
{
    const int selected = notebook->GetSelection();
    if (selected < 0)
        return;
    const wxString title = notebook->GetPageText(selected);
    const wxString answer =
        JinglePrompt().AskText(_("Please set an new name for this button group"), _("Rename button group ..."), title);
    // An unchanged title has to leave here, since the search below would find this very group and
    // report it as a duplicate.
    if (answer.empty() || answer == title)
        return;
    // Two groups of one name would merge when the set is loaded again.
    if (notebook->FindGroup(answer) >= 0) {
        JinglePrompt().Tell(_("It is not allowed to have more than one group with the same title."),
                            _("Group exists"), wxOK | wxICON_ERROR);
        return;
    }
    notebook->SetPageText(selected, answer);
}

// The record has a title but no path. Whether LoadFile loaded anything is not asked, so the button
// stays without a sound, unlike in AddFiles.
void samplerPanelButtons::AddEmptyButton()
{
    const wxString answer = JinglePrompt().AskText(_("Please give the new button a title!"), _("Create a new button"), "");
    if (answer.empty())
        return;
    qbrJingleData record;
    record.description = answer;
    auto* button = new qbrButtonController(this, -1, bus);
    button->LoadFile(record);
    AddButton(button);
}

// Makes one button per imported track and drops those that do not load. Freeze needs its matching
// Thaw, so once the loop runs it is left by break and not by return.
void samplerPanelButtons::AddFiles(const wxArrayString& files)
{
    Freeze();
    // The tracks belong to this method from here on, and each one must be deleted on every way
    // through.
    std::vector<qbrAudioTrack*> tracks = ImportAudioFiles(files, false, true);
    if (tracks.size() > kMaxImport) {
        JinglePrompt().Tell(_("Only importing the first 100 items. No more is allowed here at once!"), _("Warning"),
                            wxOK | wxICON_EXCLAMATION);
        // Shrinking the vector would drop only the pointers, so the surplus is deleted first: of
        // 130 tracks, those at 100 to 129.
        for (size_t i = kMaxImport; i < tracks.size(); ++i)
            delete tracks[i];
        tracks.resize(kMaxImport);
    }
    const size_t n = tracks.size();
    std::unique_ptr<wxProgressDialog> dialog;
    if (!reportProgress && n > 0)
        dialog = std::make_unique<wxProgressDialog>(_("Please wait"), _("Creating buttons"), static_cast<int>(n),
                                                    nullptr,
                                                    wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE |
                                                        wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                                        wxPD_REMAINING_TIME);
    int sinceUpdate = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        auto* button = new qbrButtonController(this, -1, bus);
        // Starting from the button's own record keeps its initial values for everything except
        // path and description.
        qbrJingleData record = button->GetJingleData();
        record.path = tracks[i]->path;
        record.description = tracks[i]->description;
        button->LoadFile(record);
        if (button->loaded) {
            AddButton(button);
            ++sinceUpdate;
        } else {
            // The button never entered the grid, so destroying the window is enough.
            button->Destroy();
        }
        delete tracks[i];
        // Cleared so that the loop after a cancel deletes only the tracks not yet handled;
        // deleting null does nothing.
        tracks[i] = nullptr;
        if (i + 1 == n)
            break;
        // Only loaded buttons count. With five good files, the steps come after the second (value
        // 2, "3 of 5") and the fourth (value 4, "5 of 5"); the last file leaves the loop before
        // any step.
        if (sinceUpdate >= 2) {
            sinceUpdate = 0;
            const wxString message = wxString::Format("%s %u %s %u", _("Creating button"), unsigned(i + 2), _("of"),
                                                      unsigned(n));
            const bool goOn = reportProgress ? reportProgress(static_cast<int>(i + 1), message)
                                             : dialog->Update(static_cast<int>(i + 1), message);
            // Cancelling keeps the buttons made so far.
            if (!goOn)
                break;
        }
    }
    for (qbrAudioTrack* track : tracks)
        delete track;
    Thaw();
    dialog.reset();
}

bool samplerPanelButtons::SendIdleEvents(wxIdleEvent& event)
{
    if (!IsShown())
        return false;
    return wxPanel::SendIdleEvents(event);
}

void samplerPanelButtons::OnRightDown(wxMouseEvent&)
{
    PopupMenu(menu);
}

void samplerPanelButtons::OnDoubleClick(wxMouseEvent&)
{
    auto* button = new qbrButtonController(this, -1, bus);
    AddButton(button);
    // The new cell may have turned a full fixed grid to automatic rows, so the tick has to follow.
    UpdateLayoutMenu();
    button->SelectFile();
}

// One phase for the whole page keeps its buttons blinking in step; at 500 ms a tick, a full on and
// off takes a second.
void samplerPanelButtons::OnTimer(wxTimerEvent&)
{
    blinkPhase = blinkPhase == 0 ? 1 : 0;
    for (qbrButtonController* button : GetButtons())
        if (button->loaded)
            button->UpdateBlink(blinkPhase);
}

// The marker takes over the button's cell, so the other buttons do not shift. Until MoveButton
// puts it back, the button is in no cell and GetButtons leaves it out.
void samplerPanelButtons::StartMoveButton(qbrButtonController* button)
{
    grid->Replace(button, marker);
    Layout();
    marker->SetLabel(button->GetJingleData().description);
    marker->Show();
    Layout();
}

// Finds the cell under the dragged window's top left corner, moves the marker there and returns
// its index, or -1 when no cell is hit. Going through screen coordinates makes the result
// independent of the window's parent.
int samplerPanelButtons::GetDropIndex(wxWindow* dragged)
{
    const wxPoint corner = ScreenToClient(dragged->GetScreenPosition());
    const wxSizerItemList& cells = grid->GetChildren();
    int index = 0;
    for (wxSizerItem* cell : cells) {
        const wxRect rect = cell->GetRect();
        // The margins bridge the gap that the borders leave between cells. A cell at x 100 and 80
        // wide takes corners from 95 to 186; its neighbour at 190 starts at 185, and where both
        // match the earlier cell wins.
        if (rect.x - 5 <= corner.x && corner.x < rect.x + rect.width + 7 && rect.y - 5 <= corner.y &&
            corner.y < rect.y + rect.height + 7) {
            // Already in place, so small movements inside the cell cause no new layout.
            if (cell->GetWindow() == marker)
                return index;
            // The index was counted with the marker in the list, and the marker ends up at exactly
            // that index: over B in marker, A, B it is 2, giving A, B, marker. The list has
            // changed now, so the loop must not go on.
            grid->Detach(marker);
            marker->Hide();
            grid->Insert(index, marker, 1, kCellFlags, kCellBorder);
            marker->Show();
            marker->Lower();
            Layout();
            return index;
        }
        ++index;
    }
    return -1;
}

// The marker goes first, so its old index names the place it leaves free: from A, B, marker with
// index 2 comes A, B, button. The -1 of GetDropIndex, like any index out of range, appends at the
// end.
void samplerPanelButtons::MoveButton(wxWindow* button, int index)
{
    if (grid->GetItem(marker)) {
        grid->Detach(marker);
        marker->Hide();
    }
    if (index < 0 || index > static_cast<int>(grid->GetItemCount()))
        index = static_cast<int>(grid->GetItemCount());
    // A window that was not in this grid before may find it full, hence InsertCell.
    InsertCell(static_cast<size_t>(index), button);
    button->Show();
    Refresh(true);
    Layout();
}

// groupChoice 0 gives this group a style of its own, 1 also changes the default and the groups
// that follow it, 2 takes in every group. buttonChoice 0 leaves existing buttons looking as
// before, 1 restyles those without a look of their own, 2 restyles all.
void samplerPanelButtons::ApplyDefaultLayout(const qbrButtonStyle& layout, int groupChoice, int buttonChoice)
{
    std::vector<samplerPanelButtons*> groups{this};
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        samplerPanelButtons* page = notebook->GetGroup(i);
        if (!page || page == this)
            continue;
        if (groupChoice == 2 || (groupChoice == 1 && !page->customLayout))
            groups.push_back(page);
    }
    const bool followDefault = groupChoice == 1 || groupChoice == 2;
    if (buttonChoice == 0) {
        // Existing buttons keep the look this group had before, as their own.
        const qbrButtonStyle previous = style;
        for (samplerPanelButtons* group : groups)
            for (qbrButtonController* button : group->GetButtons()) {
                // A look the button already has of its own must not be overwritten.
                if (button->data.customLayout)
                    continue;
                button->data.color = previous.colour;
                button->data.colorLabel = previous.labelColour;
                button->data.font = previous.font;
                button->data.customLayout = true;
                button->ApplyLayout(false);
            }
    }
    // Comes before the loop below, so that GetButtonStyle already answers with the new look when
    // the buttons of following groups are restyled.
    if (followDefault)
        notebook->defaultStyle = layout;
    for (samplerPanelButtons* group : groups) {
        group->style = layout;
        group->customLayout = !followDefault;
        for (qbrButtonController* button : group->GetButtons()) {
            if (buttonChoice == 1 && !button->data.customLayout)
                button->ApplyLayout(false);
            else if (buttonChoice == 2)
                button->ApplyLayout(true);
        }
    }
}

// Answers the same for any position and suggested result, so the whole free area accepts the drop.
wxDragResult samplerPanelButtonsDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult)
{
    return wxDragLink;
}

// Reports the drop as taken even when no button came of it.
bool samplerPanelButtonsDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    if (page)
        page->AddFiles(wxArrayString(files));
    return true;
}
