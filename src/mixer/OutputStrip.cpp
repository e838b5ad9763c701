/*
 * Shows one output as a strip in the mixer: device name, record and mute buttons, plugins, fader
 * and level meters. Operator input goes straight to the output through OnScroll and OnButton. In
 * the other direction UpdateMeters reads the levels and compares a state key, so that ShowState
 * repaints only after a change. The settings menu leads to reconfiguring or deleting the output.
 * After a deletion `output` is null while the window waits to be destroyed, which is why the
 * handlers check it.
 */
#include "OutputStrip.h"

#include "AudioMixer.h"
#include "ChannelDialog.h"
#include "MixerPrompts.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/PluginStrip.h"
#include "widgets/Fader.h"
#include "widgets/LevelMeter.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <algorithm>

namespace {

wxBitmap Art(const char *id)
{
    return wxArtProvider::GetBitmap(id, wxART_OTHER);
}

wxBitmapToggleButton *MakeToggle(wxWindow *parent, int id, const char *bitmap, const char *pressed, const wxString &tip)
{
    auto *button = new wxBitmapToggleButton(parent, id, Art(bitmap), wxDefaultPosition, wxSize(30, 30));
    button->SetBitmapPressed(Art(pressed));
    button->SetToolTip(tip);
    button->SetCanFocus(false); // keys after a click go to the hotkeys, not to this button
    return button;
}

} // namespace

// The output must not be null here, as the constructor reads it to set up the controls.
audioMixerPanelOutput::audioMixerPanelOutput(wxWindow *parent, qbrAudioOutput *shown)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"), output(shown)
{
    SetLabel("Output-Panel");
    // Each strip gets its own ids, which the shared handlers compare to tell the controls and menu
    // items apart.
    idFader = NewControlId();
    idRecord = NewControlId();
    idSettings = NewControlId();
    idDeleteOutput = NewControlId();
    idHardwareSettings = NewControlId();
    idMute = NewControlId();

    // PopupMenu does not take ownership, so the strip keeps the menu for its lifetime and the
    // destructor deletes it.
    menu = new wxMenu;
    menu->Append(idHardwareSettings, _("Hardware settings"));
    menu->Append(idDeleteOutput, _("Delete output"));

    boxSizer = new wxStaticBoxSizer(wxVERTICAL, this, output->GetCaption());
    const wxString name = output->GetDisplayName();
    // The small fixed width together with the ellipsis keeps a long device name from widening the
    // strip. The sizer stretches the label, and the tooltip holds the full text.
    deviceLabel = new wxStaticText(this, wxID_ANY, name, wxDefaultPosition, wxSize(10, -1),
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    deviceLabel->SetToolTip(name);
    deviceLabel->SetFont(GetFont().Smaller().Smaller());
    boxSizer->Add(deviceLabel, 0, wxEXPAND | wxALL, 5);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    recordToggle =
        MakeToggle(this, idRecord, "record_16", "record_active_16", _("Push the button to record the output to file"));
    recordToggle->SetValue(output->IsRecording());
    muteToggle =
        MakeToggle(this, idMute, "mute_16", "mute_active_16", _("Use this button to mute or unmute the channel"));
    muteToggle->SetValue(output->IsMuted());
    auto *settings = new wxBitmapButton(this, idSettings, Art("settings_16"), wxDefaultPosition, wxSize(30, 30));
    settings->SetCanFocus(false);
    settings->SetToolTip(_("Change the device settings of the output or delete it here."));
    buttons->Add(recordToggle, 0, wxALL, 5);
    buttons->Add(muteToggle, 0, wxALL, 5);
    buttons->Add(settings, 0, wxALL, 5);
    buttons->AddStretchSpacer();
    boxSizer->Add(buttons, 0, wxEXPAND);

    pluginSlot = new wxBoxSizer(wxVERTICAL);
    boxSizer->Add(pluginSlot, 0, wxEXPAND);
    pluginStrip = new audioPluginsPanel(this, output);
    pluginSlot->Add(pluginStrip, 0, wxEXPAND);

    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // The 70 is only a starting value; the output's own volume replaces it below.
    fader = new qbrFader(this, idFader, 70, 0, 100);
    fader->SetMinSize(wxSize(-1, 150));
    row->Add(fader, 0, wxEXPAND | wxALL, 5);
    meterLeft = new levelMeterVertical(this, wxID_ANY);
    meterLeft->SetMinSize(wxSize(8, -1));
    meterLeft->SetToolTip(_("The current level of the left channel"));
    row->Add(meterLeft, 0, wxEXPAND | wxTOP | wxBOTTOM | wxLEFT, 5);
    row->AddSpacer(2);
    meterRight = new levelMeterVertical(this, wxID_ANY);
    meterRight->SetMinSize(wxSize(8, -1));
    meterRight->SetToolTip(_("The current level of the right channel"));
    row->Add(meterRight, 0, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 5);
    boxSizer->Add(row, 1);

    fader->SetValue(output->GetVolume());
    SetSizer(boxSizer);
    boxSizer->SetSizeHints(this);
    // The first meter tick shows the output's state.
    shownState = "?";
    // A mono output has a single level, so only the left meter is shown.
    if (output->GetChannelConfig() == "mono")
        meterRight->Hide();
    Layout();

    // All scroll events lead to one handler, so the volume follows while the fader is being
    // dragged and not just on release.
    Bind(wxEVT_SCROLL_TOP, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_BOTTOM, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEUP, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEDOWN, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEUP, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEDOWN, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBTRACK, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_SCROLL_CHANGED, &audioMixerPanelOutput::OnScroll, this);
    Bind(wxEVT_BUTTON, &audioMixerPanelOutput::OnButton, this);
    Bind(wxEVT_TOGGLEBUTTON, &audioMixerPanelOutput::OnButton, this);
    // Choices from the popup menu arrive as menu events and share OnButton with the buttons.
    Bind(wxEVT_MENU, &audioMixerPanelOutput::OnButton, this);
}

audioMixerPanelOutput::~audioMixerPanelOutput()
{
    delete menu;
}

void audioMixerPanelOutput::ShowState()
{
    const bool playing = output->IsStarted();
    const bool standingIn = output->IsStandingIn();
    const wxString name = output->GetDisplayName();
    shownAvailable = playing;
    // Remembered so that the next UpdateMeters finds the same key and does not repaint again.
    shownState = StateKey();
    if (deviceLabel->GetLabelText() != name)
        deviceLabel->SetLabelText(name);
    deviceLabel->SetBackgroundColour(playing && !standingIn ? GetBackgroundColour() : *wxRED);
    // Mute and settings stay usable on a stopped output, so the operator can still reconfigure or
    // delete it.
    fader->Enable(playing);
    recordToggle->Enable(playing);
    if (pluginStrip)
        pluginStrip->Enable(playing);
    // What the watchdog found: the device asked for, why it does not play, and who plays instead.
    wxString tip = name;
    if (!playing || standingIn) {
        const mixerChannelConfig asked = output->GetStoreConfig();
        tip = mixerChannel::DisplayName(asked.devicecaption, asked.channelconfig, asked.channel1, asked.channel2) +
              " " + _("is not available!");
        if (standingIn)
            tip += "\n" + wxString(_("The dummy output plays in its place until it is back."));
        if (!output->GetLastError().empty())
            tip += "\n" + output->GetLastError();
    }
    deviceLabel->SetToolTip(tip);
    deviceLabel->Refresh();
}

wxString audioMixerPanelOutput::StateKey() const
{
    // Joins what ShowState displays into one string to compare. It starts with a digit, so the
    // initial "?" never matches and the first update always paints.
    return wxString::Format("%d %d ", output->IsStarted(), output->IsStandingIn()) + output->GetDisplayName() + "\n" +
           output->GetLastError();
}

void audioMixerPanelOutput::UpdateMeters()
{
    if (!output)
        return;
    // The comparison is made on each call, but the label, colours and tooltip are touched only
    // when something differs.
    if (StateKey() != shownState)
        ShowState();
    meterLeft->SetValue(output->GetLevel(1));
    if (output->GetChannelConfig() == "stereo")
        meterRight->SetValue(output->GetLevel(2));
}

void audioMixerPanelOutput::SyncVolume()
{
    // Brings a volume that was set elsewhere to the fader, and leaves the fader alone when it
    // already agrees.
    if (output && fader->GetValue() != output->GetVolume())
        fader->SetValue(output->GetVolume());
}

void audioMixerPanelOutput::OnScroll(wxScrollEvent &event)
{
    // Scroll events from other children may also travel up to this panel, so only the fader's id
    // counts.
    if (event.GetId() == idFader && output)
        output->SetVolume(event.GetPosition());
}

void audioMixerPanelOutput::OnButton(wxCommandEvent &event)
{
    const int id = event.GetId();
    if (!output)
        return;
    if (id == idMute) {
        // Inverts the output's own state instead of reading the button.
        output->SetMute(!output->IsMuted());
    } else if (id == idRecord) {
        if (output->IsRecording()) {
            output->StopRecording();
        } else {
            // The click has already pressed the button in. If the operator cancels the file
            // prompt, it is released again because no recording starts.
            const wxString file = MixerPrompts::recordingFile(GetGrandParent());
            if (file.empty())
                recordToggle->SetValue(false);
            else
                output->StartRecording(file);
        }
    } else if (id == idSettings) {
        // The item chosen comes back to this function as a menu event with one of the two ids
        // below.
        PopupMenu(menu);
    } else if (id == idHardwareSettings) {
        ShowHardwareSettings();
    } else if (id == idDeleteOutput) {
        DeleteOutput();
    }
}

void audioMixerPanelOutput::ShowHardwareSettings()
{
    qbrAudioDialogConfigChannel dialog(this, 0, output, nullptr);
    if (dialog.Run() != wxID_OK)
        return;
    // OK without a change: an output playing on its device plays on undisturbed.
    if (dialog.Unchanged() && output->IsStarted() && !output->IsStandingIn())
        return;
    // Read before Init, which may change this state.
    const bool wasStandingIn = output->IsStandingIn();
    // A stand-in whose device is still not there goes on standing in, for the device as now configured.
    if (!output->Init(dialog.GetConfig(), false) && wasStandingIn)
        output->StandIn();
    boxSizer->GetStaticBox()->SetLabelText(output->GetCaption());
    // Updates the strip at once instead of waiting for the next meter update.
    ShowState();
    meterRight->Show(output->GetChannelConfig() != "mono");
    Layout();
    // The cast gives null when the strip does not sit inside a mixer, and the routing is then left
    // alone.
    if (auto *mixer = dynamic_cast<audioMixer *>(GetGrandParent()))
        mixer->RefreshRouting();
}

void audioMixerPanelOutput::DeleteOutput()
{
    PellwickWXApp &app = wxGetApp();
    // At least one output has to remain, so the last one is refused before the question is asked.
    if (app.m_hardwareOutputs.size() < 2) {
        MixerPrompts::ask(_("You cannot delete the only one output from the system!"), "Message", wxOK);
        return;
    }
    if (MixerPrompts::ask(_("Do you really want to delete this output?"), _("Sure?"), wxYES_NO | wxICON_QUESTION) !=
        wxYES)
        return;
    // Looked up only after the answer, so the iterator is fresh. An output that is not in the list
    // is not deleted.
    auto it = std::find(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output);
    if (it == app.m_hardwareOutputs.end())
        return;
    auto *mixer = dynamic_cast<audioMixer *>(GetGrandParent());
    // The timer rests while connections, list and strip are taken apart, and starts again at the
    // end.
    if (mixer)
        mixer->StopTimer();
    // Every bus lets go of the output before it is deleted, so that none keeps a connection to a
    // freed object.
    for (outputVirtual *source : app.GetBuses())
        source->DisconnectOutput(output);
    app.m_hardwareOutputs.erase(it);
    qbrAudioOutput *gone = output;
    // Cleared before the delete, so that a call reaching this strip meanwhile finds null and
    // returns.
    output = nullptr;
    delete gone;
    // The strip goes once this handler has returned; until then the mixer no longer sees it.
    SetLabel(wxString());
    // Hidden at once so that the mixer's layout below closes the gap.
    Hide();
    // This code runs from a menu event of this very window, with PopupMenu still on the stack, so
    // destroying it here would pull it away from under its callers.
    CallAfter([this] { Destroy(); });
    if (mixer) {
        mixer->Layout();
        mixer->RefreshRouting();
        mixer->StartTimer();
    }
}
