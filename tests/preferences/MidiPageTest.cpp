// The MIDI page against the JACK server of scripts/test, with RtMidi clients as the peers: the
// lists follow the port manager, and every choice acts on it at once.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "PreferencesTestSupport.h"
#include "app/QuenbarApp.h"
#include "midi/MidiManager.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesMidi.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>

#include <RtMidi.h>

#include <cstdlib>
#include <memory>

using prefstest::Click;

namespace {

// JACK names a port "client:port", so both constants must match the names given in StartOnJack.
// The directions cross over: the peer's output is listed among the manager's inputs, and its input
// among the outputs.
const wxString kPeerOut = "Quenbar test peer out:Peer out";
const wxString kPeerIn = "Quenbar test peer in:Peer in";

// Looks for the page by its type, so the order of the pages does not matter; null if the dialog
// has none.
preferencesPanelMidi* Page(qbrPreferencesDialog& dialog)
{
    for (size_t i = 0; i < dialog.GetPageCount(); ++i)
        if (auto* page = dynamic_cast<preferencesPanelMidi*>(dialog.GetPageWindow(i)))
            return page;
    return nullptr;
}

wxCheckBox* Check(preferencesPanelMidi* page)
{
    return prefstest::Find<wxCheckBox>(page);
}

// Owns the port manager and the two peers of a test. The application holds only a plain pointer to
// the manager, so the fixture must clear that before the manager goes.
class MidiPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Collects the texts instead of opening message boxes, which would block the test. The
        // function holds this fixture's address and is therefore taken out again in TearDown.
        midiManager::showMessage = [this](const wxString& text, const wxString&, long) { boxes.push_back(text); };
        frame = guitest::MakeMainWindow();
        wxConfigBase::Get()->DeleteAll();
    }
    void TearDown() override
    {
        // The application's pointer is cleared first, then the manager is destroyed, and the peers
        // only after it.
        wxGetApp().midiPortManager = nullptr;
        manager.reset();
        peerOut.reset();
        peerIn.reset();
        midiManager::showMessage = nullptr;
        wxConfigBase::Get()->DeleteAll();
        guitest::DestroyMainWindow(frame);
        // The variable belongs to the whole process and would also steer managers made by later
        // tests.
        unsetenv("QUENBAR_MIDI_API");
    }

    // A manager on the JACK test server, MIDI on, and peers with one port each side, made after the
    // manager so that theirs are the last ports in the lists.
    bool StartOnJack()
    {
        // Both variables have to be set before the manager and the peers are made, because the
        // JACK library picks its server when a client opens.
        setenv("JACK_DEFAULT_SERVER", testsupport::JackServer().c_str(), 1);
        setenv("QUENBAR_MIDI_API", "jack", 1);
        manager = std::make_unique<midiManager>(true, wxString(), wxString());
        wxGetApp().midiPortManager = manager.get();
        peerOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Quenbar test peer out");
        peerOut->openVirtualPort("Peer out");
        peerIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "Quenbar test peer in");
        peerIn->openVirtualPort("Peer in");
        // New JACK ports do not show up for other clients at once, so this waits until each peer
        // port is in the manager's list. The result tells the test whether they appeared.
        return guitest::RunUntil([&] {
            return manager->GetInputPortNames().Index(kPeerOut, true) >= 0 &&
                   manager->GetOutputPortNames().Index(kPeerIn, true) >= 0;
        });
    }
    // Gives the manager's port number, or -1 if the name is not listed. The comparison respects
    // case.
    int InputIndex(const wxString& name) const { return manager->GetInputPortNames().Index(name, true); }
    int OutputIndex(const wxString& name) const { return manager->GetOutputPortNames().Index(name, true); }

    PellwickWXframeMain* frame = nullptr;
    std::unique_ptr<midiManager> manager;
    std::unique_ptr<RtMidiOut> peerOut;
    std::unique_ptr<RtMidiIn> peerIn;
    std::vector<wxString> boxes;
};

} // namespace

// MIDI can be off in two ways, with a manager that was not switched on or with no manager at all,
// and the page has to look the same for both. The placeholder text is the only entry and is
// selected.
TEST_F(MidiPage, WithMidiOffBothListsAreDisabledAndSayNothingIsAvailable)
{
    struct Case {
        const char* name;
        bool manager;
    };
    for (const Case& c : {Case{"manager off", true}, Case{"no manager", false}}) {
        SCOPED_TRACE(c.name);
        manager = c.manager ? std::make_unique<midiManager>() : nullptr;
        wxGetApp().midiPortManager = manager.get();
        prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            preferencesPanelMidi* page = Page(dialog);
            ASSERT_NE(page, nullptr);
            EXPECT_FALSE(Check(page)->GetValue());
            EXPECT_EQ(wxJoin(page->inputChoice->GetStrings(), ','), "No inputs available");
            EXPECT_EQ(wxJoin(page->outputChoice->GetStrings(), ','), "No outputs available");
            EXPECT_EQ(page->inputChoice->GetSelection(), 0);
            EXPECT_FALSE(page->inputChoice->IsEnabled());
            EXPECT_FALSE(page->outputChoice->IsEnabled());
            EXPECT_FALSE(page->rescanButton->IsShown());
            Click(&dialog, wxID_CANCEL);
        });
    }
}

TEST_F(MidiPage, WithMidiOnTheListsOfferNoneAndThePortsWithTheOpenOnesSelected)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(StartOnJack());
    ASSERT_TRUE(manager->OpenInputPort(InputIndex(kPeerOut)));
    ASSERT_TRUE(manager->OpenOutputPort(OutputIndex(kPeerIn)));
    // The names are read before the dialog opens, so the page is compared with the manager's own
    // lists and not with fixed texts; other ports on the server do no harm.
    const wxArrayString inputs = manager->GetInputPortNames();
    const wxArrayString outputs = manager->GetOutputPortNames();
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelMidi* page = Page(dialog);
        EXPECT_TRUE(Check(page)->GetValue());
        // "None" comes first, so port n of the manager is entry n + 1 of the chooser.
        EXPECT_EQ(wxJoin(page->inputChoice->GetStrings(), ','), "None," + wxJoin(inputs, ','));
        EXPECT_EQ(wxJoin(page->outputChoice->GetStrings(), ','), "None," + wxJoin(outputs, ','));
        EXPECT_EQ(page->inputChoice->GetStringSelection(), kPeerOut);
        EXPECT_EQ(page->outputChoice->GetStringSelection(), kPeerIn);
        EXPECT_TRUE(page->inputChoice->IsEnabled());
        EXPECT_TRUE(page->outputChoice->IsEnabled());
        Click(&dialog, wxID_CANCEL);
    });
}

TEST_F(MidiPage, ChoicesActAtOnceAndStayAfterCancel)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(StartOnJack());
    // Status 0 means MIDI is off, 1 on without an open input and 2 on with one. An open output
    // does not change it: closing the input below gives 1 while the output stays open.
    ASSERT_EQ(manager->GetStatus(), 1);
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelMidi* page = Page(dialog);
        prefstest::Choose(page->inputChoice, page->inputChoice->FindString(kPeerOut, true));
        EXPECT_EQ(manager->GetStatus(), 2);
        EXPECT_EQ(manager->GetInputPortName(), kPeerOut);
        prefstest::Choose(page->outputChoice, page->outputChoice->FindString(kPeerIn, true));
        EXPECT_EQ(manager->GetOutputPortName(), kPeerIn);
        // "None" closes the open input.
        prefstest::Choose(page->inputChoice, 0);
        EXPECT_EQ(manager->GetStatus(), 1);
        prefstest::Choose(page->inputChoice, page->inputChoice->FindString(kPeerOut, true));
        // Each choice has already taken effect in the manager, so the page has nothing pending for
        // OK.
        EXPECT_FALSE(page->IsModified());
        Click(&dialog, wxID_CANCEL);
    });
    // Cancel does not undo the choices: the input chosen last and the output are still open.
    EXPECT_EQ(manager->GetStatus(), 2);
    EXPECT_EQ(manager->GetOutputPortName(), kPeerIn);
}

// Switching MIDI off closes the ports but does not forget them. Switching it on again has to open
// the same two by name and select them in the lists.
TEST_F(MidiPage, OffThenOnReopensTheOpenPorts)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(StartOnJack());
    ASSERT_TRUE(manager->OpenInputPort(InputIndex(kPeerOut)));
    ASSERT_TRUE(manager->OpenOutputPort(OutputIndex(kPeerIn)));
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelMidi* page = Page(dialog);
        prefstest::Tick(Check(page), false);
        EXPECT_EQ(manager->GetStatus(), 0);
        EXPECT_EQ(page->inputChoice->GetString(0), "No inputs available");
        EXPECT_FALSE(page->outputChoice->IsEnabled());
        prefstest::Tick(Check(page), true);
        EXPECT_EQ(manager->GetStatus(), 2);
        EXPECT_EQ(manager->GetInputPortName(), kPeerOut);
        EXPECT_EQ(manager->GetOutputPortName(), kPeerIn);
        EXPECT_EQ(page->inputChoice->GetStringSelection(), kPeerOut);
        Click(&dialog, wxID_CANCEL);
    });
}

// Closes MIDI while a port is open, takes that port away and switches MIDI on again. The
// remembered port cannot be found, so the page falls back to "None" with the input closed.
TEST_F(MidiPage, APortGoneFromTheListShowsNoneAndIsNotReopened)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(StartOnJack());
    // The index is taken while the port still exists, as the check of the list's length needs it
    // later.
    const int peer = InputIndex(kPeerOut);
    ASSERT_TRUE(manager->OpenInputPort(peer));
    manager->Close();
    // The port goes, its client stays: closing JACK clients of one process in quick turns upsets libjack.
    peerOut->closePort();
    // The removal also takes a moment to reach other clients. The manager is closed now, so the
    // remaining peer is asked which ports it sees.
    ASSERT_TRUE(guitest::RunUntil([&] {
        for (unsigned i = 0; i < peerIn->getPortCount(); ++i)
            if (wxString(peerIn->getPortName(i)) == kPeerOut)
                return false;
        return true;
    }));
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelMidi* page = Page(dialog);
        prefstest::Tick(Check(page), true);
        // More than one entry means that real ports are listed behind "None", not just the
        // placeholder for MIDI off.
        ASSERT_GT(page->inputChoice->GetCount(), 1u);
        // The peer's port was the last one, so with it the list would have peer + 2 entries
        // including "None". With peer = 1 that is 3, and without the port at most 2.
        EXPECT_LE(static_cast<int>(page->inputChoice->GetCount()), peer + 1);
        EXPECT_EQ(page->inputChoice->GetSelection(), 0);
        EXPECT_EQ(manager->GetStatus(), 1);
        Click(&dialog, wxID_CANCEL);
    });
}

// Changes the input and toggles MIDI before OK, then checks that neither a log line nor a
// configuration entry comes from it; the choices went straight to the manager.
TEST_F(MidiPage, OkWritesNothingForThePage)
{
    QB_REQUIRE_JACK();
    ASSERT_TRUE(StartOnJack());
    // Drops the lines logged by the start, so the search below sees only what the dialog causes.
    guitest::LogLines().clear();
    const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelMidi* page = Page(dialog);
        prefstest::Choose(page->inputChoice, page->inputChoice->FindString(kPeerOut, true));
        prefstest::Tick(Check(page), false);
        prefstest::Tick(Check(page), true);
        Click(&dialog, wxID_OK);
    });
    EXPECT_FALSE(opening.leftOpen);
    EXPECT_FALSE(guitest::LogContains("Panel does not support any changes!"));
    wxString name;
    long cookie = 0;
    // SetUp emptied the configuration, so a first entry found here would have been written during
    // the test; its name is then shown in the failure.
    EXPECT_FALSE(wxConfigBase::Get()->GetFirstEntry(name, cookie)) << name;
}
