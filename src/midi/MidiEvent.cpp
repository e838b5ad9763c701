#include "midi/MidiEvent.h"

#include <wx/app.h>

wxDEFINE_EVENT(EVT_MIDI, qbrMidiEvent);

qbrMidiEvent::qbrMidiEvent(const midiTriggerSpec& spec, wxEventType type, int id)
    : wxCommandEvent(type, id), m_spec(spec)
{
}

qbrMidiEvent::~qbrMidiEvent() = default;

void MidiInputCallback(double, std::vector<unsigned char>* message, void*)
{
    if (!message)
        return;
    midiTriggerSpec spec;
    spec.SetFromMessage(*message);
    if (!spec.valid)
        return;
    // Only the queue is touched here: the application handles the note on the GUI thread.
    if (wxEvtHandler* app = wxTheApp)
        wxQueueEvent(app, new qbrMidiEvent(spec, EVT_MIDI, -1));
}
