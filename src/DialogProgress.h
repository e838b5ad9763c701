#pragma once

#include <wx/dialog.h>

class wxGauge;
class wxStaticText;

// The one modeless progress window of the application (start-up, eventset load, save and close).
class qbrDialogProgress : public wxDialog {
public:
    explicit qbrDialogProgress(wxWindow* parent);

    using wxDialog::Update;

    void ShowProgress();
    void HideProgress();
    // Lets pending events run; a non-empty text replaces the label; range -1 keeps the range.
    void Update(int value, int range, const wxString& text);

    wxString GetText() const;

private:
    wxStaticText* m_label = nullptr;
    wxGauge* m_gauge = nullptr;
};
