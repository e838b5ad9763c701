#pragma once

#include <wx/panel.h>
#include <wx/string.h>

#include <functional>

// Base window of every preferences page: notices whether the operator changed anything on the
// page and applies it when the dialog is accepted.
class preferencesPanel : public wxPanel {
public:
    explicit preferencesPanel(wxWindow* parent);

    // Applies the page only when it was changed since it was built or last transferred.
    bool TransferDataFromWindow() override;
    // Puts the page's values into effect; false when the page refuses its input.
    virtual bool Apply();

    bool IsModified() const { return modified; }

    // Message boxes of the pages (text, caption); tests replace it so that nothing blocks.
    static std::function<void(const wxString& text, const wxString& caption)> showMessage;

protected:
    void OnSettingChanged(wxCommandEvent& event);
    // A box with an OK button, centred over the page.
    void ShowMessage(const wxString& text, const wxString& caption);

    bool modified = false;
};
