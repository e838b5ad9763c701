// Fader, picture panel, self-scaling label and label wrapping.
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "widgets/Fader.h"
#include "widgets/LabelWrapper.h"
#include "widgets/PanelImage.h"
#include "widgets/SpecialStaticText.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/dcsvg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

TEST(Fader, ToolTipFollowsSetValue)
{
    widgettest::TestFrame frame;
    // The start value is 70, and the first tooltip check comes before any SetValue() of the test:
    // the constructor itself has to set the text.
    auto* fader = new qbrFader(frame.get(), wxID_ANY, 70, 0, 100);
    EXPECT_TRUE(fader->HasFlag(wxSL_VERTICAL));
    EXPECT_TRUE(fader->HasFlag(wxSL_INVERSE));
    EXPECT_EQ(fader->GetToolTipText(), "70%");
    fader->SetValue(0);
    EXPECT_EQ(fader->GetValue(), 0);
    EXPECT_EQ(fader->GetToolTipText(), "0%");
    fader->SetValue(100);
    EXPECT_EQ(fader->GetToolTipText(), "100%");
    // Through the base class too: the override is what callers reach.
    static_cast<wxSlider*>(fader)->SetValue(42);
    EXPECT_EQ(fader->GetToolTipText(), "42%");
    EXPECT_EQ(fader->GetValue(), 42);
}

TEST(PanelImage, SizedToItsBitmap)
{
    widgettest::TestFrame frame;
    wxImage image(24, 16);
    image.SetRGB(wxRect(0, 0, 24, 16), 10, 200, 30);
    auto* panel = new qbrPanelImage(frame.get(), wxBitmap(image));
    EXPECT_EQ(panel->GetSize(), wxSize(24, 16));
    EXPECT_EQ(panel->GetBitmap().GetSize(), wxSize(24, 16));
    // A null bitmap is a valid argument: the panel keeps it as not OK and asks for no room at all.
    auto* empty = new qbrPanelImage(frame.get(), wxNullBitmap);
    EXPECT_FALSE(empty->GetBitmap().IsOk());
    EXPECT_EQ(empty->GetBestSize(), wxSize(0, 0));
}

TEST(RoundedMulDiv, RoundsHalfAwayFromZero)
{
    struct Case {
        int a, b, c, result;
    };
    // 72*41/96 is 30.75 and gives 31, 72*39/96 is 29.25 and gives 29. Exact halves move away from
    // zero: 0.5 to 1, -0.5 to -1, 10.5 to 11. A zero divisor gives -1, and so does 0x40000000*8/2,
    // which is 2^32 and doesn't fit an int. As -1*1/2 is also -1, the result alone can't tell an
    // error from a value.
    const Case cases[] = {
        {72, 40, 96, 30}, {72, 41, 96, 31}, {72, 39, 96, 29}, {1, 1, 2, 1},    {-1, 1, 2, -1},
        {1, 3, 2, 2},     {5, 5, 0, -1},    {72, 0, 96, 0},   {-7, 3, -2, 11}, {0x40000000, 8, 2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundedMulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(SpecialStaticText, FontFillsHeightAtTheDcsResolution)
{
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    {
        wxBitmap bitmap(300, 40, 24);
        wxMemoryDC dc(bitmap);
        const int ppi = dc.GetPPI().GetHeight();
        // The resolution is the divisor of the expected size, so the test stops here if the DC
        // reports none.
        ASSERT_GT(ppi, 0);
        const int size = specialStaticText2::Draw(dc, wxSize(300, 40), "12:34", font, *wxWHITE, *wxBLACK);
        // The size is in points, 72 to the inch: at 96 dpi, 40 pixels are 72*40/96 = 30 points.
        // Taking the resolution from the DC keeps the check independent of the display.
        EXPECT_EQ(size, RoundedMulDiv(72, 40, ppi));
    }
    // A DC of another resolution: 40 pixels at 144 dpi are 20 points.
    testsupport::TempDir dir;
    // Both divisions come out even, 40 points at 72 dpi and 20 at 144, so plain integer division
    // matches the rounded result.
    for (int dpi : {72, 144}) {
        SCOPED_TRACE(dpi);
        wxSVGFileDC svg(dir / "label.svg", 300, 40, dpi);
        ASSERT_EQ(svg.GetPPI().GetHeight(), dpi);
        EXPECT_EQ(specialStaticText2::Draw(svg, wxSize(300, 40), "12:34", font, *wxWHITE, *wxBLACK), 72 * 40 / dpi);
    }
}

TEST(SpecialStaticText, ShrinksToWidthButNotBelowFivePoints)
{
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxBitmap bitmap(400, 60, 24);
    wxMemoryDC dc(bitmap);
    // The size that the height alone allows, for example 72*60/96 = 45 points at 96 dpi; the width
    // can only lower it.
    const int full = RoundedMulDiv(72, 60, dc.GetPPI().GetHeight());
    // A short text keeps the full size, a longer one shrinks until it fits, a very long one stops at 5.
    EXPECT_EQ(specialStaticText2::Draw(dc, wxSize(400, 60), "8", font, *wxWHITE, *wxBLACK), full);
    const int shrunk = specialStaticText2::Draw(dc, wxSize(400, 60), "00:00:00 00:00", font, *wxWHITE, *wxBLACK);
    EXPECT_LT(shrunk, full);
    EXPECT_GT(shrunk, 5);
    // Draw() reports just the size it chose, so the text is measured again here in that size to
    // show that it really fits the 400 pixels.
    wxFont check(font);
    check.SetPointSize(shrunk);
    dc.SetFont(check);
    EXPECT_LE(dc.GetTextExtent("00:00:00 00:00").GetWidth(), 400);
    EXPECT_EQ(
        specialStaticText2::Draw(dc, wxSize(10, 60), "A very long text that never fits", font, *wxWHITE, *wxBLACK), 5);
    // No height gives no font size the toolkit could make; the smallest is one point.
    EXPECT_EQ(specialStaticText2::Draw(dc, wxSize(400, 0), "8", font, *wxWHITE, *wxBLACK), 1);
}

TEST(SpecialStaticText, DrawsCentredTextOnItsBackground)
{
    widgettest::TestFrame frame;
    // The ampersand marks a mnemonic. GetLabelText() strips it, and that stripped text is what
    // gets drawn below.
    auto* label = new specialStaticText2(frame.get(), wxID_ANY, "&88", wxPoint(0, 0), wxSize(200, 50));
    label->SetForegroundColour(*wxWHITE);
    label->SetBackgroundColour(wxColour(0, 0, 80));
    EXPECT_EQ(label->GetLabelText(), "88");
    wxBitmap bitmap(200, 50, 24);
    wxMemoryDC dc(bitmap);
    // The static Draw() takes everything it needs as arguments, so the label's look can be checked
    // in a bitmap without reading the screen.
    specialStaticText2::Draw(dc, wxSize(200, 50), label->GetLabelText(), label->GetFont(), label->GetForegroundColour(),
                             label->GetBackgroundColour());
    // The bitmap has to leave the DC before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    // Background at the corners, text pixels only in the middle.
    EXPECT_EQ(widgettest::PixelAt(image, 1, 1), wxColour(0, 0, 80));
    EXPECT_EQ(widgettest::PixelAt(image, 198, 48), wxColour(0, 0, 80));
    // Left starts past the last column and right before the first. If no text pixel is found they
    // stay that way, and the assertion after the loops fails instead of averaging nonsense.
    int left = 200, right = -1;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x)
            if (image.GetRed(x, y) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left);
    // The text's middle must lie near 100, half of the 200 pixel width. The 8 pixels of slack
    // allow for the uneven blank space around glyphs, which differs between fonts.
    EXPECT_NEAR((left + right) / 2.0, 100.0, 8.0);
}

// The label answers its font and colours from the toolkit's defaults, which it asks once; what is set on it wins,
// and a theme change makes it ask again.
TEST(SpecialStaticText, DefaultsAreTheToolkitsAndWhatIsSetWins)
{
    widgettest::TestFrame frame;
    auto* label = new specialStaticText2(frame.get(), wxID_ANY, "12:34", wxPoint(0, 0), wxSize(200, 50));
    // A bare control with nothing set on it serves as the reference for the toolkit's own font and
    // colours.
    auto* plain = new wxControl(frame.get(), wxID_ANY, wxPoint(0, 60), wxSize(200, 50), wxBORDER_NONE);
    const wxVisualAttributes toolkit = plain->GetDefaultAttributes();
    // The second round repeats the same questions, so an answer the label has kept must equal the
    // one it gave first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "asked again");
        EXPECT_EQ(label->GetFont(), toolkit.font);
        EXPECT_EQ(label->GetForegroundColour(), toolkit.colFg);
        EXPECT_EQ(label->GetBackgroundColour(), toolkit.colBg);
    }
    wxSysColourChangedEvent changed;
    changed.SetEventObject(label);
    // ProcessEvent() runs the handlers before it returns, so the next GetFont() already sees the
    // label after the theme change.
    label->GetEventHandler()->ProcessEvent(changed);
    EXPECT_EQ(label->GetFont(), toolkit.font);

    wxFont bold = toolkit.font.Bold();
    label->SetFont(bold);
    label->SetForegroundColour(*wxRED);
    label->SetBackgroundColour(wxColour(0, 0, 80));
    EXPECT_EQ(label->GetFont(), bold);
    EXPECT_EQ(label->GetForegroundColour(), *wxRED);
    EXPECT_EQ(label->GetBackgroundColour(), wxColour(0, 0, 80));
}

TEST(WrapLabel, WrapsAtBlanksInTheWindowsFont)
{
    widgettest::TestFrame frame;
    auto* text = new wxStaticText(frame.get(), wxID_ANY, "x");
    // Widths are derived from a word measured in the control's own font, so the cases hold
    // whatever font the system uses. The control's text "x" plays no part; WrapLabel() gets its
    // text as an argument.
    const int word = text->GetTextExtent("alpha").GetWidth();
    struct Case {
        const char* name;
        const char* text;
        int width;
        const char* wrapped;
    };
    // At word + 2 pixels "alpha" fits but "alpha beta" doesn't, so each blank turns into a break.
    // A word wider than the limit stays whole, since only blanks are places to break.
    const Case cases[] = {
        {"negative width wraps nothing", "alpha beta gamma\ndelta", -1, "alpha beta gamma\ndelta"},
        {"one word per line", "alpha beta gamma", word + 2, "alpha\nbeta\ngamma"},
        {"everything fits", "alpha beta", 1000, "alpha beta"},
        {"no blank, never broken", "alphabetagammadelta", word, "alphabetagammadelta"},
        {"existing breaks kept", "alpha\nbeta", 1000, "alpha\nbeta"},
        {"empty text", "", 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapLabel(text, c.text, c.width), wxString(c.wrapped));
    }
}
