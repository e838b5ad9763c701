#pragma once

#include "PreferencesPanel.h"

#include <wx/preferences.h>

class wxCheckBox;
class wxDataViewListCtrl;
class wxTextCtrl;

// A port text read as the C library's wide-string-to-integer conversion reads it: leading white
// space, an optional sign, decimal digits up to the first other character; no digits give 0.
// Values beyond int are clamped.
int OSCPortNumber(const wxString& text);
// Whether `text` is exactly the decimal form of its number (no blanks, no "+", no leading zero).
bool OSCPortTextValid(const wxString& text);

// The "OSC" page: the server switch and port, the allowed senders and the feedback targets.
class preferencesPanelOSC : public preferencesPanel {
public:
    static constexpr int kRows = 5;

    explicit preferencesPanelOSC(wxWindow* parent);
    bool Apply() override;

    wxCheckBox* enableCheck;
    wxTextCtrl* portText;
    wxDataViewListCtrl* targetList;
    wxDataViewListCtrl* allowedList;
};

class PrefsPageOSC : public wxPreferencesPage {
public:
    wxString GetName() const override { return "OSC"; }
    wxBitmap GetLargeIcon() const override;
    wxWindow* CreateWindow(wxWindow* parent) override;
};
