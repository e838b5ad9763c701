#include "widgets/LabelWrapper.h"

wxString WrapLabel(wxWindow* win, const wxString& text, int widthMax)
{
    wxLabelWrapper wrapper;
    wrapper.Wrap(win, text, widthMax);
    return wrapper.text;
}
