// The waveform display with a real player on a bus to a dummy output: geometry, zoom, the picture as the
// level data arrives, and the mouse on the cursor and the cue marks.
#include "ViewFixtures.h"
#include "widgets/WaveformThread.h"

using namespace listtest;

// Both mappings are plain functions, so the tables need no window or player. They cover the
// ordinary case, a length beyond 32 bits, and sizes that leave nothing to map onto.
TEST(WaveformGeometry, PositionsAndPixelsMapBothWays)
{
    const int64_t big = 8'000'000'000LL; // beyond 32 bits: a long file of float samples
    // The inner width is the width less both margins. Position 500 of 1000 on 420/10 gives 500 *
    // 400 / 1000 + 10 = 210. A length of zero or less, or a width of at most two margins, yields
    // the margin itself, so there is no division by zero.
    const struct {
        int64_t position, length;
        int width, margin, x;
    } toX[] = {
        {0, 1000, 420, 10, 10},  {500, 1000, 420, 10, 210},    {1000, 1000, 420, 10, 410},
        {333, 1000, 100, 0, 33}, {big / 2, big, 420, 10, 210}, {500, 0, 420, 10, 10},
        {500, -1, 420, 10, 10},  {500, 1000, 20, 10, 10},      {500, 1000, 15, 10, 10},
    };
    for (const auto &c : toX)
        EXPECT_EQ(PositionToX(c.position, c.length, c.width, c.margin), c.x)
            << c.position << " of " << c.length << " on " << c.width << "/" << c.margin;

    // The way back multiplies whole bytes per pixel: 1000 / 400 is 2, so x 110 gives 2 * 100 = 200
    // and the right margin at 410 gives 800, not 1000. The two mappings are therefore not exact
    // inverses. Left of the left margin gives 0, x 1000 would give 1980 and is capped at the
    // length, and -1 means that no position exists.
    const struct {
        int x;
        int64_t length;
        int width, margin;
        int64_t bytes;
    } toBytes[] = {
        {10, 1000, 420, 10, 0},      {110, 1000, 420, 10, 200},
        {410, 1000, 420, 10, 800},   {210, big, 420, 10, 4'000'000'000LL},
        {5, 1000, 420, 10, 0},       {500, 1000, 420, 10, 980},
        {1000, 1000, 420, 10, 1000}, {110, 1000, 20, 10, -1},
        {110, 1000, 15, 10, -1},     {110, 0, 420, 10, -1},
    };
    for (const auto &c : toBytes)
        EXPECT_EQ(XToBytes(c.x, c.length, c.width, c.margin), c.bytes)
            << c.x << " of " << c.length << " on " << c.width << "/" << c.margin;
}

TEST_F(WaveformDisplay, ZoomStretchesTheInnerDisplayAndScrollsInTenPixelSteps)
{
    // Kept from before zooming, to compare with the width that is left afterwards.
    const int client = display->GetClientSize().x;
    EXPECT_DOUBLE_EQ(display->GetZoom(), 1.0);
    // Zoom 1.0 is the floor: stepping down from it changes nothing, and the inner display still
    // fills the client area.
    display->Zoom(-1.0);
    EXPECT_DOUBLE_EQ(display->GetZoom(), 1.0);
    EXPECT_EQ(inner->GetSize().x, display->GetClientSize().x);
    // Steps are added to the factor, not multiplied: 1.0 + 1.0 + 1.0 = 3.0.
    display->Zoom(+1.0);
    display->Zoom(+1.0);
    EXPECT_DOUBLE_EQ(display->GetZoom(), 3.0);
    // Read again because scroll bars that come with zooming may take room from the client area.
    // The inner width follows this new value, not the one from before the zoom.
    const int wide = display->GetClientSize().x;
    EXPECT_EQ(inner->GetSize().x, int(std::lround(wide * 3.0)));
    EXPECT_EQ(display->GetVirtualSize().x, inner->GetSize().x);
    EXPECT_LE(wide, client);
    int x = 0, y = 0;
    display->GetScrollPixelsPerUnit(&x, &y);
    EXPECT_EQ(x, 10);
    // A unit of 0 means no vertical scrolling; only the width is stretched.
    EXPECT_EQ(y, 0);
}

TEST_F(WaveformDisplay, TheWaveformGrowsFromTheLevelDataWithShadedMarks)
{
    LoadSwell();
    const int64_t length = Length();
    // The marks are set before SetPlayer, which takes them over: the pixel positions are checked
    // right after it, with no wait between.
    player->SetCueIn(QWORD(length / 4));
    player->SetCueOut(QWORD(length / 4 * 3));
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    EXPECT_EQ(inner->GetStartX(), PositionToX(length / 4, length, Width(), 10));
    EXPECT_EQ(inner->GetEndX(), PositionToX(length / 4 * 3, length, Width(), 10));
    // The picture is drawn in the background, so the pixel checks below need a finished one.
    ASSERT_TRUE(WaitComplete());

    const wxImage picture = Picture();
    const int centre = Height() / 2;
    // Counts the columns whose pixel just above the centre line is neither of the two background
    // colours, which means a waveform line crosses it. The margins are left out.
    int inked = 0;
    for (int x = 11; x < Width() - 10; ++x)
        inked += !SameColour(picture, x, centre - 1, audioDisplayDisplay::colourFace) &&
                 !SameColour(picture, x, centre - 1, audioDisplayDisplay::colourShade);
    // A third is a loose bound, so that quiet stretches and the exact shape of the level data do
    // not matter.
    EXPECT_GT(inked, Width() / 3) << "lines drawn across the picture";
    // Row 1 lies at the top edge, where the background is expected rather than a waveform line.
    EXPECT_TRUE(SameColour(picture, 5, 1, audioDisplayDisplay::colourShade)) << "before the cue-in";
    EXPECT_TRUE(SameColour(picture, Width() - 5, 1, audioDisplayDisplay::colourShade)) << "after the cue-out";
    EXPECT_TRUE(SameColour(picture, Width() / 2, 1, audioDisplayDisplay::colourFace)) << "between the marks";

    // The cursor follows the player's position on the timer.
    player->SetPosition(QWORD(length / 2));
    EXPECT_TRUE(guitest::RunUntil([&] { return inner->GetCursorX() == PositionToX(length / 2, length, Width(), 10); }));
}

TEST_F(WaveformDisplay, MarksStopAtTheMarginFirstAndTenPixelsFromEachOtherSecond)
{
    LoadSwell(2.0);
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    const int w = Width();
    // With no cue points set by the test, the marks rest on the two margins. The limits below are
    // counted from there.
    ASSERT_EQ(inner->GetStartX(), 10);
    ASSERT_EQ(inner->GetEndX(), w - 10);

    // The last argument false leaves the button down, so the motion events that follow continue
    // the same drag.
    Drag(inner->GetStartX(), 20, {w}, false);
    EXPECT_EQ(inner->GetStartX(), w - 20) << "right: stops 10 pixels before the cue-out";
    Mouse(wxEVT_MOTION, 0, 20);
    EXPECT_EQ(inner->GetStartX(), 10) << "left: stops at the margin";
    // This asks for a place inside the 10 pixel gap before the cue-out, then releases there.
    Mouse(wxEVT_MOTION, w - 15, 20);
    Mouse(wxEVT_LEFT_UP, w - 15, 20);
    // Read after the release, because the mark is then placed from the stored byte position. Whole
    // bytes per pixel can put it slightly left of where it was dragged.
    const int start = inner->GetStartX();
    EXPECT_EQ(start, PositionToX(int64_t(player->GetCueIn()), Length(), w, 10));

    Drag(inner->GetEndX(), 20, {0}, false);
    EXPECT_EQ(inner->GetEndX(), start + 10) << "left: stops 10 pixels after the cue-in";
    Mouse(wxEVT_MOTION, w + 50, 20);
    EXPECT_EQ(inner->GetEndX(), w - 10) << "right: stops at the margin";
    Mouse(wxEVT_LEFT_UP, w + 50, 20);

    // A cue-in at the very end: the margin would leave less than 10 pixels, the gap wins.
    player->SetCueIn(QWORD(XToBytes(w - 15, Length(), w, 10)));
    display->SetPlayer(player.get());
    const int late = inner->GetStartX();
    // The range matters: from here a gap of 10 pixels ends right of the margin at w - 10. For a
    // mark at w - 15, the cue-out has to stop at w - 5.
    ASSERT_GT(late, w - 20);
    ASSERT_LT(late, w - 12);
    Drag(inner->GetEndX(), 20, {w + 50}, false);
    EXPECT_EQ(inner->GetEndX(), late + 10);
    EXPECT_GT(inner->GetEndX(), w - 10);
    // Leaving the window ends the drag that was left open, without a release.
    Mouse(wxEVT_LEAVE_WINDOW, w + 50, 20);
}

TEST_F(WaveformDisplay, ReleasedMarksStoreWholeBytesPerPixelTimesPixels)
{
    LoadSwell(2.0);
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    const int64_t length = Length();
    const int w = Width();
    // The same integer division as in XToBytes; the remainder is dropped before multiplying, so
    // the stored values can be checked exactly.
    const int64_t perPixel = length / (w - 20);

    // Only the last point counts: the release at 100 stores 100 - 10 = 90 pixels' worth of bytes,
    // whatever was passed at 50.
    Drag(inner->GetStartX(), 20, {50, 100});
    EXPECT_EQ(int64_t(player->GetCueIn()), perPixel * (100 - 10));
    // The stored bytes are mapped back to a pixel, so the mark may sit a little left of 100.
    EXPECT_EQ(inner->GetStartX(), PositionToX(perPixel * 90, length, w, 10));

    Drag(inner->GetEndX(), 20, {300, 250});
    EXPECT_EQ(int64_t(player->GetCueOut()), perPixel * (250 - 10));
    EXPECT_EQ(inner->GetEndX(), PositionToX(perPixel * 240, length, w, 10));

    // Without marks (the list player) nothing can be hovered or dragged but the cursor.
    display->EnableMarks(false);
    display->SetPlayer(player.get());
    const int cueIn = inner->GetStartX();
    Drag(cueIn, 20, {cueIn + 30});
    // Still the value from the first drag, 90 pixels from the margin.
    EXPECT_EQ(int64_t(player->GetCueIn()), perPixel * 90);
}

TEST_F(WaveformDisplay, OnlyTheBottomQuarterOfTheCursorStartsASeek)
{
    LoadSwell(2.0);
    display->SetMargin(10);
    display->SetPlayer(player.get());
    // The cursor moves on a timer, and a drag has to begin where the cursor really is.
    ASSERT_TRUE(guitest::RunUntil([this] { return inner->GetCursorX() == 10; }));
    const int64_t length = Length();
    const int64_t perPixel = length / (Width() - 20);
    // The last row above the bottom quarter: a height of 80 gives 80 / 4 * 3 - 1 = 59.
    const int upper = Height() / 4 * 3 - 1;
    const int lower = Height() - 2;

    Drag(10, upper, {110});
    EXPECT_EQ(int64_t(player->GetPositionAndLength().first), 0) << "upper three quarters: no drag";

    Drag(10, lower, {60, 110});
    // The target is 110 - 10 = 100 pixels. The tolerance of 8 bytes allows for the player rounding
    // the position to a whole sample frame.
    EXPECT_NEAR(double(player->GetPositionAndLength().first), double(perPixel * 100), 8.0);
    // Without this wait the next press could miss the cursor, which follows the seek only later.
    ASSERT_TRUE(guitest::RunUntil([this] { return inner->GetCursorX() == 110; }));
    // Pixel 0 would be ten pixels before the start. As an unsigned position a negative value would
    // become a huge one, so it has to end at 0.
    Drag(110, lower, {0}, true);
    EXPECT_EQ(int64_t(player->GetPositionAndLength().first), 0) << "left of the margin: the start, not a wrap";
}

TEST_F(WaveformDisplay, LeavingDuringADragKeepsTheCuePointsAndRedrawsTheLines)
{
    LoadSwell(2.0);
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    ASSERT_TRUE(WaitComplete());
    Drag(inner->GetStartX(), 20, {200}, false);
    // The mark already follows the pointer, while the player's cue-in stays as it was until a
    // release.
    EXPECT_EQ(inner->GetStartX(), 200);
    Mouse(wxEVT_LEAVE_WINDOW, 200, 20);
    // Index 0 means that the lines are drawn again from the beginning.
    EXPECT_EQ(inner->GetResumeIndex(), 0);
    EXPECT_EQ(player->GetCueIn(), 0u);
    // A late release must find no drag to finish, or it would store pixel 200 as the cue-in.
    Mouse(wxEVT_LEFT_UP, 200, 20);
    EXPECT_EQ(player->GetCueIn(), 0u) << "the drag ended when the pointer left";
    EXPECT_TRUE(WaitComplete());
}

TEST_F(WaveformDisplay, PicturesOfAnEarlierSizeAreDropped)
{
    LoadSwell(8.0);
    display->SetPlayer(player.get());
    // Each round changes the size and starts a new drawing after a single yield, so results for
    // older sizes can still arrive while newer ones are under way.
    for (int i = 0; i < 20; ++i) {
        frame->SetSize(wxSize(300 + 13 * i, 80 + i));
        inner->StartUpdater();
        guitest::YieldOnce();
    }
    // No round of the loop used this width, so a leftover picture would show by its size.
    frame->SetSize(wxSize(333, 90));
    ASSERT_TRUE(WaitComplete());
    // Gives stragglers time to arrive after the current picture is complete.
    guitest::RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(inner->GetPicture().GetSize(), inner->GetClientSize());

    // A picture of an older drawing generation never replaces the current one.
    auto *late = new qbrWaveformEvent(EVT_WAVEFORM_READY, inner->GetId());
    late->image = std::make_shared<wxImage>(10, 10);
    late->SetInt(5);
    late->generation = -1;
    wxQueueEvent(inner, late);
    guitest::RunFor(std::chrono::milliseconds(50));
    // Still -1 and not the 5 carried by the event, so neither the index nor the image was taken
    // over.
    EXPECT_EQ(inner->GetResumeIndex(), -1);
    EXPECT_EQ(inner->GetPicture().GetSize(), inner->GetClientSize());
}

TEST_F(WaveformDisplay, ADisplayNarrowerThanTwoMarginsMovesNothing)
{
    LoadSwell(2.0);
    frame->SetSize(wxSize(15, 60));
    display->SetMargin(10);
    display->EnableMarks(true);
    display->SetPlayer(player.get());
    guitest::RunFor(std::chrono::milliseconds(250));
    // Everything below relies on a width under two margins, so the test stops if the window did
    // not get that narrow.
    ASSERT_LT(Width(), 20);
    // With no inner width there is no position for a pixel, and cursor and marks all fall back to
    // the margin.
    EXPECT_EQ(inner->XToPosition(5), -1);
    EXPECT_EQ(inner->GetCursorX(), 10);
    EXPECT_EQ(inner->GetStartX(), 10);
    EXPECT_EQ(inner->GetEndX(), 10);
    player->SetPosition(QWORD(Length() / 2));
    Drag(10, Height() - 1, {12});
    // The drag must not seek. The expected value is half the length rounded down to a multiple of
    // 8, as 100 / 8 * 8 gives 96.
    EXPECT_EQ(int64_t(player->GetPositionAndLength().first), Length() / 2 / 8 * 8);
    Drag(10, 5, {2});
    EXPECT_EQ(player->GetCueIn(), 0u);
}

TEST_F(WaveformDisplay, NoPlayerLeavesAPlainPictureAndTheCursorWhereItWas)
{
    LoadSwell(8.0);
    display->SetPlayer(player.get());
    player->SetPosition(QWORD(Length() / 2));
    // Moves the cursor well away from the margin first, so that a reset to the start would be
    // noticed.
    ASSERT_TRUE(guitest::RunUntil([this] { return inner->GetCursorX() > 100; }));
    // Takes the player away right after starting a drawing, again and again, so that results may
    // still be on their way when no player is left.
    for (int i = 0; i < 10; ++i) {
        display->SetPlayer(player.get());
        inner->StartUpdater();
        display->SetPlayer(nullptr);
    }
    const int cursor = inner->GetCursorX();
    guitest::RunFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(inner->IsDrawing());
    EXPECT_EQ(inner->GetCursorX(), cursor);
    EXPECT_EQ(inner->XToPosition(50), -1);
    const wxImage picture = Picture();
    // Samples a grid rather than every pixel; leftover lines or shading on it would fail the test.
    for (int x = 0; x < picture.GetWidth(); x += 7)
        for (int y = 0; y < picture.GetHeight(); y += 5)
            ASSERT_TRUE(SameColour(picture, x, y, audioDisplayDisplay::colourFace)) << x << "," << y;

    // A display destroyed while its thread draws waits for it.
    display->SetPlayer(player.get());
    inner->StartUpdater();
    frame->Destroy();
    // The frame must not be touched after Destroy. wxWidgets deletes top-level windows later from
    // the event loop, which the yield below gives a chance to run.
    frame = nullptr;
    guitest::YieldOnce();
}
