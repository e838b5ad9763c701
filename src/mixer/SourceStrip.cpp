/*
 * Builds one mixer column from the state of its source and writes the user's changes straight back
 * to that source through the event handlers. UpdateMeters and SyncVolume work the other way: when
 * called, they copy levels, availability and volume from the source into the controls. Input()
 * separates a hardware input from a bus, and OnButton reaches the hardware settings and the
 * deletion only when it returns an input. A timer of the strip's own drives the talkover blink and
 * relies on shownAvailable, which UpdateMeters keeps current.
 */
#include "SourceStrip.h"

#include "AudioMixer.h"
#include "ChannelDialog.h"
#include "MixerLogic.h"
#include "MixerPrompts.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/PluginStrip.h"
#include "widgets/Fader.h"
#include "widgets/LevelMeter.h"

#include <bassmix.h>

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/tooltip.h>

#include <algorithm>

namespace {

// Half a blink: OnTimer flips the colour once per tick, so a full cycle of red and plain takes
// 1000 ms.
constexpr int kBlinkMs = 500;

// An id that no registered art provider knows yields an invalid bitmap, so the application's
// provider has to be in place before a strip is built.
wxBitmap Art(const char *id)
{
    return wxArtProvider::GetBitmap(id, wxART_OTHER);
}

} // namespace

// The source must not be null here: the caption, mute state and pan are read from it without a
// check, while the handlers and update methods return early on null.
audioMixerPanelSource::audioMixerPanelSource(wxWindow *parent, outputVirtual *shown)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"), source(shown)
{
    SetLabel("Input-Panel");
    // Every strip gets ids of its own, because the handlers are bound without an id and tell the
    // controls apart by comparing the event's id with these.
    idFader = NewControlId();
    idBalance = NewControlId();
    idRouting = NewControlId();
    idTalkover = NewControlId();
    idBlinkTimer = NewControlId();
    idSettings = NewControlId();
    idDeleteInput = NewControlId();
    idHardwareSettings = NewControlId();
    idMute = NewControlId();

    // A popup menu belongs to no menu bar or window that would free it, so the strip owns it until
    // the destructor.
    menu = new wxMenu;
    menu->Append(idHardwareSettings, _("Hardware settings"));
    menu->Append(idDeleteInput, _("Delete input"));

    boxSizer = new wxStaticBoxSizer(wxVERTICAL, this, source->GetCaption());
    // The small base width keeps long output names from widening the strip; wxEXPAND stretches the
    // list to the column afterwards.
    routingList = new wxCheckListBox(this, idRouting, wxDefaultPosition, wxSize(20, -1), 0, nullptr, 0,
                                     wxDefaultValidator, "listBox");
    routingList->SetToolTip(_("Choose the outputs where you want to play out the channel here."));
    boxSizer->Add(routingList, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    muteToggle = new wxBitmapToggleButton(this, idMute, Art("mute_16"), wxDefaultPosition, wxSize(30, 30));
    muteToggle->SetBitmapPressed(Art("mute_active_16"));
    muteToggle->SetToolTip(_("Use this button to mute or unmute the channel"));
    muteToggle->SetValue(source->IsMuted());
    settingsButton = new wxBitmapButton(this, idSettings, Art("settings_16"), wxDefaultPosition, wxSize(30, 30));
    settingsButton->SetToolTip(_("Change the device settings of the input or delete it here"));
    // Keys after a click go to the hotkeys, not to these buttons.
    muteToggle->SetCanFocus(false);
    settingsButton->SetCanFocus(false);
    buttons->Add(muteToggle, 0, wxALL, 5);
    buttons->Add(settingsButton, 0, wxALL, 5);
    buttons->AddStretchSpacer();
    boxSizer->Add(buttons, 0, wxEXPAND);

    // This sizer holds the place between the buttons and the talkover box, so the effects' strip
    // can be exchanged without disturbing the order of the column.
    pluginSlot = new wxBoxSizer(wxVERTICAL);
    boxSizer->Add(pluginSlot, 0, wxEXPAND);
    pluginStrip = new audioPluginsPanel(this, source);
    pluginSlot->Add(pluginStrip, 0, wxEXPAND);

    // The box keeps the width of its wider label: a label wider than the room the sizer gave makes the
    // toolkit lay the box out below its minimum on every redraw, and the label goes unseen.
    talkoverCheck = new wxCheckBox(this, idTalkover, _("Talkover active!"));
    // Measured while the box still carries the active label, so both widths come from the same
    // control and font.
    const wxSize activeSize = talkoverCheck->GetBestSize();
    talkoverCheck->SetLabel(_("Enable Talkover"));
    // Drops the cached size, as the next call could otherwise still report that of the active
    // label.
    talkoverCheck->InvalidateBestSize();
    wxSize boxSize = talkoverCheck->GetBestSize();
    // IncTo takes the larger value per dimension: 105x20 raised to 120x18 gives 120x20.
    boxSize.IncTo(activeSize);
    talkoverCheck->SetMinSize(boxSize);
    talkoverCheck->SetToolTip(_("Choose whether talkover should be allowed on this channel"));
    boxSizer->Add(talkoverCheck, 0, wxALL, 5);

    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // The 70 is only a placeholder; the source's volume replaces it before the handlers are bound.
    fader = new qbrFader(this, idFader, 70, 0, 100);
    fader->SetMinSize(wxSize(-1, 80));
    row->Add(fader, 0, wxEXPAND | wxALL, 5);
    meterLeft = new levelMeterVertical(this, wxID_ANY);
    meterLeft->SetMinSize(wxSize(8, -1));
    meterLeft->SetToolTip(_("The current level of the left channel"));
    row->Add(meterLeft, 1, wxEXPAND | wxTOP | wxBOTTOM | wxLEFT, 5);
    row->AddSpacer(2);
    meterRight = new levelMeterVertical(this, wxID_ANY);
    meterRight->SetMinSize(wxSize(8, -1));
    meterRight->SetToolTip(_("The current level of the right channel"));
    row->Add(meterRight, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 5);
    boxSizer->Add(row, 1);

    balanceSlider = new wxSlider(this, idBalance, 50, 0, 100, wxDefaultPosition, wxSize(20, -1),
                                 wxSL_HORIZONTAL | wxSL_INVERSE, wxDefaultValidator, "slider");
    // The slider takes ownership of the tip. The pointer is kept so that OnScroll can change the
    // text in place, and it would dangle if the slider were given another wxToolTip object.
    balanceTip = new wxToolTip(_("centered"));
    balanceSlider->SetToolTip(balanceTip);
    boxSizer->Add(balanceSlider, 0, wxEXPAND | wxALL, 5);

    const wxString name = DisplayName();
    // A long name is cut with an ellipsis instead of widening the strip, which is why the tool tip
    // repeats it in full.
    deviceLabel = new wxStaticText(this, wxID_ANY, name, wxDefaultPosition, wxSize(20, -1),
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE, "staticText");
    deviceLabel->SetToolTip(name);
    deviceLabel->SetFont(GetFont().Smaller().Smaller());
    boxSizer->Add(deviceLabel, 0, wxEXPAND | wxALL, 5);

    const float pan = source->GetPan();
    balanceTip->SetTip(BalanceText(pan));
    balanceSlider->SetValue(BalanceFromPan(pan));
    talkoverCheck->SetValue(source->talkoverAllowed);
    fader->SetValue(source->GetVolume());
    SetSizer(boxSizer);
    // The minimum size is taken while the right meter and the settings button are still visible,
    // so hiding them below does not make this strip narrower than others.
    boxSizer->SetSizeHints(this);
    // Stores the opposite of the real state to force the first UpdateMeters to act. A started
    // input stores false, the update then finds false != true and sets the label, tips and
    // controls.
    if (qbrAudioInput *input = Input())
        shownAvailable = !input->IsStarted();
    if (source->GetChannelConfig() == "mono")
        meterRight->Hide();
    // Both menu entries apply to hardware inputs only, so a bus gets no button to open the menu.
    if (!source->isInput)
        settingsButton->Hide();
    Layout();
    UpdateRoutingList();
    // The timer reports to this panel under the id that OnTimer checks.
    blinkTimer.SetOwner(this, idBlinkTimer);
    blinkTimer.Start(kBlinkMs);

    // Scroll events are command events and climb from the child controls to this panel, so one
    // binding per type serves both fader and balance. A single drag can deliver its final position
    // more than once, through tracking, release and change.
    Bind(wxEVT_SCROLL_TOP, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_BOTTOM, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEUP, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEDOWN, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEUP, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEDOWN, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBTRACK, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_SCROLL_CHANGED, &audioMixerPanelSource::OnScroll, this);
    Bind(wxEVT_CHECKLISTBOX, &audioMixerPanelSource::OnRoutingCheck, this);
    Bind(wxEVT_CHECKBOX, &audioMixerPanelSource::OnTalkoverCheck, this);
    Bind(wxEVT_TIMER, &audioMixerPanelSource::OnTimer, this);
    Bind(wxEVT_BUTTON, &audioMixerPanelSource::OnButton, this);
    Bind(wxEVT_TOGGLEBUTTON, &audioMixerPanelSource::OnButton, this);
    // Entries picked in the popup menu arrive in the same handler as the buttons.
    Bind(wxEVT_MENU, &audioMixerPanelSource::OnButton, this);
}

audioMixerPanelSource::~audioMixerPanelSource()
{
    // Stopped first so that no tick can reach a strip that is being torn down.
    blinkTimer.Stop();
    delete menu;
}

qbrAudioInput *audioMixerPanelSource::Input() const
{
    // The flag is the only proof behind the static_cast, so isInput must be true for nothing but
    // qbrAudioInput objects.
    return source && source->isInput ? static_cast<qbrAudioInput *>(source) : nullptr;
}

wxString audioMixerPanelSource::DisplayName() const
{
    if (qbrAudioInput *input = Input())
        return input->GetDisplayName();
    return source ? source->GetCaption() : wxString();
}

// Rebuilds the rows in the order of the application's output list. OnRoutingCheck uses the row
// number as an index into that list, so this has to run again whenever outputs are added, removed
// or reordered.
void audioMixerPanelSource::UpdateRoutingList()
{
    if (!source)
        return;
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    routingList->Clear();
    for (const qbrAudioOutput *output : outputs)
        routingList->Append(output->GetCaption());
    for (const outputConnection &connection : source->connections) {
        // The distance to the start is the row: with outputs A, B, C a connection to C gives 2 and
        // ticks the third row. A connection to an unlisted output is skipped. Ticking by code
        // sends no event, so no connection is made twice.
        const auto it = std::find(outputs.begin(), outputs.end(), connection.output);
        if (it != outputs.end())
            routingList->Check(static_cast<unsigned>(it - outputs.begin()), true);
    }
}

void audioMixerPanelSource::FollowShown(bool shown)
{
    // A timer that already runs is left alone, since Start would begin its interval anew and
    // repeated calls could hold back the blink.
    if (shown && !blinkTimer.IsRunning())
        blinkTimer.Start(kBlinkMs);
    else if (!shown)
        blinkTimer.Stop();
}

void audioMixerPanelSource::UpdateMeters()
{
    if (!source)
        return;
    if (qbrAudioInput *input = Input()) {
        const bool started = input->IsStarted();
        // Colours, tips and enabled states are touched only when the availability or the error
        // text changed, not on every meter update.
        if (shownAvailable != started || shownError != input->GetLastError()) {
            shownAvailable = started;
            shownError = input->GetLastError();
            deviceLabel->SetBackgroundColour(started ? GetBackgroundColour() : *wxRED);
            for (wxWindow *control : {static_cast<wxWindow *>(fader), static_cast<wxWindow *>(balanceSlider),
                                      static_cast<wxWindow *>(routingList), static_cast<wxWindow *>(talkoverCheck)})
                control->Enable(started);
            if (pluginStrip)
                pluginStrip->Enable(started);
            const wxString name = DisplayName();
            // Why the device does not record, as the watchdog found it.
            wxString tip = started ? name : name + " " + _("is not available!");
            // An error text goes on a second line of the tip, below the name and the notice.
            if (!started && !shownError.empty())
                tip += "\n" + shownError;
            deviceLabel->SetToolTip(tip);
            deviceLabel->Refresh();
        }
    }
    meterLeft->SetValue(source->GetLevel(1));
    // Channel 2 is read only for "stereo"; under any other configuration the right meter keeps its
    // last value.
    if (source->GetChannelConfig() == "stereo")
        meterRight->SetValue(source->GetLevel(2));
}

// Brings volume changes made outside this strip to the fader, and leaves the fader untouched when
// the values already agree.
void audioMixerPanelSource::SyncVolume()
{
    if (source && fader->GetValue() != source->GetVolume())
        fader->SetValue(source->GetVolume());
}

void audioMixerPanelSource::OnScroll(wxScrollEvent &event)
{
    if (!source)
        return;
    if (event.GetId() == idFader) {
        source->SetVolume(event.GetPosition());
    } else if (event.GetId() == idBalance) {
        const float pan = PanFromBalance(event.GetPosition());
        source->SetPan(pan);
        // The tip is made from the pan value just set, as in the constructor, so both places word
        // the same position alike.
        balanceTip->SetTip(BalanceText(pan));
    }
}

void audioMixerPanelSource::OnRoutingCheck(wxCommandEvent &event)
{
    if (event.GetId() != idRouting || !source)
        return;
    const int item = event.GetInt();
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    // The output list may have become shorter since the rows were filled, so the row is checked
    // before it serves as an index.
    if (item < 0 || static_cast<size_t>(item) >= outputs.size())
        return;
    // The event comes after the tick has changed, so IsChecked gives the wanted new state.
    // Connecting takes the index and disconnecting the pointer, and both depend on rows and
    // outputs having the same order.
    if (routingList->IsChecked(static_cast<unsigned>(item)))
        source->ConnectOutput(static_cast<unsigned>(item));
    else
        source->DisconnectOutput(outputs[static_cast<size_t>(item)]);
}

void audioMixerPanelSource::OnTalkoverCheck(wxCommandEvent &event)
{
    if (event.GetId() == idTalkover && source)
        source->talkoverAllowed = talkoverCheck->GetValue();
}

void audioMixerPanelSource::OnTimer(wxTimerEvent &event)
{
    if (event.GetId() != idBlinkTimer || !source)
        return;
    // A colour of the box's own paints over its tick's fill as well, so the strip's colour is shown by
    // having none: a ticked box at rest looks ticked.
    wxString label;
    if (source->talkoverActive) {
        // The box's own colour is the blink's memory: without one it turns red, with one it goes
        // back to none, so no separate flag is needed.
        talkoverCheck->SetBackgroundColour(talkoverCheck->UseBackgroundColour() ? wxNullColour : *wxRED);
        // The permission cannot be changed by hand while talkover is running.
        talkoverCheck->Disable();
        label = _("Talkover active!");
    } else {
        // Talkover may end on a red tick, so the colour is cleared on every idle tick.
        talkoverCheck->SetBackgroundColour(wxNullColour);
        // An unavailable input keeps its controls disabled.
        talkoverCheck->Enable(shownAvailable || !Input());
        label = _("Enable Talkover");
    }
    // The label is set only when it differs, which spares a needless update twice a second.
    if (talkoverCheck->GetLabel() != label)
        talkoverCheck->SetLabel(label);
    talkoverCheck->Refresh();
}

void audioMixerPanelSource::OnButton(wxCommandEvent &event)
{
    const int id = event.GetId();
    if (!source)
        return;
    if (id == idMute) {
        // The new state is derived from the source and not from the button's pressed state.
        source->SetMute(!source->IsMuted());
    } else if (id == idSettings) {
        // PopupMenu blocks until the menu closes, and a chosen entry comes back into this handler
        // as a menu event with its own id.
        PopupMenu(menu);
    } else if (id == idHardwareSettings && Input()) {
        ShowHardwareSettings();
    } else if (id == idDeleteInput && Input()) {
        DeleteInput();
    }
}

// Needs a hardware input, as the pointer is used unchecked after the dialog; OnButton tests that
// before calling.
void audioMixerPanelSource::ShowHardwareSettings()
{
    qbrAudioInput *input = Input();
    qbrAudioDialogConfigChannel dialog(this, 1, nullptr, input);
    if (dialog.Run() != wxID_OK)
        return;
    input->Init(dialog.GetConfig(), false);
    // A new configuration can change the name, caption and channel count, so everything derived
    // from them in the constructor is set again.
    deviceLabel->SetLabelText(input->GetDisplayName());
    deviceLabel->SetToolTip(input->GetDisplayName());
    boxSizer->GetStaticBox()->SetLabelText(input->GetCaption());
    meterRight->Show(input->GetChannelConfig() != "mono");
    // Plugs each connection's split into the mixer of its output after the Init. The downmix flag
    // lets a source with more channels than the mixer be folded down, and the buffer flag keeps
    // its data readable for levels.
    for (const outputConnection &connection : input->connections)
        BASS_Mixer_StreamAddChannel(connection.output->GetMixerStream(), connection.split,
                                    BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_BUFFER);
}

void audioMixerPanelSource::DeleteInput()
{
    if (MixerPrompts::ask(_("Do you really want to delete this input?"), _("Sure?"), wxYES_NO | wxICON_QUESTION) !=
        wxYES)
        return;
    PellwickWXApp &app = wxGetApp();
    qbrAudioInput *input = Input();
    auto it = std::find(app.m_hardwareInputs.begin(), app.m_hardwareInputs.end(), input);
    // An input that is no longer in the application's list is left alone, before anything has been
    // stopped or disconnected.
    if (it == app.m_hardwareInputs.end())
        return;
    // The cast gives null when the strip sits in some other window, and the deletion then goes on
    // without a timer to stop.
    auto *mixer = dynamic_cast<audioMixer *>(GetGrandParent());
    if (mixer)
        mixer->StopTimer();
    // The order matters: the mixer's timer stops first, then the connections go, then the list
    // entry, and only then is the application told to remove the input. Nothing in between may
    // change m_hardwareInputs, or the iterator becomes invalid.
    input->DisconnectAll();
    app.m_hardwareInputs.erase(it);
    // The application removes this strip through the mixer, which lets it go after this handler.
    app.RemoveVirtualOutput(input, true);
}
