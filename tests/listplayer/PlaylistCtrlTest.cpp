// The playlist view under Xvfb with a stand-in list player: texts, attributes, column widths, the drop
// target's rows and the drags between views.
#include "ViewFixtures.h"

#include <wx/dcclient.h>

using namespace listtest;

TEST_F(PlaylistView, RowsShowNumberTitleLengthAndTheRuleAtTheEnd)
{
    // The view has one row more than the playlist has tracks: the at-end row, which carries no
    // number and no length.
    EXPECT_EQ(Column(a->list, 0), (std::vector<wxString>{"1", "2", "3", "4", "5", ""}));
    EXPECT_EQ(Column(a->list, 1), (std::vector<wxString>{"1", "2", "3", "4", "5", "At end: Start from beginning"}));
    EXPECT_EQ(Column(a->list, 2), (std::vector<wxString>{"01:05", "02:05", "03:05", "04:05", "05:05", ""}));
    // An empty playlist still shows its at-end row, which gives a drop a row to land on.
    EXPECT_EQ(Column(b->list, 1), (std::vector<wxString>{"At end: Start from beginning"}));

    Playlist("Encore", 0);
    a->playlist->onEnd = 2;
    // The hint row takes view row 2 and pushes the third track to row 3. Track numbers skip it, so
    // they no longer equal the view row plus one.
    a->list->dropRow = 2;
    a->list->dropHint = "Drop 3 Tracks here";
    a->list->RefreshList(true);
    EXPECT_EQ(Column(a->list, 0), (std::vector<wxString>{"1", "2", "", "3", "4", "5", ""}));
    EXPECT_EQ(Column(a->list, 1), (std::vector<wxString>{"1", "2", "Drop 3 Tracks here", "3", "4", "5",
                                                         "At end: Switch to playlist 'Encore'"}));
    // Columns run from 0 to 2; an unknown one yields this text instead of failing.
    EXPECT_EQ(a->list->OnGetItemText(1, 3), "error") << "no such column";
}

TEST_F(PlaylistView, AttributesMarkCurrentNextAndUnplayableRows)
{
    wxString errors;
    // The file does not exist, so the track stays in the playlist as not loaded, which the view
    // shows in grey.
    auto *missing = new qbrAudioTrack("/none/missing.wav", "Missing", &errors, false);
    a->playlist->tracks.push_back(missing);
    std::vector<qbrAudioTrack *> &t = a->playlist->tracks;
    a->current = t[0];
    a->next = t[1];
    // This track is both next and drag-marked, which checks that the green of the next track wins
    // over the grey of the mark.
    t[1]->SetDragMarked(true);
    t[2]->SetDragMarked(true);
    b->playlist->tracks.push_back(new qbrAudioTrack(-1, 1, 1.0, "Same"));
    // One track in both roles: bold comes from current and green from next, and the two combine.
    b->current = b->next = b->playlist->tracks[0];
    // The hint row shifts what lies below it: tracks[4] is at row 5, the missing track at row 6
    // and the at-end row at row 7.
    a->list->dropRow = 4;
    a->list->dropHint = "Drop here";
    Refresh();

    const wxColour normal = a->list->GetForegroundColour();
    const wxColour grey(192, 192, 192), green(0, 255, 0);
    struct Row {
        playlistCtrl *list;
        long row;
        const char *what;
        wxColour colour;
        bool bold;
    } rows[] = {
        {a->list, 0, "current", normal, true},         {a->list, 1, "next, drag-marked", green, false},
        {a->list, 2, "drag-marked", grey, false},      {a->list, 3, "plain", normal, false},
        {a->list, 4, "hint row", grey, false},         {a->list, 5, "plain below the hint", normal, false},
        {a->list, 6, "not loaded", grey, false},       {a->list, 7, "at end", normal, false},
        {b->list, 0, "current and next", green, true},
    };
    for (const Row &r : rows) {
        const wxItemAttr *got = r.list->OnGetItemAttr(r.row);
        // Ends the test on a null attribute, since the checks below dereference it.
        ASSERT_NE(got, nullptr) << r.what;
        EXPECT_EQ(got->GetTextColour(), r.colour) << r.what;
        EXPECT_EQ(got->GetFont().GetWeight() == wxFONTWEIGHT_BOLD, r.bold) << r.what;
    }
}

TEST_F(PlaylistView, TheNumberColumnFitsTheItemCount)
{
    // Measures with the list's own font, so the expected widths hold for whatever font the system
    // supplies.
    const auto textWidth = [this](const wxString &text) {
        wxClientDC dc(a->list);
        dc.SetFont(a->list->GetFont());
        return dc.GetTextExtent(text).x;
    };
    // Five tracks become four, and the loop adds numbers 5 to 9. That makes nine tracks, and with
    // the at-end row ten items: the first count with two digits.
    delete a->playlist->tracks.back();
    a->playlist->tracks.pop_back();
    for (int i = 5; i <= 9; ++i)
        a->playlist->tracks.push_back(new qbrAudioTrack(-1, i, 1.0, "x"));
    a->list->RefreshList(true);
    EXPECT_EQ(a->list->GetColumnWidth(0), textWidth("10") + 12) << "9 tracks and the at-end row";
    // The length column is sized for a fixed text and not for its content; most tracks here last
    // only a second.
    EXPECT_EQ(a->list->GetColumnWidth(2), textWidth("100:00") + 12);
    // The title column gets whatever width the other two leave, so the three fill the client area
    // exactly.
    EXPECT_EQ(a->list->GetColumnWidth(1),
              a->list->GetClientSize().x - a->list->GetColumnWidth(0) - a->list->GetColumnWidth(2));

    for (int i = 10; i <= 99; ++i)
        a->playlist->tracks.push_back(new qbrAudioTrack(-1, i, 1.0, "x"));
    a->list->dropRow = 0;
    a->list->RefreshList(true);
    // The width follows the item count and not the highest track number: 99 + 1 + 1 = 101 needs
    // three digits although no row shows more than 99.
    EXPECT_EQ(a->list->GetColumnWidth(0), textWidth("101") + 12) << "99 tracks, a hint row and the at-end row";

    // A resize fits the title column again.
    frame->SetSize(wxSize(800, 360));
    frame->Layout();
    // Runs the event loop so that the resize reaches the list before its columns are read.
    guitest::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(a->list->GetColumnWidth(1),
              a->list->GetClientSize().x - a->list->GetColumnWidth(0) - a->list->GetColumnWidth(2));
}

TEST_F(PlaylistView, HitRowGivesAnInsertionPositionWithAndWithoutAHintRow)
{
    qbrPlaylistCtrlDropTarget *target = Target(a->list);
    // Points are taken on the rows as shown, after the hint row is in place; 100 pixels lower is below all rows.
    struct Case {
        const char *what;
        // -2 stands for no hint row.
        long hintRow;
        long pointRow;
        int below;
        long position;
    } cases[] = {
        {"first track", -2, 0, 0, 0},
        {"third track", -2, 2, 0, 2},
        {"at-end row", -2, 5, 0, 5},
        {"below every row", -2, 5, 100, 5},
        {"hint row", 2, 2, 0, 2},
        {"track under the hint row", 2, 4, 0, 4},
        {"at-end row with a hint row", 2, 6, 0, 5},
        {"below every row with a hint row", 2, 6, 100, 5},
    };
    for (const Case &c : cases) {
        a->list->dropRow = c.hintRow;
        a->list->RefreshList(true);
        const wxPoint point = PointOfRow(a->list, c.pointRow) + wxPoint(0, c.below);
        // The position is the view row, limited to the number of tracks. With the hint at row 2,
        // row 4 gives 4, while the at-end row 6 is cut to 5, which means append.
        EXPECT_EQ(target->HitRow(point.x, point.y), c.position) << c.what;
    }
}

TEST_F(PlaylistView, TracksOneAndTwoDroppedOnTheAtEndRowOfTheirViewGoToTheEnd)
{
    Select(a->list, {0, 1});
    // Starting a drag fills the application-wide dragList and marks the tracks. Drop targets rely
    // on that list, as the dropped text is only a marker.
    ASSERT_TRUE(a->list->BeginTrackDrag());
    EXPECT_EQ(wxGetApp().dragList.size(), 2u);
    EXPECT_TRUE(a->playlist->tracks[0]->dragMarked);

    qbrPlaylistCtrlDropTarget *target = Target(a->list);
    // Taken before the hint row exists. The same point serves for the hover and the drop, as with
    // a mouse held still.
    const wxPoint atEnd = PointOfRow(a->list, 5);
    EXPECT_EQ(target->DragOver(atEnd.x, atEnd.y, wxDragMove, qbrPlaylistCtrlDropTarget::Offer::Text), wxDragMove);
    EXPECT_EQ(a->list->dropRow, 5);
    EXPECT_EQ(a->list->dropHint, "Drop 2 Tracks here");
    // Five tracks, the hint row and the at-end row.
    EXPECT_EQ(a->list->GetItemCount(), 7);
    EXPECT_EQ(a->list->GetSelectedItemCount(), 0) << "moving the hint row clears the selection";

    // The drop inserts at position 5, takes the hint row away and empties dragList.
    EXPECT_EQ(target->DropText(atEnd.x, atEnd.y, wxDragMove, kTrackDragMarker), wxDragMove);
    EXPECT_EQ(a->list->dropRow, -2);
    EXPECT_TRUE(wxGetApp().dragList.empty());
    // A move takes both calls: the target's drop and then this one on the source view. The order
    // and the marks are therefore checked only after it.
    a->list->FinishTrackDrag(wxDragMove);
    Refresh();
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"3", "4", "5", "1", "2"}));
    for (const qbrAudioTrack *track : a->playlist->tracks)
        EXPECT_FALSE(track->dragMarked);
    EXPECT_EQ(a->list->GetItemCount(), 6);
}

TEST_F(PlaylistView, ACopyDragBetweenViewsLeavesTheSourceAndInsertsCopies)
{
    Select(a->list, {1, 3});
    ASSERT_TRUE(a->list->BeginTrackDrag());
    // Row 0 of the empty view is its at-end row, so the tracks go in at position 0.
    const wxPoint atEnd = PointOfRow(b->list, 0);
    EXPECT_EQ(Target(b->list)->DropText(atEnd.x, atEnd.y, wxDragCopy, kTrackDragMarker), wxDragCopy);
    a->list->FinishTrackDrag(wxDragCopy);
    Refresh();
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"1", "2", "3", "4", "5"}));
    for (const qbrAudioTrack *track : a->playlist->tracks)
        EXPECT_FALSE(track->dragMarked);
    // Rows 1 and 3 hold the titles 2 and 4; a selection with gaps keeps its order.
    EXPECT_EQ(Order(b->playlist), (std::vector<wxString>{"2", "4"}));
    EXPECT_NE(b->playlist->tracks[0], a->playlist->tracks[1]) << "copies, not the same records";

    // A plain drag moves them.
    Select(a->list, {0});
    ASSERT_TRUE(a->list->BeginTrackDrag());
    // Row 0 of this view is now track 2, so the moved track lands in front of it.
    const wxPoint first = PointOfRow(b->list, 0);
    EXPECT_EQ(Target(b->list)->DropText(first.x, first.y, wxDragMove, kTrackDragMarker), wxDragMove);
    a->list->FinishTrackDrag(wxDragMove);
    Refresh();
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"2", "3", "4", "5"}));
    EXPECT_EQ(Order(b->playlist), (std::vector<wxString>{"1", "2", "4"}));
}

TEST_F(PlaylistView, AMoveOntoAForeignTargetKeepsTheTracks)
{
    Select(a->list, {2});
    ASSERT_TRUE(a->list->BeginTrackDrag());
    // A text editor or a second program took the marker text: no view of this process inserted copies.
    a->list->FinishTrackDrag(wxDragMove);
    // The reported move alone must not remove anything: tracks leave the source only if a view of
    // this process has taken them.
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"1", "2", "3", "4", "5"}));
    EXPECT_FALSE(a->playlist->tracks[2]->dragMarked);
    EXPECT_TRUE(wxGetApp().dragList.empty());

    // Receiving the marker with no drag of this process running inserts nothing.
    const wxPoint row = PointOfRow(b->list, 0);
    // The result is still wxDragMove, so the return value does not tell whether anything was
    // inserted.
    EXPECT_EQ(Target(b->list)->DropText(row.x, row.y, wxDragMove, kTrackDragMarker), wxDragMove);
    EXPECT_TRUE(b->playlist->tracks.empty());
}

TEST_F(PlaylistView, DroppedFilesGoToTheOwnerAtTheHintRow)
{
    qbrPlaylistCtrlDropTarget *target = Target(a->list);
    const wxPoint third = PointOfRow(a->list, 2);
    // Files are answered with a link even though a copy was suggested.
    EXPECT_EQ(target->DragOver(third.x, third.y, wxDragCopy, qbrPlaylistCtrlDropTarget::Offer::Files), wxDragLink);
    EXPECT_EQ(a->list->dropRow, 2);
    EXPECT_EQ(a->list->dropHint, "Drop here");
    EXPECT_EQ(a->list->GetItemText(2, 1), "Drop here");
    wxArrayString files;
    files.Add("/music/one.wav");
    EXPECT_EQ(target->DropFiles(third.x, third.y, files), wxDragLink);
    // The view inserts nothing itself. It hands the file names and the position to its owner,
    // recorded here in added, so the item count below is back to 6.
    ASSERT_EQ(a->added.size(), 1u);
    EXPECT_EQ(a->added[0].first, files);
    EXPECT_EQ(a->added[0].second, 2);
    EXPECT_EQ(a->list->dropRow, -2);
    EXPECT_EQ(a->list->GetItemCount(), 6);

    // Below the last track the files are appended.
    const wxPoint below = PointOfRow(a->list, 5) + wxPoint(0, 100);
    EXPECT_EQ(target->DropFiles(below.x, below.y, files), wxDragLink);
    // The at-end row has index 5, which equals the number of tracks, so this position means
    // append.
    EXPECT_EQ(a->added[1].second, 5);
}

TEST_F(PlaylistView, CdModeAndForeignDataAreRefusedLeavingRemovesTheHint)
{
    qbrPlaylistCtrlDropTarget *target = Target(a->list);
    const wxPoint row = PointOfRow(a->list, 1);
    using Offer = qbrPlaylistCtrlDropTarget::Offer;

    // Text while no track drag runs (another program's text), and data of any other kind.
    EXPECT_EQ(target->DragOver(row.x, row.y, wxDragMove, Offer::Text), wxDragNone);
    EXPECT_EQ(target->DragOver(row.x, row.y, wxDragMove, Offer::Other), wxDragNone);
    EXPECT_EQ(a->list->dropRow, -2);
    // The text itself is refused here. The bare marker without a running drag gets wxDragMove, as
    // the test above shows.
    EXPECT_EQ(target->DropText(row.x, row.y, wxDragMove, "some text #QBRTRACKDATADND"), wxDragNone);
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"1", "2", "3", "4", "5"}));

    // A track drag with no action allowed shows no hint row.
    Select(b->list, {});
    Select(a->list, {0});
    ASSERT_TRUE(a->list->BeginTrackDrag());
    EXPECT_EQ(target->DragOver(row.x, row.y, wxDragNone, Offer::Text), wxDragNone);
    EXPECT_EQ(a->list->dropRow, -2);
    // Same point and same drag as before; only the allowed action differs, and now the hint row
    // appears.
    EXPECT_EQ(target->DragOver(row.x, row.y, wxDragMove, Offer::Text), wxDragMove);
    EXPECT_EQ(a->list->dropRow, 1);
    target->OnLeave();
    // Leaving removes the hint row but does not end the drag, which goes on until FinishTrackDrag
    // below.
    EXPECT_EQ(a->list->dropRow, -2);
    EXPECT_EQ(a->list->GetItemCount(), 6);

    // The view of an audio CD neither takes drops nor starts drags.
    b->list->SetMode(1);
    // The drag from the other view is still running, so this refusal comes from the mode and not
    // from a missing drag.
    EXPECT_EQ(Target(b->list)->DragOver(row.x, row.y, wxDragMove, Offer::Text), wxDragNone);
    EXPECT_EQ(Target(b->list)->DragOver(row.x, row.y, wxDragMove, Offer::Files), wxDragNone);
    EXPECT_FALSE(Target(b->list)->OnDrop(row.x, row.y));
    EXPECT_EQ(Target(b->list)->DropText(row.x, row.y, wxDragMove, kTrackDragMarker), wxDragNone);
    EXPECT_EQ(Target(b->list)->DropFiles(row.x, row.y, wxArrayString(1, "/a.wav")), wxDragNone);
    EXPECT_TRUE(b->playlist->tracks.empty());
    EXPECT_TRUE(b->added.empty());
    // Ends the drag with no action, so that the checks below start without one.
    a->list->FinishTrackDrag(wxDragNone);

    // Gives the CD view a track to select, so that the refused drag is due to the mode and not to
    // an empty selection.
    b->playlist->tracks.push_back(new qbrAudioTrack(-1, 1, 1.0, "cd"));
    b->list->RefreshList(true);
    Select(b->list, {0});
    EXPECT_FALSE(b->list->BeginTrackDrag());

    // The at-end row among the selection starts no drag either.
    Select(a->list, {4, 5});
    // Row 5 is the at-end row. It blocks the whole drag, and the valid track at row 4 must be left
    // unmarked.
    EXPECT_FALSE(a->list->BeginTrackDrag());
    EXPECT_TRUE(wxGetApp().dragList.empty());
    EXPECT_FALSE(a->playlist->tracks[4]->dragMarked);
}

TEST_F(PlaylistView, SetNextRowBringsTheRowToTheTop)
{
    // 200 tracks leave enough rows below row 100 for it to reach the top; near the end of a list
    // the scrolling would stop short.
    for (int i = 6; i <= 200; ++i)
        a->playlist->tracks.push_back(new qbrAudioTrack(-1, i, 1.0, "x"));
    a->list->RefreshList(true);
    a->list->SetNextRow(100);
    guitest::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(a->list->GetTopItem(), 100);
    // Rows before the first and past the last must be tolerated. The count stays at 200 tracks
    // plus the at-end row.
    a->list->SetNextRow(-1);
    a->list->SetNextRow(500);
    EXPECT_EQ(a->list->GetItemCount(), 201);
}
