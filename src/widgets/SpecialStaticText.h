#pragma once

#include <wx/control.h>

class wxDC;

// number * numerator / denominator in 64 bits, rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit an int.
int RoundedMulDiv(int number, int numerator, int denominator);

// A one-line label whose font fills the control's height and shrinks (down to 5 points) to fit its width.
class specialStaticText2 : public wxControl {
public:
    specialStaticText2(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = 0);

    // Draws `text` centred into a control of `size` on any DC; returns the point size used.
    static int Draw(wxDC& dc, const wxSize& size, const wxString& text, const wxFont& font, const wxColour& foreground,
                    const wxColour& background);

    // The toolkit's defaults, asked once: every repaint needs them, and the toolkit builds a font to answer.
    wxVisualAttributes GetDefaultAttributes() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    mutable wxVisualAttributes defaultAttributes;
    mutable bool defaultAttributesKnown = false;

    wxDECLARE_EVENT_TABLE();
};
