// What needs the screen to itself: a drag with the real pointer, and screenshots of the view and of the
// waveform display for a person to look at (build/test-artifacts).
#include "ViewFixtures.h"

#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace listtest;

namespace {

// Counts the pointer events the toolkit hands to the windows of `list` (the control and its children).
class PointerSeen : public wxEventFilter {
public:
    explicit PointerSeen(wxWindow *list) : m_list(list) { wxEvtHandler::AddFilter(this); }
    ~PointerSeen() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent &event) override
    {
        auto *window = dynamic_cast<wxWindow *>(event.GetEventObject());
        const bool ours = window && (window == m_list || window->GetParent() == m_list);
        if (ours && event.GetEventType() == wxEVT_MOTION)
            ++moves;
        else if (ours && event.GetEventType() == wxEVT_LEFT_DOWN)
            ++presses;
        return Event_Skip;
    }
    int moves = 0;
    int presses = 0;

private:
    wxWindow *m_list;
};

} // namespace

// A drag with the real pointer (XTest). The drag loop starts inside the toolkit's handling of a move and runs
// until the release, so the pointer is moved and released from timers, which run in that loop. Each step
// waits for what the last one did: the list starts a drag after a few moves it has seen one by one, and the
// release comes once the other view has taken the drag (else the drag ends without a target).
TEST_F(PlaylistView, ARealPointerDragMovesTracksBetweenViews)
{
    frame->Raise();
    ASSERT_TRUE(guitest::RunUntil([this] { return frame->IsActive(); }));
    Select(a->list, {1});
    PointerSeen seen(a->list);
    wxUIActionSimulator pointer;
    // The window manager may still be placing the frame: the pointer goes again, to where the row is now (a pixel
    // aside every other time, as a move onto the pointer's own place is none), until the list sees it.
    wxPoint from;
    int moves = 0;
    auto lastMove = std::chrono::steady_clock::time_point();
    const bool reached = guitest::RunUntil([&] {
        if (seen.moves > 0)
            return true;
        if (std::chrono::steady_clock::now() - lastMove > std::chrono::milliseconds(250)) {
            from = a->list->ClientToScreen(PointOfRow(a->list, 1)) + wxPoint(moves++ % 2, 0);
            pointer.MouseMove(from);
            lastMove = std::chrono::steady_clock::now();
        }
        return false;
    });
    ASSERT_TRUE(reached) << "the pointer did not reach the list: it went " << moves << " times to " << from.x << ","
                         << from.y << " and is at " << wxGetMousePosition().x << "," << wxGetMousePosition().y
                         << "; the frame is at " << frame->GetScreenPosition().x << ","
                         << frame->GetScreenPosition().y << (frame->IsActive() ? ", active" : ", not active");
    const wxPoint to = b->list->ClientToScreen(PointOfRow(b->list, 0));
    pointer.MouseDown();
    ASSERT_TRUE(guitest::RunUntil([&] { return seen.presses > 0; })) << "the list did not see the button go down";

    constexpr int steps = 20;
    int step = 0;
    int movesSeen = seen.moves;
    bool released = false, accepted = false;
    auto giveUp = std::chrono::steady_clock::time_point::max();
    // A timer per tick: a tick whose move starts the drag loop holds its own timer until the release.
    std::vector<std::unique_ptr<wxTimer>> ticks;
    std::function<void()> tick;
    const auto next = [&] {
        ticks.push_back(std::make_unique<wxTimer>());
        ticks.back()->Bind(wxEVT_TIMER, [&](wxTimerEvent &) { tick(); });
        ticks.back()->StartOnce(20);
    };
    tick = [&] {
        if (released)
            return;
        next();
        const bool dragging = !wxGetApp().dragList.empty();
        if (step < steps) {
            if (step > 0 && !dragging && seen.moves == movesSeen)
                return;
            movesSeen = seen.moves;
            ++step;
            giveUp = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(5));
            pointer.MouseMove(from + (to - from) * step / steps);
        } else if (b->list->dropRow != -2 || std::chrono::steady_clock::now() > giveUp) {
            // Without a target taking it the drag loop would wait for the release for ever.
            accepted = b->list->dropRow != -2;
            released = true;
            pointer.MouseUp();
        }
    };
    next();
    const bool moved = guitest::RunUntil([this] { return b->playlist->tracks.size() == 1; },
                                         testsupport::Scaled(std::chrono::seconds(20)));
    if (!released) {
        released = true;
        pointer.MouseUp();
    }
    ticks.clear();
    Refresh();
    ASSERT_TRUE(moved) << "the drag did not reach the other view (" << step << " steps; the view "
                       << (accepted ? "took" : "did not take") << " the drag)";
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
