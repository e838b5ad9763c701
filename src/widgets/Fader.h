#pragma once

#include <wx/slider.h>

// A vertical slider with the maximum at the top; its tool tip shows the value set through SetValue in percent.
class qbrFader : public wxSlider {
public:
    qbrFader(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    void SetValue(int value) override;
};
