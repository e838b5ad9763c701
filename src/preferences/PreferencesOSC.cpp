/*
 * Shows the OSC switch, the incoming port and two host tables, and Apply() carries them back to
 * the application. A valid port is stored and restarts the server; an invalid one brings a message
 * and makes Apply() return false. The host tables are taken over in both cases and handed to a
 * server that may still be running. The two port functions on top do the parsing and the strict
 * check separately, so that reading a number never fails.
 */
#include "PreferencesOSC.h"

#include "window/MainFrame.h"
#include "app/QuenbarApp.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dataview.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <climits>
#include <cwchar>
#include <cwctype>

// Skips leading white space, takes one optional sign and then digits up to the first other
// character. "8000abc" gives 8000, and text without digits gives 0.
int OSCPortNumber(const wxString& text)
{
    const std::wstring wide = text.ToStdWstring();
    size_t i = 0;
    while (i < wide.size() && std::iswspace(wide[i]))
        ++i;
    bool negative = false;
    if (i < wide.size() && (wide[i] == L'+' || wide[i] == L'-'))
        negative = wide[i++] == L'-';
    long long value = 0;
    for (; i < wide.size() && wide[i] >= L'0' && wide[i] <= L'9'; ++i) {
        value = value * 10 + (wide[i] - L'0');
        // Capping after each digit keeps long input from overflowing. The cap is one above INT_MAX
        // so that "-2147483648" still reaches INT_MIN exactly; a positive value at the cap is cut
        // to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool OSCPortTextValid(const wxString& text)
{
    // A UDP port: the server could never open anything outside 1-65535.
    const int port = OSCPortNumber(text);
    // Formatting the number back and comparing rejects what the lenient parser accepts: "08000",
    // "+8000" and "8000x" all give 8000, yet none equals "8000". Empty text gives 0 and fails the
    // range.
    return port >= 1 && port <= 65535 && wxString::Format("%d", port) == text;
}

namespace {

// The column order is a contract: 0 is the tick and 1 the host, with the port added as 2 for
// targets. The rows are filled and read back by these positions.
wxDataViewListCtrl* MakeList(wxWindow* parent)
{
    auto* list =
        new wxDataViewListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(170, 150), wxDV_SINGLE | wxDV_ROW_LINES);
    list->AppendToggleColumn("aktiv", wxDATAVIEW_CELL_ACTIVATABLE, 45, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    list->AppendTextColumn("Host", wxDATAVIEW_CELL_EDITABLE, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT,
                           wxDATAVIEW_COL_RESIZABLE);
    return list;
}

} // namespace

preferencesPanelOSC::preferencesPanelOSC(wxWindow* parent) : preferencesPanel(parent)
{
    PellwickWXApp& app = wxGetApp();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection settings"));
    wxWindow* inBox = box->GetStaticBox();

    // The controls are children of the static box itself, as wxWidgets advises for controls laid
    // out inside one.
    enableCheck = new wxCheckBox(inBox, wxID_ANY, _("Enable OSC functionality"));
    enableCheck->SetValue(app.m_oscEnabled);
    box->Add(enableCheck, 0, wxEXPAND | wxALL, 5);
    box->Add(new wxStaticText(inBox, wxID_ANY, _("Incomming port") + ":"), 0, wxALL, 5);
    portText = new wxTextCtrl(inBox, wxID_ANY, wxString::Format("%d", app.m_oscPort));
    box->Add(portText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    auto* allowedColumn = new wxBoxSizer(wxVERTICAL);
    allowedColumn->Add(new wxStaticText(inBox, wxID_ANY, _("Allowed hosts for incoming data") + ":"), 0,
                       wxTOP | wxLEFT | wxRIGHT, 5);
    allowedList = MakeList(inBox);
    allowedColumn->Add(allowedList, 1, wxEXPAND | wxALL, 5);
    // The server obeys only this computer while the list is empty.
    auto* emptyNote = new wxStaticText(inBox, wxID_ANY, _("Empty list: only this computer is accepted."));
    allowedColumn->Add(emptyNote, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    lists->Add(allowedColumn, 1, wxEXPAND);
    lists->Add(new wxStaticLine(inBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0, wxEXPAND | wxALL,
               5);
    auto* targetColumn = new wxBoxSizer(wxVERTICAL);
    targetColumn->Add(new wxStaticText(inBox, wxID_ANY, _("Targets for outgoing osc data") + ":"), 0,
                      wxTOP | wxLEFT | wxRIGHT, 5);
    targetList = MakeList(inBox);
    targetList->AppendTextColumn("Port", wxDATAVIEW_CELL_EDITABLE, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT,
                                 wxDATAVIEW_COL_RESIZABLE);
    targetColumn->Add(targetList, 1, wxEXPAND | wxALL, 5);
    lists->Add(targetColumn, 1, wxEXPAND);
    box->Add(lists, 0, wxEXPAND);
    sizer->Add(box, 0, wxEXPAND | wxALL, 5);

    // Both tables get a fixed number of rows, padded with blank ones, because the page has no
    // button for adding an entry; a new host is typed into an empty row.
    for (int i = 0; i < kRows; ++i) {
        wxVector<wxVariant> allowedRow;
        const bool hasSender = i < static_cast<int>(app.m_oscAllowedSenders.size());
        // The test on the left keeps the index within the vector; a row without an entry is
        // unticked and empty.
        allowedRow.push_back(wxVariant(hasSender && app.m_oscAllowedSenders[i].active));
        allowedRow.push_back(wxVariant(hasSender ? app.m_oscAllowedSenders[i].host : wxString()));
        allowedList->AppendItem(allowedRow);

        wxVector<wxVariant> targetRow;
        const bool hasTarget = i < static_cast<int>(app.m_oscTargets.size());
        targetRow.push_back(wxVariant(hasTarget && app.m_oscTargets[i].active));
        targetRow.push_back(wxVariant(hasTarget ? app.m_oscTargets[i].host : wxString()));
        targetRow.push_back(wxVariant(hasTarget ? wxString::Format("%d", app.m_oscTargets[i].port) : wxString()));
        targetList->AppendItem(targetRow);
    }

    // Bound after the controls and rows are filled, so the initial values do not mark the page as
    // changed.
    enableCheck->Bind(wxEVT_CHECKBOX, &preferencesPanelOSC::OnSettingChanged, this);
    portText->Bind(wxEVT_TEXT, &preferencesPanelOSC::OnSettingChanged, this);
    // Cells are edited natively, so no text event comes from them; a changed cell or tick marks the page.
    allowedList->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, &preferencesPanelOSC::OnSettingChanged, this);
    targetList->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, &preferencesPanelOSC::OnSettingChanged, this);

    SetSizerAndFit(sizer);
    Layout();
}

bool preferencesPanelOSC::Apply()
{
    PellwickWXApp& app = wxGetApp();
    // The switch applies in memory even when the port is refused, but reaches the configuration
    // only together with a valid port.
    app.m_oscEnabled = enableCheck->GetValue();

    // The rows are read first so that a restarted server starts with the new senders at once.
    std::vector<qbrOscTarget> senders;
    for (int row = 0; row < allowedList->GetItemCount(); ++row) {
        const wxString host = allowedList->GetTextValue(row, 1);
        // Blank padding rows are dropped here. The table has no port column for senders, so the
        // port field gets a fixed value.
        if (!host.empty())
            senders.push_back(qbrOscTarget{host, 8001, allowedList->GetToggleValue(row, 0)});
    }
    std::vector<qbrOscTarget> targets;
    for (int row = 0; row < targetList->GetItemCount(); ++row) {
        const wxString host = targetList->GetTextValue(row, 1);
        const wxString port = targetList->GetTextValue(row, 2);
        // A target needs both host and port, and a row with only one of them is dropped. An
        // unticked row is kept as inactive.
        if (!host.empty() && !port.empty())
            targets.push_back(qbrOscTarget{host, OSCPortNumber(port), targetList->GetToggleValue(row, 0)});
    }

    const wxString text = portText->GetValue();
    const bool valid = OSCPortTextValid(text);
    if (valid) {
        app.m_oscPort = OSCPortNumber(text);
        wxConfigBase* config = wxConfigBase::Get();
        config->SetPath("/");
        config->Write("osc_port", app.m_oscPort);
        config->Write("osc_enable", app.m_oscEnabled);
        config->Flush();
        // The old server is stopped before the sender list is replaced, and the new one starts
        // only afterwards with the new port and list. With OSC switched off it simply stays
        // stopped.
        app.StopOSCServer();
        app.m_oscAllowedSenders = senders;
        if (app.m_oscEnabled)
            app.StartOSCServer();
    } else {
        ShowMessage(_("OSC server port invalid") + "!", "Message");
    }

    // Feedback senders copy the targets on this thread; a server left running gets the senders handed over.
    app.m_oscAllowedSenders = senders;
    app.m_oscTargets = targets;
    app.UpdateOSCAllowedSenders();
    // There may be no main window; if there is one, it follows the new switch state even after a
    // refused port.
    if (PellwickWXframeMain* frame = app.GetMainWindow())
        frame->FollowOscSetting();
    // False tells the caller that the page did not accept its input.
    return valid;
}

wxBitmap PrefsPageOSC::GetLargeIcon() const
{
    return wxArtProvider::GetBitmap("osc-32", wxART_OTHER);
}

wxWindow* PrefsPageOSC::CreateWindow(wxWindow* parent)
{
    return new preferencesPanelOSC(parent);
}
