/*
 * Connects the page's controls directly to the application's MIDI manager: a change opens, closes
 * or switches ports in the handler itself. Both choosers are filled by one helper from the
 * manager's status, port names and open port, and are filled again after MIDI is switched on or
 * off. A row number is always one more than the port index, because the first row stands for no
 * port.
 */
#include "PreferencesMidi.h"

#include "app/QuenbarApp.h"
#include "midi/MidiManager.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// May be null, so callers test the pointer or go through Status() first.
midiManager* Manager()
{
    return wxGetApp().midiPortManager;
}

// A missing manager counts as 0, the same as MIDI being off; only values above 0 are treated as
// running.
int Status()
{
    midiManager* manager = Manager();
    return manager ? manager->GetStatus() : 0;
}

// "None" and the port names with the open port selected, or the one disabled "nothing" entry.
void Fill(wxChoice* choice, const wxArrayString& names, int storedIndex, const wxString& nothing)
{
    choice->Clear();
    if (Status() <= 0 || names.empty()) {
        choice->Append(nothing);
        choice->SetSelection(0);
        // The single entry is only a notice, so the chooser is disabled and cannot send it as a
        // port choice.
        choice->Enable(false);
        return;
    }
    choice->Append(_("None"));
    choice->Append(names);
    // A stored port that is no longer listed shows as "None", so switching MIDI on opens nothing.
    const bool listed = storedIndex >= 0 && storedIndex < static_cast<int>(names.size());
    // Row 0 is "None", so stored port 2 selects row 3, and the handlers subtract 1 to get 2 back.
    choice->SetSelection(listed ? storedIndex + 1 : 0);
    // Needed after an earlier call that found no ports and disabled the chooser.
    choice->Enable(true);
}

} // namespace

preferencesPanelMidi::preferencesPanelMidi(wxWindow* parent) : preferencesPanel(parent)
{
    inputChoiceId = wxWindow::NewControlId();
    outputChoiceId = wxWindow::NewControlId();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    auto* check = new wxCheckBox(this, wxID_ANY, _("Enable MIDI functionality"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "check");
    // The tick shows the manager's actual state, not a stored wish.
    check->SetValue(Status() > 0);
    sizer->Add(check, 0, wxALL, 10);
    check->Bind(wxEVT_CHECKBOX, &preferencesPanelMidi::OnEnable, this);

    auto* inputRow = new wxBoxSizer(wxHORIZONTAL);
    inputRow->Add(
        new wxStaticText(this, wxID_ANY, _("Selected input") + ":", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
        0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    inputChoice = new wxChoice(this, inputChoiceId, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                               "choice");
    FillInputs();
    inputChoice->Bind(wxEVT_CHOICE, &preferencesPanelMidi::OnInputChoice, this, inputChoiceId);
    inputRow->Add(inputChoice, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    rescanButton = new wxButton(this, wxID_ANY, _("Rescan inputs"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    rescanButton->Bind(wxEVT_BUTTON, &preferencesPanelMidi::OnRescan, this);
    inputRow->Add(rescanButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    rescanButton->Hide();
    sizer->Add(inputRow, 0, wxEXPAND);

    auto* outputRow = new wxBoxSizer(wxHORIZONTAL);
    outputRow->Add(
        new wxStaticText(this, wxID_ANY, _("Selected output") + ":", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
        0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    outputChoice = new wxChoice(this, outputChoiceId, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                wxDefaultValidator, "choice");
    FillOutputs();
    outputChoice->Bind(wxEVT_CHOICE, &preferencesPanelMidi::OnOutputChoice, this, outputChoiceId);
    outputRow->Add(outputChoice, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    sizer->Add(outputRow, 0, wxEXPAND);
}

void preferencesPanelMidi::FillInputs()
{
    // Port names are requested only while MIDI is running; otherwise an empty list leads Fill to
    // the disabled notice.
    midiManager* manager = Manager();
    Fill(inputChoice, manager && Status() > 0 ? manager->GetInputPortNames() : wxArrayString(),
         manager ? manager->GetInputPortIndex() : -1, _("No inputs available"));
}

void preferencesPanelMidi::FillOutputs()
{
    midiManager* manager = Manager();
    Fill(outputChoice, manager && Status() > 0 ? manager->GetOutputPortNames() : wxArrayString(),
         manager ? manager->GetOutputPortIndex() : -1, _("No outputs available"));
}

// The handlers do not pass their events on: the page acts at once and never counts as modified.
void preferencesPanelMidi::OnEnable(wxCommandEvent& event)
{
    midiManager* manager = Manager();
    if (!manager)
        return;
    if (!event.IsChecked()) {
        // Closing comes before the refill, because Fill reads the status again to decide whether
        // to list ports.
        if (manager->GetStatus() > 0)
            manager->Close();
        FillInputs();
        FillOutputs();
        return;
    }
    // MIDI already runs, so the ports stay as they are and only the choosers are brought up to
    // date.
    if (manager->GetStatus() > 0) {
        FillInputs();
        FillOutputs();
        return;
    }
    // The ports must exist before the choosers are filled, as the names come from the manager. The
    // refill also happens on failure, to show the resulting state.
    const bool created = manager->CreatePorts();
    FillInputs();
    FillOutputs();
    if (created) {
        // Fill has just selected the stored port, so switching on reopens it: stored port 1 sits
        // at row 2 and 1 is opened. "None" and the notice are both row 0 and pass -1.
        manager->OpenInputPort(inputChoice->GetSelection() - 1);
        manager->OpenOutputPort(outputChoice->GetSelection() - 1);
    }
}

void preferencesPanelMidi::OnInputChoice(wxCommandEvent& event)
{
    // The status test also covers a missing manager, for which Status() gives 0, so the pointer is
    // valid here.
    if (Status() > 0)
        Manager()->OpenInputPort(event.GetSelection() - 1);
}

void preferencesPanelMidi::OnOutputChoice(wxCommandEvent& event)
{
    if (Status() > 0)
        Manager()->OpenOutputPort(event.GetSelection() - 1);
}

void preferencesPanelMidi::OnRescan(wxCommandEvent&)
{
    // Reads the input names again and selects the manager's current port; outputs are not touched.
    FillInputs();
}

wxBitmap PrefsPageMidi::GetLargeIcon() const
{
    return wxArtProvider::GetBitmap("midi-32", wxART_OTHER);
}

wxWindow* PrefsPageMidi::CreateWindow(wxWindow* parent)
{
    return new preferencesPanelMidi(parent);
}
