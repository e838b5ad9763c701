#include "widgets/PanelImage.h"

#include <wx/dcbuffer.h>

wxBEGIN_EVENT_TABLE(qbrPanelImage, wxPanel) EVT_PAINT(qbrPanelImage::OnPaint) wxEND_EVENT_TABLE()

    qbrPanelImage::qbrPanelImage(wxWindow* parent, const wxBitmap& bitmap_)
    : bitmap(bitmap_)
{
    const wxSize size = bitmap.IsOk() ? bitmap.GetSize() : wxSize(0, 0);
    Create(parent, wxID_ANY, wxDefaultPosition, size, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
}

void qbrPanelImage::OnPaint(wxPaintEvent&)
{
    // A buffer of no area would be copied to the window at a scale of zero: a drawing failure.
    if (GetClientSize().x <= 0 || GetClientSize().y <= 0) {
        wxPaintDC empty(this);
        return;
    }
    wxBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (bitmap.IsOk())
        dc.DrawBitmap(bitmap, 0, 0, false);
}
