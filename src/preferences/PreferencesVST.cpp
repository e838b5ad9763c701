/*
 * Lets the operator choose the plug-in folder, scan it and empty the blacklist. Apply is the
 * central step, for accepting the dialog and for the Rescan button alike: it stores the picked
 * folder in the application and the configuration, scans, and sets the list's row count from the
 * result. The list keeps no texts of its own but fetches them from m_vstPlugins while drawing, so
 * the row count has to follow that vector.
 */
#include "PreferencesVST.h"

#include "app/QuenbarApp.h"
#include "effects/VstScan.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(VSTlistCtrl, wxListView) EVT_COMMAND(wxID_ANY, EVT_VST_LIST_UPDATE, VSTlistCtrl::OnUpdated)
    wxEND_EVENT_TABLE()

        VSTlistCtrl::VSTlistCtrl(wxWindow* parent)
    : wxListView(parent, wxWindow::NewControlId(), wxDefaultPosition, wxSize(900, 350), wxLC_REPORT | wxLC_VIRTUAL)
{
    AppendColumn(_("Status"), wxLIST_FORMAT_LEFT, 50);
    AppendColumn(_("File"), wxLIST_FORMAT_LEFT, 340);
    AppendColumn(_("Error message"), wxLIST_FORMAT_LEFT, 300);
    AppendColumn(_("Caption"), wxLIST_FORMAT_LEFT, 190);
    // A virtual list is told only how many rows it has, so the result of the last scan shows at
    // once without a new one.
    SetItemCount(static_cast<long>(wxGetApp().m_vstPlugins.size()));
}

wxString VSTlistCtrl::OnGetItemText(long item, long column) const
{
    const std::vector<availablePlugin>& plugins = wxGetApp().m_vstPlugins;
    // Rows beyond the list show while a rescan is under way, before the count is set.
    if (item < 0 || item >= static_cast<long>(plugins.size()))
        return "#error";
    const availablePlugin& entry = plugins[item];
    switch (column) {
    case 0:
        return entry.usable ? _("Ok") : _("Error");
    case 1:
        return entry.path;
    case 2:
        return entry.status;
    case 3:
        return entry.name;
    default:
        return "#error";
    }
}

void VSTlistCtrl::OnUpdated(wxCommandEvent& event)
{
    // A repaint is enough, since it asks OnGetItemText for the current texts again; the row count
    // stays as it is.
    if (event.GetString() == "updated")
        Refresh();
}

wxBEGIN_EVENT_TABLE(preferencesPanelVST, preferencesPanel) EVT_BUTTON(wxID_ANY, preferencesPanelVST::OnButton)
    wxEND_EVENT_TABLE()

        preferencesPanelVST::preferencesPanelVST(wxWindow* parent)
    : preferencesPanel(parent)
{
    // The ids are made at run time and kept, because OnButton receives the clicks of both buttons
    // and tells them apart by id.
    rescanId = wxWindow::NewControlId();
    clearBlacklistId = wxWindow::NewControlId();
    const wxString pathLabel = _("Path to VST plugins") + ":";

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, pathLabel), 0, wxALL, 5);
    pathPicker = new wxDirPickerCtrl(this, wxID_ANY, wxGetApp().m_vstFolder, pathLabel, wxDefaultPosition,
                                     wxSize(500, -1), wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    sizer->Add(pathPicker, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    sizer->Add(new wxStaticText(this, wxID_ANY, _("Current plugin list") + ":"), 0, wxALL, 5);
    pluginList = new VSTlistCtrl(this);
    sizer->Add(pluginList, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, rescanId, _("Rescan")), 0, wxALL, 5);
    auto* clear = new wxButton(this, clearBlacklistId, _("Clear blacklist"));
    buttons->Add(clear, 0, wxALL, 5);
    sizer->Add(buttons, 0);

    // The picker reports a new folder with an event type of its own, which the base class does not
    // bind.
    pathPicker->Bind(wxEVT_DIRPICKER_CHANGED, &preferencesPanelVST::OnSettingChanged, this);
    // Marks the page, then passes on to OnButton.
    clear->Bind(wxEVT_BUTTON, &preferencesPanelVST::OnSettingChanged, this);

    SetSizerAndFit(sizer);
    Layout();
    // The picker's text field reports its initial path as a change.
    modified = false;
}

bool preferencesPanelVST::Apply()
{
    PellwickWXApp& app = wxGetApp();
    app.m_vstFolder = pathPicker->GetPath();
    wxConfigBase* config = wxConfigBase::Get();
    // The configuration object is shared and remembers its current group; without the step to the
    // root the key would land in whichever group was used last.
    config->SetPath("/");
    config->Write("path_vst", app.m_vstFolder);
    config->Flush();
    pluginList->SetItemCount(ScanVSTPlugins(pluginList));
    // Rescan calls Apply directly, past TransferDataFromWindow; with the flag left set, accepting
    // the dialog would scan a second time.
    modified = false;
    return true;
}

void preferencesPanelVST::OnButton(wxCommandEvent& event)
{
    if (event.GetId() == rescanId) {
        Apply();
    } else if (event.GetId() == clearBlacklistId) {
        // The page is already marked as changed by the button's own binding, so accepting the
        // dialog rescans even if Rescan is not pressed.
        wxConfigBase* config = wxConfigBase::Get();
        config->SetPath("/");
        config->DeleteGroup("BlacklistVST");
        config->Flush();
        ShowMessage(_("Blacklist cleared. You can rescan for plugins now."), "Message");
    }
}

wxWindow* PrefsPageVST::CreateWindow(wxWindow* parent)
{
    return new preferencesPanelVST(parent);
}
