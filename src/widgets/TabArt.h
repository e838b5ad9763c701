#pragma once

#include <wx/aui/tabart.h>

// The tab look of the program's notebooks: the toolkit's generic tab art, cloned as this class for every
// tab strip a notebook makes.
class qbrTabArt : public wxAuiGenericTabArt {
public:
    qbrTabArt() = default;

    wxAuiTabArt* Clone() override;
    int GetAdditionalBorderSpace(wxWindow* wnd) override;
};
