/*
 * Edits the look of a jingle button, with the controls themselves holding the values: the picker
 * has the button colour, the preview button the font and label colour. GetLayout gathers the three
 * from there. A change through either control sets the custom flag and switches the remark to the
 * text for an own layout. Nothing here sets the flag back.
 */
#include "widgets/PanelJingleLayout.h"

#include "widgets/DialogFontSelect.h"

#include <wx/button.h>
#include <wx/clrpicker.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

qbrPanelJingleLayout::qbrPanelJingleLayout(wxWindow* parent, const wxColour& buttonColour, const wxFont& font,
                                           const wxColour& labelColour, bool customLayout_)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      customLayout(customLayout_)
{
    ownLayoutText = _("The button uses its own layout defined here.");
    defaultLayoutText = _("The button uses the groups default layout until you change something here.");
    // In the button editor's page the remark makes sense; in the default-layout dialog it does not.
    const bool inPanel = dynamic_cast<wxPanel*>(parent) != nullptr;

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Created even where it is not shown, since UpdateInfoText and ShowCustomInfo write to it
    // without a check. Outside a panel it stays out of the sizer and hidden, so it takes no room.
    infoText = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    if (inPanel)
        sizer->Add(infoText, 0, wxALL | wxEXPAND, 5);
    else
        infoText->Hide();

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, wxString(_("Button color")) + ":", wxDefaultPosition, wxDefaultSize, 0,
                              "staticText"),
             0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    colourPicker = new wxColourPickerCtrl(this, wxID_ANY, buttonColour, wxDefaultPosition, wxDefaultSize, 0,
                                          wxDefaultValidator, "colourpicker");
    colourPicker->Bind(wxEVT_COLOURPICKER_CHANGED, &qbrPanelJingleLayout::OnColourChanged, this);
    row->Add(colourPicker, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    row->Add(new wxStaticText(this, wxID_ANY, wxString(_("Button font")) + ":", wxDefaultPosition, wxDefaultSize, 0,
                              "staticText"),
             0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    previewButton =
        new wxButton(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    previewButton->Bind(wxEVT_BUTTON, &qbrPanelJingleLayout::OnFontButton, this);
    row->Add(previewButton, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

    previewButton->SetFont(font);
    previewButton->SetForegroundColour(labelColour);
    // The face name is read back from the button, so the label names the font the button really
    // holds.
    previewButton->SetLabel(previewButton->GetFont().GetFaceName());
    previewButton->SetToolTip(previewButton->GetFont().GetFaceName());

    sizer->Add(row, 0, wxEXPAND, 0);
    SetSizer(sizer, true);
    // Needs both texts and the label created above, so it comes after them.
    UpdateInfoText();
}

// Returns copies, so the style stays valid after the panel is gone. All three values are filled in
// whether or not the layout is custom.
qbrButtonStyle qbrPanelJingleLayout::GetLayout() const
{
    qbrButtonStyle style;
    style.font = previewButton->GetFont();
    style.colour = colourPicker->GetColour();
    style.labelColour = previewButton->GetForegroundColour();
    return style;
}

void qbrPanelJingleLayout::UpdateInfoText()
{
    infoText->SetLabel(customLayout ? ownLayoutText : defaultLayoutText);
}

// Shows the remark for an own layout without looking at the flag; both callers set the flag just
// before.
void qbrPanelJingleLayout::ShowCustomInfo()
{
    infoText->SetLabel(ownLayoutText);
}

// The picker already holds the new colour, so only the flag and the remark need updating.
void qbrPanelJingleLayout::OnColourChanged(wxColourPickerEvent& event)
{
    customLayout = true;
    ShowCustomInfo();
    event.Skip();
}

void qbrPanelJingleLayout::OnFontButton(wxCommandEvent& event)
{
    // The sample starts from the values now in the controls, so it includes changes made earlier
    // in this panel, such as a new button colour behind the text.
    qbrDialogFontSelect dialog(this, previewButton->GetFont(), previewButton->GetForegroundColour(),
                               colourPicker->GetColour());
    // Cancelling leaves font, colour and flag untouched. OK marks the layout as custom even if the
    // same font and colour come back, because they are not compared.
    if (dialog.ShowModal() == wxID_OK) {
        previewButton->SetFont(dialog.GetFont());
        previewButton->SetForegroundColour(dialog.GetColour());
        previewButton->SetLabel(previewButton->GetFont().GetFaceName());
        customLayout = true;
        ShowCustomInfo();
    }
    // Passes the click on, so handlers further up run after the dialog has closed and can read the
    // new values with GetLayout.
    event.Skip();
}
