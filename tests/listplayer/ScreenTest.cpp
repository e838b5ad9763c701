// What needs the screen to itself: a drag with the real pointer, and screenshots of the view and of the
// waveform display for a person to look at (build/test-artifacts).
#include "ViewFixtures.h"

#include <wx/timer.h>
#include <wx/uiaction.h>

using namespace listtest;

// A drag with the real pointer (XTest). The drag loop starts inside the toolkit's handling of the moves
// and runs until the release, so the pointer is moved and released from timers, which run in that loop.
TEST_F(PlaylistView, ARealPointerDragMovesTracksBetweenViews)
{
    frame->Raise();
    guitest::RunFor(std::chrono::milliseconds(100));
    Select(a->list, {1});
    const wxPoint from = a->list->ClientToScreen(PointOfRow(a->list, 1));
    const wxPoint to = b->list->ClientToScreen(PointOfRow(b->list, 0));
    wxUIActionSimulator pointer;
    pointer.MouseMove(from);
    pointer.MouseDown();
    // One timer per step: the drag loop may start inside one of their handlers, whose timer then waits.
    int done = 0;
    std::vector<std::unique_ptr<wxTimer>> timers;
    for (int i = 1; i <= 21; ++i) {
        timers.push_back(std::make_unique<wxTimer>());
        timers.back()->Bind(wxEVT_TIMER, [&, i](wxTimerEvent &) {
            if (i <= 20)
                pointer.MouseMove(from + (to - from) * i / 20);
            else
                pointer.MouseUp();
            ++done;
        });
        timers.back()->StartOnce(40 * i);
    }
    guitest::RunUntil([&] { return done == 21; }, std::chrono::seconds(10));
    const bool moved = guitest::RunUntil([this] { return b->playlist->tracks.size() == 1; }, std::chrono::seconds(2));
    Refresh();
    ASSERT_TRUE(moved) << "the drag did not reach the other view";
    EXPECT_EQ(Order(a->playlist), (std::vector<wxString>{"1", "3", "4", "5"}));
    EXPECT_EQ(Order(b->playlist), (std::vector<wxString>{"2"}));
}

TEST_F(PlaylistView, ScreenshotOfCurrentNextDraggedAndHintRows)
{
    wxString errors;
    a->playlist->tracks.push_back(new qbrAudioTrack("/none/missing.wav", "Not loaded (grey)", &errors, false));
    std::vector<qbrAudioTrack *> &t = a->playlist->tracks;
    t[0]->SetDescription("Current (bold)");
    t[1]->SetDescription("Next, being dragged (green)");
    t[2]->SetDescription("Being dragged (grey)");
    a->current = t[0];
    a->next = t[1];
    t[1]->SetDragMarked(true);
    t[2]->SetDragMarked(true);
    a->list->dropRow = 4;
    a->list->dropHint = "Drop here";
    Refresh();
    frame->Raise();
    guitest::RunFor(std::chrono::milliseconds(300));
    Screenshot(frame, "playlist-view.png");

    // What the screen shows in each row: dark text, green text or only grey text.
    wxImage shot;
    ASSERT_TRUE(shot.LoadFile(testsupport::ArtifactsDir() + "/playlist-view.png", wxBITMAP_TYPE_PNG));
    const wxPoint origin = frame->GetScreenPosition();
    struct Ink {
        int dark = 0, green = 0, grey = 0;
    };
    auto inkOf = [&](long row) {
        wxRect rect;
        EXPECT_TRUE(a->list->GetItemRect(row, rect));
        const wxPoint corner = a->list->ClientToScreen(rect.GetPosition()) - origin;
        Ink ink;
        for (int y = corner.y + 1; y < corner.y + rect.height - 1; ++y)
            for (int x = std::max(corner.x, 0); x < std::min(corner.x + rect.width, shot.GetWidth()); ++x) {
                const int r = shot.GetRed(x, y), g = shot.GetGreen(x, y), b = shot.GetBlue(x, y);
                if (std::max({r, g, b}) < 100)
                    ++ink.dark;
                else if (g > 150 && r < 120 && b < 120)
                    ++ink.green;
                else if (std::abs(r - g) < 12 && std::abs(g - b) < 12 && r > 150 && r < 225)
                    ++ink.grey;
            }
        return ink;
    };
    struct Row {
        long row;
        const char *what;
        bool dark, green, grey;
    };
    const Row rows[] = {
        {0, "current", true, false, false}, {1, "next and dragged", false, true, false},
        {2, "dragged", false, false, true}, {3, "plain", true, false, false},
        {4, "drop hint", false, false, true}, {6, "not loaded", false, false, true},
    };
    ASSERT_EQ(a->list->GetItemCount(), 8);
    EXPECT_EQ(a->list->GetItemText(4, 1), "Drop here");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Ink ink = inkOf(r.row);
        EXPECT_EQ(ink.dark > 0, r.dark) << ink.dark;
        EXPECT_EQ(ink.green > 0, r.green) << ink.green;
        if (r.grey) {
            EXPECT_GT(ink.grey, 0);
        }
    }
}

TEST_F(WaveformDisplay, ScreenshotOfAWaveformWithCursorAndShadedMarks)
{
    LoadSwell();
    const int64_t length = Length();
    player->SetCueIn(QWORD(length / 4));
    player->SetCueOut(QWORD(length / 4 * 3));
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    player->SetPosition(QWORD(length / 2));
    ASSERT_TRUE(WaitComplete());
    ASSERT_TRUE(guitest::RunUntil([&] { return inner->GetCursorX() == PositionToX(length / 2, length, Width(), 10); }));
    // A hovered mark shows its line.
    Mouse(wxEVT_MOTION, inner->GetStartX(), 10);
    inner->Refresh(false);
    frame->Raise();
    guitest::RunFor(std::chrono::milliseconds(300));
    Screenshot(frame, "waveform-display.png");
}
