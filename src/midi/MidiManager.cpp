/*
 * Runs note input and output through RtMidi objects that exist only between CreatePorts and Close.
 * Init rebuilds both sides and turns the saved port names into positions in the filtered port
 * list, which the open and name methods share, so a position is not the library's own port number.
 * Incoming messages bypass this class and go straight to MidiInputCallback, while SendMessage
 * checks a spec, packs it into three bytes and sends it to the open outputs. Library exceptions
 * are caught before they reach a caller and mostly become message boxes.
 */
#include "midi/MidiManager.h"

#include "midi/MidiEvent.h"
#include "midi/MidiTrigger.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <RtMidi.h>

#include <string>
#include <vector>

namespace {

const char* const kVirtualInClient = "Quenbar virtual MIDI in";
const char* const kVirtualInPort = "Quenbar virtual MIDI input";
const char* const kVirtualOut = "Quenbar virtual MIDI out";
const char* const kPortIn = "Quenbar MIDI in";
const char* const kPortOut = "Quenbar MIDI out";
// The library queues messages only for an input without a callback. CreatePorts installs one on
// both inputs, and from then on messages go there instead.
constexpr unsigned kInputQueueLimit = 100;

// QUENBAR_MIDI_API picks the library's interface ("alsa" or "jack"); otherwise the library chooses.
RtMidi::Api ChosenApi()
{
    // The comparison is case-sensitive, so "ALSA" counts as no choice and gives UNSPECIFIED.
    wxString name;
    if (wxGetEnv("QUENBAR_MIDI_API", &name)) {
        if (name == "alsa")
            return RtMidi::LINUX_ALSA;
        if (name == "jack")
            return RtMidi::UNIX_JACK;
    }
    return RtMidi::UNSPECIFIED;
}

wxString Wide(const std::string& text)
{
    // The library returns plain bytes, read here in the C locale's encoding. Text that does not
    // decode becomes an empty string.
    return wxString(text.c_str(), wxConvLibc);
}

wxString ErrorText(const RtMidiError& error)
{
    return Wide(error.getMessage());
}

void ShowBox(const wxString& text, const wxString& caption, long style)
{
    if (midiManager::showMessage)
        midiManager::showMessage(text, caption, style);
    else
        wxMessageBox(text, caption, style, nullptr);
}

// Library ports as the user sees them: the ports of our own opened-port objects are left out,
// since they exist only because each of our objects carries a single port. Each entry is the
// library's index of a listed port.
std::vector<unsigned> ListedPorts(RtMidi& midi)
{
    std::vector<unsigned> listed;
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        // Stays empty when the library throws, and so matches neither prefix below.
        std::string name;
        try {
            name = midi.getPortName(i);
        } catch (RtMidiError&) {
            // Listed anyway: the name lists report the error for this port themselves.
        }
        // A match at position 0 is a starts-with test. The colon ends the client name, and the
        // virtual ports, named differently, stay listed. With library ports "Synth", "Quenbar MIDI
        // in:x" and "Pad" the result is {0, 2}, so the user's index 1 means library port 2.
        if (name.rfind(std::string(kPortIn) + ":", 0) == 0 || name.rfind(std::string(kPortOut) + ":", 0) == 0)
            continue;
        listed.push_back(i);
    }
    return listed;
}

wxArrayString PortNames(RtMidi* midi)
{
    wxArrayString names;
    if (!midi)
        return names;
    // Failures are gathered over the whole list, so several unreadable ports give one box with a
    // line for each.
    wxString errors;
    try {
        for (unsigned index : ListedPorts(*midi)) {
            try {
                names.push_back(Wide(midi->getPortName(index)));
            } catch (RtMidiError& error) {
                errors += ErrorText(error) + "\n";
            }
        }
    } catch (RtMidiError& error) {
        // Reached when the ports could not even be counted; the names are then empty.
        errors += ErrorText(error) + "\n";
    }
    if (!errors.empty())
        ShowBox(errors, "Message", wxOK | wxICON_INFORMATION);
    return names;
}

// Unlike PortNames this stays silent: no object, no chosen port (-1) and a library error all give
// an empty string.
wxString PortName(RtMidi* midi, int index)
{
    if (!midi || index < 0)
        return wxString();
    try {
        const std::vector<unsigned> listed = ListedPorts(*midi);
        // The list is read anew on each call and may have shrunk since the index was stored, for
        // instance when a device was unplugged.
        if (static_cast<size_t>(index) >= listed.size())
            return wxString();
        return Wide(midi->getPortName(listed[index]));
    } catch (RtMidiError&) {
        return wxString();
    }
}

// Opens the listed port `index` on `midi` (closing its open port first); -1 only closes.
// Throws the library's error; an index beyond the list is an error too.
void OpenListedPort(RtMidi& midi, int index, const char* portName)
{
    // The old port is closed before the index is checked, so a failed open leaves this object with
    // no open port.
    if (midi.isPortOpen())
        midi.closePort();
    if (index < 0)
        return;
    const std::vector<unsigned> listed = ListedPorts(midi);
    // Throwing the library's own error type lets the callers report a bad index through the same
    // handler as a failed open.
    if (static_cast<size_t>(index) >= listed.size())
        throw RtMidiError("There is no MIDI port " + std::to_string(index) + ".", RtMidiError::INVALID_PARAMETER);
    midi.openPort(listed[index], portName);
}

} // namespace

// CreatePorts fills both pointers before it stores the side, so whenever `in` is set both are
// non-null and the methods use them without a test. OutputSide follows the same rule.
struct midiManager::InputSide {
    std::unique_ptr<RtMidiIn> virtualPort;
    std::unique_ptr<RtMidiIn> port;
};

struct midiManager::OutputSide {
    std::unique_ptr<RtMidiOut> virtualPort;
    std::unique_ptr<RtMidiOut> port;
    // Needed because the library's isPortOpen answers only for connections made with openPort, not
    // for virtual ports.
    bool virtualOpen = false;
};

std::function<void(const wxString& text, const wxString& caption, long style)> midiManager::showMessage;

// Defined here, where InputSide and OutputSide are complete types, because the unique_ptr members
// need that in constructors and destructor alike.
midiManager::midiManager() = default;

midiManager::midiManager(bool enabled, const wxString& lastInput, const wxString& lastOutput)
{
    Init(enabled, lastInput, lastOutput);
}

midiManager::~midiManager()
{
    Close();
}

void midiManager::Init(bool enabled, const wxString& lastInput, const wxString& lastOutput)
{
    Close();
    // Close keeps the indices, so they are reset here. Otherwise a disabled manager would still
    // report the earlier ports.
    inputPort = -1;
    outputPort = -1;
    if (!enabled)
        return;
    CreatePorts();

    const wxString second = wxString("\n") + _("Please select another in the preferences!");
    // An empty name means there is no port to reopen and gives no warning. When the side is
    // missing, CreatePorts has already shown its error, so a second box is avoided.
    if (!lastInput.empty() && in) {
        const wxArrayString names = GetInputPortNames();
        // The position in this list is the index OpenInputPort expects, as both rest on
        // ListedPorts. The match is case-sensitive.
        const int found = names.Index(lastInput, true);
        if (found != wxNOT_FOUND)
            OpenInputPort(found);
        else
            ShowBox(_("Last used MIDI input port could not be found.") + second, _("MIDI error"), wxOK | wxICON_WARNING);
    }
    if (!lastOutput.empty() && out) {
        const wxArrayString names = GetOutputPortNames();
        const int found = names.Index(lastOutput, true);
        if (found != wxNOT_FOUND)
            OpenOutputPort(found);
        else
            ShowBox(_("Last used MIDI output port could not be found.") + second, _("MIDI error"), wxOK | wxICON_WARNING);
    }
}

bool midiManager::CreatePorts()
{
    const RtMidi::Api api = ChosenApi();
    bool result = false;

    Close();
    // When the library cannot make either side (no sequencer at all), that is said in one box.
    wxString inputFailure;
    try {
        // Built in a local first: if the second constructor throws, the first object is released
        // and `in` stays null, never half filled.
        auto side = std::make_unique<InputSide>();
        side->virtualPort = std::make_unique<RtMidiIn>(api, kVirtualInClient, kInputQueueLimit);
        side->port = std::make_unique<RtMidiIn>(api, kPortIn, kInputQueueLimit);
        in = std::move(side);
    } catch (RtMidiError& error) {
        inputFailure = ErrorText(error);
    }
    if (in) {
        // A failed virtual port costs only that port. The side is kept, so a listed port can still
        // be opened.
        try {
            in->virtualPort->openVirtualPort(kVirtualInPort);
        } catch (RtMidiError& error) {
            ShowBox(_("Error on creating virtual MIDI input port: ") + ErrorText(error), "Message",
                 wxOK | wxICON_INFORMATION);
        }
        // The null user data gives the callback no pointer to this manager, nor anything to tell
        // the two inputs apart.
        in->virtualPort->setCallback(&MidiInputCallback, nullptr);
        in->port->setCallback(&MidiInputCallback, nullptr);
        result = true;
    }

    try {
        auto side = std::make_unique<OutputSide>();
        side->virtualPort = std::make_unique<RtMidiOut>(api, kVirtualOut);
        side->port = std::make_unique<RtMidiOut>(api, kPortOut);
        out = std::move(side);
    } catch (RtMidiError& error) {
        // With both sides failing, the input's text goes first in this box and is then cleared, so
        // that the test below does not show it again. If only the input failed, the later box
        // reports it.
        ShowBox(inputFailure.empty() ? ErrorText(error) : inputFailure + "\n" + ErrorText(error), "Message",
                wxOK | wxICON_INFORMATION);
        inputFailure.clear();
    }
    if (!inputFailure.empty())
        ShowBox(inputFailure, "Message", wxOK | wxICON_INFORMATION);
    if (out) {
        try {
            out->virtualPort->openVirtualPort(kVirtualOut);
            out->virtualOpen = true;
        } catch (RtMidiError& error) {
            ShowBox(_("Error on creating virtual MIDI output port: ") + ErrorText(error), "Message",
                 wxOK | wxICON_INFORMATION);
        }
        result = true;
    }
    return result;
}

bool midiManager::OpenInputPort(int index)
{
    const wxString message = wxString(_("Error on opening midi input port:")) + "\n";
    if (!in) {
        ShowBox(message + _("MIDI not initialized"), "Message", wxOK | wxICON_INFORMATION);
        return false;
    }
    try {
        OpenListedPort(*in->port, index, kPortIn);
    } catch (RtMidiError& error) {
        ShowBox(message + ErrorText(error), "Message", wxOK | wxICON_INFORMATION);
        return false;
    }
    // Stored only after success. A negative index also arrives here, since OpenListedPort then
    // just closes and returns, and it records that no port is chosen.
    inputPort = index;
    return true;
}

bool midiManager::OpenOutputPort(int index)
{
    const wxString message = wxString(_("Error on opening midi output port:")) + "\n";
    if (!out) {
        ShowBox(message + _("MIDI not initialized"), "Message", wxOK | wxICON_INFORMATION);
        return false;
    }
    try {
        OpenListedPort(*out->port, index, kPortOut);
    } catch (RtMidiError& error) {
        ShowBox(message + ErrorText(error), "Message", wxOK | wxICON_INFORMATION);
        return false;
    }
    outputPort = index;
    return true;
}

int midiManager::GetStatus() const
{
    if (!in)
        return 0;
    // Only the opened port counts; a working virtual port alone still gives 1.
    return in->port->isPortOpen() ? 2 : 1;
}

void midiManager::Close()
{
    // The callbacks stop before the objects go; deleting an input object also ends its thread.
    if (in) {
        // A throw skips the remaining calls of this block, but the reset stands outside it, so the
        // side is deleted either way.
        try {
            in->virtualPort->cancelCallback();
            in->port->cancelCallback();
            in->port->closePort();
            in->virtualPort->closePort();
        } catch (RtMidiError&) {
        }
        in.reset();
    }
    // Handled apart from the input, because either side can exist without the other.
    if (out) {
        try {
            out->port->closePort();
            out->virtualPort->closePort();
        } catch (RtMidiError&) {
        }
        out.reset();
    }
}

wxString midiManager::GetInputPortName() const
{
    return in ? PortName(in->port.get(), inputPort) : wxString();
}

wxString midiManager::GetOutputPortName() const
{
    return out ? PortName(out->port.get(), outputPort) : wxString();
}

wxArrayString midiManager::GetInputPortNames() const
{
    return PortNames(in ? in->port.get() : nullptr);
}

wxArrayString midiManager::GetOutputPortNames() const
{
    return PortNames(out ? out->port.get() : nullptr);
}

bool midiManager::SendMessage(const midiTriggerSpec& spec)
{
    // Each failing branch only fills in this text and falls through to the single box at the end;
    // success returns earlier.
    wxString error;
    if (!out) {
        error = _("No MIDI ouput available.");
    } else if (spec.type != midiTriggerSpec::typeNoteOn && spec.type != midiTriggerSpec::typeNoteOff) {
        error = _("Only note on / note offmessages allowed.");
    } else if (spec.channel < 1 || spec.channel > 16 || spec.note < 0 || spec.note > 127 || spec.velocity < 0 ||
               spec.velocity > 127) {
        // Out of range, the bytes would turn into another message (channel 0 of a note on is a note off).
        error = wxString::Format(_("Cannot send channel %d, note %d, velocity %d: the channel must be 1 to 16, "
                                   "note and velocity 0 to 127."),
                                 spec.channel, spec.note, spec.velocity);
    } else {
        // These bases are one below the first status byte because channels count from 1. Note on
        // for channel 1 gives 0x90 and for channel 16 gives 0x9F; note off runs from 0x80 to 0x8F.
        // Channel 10, note 60, velocity 100 is sent as 99 3C 64 in hex.
        const int status = spec.type == midiTriggerSpec::typeNoteOn ? 0x8F : 0x7F;
        const std::vector<unsigned char> bytes = {static_cast<unsigned char>((status + spec.channel) & 0xFF),
                                                  static_cast<unsigned char>(spec.note & 0xFF),
                                                  static_cast<unsigned char>(spec.velocity & 0xFF)};
        try {
            // The same bytes go to both outputs, each only if open. True therefore means that the
            // library reported no error, even when neither was open.
            if (out->virtualOpen)
                out->virtualPort->sendMessage(&bytes);
            if (out->port->isPortOpen())
                out->port->sendMessage(&bytes);
            return true;
        } catch (RtMidiError& e) {
            error = ErrorText(e);
        }
    }
    ShowBox(error, _("MIDI output error"), wxOK | wxICON_ERROR);
    return false;
}
