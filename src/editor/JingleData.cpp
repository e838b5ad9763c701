#include "editor/JingleData.h"

#include "window/Hotkey.h"

#include <wx/arrstr.h>
#include <wx/gdicmn.h>
#include <wx/regex.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

qbrJingleData::qbrJingleData()
    : color(*wxLIGHT_GREY), colorLabel(*wxBLACK), font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT))
{
}

wxString FontToText(const wxFont& font)
{
    if (!font.IsOk())
        return wxString();
    const bool italic = font.GetStyle() == wxFONTSTYLE_ITALIC;
    const bool bold = font.GetNumericWeight() == wxFONTWEIGHT_BOLD;
    const int code = italic ? (bold ? 3 : 2) : (bold ? 1 : 0);
    return wxString::Format("#qbrFont;%d;%d;", font.GetPointSize(), code) + font.GetFaceName();
}

namespace {

// Splits at ";"; a "\" before a ";" keeps the ";" in the field.
wxArrayString SplitEscaped(const wxString& text)
{
    wxArrayString fields;
    wxString field;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c == '\\' && i + 1 < text.length() && text[i + 1] == ';') {
            field += ';';
            ++i;
        } else if (c == ';') {
            fields.Add(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.Add(field);
    return fields;
}

} // namespace

wxFont ParseFontText(const wxString& text)
{
    if (text.Left(8) == "#qbrFont") {
        const wxArrayString fields = SplitEscaped(text);
        auto field = [&](size_t i) { return i < fields.size() ? fields[i] : wxString(); };
        const wxFont base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        const int size = LeadingInteger(field(1));
        const int code = LeadingInteger(field(2));
        // A size the toolkit cannot show keeps the default size.
        wxFontInfo info(size > 0 && size <= kMaxFontPoints ? size : base.GetPointSize());
        info.Family(base.GetFamily());
        // Built from its parts: setting a face on an existing font drops faces this machine lacks.
        info.FaceName(field(3).empty() ? base.GetFaceName() : field(3));
        if (code == 1 || code == 3)
            info.Weight(wxFONTWEIGHT_BOLD);
        if (code == 2 || code == 3)
            info.Style(wxFONTSTYLE_ITALIC);
        wxFont font(info);
        return font;
    }
    // The native description ends with the size; other texts would be taken as a family name.
    wxRegEx sized("[[:space:]]([0-9]+)(\\.[0-9]+)?(px)?$");
    if (!sized.Matches(text))
        return wxFont();
    // Pango cannot hold sizes far beyond what a screen shows (it complains on the terminal).
    unsigned long points = 0;
    if (!sized.GetMatch(text, 1).ToULong(&points) || points > static_cast<unsigned long>(kMaxFontPoints))
        return wxFont();
    wxFont font;
    if (!font.SetNativeFontInfo(text))
        return wxFont();
    return font;
}

wxString ColourToText(const wxColour& colour)
{
    if (!colour.IsOk())
        return wxString();
    return colour.GetAsString(wxC2S_NAME | wxC2S_CSS_SYNTAX);
}

void ColourFromText(const wxString& text, wxColour& colour)
{
    if (text.empty())
        return;
    // Names are read from the toolkit's colour table that wrote them: the platform's own table can
    // know the same name as another colour ("light grey").
    const wxColour named = wxTheColourDatabase->Find(text);
    if (named.IsOk()) {
        colour = named;
        return;
    }
    wxColour read;
    if (read.Set(text))
        colour = read;
}
