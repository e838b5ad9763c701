/*
 * Shows a playlist as a virtual list and moves tracks between such lists by drag and drop. Rows
 * are computed on demand from the owner's current playlist, so RefreshList has to run when the
 * tracks or dropRow change. Two rows are not tracks: the hint row at dropRow while a drag hovers,
 * and the at-end row. During a track drag BeginTrackDrag marks and lists the originals, DropText
 * inserts copies and empties the application's drag list, and FinishTrackDrag takes that empty
 * list as the sign that the originals may be deleted.
 */
#include "listplayer/PlaylistCtrl.h"

#include "audio/AudioHelpers.h"
#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"

#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/intl.h>

#include <string>

const wxString kTrackDragMarker = "#QBRTRACKDATADND";

namespace {

const wxColour kGrey(192, 192, 192);
const wxColour kGreen(0, 255, 0);

} // namespace

playlistCtrl::playlistCtrl(wxWindow *parent, qbrPlaylistOwner *owner)
    : wxListCtrl(parent, wxWindow::NewControlId(), wxDefaultPosition, wxSize(10, -1),
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER, wxDefaultValidator, "listCtrl"),
      module(owner)
{
    // The widths are provisional; AdjustColumnWidths replaces them.
    InsertColumn(0, wxString(), wxLIST_FORMAT_RIGHT, 20);
    InsertColumn(1, _("Title"), wxLIST_FORMAT_LEFT, 100);
    InsertColumn(2, _("Length"), wxLIST_FORMAT_RIGHT, 50);
    SetItemCount(long(TrackCount()));
    SetDropTarget(new qbrPlaylistCtrlDropTarget(this));
    Bind(wxEVT_LIST_BEGIN_DRAG, &playlistCtrl::OnBeginDrag, this, GetId());
    attr = std::make_unique<wxItemAttr>(GetForegroundColour(), GetBackgroundColour(), GetFont());
}

playlistCtrl::~playlistCtrl() = default;

qbrPlaylist *playlistCtrl::GetPlaylist() const
{
    return module ? module->GetCurrentPlaylist() : nullptr;
}

size_t playlistCtrl::TrackCount() const
{
    const qbrPlaylist *playlist = GetPlaylist();
    return playlist ? playlist->tracks.size() : 0;
}

// Rows below the hint row are shifted by one. With 4 tracks and dropRow 2 there are 6 rows: 0 and
// 1 show tracks 0 and 1, row 2 is the hint, rows 3 and 4 show tracks 2 and 3, and row 5 is the
// at-end row. A dropRow of -2 means no hint row.
qbrAudioTrack *playlistCtrl::TrackAtRow(long row) const
{
    if (row < 0 || row + 1 >= GetItemCount() || row == dropRow)
        return nullptr;
    const long index = dropRow != -2 && row > dropRow ? row - 1 : row;
    const qbrPlaylist *playlist = GetPlaylist();
    if (!playlist || index >= long(playlist->tracks.size()))
        return nullptr;
    return playlist->tracks[size_t(index)];
}

void playlistCtrl::RefreshList(bool deselectAll)
{
    // A new row count can show or hide the scrollbar and so resize the client area; OnSize is
    // detached to keep it from adjusting the columns in the middle of this. On the first call
    // nothing is bound yet, and Unbind just returns false.
    Unbind(wxEVT_SIZE, &playlistCtrl::OnSize, this, GetId());
    SetItemCount(long(TrackCount()) + 1 + (dropRow != -2 ? 1 : 0));
    // Item -1 addresses all rows at once.
    if (deselectAll && GetItemCount() > 0)
        SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    Refresh(true);
    AdjustColumnWidths();
    Bind(wxEVT_SIZE, &playlistCtrl::OnSize, this, GetId());
}

void playlistCtrl::AdjustColumnWidths()
{
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // The row count is at least as wide as the largest track number, so it serves as the sample
    // text for the number column.
    const int number = dc.GetTextExtent(std::to_string(GetItemCount())).x + 12;
    const int length = dc.GetTextExtent("100:00").x + 12;
    SetColumnWidth(0, number);
    SetColumnWidth(2, length);
    // The title takes what the two measured columns leave over.
    SetColumnWidth(1, GetClientSize().x - number - length);
}

void playlistCtrl::OnSize(wxSizeEvent &event)
{
    AdjustColumnWidths();
    event.Skip();
}

// EnsureVisible scrolls only as far as it must, so the last row of the wanted page is shown first
// and `row` second. With 10 rows per page and row 20 that is 29, then 20, which leaves 20 on top
// whether the view came from above or below. Near the end the bottom is clamped to the last row,
// and `row` then stays lower in the view.
void playlistCtrl::SetNextRow(long row)
{
    const long count = GetItemCount();
    long bottom = row + GetCountPerPage() - 1;
    if (bottom > count - 1)
        bottom = count - 1;
    if (bottom < 0)
        bottom = 0;
    if (count > 0)
        EnsureVisible(bottom);
    if (row >= 0 && row < count)
        EnsureVisible(row);
    RefreshList(false);
}

wxString playlistCtrl::OnGetItemText(long item, long column) const
{
    if (item + 1 == GetItemCount()) {
        if (column != 1)
            return wxString();
        const qbrPlaylist *playlist = GetPlaylist();
        wxString text = wxString(_("At end")) + ": ";
        // An onEnd of -1, or no playlist at all, means a restart; other values are an index into
        // the application's playlists, and one outside that range shows "error".
        if (!playlist || playlist->onEnd == -1)
            return text + _("Start from beginning");
        const std::vector<qbrPlaylist *> &playlists = wxGetApp().GetPlaylists();
        if (playlist->onEnd < 0 || size_t(playlist->onEnd) >= playlists.size())
            return "error";
        return text + _("Switch to playlist") + " '" + playlists[size_t(playlist->onEnd)]->name + "'";
    }
    if (item == dropRow)
        return column == 1 ? dropHint : wxString();
    const qbrAudioTrack *track = TrackAtRow(item);
    if (!track)
        return "error";
    // The same shift as in TrackAtRow, so the hint row does not disturb the track numbers.
    const long index = dropRow != -2 && item > dropRow ? item - 1 : item;
    switch (column) {
    case 0:
        return std::to_string(index + 1);
    case 1:
        return track->description;
    case 2:
        return FormatTime(track->length, false);
    default:
        return "error";
    }
}

wxItemAttr *playlistCtrl::OnGetItemAttr(long item) const
{
    // The attribute object is shared by all rows, so it is reset first; otherwise the bold font or
    // colour of the row asked for before would carry over.
    attr->SetBackgroundColour(GetBackgroundColour());
    attr->SetFont(GetFont());
    attr->SetTextColour(GetForegroundColour());
    if (item + 1 == GetItemCount())
        return attr.get();
    if (item == dropRow) {
        attr->SetTextColour(kGrey);
        return attr.get();
    }
    const qbrAudioTrack *track = TrackAtRow(item);
    if (!track || !module)
        return attr.get();
    if (track->dragMarked || !track->loaded)
        attr->SetTextColour(kGrey);
    if (track == module->GetCurrentTrack()) {
        wxFont bold = GetFont();
        bold.SetWeight(wxFONTWEIGHT_BOLD);
        attr->SetFont(bold);
    }
    // Tested after the grey case, so the next track is green even if it is marked or not loaded.
    // If it is also the current track, it keeps the bold font as well.
    if (track == module->GetNextTrack())
        attr->SetTextColour(kGreen);
    return attr.get();
}

bool playlistCtrl::BeginTrackDrag()
{
    qbrPlaylist *playlist = GetPlaylist();
    if (mode == 1 || !playlist)
        return false;
    // Rows are collected before any track is marked, so a selection that includes the at-end row
    // cancels the drag without leaving marks behind.
    std::vector<long> rows;
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (row + 1 == GetItemCount())
            return false;
        rows.push_back(row);
    }
    std::vector<qbrAudioTrack *> &dragList = wxGetApp().dragList;
    for (long row : rows) {
        if (qbrAudioTrack *track = TrackAtRow(row)) {
            track->SetDragMarked(true);
            dragList.push_back(track);
        }
    }
    if (dragList.empty())
        return false;
    wxGetApp().RefreshPlaylistPlayers(playlist);
    return true;
}

void playlistCtrl::FinishTrackDrag(wxDragResult result)
{
    std::vector<qbrAudioTrack *> &dragList = wxGetApp().dragList;
    // A view of this process that takes the tracks empties the drag list; any other target leaves it.
    const bool taken = dragList.empty();
    qbrPlaylist *playlist = GetPlaylist();
    if (playlist) {
        std::vector<qbrAudioTrack *> &tracks = playlist->tracks;
        // A move result alone is not enough: another program may accept the marker text as a move,
        // but it cannot empty the drag list. In that case, as after a copy or a cancelled drag,
        // the tracks stay and only lose their marks.
        if (result == wxDragMove && taken) {
            std::vector<qbrAudioTrack *> leaving;
            for (qbrAudioTrack *track : tracks) {
                if (track->dragMarked)
                    leaving.push_back(track);
            }
            // List players holding one of them as current or next track let go first.
            wxGetApp().ForgetTracks(leaving);
            // The tracks are found by their mark, since a drop into this same playlist has shifted
            // their positions. Going backwards keeps the indexes still to be visited valid after
            // each erase.
            for (size_t i = tracks.size(); i-- > 0;) {
                if (tracks[i]->dragMarked) {
                    delete tracks[i];
                    tracks.erase(tracks.begin() + long(i));
                }
            }
        } else {
            for (qbrAudioTrack *track : tracks)
                track->SetDragMarked(false);
        }
    }
    // Cleared on every path, because BeginTrackDrag appends and would otherwise list these tracks
    // again in the next drag.
    dragList.clear();
    if (playlist)
        wxGetApp().RefreshPlaylistPlayers(playlist);
}

void playlistCtrl::OnBeginDrag(wxListEvent &)
{
    if (!BeginTrackDrag())
        return;
    wxTextDataObject data(kTrackDragMarker);
    wxDropSource source(data, this);
    // DoDragDrop returns only when the drag is over. A drop on a view of this process runs
    // DropText inside this call, so the drag list already tells the outcome when FinishTrackDrag
    // reads it.
    FinishTrackDrag(source.DoDragDrop(wxDrag_DefaultMove));
}

qbrPlaylistCtrlDropTarget::qbrPlaylistCtrlDropTarget(playlistCtrl *list_) : list(list_)
{
    // The drop target owns the composite and the composite owns its two parts; textData and
    // fileData are only borrowed pointers for reading the result.
    auto *composite = new wxDataObjectComposite;
    textData = new wxTextDataObject;
    fileData = new wxFileDataObject;
    composite->Add(textData);
    composite->Add(fileData);
    SetDataObject(composite);
}

qbrPlaylistCtrlDropTarget::~qbrPlaylistCtrlDropTarget() = default;

long qbrPlaylistCtrlDropTarget::HitRow(wxCoord x, wxCoord y) const
{
    int flags = 0;
    long row = list->HitTest(wxPoint(x, y), flags);
    const long count = list->GetItemCount();
    // A point outside the rows, or on the at-end row, means the place after the last track. With 3
    // tracks that is 4 - 1 = 3 without a hint row and 5 - 2 = 3 with one, so the position does not
    // depend on whether the hint is shown.
    if (list->dropRow == -2) {
        if (row < 0 || row >= count)
            row = count - 1;
    } else {
        if (row < 0 || row >= count - 1)
            row = count - 2;
    }
    return row < 0 ? 0 : row;
}

wxDragResult qbrPlaylistCtrlDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult def)
{
    // The data itself arrives only with the drop; here only its kind is known.
    const wxDataFormat format = GetMatchingPair();
    Offer offer = Offer::Other;
    if (format.GetType() == wxDF_UNICODETEXT || format.GetType() == wxDF_TEXT)
        offer = Offer::Text;
    else if (format.GetType() == wxDF_FILENAME)
        offer = Offer::Files;
    return DragOver(x, y, def, offer);
}

wxDragResult qbrPlaylistCtrlDropTarget::DragOver(wxCoord x, wxCoord y, wxDragResult def, Offer offer)
{
    if (list->GetMode() == 1)
        return wxDragNone;
    wxString hint = _("Drop here");
    long row = -2;
    wxDragResult result = wxDragNone;
    const std::vector<qbrAudioTrack *> &dragList = wxGetApp().dragList;
    // Text counts as a track drag only while the drag list holds tracks. Text from elsewhere falls
    // through with row -2, which also removes a hint that is showing.
    if (offer == Offer::Text && !dragList.empty()) {
        hint = wxString(_("Drop")) + " " + std::to_string(dragList.size()) + " " + _("Tracks here");
        if (def != wxDragNone) {
            result = def;
            row = HitRow(x, y);
        }
    } else if (offer == Offer::Files) {
        // Files are offered as a link whatever the source proposes, as DropFiles returns it too.
        result = wxDragLink;
        row = HitRow(x, y);
    }
    // This runs again and again while the pointer moves, so the list is rebuilt only when the row
    // or the text of the hint has changed.
    if (row != list->dropRow || hint != list->dropHint) {
        list->dropRow = row;
        list->dropHint = hint;
        list->RefreshList(true);
    }
    return result;
}

void qbrPlaylistCtrlDropTarget::OnLeave()
{
    list->dropRow = -2;
    list->RefreshList(false);
}

bool qbrPlaylistCtrlDropTarget::OnDrop(wxCoord, wxCoord)
{
    return list->GetMode() != 1;
}

wxDragResult qbrPlaylistCtrlDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult def)
{
    // GetData has to succeed before the received format and the two data objects can be read. Each
    // way out takes the hint row away, here or in DropText and DropFiles.
    if (list->GetMode() == 1 || !GetData()) {
        EndHint();
        return wxDragNone;
    }
    const wxDataFormat format = static_cast<wxDataObjectComposite *>(GetDataObject())->GetReceivedFormat();
    if (format.GetType() == wxDF_UNICODETEXT || format.GetType() == wxDF_TEXT)
        return DropText(x, y, def, textData->GetText());
    if (format.GetType() == wxDF_FILENAME)
        return DropFiles(x, y, fileData->GetFilenames());
    EndHint();
    return wxDragNone;
}

wxDragResult qbrPlaylistCtrlDropTarget::DropText(wxCoord x, wxCoord y, wxDragResult def, const wxString &text)
{
    wxDragResult result = wxDragNone;
    qbrPlaylist *playlist = list->GetPlaylist();
    if (list->GetMode() != 1 && playlist && text.StartsWith(kTrackDragMarker)) {
        // Read before EndHint, because HitRow counts the rows differently once dropRow is reset.
        const long position = HitRow(x, y);
        std::vector<qbrAudioTrack *> &dragList = wxGetApp().dragList;
        std::vector<qbrAudioTrack *> copies;
        // The playlist gets copies, since the source view deletes its originals in FinishTrackDrag
        // after a move.
        for (const qbrAudioTrack *track : dragList)
            copies.push_back(new qbrAudioTrack(*track));
        std::vector<qbrAudioTrack *> &tracks = playlist->tracks;
        // A position beyond the last track is clamped, which appends the copies.
        const size_t at = std::min(size_t(position), tracks.size());
        tracks.insert(tracks.begin() + long(at), copies.begin(), copies.end());
        // Tells the source view that the tracks were taken; with tracks left in the list it would
        // keep its originals.
        dragList.clear();
        wxGetApp().RefreshPlaylistPlayers(playlist);
        result = def;
    }
    EndHint();
    return result;
}

wxDragResult qbrPlaylistCtrlDropTarget::DropFiles(wxCoord x, wxCoord y, const wxArrayString &files)
{
    if (list->GetMode() == 1) {
        EndHint();
        return wxDragNone;
    }
    const long position = HitRow(x, y);
    // The import is left to the owner, which gets the row as the place to insert before. Without
    // an owner the files are dropped silently, yet the result is still a link.
    if (qbrPlaylistOwner *owner = list->GetOwner())
        owner->AddFiles(files, int(position));
    EndHint();
    return wxDragLink;
}

void qbrPlaylistCtrlDropTarget::EndHint()
{
    // Without a hint row there is nothing to remove, and the list and its selection stay
    // untouched.
    if (list->dropRow != -2) {
        list->dropRow = -2;
        list->RefreshList(true);
    }
}
