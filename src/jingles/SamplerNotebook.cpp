/*
 * Keeps one tab per button group and shows on each tab whether a button of the group is playing.
 * The constructor loads the set, and the result decides who ticks: after a good load one 500 ms
 * timer drives the pages and the icons, otherwise each page runs its own timer. CreateGroup adds
 * pages with unique titles, and OnPageClose keeps the last one from being closed. Each page's
 * shownIcon remembers the icon last set; ApplyTabHeight resets it to -1, which matches neither
 * state, so the next tick sets the icon again.
 */
#include "jingles/SamplerNotebook.h"

#include "audio/BassPlayer.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "widgets/TabArt.h"

#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>

wxBEGIN_EVENT_TABLE(samplerNotebook, wxAuiNotebook)
    EVT_AUINOTEBOOK_TAB_RIGHT_DOWN(wxID_ANY, samplerNotebook::OnTabRightDown)
    EVT_AUINOTEBOOK_BG_DCLICK(wxID_ANY, samplerNotebook::OnBackgroundDoubleClick)
    EVT_AUINOTEBOOK_PAGE_CLOSE(wxID_ANY, samplerNotebook::OnPageClose)
    EVT_TIMER(wxID_ANY, samplerNotebook::OnTimer)
    EVT_SIZE(samplerNotebook::OnSize)
wxEND_EVENT_TABLE()

namespace {

constexpr long kTabStyles =
    wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_FIXED_WIDTH | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_CLOSE_ON_ACTIVE_TAB;

} // namespace

samplerNotebook::samplerNotebook(wxWindow* parent, outputVirtual* bus_, const wxString& key_)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                    wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_FIXED_WIDTH | wxAUI_NB_CLOSE_ON_ACTIVE_TAB)
{
    // The notebook takes ownership of the art object.
    SetArtProvider(new qbrTabArt);
    key = key_;
    bus = bus_;
    // Filled before LoadSampleSet, so the load already finds a complete style here.
    defaultStyle.colour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    defaultStyle.labelColour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    defaultStyle.font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (LoadSampleSet()) {
        timer.SetOwner(this, wxWindow::NewControlId());
        timer.Start(500);
        if (GetPageCount() > 0)
            SetSelection(0);
    } else {
        // Without the notebook's tick every page blinks on its own.
        drivesPageTimers = false;
        for (size_t i = 0; i < GetPageCount(); ++i)
            if (samplerPanelButtons* page = GetGroup(i))
                page->timer.Start(500);
    }
    ApplyTabHeight();
    // Adds the scroll buttons, the one flag of kTabStyles that the base constructor call leaves
    // out.
    SetWindowStyleFlag(kTabStyles);
}

samplerNotebook::~samplerNotebook()
{
    timer.Stop();
    // The timer has an owner and a reserved id only if the load succeeded; otherwise there is no
    // id to give back.
    if (timer.GetOwner())
        wxWindow::UnreserveControlId(timer.GetId());
}

// An index out of range and a page of another type both give null, so callers test the result.
samplerPanelButtons* samplerNotebook::GetGroup(size_t index) const
{
    return index < GetPageCount() ? dynamic_cast<samplerPanelButtons*>(GetPage(index)) : nullptr;
}

int samplerNotebook::FindGroup(const wxString& title) const
{
    for (size_t i = 0; i < GetPageCount(); ++i)
        if (GetPageText(i) == title)
            return static_cast<int>(i);
    return -1;
}

void samplerNotebook::ApplyTabHeight()
{
    // Both bitmaps are fetched anew on every call, so a changed height pads the original icon and
    // not one that is already padded.
    idleBitmap = wxArtProvider::GetBitmap("stop", wxART_OTHER);
    playingBitmap = wxArtProvider::GetBitmap("play_red", wxART_OTHER);
    const int height = wxGetApp().m_buttonTabHeight;
    if (height != -1) {
        for (wxBitmap* bitmap : {&idleBitmap, &playingBitmap}) {
            // At 16 or less the new image height would be zero or negative, so the icon stays as
            // it is.
            if (!bitmap->IsOk() || height <= 16)
                continue;
            wxImage image = bitmap->ConvertToImage();
            if (!image.HasAlpha())
                image.InitAlpha();
            // Pads the icon so that the tab grows with it, and centres a 16 pixel image. A height
            // of 40 gives a canvas of 20 x 24 and an offset of 24 / 2 - 8 = 4 from the top.
            image.Resize(wxSize(20, height - 16), wxPoint(0, (height - 16) / 2 - 8));
            *bitmap = wxBitmap(image);
        }
    }
    // wxDefaultSize lifts any uniform bitmap size, so the tab height follows the bitmaps made
    // above.
    SetUniformBitmapSize(wxDefaultSize);
    for (size_t i = 0; i < GetPageCount(); ++i)
        if (samplerPanelButtons* page = GetGroup(i))
            page->shownIcon = -1;
}

void samplerNotebook::OnTimer(wxTimerEvent& event)
{
    for (size_t i = 0; i < GetPageCount(); ++i) {
        samplerPanelButtons* page = GetGroup(i);
        if (page && drivesPageTimers)
            page->OnTimer(event);
        bool playing = false;
        if (page)
            for (qbrButtonController* button : page->GetButtons())
                if (button->player->IsPlaying()) {
                    playing = true;
                    break;
                }
        // Setting an icon repaints the tabs: only a change is set.
        const wxBitmap& wanted = playing ? playingBitmap : idleBitmap;
        // A page that is not a samplerPanelButtons has no remembered icon and gets the idle one on
        // each tick.
        if (page && page->shownIcon == int(playing))
            continue;
        SetPageBitmap(i, wanted);
        if (page)
            page->shownIcon = int(playing);
    }
}

void samplerNotebook::OnTabRightDown(wxAuiNotebookEvent& event)
{
    const int page = event.GetSelection();
    if (page < 0)
        return;
    // The clicked tab is selected first, so the menu opens for the group that is in view.
    SetSelection(static_cast<size_t>(page));
    if (samplerPanelButtons* group = GetGroup(static_cast<size_t>(page)))
        group->PopupMenu(group->menu);
}

void samplerNotebook::OnBackgroundDoubleClick(wxAuiNotebookEvent&)
{
    CreateGroup();
}

void samplerNotebook::CreateGroup()
{
    const wxString title = JinglePrompt().AskText(
        wxString(_("Please give a title to create a new button group")) + "!",
        wxString(_("Create new button group")) + " ...", "");
    if (title.empty())
        return;
    // Titles must stay unique: FindGroup returns the first match, and
    // CopyButtonFilesBesideEventset names a group's files by its title.
    if (FindGroup(title) >= 0) {
        JinglePrompt().Tell(_("It is not allowed to have more than one group with the same title."),
                            _("Group exists"), wxOK | wxICON_ERROR);
        return;
    }
    auto* page = new samplerPanelButtons(this, bus);
    AddPage(page, title, true);
}

// A close event that is not vetoed makes the notebook destroy the page, so every way out except a
// confirmed question ends in Veto.
void samplerNotebook::OnPageClose(wxAuiNotebookEvent& event)
{
    if (GetPageCount() < 2) {
        JinglePrompt().Tell(_("You cannot delete last button group of a set!"), _("Sorry!"), wxOK | wxICON_ERROR);
        event.Veto();
        return;
    }
    if (JinglePrompt().AskYesNo(_("Do you really want to delete this button group?\nAll content will be lost!"),
                                _("Delete button group ..."), wxYES_NO | wxICON_EXCLAMATION)) {
        event.Skip();
        return;
    }
    event.Veto();
}

void samplerNotebook::OnSize(wxSizeEvent& event)
{
    SetWindowStyleFlag(kTabStyles);
    // Passes the event on, so that wxAuiNotebook still lays out its pages.
    event.Skip();
}

std::vector<jingleButtonEntry> samplerNotebook::GetAllButtons()
{
    std::vector<jingleButtonEntry> entries;
    for (size_t i = 0; i < GetPageCount(); ++i) {
        samplerPanelButtons* page = GetGroup(i);
        if (!page)
            continue;
        const wxString title = GetPageText(i);
        // The entries point into the buttons and hold only while those exist. Buttons of one page
        // stay next to each other, which CopyButtonFilesBesideEventset relies on when it forms
        // groups.
        for (qbrButtonController* button : page->GetButtons())
            entries.push_back(jingleButtonEntry{title, &button->GetData()});
    }
    return entries;
}
