#pragma once

#include "widgets/ButtonStyle.h"

#include <wx/dialog.h>

class qbrPanelJingleLayout;
class wxRadioBox;

// Picks a button style and says on which groups and existing buttons it takes effect.
class qbrModuleJinglePlayerDialogDefaultLayout : public wxDialog {
public:
    qbrModuleJinglePlayerDialogDefaultLayout(wxWindow* parent, const qbrButtonStyle& style);

    qbrButtonStyle GetLayout() const;

    qbrPanelJingleLayout* layoutPanel = nullptr;
    wxRadioBox* groupChoice = nullptr;
    wxRadioBox* buttonChoice = nullptr;
};
