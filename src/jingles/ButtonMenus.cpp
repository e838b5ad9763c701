/*
 * Builds a button's popup menu, carries out the chosen command and handles moving the button by
 * mouse or loading a dropped file. The menu is rebuilt for each popup, and the ids generated for
 * its page and button entries are kept in two lists that the command handler searches afterwards.
 * Changes to the record mostly go back through LoadFile or ApplyLayout. During a drag the parent
 * page holds the mouse capture and forwards its events here; the drop index found on the last move
 * decides where the button lands.
 */
#include "audio/BassPlayer.h"
#include "show/PlaylistsAndNotes.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "editor/EditorDialog.h"
#include "jingles/SamplerNotebook.h"
#include "widgets/LabelWrapper.h"

#include <wx/aui/auibook.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>

void qbrButtonController::BuildMenu()
{
    if (!menu)
        menu = new wxMenu;
    // The wxMenu object is reused, only its items go. Destroying a submenu's item deletes the
    // submenu as well, so the submenu pointers of the last popup are invalid from here until they
    // are set again below.
    while (menu->GetMenuItemCount() > 0)
        menu->Destroy(menu->FindItemByPosition(0));
    groupMenuIds.clear();
    copyLayoutIds.clear();

    groupMenu = new wxMenu;
    wxWindow* page = GetParent();
    auto* book = page ? dynamic_cast<wxAuiNotebook*>(page->GetParent()) : nullptr;
    if (book) {
        for (size_t p = 0; p < book->GetPageCount(); ++p) {
            // These entries vary in number, so each gets a fresh id, paired with the page index
            // that OnMenu needs to find the target.
            const int id = wxWindow::NewControlId();
            groupMenu->Append(id, EscapeLabel(book->GetPageText(p)), wxString());
            groupMenu->Enable(id, book->GetPage(p) != page);
            groupMenuIds.emplace_back(id, p);
        }
    }
    copyLayoutMenu = new wxMenu;
    if (auto* group = dynamic_cast<samplerPanelButtons*>(page)) {
        // Counts all sizer items, not just buttons, because OnMenu uses the number with GetItem.
        // With a button, another item and a button, the entries get cells 0 and 2.
        size_t cell = 0;
        for (wxSizerItem* item : group->grid->GetChildren()) {
            if (auto* other = dynamic_cast<qbrButtonController*>(item->GetWindow())) {
                const int id = wxWindow::NewControlId();
                const wxString label = other->data.description.empty() ? _("empty") : other->data.description;
                copyLayoutMenu->Append(id, EscapeLabel(label), wxString());
                copyLayoutMenu->Enable(id, other != this);
                copyLayoutIds.emplace_back(id, cell);
            }
            ++cell;
        }
    }

    menu->Append(selectFileId, _("Select file ..."));
    // Null marks a menu built without the play settings; the check marks further down are set only
    // when this is not null.
    triggerModeMenu = nullptr;
    if (loaded) {
        menu->AppendSeparator();
        triggerModeMenu = new wxMenu;
        triggerModeMenu->AppendRadioItem(normalModeId, _("Normal (play/stop)"));
        triggerModeMenu->AppendRadioItem(scratchModeId, _("Scratch (play/play from start)"));
        triggerModeMenu->AppendRadioItem(punchModeId, _("Punch (play while pressed)"));
        menu->AppendSubMenu(triggerModeMenu, _("Trigger mode"));
        menu->AppendCheckItem(stopOthersId, _("Stop other sounds on play"));
        menu->AppendCheckItem(preventStopId, _("Prevent stopping by other sounds"));
        menu->AppendSeparator();
        menu->Append(autoGainId, _("Apply auto gain"));
        menu->Append(resetGainId, _("Reset gain"));
    }
    menu->AppendSeparator();
    menu->AppendSubMenu(groupMenu, _("Move button to group"));
    menu->Append(deleteId, _("Delete button") + " ...");
    menu->AppendSeparator();
    menu->AppendSubMenu(copyLayoutMenu, _("Copy layout from"));
    menu->Append(resetLayoutId, _("Reset layout to groups default"));
    menu->AppendSeparator();
    menu->Append(editId, _("Edit") + " ...");

    if (triggerModeMenu) {
        const int modes[] = {normalModeId, scratchModeId, punchModeId};
        // A mode outside 0 to 2 would index past the array, so it is skipped and the radio group
        // keeps its initial selection.
        if (data.triggerMode >= 0 && data.triggerMode <= 2)
            triggerModeMenu->Check(modes[data.triggerMode], true);
        menu->Check(stopOthersId, data.shouldStopOthers);
        // The entry is worded the other way round from the field: it is checked when canBeStopped
        // is false.
        menu->Check(preventStopId, !data.canBeStopped);
    }
}

void qbrButtonController::OnContextMenu(wxMouseEvent&)
{
    BuildMenu();
    PopupMenu(menu);
}

void qbrButtonController::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id == resetLayoutId) {
        ApplyLayout(true);
    } else if (id == editId) {
        Edit();
    } else if (id == deleteId) {
        if (!JinglePrompt().AskYesNo(_("Do you really want to delete the jingle button") + "?", _("Delete jingle ..."),
                                     wxYES_NO))
            return;
        // The menu command is still being handled by this window: it goes once the handler returned.
        CallAfter([this] {
            // The page is fetched first because the button must not be touched after Destroy. The
            // page then closes the gap.
            wxWindow* page = GetParent();
            Destroy();
            if (page)
                page->Layout();
        });
    } else if (id == autoGainId) {
        player->StartAutoGain(false);
    } else if (id == resetGainId) {
        // Record and player are set together, since Edit reads the gain back from the player and
        // would otherwise bring the old value back.
        data.gain = 1.0f;
        player->SetGain(1.0f);
    } else if (id == selectFileId) {
        SelectFile();
    } else if (id == normalModeId || id == scratchModeId || id == punchModeId) {
        data.triggerMode = id == normalModeId ? 0 : id == scratchModeId ? 1 : 2;
        // LoadFile gets a copy, so that its argument is not the member it is applied to.
        qbrJingleData copy = data;
        LoadFile(copy);
    } else if (id == stopOthersId) {
        data.shouldStopOthers = !data.shouldStopOthers;
        qbrJingleData copy = data;
        LoadFile(copy);
    } else if (id == preventStopId) {
        data.canBeStopped = !data.canBeStopped;
        qbrJingleData copy = data;
        LoadFile(copy);
    } else {
        for (const auto& [groupId, index] : groupMenuIds) {
            if (groupId != id)
                continue;
            auto* oldPage = dynamic_cast<samplerPanelButtons*>(GetParent());
            auto* book = oldPage ? dynamic_cast<wxAuiNotebook*>(oldPage->GetParent()) : nullptr;
            // The index dates from the popup, so it is checked against the present page count
            // before use.
            auto* newPage = book && index < book->GetPageCount()
                                ? dynamic_cast<samplerPanelButtons*>(book->GetPage(index))
                                : nullptr;
            if (!newPage || newPage == oldPage)
                return;
            // After this GetParent returns the new page, which is why the old one was fetched
            // above. The old grid still lists the button until it is detached; detaching leaves
            // the window alive.
            Reparent(newPage);
            oldPage->grid->Detach(this);
            oldPage->Layout();
            newPage->AddButton(this);
            newPage->Layout();
            book->SetSelection(index);
            return;
        }
        for (const auto& [copyId, cell] : copyLayoutIds) {
            if (copyId != id)
                continue;
            auto* page = dynamic_cast<samplerPanelButtons*>(GetParent());
            // The cell was stored when the menu was built, so it is checked against the grid as it
            // is now.
            wxSizerItem* item = page && cell < page->grid->GetItemCount() ? page->grid->GetItem(cell) : nullptr;
            auto* source = item ? dynamic_cast<qbrButtonController*>(item->GetWindow()) : nullptr;
            if (!source)
                return;
            if (source->data.customLayout) {
                // Only colours and font are taken over; file, description and play settings stay
                // this button's own. The flag is set so that the record counts as having its own
                // layout.
                data.customLayout = true;
                data.colorLabel = source->data.colorLabel;
                data.color = source->data.color;
                data.font = source->data.font;
                ApplyLayout(false);
            } else {
                JinglePrompt().Tell(_("Choosen source") + " \"" + source->data.description + "\" " +
                                        _("has no custom layout") + ".\n" + _("So we cannot copy it."),
                                    "Message", wxOK | wxCENTRE);
            }
            return;
        }
    }
}

void qbrButtonController::Edit()
{
    // The gain may have changed in the player since the record was loaded, so the editor is given
    // the current value.
    if (loaded)
        data.gain = player->GetGain();
    wxWindow* page = GetParent();
    samplerEditorDialog editor(data, page ? page->GetParent() : nullptr, 0);
    editor.Centre(wxBOTH);
    if (editor.ShowModal() == wxID_OK)
        LoadFile(editor.GetJingleData());
}

void qbrButtonController::BeginDrag()
{
    auto* page = dynamic_cast<samplerPanelButtons*>(GetParent());
    if (!page)
        return;
    // Stays -1 until the first move; a release before that passes -1 to MoveButton.
    dropIndex = -1;
    SetCursor(wxCursor(wxCURSOR_SIZING));
    page->StartMoveButton(this);
    Raise();
    Hide();
    dragging = true;
    // A hidden window loses the capture at once on GTK: the page holds it while the button is hidden and
    // hands the pointer's moves and the release to the button.
    page->SetCursor(wxCursor(wxCURSOR_SIZING));
    page->Bind(wxEVT_MOTION, &qbrButtonController::OnMotion, this);
    page->Bind(wxEVT_LEFT_UP, &qbrButtonController::OnPageLeftUp, this);
    page->Bind(wxEVT_MOUSE_CAPTURE_LOST, &qbrButtonController::OnMouseCaptureLost, this);
    page->CaptureMouse();
}

void qbrButtonController::ReleaseDragCapture()
{
    // Undoes what BeginDrag set on the page, with the same handler arguments so that Unbind finds
    // them. It must run while the parent is still the page that was bound.
    wxWindow* page = GetParent();
    if (!page)
        return;
    page->Unbind(wxEVT_MOTION, &qbrButtonController::OnMotion, this);
    page->Unbind(wxEVT_LEFT_UP, &qbrButtonController::OnPageLeftUp, this);
    page->Unbind(wxEVT_MOUSE_CAPTURE_LOST, &qbrButtonController::OnMouseCaptureLost, this);
    // When the capture was lost rather than released, the page no longer has it, and ReleaseMouse
    // may only be called by the holder.
    if (page->HasCapture())
        page->ReleaseMouse();
    page->SetCursor(wxNullCursor);
}

void qbrButtonController::OnPageLeftUp(wxMouseEvent& event)
{
    if (dragging)
        EndDrag();
    else
        event.Skip();
}

void qbrButtonController::OnMotion(wxMouseEvent& event)
{
    if (dragging)
        DragTo();
    event.Skip();
}

void qbrButtonController::DragTo()
{
    auto* page = dynamic_cast<samplerPanelButtons*>(GetParent());
    if (!page)
        return;
    // The pointer is read from the screen instead of the event, because moves can arrive from the
    // button or the page, each with its own coordinates.
    wxPoint at = page->ScreenToClient(wxGetMousePosition());
    const wxSize own = GetSize();
    const wxSize area = page->GetClientSize();
    at.x = std::max(at.x, 0);
    at.y = std::max(at.y, 0);
    // Keeps the button inside the page: with a page 400 wide and a button 100 wide, x = 350
    // becomes 300. The same holds for the height.
    if (at.x + own.x > area.x)
        at.x = area.x - own.x;
    if (at.y + own.y > area.y)
        at.y = area.y - own.y;
    dropIndex = page->GetDropIndex(this);
    Move(at);
}

void qbrButtonController::EndDrag()
{
    // The capture and the page's handlers go before MoveButton rearranges the page; the button is
    // shown again once it has its place.
    ReleaseDragCapture();
    SetCursor(wxNullCursor);
    if (auto* page = dynamic_cast<samplerPanelButtons*>(GetParent()))
        page->MoveButton(this, dropIndex);
    Show();
    dragging = false;
}

void qbrButtonController::OnMouseCaptureLost(wxMouseCaptureLostEvent&)
{
    if (!dragging)
        return;
    // Losing the capture does not cancel the drag: the button drops at the last index found, as on
    // a normal release.
    ReleaseDragCapture();
    SetCursor(wxNullCursor);
    if (auto* page = dynamic_cast<samplerPanelButtons*>(GetParent()))
        page->MoveButton(this, dropIndex);
    Show();
    dragging = false;
}

wxDragResult qbrButtonControllerDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult)
{
    return wxDragLink;
}

bool qbrButtonControllerDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    if (!button || files.empty())
        return true;
    // Only a loaded button asks first; declining rejects the drop and leaves the record as it was.
    if (button->loaded &&
        !JinglePrompt().AskYesNo(_("Panel is not empty. Do you really want to load the new file you dropped here?"),
                                 _("Really?"), wxYES_NO | wxICON_QUESTION))
        return false;
    if (files.size() > 1)
        JinglePrompt().Tell(_("Cannot add more than one file to this panel. Using the first file in selection."),
                            "Message", wxOK | wxCENTRE);
    // Starts from a default record with just the path set, so settings of the previous jingle are
    // not carried over.
    qbrJingleData record;
    record.path = files[0];
    button->LoadFile(record);
    return true;
}
