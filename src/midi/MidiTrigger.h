#pragma once

#include <wx/string.h>

#include <vector>

class QuenbarModule;
class wxWindow;

// One MIDI note message: note on or off, channel counted from 1, note number and velocity.
// Text form: "note_on;<channel>;<note>[;<velocity>]", the note as a number or a name ("C3").
class midiTriggerSpec {
public:
    enum { typeNone = 0, typeNoteOn = 1, typeNoteOff = 2 };

    // Decodes the bytes of one incoming message; anything but a note message leaves the spec not valid.
    void SetFromMessage(const std::vector<unsigned char>& message);
    // Reads the text form; `valid` tells whether it described a note.
    void FromString(const wxString& text);
    void Reset() { *this = midiTriggerSpec(); }

    int type = typeNone;
    int channel = -1;
    int note = -1;
    int velocity = 127;
    bool valid = false;
};

// The text form without the velocity; the empty text for a spec that is not valid.
// Triggers match an incoming note by comparing these texts.
wxString MidiTriggerToString(const midiTriggerSpec& spec);

// The note name of a valid note-on spec ("C3"), else the empty text; the channel is not shown.
wxString MidiTriggerDisplayText(const midiTriggerSpec& spec);

// "C3" for 60, "C-2" for 0, "G8" for 127; defined for note numbers from 0.
wxString NoteName(int note);

// A decimal note number written exactly as "%d" gives, or a name such as "C3", "D#4" (case-sensitive,
// no flats); -1 when the text is neither.
int NoteNumberFromName(const wxString& text);

// A MIDI note assigned to a module command or a jingle button ("trigger"). Every trigger lists
// itself in the application's midiTriggerRegistry for as long as it exists.
class midiTrigger {
public:
    midiTrigger(const midiTriggerSpec& spec, const wxString& name, QuenbarModule* module,
                wxWindow* button);
    ~midiTrigger();
    midiTrigger(const midiTrigger&) = delete;
    midiTrigger& operator=(const midiTrigger&) = delete;

    midiTriggerSpec spec;
    wxString name;
    QuenbarModule* module = nullptr;
    wxWindow* button = nullptr; // a jingle button's window, fired through PellwickWXframeMain::triggerButton
};
