#pragma once

#include <wx/dialog.h>

class wxColourPickerCtrl;
class wxColourPickerEvent;
class wxComboBox;
class wxPanel;
class wxStaticText;

// Chooses the font and text colour of a button label, shown at once on a sample in the button's colour.
class qbrDialogFontSelect : public wxDialog {
public:
    qbrDialogFontSelect(wxWindow* parent, const wxFont& font, const wxColour& textColour,
                        const wxColour& backgroundColour);

    wxFont GetFont() const;
    wxColour GetColour() const;

    void OnColourChanged(wxColourPickerEvent& event);
    void OnFontChanged(wxCommandEvent& event);

    // The sizes offered; a size not among them is put first.
    static const wxArrayString& StandardSizes();
    // The style entry of a font: "Bold" for the weight class 650-749, "Italic", both, or "Normal".
    static wxString StyleText(const wxFont& font);

private:
    int colourPickerId;
    int faceComboId;
    int sizeComboId;
    int styleComboId;
    wxComboBox* faceCombo = nullptr;
    wxComboBox* sizeCombo = nullptr;
    wxComboBox* styleCombo = nullptr;
    wxColourPickerCtrl* colourPicker = nullptr;
    wxStaticText* sampleText = nullptr;
    wxPanel* samplePanel = nullptr;

    wxDECLARE_EVENT_TABLE();
};
