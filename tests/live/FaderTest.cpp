// Fader modules on real buses and outputs, kept in step by the application's channel events.
#include "LiveFixture.h"

#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/Fader.h"
#include "widgets/Fader.h"

#include <wx/choice.h>

using namespace livetest;

// Each test starts with two buses ahead of the base fixture's output, so a new module lists First,
// Second, Dummy at positions 0, 1 and 2. A counter on the application object shows how often a
// volume change was announced.
class Fader : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        // First feeds 0.5 into the first channel and Second feeds 0.5 into the other, so
        // Level().first follows the volume of First alone.
        first = AddBus("First", 0.5f, 0);
        second = AddBus("Second", 0, 0.5f);
        // Works off the events from adding the buses before the counter is bound.
        Deliver();
        wxTheApp->Bind(EVT_MIXERCHANNEL_VOLUME_CHANGED, &Fader::CountVolumeEvent, this);
    }
    void TearDown() override
    {
        // The application outlives the fixture, so a handler left bound would be called on a
        // deleted object.
        wxTheApp->Unbind(EVT_MIXERCHANNEL_VOLUME_CHANGED, &Fader::CountVolumeEvent, this);
        LiveTest::TearDown();
    }
    void CountVolumeEvent(wxCommandEvent& event)
    {
        ++volumeEvents;
        // Passes the event on. Without this the application's own handling would not run and the
        // faders would not be kept in step.
        event.Skip();
    }
    // A user's move of the slider: the value, then the change event.
    static void Drag(QuenbarModuleFader* module, int value)
    {
        module->fader->SetValue(value);
        wxCommandEvent event(wxEVT_SLIDER, module->fader->GetId());
        // Id and object are filled in as the toolkit does it, so handlers that look at either find
        // the right control.
        event.SetEventObject(module->fader);
        event.SetInt(value);
        module->fader->ProcessWindowEvent(event);
    }
    static void Select(QuenbarModuleFader* module, int position)
    {
        // Setting the selection from code sends no event, so the choice event is sent by hand
        // afterwards.
        module->channelChoice->SetSelection(position);
        wxCommandEvent event(wxEVT_CHOICE, module->channelChoice->GetId());
        event.SetEventObject(module->channelChoice);
        event.SetInt(position);
        module->channelChoice->ProcessWindowEvent(event);
    }
    static std::vector<wxString> Entries(QuenbarModuleFader* module)
    {
        std::vector<wxString> entries;
        for (unsigned i = 0; i < module->channelChoice->GetCount(); ++i)
            entries.push_back(module->channelChoice->GetString(i));
        return entries;
    }

    outputVirtual* first = nullptr;
    outputVirtual* second = nullptr;
    int volumeEvents = 0;
};

TEST_F(Fader, ListsBusesThenOutputsAndKeepsItsChannelOnRefill)
{
    auto* module = NewModule<QuenbarModuleFader>();
    EXPECT_EQ(Entries(module), (std::vector<wxString>{"First", "Second", "Dummy"}));

    // Position 2 is the output, the last of the three entries.
    Select(module, 2);
    EXPECT_EQ(module->GetChannel(), output);
    AddBus("Third", 0, 0);
    // The refill puts Third at position 2, so the selection has to move to 3 to stay on the same
    // output: the module follows the channel, not the position.
    Deliver();
    EXPECT_EQ(Entries(module), (std::vector<wxString>{"First", "Second", "Third", "Dummy"}));
    EXPECT_EQ(module->channelChoice->GetSelection(), 3) << "the output moved behind the new bus";
    EXPECT_EQ(module->GetChannel(), output);

    Select(module, 1);
    EXPECT_EQ(module->GetChannel(), second);
    RemoveBus(second);
    // The bus is gone after RemoveBus, so the pointer must not be used again.
    second = nullptr;
    Deliver();
    EXPECT_EQ(Entries(module), (std::vector<wxString>{"First", "Third", "Dummy"}));
    EXPECT_EQ(module->channelChoice->GetSelection(), 0) << "a removed channel falls to the first entry";
    EXPECT_EQ(module->GetChannel(), first);
    EXPECT_EQ(module->channel, first);
}

TEST_F(Fader, MovesTheVolumeAndFollowsChangesFromElsewhere)
{
    auto* module = NewModule<QuenbarModuleFader>();
    EXPECT_EQ(module->fader->GetValue(), 100) << "synced to the channel when loaded";
    Drag(module, 30);
    EXPECT_EQ(first->GetVolume(), 30);
    // The volume acts as a linear factor: 0.5 at 30% gives 0.15, with 0.001 of tolerance.
    EXPECT_NEAR(Level().first, 0.5f * 0.3f, 1e-3f);

    first->SetVolume(70);
    Deliver();
    EXPECT_EQ(module->fader->GetValue(), 70);

    second->SetVolume(10);
    Deliver();
    EXPECT_EQ(module->fader->GetValue(), 70) << "another channel's change leaves it alone";
}

TEST_F(Fader, TwoFadersOnOneChannelFollowEachOther)
{
    auto* one = NewModule<QuenbarModuleFader>(1);
    auto* two = NewModule<QuenbarModuleFader>(2);
    Deliver();
    // Reset after the pending events are handled, so only the drag below is counted.
    volumeEvents = 0;
    Drag(one, 25);
    Deliver();
    // The second round catches events sent while the first was handled; an echo from the other
    // fader would show up here.
    Deliver();
    EXPECT_EQ(two->fader->GetValue(), 25);
    EXPECT_EQ(one->fader->GetValue(), 25);
    EXPECT_EQ(volumeEvents, 1) << "neither sets the volume a second time";
    EXPECT_EQ(first->GetVolume(), 25);
}

TEST_F(Fader, MoveBetweenRemovalAndRefillTouchesNothing)
{
    auto* module = NewModule<QuenbarModuleFader>();
    Select(module, 1);
    ASSERT_EQ(module->GetChannel(), second);
    RemoveBus(second);
    second = nullptr;
    // Before the removal is handled a new channel may even take the freed address.
    outputVirtual* newcomer = AddBus("Newcomer", 0, 0.5f);
    // Null is expected even if the newcomer has the old bus's address, so comparing addresses is
    // not enough to recognise a channel.
    EXPECT_EQ(module->GetChannel(), nullptr);
    // With no valid channel the slider itself still moves to 20, but no volume changes; both buses
    // stay at 100.
    Drag(module, 20);
    EXPECT_EQ(newcomer->GetVolume(), 100) << "the new channel is not taken for the old one";
    EXPECT_EQ(first->GetVolume(), 100);
    Deliver();
    EXPECT_EQ(module->GetChannel(), first);
    EXPECT_EQ(module->fader->GetValue(), 20) << "a refill leaves the slider where it is";
}

TEST_F(Fader, EmptyListHasNoChannel)
{
    auto* module = NewModule<QuenbarModuleFader>();
    // The module's list, emptied as it would be with no channel at all.
    module->channelChoice->Clear();
    // Clearing the list leaves no selection, which is -1, and sends no event, so one is sent to
    // make the module notice.
    wxCommandEvent none(wxEVT_CHOICE, module->channelChoice->GetId());
    module->channelChoice->ProcessWindowEvent(none);
    EXPECT_EQ(module->GetChannel(), nullptr);
    Drag(module, 10);
    EXPECT_EQ(first->GetVolume(), 100);
    module->SaveSettings(false);
    // The missing selection is stored as -1, not left out.
    EXPECT_EQ(Rows("fader_1"), (std::vector<std::string>{"selected_channel=-1"}));
}

// With no show open the application leaves channel events alone; once one is open they act again.
TEST_F(Fader, ChannelEventsWithNoShowOpenChangeNothing)
{
    auto* module = NewModule<QuenbarModuleFader>();
    Select(module, 1);
    ASSERT_EQ(module->GetChannel(), second);
    ASSERT_EQ(module->fader->GetValue(), 100);
    // From here the events are still delivered but have no effect: the slider stays at 100
    // although the bus is at 40.
    main->eventsetLoaded = false;
    second->SetVolume(40);
    AddBus("Third", 0, 0);
    Deliver();
    EXPECT_EQ(module->fader->GetValue(), 100);
    EXPECT_EQ(Entries(module), (std::vector<wxString>{"First", "Second", "Dummy"}));

    // The events missed meanwhile are not replayed. The new volume event brings the slider to 60,
    // and the refill for Fourth reads the whole channel list, which is why Third turns up with it.
    main->eventsetLoaded = true;
    second->SetVolume(60);
    AddBus("Fourth", 0, 0);
    Deliver();
    EXPECT_EQ(module->fader->GetValue(), 60);
    EXPECT_EQ(Entries(module), (std::vector<wxString>{"First", "Second", "Third", "Fourth", "Dummy"}));
}
