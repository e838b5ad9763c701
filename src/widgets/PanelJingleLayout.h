#pragma once

#include "widgets/ButtonStyle.h"

#include <wx/panel.h>

class wxButton;
class wxColourPickerCtrl;
class wxColourPickerEvent;
class wxStaticText;

// Edits a jingle button's colour and label font and colour; says whether the button has its own layout.
class qbrPanelJingleLayout : public wxPanel {
public:
    qbrPanelJingleLayout(wxWindow* parent, const wxColour& buttonColour, const wxFont& font,
                         const wxColour& labelColour, bool customLayout);

    qbrButtonStyle GetLayout() const;
    void UpdateInfoText();
    void ShowCustomInfo();
    void OnColourChanged(wxColourPickerEvent& event);
    void OnFontButton(wxCommandEvent& event);

    // True once the layout shown is the button's own; it never turns back.
    bool customLayout;

private:
    wxString ownLayoutText;
    wxString defaultLayoutText;
    wxButton* previewButton = nullptr;
    wxColourPickerCtrl* colourPicker = nullptr;
    wxStaticText* infoText = nullptr;
};
