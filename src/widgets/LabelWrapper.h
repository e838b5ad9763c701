#pragma once

#include <wx/string.h>
#include <wx/textwrapper.h>

class wxWindow;

// Collects the lines of the toolkit's text wrapper into one text, lines joined by "\n".
class wxLabelWrapper : public wxTextWrapper {
public:
    wxString text;

protected:
    void OnOutputLine(const wxString& line) override { text += line; }
    void OnNewLine() override { text += '\n'; }
};

// `text` wrapped at blanks to `widthMax` pixels in `win`'s font; a negative width wraps nothing.
wxString WrapLabel(wxWindow* win, const wxString& text, int widthMax);

// User text (titles, names) made fit for a label or a menu entry: "&" stays a character instead of
// marking a mnemonic.
wxString EscapeLabel(const wxString& text);
