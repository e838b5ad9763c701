// The MIDI-trigger dialog: refused without an open input, its keys, and notes from a peer on the JACK
// test server, which reach it through the application's MIDI handler.
#include "GuiTestSupport.h"
#include "JackTestServer.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "WidgetTestSupport.h"
#include "midi/MidiEvent.h"
#include "midi/MidiManager.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogMidiTriggerSelect.h"

#include <gtest/gtest.h>
#include <wx/eventfilter.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <RtMidi.h>

#include <cstdlib>
#include <memory>

using guitest::RecordingModule;

namespace {

// Tests the MIDI trigger dialog with no usable input, with made-up key events, and with notes that
// are either passed to it directly or sent by a peer over JACK. The fixture collects error boxes
// in a list instead of showing them and builds a main window whose panels serve as opener. The
// application's pointers to the port manager and the open dialog are shared state: tests set them
// and clear them before the objects go away. Actions during a modal loop run from ModalAction
// callbacks.
struct Box {
    wxString text;
    wxString caption;
    long style;
};

// Builds a spec from text such as "note_on;1;60": kind, channel and note, separated by semicolons.
midiTriggerSpec Spec(const char* text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return spec;
}

class MidiTriggerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook captures this fixture, so it must be taken away again before the fixture is
        // gone.
        midiManager::showMessage = [this](const wxString& text, const wxString& caption, long style) {
            boxes.push_back({text, caption, style});
        };
        frame = guitest::MakeMainWindow();
        // Two nested panels make modulePanel the opener's grandparent, which is the parent
        // expected of the dialog.
        page = new wxPanel(frame->modulePanel);
        opener = new wxPanel(page);
    }
    void TearDown() override
    {
        // The application holds plain pointers, so they are cleared before the manager behind one
        // of them is destroyed. The message hook stays until the manager is gone, so a message
        // sent meanwhile would still land in boxes.
        wxGetApp().openMidiTriggerDialog = nullptr;
        wxGetApp().midiPortManager = nullptr;
        manager.reset();
        peer.reset();
        midiManager::showMessage = nullptr;
        guitest::DestroyMainWindow(frame);
        unsetenv("QUENBAR_MIDI_API");
    }

    // A manager on the JACK test server with the peer's output opened as its input (status 2).
    bool OpenPeerInput()
    {
        // Both variables have to be set before the peer and the manager are created, because a
        // JACK client picks its server when it connects.
        setenv("JACK_DEFAULT_SERVER", testsupport::JackServer().c_str(), 1);
        setenv("QUENBAR_MIDI_API", "jack", 1);
        peer = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Quenbar test peer out");
        peer->openVirtualPort("Peer out");
        manager = std::make_unique<midiManager>(true, wxString(), wxString());
        int index = -1;
        // The peer's port may take a moment to appear in the list. Index gives -1 until then, and
        // the lambda leaves the found position in index for the open call.
        EXPECT_TRUE(guitest::RunUntil(
            [&] { return (index = manager->GetInputPortNames().Index("Quenbar test peer out:Peer out", true)) >= 0; }));
        EXPECT_TRUE(manager->OpenInputPort(index));
        EXPECT_EQ(manager->GetStatus(), 2);
        // Notes sent before JACK's graph has the connection could be lost.
        EXPECT_TRUE(testsupport::WaitForJackConnection(testsupport::JackServer(), "Quenbar test peer out:Peer out"));
        // The application only borrows the manager; the fixture's unique_ptr stays the owner.
        wxGetApp().midiPortManager = manager.get();
        return true;
    }
    // Takes the bytes by value because sendMessage wants the address of a vector, which a braced
    // list at the call does not have.
    void Send(std::vector<unsigned char> bytes) { peer->sendMessage(&bytes); }

    std::vector<Box> boxes;
    PellwickWXframeMain* frame = nullptr;
    wxPanel* page = nullptr;
    wxPanel* opener = nullptr;
    std::unique_ptr<midiManager> manager;
    std::unique_ptr<RtMidiOut> peer;
};

// Counts the notes the application handles, as they come to it.
class NoteCounter : public wxEventFilter {
public:
    // wxWidgets offers each event to its filters before the ordinary handlers. FilterEvent answers
    // Event_Skip, so counting does not change what happens to the event. The destructor must take
    // the filter out, or the toolkit would keep a dangling pointer.
    NoteCounter() { wxEvtHandler::AddFilter(this); }
    ~NoteCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == EVT_MIDI)
            ++count;
        return Event_Skip;
    }
    int count = 0;
};

// Handles a key-down inside the call, so its effect is there on return. It needs neither keyboard
// focus nor waiting, and as no character event follows, it types no text itself.
void PressKey(wxTextCtrl* field, int key)
{
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = key;
    down.SetEventObject(field);
    field->ProcessWindowEvent(down);
}

} // namespace

TEST_F(MidiTriggerDialog, WithoutAnOpenInputOnlyTheErrorBox)
{
    struct Case {
        const char* name;
        bool manager;
    };
    for (const Case& c : {Case{"no port manager", false}, Case{"MIDI off", true}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::unique_ptr<midiManager> off;
        if (c.manager) {
            off = std::make_unique<midiManager>(false, wxString(), wxString());
            // A status of 2 means an input is open, so anything lower has to be refused.
            ASSERT_LT(off->GetStatus(), 2);
        }
        wxGetApp().midiPortManager = off.get();
        qbrDialogMidiTriggerSelect dialog(opener);
        EXPECT_EQ(dialog.GetParent(), page->GetParent());
        EXPECT_EQ(dialog.GetTitle(), "Select a midi trigger");
        bool shown = false;
        // Would fire for any modal dialog that opens. As shown stays false, the refusal comes
        // before a modal loop starts.
        widgettest::ModalAction watch([&](wxDialog*) { return shown = true; });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_FALSE(shown);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "No MIDI input available. Please check preferences!");
        EXPECT_EQ(boxes[0].caption, "MIDI-Error");
        EXPECT_TRUE(boxes[0].style & wxICON_ERROR);
        EXPECT_TRUE(boxes[0].style & wxOK);
        EXPECT_EQ(dialog.GetTrigger(), "");
        // Cleared before off goes out of scope at the end of the round and frees the manager.
        wxGetApp().midiPortManager = nullptr;
    }
}

TEST_F(MidiTriggerDialog, NoInputPortOpen)
{
    QB_REQUIRE_JACK();
    setenv("JACK_DEFAULT_SERVER", testsupport::JackServer().c_str(), 1);
    setenv("QUENBAR_MIDI_API", "jack", 1);
    manager = std::make_unique<midiManager>(true, wxString(), wxString());
    // Here the manager runs but has no input port open, one step short of the 2 that OpenPeerInput
    // reaches.
    ASSERT_EQ(manager->GetStatus(), 1);
    wxGetApp().midiPortManager = manager.get();
    qbrDialogMidiTriggerSelect dialog(opener);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "MIDI-Error");
}

TEST_F(MidiTriggerDialog, EscapeCancelsBackspaceClearsOtherKeysDoNothing)
{
    struct Case {
        const char* name;
        std::vector<int> keys;
        int result;
    };
    // All keys but the last must leave the dialog open; the last one ends it with the given
    // result.
    const Case cases[] = {
        {"escape", {'A', '1', WXK_RETURN, WXK_SHIFT, WXK_ESCAPE}, wxID_CANCEL},
        {"backspace", {'Z', WXK_CONTROL, WXK_BACK}, wxID_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbrDialogMidiTriggerSelect dialog(opener);
        wxTextCtrl* field = widgettest::ChildrenOf<wxTextCtrl>(&dialog).at(0);
        bool openBeforeLast = false;
        widgettest::ModalAction keys([&](wxDialog* open) {
            if (open != &dialog)
                return false;
            for (size_t i = 0; i + 1 < c.keys.size(); ++i)
                PressKey(field, c.keys[i]);
            // No pause is needed before this sample, since PressKey has already handled the
            // earlier keys.
            openBeforeLast = dialog.IsModal();
            PressKey(field, c.keys.back());
            return true;
        });
        // The toolkit's modal loop itself: the keys do not need a MIDI input.
        EXPECT_EQ(dialog.wxDialog::ShowModal(), c.result);
        EXPECT_TRUE(keys.done);
        EXPECT_TRUE(openBeforeLast);
        EXPECT_EQ(dialog.GetTrigger(), "");
        EXPECT_TRUE(field->GetValue().empty());
    }
}

TEST_F(MidiTriggerDialog, PeersNoteOnBecomesTheTriggerAndFiresNothing)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(OpenPeerInput());
    PellwickWXApp& app = wxGetApp();
    // Routes incoming notes to the application's handler for this test. The Unbind at the end must
    // name the same event, method and object to find it.
    app.Bind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &app);
    auto* module = new RecordingModule(frame->modulePanel, "pplayer", 1);
    // Assigned to the very note the dialog will capture, so a note that slipped past the dialog
    // would show up in the module's commands.
    auto* assigned = new midiTrigger(Spec("note_on;1;60"), "next", module, nullptr);

    NoteCounter notes;
    qbrDialogMidiTriggerSelect dialog(opener);
    // From here on the test expects notes to go to the dialog and fire no trigger.
    app.openMidiTriggerDialog = &dialog;
    bool waitingAfterNoteOff = false;
    widgettest::ModalAction play([&](wxDialog* open) {
        if (open != &dialog)
            return false;
        // A note-off and a note-on of velocity 0 keep it waiting; the note-on after them ends it.
        Send({0x80, 60, 100});
        // By MIDI convention a note-on of velocity 0 is a note-off. Its note number 61 would show
        // in the trigger if it were taken by mistake.
        Send({0x90, 61, 0});
        Send({0xB0, 7, 100}); // a controller: no note at all
        waitingAfterNoteOff = true;
        // The low half of 0x90 is channel 0 on the wire and is written as 1 in the spec, so these
        // bytes become "note_on;1;60".
        Send({0x90, 60, 100});
        return true;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(play.done);
    EXPECT_TRUE(waitingAfterNoteOff);
    EXPECT_EQ(dialog.GetTrigger(), "note_on;1;60");
    // A later note, before the caller lets go of the dialog, changes nothing and fires nothing.
    const int handled = notes.count;
    Send({0x90, 62, 100});
    // Waits until the application has really received the note. Without this the two checks below
    // could pass just because nothing had arrived yet.
    ASSERT_TRUE(guitest::RunUntil([&] { return notes.count > handled; }));
    EXPECT_EQ(dialog.GetTrigger(), "note_on;1;60");
    EXPECT_TRUE(module->commands.empty());
    // Once the caller has let go, the note fires its trigger again.
    app.openMidiTriggerDialog = nullptr;
    Send({0x90, 60, 100});
    EXPECT_TRUE(guitest::RunUntil([&] { return module->commands.size() == 1; }));
    // Deleted by hand while the module it points to still exists; the main window is destroyed
    // later, in TearDown.
    delete assigned;
    app.Unbind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &app);
}

TEST_F(MidiTriggerDialog, NoteAfterTheEndIsIgnored)
{
    qbrDialogMidiTriggerSelect dialog(opener);
    // Before the dialog is shown a note must leave the trigger empty.
    dialog.OnMidiEvent(Spec("note_on;2;64"));
    EXPECT_EQ(dialog.GetTrigger(), "");
    widgettest::ModalAction note([&](wxDialog* open) {
        if (open != &dialog)
            return false;
        // A spec that names no note (a message cut short) leaves it waiting.
        dialog.OnMidiEvent(midiTriggerSpec());
        EXPECT_TRUE(dialog.IsModal());
        dialog.OnMidiEvent(Spec("note_on;2;64"));
        // Arrives after the first note has ended the dialog but before ShowModal has returned, and
        // must not replace the captured note.
        dialog.OnMidiEvent(Spec("note_on;3;65"));
        return true;
    });
    EXPECT_EQ(dialog.wxDialog::ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.GetTrigger(), "note_on;2;64");
    // The same holds once the modal loop is over.
    dialog.OnMidiEvent(Spec("note_on;4;66"));
    EXPECT_EQ(dialog.GetTrigger(), "note_on;2;64");
}
