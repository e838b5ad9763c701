// The port manager against the JACK server of scripts/test, with a second JACK client as the peer.
#include "GuiTestSupport.h"
#include "JackTestServer.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "midi/MidiEvent.h"
#include "midi/MidiManager.h"
#include "midi/MidiTrigger.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <RtMidi.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using guitest::RecordingModule;

namespace {

const wxString kVirtualIn = "Quenbar virtual MIDI in:Quenbar virtual MIDI input";
const wxString kVirtualOut = "Quenbar virtual MIDI out:Quenbar virtual MIDI out";
const wxString kPeerOut = "Quenbar test peer out:Peer out";
const wxString kPeerIn = "Quenbar test peer in:Peer in";

struct Box {
    wxString text;
    wxString caption;
    long style;
};

int IndexOf(const wxArrayString& names, const wxString& name)
{
    return names.Index(name, true);
}

template <typename Midi>
int LibraryIndexOf(Midi& midi, const wxString& name)
{
    for (unsigned i = 0; i < midi.getPortCount(); ++i) {
        if (wxString(midi.getPortName(i)) == name)
            return static_cast<int>(i);
    }
    return -1;
}

midiTriggerSpec Spec(const char* text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return spec;
}

class MidiPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        QB_REQUIRE_JACK();
        setenv("JACK_DEFAULT_SERVER", testsupport::JackServer().c_str(), 1);
        setenv("QUENBAR_MIDI_API", "jack", 1);
        midiManager::showMessage = [this](const wxString& text, const wxString& caption, long style) {
            m_boxes.push_back({text, caption, style});
        };
        m_frame = guitest::MakeMainWindow();
        wxGetApp().Bind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
        m_module = new RecordingModule(m_frame->modulePanel, "pplayer", 1);
        m_trigger = new midiTrigger(Spec("note_on;1;60"), "next", m_module, nullptr);
    }
    void TearDown() override
    {
        m_manager.reset();
        m_peerOut.reset();
        m_peerIn.reset();
        m_receiver.reset();
        midiManager::showMessage = nullptr;
        if (!m_frame)
            return;
        delete m_trigger;
        wxGetApp().Unbind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
        guitest::DestroyMainWindow(m_frame);
        unsetenv("QUENBAR_MIDI_API");
    }

    midiManager& Manager(bool enabled, const wxString& lastInput = wxString(), const wxString& lastOutput = wxString())
    {
        m_manager = std::make_unique<midiManager>(enabled, lastInput, lastOutput);
        return *m_manager;
    }

    // A peer with an output port of its own ("Peer out"), for the manager to open.
    RtMidiOut& PeerOut()
    {
        m_peerOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Quenbar test peer out");
        m_peerOut->openVirtualPort("Peer out");
        return *m_peerOut;
    }

    // A peer with an input port of its own ("Peer in"), for the manager to open; it queues what arrives.
    RtMidiIn& PeerIn()
    {
        m_peerIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "Quenbar test peer in");
        m_peerIn->openVirtualPort("Peer in");
        return *m_peerIn;
    }

    // Waits until `names()` lists `name` (JACK registers ports asynchronously for other clients).
    template <typename Names>
    int WaitForPort(Names names, const wxString& name)
    {
        int index = -1;
        guitest::RunUntil([&] { return (index = IndexOf(names(), name)) >= 0; });
        return index;
    }

    // What `in` has queued so far (no callback is set on it).
    static std::vector<std::vector<unsigned char>> Queued(RtMidiIn& in)
    {
        std::vector<std::vector<unsigned char>> messages;
        std::vector<unsigned char> message;
        while (in.getMessage(&message), !message.empty())
            messages.push_back(message);
        return messages;
    }

    // Waits until `in` has received `expected` messages.
    static std::vector<std::vector<unsigned char>> Received(RtMidiIn& in, size_t expected)
    {
        std::vector<std::vector<unsigned char>> messages;
        guitest::RunUntil([&] {
            for (auto& message : Queued(in))
                messages.push_back(message);
            return messages.size() >= expected;
        });
        return messages;
    }

    void SendFromPeer(RtMidiOut& peer, std::vector<unsigned char> bytes) { peer.sendMessage(&bytes); }

    // Waits until the graph has (or, with `connected` false, no longer has) the connection, so a message
    // sent next goes through the graph as the test means it to.
    static bool Connected(const wxString& port, const wxString& other = wxString(), bool connected = true)
    {
        return testsupport::WaitForJackConnection(testsupport::JackServer(), port.ToStdString(), other.ToStdString(),
                                                  connected);
    }

    size_t CommandsAfterSending(RtMidiOut& peer, size_t expected)
    {
        SendFromPeer(peer, {0x90, 60, 100});
        guitest::RunUntil([&] { return m_module->commands.size() >= expected; });
        return m_module->commands.size();
    }

    std::vector<Box> m_boxes;
    PellwickWXframeMain* m_frame = nullptr;
    RecordingModule* m_module = nullptr;
    midiTrigger* m_trigger = nullptr;
    std::unique_ptr<midiManager> m_manager;
    std::unique_ptr<RtMidiOut> m_peerOut;
    std::unique_ptr<RtMidiIn> m_peerIn;
    std::unique_ptr<RtMidiIn> m_receiver;
};

} // namespace

TEST_F(MidiPorts, DisabledCreatesNothing)
{
    midiManager& manager = Manager(false, "anything", "anything");
    EXPECT_EQ(manager.GetStatus(), 0);
    EXPECT_EQ(manager.GetInputPortName(), "");
    EXPECT_EQ(manager.GetOutputPortName(), "");
    EXPECT_TRUE(manager.GetInputPortNames().empty());
    EXPECT_TRUE(manager.GetOutputPortNames().empty());
    EXPECT_TRUE(m_boxes.empty());

    // Nothing to open or send through.
    EXPECT_FALSE(manager.OpenInputPort(0));
    EXPECT_FALSE(manager.OpenOutputPort(-1));
    EXPECT_FALSE(manager.SendMessage(Spec("note_on;1;60")));
    ASSERT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[0].text, "Error on opening midi input port:\nMIDI not initialized");
    EXPECT_EQ(m_boxes[0].caption, "Message");
    EXPECT_EQ(m_boxes[1].text, "Error on opening midi output port:\nMIDI not initialized");
    EXPECT_EQ(m_boxes[2].text, "No MIDI ouput available.");
    EXPECT_EQ(m_boxes[2].caption, "MIDI output error");
    EXPECT_EQ(manager.GetInputPortIndex(), -1);

    // No virtual port is offered.
    RtMidiOut peer(RtMidi::UNIX_JACK, "Quenbar test peer out");
    EXPECT_EQ(LibraryIndexOf(peer, kVirtualIn), -1);
}

// A JACK server that went away while MIDI was off and came back: on offers the virtual ports there again
// (clients kept from before would be dead, and libjack crashes when one of them registers a port).
TEST_F(MidiPorts, OffAndOnAfterTheServerCameBackOffersTheVirtualPortsAgain)
{
    testsupport::JackTestServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    midiManager& manager = Manager(true);
    ASSERT_EQ(manager.GetStatus(), 1);
    manager.Close();
    server.Kill();
    ASSERT_TRUE(server.Restart()) << server.Log();
    EXPECT_TRUE(manager.CreatePorts());
    EXPECT_EQ(manager.GetStatus(), 1);
    RtMidiOut peer(RtMidi::UNIX_JACK, "Quenbar test peer out");
    EXPECT_TRUE(guitest::RunUntil([&] { return LibraryIndexOf(peer, kVirtualIn) >= 0; }));
    RtMidiIn peerIn(RtMidi::UNIX_JACK, "Quenbar test peer in");
    EXPECT_TRUE(guitest::RunUntil([&] { return LibraryIndexOf(peerIn, kVirtualOut) >= 0; }));
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].text;
    m_manager.reset();
}

TEST_F(MidiPorts, EnabledOffersVirtualPortsAndDeliversNotes)
{
    midiManager& manager = Manager(true);
    EXPECT_EQ(manager.GetStatus(), 1);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(manager.GetInputPortName(), "");

    RtMidiOut& peer = PeerOut();
    int index = -1;
    ASSERT_TRUE(guitest::RunUntil([&] { return (index = LibraryIndexOf(peer, kVirtualIn)) >= 0; }));
    RtMidiIn listener(RtMidi::UNIX_JACK, "Quenbar test listener");
    EXPECT_GE(LibraryIndexOf(listener, kVirtualOut), 0);

    // A note sent into the virtual input reaches the module, on the GUI thread.
    peer.closePort();
    peer.openPort(index, "Peer out");
    ASSERT_TRUE(Connected(kPeerOut, kVirtualIn));
    ASSERT_EQ(CommandsAfterSending(peer, 1), 1u);
    EXPECT_EQ(m_module->commands[0].command, "next");
    // Another note, and a note off, fire nothing.
    SendFromPeer(peer, {0x90, 61, 100});
    SendFromPeer(peer, {0x80, 60, 100});
    guitest::RunFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_module->commands.size(), 1u);
}

TEST_F(MidiPorts, OpensClosesAndListsPorts)
{
    midiManager& manager = Manager(true);
    RtMidiOut& peer = PeerOut();
    const int index = WaitForPort([&] { return manager.GetInputPortNames(); }, kPeerOut);
    ASSERT_GE(index, 0);

    ASSERT_TRUE(manager.OpenInputPort(index));
    EXPECT_EQ(manager.GetStatus(), 2);
    EXPECT_EQ(manager.GetInputPortIndex(), index);
    EXPECT_EQ(manager.GetInputPortName(), kPeerOut);
    ASSERT_TRUE(Connected(kPeerOut));
    EXPECT_EQ(CommandsAfterSending(peer, 1), 1u);

    // Our own opened port is no entry of the other side's list, so indices there stay put.
    guitest::RunFor(std::chrono::milliseconds(100));
    for (const wxString& name : manager.GetOutputPortNames())
        EXPECT_FALSE(name.StartsWith("Quenbar MIDI")) << name;

    // -1 only closes: the peer's notes no longer arrive through that port...
    ASSERT_TRUE(manager.OpenInputPort(-1));
    EXPECT_EQ(manager.GetStatus(), 1);
    EXPECT_EQ(manager.GetInputPortIndex(), -1);
    EXPECT_EQ(manager.GetInputPortName(), "");
    ASSERT_TRUE(Connected(kPeerOut, wxString(), false));
    SendFromPeer(peer, {0x90, 60, 100});
    guitest::RunFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_module->commands.size(), 1u);

    // ...but the virtual input still receives.
    peer.closePort();
    peer.openPort(LibraryIndexOf(peer, kVirtualIn), "Peer out");
    ASSERT_TRUE(Connected(kPeerOut, kVirtualIn));
    EXPECT_EQ(CommandsAfterSending(peer, 2), 2u);

    // A port that is not there: a box, and the index stays as it was.
    ASSERT_TRUE(manager.OpenInputPort(index));
    EXPECT_FALSE(manager.OpenInputPort(1000));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].text.StartsWith("Error on opening midi input port:\n")) << m_boxes[0].text;
    EXPECT_EQ(m_boxes[0].caption, "Message");
    EXPECT_EQ(manager.GetInputPortIndex(), index);

    // Close keeps the indices but the names and lists are gone.
    ASSERT_TRUE(manager.OpenInputPort(index));
    manager.Close();
    EXPECT_EQ(manager.GetStatus(), 0);
    EXPECT_EQ(manager.GetInputPortName(), "");
    EXPECT_EQ(manager.GetOutputPortName(), "");
    EXPECT_TRUE(manager.GetInputPortNames().empty());
    EXPECT_EQ(manager.GetInputPortIndex(), index);

    // Switched on again, the virtual ports come back without an opened port.
    ASSERT_TRUE(manager.CreatePorts());
    EXPECT_EQ(manager.GetStatus(), 1);
    EXPECT_EQ(m_boxes.size(), 1u);
}

TEST_F(MidiPorts, SavedPortsAreReopenedByName)
{
    PeerOut();
    PeerIn();
    {
        midiManager probe(true, "", "");
        ASSERT_GE(WaitForPort([&] { return probe.GetInputPortNames(); }, kPeerOut), 0);
        ASSERT_GE(WaitForPort([&] { return probe.GetOutputPortNames(); }, kPeerIn), 0);
    }

    midiManager& manager = Manager(true, kPeerOut, kPeerIn);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(manager.GetStatus(), 2);
    EXPECT_EQ(manager.GetInputPortName(), kPeerOut);
    EXPECT_EQ(manager.GetOutputPortName(), kPeerIn);
}

TEST_F(MidiPorts, MissingSavedPortIsReportedOnce)
{
    struct Case {
        const char* input;
        const char* output;
        std::vector<wxString> boxes;
    };
    const wxString second = "\nPlease select another in the preferences!";
    const Case cases[] = {
        {"", "", {}},
        {"No such port:out", "", {"Last used MIDI input port could not be found." + second}},
        {"", "No such port:in", {"Last used MIDI output port could not be found." + second}},
        // Names match exactly, case included.
        {"quenbar virtual MIDI out:Quenbar virtual MIDI out", "",
         {"Last used MIDI input port could not be found." + second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + std::string("|") + c.output);
        m_boxes.clear();
        midiManager& manager = Manager(true, c.input, c.output);
        ASSERT_EQ(m_boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(m_boxes[i].text, c.boxes[i]);
            EXPECT_EQ(m_boxes[i].caption, "MIDI error");
            EXPECT_TRUE(m_boxes[i].style & wxICON_WARNING);
        }
        EXPECT_EQ(manager.GetStatus(), 1);
        EXPECT_EQ(manager.GetInputPortIndex(), -1);
        EXPECT_EQ(manager.GetOutputPortIndex(), -1);
    }
}

TEST_F(MidiPorts, SendsNotesAndRefusesWhatIsNoNote)
{
    midiManager& manager = Manager(true);
    // One receiver on the virtual output, one on a port the manager opens.
    m_receiver = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "Quenbar test receiver");
    int virtualOut = -1;
    ASSERT_TRUE(guitest::RunUntil([&] { return (virtualOut = LibraryIndexOf(*m_receiver, kVirtualOut)) >= 0; }));
    m_receiver->openPort(virtualOut, "Receiver");
    RtMidiIn& peer = PeerIn();
    const int index = WaitForPort([&] { return manager.GetOutputPortNames(); }, kPeerIn);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(manager.OpenOutputPort(index));
    EXPECT_EQ(manager.GetOutputPortName(), kPeerIn);
    ASSERT_TRUE(Connected(kPeerIn));
    ASSERT_TRUE(Connected(kVirtualOut, "Quenbar test receiver:Receiver"));

    EXPECT_TRUE(manager.SendMessage(Spec("note_on;1;60;100")));
    EXPECT_TRUE(manager.SendMessage(Spec("note_off;16;60;0")));
    const std::vector<std::vector<unsigned char>> expected = {{0x90, 0x3C, 0x64}, {0x8F, 0x3C, 0x00}};
    EXPECT_EQ(Received(*m_receiver, 2), expected);
    EXPECT_EQ(Received(peer, 2), expected);
    EXPECT_TRUE(m_boxes.empty());

    // Specs that are no note message in range: a box says why, and nothing goes out.
    struct Refused {
        const char* name;
        midiTriggerSpec spec;
        const char* text;
    };
    midiTriggerSpec none = Spec("note_on;1;60");
    none.type = midiTriggerSpec::typeNone;
    midiTriggerSpec channel0 = Spec("note_on;1;60");
    channel0.channel = 0;
    const Refused refused[] = {
        {"type none", none, "Only note on / note offmessages allowed."},
        {"channel 0", channel0, "Cannot send channel 0, note 60, velocity 127"},
        {"channel 17", Spec("note_on;17;60"), "Cannot send channel 17, note 60, velocity 127"},
        {"note 128", Spec("note_on;1;128"), "Cannot send channel 1, note 128, velocity 127"},
        {"no note", Spec("note_on;1"), "Cannot send channel 1, note -1, velocity 127"},
        {"velocity 128", Spec("note_off;1;60;128"), "Cannot send channel 1, note 60, velocity 128"},
        {"negative velocity", Spec("note_off;1;60;-1"), "Cannot send channel 1, note 60, velocity -1"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        m_boxes.clear();
        EXPECT_FALSE(manager.SendMessage(r.spec));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_TRUE(m_boxes[0].text.StartsWith(r.text)) << m_boxes[0].text;
        EXPECT_EQ(m_boxes[0].caption, "MIDI output error");
        EXPECT_TRUE(m_boxes[0].style & wxICON_ERROR);
    }
    guitest::RunFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(Queued(*m_receiver).empty());
    EXPECT_TRUE(Queued(peer).empty());

    // Without the output side every spec gives the same box.
    manager.Close();
    m_boxes.clear();
    EXPECT_FALSE(manager.SendMessage(Spec("note_on;1;60")));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "No MIDI ouput available.");
}

TEST_F(MidiPorts, AlsaWithoutSequencerGivesTheLibraryBox)
{
    if (wxFileExists("/dev/snd/seq"))
        QB_NOT_ON_THIS_MACHINE("this machine has an ALSA sequencer");
    setenv("QUENBAR_MIDI_API", "alsa", 1);
    midiManager& manager = Manager(true, "Some port", "Some port");
    EXPECT_EQ(manager.GetStatus(), 0);
    // One box with the library's text for each side it could not create; no port search without them.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Message");
    EXPECT_TRUE(m_boxes[0].text.Contains("MidiInAlsa")) << m_boxes[0].text;
    EXPECT_TRUE(m_boxes[0].text.Contains("MidiOutAlsa")) << m_boxes[0].text;
    EXPECT_TRUE(manager.GetInputPortNames().empty());
    EXPECT_FALSE(manager.SendMessage(Spec("note_on;1;60")));
}
