/*
 * Creates each page's window inside the notebook and remembers it in m_windows in tab order, which
 * is the order in which ApplyPages asks the pages when OK is pressed.
 */
#include "PreferencesDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/preferences.h>
#include <wx/sizer.h>

qbrPreferencesDialog::qbrPreferencesDialog(wxWindow* parent, const std::vector<wxPreferencesPage*>& pages,
                                           const wxString& title)
    : wxDialog(parent, wxID_ANY,
               title.empty() ? wxString::Format(_("%s Preferences"), wxTheApp->GetAppDisplayName()) : title,
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY);
    for (wxPreferencesPage* page : pages) {
        // The notebook is the parent and destroys the windows; m_windows merely refers to them.
        wxWindow* window = page->CreateWindow(m_notebook);
        m_windows.push_back(window);
        m_notebook->AddPage(window, page->GetName());
    }
    sizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(sizer);
    Centre();
    // OnOK does not skip the event, so the standard OK handling of wxDialog stays out and a
    // refusing page keeps the dialog open.
    Bind(wxEVT_BUTTON, &qbrPreferencesDialog::OnOK, this, wxID_OK);
}

bool qbrPreferencesDialog::ApplyPages()
{
    for (wxWindow* window : m_windows) {
        if (!window->TransferDataFromWindow())
            return false;
    }
    return true;
}

void qbrPreferencesDialog::OnOK(wxCommandEvent&)
{
    if (ApplyPages())
        EndModal(wxID_OK);
}
