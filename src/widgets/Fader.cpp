#include "widgets/Fader.h"

qbrFader::qbrFader(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue, const wxPoint& pos,
                   const wxSize& size)
    : wxSlider(parent, id, value, minValue, maxValue, pos, size, wxSL_VERTICAL | wxSL_INVERSE, wxDefaultValidator,
               "slider")
{
    SetToolTip(wxString::Format("%d%%", GetValue()));
}

void qbrFader::SetValue(int value)
{
    // Dragging with the mouse leaves the tool tip alone; only a value set here changes it.
    SetToolTip(wxString::Format("%d%%", value));
    wxSlider::SetValue(value);
}
