#pragma once

#include "remote/OSCEvent.h"
#include "midi/MidiTrigger.h"

#include <wx/event.h>

#include <cstddef>
#include <vector>

// One incoming MIDI note, handed from the MIDI input thread to the application.
class qbrMidiEvent : public wxCommandEvent {
public:
    qbrMidiEvent(const midiTriggerSpec& spec, wxEventType type = wxEVT_NULL, int id = -1);
    ~qbrMidiEvent() override;
    // Queue the event object itself (wxQueueEvent); a copy still carries the note, but costs one.
    wxEvent* Clone() const override { return new qbrMidiEvent(*this); }

    const midiTriggerSpec& GetSpec() const { return m_spec; }

    qbrQueueTicket ticket;
    // Stamped as the event is made, that is as the note arrives.
    RemoteArrival arrival;

private:
    midiTriggerSpec m_spec;
};

wxDECLARE_EVENT(EVT_MIDI, qbrMidiEvent);

// What the input callback queues to the application at most; more notes are dropped until it catches up.
constexpr size_t kMidiMaxQueuedNotes = 256;

// The MIDI input's callback; runs on the MIDI library's thread. Decodes the message and queues a
// qbrMidiEvent for every note on or note off to the application object; drops anything else, and
// everything once the program is ending.
void MidiInputCallback(double timeStamp, std::vector<unsigned char>* message, void* userData);

// Notes queued by the callback and not yet handled.
size_t QueuedMidiNotes();
// Logs how many notes were dropped for a full queue: at most once a second unless `now`. Any thread.
void ReportDroppedMidiNotes(bool now);
