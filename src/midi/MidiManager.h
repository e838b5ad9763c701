#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class RtMidiIn;
class RtMidiOut;
class midiTriggerSpec;

// The program's MIDI connection: on each side a virtual port other programs can connect to, and
// at most one opened port. Library errors are shown to the user here and not passed on.
// GUI thread only; the input callback runs on the library's thread (MidiInputCallback).
//
// The library carries one port per object, so each side holds two objects: one for its virtual
// port and one for the opened port; both inputs deliver to the same callback.
class midiManager {
public:
    midiManager();
    // Init with the saved state: MIDI on or off and the names of the last opened ports.
    midiManager(bool enabled, const wxString& lastInput, const wxString& lastOutput);
    ~midiManager();
    midiManager(const midiManager&) = delete;
    midiManager& operator=(const midiManager&) = delete;

    // Starts disabled; when enabled, creates the ports and reopens the saved ones by exact name.
    void Init(bool enabled, const wxString& lastInput, const wxString& lastOutput);
    // (Re)creates both sides with their virtual ports; true when at least one side exists.
    bool CreatePorts();
    // Closes the opened port and opens the one at `index` (in the port list) unless it is negative.
    bool OpenInputPort(int index);
    bool OpenOutputPort(int index);
    // 0: MIDI off (no input side); 1: no input port open; 2: an input port is open.
    int GetStatus() const;
    // Closes everything and deletes both sides; the stored port indices are kept.
    void Close();

    wxString GetInputPortName() const;
    wxString GetOutputPortName() const;
    wxArrayString GetInputPortNames() const;
    wxArrayString GetOutputPortNames() const;

    // Sends one note on or note off through the output side.
    bool SendMessage(const midiTriggerSpec& spec);

    int GetInputPortIndex() const { return inputPort; }
    int GetOutputPortIndex() const { return outputPort; }

    // Message boxes (text, caption, style); tests replace it so that nothing blocks.
    static std::function<void(const wxString& text, const wxString& caption, long style)> showMessage;

private:
    struct InputSide;
    struct OutputSide;

    std::unique_ptr<InputSide> in;
    std::unique_ptr<OutputSide> out;
    int inputPort = -1;
    int outputPort = -1;
};
