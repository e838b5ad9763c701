/*
 * Prepares text for labels by joining wrapped lines into one string or by escaping mnemonic
 * characters.
 */
#include "widgets/LabelWrapper.h"

#include <wx/control.h>

wxString WrapLabel(wxWindow* win, const wxString& text, int widthMax)
{
    wxLabelWrapper wrapper;
    wrapper.Wrap(win, text, widthMax);
    return wrapper.text;
}

wxString EscapeLabel(const wxString& text)
{
    return wxControl::EscapeMnemonics(text);
}
