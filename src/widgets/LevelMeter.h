#pragma once

#include <wx/timer.h>
#include <wx/window.h>
#include <wx/windowid.h>

class wxDC;

// A vertical level meter: green-to-red bar, segment lines, a peak held for one two-second period
// and a clip lamp that turns red while the peak is in the top zone.
class levelMeterVertical : public wxWindow {
public:
    levelMeterVertical(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = 0);

    // Level in percent of the height; -1 shows nothing.
    void SetValue(int value);
    int GetValue() const { return value; }
    int GetPeak() const { return peak; }
    // Whether a peak is held, waiting for its period to end.
    bool IsHoldingPeak() const { return peakTimer.IsRunning(); }

    // Draws a meter of `size` with the given level and peak on any DC.
    static void Draw(wxDC& dc, const wxSize& size, int value, int peak);

private:
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    // Reserved for this meter while it lives.
    wxWindowIDRef timerId;
    wxTimer peakTimer;
    int value = -1;
    int peak = -1;
    // The peak as last asked to be painted.
    int shownPeak = -1;

    wxDECLARE_EVENT_TABLE();
};
