/*
 * Draws one line of text centred on a solid background, starting at the point size the height
 * allows and stepping down while the text is too wide. OnPaint hands the control's label, font,
 * colours and client size to the static Draw, which keeps no state and so works on another DC too.
 * Erasing does nothing because Draw covers the whole area, and a size or theme change just asks
 * for a repaint.
 */
#include "widgets/SpecialStaticText.h"

#include <wx/dcbuffer.h>

#include <climits>
#include <cstdint>

wxBEGIN_EVENT_TABLE(specialStaticText2, wxControl) EVT_PAINT(specialStaticText2::OnPaint)
    EVT_ERASE_BACKGROUND(specialStaticText2::OnEraseBackground) EVT_SIZE(specialStaticText2::OnSize)
        EVT_SYS_COLOUR_CHANGED(specialStaticText2::OnSysColourChanged) wxEND_EVENT_TABLE()

            int RoundedMulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // Rounding works on the magnitude and the sign follows afterwards: -3 * 1 / 2 gives (3 + 1) /
    // 2 = 2, hence -2.
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const int64_t magnitude = (product < 0 ? -product : product);
    const int64_t divisor = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    int64_t result = (magnitude + divisor / 2) / divisor;
    if ((product < 0) != (denominator < 0))
        result = -result;
    if (result > INT_MAX || result < INT_MIN)
        return -1;
    return static_cast<int>(result);
}

specialStaticText2::specialStaticText2(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                       const wxSize& size, long)
    : wxControl(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "control")
{
    SetDoubleBuffered(true);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetLabel(label);
}

int specialStaticText2::Draw(wxDC& dc, const wxSize& size, const wxString& text, const wxFont& font,
                             const wxColour& foreground, const wxColour& background)
{
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    wxFont drawFont(font);
    // One em equals the height; a toolkit font needs at least one point.
    int pointSize = RoundedMulDiv(72, h, dc.GetPPI().GetHeight());
    // A height of 21 at 96 PPI gives 72 * 21 / 96 = 15.75, so 16 points; a height of 0 is raised
    // to 1.
    if (pointSize < 1)
        pointSize = 1;
    drawFont.SetPointSize(pointSize);
    dc.SetFont(drawFont);
    wxCoord textWidth = 0, textHeight = 0;
    dc.GetTextExtent(text, &textWidth, &textHeight);
    // A start size of 5 or less skips the loop, so the text may stay wider than w; x then turns
    // negative and the overhang is split between both sides.
    while (textWidth > w && pointSize > 5) {
        --pointSize;
        drawFont.SetPointSize(pointSize);
        dc.SetFont(drawFont);
        dc.GetTextExtent(text, &textWidth, &textHeight);
    }
    const int x = (w - textWidth) / 2;
    const int y = (h - textHeight) / 2;

    dc.SetBrush(wxBrush(background, wxBRUSHSTYLE_SOLID));
    dc.SetPen(wxPen(background));
    dc.DrawRectangle(0, 0, w, h);

    dc.SetPen(wxPen(foreground));
    dc.SetTextForeground(foreground);
    dc.DrawLabel(text, wxNullBitmap, wxRect(x, y, w, h), wxALIGN_LEFT | wxALIGN_TOP, -1);
    return pointSize;
}

void specialStaticText2::OnPaint(wxPaintEvent&)
{
    // A buffer of no area would be copied to the window at a scale of zero: a drawing failure.
    if (GetClientSize().x <= 0 || GetClientSize().y <= 0) {
        // wxWidgets requires a paint handler to create a paint DC even when it draws nothing.
        wxPaintDC empty(this);
        return;
    }
    wxBufferedPaintDC dc(this);
    Draw(dc, GetClientSize(), GetLabelText(), GetFont(), GetForegroundColour(), GetBackgroundColour());
}

void specialStaticText2::OnEraseBackground(wxEraseEvent&) {}

void specialStaticText2::OnSize(wxSizeEvent&)
{
    // The point size depends on the height, so the whole control is stale, not just a newly
    // exposed strip.
    Refresh(true);
}

wxVisualAttributes specialStaticText2::GetDefaultAttributes() const
{
    if (!defaultAttributesKnown) {
        defaultAttributes = wxControl::GetDefaultAttributes();
        defaultAttributesKnown = true;
    }
    return defaultAttributes;
}

void specialStaticText2::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    // A new theme brings new defaults.
    defaultAttributesKnown = false;
    Refresh();
    event.Skip();
}
