// Real key presses (XTest under Xvfb) and MIDI notes reach the stop-all and talkover modules
// through the main window's hotkeys and the application's triggers.
#include "LiveFixture.h"

#include "audio/BassPlayer.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/StopAll.h"
#include "live/Talkover.h"
#include "midi/MidiEvent.h"
#include "midi/MidiTrigger.h"

#include <wx/button.h>
#include <wx/uiaction.h>

using namespace livetest;

namespace {

// Runs both modules inside the main window, with one player on a bus for stop-all to act on. The
// settings rows are written before the modules are built and added, so that hotkeys and triggers
// are there when the modules take up their settings.
class Entries : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        // TearDown unbinds with the same arguments; otherwise the handler would still be bound
        // when the next test binds it again.
        wxGetApp().Bind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
        bus = AddBus("Players", 0, 0);
        const std::string file = dir / "tone.wav";
        testsupport::WriteWav(file, std::vector<float>(4 * kRate, 0.25f), kRate);
        player = std::make_unique<bassplayer>(host, bus);
        ASSERT_TRUE(player->LoadFile(wxString::FromUTF8(file), "tone", false, false, false, 0, 0));

        // The suffix _1 in the key matches the instance number 1 given to the module below.
        AddRow("talkover_1", "hotkey_toggle_talkover", "344,0,0,0"); // F5
        AddRow("talkover_1", "midi_trigger_toggle_talkover", "note_on;1;60");
        // With no fade time a test need not wait for a fade to end.
        AddRow("talkover_1", "fadetime", "0");
        AddRow("stopallsounds_1", "hotkey_stopall", "345,0,0,0"); // F6
        AddRow("stopallsounds_1", "midi_trigger_stopall", "note_on;1;62");
        AddRow("stopallsounds_1", "fadetime", "0");
        talkover = new QuenbarModuleTalkover(main->modulePanel, 1);
        stopAll = new QuenbarModuleStopAll(main->modulePanel, 1);
        main->AddModule(talkover, wxString(), wxString(), true, true, false);
        main->AddModule(stopAll, wxString(), wxString(), true, true, false);
        main->SetSize(700, 520);
        main->Move(0, 0);
        main->Show();
        // The button's screen position is used next, and it only means something once the button
        // is on the screen.
        ASSERT_TRUE(guitest::RunUntil([&] { return stopAll->button->IsShownOnScreen(); }));
        guitest::RunFor(std::chrono::milliseconds(200));
        // Without a window manager the keyboard follows the pointer.
        sim.MouseMove(stopAll->button->GetScreenRect().GetLeftTop() + wxPoint(10, 10));
        guitest::RunFor(std::chrono::milliseconds(100));
        stopAll->button->SetFocus();
        // Simulated keys go to whichever window has the focus, so no test may press one before the
        // button has it.
        ASSERT_TRUE(guitest::RunUntil([&] { return wxWindow::FindFocus() == stopAll->button; }));
    }
    void TearDown() override
    {
        // Done here because the member's own destructor would run only after the base class has
        // torn down.
        player.reset();
        wxGetApp().Unbind(EVT_MIDI, &PellwickWXApp::OnMidiEvent, &wxGetApp());
        LiveTest::TearDown();
    }
    void Press(int key)
    {
        // The key travels through the display server, so the event loop gets time to receive it
        // and act on it.
        sim.Char(key);
        guitest::RunFor(std::chrono::milliseconds(150));
    }
    static void Note(int note)
    {
        midiTriggerSpec spec;
        // Status byte 0x90 is a note-on on the first MIDI channel, which the triggers write as 1:
        // Note(60) matches "note_on;1;60". The 100 is the velocity, since a note-on with velocity
        // 0 counts as a note-off.
        spec.SetFromMessage({0x90, static_cast<unsigned char>(note), 100});
        qbrMidiEvent event(spec, EVT_MIDI, -1);
        // Enters at the application's handler directly, so no MIDI device is needed.
        wxGetApp().OnMidiEvent(event);
    }

    testsupport::TempDir dir;
    outputVirtual* bus = nullptr;
    std::unique_ptr<bassplayer> player;
    QuenbarModuleTalkover* talkover = nullptr;
    QuenbarModuleStopAll* stopAll = nullptr;
    wxUIActionSimulator sim;
};

} // namespace

TEST_F(Entries, HotkeysToggleTalkoverAndStopAll)
{
    // The labels prove that the rows were read: F5 and F6 from the hotkeys, C3 and D3 from notes
    // 60 and 62, and the fade time of 0. The 50% comes from no row written here.
    EXPECT_EQ(talkover->button->GetLabel(), "Talkover\n(F5 | C3, lowering 50%, fade time 0 ms)");
    EXPECT_EQ(stopAll->button->GetLabel(), "Stop all players\n(F6 | D3, fade time 0 ms)");
    Press(WXK_F5);
    EXPECT_TRUE(talkover->active);
    EXPECT_TRUE(bus->talkoverActive);
    Press(WXK_F5);
    EXPECT_FALSE(talkover->active);

    // Must be playing first, or the wait below would succeed without the hotkey doing anything.
    ASSERT_TRUE(player->Play(0));
    Press(WXK_F6);
    EXPECT_TRUE(guitest::RunUntil([&] { return !player->IsPlaying(); }));
}

TEST_F(Entries, MidiNotesToggleTalkoverAndStopAll)
{
    // The same note switches on and then off, so each step waits for its result before the next
    // note is sent.
    Note(60);
    EXPECT_TRUE(guitest::RunUntil([&] { return talkover->active; }));
    Note(60);
    EXPECT_TRUE(guitest::RunUntil([&] { return !talkover->active; }));

    ASSERT_TRUE(player->Play(0));
    Note(62);
    EXPECT_TRUE(guitest::RunUntil([&] { return !player->IsPlaying(); }));
    EXPECT_FALSE(talkover->active) << "another note leaves talkover alone";
}
