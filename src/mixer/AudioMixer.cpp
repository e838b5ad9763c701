/*
 * Shows a strip for each source and output and keeps the strips in step with the audio engine. The
 * constructor builds strips for the channels that already exist and then registers as a channel
 * listener, so that later reports arrive through the On... and Refresh... methods. A timer tick
 * updates meters and stream counts and adapts its own rate to whether the mixer is visible. No
 * separate strip list is kept: methods search the children of the two areas, mostly by window
 * label, which is why removing a strip also clears its label. The toolbar's commands create new
 * channels and hand them to the application's lists.
 */
#include "AudioMixer.h"

#include "ChannelDialog.h"
#include "MixerLogic.h"
#include "OutputStrip.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "SourceStrip.h"

#include <wx/artprov.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/thread.h>
#include <wx/toolbar.h>

#include <algorithm>

// Lets wxWidgets create the class by name through the default constructor, which builds no
// windows. The area pointers are then null, hence the null tests in several methods.
wxIMPLEMENT_DYNAMIC_CLASS(audioMixer, QuenbarModule);

namespace {

constexpr int kMeterMs = 100;
// A mixer that is not on screen only keeps its device states current, and looks whether it is shown.
constexpr int kHiddenMs = 500;
// Labelled compares these with the child windows' labels, so they must equal the labels the strips
// carry.
const char *const kOutputMarker = "Output-Panel";
const char *const kSourceMarker = "Input-Panel";

// Strips that a deletion has hidden and relabelled are no longer seen.
template <typename Strip> std::vector<Strip *> Labelled(wxWindow *area, const char *marker)
{
    // Collected into a separate vector, so callers may relabel or hide strips while looping over
    // the result.
    std::vector<Strip *> strips;
    if (!area)
        return strips;
    for (wxWindow *child : area->GetChildren())
        if (child->GetLabel() == marker)
            if (auto *strip = dynamic_cast<Strip *>(child))
                strips.push_back(strip);
    return strips;
}

} // namespace

audioMixer::audioMixer() = default;

audioMixer::audioMixer(wxWindow *parent, int instance) : QuenbarModule(parent, instance)
{
    title = _("Audio mixer");
    type = "mixer";
    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(mainSizer);

    auto *toolbar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTB_HORIZONTAL | wxTB_TEXT | wxTB_HORZ_LAYOUT, "toolbar");
    idAddInput = NewControlId();
    idAddOutput = NewControlId();
    toolbar->AddTool(idAddInput, _("Add input"), wxArtProvider::GetBitmap("microphone_16", wxART_OTHER),
                     _("Add an external input here"));
    toolbar->AddStretchableSpace();
    infoText = new wxStaticText(toolbar, wxID_ANY, _("System information"));
    // The text stays hidden but is still written by OnTimer and read by GetStreamsText.
    infoText->Hide();
    toolbar->AddTool(idAddOutput, _("Add output"), wxArtProvider::GetBitmap("jack_16", wxART_OTHER),
                     _("Add hardware or virtual outputs here"));
    toolbar->Realize();
    mainSizer->Add(toolbar, 0, wxEXPAND);
    mainSizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    channelsSizer = new wxBoxSizer(wxHORIZONTAL);
    mainSizer->Add(channelsSizer, 1, wxEXPAND);

    sourcesArea = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    // One pixel per step sideways; the zero turns vertical scrolling off.
    sourcesArea->SetScrollRate(1, 0);
    sourcesSizer = new wxBoxSizer(wxHORIZONTAL);
    sourcesArea->SetSizer(sourcesSizer);
    // Proportion 1 gives the sources all spare width, while the outputs, added with 0 below, keep
    // the width they need.
    channelsSizer->Add(sourcesArea, 1, wxEXPAND);
    for (outputVirtual *source : wxGetApp().GetBuses())
        sourcesSizer->Add(new audioMixerPanelSource(sourcesArea, source), 1, wxEXPAND | wxALL, 5);
    channelsSizer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
                       wxEXPAND | wxALL, 5);

    outputsArea = new wxPanel(this, wxID_ANY);
    outputsSizer = new wxBoxSizer(wxHORIZONTAL);
    outputsArea->SetSizer(outputsSizer);
    for (qbrAudioOutput *output : wxGetApp().GetHardwareOutputs())
        outputsSizer->Add(new audioMixerPanelOutput(outputsArea, output), 1, wxEXPAND | wxALL, 5);
    channelsSizer->Add(outputsArea, 0, wxEXPAND);

    SetSizerAndFit(mainSizer);
    Layout();

    // The toolbar's commands reach the mixer as its child's events.
    Bind(wxEVT_MENU, &audioMixer::OnToolbar, this);
    meterTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &audioMixer::OnTimer, this);
    meterTimer.Start(kMeterMs);

    paneInfo = wxAuiPaneInfo().Float().Hide().Caption(title).CloseButton(true).MinSize(GetMinSize());
    // Registered last, when the areas and sizers that the reports use exist.
    wxGetApp().channelListeners.Add(this);
}

audioMixer::~audioMixer()
{
    meterTimer.Stop();
    // A mixer destroyed after the application object has no listener list left to leave.
    if (wxTheApp)
        wxGetApp().channelListeners.Remove(this);
}

void audioMixer::OnBusRemoved(outputVirtual *bus)
{
    // With the timer stopped, no tick can update meters while the strip is being detached from its
    // bus.
    StopTimer();
    RemoveSourcePanel(bus);
    StartTimer();
}

wxSize audioMixer::DoGetBestSize() const
{
    // Every source strip side by side, rather than the few pixels the scrolled area asks for.
    wxSize best = QuenbarModule::DoGetBestSize();
    // Swaps the scrolled area's own width for the full width of its strips. If the strips need 800
    // pixels and the area asks for 20, 780 are added; the maximum keeps the result from shrinking.
    if (sourcesArea && sourcesSizer)
        best.x += std::max(0, sourcesSizer->CalcMin().x - sourcesArea->GetBestSize().x);
    return best;
}

std::vector<wxWindow *> audioMixer::OutputStrips() const
{
    const auto strips = Labelled<audioMixerPanelOutput>(outputsArea, kOutputMarker);
    return std::vector<wxWindow *>(strips.begin(), strips.end());
}

std::vector<wxWindow *> audioMixer::SourceStrips() const
{
    const auto strips = Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker);
    return std::vector<wxWindow *>(strips.begin(), strips.end());
}

void audioMixer::OnTimer(wxTimerEvent &)
{
    for (auto *strip : Labelled<audioMixerPanelOutput>(outputsArea, kOutputMarker))
        strip->UpdateMeters();
    for (auto *strip : Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker))
        strip->UpdateMeters();
    if (streamsFormat.empty())
        streamsFormat = _("Loaded streams: %d - Running streams: %d");
    const wxString streams = wxString::Format(streamsFormat, static_cast<int>(wxGetApp().players.size()),
                                              static_cast<int>(wxGetApp().playingPlayers.size()));
    // Setting an unchanged label would cause needless redrawing on every tick.
    if (infoText->GetLabel() != streams)
        infoText->SetLabel(streams);
    const bool shown = IsShownOnScreen();
    for (auto *strip : Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker))
        strip->FollowShown(shown);
    // Hiding the mixer moves the timer from 100 to 500 ms at the next tick. After it is shown
    // again, up to half a second can pass before the fast rate returns.
    const int wanted = shown ? kMeterMs : kHiddenMs;
    // OnTimer can also be called directly, and the running test keeps such a call from restarting
    // a timer that StopTimer halted. Comparing intervals avoids a restart on every tick.
    if (meterTimer.IsRunning() && meterTimer.GetInterval() != wanted)
        meterTimer.Start(wanted);
}

wxString audioMixer::GetStreamsText() const
{
    return infoText->GetLabel();
}

void audioMixer::HandleCommand(qbrModuleCommand command)
{
    const auto &outputs = wxGetApp().GetHardwareOutputs();
    size_t index = 0;
    int percent = 0;
    // The number of outputs goes to the parser because the index is used without a further check.
    // A command it does not accept changes nothing.
    if (ParseVolumeOutputCommand(command, outputs.size(), index, percent))
        outputs[index]->SetVolume(percent);
}

void audioMixer::SetRecordState(mixerChannel *channel, bool recording)
{
    // Toggles change on the GUI thread only.
    if (!wxIsMainThread()) {
        // Queues the same call for the GUI thread, where it passes the test above. The channel
        // pointer is then only compared with the strips' outputs, not read through.
        CallAfter([this, channel, recording] { SetRecordState(channel, recording); });
        return;
    }
    if (!outputsArea)
        return;
    for (wxWindow *child : outputsArea->GetChildren())
        if (auto *strip = dynamic_cast<audioMixerPanelOutput *>(child))
            if (strip->output && strip->output == channel)
                strip->recordToggle->SetValue(recording);
}

void audioMixer::SetMuteState(mixerChannel *channel, bool muted)
{
    if (!outputsArea)
        return;
    for (wxWindow *child : outputsArea->GetChildren())
        if (auto *strip = dynamic_cast<audioMixerPanelOutput *>(child))
            if (strip->output && strip->output == channel)
                strip->muteToggle->SetValue(muted);
    // This walks all children, including strips awaiting destruction. RemoveSourcePanel has set
    // their source to null, and the null test keeps even a null channel from matching them.
    for (wxWindow *child : sourcesArea->GetChildren())
        if (auto *strip = dynamic_cast<audioMixerPanelSource *>(child))
            if (strip->source && strip->source == channel)
                strip->muteToggle->SetValue(muted);
}

void audioMixer::RefreshChannelPanels(mixerChannel *channel)
{
    // The caller passes only the base type, so both kinds of strip are searched for the channel.
    for (auto *strip : Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker))
        if (strip->source == channel)
            strip->SyncVolume();
    for (auto *strip : Labelled<audioMixerPanelOutput>(outputsArea, kOutputMarker))
        if (strip->output == channel)
            strip->SyncVolume();
}

void audioMixer::RefreshRouting()
{
    for (auto *strip : Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker))
        strip->UpdateRoutingList();
}

void audioMixer::AddSourcePanel(outputVirtual *source)
{
    sourcesSizer->Add(new audioMixerPanelSource(sourcesArea, source), 1, wxEXPAND | wxALL, 5);
    // Recomputes the scrollable width, so the scrollbar reaches the new strip.
    sourcesArea->FitInside();
    Layout();
}

void audioMixer::RemoveSourcePanel(mixerChannel *channel)
{
    for (auto *strip : Labelled<audioMixerPanelSource>(sourcesArea, kSourceMarker)) {
        if (strip->source != channel)
            continue;
        // The strip may be running the handler that got here: it goes after that handler.
        strip->source = nullptr;
        // A timer still running could fire for a strip that no longer has a source, in the time
        // before it is destroyed.
        strip->blinkTimer.Stop();
        // Without its label the strip is passed over by Labelled, so ticks and refreshes skip it
        // although it is still a child.
        strip->SetLabel(wxString());
        strip->Hide();
        strip->CallAfter([strip] { strip->Destroy(); });
    }
    // Sizers give hidden windows no room, so the gap closes now and not only when the strip is
    // destroyed.
    sourcesArea->FitInside();
    Layout();
}

void audioMixer::StopTimer()
{
    meterTimer.Stop();
}

void audioMixer::StartTimer()
{
    // Starts at the fast rate even for a hidden mixer; its first tick then slows it down.
    meterTimer.Start(kMeterMs);
}

void audioMixer::AddOutputPanel(qbrAudioOutput *output)
{
    outputsSizer->Add(new audioMixerPanelOutput(outputsArea, output), 1, wxEXPAND | wxALL, 5);
    outputsArea->Layout();
    Layout();
}

void audioMixer::OnToolbar(wxCommandEvent &event)
{
    if (event.GetId() == idAddOutput)
        AddOutput();
    else if (event.GetId() == idAddInput)
        AddInput();
}

void audioMixer::AddOutput()
{
    qbrAudioDialogConfigChannel dialog(this, 0, nullptr, nullptr);
    if (dialog.Run() != wxID_OK)
        return;
    const mixerChannelConfig config = dialog.GetConfig();
    auto *output = new qbrAudioOutput(config.caption);
    // Until Init succeeds nothing else knows the output, so deleting it here is enough.
    if (!output->Init(config, false)) {
        delete output;
        return;
    }
    // The application's list holds the pointer from here on. It is appended before RefreshRouting,
    // so the sources' routing lists are rebuilt with the new output already present.
    wxGetApp().m_hardwareOutputs.push_back(output);
    AddOutputPanel(output);
    RefreshRouting();
    Layout();
}

void audioMixer::AddInput()
{
    qbrAudioDialogConfigChannel dialog(this, 1, nullptr, nullptr);
    if (dialog.Run() != wxID_OK)
        return;
    const mixerChannelConfig config = dialog.GetConfig();
    auto *input = new qbrAudioInput(config.caption);
    if (!input->Init(config, false)) {
        delete input;
        return;
    }
    PellwickWXApp &app = wxGetApp();
    // Inputs are numbered by their place in the list: a new one takes the next number.
    input->routeKey = wxString::Format("inputs/%zu", app.m_hardwareInputs.size());
    app.m_hardwareInputs.push_back(input);
    // No strip is made directly here, unlike in AddOutput; source strips added later come through
    // OnBusAdded.
    app.AddVirtualOutput(input);
    Layout();
}
