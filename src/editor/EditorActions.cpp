/*
 * Builds the editor tab for a jingle's action lines: a multi-line field above a help text. The
 * constructor fills the field from the record, and GetActions hands the text back when the dialog
 * collects the edited record. The lines stay plain text throughout; nothing here parses or checks
 * them.
 */
#include "editor/EditorDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

wxString ActionsHelpText()
{
    // Only this first sentence goes through the translation lookup; the lines and examples added
    // below appear in English in every language.
    wxString help = _("You can define one action per line.") + "\n";
    help += "First parameter: 1 = act on button click to start sound or every click on button without audio, 0 = "
            "don't do so.\n";
    help += "Second parameter: 1 = act on button click to stop sound, 0 = don't do so.\n";
    help += "Third parameter: 1 = act automatically on tracks end, 0 = don't do so.\n";
    help += "Fourth parameter: is the command.\n";
    help += "Other parameters: command specific.\n";
    const char* examples[][2] = {
        {"1;0;0;SendKey;MyOtherApp;A", "send a keystroke \"A\" to other app with window title \"MyOtherApp\"."},
        {"1;0;0;ForwardHotKey;MyOtherApp", "forward the hotkey to other app with window title \"MyOtherApp\"."},
        {"1;0;0;UserMessage;Your are great!", "says \"You are great!\" to the user."},
        {"1;0;0;MidiOut;note_on;1;A#1;120",
         "send out midi message note on on channel 1 with note A#1 and velocity 120"},
        {"1;0;0;MidiOut;note_off;2;84;0",
         "send out midi message note off on channel 2 with midi note number 84 (C5) and velocity 0"},
        {"1;0;0;HttpRequest;http://:<password>@localhost:8080/requests/status.json?command=pl_pause",
         "send http request (VLC play/stop)"},
        {"1;0;0;InternalOSC;/pplayer_1/next", "send internal osc command to play next song in playlist player"},
    };
    // Each pair becomes one line, the quoted action first and its meaning after the colon. The
    // first literal is wrapped in wxString because two plain C strings cannot be joined with +.
    for (const auto& example : examples)
        help += wxString("\"") + example[0] + "\": " + example[1] + "\n";
    return help;
}

// The mode is unnamed because the page looks the same either way; the dialog decides whether to
// show it.
samplerEditorActions::samplerEditorActions(wxWindow* parent, qbrJingleData record, int)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    actionsText = new wxTextCtrl(this, wxID_ANY, record.actions, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE,
                                 wxDefaultValidator, "text");
    // Proportion 1 here against 0 for the help text gives the field all the spare height when the
    // dialog grows.
    column->Add(actionsText, 1, wxEXPAND | wxALL, 10);
    column->Add(new wxStaticText(this, wxID_ANY, ActionsHelpText(), wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                0, wxEXPAND | wxALL, 10);
    SetSizer(column);
    column->Fit(this);
}

wxString samplerEditorActions::GetActions() const
{
    return actionsText->GetValue();
}
