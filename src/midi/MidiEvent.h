#pragma once

#include "midi/MidiTrigger.h"

#include <wx/event.h>

#include <vector>

// One incoming MIDI note, handed from the MIDI input thread to the application.
class qbrMidiEvent : public wxCommandEvent {
public:
    qbrMidiEvent(const midiTriggerSpec& spec, wxEventType type = wxEVT_NULL, int id = -1);
    ~qbrMidiEvent() override;
    // Queue the event object itself (wxQueueEvent); a copy still carries the note, but costs one.
    wxEvent* Clone() const override { return new qbrMidiEvent(*this); }

    const midiTriggerSpec& GetSpec() const { return m_spec; }

private:
    midiTriggerSpec m_spec;
};

wxDECLARE_EVENT(EVT_MIDI, qbrMidiEvent);

// The MIDI input's callback; runs on the MIDI library's thread. Decodes the message and queues a
// qbrMidiEvent for every note on or note off to the application object; drops anything else.
void MidiInputCallback(double timeStamp, std::vector<unsigned char>* message, void* userData);
