#pragma once

#include <wx/dialog.h>

#include <memory>

class wxGauge;
class wxStaticText;
class qbrPanelImage;
class wxModalDialogHook;

// The one progress window of the application (start-up, eventset load, save and close): borderless,
// above other windows, with a picture, a gauge and two lines of text. Not modal: it disables the main window.
class qbrDialogProgress : public wxDialog {
public:
    explicit qbrDialogProgress(wxWindow* parent);
    ~qbrDialogProgress() override;

    using wxDialog::Update;

    bool ShowProgress();
    void HideProgress();
    // Lets pending events run; a non-empty text replaces the label; range -1 keeps the range.
    // The window keeps its size: the text is wrapped to it.
    void Update(int value, int range, const wxString& text);

    wxString GetText() const;
    int GetGaugeValue() const;
    int GetGaugeRange() const;

private:
    wxStaticText* text = nullptr;
    wxGauge* gauge = nullptr;
    qbrPanelImage* picture = nullptr;
    // Boxes opened while the window shows come up above it.
    std::unique_ptr<wxModalDialogHook> m_boxHook;
};
