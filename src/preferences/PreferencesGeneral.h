/*
 * Declares the settings panel and the page descriptor that creates it on demand.
 */
#pragma once

#include "PreferencesPanel.h"

#include <wx/preferences.h>

class wxChoice;

// The "General" page: the bitrate of MP3 recordings.
class preferencesPanelGeneral : public preferencesPanel {
public:
    explicit preferencesPanelGeneral(wxWindow* parent);
    bool Apply() override;

    wxChoice* bitrateChoice;
};

class PrefsPageGeneral : public wxStockPreferencesPage {
public:
    // The stock kind lets wxWidgets supply the page's name and icon.
    PrefsPageGeneral() : wxStockPreferencesPage(Kind_General) {}
    wxWindow* CreateWindow(wxWindow* parent) override;
};
