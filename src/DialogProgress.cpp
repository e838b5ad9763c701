/*
 * Shows a text and a gauge for long jobs in a modeless window. From ShowProgress to HideProgress
 * the main window is disabled, so the user cannot work in it although events still run. Update
 * changes the controls and then yields, which lets them repaint during the job.
 */
#include "DialogProgress.h"

#include "MainFrame.h"
#include "QuenbarApp.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

qbrDialogProgress::qbrDialogProgress(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString("Quenbar"),
               wxDefaultPosition, wxDefaultSize, wxCAPTION)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_label = new wxStaticText(this, wxID_ANY, " \n ");
    m_gauge = new wxGauge(this, wxID_ANY, 1, wxDefaultPosition, wxSize(300, -1));
    sizer->Add(m_label, 0, wxALL | wxEXPAND, 10);
    sizer->Add(m_gauge, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 10);
    SetSizerAndFit(sizer);
}

void qbrDialogProgress::ShowProgress()
{
    wxWindow* main = wxGetApp().GetMainWindow();
    if (main) {
        SetParent(main);
        CentreOnParent();
        main->Disable();
    }
    Show();
    Update(0, 1, " \n ");
}

void qbrDialogProgress::HideProgress()
{
    // Enabled before the dialog hides, since a disabled window cannot take the focus back.
    if (wxWindow* main = wxGetApp().GetMainWindow())
        main->Enable();
    Hide();
}

void qbrDialogProgress::Update(int value, int range, const wxString& text)
{
    if (!text.empty()) {
        m_label->SetLabel(text);
        Fit();
    }
    if (range != -1)
        m_gauge->SetRange(range);
    // A value beyond the range stretches it: 5 on a range of 3 gives 5 of 5.
    if (m_gauge->GetRange() < value)
        m_gauge->SetRange(value);
    m_gauge->SetValue(value);
    // With true, a nested Yield returns quietly instead of raising an assertion.
    if (wxTheApp)
        wxTheApp->Yield(true);
}

wxString qbrDialogProgress::GetText() const
{
    return m_label->GetLabel();
}
