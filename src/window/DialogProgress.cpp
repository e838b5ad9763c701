/*
 * Shows how far long work has got, in a borderless window that keeps the main window disabled
 * meanwhile. ShowProgress disables the main window and resets gauge and text, Update is called as
 * the work goes on, and HideProgress enables the main window again, so a show needs its hide. A
 * modal dialog hook, registered for the window's whole life, steps in when another dialog opens.
 */
#include "window/DialogProgress.h"

#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "widgets/LabelWrapper.h"
#include "widgets/PanelImage.h"

#include <wx/artprov.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// While a modal dialog or message box is open, the progress window gives up staying on top.
class BoxAboveProgress : public wxModalDialogHook {
public:
    explicit BoxAboveProgress(wxDialog* progress) : m_progress(progress) {}

protected:
    int Enter(wxDialog* dialog) override
    {
        // m_depth counts nested boxes: the first takes it from 0 to 1 and lowers the window, a
        // second only makes it 2, and the flag comes back when the count returns to 0. The
        // progress window itself is not counted.
        if (dialog != m_progress && m_depth++ == 0 && m_progress->HasFlag(wxSTAY_ON_TOP)) {
            m_progress->SetWindowStyleFlag(m_progress->GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
            m_lowered = true;
        }
        // wxID_NONE lets the dialog open as usual; another value would be taken as its result
        // without showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        // The test for 0 keeps the count from going negative on an Exit whose Enter was not
        // counted.
        if (dialog == m_progress || m_depth == 0 || --m_depth > 0 || !m_lowered)
            return;
        m_lowered = false;
        m_progress->SetWindowStyleFlag(m_progress->GetWindowStyleFlag() | wxSTAY_ON_TOP);
        if (m_progress->IsShown())
            m_progress->Raise();
    }

private:
    wxDialog* m_progress;
    int m_depth = 0;
    bool m_lowered = false;
};

} // namespace

qbrDialogProgress::qbrDialogProgress(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString("Quenbar"), wxDefaultPosition,
               wxDefaultSize, wxBORDER_NONE | wxSTAY_ON_TOP, "dialog")
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* panel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SIMPLE, "panel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);
    outer->Add(panel, 1, wxEXPAND, 0);

    picture = new qbrPanelImage(panel, wxArtProvider::GetBitmap("start", wxART_OTHER));
    panelSizer->Add(picture, 0, 0, 0);
    panelSizer->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"),
                    0, wxEXPAND, 0);
    gauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL, wxDefaultValidator,
                        "gauge");
    panelSizer->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    text = new wxStaticText(panel, wxID_ANY, " \n ", wxDefaultPosition, wxSize(200, -1), 0, "staticText");
    panelSizer->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    SetSizer(outer);
    // The window is fitted here around the blank two-line label, so the sizers must be filled
    // first, and centring needs the final size.
    outer->SetSizeHints(this);
    Centre(wxBOTH);

    m_boxHook = std::make_unique<BoxAboveProgress>(this);
    m_boxHook->Register();
}

qbrDialogProgress::~qbrDialogProgress()
{
    m_boxHook->Unregister();
}

bool qbrDialogProgress::ShowProgress()
{
    wxWindow* main = wxGetApp().GetMainWindow();
    if (main) {
        // Only the toolkit's parent link changes: the window goes with the main window.
        if (GetParent() != main)
            SetParent(main);
        const wxSize client = main->GetClientSize();
        const wxSize size = GetSize();
        Move(client.GetWidth() / 2 - size.GetWidth() / 2, client.GetHeight() / 2 - size.GetHeight() / 2);
        main->Disable();
    }
    const bool shown = Show();
    Raise();
    Update(0, 1, " \n ");
    return shown;
}

void qbrDialogProgress::HideProgress()
{
    // Enabled before the window hides, since a disabled window cannot take the focus back.
    if (wxWindow* main = wxGetApp().GetMainWindow())
        main->Enable();
    Hide();
}

void qbrDialogProgress::Update(int value, int range, const wxString& newText)
{
    // Repaints during long work; inside another yield this does nothing rather than nest.
    if (wxTheApp)
        wxTheApp->Yield(true);
    if (!newText.empty()) {
        // The 20 is the label's border of 10 on both sides: a client width of 300 wraps at 280.
        text->SetLabel(WrapLabel(text, newText, GetClientSize().GetWidth() - 20));
    }
    if (range != -1)
        gauge->SetRange(range);
    // A value above the range widens it: range 50 with value 60 ends at 60 of 60.
    if (gauge->GetRange() < value)
        gauge->SetRange(value);
    gauge->SetValue(value);
}

wxString qbrDialogProgress::GetText() const
{
    // This is the label after wrapping, which may differ from the text given to Update.
    return text->GetLabel();
}

int qbrDialogProgress::GetGaugeValue() const
{
    return gauge->GetValue();
}

int qbrDialogProgress::GetGaugeRange() const
{
    return gauge->GetRange();
}
