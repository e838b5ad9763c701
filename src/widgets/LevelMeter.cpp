#include "widgets/LevelMeter.h"

#include <wx/dcbuffer.h>

#include <cmath>

wxBEGIN_EVENT_TABLE(levelMeterVertical, wxWindow) EVT_PAINT(levelMeterVertical::OnPaint)
    EVT_TIMER(wxID_ANY, levelMeterVertical::OnTimer) wxEND_EVENT_TABLE()

        levelMeterVertical::levelMeterVertical(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                               long)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE, "panel")
{
    SetDoubleBuffered(true);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    timerId = wxWindow::NewControlId();
    peakTimer.SetOwner(this, timerId);
}

void levelMeterVertical::SetValue(int newValue)
{
    const int oldValue = value;
    value = newValue;
    if (value > peak) {
        peak = value;
        // A held peak starts the period that drops it; a silent meter holds nothing and rests.
        if (peak > 0 && !peakTimer.IsRunning())
            peakTimer.StartOnce(2000);
    }
    // Nothing moved: nothing to paint.
    if (value != oldValue || peak != shownPeak)
        Refresh(true);
    shownPeak = peak;
}

void levelMeterVertical::OnTimer(wxTimerEvent& event)
{
    // The peak is the maximum over the period; the next paint drops the marker.
    if (event.GetId() == timerId)
        peak = -1;
}

void levelMeterVertical::OnPaint(wxPaintEvent&)
{
    // A buffer of no area would be copied to the window at a scale of zero: a drawing failure.
    if (GetClientSize().x <= 0 || GetClientSize().y <= 0) {
        wxPaintDC empty(this);
        return;
    }
    wxBufferedPaintDC dc(this);
    Draw(dc, GetClientSize(), value, peak);
}

void levelMeterVertical::Draw(wxDC& dc, const wxSize& size, int value, int peak)
{
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    const double pixelsPerPercent = h / 100.0;
    // Ties go to the even pixel (the default rounding mode).
    const int levelY = h - static_cast<int>(std::nearbyint(value * pixelsPerPercent));
    const int peakY = h - static_cast<int>(std::nearbyint(peak * pixelsPerPercent));

    // The margins beside and below the bar are black.
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(0, 0, w, h);

    dc.GradientFillLinear(wxRect(2, 10, w - 4, h - 12), wxColour(0, 255, 0), wxColour(255, 0, 0), wxNORTH);

    if (levelY > 0)
        dc.DrawRectangle(0, 0, w, levelY);

    const wxColour grey(128, 128, 128);
    const wxColour red(255, 0, 0);
    dc.SetPen(wxPen(grey, 1, wxPENSTYLE_SOLID));
    for (int y = h - 3; y > 10; y -= 4)
        dc.DrawLine(2, y, w - 2, y);

    if (peakY > 10) {
        dc.SetPen(wxPen(red, 1, wxPENSTYLE_SOLID));
        dc.DrawLine(2, peakY, w - 2, peakY);
        dc.DrawLine(2, peakY + 1, w - 2, peakY + 1);
        dc.SetPen(wxPen(grey, 1, wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(grey, wxBRUSHSTYLE_SOLID));
    } else {
        dc.SetPen(wxPen(red, 1, wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(red, wxBRUSHSTYLE_SOLID));
    }
    dc.DrawRectangle(2, 2, w - 4, 10);
}
