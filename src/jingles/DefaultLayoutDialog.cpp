/*
 * Lays out a dialog that edits one button style and asks how far the change should reach: a style
 * panel on top, two radio boxes side by side below it, then the OK and Cancel buttons. The
 * constructor fills the panel from the given style, and GetLayout reads the panel back. The dialog
 * applies nothing itself; the two choices leave it only as selection indexes in the public radio
 * boxes.
 */
#include "jingles/DefaultLayoutDialog.h"

#include "widgets/PanelJingleLayout.h"

#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>

qbrModuleJinglePlayerDialogDefaultLayout::qbrModuleJinglePlayerDialogDefaultLayout(wxWindow* parent,
                                                                                   const qbrButtonStyle& style)
    : wxDialog(parent, wxID_ANY, _("Default jingle button layout"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    layoutPanel = new qbrPanelJingleLayout(this, style.colour, style.font, style.labelColour, false);
    column->Add(layoutPanel, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    column->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 5);
    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    // The order fixes the selection numbers: 0 is the selected group alone, 1 leaves out groups
    // with a layout of their own, 2 is everything.
    const wxString groups[] = {
        _("Only the actually selected group"),
        _("The actually selected group, future groups and all existing which not have an own custom layout"),
        _("All existing and future groups")};
    // The count 3 must match the array, because wxRadioBox reads that many strings from the
    // pointer. One column puts the long texts under each other.
    groupChoice = new wxRadioBox(this, wxID_ANY, _("Apply on which jinglegroups?"), wxDefaultPosition, wxDefaultSize,
                                 3, groups, 1, wxRA_SPECIFY_COLS, wxDefaultValidator, "radioBox");
    const wxString buttons[] = {_("Only future buttons"),
                                _("Future buttons and buttons which was not changed manually"),
                                _("All existing and future buttons")};
    buttonChoice = new wxRadioBox(this, wxID_ANY, _("Apply on which jingles?"), wxDefaultPosition, wxDefaultSize, 3,
                                  buttons, 1, wxRA_SPECIFY_COLS, wxDefaultValidator, "radioBox");
    // Index 0 is the narrowest reach in both boxes.
    groupChoice->SetSelection(0);
    buttonChoice->SetSelection(0);
    choices->Add(groupChoice, 0, wxALL, 5);
    choices->Add(buttonChoice, 0, wxALL, 5);
    column->Add(choices, 0, wxEXPAND | wxALL, 5);
    column->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizer(column);
    column->Fit(this);
    Layout();
}

qbrButtonStyle qbrModuleJinglePlayerDialogDefaultLayout::GetLayout() const
{
    return layoutPanel->GetLayout();
}
