#pragma once

#include <wx/arrstr.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>

#include <memory>

class qbrAudioTrack;
class qbrPlaylist;
class wxTextDataObject;
class wxFileDataObject;

// What a playlist view needs of the list player that holds it.
class qbrPlaylistOwner {
public:
    virtual ~qbrPlaylistOwner() = default;
    virtual qbrPlaylist *GetCurrentPlaylist() const = 0;
    virtual qbrAudioTrack *GetCurrentTrack() const = 0;
    virtual qbrAudioTrack *GetNextTrack() const = 0;
    // Imports the names (an empty list asks the user) and inserts the tracks before `row`.
    virtual void AddFiles(const wxArrayString &files, int row) = 0;
};

// Text that a track drag between playlist views carries; the tracks are in the application's drag list.
extern const wxString kTrackDragMarker;

// The track list of a list player: one row per track, a drop-hint row during a drag over it, and a
// last row that tells what happens at the end of the playlist.
class playlistCtrl : public wxListCtrl {
public:
    // `parent` is the owner's window.
    playlistCtrl(wxWindow *parent, qbrPlaylistOwner *owner);
    ~playlistCtrl() override;

    void RefreshList(bool deselectAll);
    void AdjustColumnWidths();
    // Scrolls `row` to the top of the view.
    void SetNextRow(long row);
    void SetMode(int newMode) { mode = newMode; }
    int GetMode() const { return mode; }

    qbrPlaylistOwner *GetOwner() const { return module; }
    qbrPlaylist *GetPlaylist() const;
    size_t TrackCount() const;
    // The track a display row shows, or null for the hint row, the at-end row and rows beyond.
    qbrAudioTrack *TrackAtRow(long row) const;

    // The two halves of a drag that starts here, around the toolkit's drag loop. Begin marks the selected
    // tracks and lists them for the drop; false when no drag may start.
    bool BeginTrackDrag();
    // Moved tracks are removed only when a view of this process took them; otherwise only unmarked.
    void FinishTrackDrag(wxDragResult result);

    // One text of a row; "error" for a cell that does not exist.
    wxString OnGetItemText(long item, long column) const override;
    // The one attribute object, refilled for `item`.
    wxItemAttr *OnGetItemAttr(long item) const override;

    long dropRow = -2;
    wxString dropHint;

private:
    void OnSize(wxSizeEvent &event);
    void OnBeginDrag(wxListEvent &event);

    qbrPlaylistOwner *module;
    std::unique_ptr<wxItemAttr> attr;
    int mode = 0;
};

class qbrPlaylistCtrlDropTarget : public wxDropTarget {
public:
    explicit qbrPlaylistCtrlDropTarget(playlistCtrl *list);
    ~qbrPlaylistCtrlDropTarget() override;

    // What is offered while the pointer moves over the view: only the kind of data is known then.
    enum class Offer { Text, Files, Other };

    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDrop(wxCoord x, wxCoord y) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

    // Insertion position in the playlist for a point of the view.
    long HitRow(wxCoord x, wxCoord y) const;
    // The steps of the drag callbacks once the kind or the data is known.
    wxDragResult DragOver(wxCoord x, wxCoord y, wxDragResult def, Offer offer);
    wxDragResult DropText(wxCoord x, wxCoord y, wxDragResult def, const wxString &text);
    wxDragResult DropFiles(wxCoord x, wxCoord y, const wxArrayString &files);

private:
    void EndHint();

    playlistCtrl *list;
    wxTextDataObject *textData;
    wxFileDataObject *fileData;
};
