// The drawing thread as pixel checks: real threads drawing with the default renderer into an image.
#include "widgets/WaveformThread.h"
#include "GuiTestSupport.h"
#include "ListplayerTestSupport.h"
#include "widgets/AudioDisplay.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <optional>

namespace {

using Levels = std::vector<WaveFormUpdaterThread::LevelPair>;

// Each colour fills one channel alone, so a pixel blended from pen and background shows both
// shares separately.
const wxColour kBackground(0, 0, 255);
const wxColour kInside(255, 0, 0);
const wxColour kOutside(0, 255, 0);

// Catches the pictures the threads hand back before the display sees them.
class Catcher : public wxEvtHandler {
public:
    // The event isn't skipped, so it ends here and the display's own handling doesn't run. The
    // image is copied out, and done is set last, once all the other fields are filled.
    void OnReady(qbrWaveformEvent &event)
    {
        image = *event.image;
        index = event.GetInt();
        generation = event.generation;
        done = true;
    }
    wxImage image;
    int index = 0;
    long generation = 0;
    bool done = false;
};

class WaveformThread : public ::testing::Test {
protected:
    WaveformThread()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "waveform");
        owner = (new audioDisplay(frame, -1, wxDefaultPosition, wxSize(400, 40)))->GetDisplay();
        owner->Bind(EVT_WAVEFORM_READY, &Catcher::OnReady, &catcher);
        // The pens are static members of the display class, not settings of this one display, so
        // each test's fixture sets them again.
        audioDisplayDisplay::colourLineInside = kInside;
        audioDisplayDisplay::colourLineOutside = kOutside;
    }
    ~WaveformThread() override
    {
        // Destroy() on a top-level window is deferred, so the frame can outlive this body. The
        // handler is removed first because catcher goes away with the fixture; the yield then lets
        // the frame be deleted.
        owner->Unbind(EVT_WAVEFORM_READY, &Catcher::OnReady, &catcher);
        frame->Destroy();
        guitest::YieldOnce();
    }

    static wxImage Blank(int width, int height)
    {
        wxImage image(width, height);
        image.SetRGB(wxRect(0, 0, width, height), kBackground.Red(), kBackground.Green(), kBackground.Blue());
        return image;
    }
    // Runs one thread to its end and returns what it handed back.
    Catcher &Run(const wxImage &image, int margin, const Levels &levels, int startX, int endX, int first)
    {
        // One fixture may run several threads in turn; without the reset the wait below would end
        // at once on the previous result.
        catcher.done = false;
        auto *thread = new WaveFormUpdaterThread(owner, image, margin, levels, startX, endX, first, 77);
        EXPECT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        EXPECT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        // The result arrives as an event, so this thread has to keep its event loop running while
        // it waits.
        EXPECT_TRUE(guitest::RunUntil([this] { return catcher.done; }));
        // Returns the shared catcher, not a copy: the next Run() overwrites what an earlier
        // reference shows.
        return catcher;
    }

    static bool IsBackground(const wxImage &image, int x, int y)
    {
        return image.GetRed(x, y) == kBackground.Red() && image.GetGreen(x, y) == kBackground.Green() &&
               image.GetBlue(x, y) == kBackground.Blue();
    }
    static bool ColumnBlank(const wxImage &image, int x)
    {
        for (int y = 0; y < image.GetHeight(); ++y)
            if (!IsBackground(image, x, y))
                return false;
        return true;
    }
    // A line at a whole x covers half of column x - 1 and half of column x.
    static bool HalfCovered(const wxImage &image, int x, int y, const wxColour &pen)
    {
        // Accepts 8 either side of the midpoint. A channel that is 255 in the pen and 0 in the
        // background may be 119 to 135; one that is 0 in both may reach 8.
        const auto near = [](int got, int a, int b) { return std::abs(got - (a + b) / 2) <= 8; };
        return near(image.GetRed(x, y), pen.Red(), kBackground.Red()) &&
               near(image.GetGreen(x, y), pen.Green(), kBackground.Green()) &&
               near(image.GetBlue(x, y), pen.Blue(), kBackground.Blue());
    }

    wxFrame *frame;
    audioDisplayDisplay *owner;
    Catcher catcher;
};

} // namespace

TEST_F(WaveformThread, StepFourLeavesColumnZeroAndDrawsEveryFourthColumn)
{
    // 100 pairs on 400 pixels put pair i at x = 4i, the last one at 396. The marks -1 and 1000
    // enclose the whole picture, so every line gets the inside pen.
    const Catcher &got = Run(Blank(400, 40), 0, Levels(100, {16384, 16384}), -1, 1000, 0);
    EXPECT_EQ(got.index, -1) << "all pairs measured";
    EXPECT_EQ(got.generation, 77);
    EXPECT_TRUE(ColumnBlank(got.image, 0)) << "the first pair falls into column 0, which is never drawn";
    EXPECT_TRUE(ColumnBlank(got.image, 1));
    for (int x = 4; x <= 396; x += 4) {
        // Row 15 lies well inside the line: 16384 is half of full scale, hence 10 of the 20 pixels
        // on each side of the centre.
        EXPECT_TRUE(HalfCovered(got.image, x, 15, kInside)) << x;
        EXPECT_TRUE(HalfCovered(got.image, x - 1, 15, kInside)) << x;
        EXPECT_TRUE(ColumnBlank(got.image, x + 1)) << x;
        EXPECT_TRUE(ColumnBlank(got.image, x + 2)) << x;
        // Left level upward from the centre, right level downward: 10 .. 30 on a height of 40.
        EXPECT_TRUE(IsBackground(got.image, x, 8)) << x;
        EXPECT_FALSE(IsBackground(got.image, x, 11)) << x;
        EXPECT_FALSE(IsBackground(got.image, x, 28)) << x;
        EXPECT_TRUE(IsBackground(got.image, x, 31)) << x;
    }
}

TEST_F(WaveformThread, TenThousandPairsGiveOneLinePerColumnFromTheMargin)
{
    // Far more pairs than columns: 10000 over the 380 columns between the two margins is about 26
    // pairs for each column.
    const Catcher &got = Run(Blank(400, 40), 10, Levels(10000, {32768, 32768}), -1, 1000, 0);
    EXPECT_EQ(got.index, -1);
    // Column 9 is left out because the line at x = 10 covers half of it; columns 390 and 391 go
    // unchecked at the other end.
    for (int x = 0; x < 9; ++x)
        EXPECT_TRUE(ColumnBlank(got.image, x)) << x;
    for (int x = 10; x < 390; ++x)
        EXPECT_FALSE(IsBackground(got.image, x, 20)) << x;
    for (int x = 392; x < 400; ++x)
        EXPECT_TRUE(ColumnBlank(got.image, x)) << x;
}

TEST_F(WaveformThread, LinesSpanFromFullHeightToNothing)
{
    // Pair 1 at x = 4 is full scale, pair 2 at x = 8 silent; pair 3 at x = 12 a quarter up only.
    const Levels levels = {{0, 0}, {32768, 32768}, {0, 0}, {8192, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    // The pen's round caps reach half a pixel beyond each end.
    const Catcher &full = Run(Blank(40, 40), 0, levels, -1, 1000, 0);
    for (int y = 0; y < 40; ++y)
        EXPECT_FALSE(IsBackground(full.image, 4, y)) << y;
    for (int y = 0; y < 40; ++y)
        EXPECT_TRUE(IsBackground(full.image, 8, y) || y == 19 || y == 20) << "a line of length 0 at 20, row " << y;
    // A quarter of full scale is 5 of 20 pixels, so the line runs from 15 to 20 and its cap ends
    // at 14.5: row 13 is clear and row 16 painted.
    EXPECT_TRUE(IsBackground(full.image, 12, 13));
    EXPECT_FALSE(IsBackground(full.image, 12, 16));
    EXPECT_TRUE(IsBackground(full.image, 12, 21)) << "the right level is 0";

    // On 41 pixels the centre is still 20.
    const Catcher &odd = Run(Blank(40, 41), 0, levels, -1, 1000, 0);
    // From here on full shows this second picture as well, since both names refer to the same
    // catcher. The checks on the first one had to come before.
    EXPECT_TRUE(IsBackground(odd.image, 12, 13));
    EXPECT_FALSE(IsBackground(odd.image, 12, 16));
    EXPECT_FALSE(IsBackground(odd.image, 12, 19));
    EXPECT_TRUE(IsBackground(odd.image, 12, 21));
    EXPECT_FALSE(IsBackground(odd.image, 4, 39));
}

TEST_F(WaveformThread, LinesStrictlyBetweenTheMarksUseTheInsidePen)
{
    // The marks 100 and 200 fall exactly on lines. Those two lines still count as outside; 104 and
    // 196 are the first and last inside.
    const Catcher &got = Run(Blank(400, 40), 0, Levels(100, {32768, 32768}), 100, 200, 0);
    const struct {
        int x;
        const wxColour &pen;
    } lines[] = {{96, kOutside}, {100, kOutside}, {104, kInside}, {196, kInside}, {200, kOutside}, {300, kOutside}};
    for (const auto &line : lines)
        EXPECT_TRUE(HalfCovered(got.image, line.x, 20, line.pen)) << line.x;
}

TEST_F(WaveformThread, DrawingStopsAtTheFirstUnmeasuredPairAndResumesThere)
{
    // A pair of -1 means not measured yet, unlike 0, which is silence and draws a line of length
    // 0.
    Levels levels(100, {-1, -1});
    for (int i = 0; i < 50; ++i)
        levels[size_t(i)] = {16384, 16384};
    const Catcher &first = Run(Blank(400, 40), 0, levels, -1, 1000, 0);
    // Pairs 0 to 49 are drawn, the last at x = 4*49 = 196. The index handed back is the first pair
    // still missing, which is where the next thread starts.
    EXPECT_EQ(first.index, 50);
    EXPECT_FALSE(IsBackground(first.image, 196, 20));
    for (int x = 198; x < 400; ++x)
        EXPECT_TRUE(ColumnBlank(first.image, x)) << x;

    // Held as its own image because the next Run() replaces the one in the catcher. The second
    // thread draws on top of it, starting at pair 50.
    const wxImage half = first.image;
    for (auto &pair : levels)
        pair = {16384, 16384};
    const Catcher &second = Run(half, 0, levels, -1, 1000, 50);
    EXPECT_EQ(second.index, -1);
    EXPECT_FALSE(IsBackground(second.image, 196, 20)) << "the earlier lines stay";
    EXPECT_FALSE(IsBackground(second.image, 200, 20));
    EXPECT_FALSE(IsBackground(second.image, 396, 20));
}

TEST_F(WaveformThread, NothingToDrawHandsTheIndexBack)
{
    EXPECT_EQ(Run(Blank(400, 40), 0, Levels(), -1, 1000, 0).index, 0) << "no level data yet";
    EXPECT_EQ(Run(Blank(400, 40), 0, Levels(10, {-1, -1}), -1, 1000, 0).index, 0);
    // Ten pairs with a start of 10 means all are done, reported as -1. In the next case the start
    // of 12 lies beyond the ten pairs and comes back unchanged.
    EXPECT_EQ(Run(Blank(400, 40), 0, Levels(10, {5, 5}), -1, 1000, 10).index, -1) << "complete, nothing left";
    EXPECT_EQ(Run(Blank(400, 40), 0, Levels(10, {-1, -1}), -1, 1000, 12).index, 12);
}
