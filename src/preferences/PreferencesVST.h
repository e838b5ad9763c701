#pragma once

#include "PreferencesPanel.h"

#include <wx/listctrl.h>
#include <wx/preferences.h>

class wxDirPickerCtrl;

// The result of the last VST scan, one row per plug-in file, read from the application's list at
// every redraw.
class VSTlistCtrl : public wxListView {
public:
    explicit VSTlistCtrl(wxWindow* parent);

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void OnUpdated(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
};

// The "VST plugins" page: the plug-in folder, the scan result, a rescan and the blacklist.
class preferencesPanelVST : public preferencesPanel {
public:
    explicit preferencesPanelVST(wxWindow* parent);
    // Stores the folder and scans it; always true.
    bool Apply() override;

    wxDirPickerCtrl* pathPicker;
    VSTlistCtrl* pluginList;
    int rescanId;
    int clearBlacklistId;

private:
    void OnButton(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
};

class PrefsPageVST : public wxPreferencesPage {
public:
    wxString GetName() const override { return _("VST plugins"); }
    wxBitmap GetLargeIcon() const override { return wxNullBitmap; }
    wxWindow* CreateWindow(wxWindow* parent) override;
};
