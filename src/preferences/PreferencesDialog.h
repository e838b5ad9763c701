#pragma once

#include <wx/dialog.h>

#include <vector>

class wxNotebook;
class wxPreferencesPage;

// The modal preferences dialog: one notebook tab per page, OK and Cancel. The page windows are
// built fresh from their descriptors for every dialog. OK transfers the pages in order and closes
// only when all of them accepted; Cancel, Escape and the close box apply nothing.
class qbrPreferencesDialog : public wxDialog {
public:
    // An empty title gives "<application name> Preferences". The descriptors stay the caller's.
    qbrPreferencesDialog(wxWindow* parent, const std::vector<wxPreferencesPage*>& pages,
                         const wxString& title = wxString());

    // What OK does: false at the first page that refuses, with the pages before it applied.
    bool ApplyPages();

    size_t GetPageCount() const { return m_windows.size(); }
    wxWindow* GetPageWindow(size_t index) const { return m_windows.at(index); }
    wxNotebook* GetNotebook() const { return m_notebook; }

private:
    void OnOK(wxCommandEvent& event);

    wxNotebook* m_notebook;
    std::vector<wxWindow*> m_windows;
};
