#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

// Shows one bitmap at its natural size at the panel's top left.
class qbrPanelImage : public wxPanel {
public:
    qbrPanelImage(wxWindow* parent, const wxBitmap& bitmap);

    const wxBitmap& GetBitmap() const { return bitmap; }

private:
    void OnPaint(wxPaintEvent& event);

    wxBitmap bitmap;

    wxDECLARE_EVENT_TABLE();
};
