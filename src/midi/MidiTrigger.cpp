/*
 * Translates notes between raw MIDI bytes, the stored text form and readable names, and keeps the
 * application's list of triggers. SetFromMessage and FromString each reset a spec before filling
 * it, so nothing of an earlier note survives a rejected input. MidiTriggerToString turns either
 * result into the same text, which makes a received note comparable with a configured one.
 */
#include "midi/MidiTrigger.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"

#include <wx/arrstr.h>

#include <algorithm>
#include <climits>

namespace {

const char* const kPitchClasses[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The offset is the note's number in octave 0, where C is 24. "C3" gives 12 * 3 + 24 = 60 and
// "C-2" gives 0.
struct NamePrefix {
    const char* prefix;
    int offset;
};
// Sharps are tried before the plain names, so "C#3" is not read as "C" with octave "#3".
const NamePrefix kSharps[] = {{"C#", 25}, {"D#", 27}, {"F#", 30}, {"G#", 32}, {"A#", 34}};
const NamePrefix kNaturals[] = {{"C", 24}, {"D", 26}, {"E", 28}, {"F", 29}, {"G", 31}, {"A", 33}, {"B", 35}};

// 12 * octave + offset, held within int for absurd octaves.
int NoteFromOctave(const wxString& octaveText, int offset)
{
    // Computed in 64 bits, since twelve times a large int would overflow before the clamp could
    // act.
    const long long value = 12LL * LeadingInteger(octaveText) + offset;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

void midiTriggerSpec::SetFromMessage(const std::vector<unsigned char>& message)
{
    Reset();
    if (message.empty())
        return;
    const int status = message[0];
    // A byte cut off the message is held as -1, and the spec still becomes valid.
    const int noteByte = message.size() > 1 ? message[1] : -1;
    const int velocityByte = message.size() > 2 ? message[2] : -1;

    if (status >= 0x90 && status <= 0x9F) {
        // By MIDI convention a note on with velocity 0 is a note off.
        type = velocityByte == 0 ? typeNoteOff : typeNoteOn;
        channel = status - 0x8F;
    } else if (status >= 0x80 && status <= 0x8F) {
        type = typeNoteOff;
        channel = status - 0x7F;
    } else {
        return;
    }
    note = noteByte;
    velocity = velocityByte;
    valid = true;
}

void midiTriggerSpec::FromString(const wxString& text)
{
    Reset();
    if (text.empty())
        return;
    const wxArrayString fields = wxSplit(text, ';', '\\');
    // Missing fields read as empty text instead of indexing past the array.
    auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : wxString(); };

    if (field(0) == "note_on")
        type = typeNoteOn;
    else if (field(0) == "note_off")
        type = typeNoteOff;
    else
        return;

    channel = LeadingInteger(field(1));
    note = NoteNumberFromName(field(2));
    // Without a fourth field the velocity keeps the 127 set by Reset.
    if (fields.size() >= 4)
        velocity = LeadingInteger(field(3));
    // Only lower bounds are checked here; SendMessage tests the upper ones.
    valid = channel > 0 && note >= 0;
}

wxString MidiTriggerToString(const midiTriggerSpec& spec)
{
    if (!spec.valid)
        return wxString();
    if (spec.type == midiTriggerSpec::typeNoteOn)
        return wxString::Format("note_on;%d;%d", spec.channel, spec.note);
    if (spec.type == midiTriggerSpec::typeNoteOff)
        return wxString::Format("note_off;%d;%d", spec.channel, spec.note);
    return wxString();
}

wxString MidiTriggerDisplayText(const midiTriggerSpec& spec)
{
    if (spec.valid && spec.type == midiTriggerSpec::typeNoteOn)
        return NoteName(spec.note);
    return wxString();
}

wxString NoteName(int note)
{
    // A note cut off its message (-1) has no name; it must not index before the table.
    if (note < 0)
        return wxString();
    // For 61 the remainder 1 picks "C#" and 61 / 12 - 2 gives octave 3, so "C#3".
    return wxString(kPitchClasses[note % 12]) + wxString::Format("%d", note / 12 - 2);
}

int NoteNumberFromName(const wxString& text)
{
    const int number = LeadingInteger(text);
    // Printing the number back demands an exact match: "60" passes, while "060" goes on to the
    // name tables and ends as -1.
    if (text == wxString::Format("%d", number))
        return number;
    for (const NamePrefix& name : kSharps) {
        if (text.StartsWith(name.prefix))
            return NoteFromOctave(text.Mid(2), name.offset);
    }
    for (const NamePrefix& name : kNaturals) {
        if (text.StartsWith(name.prefix))
            return NoteFromOctave(text.Mid(1), name.offset);
    }
    return -1;
}

midiTrigger::midiTrigger(const midiTriggerSpec& spec_, const wxString& name_, QuenbarModule* module_,
                         wxWindow* button_)
    : spec(spec_), name(name_), module(module_), button(button_)
{
    // The registry holds a plain pointer to this object, so the destructor must take it out again.
    wxGetApp().midiTriggerRegistry.push_back(this);
}

midiTrigger::~midiTrigger()
{
    auto& registry = wxGetApp().midiTriggerRegistry;
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}
