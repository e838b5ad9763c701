// Incoming notes reach modules and jingle buttons through the application's trigger registry,
// on the GUI thread, whichever thread the MIDI input called back on.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "live/StopAll.h"
#include "midi/MidiEvent.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogMidiTriggerSelect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using guitest::RecordingModule;

namespace {

std::vector<wxWindow*> g_triggeredButtons;

// Jingle buttons are only ever compared by address here.
wxWindow* FakeButton(int n)
{
    return reinterpret_cast<wxWindow*>(static_cast<uintptr_t>(0x1000 + 16 * n));
}

midiTriggerSpec Spec(const char* text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return spec;
}

// A module whose command runs an action of the test (deleting or adding triggers, say).
class ActingModule : public RecordingModule {
public:
    using RecordingModule::RecordingModule;
    void HandleCommand(qbrModuleCommand command) override
    {
        RecordingModule::HandleCommand(command);
        threads.push_back(std::this_thread::get_id());
        if (action)
            action();
    }
    std::function<void()> action;
    std::vector<std::thread::id> threads;
};

class MidiDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = guitest::MakeMainWindow();
        g_triggeredButtons.clear();
        PellwickWXframeMain::triggerButton = [](wxWindow* button) { g_triggeredButtons.push_back(button); };
        wxGetApp().Bind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
    }
    void TearDown() override
    {
        wxGetApp().Unbind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
        wxGetApp().openMidiTriggerDialog = nullptr;
        PellwickWXframeMain::triggerButton = nullptr;
        auto& registry = wxGetApp().midiTriggerRegistry;
        while (!registry.empty())
            delete registry.front();
        guitest::DestroyMainWindow(m_frame);
    }

    ActingModule* Make(const wxString& type) { return new ActingModule(m_frame->modulePanel, type, 1); }

    // Handles one note the way the queued event is handled.
    static void Deliver(const std::vector<unsigned char>& bytes)
    {
        midiTriggerSpec spec;
        spec.SetFromMessage(bytes);
        qbrMidiEvent event(spec, EVT_MIDI, -1);
        wxGetApp().OnMidiEvent(event);
    }

    PellwickWXframeMain* m_frame = nullptr;
};

} // namespace

TEST_F(MidiDispatch, EveryMatchFiresInRegistryOrder)
{
    ActingModule* player = Make("pplayer");
    ActingModule* stopAll = Make("stopall");
    std::vector<wxString> order;
    player->action = [&] { order.push_back("pplayer:" + player->commands.back().command); };
    stopAll->action = [&] { order.push_back("stopall:" + stopAll->commands.back().command); };
    PellwickWXframeMain::triggerButton = [](wxWindow* button) { g_triggeredButtons.push_back(button); };

    // The stored velocity and the way the note was written do not matter.
    new midiTrigger(Spec("note_on;1;60;5"), "next", player, nullptr);
    new midiTrigger(Spec("note_on;1;C3"), "trigger", nullptr, FakeButton(1));
    new midiTrigger(Spec("note_on;1;61"), "pauseplay", player, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "stopall", stopAll, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "pauseplay", player, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "other", nullptr, FakeButton(2)); // a button fires only for "trigger"
    new midiTrigger(Spec("note_on;0;60"), "next", player, nullptr);         // not valid: never matches

    Deliver({0x90, 60, 100});

    EXPECT_EQ(order, (std::vector<wxString>{"pplayer:next", "stopall:stopall", "pplayer:pauseplay"}));
    EXPECT_EQ(g_triggeredButtons, std::vector<wxWindow*>{FakeButton(1)});
    ASSERT_EQ(player->commands.size(), 2u);
    for (const qbrModuleCommand& command : player->commands) {
        EXPECT_TRUE(command.flag);
        EXPECT_EQ(command.intValue, 0);
        EXPECT_FLOAT_EQ(command.floatValue, 1.0f);
        EXPECT_EQ(command.textValue, "");
    }
}

TEST_F(MidiDispatch, NotesThatMatchNothingFireNothing)
{
    ActingModule* player = Make("pplayer");
    new midiTrigger(Spec("note_on;1;60"), "next", player, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "trigger", nullptr, FakeButton(1));
    new midiTrigger(Spec("note_off;1;60"), "next", player, nullptr);
    new midiTrigger(Spec(""), "next", player, nullptr);

    const std::vector<std::vector<unsigned char>> notes = {
        {0x80, 60, 64}, // note off
        {0x90, 60, 0},  // note on with velocity 0 is a note off
        {0x91, 60, 100}, // another channel
        {0x90, 61, 100}, // another note
        {0x90},          // cut short: no note
    };
    for (const auto& bytes : notes)
        Deliver(bytes);
    EXPECT_TRUE(player->commands.empty());
    EXPECT_TRUE(g_triggeredButtons.empty());
}

TEST_F(MidiDispatch, OpenTriggerDialogTakesTheNoteAlone)
{
    ActingModule* player = Make("pplayer");
    new midiTrigger(Spec("note_on;1;60"), "next", player, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "trigger", nullptr, FakeButton(1));

    // The dialog is not shown, so it takes no choice either; the note goes nowhere else.
    qbrDialogMidiTriggerSelect dialog(m_frame);
    wxGetApp().openMidiTriggerDialog = &dialog;
    Deliver({0x90, 60, 100});
    EXPECT_TRUE(player->commands.empty());
    EXPECT_TRUE(g_triggeredButtons.empty());
    EXPECT_EQ(dialog.GetTrigger(), "");

    wxGetApp().openMidiTriggerDialog = nullptr;
    Deliver({0x90, 60, 100});
    EXPECT_EQ(player->commands.size(), 1u);
    EXPECT_EQ(g_triggeredButtons.size(), 1u);
}

TEST_F(MidiDispatch, CommandsMayChangeTheRegistryDuringTheWalk)
{
    ActingModule* player = Make("pplayer");
    ActingModule* talkover = Make("talkover");
    // The first command reassigns its own trigger (delete, then a new one at the end) and removes
    // another matching trigger ahead of it; the walk goes on without touching a deleted one.
    midiTrigger* own = new midiTrigger(Spec("note_on;1;60"), "next", player, nullptr);
    midiTrigger* doomed = new midiTrigger(Spec("note_on;1;60"), "toggle_talkover", talkover, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "pauseplay", player, nullptr);
    bool reassigned = false;
    player->action = [&] {
        if (reassigned)
            return;
        reassigned = true;
        delete own;
        delete doomed;
        new midiTrigger(Spec("note_on;1;60"), "next", player, nullptr);
    };

    Deliver({0x90, 60, 100});

    EXPECT_TRUE(talkover->commands.empty());
    // "pauseplay" moved into the first position and was passed over; the new trigger still fired.
    ASSERT_EQ(player->commands.size(), 2u);
    EXPECT_EQ(player->commands[0].command, "next");
    EXPECT_EQ(player->commands[1].command, "next");
    EXPECT_EQ(wxGetApp().midiTriggerRegistry.size(), 2u);
}

TEST_F(MidiDispatch, CallbackOnAnotherThreadReachesTheGuiThread)
{
    ActingModule* player = Make("pplayer");
    new midiTrigger(Spec("note_on;3;64"), "next", player, nullptr);

    std::thread midiThread([] {
        std::vector<unsigned char> noteOn = {0x92, 64, 90};
        std::vector<unsigned char> noteOff = {0x82, 64, 0};
        std::vector<unsigned char> control = {0xB2, 7, 100};
        MidiInputCallback(0.0, &noteOn, nullptr);
        MidiInputCallback(0.0, &noteOff, nullptr);
        MidiInputCallback(0.0, &control, nullptr);
        MidiInputCallback(0.0, &noteOn, nullptr);
    });
    midiThread.join();
    // Nothing runs before the GUI thread processes its queue.
    EXPECT_TRUE(player->commands.empty());

    ASSERT_TRUE(guitest::RunUntil([&] { return player->commands.size() >= 2; }));
    guitest::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(player->commands.size(), 2u);
    for (const std::thread::id& id : player->threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// Notes arriving faster than the GUI thread handles them: no more than the bound wait in the queue,
// the rest is dropped and counted in the log, and once the queue has drained notes pass again.
TEST_F(MidiDispatch, QueueToABusyGuiThreadIsBounded)
{
    ActingModule* player = Make("pplayer");
    new midiTrigger(Spec("note_on;1;60"), "next", player, nullptr);
    wxLog::FlushActive();
    guitest::LogLines().clear();

    constexpr size_t kSent = 3000;
    std::thread midiThread([] {
        std::vector<unsigned char> noteOn = {0x90, 60, 100};
        for (size_t i = 0; i < kSent; ++i)
            MidiInputCallback(0.0, &noteOn, nullptr);
    });
    midiThread.join();
    EXPECT_EQ(QueuedMidiNotes(), kMidiMaxQueuedNotes);

    auto droppedSoFar = [] {
        wxLog::FlushActive();
        size_t total = 0;
        for (const wxString& line : guitest::LogLines()) {
            const std::string text = line.ToStdString();
            if (text.find(" MIDI notes: they arrive faster than they are handled") != std::string::npos)
                total += std::stoul(text.substr(text.find("dropped ") + 8));
        }
        return total;
    };
    ASSERT_TRUE(guitest::RunUntil([&] { return player->commands.size() == kMidiMaxQueuedNotes; }));
    ASSERT_TRUE(guitest::RunUntil([&] { return droppedSoFar() == kSent - kMidiMaxQueuedNotes; }))
        << droppedSoFar();
    EXPECT_EQ(QueuedMidiNotes(), 0u);

    std::thread([] {
        std::vector<unsigned char> noteOn = {0x90, 60, 100};
        MidiInputCallback(0.0, &noteOn, nullptr);
    }).join();
    ASSERT_TRUE(guitest::RunUntil([&] { return player->commands.size() == kMidiMaxQueuedNotes + 1; }));
    guitest::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(player->commands.size(), kMidiMaxQueuedNotes + 1);
    EXPECT_EQ(droppedSoFar(), kSent - kMidiMaxQueuedNotes);
}

TEST_F(MidiDispatch, QueuedEventCarriesItsNote)
{
    // A copy (as a pending-event queue would make) keeps the note too.
    midiTriggerSpec spec = Spec("note_on;2;D#3;100");
    qbrMidiEvent event(spec, EVT_MIDI, -1);
    std::unique_ptr<wxEvent> copy(event.Clone());
    auto* midi = dynamic_cast<qbrMidiEvent*>(copy.get());
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(MidiTriggerToString(midi->GetSpec()), "note_on;2;63");
    EXPECT_EQ(midi->GetSpec().velocity, 100);
    EXPECT_EQ(midi->GetEventType(), EVT_MIDI);
    EXPECT_EQ(midi->GetId(), -1);
}

// A flood of notes on a jingle button's trigger, then the Panic note: the Panic overtakes the notes still
// queued before it and drops them (one log line with their count); notes after it fire as usual.
TEST_F(MidiDispatch, PanicNoteDropsTheNotesQueuedBeforeIt)
{
    auto* panic = new QuenbarModuleStopAll(m_frame->modulePanel, 1);
    panic->trigger = new midiTrigger(Spec("note_on;1;62"), "stopall", panic, nullptr);
    new midiTrigger(Spec("note_on;1;60"), "trigger", nullptr, FakeButton(1));
    guitest::LogLines().clear();

    constexpr size_t kBefore = 200;
    std::thread([] {
        std::vector<unsigned char> button = {0x90, 60, 100};
        std::vector<unsigned char> stopAll = {0x90, 62, 100};
        for (size_t i = 0; i < kBefore; ++i)
            MidiInputCallback(0.0, &button, nullptr);
        MidiInputCallback(0.0, &stopAll, nullptr);
        for (int i = 0; i < 3; ++i)
            MidiInputCallback(0.0, &button, nullptr);
    }).join();
    ASSERT_TRUE(guitest::RunUntil([] { return QueuedMidiNotes() == 0 && WaitingRemoteCommands() == 0; }));
    wxLog::FlushActive();
    EXPECT_EQ(g_triggeredButtons.size(), 3u) << "notes queued before Panic fired";
    EXPECT_TRUE(guitest::LogContains(
        wxString::Format("app: Panic dropped %zu remote commands that had arrived before it and would start sound; "
                         "0 that set state run after it",
                         kBefore)));
    delete panic;
}

namespace {

// A module whose command starts sound, as a list player's "next" does.
class SoundModule : public RecordingModule {
public:
    using RecordingModule::RecordingModule;
    bool StartsSound(const qbrModuleCommand&) const override { return true; }
};

} // namespace

// Notes queued before the Panic note: those that only start sound (a button, a module's play) are dropped;
// one that also sets state on a module still fires that, after the Panic and without its button.
TEST_F(MidiDispatch, PanicNoteKeepsWhatANoteSetsAndDropsWhatItStarts)
{
    auto* panic = new QuenbarModuleStopAll(m_frame->modulePanel, 1);
    panic->trigger = new midiTrigger(Spec("note_on;1;62"), "stopall", panic, nullptr);
    auto* talkover = Make("talkover");
    auto* player = new SoundModule(m_frame->modulePanel, "playlistplayer", 1);
    new midiTrigger(Spec("note_on;1;60"), "trigger", nullptr, FakeButton(1));
    new midiTrigger(Spec("note_on;1;61"), "trigger", nullptr, FakeButton(2));
    new midiTrigger(Spec("note_on;1;61"), "toggle_talkover", talkover, nullptr);
    new midiTrigger(Spec("note_on;1;64"), "next", player, nullptr);
    guitest::LogLines().clear();

    constexpr size_t kButtons = 200;
    std::thread([] {
        const auto note = [](unsigned char number) {
            std::vector<unsigned char> bytes = {0x90, number, 100};
            MidiInputCallback(0.0, &bytes, nullptr);
        };
        note(61);
        for (size_t i = 0; i < kButtons; ++i)
            note(60);
        note(64);
        note(61);
        note(62);
        note(60);
    }).join();
    ASSERT_TRUE(guitest::RunUntil([] { return QueuedMidiNotes() == 0 && WaitingRemoteCommands() == 0; }));
    wxLog::FlushActive();
    EXPECT_EQ(g_triggeredButtons, std::vector<wxWindow*>({FakeButton(1)})) << "only the note after Panic starts its button";
    EXPECT_EQ(talkover->commands.size(), 2u) << "a talkover toggle queued before Panic was dropped";
    EXPECT_TRUE(player->commands.empty()) << "a next queued before Panic ran";
    EXPECT_TRUE(guitest::LogContains(wxString::Format(
        "app: Panic dropped %zu remote commands that had arrived before it and would start sound; 2 that set "
        "state run after it",
        kButtons + 1)));
    delete panic;
}
