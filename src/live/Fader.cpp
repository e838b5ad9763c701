/*
 * Keeps one slider and one mixer channel in step. The attachment is held as a serial number, and
 * the channel is looked up again in the application's lists at each use, so a removed channel
 * gives null instead of a stale pointer. Filling the list, picking an entry and loading settings
 * all end in AttachSelected, which takes the serial from the selected entry. Slider moves then go
 * to the channel through OnFaderChanged, and outside changes come back through SyncToChannel.
 */
#include "live/Fader.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/ModuleFrame.h"
#include "widgets/Fader.h"

#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleFader, QuenbarModule);

namespace {

// Every channel a fader can control: buses and inputs first, then the hardware outputs.
std::vector<mixerChannel*> ListedChannels()
{
    // This order is also the order of the entries in the choice. SaveSettings stores a position in
    // it, so a different order would make stored settings select another channel.
    PellwickWXApp& app = wxGetApp();
    std::vector<mixerChannel*> channels(app.GetBuses().begin(), app.GetBuses().end());
    channels.insert(channels.end(), app.GetHardwareOutputs().begin(), app.GetHardwareOutputs().end());
    return channels;
}

mixerChannel* ChannelBySerial(unsigned long long serial)
{
    // Serial 0 stands for "nothing attached", so it never reaches the search.
    if (serial == 0)
        return nullptr;
    for (mixerChannel* candidate : ListedChannels()) {
        if (candidate->GetSerial() == serial)
            return candidate;
    }
    return nullptr;
}

} // namespace

QuenbarModuleFader::QuenbarModuleFader() = default;

QuenbarModuleFader::QuenbarModuleFader(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    SetTitle(_("Fader"));
    type = "fader";
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    channelChoice = new wxChoice(this, wxID_ANY);
    channelChoice->Bind(wxEVT_CHOICE, &QuenbarModuleFader::OnChannelSelected, this);
    sizer->Add(channelChoice, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 5);
    fader = new qbrFader(this, wxID_ANY, 50, 0, 100);
    fader->Bind(wxEVT_SLIDER, &QuenbarModuleFader::OnFaderChanged, this);
    sizer->Add(fader, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    Layout();
    paneInfo = wxAuiPaneInfo()
                   .DefaultPane()
                   .Right()
                   .Layer(100)
                   .Position(0)
                   .Caption(GetTitle())
                   .CloseButton(true)
                   .BestSize(wxSize(GetBestSize().GetWidth(), 1500))
                   .MinSize(GetBestSize());
}

mixerChannel* QuenbarModuleFader::GetChannel() const
{
    return ChannelBySerial(channelSerial);
}

void QuenbarModuleFader::AttachSelected()
{
    const int selection = channelChoice->GetSelection();
    // entrySerials runs parallel to the entries of the choice; a selection without a serial
    // detaches the module.
    if (selection == wxNOT_FOUND || static_cast<size_t>(selection) >= entrySerials.size()) {
        channel = nullptr;
        channelSerial = 0;
        return;
    }
    channel = static_cast<const mixerChannel*>(channelChoice->GetClientData(selection));
    channelSerial = entrySerials[selection];
}

void QuenbarModuleFader::FillChannelChoice()
{
    channelChoice->Clear();
    entrySerials.clear();
    // Entry 0 is the fallback when the attached channel is no longer listed. With serials 4, 7 and
    // 9 and 7 attached, entry 1 is selected; without 7 in the list, the first entry takes over.
    int selection = 0;
    for (mixerChannel* listed : ListedChannels()) {
        if (listed->GetSerial() == channelSerial)
            selection = static_cast<int>(entrySerials.size());
        channelChoice->Append(listed->GetCaption(), static_cast<void*>(listed));
        entrySerials.push_back(listed->GetSerial());
    }
    if (!entrySerials.empty())
        channelChoice->SetSelection(selection);
    // SetSelection sends no wxEVT_CHOICE, so the attachment has to be renewed by hand.
    AttachSelected();
}

void QuenbarModuleFader::OnChannelVolumeChanged(mixerChannel* changed)
{
    if (GetChannel() == changed)
        SyncToChannel();
}

void QuenbarModuleFader::SyncToChannel()
{
    mixerChannel* current = GetChannel();
    // Leaves the slider alone when it already shows the volume, as it does when the change began
    // with the slider itself.
    if (current && fader->GetValue() != current->GetVolume())
        fader->SetValue(current->GetVolume());
}

void QuenbarModuleFader::OnFaderChanged(wxCommandEvent&)
{
    // A channel removed since the last refill is gone from the lists and so never touched.
    if (mixerChannel* current = GetChannel())
        current->SetVolume(fader->GetValue());
}

void QuenbarModuleFader::OnChannelSelected(wxCommandEvent&)
{
    AttachSelected();
    SyncToChannel();
}

bool QuenbarModuleFader::LoadSettings()
{
    int position = 0;
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "selected_channel")
            position = LeadingInteger(value);
    }
    // The list must exist before a stored position can be applied to it.
    FillChannelChoice();
    // The cast also turns away negative positions: a stored -1 becomes a huge unsigned number, and
    // the selection made by FillChannelChoice stays.
    if (static_cast<unsigned>(position) < channelChoice->GetCount())
        channelChoice->SetSelection(position);
    AttachSelected();
    SyncToChannel();
    return true;
}

bool QuenbarModuleFader::SaveSettings(bool deleteOnly)
{
    ModuleRowWriter rows(wxGetApp().m_eventsetDatabase, *this, deleteOnly);
    if (!deleteOnly)
        rows.Insert("selected_channel", channelChoice ? channelChoice->GetSelection() : -1);
    return QuenbarModule::SaveSettings(deleteOnly);
}
