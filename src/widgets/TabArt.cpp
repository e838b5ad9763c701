#include "widgets/TabArt.h"

wxAuiTabArt* qbrTabArt::Clone()
{
    return new qbrTabArt(*this);
}

int qbrTabArt::GetAdditionalBorderSpace(wxWindow* wnd)
{
    // Only the themed native art leaves extra room; the generic art has none.
    return wxAuiGenericTabArt::GetAdditionalBorderSpace(wnd);
}
