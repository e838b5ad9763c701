#pragma once

#include <wx/dialog.h>

class midiTriggerSpec;
class wxKeyEvent;

// Waits for a note-on at the open MIDI input and hands it back as a trigger text ("note_on;1;60").
// Escape cancels; Backspace ends with no trigger (the empty text). Callers register it as the
// application's open trigger dialog around ShowModal, so that the notes come here.
class qbrDialogMidiTriggerSelect : public wxDialog {
public:
    // The dialog's parent is `window`'s grandparent.
    explicit qbrDialogMidiTriggerSelect(wxWindow* window);
    ~qbrDialogMidiTriggerSelect() override;

    // Without an open MIDI input only an error box shows, and the result is wxID_CANCEL.
    int ShowModal() override;
    // A note-on from the application's MIDI handler; after the dialog has ended it is ignored.
    void OnMidiEvent(const midiTriggerSpec& spec);
    void OnKeyDown(wxKeyEvent& event);
    wxString GetTrigger() const { return trigger; }

private:
    wxString trigger;
};
