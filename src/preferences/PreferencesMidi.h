#pragma once

#include "PreferencesPanel.h"

#include <wx/preferences.h>

class wxButton;
class wxChoice;

// The "MIDI" page: MIDI on or off and the opened input and output ports. Every change acts on the
// port manager at once, so the page has nothing to apply.
class preferencesPanelMidi : public preferencesPanel {
public:
    explicit preferencesPanelMidi(wxWindow* parent);

    void FillInputs();
    void FillOutputs();

    int inputChoiceId;
    int outputChoiceId;
    wxChoice* inputChoice;
    wxChoice* outputChoice;
    wxButton* rescanButton;

private:
    void OnEnable(wxCommandEvent& event);
    void OnInputChoice(wxCommandEvent& event);
    void OnOutputChoice(wxCommandEvent& event);
    void OnRescan(wxCommandEvent& event);
};

class PrefsPageMidi : public wxPreferencesPage {
public:
    wxString GetName() const override { return "MIDI"; }
    wxBitmap GetLargeIcon() const override;
    wxWindow* CreateWindow(wxWindow* parent) override;
};
