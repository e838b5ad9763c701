/*
 * Lets the user build a label font step by step, with a sample text holding the font as it stands.
 * The constructor puts the given font on the sample and selects the matching entry in each
 * drop-down. Every later choice of face, size or style copies the sample's font, alters that one
 * aspect and sets it again, and GetFont reads the result from there. The text colour is kept by
 * the colour picker, which GetColour asks; the sample only mirrors it.
 */
#include "widgets/DialogFontSelect.h"

#include <wx/clrpicker.h>
#include <wx/combobox.h>
#include <wx/fontenum.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>
#include <cwchar>

// Both entries accept every id, so OnFontChanged has to tell the three drop-downs apart by the ids
// reserved in the constructor.
wxBEGIN_EVENT_TABLE(qbrDialogFontSelect, wxDialog)
    EVT_COLOURPICKER_CHANGED(wxID_ANY, qbrDialogFontSelect::OnColourChanged)
        EVT_COMBOBOX(wxID_ANY, qbrDialogFontSelect::OnFontChanged) wxEND_EVENT_TABLE()

            const wxArrayString& qbrDialogFontSelect::StandardSizes()
{
    // Built on the first call and then shared, so a caller that needs an extra entry must work on
    // a copy, as the constructor does.
    static const wxArrayString sizes = [] {
        wxArrayString list;
        for (const char* size : {"6",  "8",  "10", "12", "14", "16", "18", "20", "22", "24", "26", "28",
                                 "32", "36", "40", "44", "48", "54", "60", "66", "72", "80", "88"})
            list.Add(size);
        return list;
    }();
    return sizes;
}

wxString qbrDialogFontSelect::StyleText(const wxFont& font)
{
    wxString text;
    const int weight = font.GetNumericWeight();
    // A bold font of weight 700 falls in the range, while semi-bold at 600 and extra-bold at 800
    // do not and count as not bold here.
    if (weight >= 650 && weight <= 749)
        text += _("Bold");
    if (font.GetStyle() == wxFONTSTYLE_ITALIC) {
        // The blank goes in only after "Bold", so the combined text equals the fourth style entry
        // the constructor builds.
        if (!text.empty())
            text += " ";
        text += _("Italic");
    }
    if (text.empty())
        text = _("Normal");
    return text;
}

qbrDialogFontSelect::qbrDialogFontSelect(wxWindow* parent, const wxFont& font, const wxColour& textColour,
                                         const wxColour& backgroundColour)
    : wxDialog(parent, wxID_ANY, _("Select a font"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog"),
      colourPickerId(wxWindow::NewControlId()), faceComboId(wxWindow::NewControlId()),
      sizeComboId(wxWindow::NewControlId()), styleComboId(wxWindow::NewControlId())
{
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(topSizer);

    samplePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC, "panel");
    samplePanel->SetBackgroundColour(backgroundColour);
    // Without automatic resizing the sample keeps its area when a larger font is set, so the
    // dialog's layout stays put while the user tries sizes.
    sampleText = new wxStaticText(samplePanel, wxID_ANY, _("Sample text"), wxDefaultPosition, wxSize(-1, 100),
                                  wxST_NO_AUTORESIZE, "staticText");
    sampleText->SetForegroundColour(textColour);
    sampleText->SetFont(font);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(sampleText, 1, wxALL | wxEXPAND, 10);
    samplePanel->SetSizer(panelSizer);
    topSizer->Add(samplePanel, 0, wxALL | wxEXPAND, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);

    wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, false);
    int face = faces.Index(font.GetFaceName(), true);
    // A face the system does not list still gets an entry, put first, so the drop-down names the
    // font that was passed in. The search is case-sensitive.
    if (face == wxNOT_FOUND) {
        faces.Insert(font.GetFaceName(), 0);
        face = 0;
    }
    faceCombo = new wxComboBox(this, faceComboId, wxString(), wxDefaultPosition, wxDefaultSize, faces, wxCB_READONLY,
                               wxDefaultValidator, "comboBox");
    faceCombo->SetSelection(face);

    wxArrayString sizes = StandardSizes();
    // Rounds halves up for the entry only: 10.5 points gives floor(11.0), shown as "11". The
    // sample keeps its 10.5 points until a size is picked.
    const wxString sizeText = wxString::Format("%d", static_cast<int>(std::floor(font.GetFractionalPointSize() + 0.5)));
    int size = sizes.Index(sizeText);
    // 11 is no standard size, for example, so "11" goes in front and index 0 is selected; 12 is
    // found at index 3 and the list stays as it is.
    if (size == wxNOT_FOUND) {
        sizes.Insert(sizeText, 0);
        size = 0;
    }
    sizeCombo = new wxComboBox(this, sizeComboId, wxString(), wxDefaultPosition, wxDefaultSize, sizes, wxCB_READONLY,
                               wxDefaultValidator, "comboBox");
    sizeCombo->SetSelection(size);

    wxArrayString styles;
    styles.Add(_("Normal"));
    styles.Add(_("Bold"));
    styles.Add(_("Italic"));
    styles.Add(wxString(_("Bold")) + " " + _("Italic"));
    // StyleText uses the same translated words as the entries above, so the lookup works in any
    // language the program runs in.
    int style = styles.Index(StyleText(font));
    styleCombo = new wxComboBox(this, styleComboId, wxString(), wxDefaultPosition, wxDefaultSize, styles, wxCB_READONLY,
                                wxDefaultValidator, "comboBox");
    styleCombo->SetSelection(style == wxNOT_FOUND ? 0 : style);

    colourPicker = new wxColourPickerCtrl(this, colourPickerId, textColour, wxDefaultPosition, wxDefaultSize,
                                          wxCLRP_DEFAULT_STYLE, wxDefaultValidator, "colourpicker");

    // The element type is spelled out because the pointers are of different classes, from which a
    // plain braced list could not deduce one.
    for (wxWindow* control : std::initializer_list<wxWindow*>{faceCombo, sizeCombo, styleCombo, colourPicker})
        row->Add(control, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    topSizer->Add(row, 0, 0, 0);
    if (wxSizer* buttons = CreateSeparatedButtonSizer(wxOK | wxCANCEL))
        topSizer->Add(buttons, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    // Fits the dialog to its contents and makes that its minimum size, so it has to follow the
    // last addition to the sizer.
    topSizer->SetSizeHints(this);
    Layout();
}

wxFont qbrDialogFontSelect::GetFont() const
{
    return sampleText->GetFont();
}

wxColour qbrDialogFontSelect::GetColour() const
{
    return colourPicker->GetColour();
}

void qbrDialogFontSelect::OnColourChanged(wxColourPickerEvent& event)
{
    sampleText->SetForegroundColour(event.GetColour());
    sampleText->Refresh(true);
    event.Skip();
}

// Applies one drop-down's choice to a copy of the sample's font. The sample changes only at
// SetFont near the end, so an event from an unknown control leaves it alone.
void qbrDialogFontSelect::OnFontChanged(wxCommandEvent& event)
{
    // Each change starts from the sample's font, so face, size and style add up.
    wxFont font = sampleText->GetFont();
    const int id = event.GetId();
    if (id == faceComboId) {
        font.SetFaceName(faceCombo->GetString(event.GetSelection()));
    } else if (id == sizeComboId) {
        const wxString text = sizeCombo->GetString(event.GetSelection());
        // A size below one point (a font given at 0.4 points) is no font the toolkit can make.
        const long points = std::wcstol(text.wc_str(), nullptr, 10);
        // The entry "0", made from a font of 0.4 points, arrives here as 0, and the font keeps its
        // size.
        if (points > 0)
            font.SetPointSize(static_cast<int>(points));
    } else if (id == styleComboId) {
        const wxString text = styleCombo->GetStringSelection();
        // Weight and style are both written each time, so going from "Bold Italic" to "Italic"
        // also takes the bold away. Other weights, such as 600, are replaced by normal or bold as
        // soon as a style is picked.
        font.SetWeight(text.Contains(_("Bold")) ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        font.SetStyle(text.Contains(_("Italic")) ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    } else {
        event.Skip();
        return;
    }
    sampleText->SetFont(font);
    sampleText->Refresh(true);
    event.Skip();
}
