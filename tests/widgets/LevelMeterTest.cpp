// The level meter's picture, drawn on a memory DC, and its peak period.
#include "widgets/LevelMeter.h"
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>

using widgettest::PixelAt;

namespace {

const wxColour kBlack(0, 0, 0);
const wxColour kGrey(128, 128, 128);
const wxColour kRed(255, 0, 0);

wxImage DrawMeter(int width, int height, int value, int peak)
{
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    levelMeterVertical::Draw(dc, wxSize(width, height), value, peak);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

bool IsGradient(const wxColour& c)
{
    return c.Blue() == 0 && c.Red() + c.Green() >= 200 && c != kRed;
}

} // namespace

TEST(LevelMeter, HalfFullMeterPixels)
{
    const wxImage image = DrawMeter(20, 110, 50, 50);
    widgettest::SaveArtifact(image.Scale(80, 440), "level-meter-50.png");
    const int x = 10;
    // Cover above the level; the lamp sits in rows 2..11 on top of it.
    for (int y : {0, 1, 12, 30, 54})
        EXPECT_EQ(PixelAt(image, x, y), kBlack) << "row " << y;
    for (int y : {2, 6, 11})
        EXPECT_EQ(PixelAt(image, x, y), kGrey) << "lamp row " << y;
    // Peak lines right at the level.
    EXPECT_EQ(PixelAt(image, x, 55), kRed);
    EXPECT_EQ(PixelAt(image, x, 56), kRed);
    // The bar below, with grey segment lines every 4 rows from the bottom.
    for (int y : {57, 58, 60, 80, 100, 106})
        EXPECT_TRUE(IsGradient(PixelAt(image, x, y))) << "row " << y;
    for (int y : {107, 103, 63, 59})
        EXPECT_EQ(PixelAt(image, x, y), kGrey) << "segment row " << y;
    // Green at the bottom, redder towards the top.
    EXPECT_GT(PixelAt(image, x, 106).Green(), PixelAt(image, x, 58).Green());
    EXPECT_LT(PixelAt(image, x, 106).Red(), PixelAt(image, x, 58).Red());
    // Margins beside and below the bar are not drawn on.
    EXPECT_EQ(PixelAt(image, 0, 80), kBlack);
    EXPECT_EQ(PixelAt(image, 19, 80), kBlack);
    EXPECT_EQ(PixelAt(image, x, 109), kBlack);
}

TEST(LevelMeter, NothingToShow)
{
    const wxImage image = DrawMeter(20, 110, -1, -1);
    for (int y = 12; y < 110; ++y) {
        const wxColour c = PixelAt(image, 10, y);
        const bool segment = y <= 107 && y > 10 && (107 - y) % 4 == 0;
        EXPECT_EQ(c, segment ? kGrey : kBlack) << "row " << y;
    }
    EXPECT_EQ(PixelAt(image, 10, 5), kGrey);
}

TEST(LevelMeter, PeakInTopZoneLightsLamp)
{
    const wxImage image = DrawMeter(20, 110, 30, 100);
    EXPECT_EQ(PixelAt(image, 10, 5), kRed);
    // No peak line anywhere in the bar; the level cover ends at 110 - 33.
    for (int y = 12; y < 110; ++y)
        EXPECT_NE(PixelAt(image, 10, y), kRed) << "row " << y;
    EXPECT_EQ(PixelAt(image, 10, 76), kBlack);
    EXPECT_TRUE(IsGradient(PixelAt(image, 10, 78)));
}

TEST(LevelMeter, PixelRoundingHalvesToEven)
{
    struct Case {
        int percent;
        int pixels; // percent x 2.5 on a 250-pixel meter
    };
    for (const Case& c : {Case{1, 2}, Case{3, 8}, Case{5, 12}, Case{7, 18}, Case{4, 10}}) {
        SCOPED_TRACE(c.percent);
        const wxImage image = DrawMeter(20, 250, c.percent, c.percent);
        const int peakY = 250 - c.pixels;
        EXPECT_NE(PixelAt(image, 10, peakY - 1), kRed);
        EXPECT_EQ(PixelAt(image, 10, peakY), kRed);
        if (peakY + 1 < 250) {
            EXPECT_EQ(PixelAt(image, 10, peakY + 1), kRed);
        }
    }
}

TEST(LevelMeter, PeakHeldForOnePeriod)
{
    widgettest::TestFrame frame;
    auto* meter = new levelMeterVertical(frame.get(), wxID_ANY, wxDefaultPosition, wxSize(20, 110));
    EXPECT_EQ(meter->GetValue(), -1);
    EXPECT_EQ(meter->GetPeak(), -1);
    meter->SetValue(100);
    meter->SetValue(30);
    EXPECT_EQ(meter->GetValue(), 30);
    EXPECT_EQ(meter->GetPeak(), 100);
    EXPECT_EQ(PixelAt(DrawMeter(20, 110, meter->GetValue(), meter->GetPeak()), 10, 5), kRed);
    meter->SetValue(-1);
    EXPECT_EQ(meter->GetValue(), -1);
    EXPECT_EQ(meter->GetPeak(), 100);
    EXPECT_TRUE(meter->IsHoldingPeak());

    // The period's tick drops the peak; the next value starts a new one.
    ASSERT_TRUE(guitest::RunUntil([&] { return meter->GetPeak() == -1; }, std::chrono::seconds(6)));
    EXPECT_FALSE(meter->IsHoldingPeak());
    meter->SetValue(30);
    EXPECT_EQ(meter->GetPeak(), 30);
    const wxImage image = DrawMeter(20, 110, meter->GetValue(), meter->GetPeak());
    EXPECT_EQ(PixelAt(image, 10, 5), kGrey);
    EXPECT_EQ(PixelAt(image, 10, 77), kRed);
}

// A meter that only ever reads silence holds no peak and keeps no timer running.
TEST(LevelMeter, ASilentMeterRests)
{
    widgettest::TestFrame frame;
    auto* meter = new levelMeterVertical(frame.get(), wxID_ANY, wxDefaultPosition, wxSize(20, 110));
    for (int i = 0; i < 3; ++i)
        meter->SetValue(0);
    EXPECT_FALSE(meter->IsHoldingPeak());
    meter->SetValue(5);
    EXPECT_TRUE(meter->IsHoldingPeak());
}
