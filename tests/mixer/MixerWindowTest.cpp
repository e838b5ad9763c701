// The mixer module, its strips and the channel dialog, with real windows on the test display.
#include "MixerWindowFixture.h"

namespace {

// Builds two outputs and a bus before the mixer, checks the strips made from them, then adds and
// removes a bus while the mixer is up, and last checks that destroying the mixer ends its
// listening.
TEST_F(MixerWindow, AStripForEverySourceAndOutputAndTheMixerListensToChannelsForItsLife)
{
    AddOutput("Main");
    AddOutput("Booth", "mono");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    EXPECT_TRUE(app.channelListeners.Members().empty());
    MakeMixer();
    EXPECT_EQ(app.channelListeners.Members(), std::vector<qbrChannelListener *>{mixer});
    // The number in the key is the id given to the constructor in MakeMixer.
    EXPECT_EQ(mixer->GetKey(), "mixer_1");
    EXPECT_EQ(mixer->GetTitle(), "Audio mixer");
    EXPECT_TRUE(mixer->IsTimerRunning());
    ASSERT_EQ(mixer->OutputStrips().size(), 2u);
    ASSERT_EQ(mixer->SourceStrips().size(), 1u);
    auto *booth = StripOf<audioMixerPanelOutput>(app.m_hardwareOutputs[1]);
    ASSERT_NE(booth, nullptr);
    EXPECT_EQ(booth->boxSizer->GetStaticBox()->GetLabel(), "Booth");
    // Channels are shown counting from one: a mono output on channel 0 reads "(1)", and a stereo
    // one on 0 and 1 reads "(1,2)".
    EXPECT_EQ(booth->deviceLabel->GetLabel(), "Dummy output (1)");
    EXPECT_FALSE(booth->meterRight->IsShown()) << "a mono output shows one meter";
    auto *player = StripOf<audioMixerPanelSource>(bus);
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->settingsButton->IsShown()) << "a bus has no hardware settings";
    EXPECT_EQ(player->talkoverCheck->GetValue(), bus->talkoverAllowed);
    // A new bus is connected to the first output only, so Main is ticked and Booth is not.
    EXPECT_EQ(Items(player->routingList), (std::vector<wxString>{"Main [x]", "Booth [ ]"}));

    // A source added while the mixer exists gets its strip; a removed one loses it after the handler.
    outputVirtual *second = AddBus("Jingles", "jplayer_1");
    EXPECT_EQ(mixer->SourceStrips().size(), 2u);
    app.RemoveVirtualOutput(second, true);
    EXPECT_EQ(mixer->SourceStrips().size(), 1u);
    EXPECT_TRUE(mixer->IsTimerRunning());
    // The strip has already left the list; this finishes whatever its removal queued before the
    // picture is taken.
    RunPending();

    // A picture of the mixer for the test artifacts.
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(mixer, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetSize(700, 500);
    mixer->Show();
    frame->Show();
    frame->Layout();
    EXPECT_TRUE(RunUntil([&] { return mixer->IsShownOnScreen(); }));
    SaveScreenshot(frame, "mixer.png");
    // Deletes the sizer, which still refers to the mixer, before the mixer itself is destroyed.
    frame->SetSizer(nullptr);

    mixer->Destroy();
    // Keeps TearDown from destroying the mixer a second time.
    mixer = nullptr;
    // No events are run in between: the mixer must leave the listeners while it is destroyed, or
    // the app would go on calling a dead window.
    EXPECT_TRUE(app.channelListeners.Members().empty());
}

// Measures fader and meter, adds an effect to the strip, and measures again. The effect must find
// its room by making the window taller, not by squeezing the controls.
TEST_F(MixerWindow, AnEffectLeavesTheStripsFaderAndMetersTheirHeight)
{
    qbrAudioOutput *front = AddOutput("Front");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    MakeMixer();
    // The mixer fills the window, as in its floating pane.
    mixer->Show();
    auto *fill = new wxBoxSizer(wxVERTICAL);
    fill->Add(mixer, 1, wxEXPAND);
    frame->SetSizer(fill);
    // At its best size the mixer has no spare height, so an added effect cannot hide in slack
    // space.
    frame->SetClientSize(mixer->GetBestSize());
    frame->Show();
    frame->SendSizeEvent();
    ASSERT_TRUE(RunUntil([&] { return mixer->IsShownOnScreen(); }));
    RunPending();
    struct Case {
        const char *name;
        wxWindow *strip;
        qbrFader *fader;
        levelMeterVertical *meter;
        audioPluginsPanel *plugins;
    };
    auto *output = StripOf<audioMixerPanelOutput>(front);
    auto *source = StripOf<audioMixerPanelSource>(bus);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(source, nullptr);
    auto *outputPlugins = static_cast<audioPluginsPanel *>(output->pluginStrip);
    auto *sourcePlugins = static_cast<audioPluginsPanel *>(source->pluginStrip);
    for (const Case &c : {Case{"output", output, output->fader, output->meterLeft, outputPlugins},
                          Case{"source", source, source->fader, source->meterLeft, sourcePlugins}}) {
        SCOPED_TRACE(c.name);
        // Heights are read anew for each strip, so the source strip is compared with the window as
        // the output strip's effect left it.
        const int fader = c.fader->GetSize().y, meter = c.meter->GetSize().y;
        // With a height of zero the comparisons below would hold whatever happened.
        ASSERT_GT(fader, 0);
        availablePlugin echo;
        echo.type = 2;
        echo.path = "echo";
        echo.name = "Echo";
        echo.usable = true;
        c.plugins->AddChosenPlugin(echo);
        // The window grows when the display has resized it.
        RunUntil([&] { return c.fader->GetSize().y >= fader; });
        // The wait above may run out without stopping the test; in that case this check reports
        // the height that was reached.
        EXPECT_GE(c.fader->GetSize().y, fader) << "the fader shrank when the effect came";
        EXPECT_GE(c.meter->GetSize().y, meter) << "the meter shrank when the effect came";
    }
}

// Sends the commands one after another to the same mixer, so each row's expected volumes include
// the effect of the rows before it. Both outputs start at 100.
TEST_F(MixerWindow, VolumeOutputCommandMovesTheOutputAndItsFader)
{
    qbrAudioOutput *first = AddOutput("Main");
    qbrAudioOutput *second = AddOutput("Booth");
    MakeMixer();
    struct Case {
        wxString command;
        float value;
        int first, second;
    };
    // Outputs count from one, so /0 and /3 match nothing here. 99.99 is cut to 99 rather than
    // rounded to 100, NaN leaves the volume at 99, 1e9 stops at 100 and -5 at 0.
    const Case cases[] = {
        {"volume_output/1", 75.0f, 75, 100}, {"volume_output/2", 50.0f, 75, 50},
        {"volume_output/0", 10.0f, 75, 50},  {"volume_output/3", 10.0f, 75, 50},
        {"volume_output/1", 99.99f, 99, 50}, {"volume_output/1", std::nanf(""), 99, 50},
        {"volume_output/1", 1e9f, 100, 50},  {"volume_output/2", -5.0f, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command + wxString::Format(" %g", c.value));
        qbrModuleCommand command;
        command.command = c.command;
        command.floatValue = c.value;
        mixer->HandleCommand(command);
        EXPECT_EQ(first->GetVolume(), c.first);
        EXPECT_EQ(second->GetVolume(), c.second);
    }
    // The fader follows through the queued volume event.
    app.SetMainWindow(nullptr);
    // Only the strip of the given channel is refreshed. Booth ended at volume 0 in the last row,
    // and its fader must now show that.
    mixer->RefreshChannelPanels(second);
    EXPECT_EQ(StripOf<audioMixerPanelOutput>(second)->fader->GetValue(), 0);
    EXPECT_EQ(StripOf<audioMixerPanelOutput>(first)->fader->GetValue(), 100) << "another strip is left alone";
}

// Goes through the whole life of an output: added through the dialog, refused because its device
// fails, cancelled, deleted after a question, and kept because it is the last one.
TEST_F(MixerWindow, AddingAndDeletingOutputs)
{
    AddOutput("Main");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    MakeMixer();
    auto *player = StripOf<audioMixerPanelSource>(bus);

    // The dialog's defaults: the dummy device.
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &dialog) {
        // The override runs in place of the modal dialog: it works the controls as an operator
        // would and returns the id of the button pressed.
        dialog.panel->captionText->SetValue("Booth");
        return int(wxID_OK);
    };
    // The menu command runs the dialog and the adding before it returns, so the results can be
    // checked at once.
    Command(mixer, wxEVT_MENU, mixer->GetAddOutputId());
    ASSERT_EQ(app.GetHardwareOutputs().size(), 2u);
    EXPECT_EQ(app.GetHardwareOutputs()[1]->GetCaption(), "Booth");
    EXPECT_EQ(mixer->OutputStrips().size(), 2u);
    // The strip of the existing bus lists the new output without a tick: adding an output does not
    // route anything to it.
    EXPECT_EQ(Items(player->routingList), (std::vector<wxString>{"Main [x]", "Booth [ ]"}));

    // A device that does not start adds nothing.
    panelHardwareConfig::listDevices = [](bool inputs) {
        // The real list is kept and the extra device goes last, which is how the override below
        // finds it, at `size() - 1`.
        auto devices = GetAudioDevices(inputs);
        devices.push_back(
            {"system", 7, "Gone card", "ALSA:gone", {{0, "standard", {{0, "Channel 1"}, {1, "Channel 2"}}}}});
        return devices;
    };
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &dialog) {
        panelHardwareConfig *panel = dialog.panel;
        panel->deviceChoice->SetSelection(int(panel->devices.size()) - 1);
        // SetSelection sends no event, so the panel's handler is called by hand to make it take
        // over the chosen device.
        wxCommandEvent choose(wxEVT_CHOICE, panel->idDevice);
        panel->OnChoice(choose);
        return int(wxID_OK);
    };
    Command(mixer, wxEVT_MENU, mixer->GetAddOutputId());
    // The list is back at two, and the failed output has neither a channel nor a strip. One error
    // box in total also shows that the first, successful adding raised none.
    EXPECT_EQ(app.GetHardwareOutputs().size(), 2u);
    EXPECT_EQ(mixer->OutputStrips().size(), 2u);
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "Output error");
    // Cancel changes nothing.
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &) { return int(wxID_CANCEL); };
    Command(mixer, wxEVT_MENU, mixer->GetAddOutputId());
    EXPECT_EQ(app.GetHardwareOutputs().size(), 2u);

    // Deleting the first renumbers the second in every routing list.
    ASSERT_TRUE(bus->ConnectOutput(1));
    // The connection was made on the bus itself, so the mixer is asked to bring the ticks up to
    // date.
    mixer->RefreshRouting();
    auto *main = StripOf<audioMixerPanelOutput>(app.GetHardwareOutputs()[0]);
    // The same strip is asked twice. Answering no must leave both output and strip in place, since
    // `main` is used again right after.
    answer = wxNO;
    main->DeleteOutput();
    EXPECT_EQ(app.GetHardwareOutputs().size(), 2u);
    answer = wxYES;
    main->DeleteOutput();
    ASSERT_EQ(app.GetHardwareOutputs().size(), 1u);
    EXPECT_EQ(mixer->OutputStrips().size(), 1u);
    // Booth moves from index 1 to index 0 and takes its tick along. Of the bus's two connections
    // only the one to Booth is left.
    EXPECT_EQ(Items(player->routingList), (std::vector<wxString>{"Booth [x]"}));
    EXPECT_EQ(bus->connections.size(), 1u);
    EXPECT_TRUE(mixer->IsTimerRunning());
    RunPending();

    // The only output cannot go.
    asked.clear();
    StripOf<audioMixerPanelOutput>(app.GetHardwareOutputs()[0])->DeleteOutput();
    // `answer` is still yes here, so it is the rule about the last output that keeps it, not the
    // reply to the prompt.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Message: You cannot delete the only one output from the system!");
    EXPECT_EQ(app.GetHardwareOutputs().size(), 1u);
}

// Adds two inputs, deletes the first after a refused and an accepted question, and checks that no
// output remains stored in its route.
TEST_F(MixerWindow, AddingAndDeletingInputs)
{
    AddOutput("Main");
    MakeMixer();
    EXPECT_TRUE(mixer->SourceStrips().empty());
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &dialog) {
        // The dialog opens with a default caption for a new input; the script accepts it unchanged
        // both times.
        EXPECT_EQ(dialog.panel->captionText->GetValue(), "New input");
        return int(wxID_OK);
    };
    Command(mixer, wxEVT_MENU, mixer->GetAddInputId());
    Command(mixer, wxEVT_MENU, mixer->GetAddInputId());
    ASSERT_EQ(app.GetHardwareInputs().size(), 2u);
    // Route keys count from zero, so the second input is "inputs/1".
    EXPECT_EQ(app.GetHardwareInputs()[1]->routeKey, "inputs/1");
    ASSERT_EQ(mixer->SourceStrips().size(), 2u);
    auto *first = StripOf<audioMixerPanelSource>(app.GetHardwareInputs()[0]);
    // An input has a device behind it and so shows the settings button, which a bus hides.
    EXPECT_TRUE(first->settingsButton->IsShown());

    // After a no, the input and its strip must both still be there, because `first` is used for
    // the second try.
    answer = wxNO;
    first->DeleteInput();
    EXPECT_EQ(app.GetHardwareInputs().size(), 2u);
    answer = wxYES;
    first->DeleteInput();
    ASSERT_EQ(app.GetHardwareInputs().size(), 1u);
    EXPECT_EQ(mixer->SourceStrips().size(), 1u);
    EXPECT_TRUE(mixer->IsTimerRunning());
    RunPending();
    // The route of the deleted input was stored without outputs.
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/routes/inputs/0/devices/0"));
}

// Checks both directions: the slider takes its first position from the channel, and scroll events
// then set the channel's pan and the tip.
TEST_F(MixerWindow, BalanceSlider)
{
    AddOutput("Main");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    bus->SetPan(0.25f);
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelSource>(bus);
    // The slider runs backwards, with 100 at full left, 50 in the centre and 0 at full right. A
    // pan of 0.25 lies at 50 - 12.5 = 37.5, which the slider shows as 38.
    EXPECT_EQ(strip->balanceSlider->GetValue(), 38);
    EXPECT_EQ(strip->balanceTip->GetTip(), "25% Right");
    struct Case {
        int position;
        float pan;
        const char *tip;
    };
    // One step is worth 0.02 of pan, as position 49 shows: (50 - 49) / 50 = 0.02, or "2% Right".
    const Case cases[] = {
        {100, -1.0f, "100% Left"}, {0, 1.0f, "100% Right"}, {49, 0.02f, "2% Right"}, {50, 0.0f, "centered"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        Scroll(strip, strip->idBalance, c.position);
        EXPECT_FLOAT_EQ(bus->GetPan(), c.pan);
        EXPECT_EQ(strip->balanceTip->GetTip(), c.tip);
    }
    // The same scroll handler serves the fader; the id in the event tells the two controls apart.
    Scroll(strip, strip->idFader, 0);
    EXPECT_EQ(bus->GetVolume(), 0);
    EXPECT_FALSE(bus->IsMuted()) << "volume 0 is not mute";
}

// Drives the blinking by hand. The strip looks at the bus on each tick, so a change of
// `talkoverActive` shows only after the next one.
TEST_F(MixerWindow, TalkoverBlinksWhileActive)
{
    AddOutput("Main");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelSource>(bus);
    EXPECT_TRUE(strip->talkoverCheck->GetValue());
    // At rest the box shows the strip's colour by having none of its own.
    EXPECT_FALSE(strip->talkoverCheck->UseBackgroundColour());
    // The event carries the strip's own blink timer, so the strip handles it like a real tick and
    // the test need not wait.
    const auto tick = [&] {
        wxTimerEvent event(strip->blinkTimer);
        strip->GetEventHandler()->ProcessEvent(event);
    };
    bus->talkoverActive = true;
    tick();
    EXPECT_FALSE(strip->talkoverCheck->IsEnabled());
    EXPECT_EQ(strip->talkoverCheck->GetLabel(), "Talkover active!");
    EXPECT_EQ(strip->talkoverCheck->GetBackgroundColour(), *wxRED);
    // Red and no colour take turns: the first tick sets red, the second removes it and the third
    // sets it again.
    tick();
    EXPECT_FALSE(strip->talkoverCheck->UseBackgroundColour());
    tick();
    EXPECT_EQ(strip->talkoverCheck->GetBackgroundColour(), *wxRED);
    // Talkover ends during a red phase, so the tick has to remove the colour as well as restore
    // the label and enable the box.
    bus->talkoverActive = false;
    tick();
    EXPECT_TRUE(strip->talkoverCheck->IsEnabled());
    EXPECT_EQ(strip->talkoverCheck->GetLabel(), "Enable Talkover");
    EXPECT_FALSE(strip->talkoverCheck->UseBackgroundColour());

    // From here the operator's side is tested: the unticked box must reach the bus through the
    // checkbox event.
    strip->talkoverCheck->SetValue(false);
    Command(strip, wxEVT_CHECKBOX, strip->idTalkover);
    EXPECT_FALSE(bus->talkoverAllowed);
}

// Ticks Booth, unticks Main, and follows the bus's connections after each event.
TEST_F(MixerWindow, RoutingTicksConnectAndDisconnect)
{
    AddOutput("Main");
    AddOutput("Booth");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelSource>(bus);
    strip->routingList->Check(1, true);
    // The event carries the item's index; whether to connect or disconnect depends on the tick set
    // just before.
    Command(strip, wxEVT_CHECKLISTBOX, strip->idRouting, 1);
    ASSERT_EQ(bus->connections.size(), 2u);
    // The new connection is added after the one to Main, which the bus had from the start.
    EXPECT_EQ(bus->connections[1].output, app.GetHardwareOutputs()[1]);
    strip->routingList->Check(0, false);
    Command(strip, wxEVT_CHECKLISTBOX, strip->idRouting, 0);
    ASSERT_EQ(bus->connections.size(), 1u);
    // With Main gone, the connection to Booth moves up to the first place.
    EXPECT_EQ(bus->connections[0].output, app.GetHardwareOutputs()[1]);
    // Fills the ticks again from the connections, so the check compares the list with the bus and
    // not with what the test ticked.
    mixer->RefreshRouting();
    EXPECT_EQ(Items(strip->routingList), (std::vector<wxString>{"Main [ ]", "Booth [x]"}));
}

// Follows one output through three states, unavailable, running and standing in, and reads label,
// tip and controls after a tick in each.
TEST_F(MixerWindow, MuteAndMetersAndTheUnavailableLook)
{
    qbrAudioOutput *main = AddOutput("Main");
    // AddOutput would start this one on the dummy device, so it is set up by hand with a device
    // that cannot be found.
    auto *gone = new qbrAudioOutput("Gone");
    app.m_hardwareOutputs.push_back(gone);
    mixerChannelConfig config = DummyConfig("Gone");
    config.driver = "system";
    config.uuid = "no such device";
    gone->Init(config, true);
    MakeMixer();
    auto *mainStrip = StripOf<audioMixerPanelOutput>(main);
    auto *goneStrip = StripOf<audioMixerPanelOutput>(gone);
    wxTimerEvent tick;
    // Called directly, so the strips are brought up to date now and not when the mixer's timer
    // next fires.
    mixer->OnTimer(tick);
    EXPECT_EQ(goneStrip->deviceLabel->GetBackgroundColour(), *wxRED);
    EXPECT_FALSE(goneStrip->fader->IsEnabled());
    EXPECT_FALSE(goneStrip->recordToggle->IsEnabled());
    // Fader and recording are disabled while the output does not run, but mute can still be set.
    EXPECT_TRUE(goneStrip->muteToggle->IsEnabled());
    // The tip tells why, as the last attempt to start found it.
    EXPECT_TRUE(gone->GetLastError().StartsWith("Error on opening output: Could not find the configured device."));
    EXPECT_EQ(goneStrip->deviceLabel->GetToolTipText(),
              "Dummy output (1,2) is not available!\n" + gone->GetLastError());
    EXPECT_NE(mainStrip->deviceLabel->GetBackgroundColour(), *wxRED);
    EXPECT_TRUE(mainStrip->fader->IsEnabled());

    // The engine's report sets the toggle.
    mainStrip->muteToggle->SetValue(true);
    Command(mainStrip, wxEVT_TOGGLEBUTTON, mainStrip->idMute);
    EXPECT_TRUE(main->IsMuted());
    // The change comes from the channel this time, without an event from the toggle, and the
    // toggle must follow it.
    main->SetMute(false);
    EXPECT_FALSE(mainStrip->muteToggle->GetValue());

    // Back once the device runs.
    gone->Init(DummyConfig("Gone"), true);
    // The strip notices the started device on this tick: the red goes, the controls come back and
    // the tip loses its error.
    mixer->OnTimer(tick);
    EXPECT_NE(goneStrip->deviceLabel->GetBackgroundColour(), *wxRED);
    EXPECT_TRUE(goneStrip->fader->IsEnabled());
    EXPECT_EQ(goneStrip->deviceLabel->GetToolTipText(), "Dummy output (1,2)");

    // A stand-in plays in the place of a device that is not there: its controls work, its label shows the
    // dummy device in red, and the tip names the device it waits for and why that did not start.
    config.devicecaption = "Card";
    // Init returns false although the output plays, because the device asked for did not start.
    // The caption "Card" lets the checks below tell that device from the dummy one.
    EXPECT_FALSE(gone->Init(config, true));
    ASSERT_TRUE(gone->StandIn());
    mixer->OnTimer(tick);
    EXPECT_EQ(goneStrip->deviceLabel->GetLabelText(), "Dummy output (1,2)");
    EXPECT_EQ(goneStrip->deviceLabel->GetBackgroundColour(), *wxRED);
    EXPECT_TRUE(goneStrip->fader->IsEnabled());
    EXPECT_TRUE(goneStrip->recordToggle->IsEnabled());
    EXPECT_EQ(goneStrip->deviceLabel->GetToolTipText(),
              "Card (1,2) is not available!\nThe dummy output plays in its place until it is back.\n" +
                  gone->GetLastError());
    // The expected tip above is put together with the same error text, so an empty error would
    // pass unnoticed without this check.
    EXPECT_FALSE(gone->GetLastError().empty());
}

// The toggle is already pressed when the file prompt appears, so each way of not recording has to
// release it again.
TEST_F(MixerWindow, CancellingTheRecordFileLeavesTheToggleReleased)
{
    qbrAudioOutput *main = AddOutput("Main");
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelOutput>(main);
    // An empty path is what the file prompt gives when it is cancelled.
    recordingFile.clear();
    strip->recordToggle->SetValue(true);
    Command(strip, wxEVT_TOGGLEBUTTON, strip->idRecord);
    EXPECT_FALSE(strip->recordToggle->GetValue());
    EXPECT_FALSE(main->IsRecording());

    // A name without extension: the box, and the engine's report releases the toggle.
    recordingFile = "/tmp/noextension";
    strip->recordToggle->SetValue(true);
    Command(strip, wxEVT_TOGGLEBUTTON, strip->idRecord);
    EXPECT_FALSE(strip->recordToggle->GetValue());
    // One box after both tries: cancelling raises none, and the unusable name raises one.
    ASSERT_EQ(fx.boxes.size(), 1u);
    EXPECT_EQ(fx.boxes[0].caption, "Error");
}

} // namespace

namespace {

// OK in the settings of an output that stands in on the dummy device (to rename it, or only to close)
// keeps the device it stands in for: the store keeps it, and the stand-in plays on until it can start.
TEST_F(MixerWindow, OkInAStandInsSettingsKeepsItsDevice)
{
    // The list offers the stage card, so the dialog can show it as the configured device, although
    // opening it fails.
    panelHardwareConfig::listDevices = [](bool inputs) {
        std::vector<audioDeviceInfo> devices = {
            {"dummy", 0, "Dummy output", "dummy", {{0, "standard", {{0, "one"}, {1, "two"}}}}},
            {"system", 2, "Stage card", "ALSA:stage", {{0, "standard", {{0, "Channel 1"}, {1, "Channel 2"}}}}}};
        return inputs ? std::vector<audioDeviceInfo>() : devices;
    };
    auto *stage = new qbrAudioOutput("Stage");
    app.m_hardwareOutputs.push_back(stage);
    mixerChannelConfig config = DummyConfig("Stage");
    config.driver = "system";
    config.uuid = "ALSA:stage";
    config.devicecaption = "Stage card";
    // False reports the failed device, while the output itself now runs on the dummy one, as the
    // next check shows.
    ASSERT_FALSE(stage->Init(config, true));
    ASSERT_TRUE(stage->StandIn());
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelOutput>(stage);
    struct Case {
        const char *name;
        const char *caption;
    };
    // The cases build on each other: the first renames Stage to Front, and the second presses OK
    // with nothing touched, so the caption must still be Front.
    for (const Case &c : {Case{"renamed", "Front"}, Case{"only closed", "Front"}}) {
        SCOPED_TRACE(c.name);
        // Boxes are counted per case, since each OK tries the missing device again and reports it
        // once.
        fx.boxes.clear();
        const bool rename = std::string(c.name) == "renamed";
        // Captures the loop's variables by reference, which holds because the dialog runs inside
        // ShowHardwareSettings in the same turn.
        qbrAudioDialogConfigChannel::runOverride = [&](qbrAudioDialogConfigChannel &dialog) {
            if (rename) {
                dialog.panel->captionText->SetValue(c.caption);
                // A picture of the dialog for the test artifacts.
                dialog.Show();
                EXPECT_TRUE(RunUntil([&] { return dialog.IsShownOnScreen(); }));
                SaveScreenshot(&dialog, "stand-in-settings.png");
                dialog.Hide();
            }
            return int(wxID_OK);
        };
        strip->ShowHardwareSettings();
        // The store configuration names the device that was asked for, not the dummy one that
        // plays. Were the dummy stored, the output would forget its real device.
        const mixerChannelConfig stored = stage->GetStoreConfig();
        EXPECT_EQ(stored.driver, "system");
        EXPECT_EQ(stored.uuid, "ALSA:stage");
        EXPECT_EQ(stored.caption, c.caption);
        EXPECT_TRUE(stage->IsStandingIn());
        EXPECT_TRUE(stage->IsStarted()) << "the buses stood still";
        EXPECT_EQ(strip->boxSizer->GetStaticBox()->GetLabel(), c.caption);
        // The operator asked for a device that does not start: its box, as for any other output.
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].caption, "Output error");
    }
}

// OK in the settings of an output beside Main out (its bus routed to both) without a change leaves the
// output playing as it was: same settings, same streams, the bus still in its mix. A real change restarts
// it with what was chosen, and the settings not touched stay as they were.
TEST_F(MixerWindow, OkInAnOutputsSettingsKeepsItsSettings)
{
    // `channel2` is -1 for mono. The cases use different channels and rates, so a dialog that fell
    // back to defaults would fail at least one of them.
    struct Case {
        const char *name;
        const char *channelconfig;
        int channel1, channel2, samplerate;
        int newRate; // the rate item chosen for the real change
    };
    const Case cases[] = {
        {"mono right", "mono", 1, -1, 48000, 0},
        {"mono left", "mono", 0, -1, 44100, 3},
        {"stereo", "stereo", 0, 1, 96000, 1},
    };
    qbrAudioOutput *main = AddOutput("Main out");
    outputVirtual *bus = AddBus("Player", "pplayer_1");
    std::vector<qbrAudioOutput *> outputs;
    for (const Case &c : cases) {
        auto *output = new qbrAudioOutput("Monitor");
        app.m_hardwareOutputs.push_back(output);
        mixerChannelConfig config = DummyConfig(wxString("Monitor ") + c.name, c.channelconfig);
        config.channel1 = c.channel1;
        config.channel2 = c.channel2;
        config.samplerate = c.samplerate;
        // A volume away from the full 100 shows whether the dialog's configuration carries over
        // what its panel was not asked to change.
        config.volume = 64;
        ASSERT_TRUE(output->Init(config, true));
        ASSERT_TRUE(bus->ConnectOutput(unsigned(output->GetIndex())));
        outputs.push_back(output);
    }
    MakeMixer();
    // Finds the bus's split stream that feeds `output`, or 0 without a connection. It is looked up
    // again at each use, because a restart may replace the stream.
    const auto splitTo = [&](qbrAudioOutput *output) {
        for (const outputConnection &connection : bus->connections)
            if (connection.output == output)
                return connection.split;
        return HSTREAM(0);
    };
    // Counts starts and stops in the log since the last ClearLog; zero means that OK did not touch
    // the device.
    const auto restarts = [&] {
        int n = 0;
        for (const wxString &line : fx.LogLines())
            n += line.Contains("try to init output") || line.Contains("uninit of output");
        return n;
    };
    const HSTREAM mainMix = main->GetMixerStream();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        qbrAudioOutput *output = outputs[i];
        auto *strip = StripOf<audioMixerPanelOutput>(output);
        ASSERT_NE(strip, nullptr);
        // Configuration, mixer stream and label are noted before the dialog runs, as the measure
        // for "nothing changed".
        const mixerChannelConfig before = output->GetStoreConfig();
        const HSTREAM mix = output->GetMixerStream();
        const wxString label = strip->deviceLabel->GetLabel();
        fx.ClearLog();
        fx.boxes.clear();
        qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &) { return int(wxID_OK); };
        strip->ShowHardwareSettings();
        const mixerChannelConfig kept = output->GetStoreConfig();
        EXPECT_EQ(kept.channelconfig, c.channelconfig);
        EXPECT_EQ(kept.channel1, c.channel1);
        EXPECT_EQ(kept.channel2, c.channel2);
        EXPECT_EQ(kept.samplerate, c.samplerate);
        // The checks above name the field that differs; this one compares the configurations as a
        // whole.
        EXPECT_TRUE(kept == before);
        EXPECT_EQ(restarts(), 0) << "the output was not restarted";
        EXPECT_TRUE(output->IsStarted());
        // The same stream handle shows that the mix was not freed and made anew, which the
        // settings alone could not tell.
        EXPECT_EQ(output->GetMixerStream(), mix);
        // BASS gives the mixer that a source stream is plugged into, or 0 if there is none, so
        // this proves that the bus still feeds this output.
        EXPECT_EQ(BASS_Mixer_ChannelGetMixer(splitTo(output)), mix) << "the bus plays on into it";
        EXPECT_EQ(strip->deviceLabel->GetLabel().ToStdString(), label.ToStdString());
        EXPECT_TRUE(fx.boxes.empty());

        // A real change: another rate. The output restarts at that rate on its channels, the bus with it.
        qbrAudioDialogConfigChannel::runOverride = [&](qbrAudioDialogConfigChannel &dialog) {
            // The other controls are left alone, so everything but the rate has to come from what
            // the dialog was opened with.
            dialog.panel->rateChoice->SetSelection(c.newRate);
            return int(wxID_OK);
        };
        strip->ShowHardwareSettings();
        const mixerChannelConfig changed = output->GetStoreConfig();
        // The rates follow the order of the dialog's items. Item 0 takes "mono right" from 48000
        // to 44100, item 3 takes "mono left" to 96000, and item 1 takes "stereo" down to 48000.
        const int rates[] = {44100, 48000, 88200, 96000};
        EXPECT_EQ(changed.samplerate, rates[c.newRate]);
        EXPECT_EQ(output->GetSampleRate(), rates[c.newRate]);
        EXPECT_EQ(changed.channelconfig, c.channelconfig);
        EXPECT_EQ(changed.channel1, c.channel1);
        EXPECT_EQ(changed.channel2, c.channel2);
        EXPECT_EQ(changed.volume, 64);
        // The log shows what the restart really used, including the channels, such as "1 and -1
        // (mono)" for "mono right".
        EXPECT_TRUE(fx.LogHas(wxString::Format(
            "try to init output Monitor %s with driver 'dummy' and uuid 'dummy' (channels %d and %d (%s))", c.name,
            c.channel1, c.channel2, c.channelconfig)));
        EXPECT_TRUE(output->IsStarted());
        // Compared with the output's present stream and not with `mix`, since the restart may have
        // made a new one.
        EXPECT_EQ(BASS_Mixer_ChannelGetMixer(splitTo(output)), output->GetMixerStream());
        EXPECT_EQ(strip->deviceLabel->GetLabel().ToStdString(), label.ToStdString());
    }
    // Main out shares the bus with the restarted outputs, so its stream and its connection are
    // checked after all cases.
    EXPECT_EQ(main->GetMixerStream(), mainMix) << "Main out was left alone";
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(splitTo(main)), mainMix);
}

// Turns a mono output into a renamed stereo one and checks that channel and strip both follow,
// then presses OK on an unchanged input.
TEST_F(MixerWindow, HardwareSettingsReconfigureAStripsChannel)
{
    qbrAudioOutput *main = AddOutput("Main", "mono");
    MakeMixer();
    auto *strip = StripOf<audioMixerPanelOutput>(main);
    EXPECT_FALSE(strip->meterRight->IsShown());
    // The dialog opens on the stored configuration; the operator switches to stereo and renames.
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &dialog) {
        EXPECT_EQ(dialog.panel->captionText->GetValue(), "Main");
        // The dialog must open on the channel's own type. Defaults would show stereo, and the
        // switch below would prove nothing.
        EXPECT_EQ(dialog.GetConfig().channelconfig, "mono");
        dialog.panel->captionText->SetValue("Front");
        dialog.panel->typeChoice->SetSelection(1);
        // Choosing an item from code sends no event, so the handler is called by hand to make the
        // panel take over the new type.
        wxCommandEvent type(wxEVT_CHOICE, dialog.panel->idType);
        dialog.panel->OnChoice(type);
        return int(wxID_OK);
    };
    strip->ShowHardwareSettings();
    EXPECT_EQ(main->GetCaption(), "Front");
    EXPECT_EQ(main->GetChannelConfig(), "stereo");
    EXPECT_EQ(strip->boxSizer->GetStaticBox()->GetLabel(), "Front");
    EXPECT_EQ(strip->deviceLabel->GetLabel(), "Dummy output (1,2)");
    // The second meter, hidden while the output was mono, appears without the strip being made
    // again.
    EXPECT_TRUE(strip->meterRight->IsShown());

    // An input's connections are attached again; one that is still attached stays as it is.
    qbrAudioDialogConfigChannel::runOverride = [](qbrAudioDialogConfigChannel &) { return int(wxID_OK); };
    Command(mixer, wxEVT_MENU, mixer->GetAddInputId());
    ASSERT_EQ(app.GetHardwareInputs().size(), 1u);
    qbrAudioInput *input = app.GetHardwareInputs()[0];
    ASSERT_EQ(input->connections.size(), 1u);
    // Noted before the dialog, to tell a connection that stayed from one that was cut and made
    // anew.
    const HSTREAM split = input->connections[0].split;
    auto *source = StripOf<audioMixerPanelSource>(input);
    source->ShowHardwareSettings();
    ASSERT_EQ(input->connections.size(), 1u);
    EXPECT_EQ(input->connections[0].split, split);
    // The split must also still be plugged into Main's mix; an unchanged handle alone would not
    // show that the input can be heard.
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(split), main->GetMixerStream());
    EXPECT_EQ(source->deviceLabel->GetLabel(), "Dummy input (1,2)");
}

} // namespace

// The meter tick writes the counts of loaded and running streams, and follows their changes.
TEST_F(MixerWindow, TickCountsLoadedAndRunningStreams)
{
    AddOutput("Main");
    MakeMixer();
    // The starting counts are taken as they are, so the test does not depend on players that
    // already exist.
    const size_t loaded = app.players.size(), running = app.playingPlayers.size();
    wxTimerEvent tick;
    mixer->OnTimer(tick);
    EXPECT_EQ(mixer->GetStreamsText(),
              wxString::Format("Loaded streams: %d - Running streams: %d", int(loaded), int(running)));
    // Creating a player enters it among the loaded ones. It is not started, so the running count
    // stays the same.
    bassplayer *player = new bassplayer(nullptr, nullptr);
    mixer->OnTimer(tick);
    EXPECT_EQ(mixer->GetStreamsText(),
              wxString::Format("Loaded streams: %d - Running streams: %d", int(loaded + 1), int(running)));
    // Deleting the player takes it off the list, and the next tick must show the starting count
    // again.
    delete player;
    mixer->OnTimer(tick);
    EXPECT_EQ(mixer->GetStreamsText(),
              wxString::Format("Loaded streams: %d - Running streams: %d", int(loaded), int(running)));
}
