#include "streaming/Radio.h"

#include "Hotkey.h"
#include "QuenbarApp.h"
#include "QuenbarAudio.h"
#include "QuenbarLog.h"
#include "AudioHelpers.h"
#include "midi/MidiTrigger.h"
#include "streaming/StreamTexts.h"
#include "widgets/DialogHotkeySelect.h"
#include "widgets/DialogMidiTriggerSelect.h"
#include "widgets/FadeTimeChoice.h"

#include "bassmix.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wxsqlite3.h>

#include <map>
#include <mutex>

namespace {

// Stream players by their sync key; the sync thread reaches a module only through here.
std::mutex g_radiosLock;
std::map<uintptr_t, wxEvtHandler*>& Radios()
{
    static std::map<uintptr_t, wxEvtHandler*> radios;
    return radios;
}
uintptr_t g_nextKey = 1;

midiTriggerSpec SpecOf(const wxString& text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return spec;
}

} // namespace

void MetaSyncProc(HSYNC, DWORD, DWORD, void* user)
{
    std::lock_guard<std::mutex> guard(g_radiosLock);
    auto it = Radios().find(reinterpret_cast<uintptr_t>(user));
    if (it != Radios().end())
        wxQueueEvent(it->second, new wxThreadEvent(wxEVT_THREAD));
}

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleRadio, QuenbarModule);

wxBEGIN_EVENT_TABLE(QuenbarModuleRadio, QuenbarModule)
    EVT_BUTTON(wxID_ANY, QuenbarModuleRadio::OnCommand)
    EVT_TIMER(wxID_ANY, QuenbarModuleRadio::OnTimer)
    EVT_MENU(wxID_ANY, QuenbarModuleRadio::OnCommand)
wxEND_EVENT_TABLE()

QuenbarModuleRadio::QuenbarModuleRadio() = default;

QuenbarModuleRadio::QuenbarModuleRadio(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    title = _("Stream player");
    type = "radio";
    url = _("not configured");
    startId = wxNewId();
    stopId = wxNewId();
    settingsId = wxNewId();
    hotkeyMenuId = wxNewId();
    midiMenuId = wxNewId();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    infoBox = new wxStaticBoxSizer(wxVERTICAL, this, _("Information"));
    infoText = new wxStaticText(infoBox->GetStaticBox(), wxID_ANY,
                                "This is a test radio stream at hjkahdakmlamlaljkasiad\nand we all dream of a great "
                                "sound\nand hear what we hear.",
                                wxDefaultPosition, wxDefaultSize, long(wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE));
    infoBox->Add(infoText, 1, wxEXPAND | wxALL, 5);
    sizer->Add(infoBox, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    startButton = new wxButton(this, startId, "StartOrStop");
    stopButton = new wxButton(this, stopId, "StopOrStart");
    auto* settingsButton = new wxBitmapButton(this, settingsId, wxArtProvider::GetBitmap("settings_16", wxART_OTHER));
    // Keys after a click go to the hotkeys, not to these buttons.
    for (wxWindow* button : {static_cast<wxWindow*>(startButton), static_cast<wxWindow*>(stopButton)})
        button->SetCanFocus(false);
    row->Add(startButton, 1, wxEXPAND | wxALL, 5);
    row->Add(stopButton, 1, wxEXPAND | wxALL, 5);
    row->Add(settingsButton, 0, wxEXPAND | wxALL, 5);
    sizer->Add(row, 0, wxEXPAND, 0);
    startButton->SetToolTip(_("Start streaming here. Right click to set hotkey or midi trigger."));
    stopButton->SetToolTip(_("Stop streaming here. Right click to set hotkey or midi trigger."));
    settingsButton->SetToolTip(_("Set the address of the stream and the time for fades here."));
    startButton->Bind(wxEVT_RIGHT_DOWN, &QuenbarModuleRadio::OnButtonRightDown, this);
    stopButton->Bind(wxEVT_RIGHT_DOWN, &QuenbarModuleRadio::OnButtonRightDown, this);
    stopButton->Disable();
    startButton->Enable();
    SetSizer(sizer);
    Layout();
    const wxSize best = GetBestSize();
    paneInfo.DefaultPane().Right().Hide().Caption(title).CloseButton(true).MinSize(best).MaxSize(best).FloatingSize(
        best);

    Bind(wxEVT_THREAD, &QuenbarModuleRadio::OnMeta, this);
    std::lock_guard<std::mutex> guard(g_radiosLock);
    syncKey = g_nextKey++;
    Radios()[syncKey] = this;
}

QuenbarModuleRadio::~QuenbarModuleRadio()
{
    if (syncKey == 0)
        return; // made for the class registry only
    {
        std::lock_guard<std::mutex> guard(g_radiosLock);
        Radios().erase(syncKey);
    }
    timer.Stop();
    delete startTrigger;
    delete stopTrigger;
    // The stream leaves the bus before the bus goes.
    FreeStream();
    if (bus)
        wxGetApp().RemoveVirtualOutput(bus, true);
}

void QuenbarModuleRadio::FreeStream()
{
    if (!stream)
        return;
    BASS_ChannelRemoveSync(stream, metaSync);
    BASS_Mixer_ChannelRemove(stream);
    BASS_StreamFree(stream);
    stream = 0;
    metaSync = 0;
    stopping = false;
}

bool QuenbarModuleRadio::LoadSettings()
{
    stream = 0;
    bus = new outputVirtual(GetTitle());
    bus->routeKey = GetKey();
    wxGetApp().AddVirtualOutput(bus);

    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "url") {
            SetUrl(value);
        } else if (name == "fadein") {
            fadeIn = LeadingInteger(value);
        } else if (name == "fadeout") {
            fadeOut = LeadingInteger(value);
        } else if (name == "hotkey_startstream") {
            wxGetApp().SetHotkey("startstream", value, this);
        } else if (name == "hotkey_stopstream") {
            wxGetApp().SetHotkey("stopstream", value, this);
        } else if (name == "midi_trigger_startstream" && !value.empty()) {
            delete startTrigger;
            startTrigger = new midiTrigger(SpecOf(value), "startstream", this, nullptr);
        } else if (name == "midi_trigger_stopstream" && !value.empty()) {
            delete stopTrigger;
            stopTrigger = new midiTrigger(SpecOf(value), "stopstream", this, nullptr);
        }
    }
    SetStartButtonLabel(wxString());
    SetStopButtonLabel(wxString());
    stopping = false;
    timer.SetOwner(this);
    timer.Start(1000);
    UpdateInfo();
    return true;
}

bool QuenbarModuleRadio::SaveSettings(bool deleteOnly)
{
    SettingRows rows = {
        {"url", url}, {"fadein", wxString::Format("%d", fadeIn)}, {"fadeout", wxString::Format("%d", fadeOut)}};
    if (startTrigger)
        rows.push_back({"midi_trigger_startstream", MidiTriggerToString(startTrigger->spec)});
    if (stopTrigger)
        rows.push_back({"midi_trigger_stopstream", MidiTriggerToString(stopTrigger->spec)});
    WriteSettingRows(rows, deleteOnly);
    return QuenbarModule::SaveSettings(deleteOnly);
}

void QuenbarModuleRadio::SetUrl(const wxString& address)
{
    url = address;
    infoBox->GetStaticBox()->SetLabelText(address);
}

void QuenbarModuleRadio::StartStream()
{
    startButton->Disable();
    startButton->Update();
    if (stream) {
        ShowStreamMessage(wxString(_("Please stop the playing stream")) + "!", "Message", wxOK | wxCENTRE);
        UpdateInfo();
        return;
    }
    url.Replace("localhost", "127.0.0.1");
    const wxScopedCharBuffer address = url.utf8_str();
    stream = BASS_StreamCreateURL(address.data() ? address.data() : "", 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                  nullptr, nullptr);
    if (stream) {
        metaSync = BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &MetaSyncProc, reinterpret_cast<void*>(syncKey));
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0);
        BASS_Mixer_StreamAddChannel(bus->GetMixerStream(), stream, BASS_MIXER_CHAN_NORAMPIN);
        BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, 1.0f, DWORD(std::max(fadeIn, 0)));
        stopButton->Enable();
    } else {
        startButton->Enable();
        ShowStreamMessage(wxString::Format(_("Could not start stream (Error: %s)."), GetLastBassErrorText()),
                          _("Error"), wxICON_ERROR | wxOK);
    }
    UpdateInfo();
}

void QuenbarModuleRadio::StopStream(int fadeMs)
{
    if (fadeMs == -1)
        fadeMs = fadeOut;
    if (stream) {
        BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, 0, DWORD(std::max(fadeMs, 0)));
        stopping = true;
        stopButton->Disable();
    } else {
        ShowStreamMessage(wxString(_("No stream playing")) + "!", "Message", wxOK | wxCENTRE);
    }
    UpdateInfo();
}

void QuenbarModuleRadio::OnTimer(wxTimerEvent&)
{
    if (!stopping || BASS_ChannelIsSliding(stream, BASS_ATTRIB_VOL))
        return;
    FreeStream();
    startButton->Enable();
    UpdateInfo();
}

void QuenbarModuleRadio::OnMeta(wxThreadEvent&)
{
    UpdateInfo();
}

void QuenbarModuleRadio::UpdateInfo()
{
    wxString text;
    if (!stream) {
        text = _("Not streaming");
    } else {
        const char* raw = BASS_ChannelGetTags(stream, BASS_TAG_META);
        const wxString meta = raw ? wxString::FromUTF8(raw) : wxString();
        wxString line = meta.empty() ? wxString(_("No stream information available")) : IcyTitle(raw);
        float kbps = 0, hz = 0;
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_BITRATE, &kbps);
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &hz);
        if (!line.empty())
            line += "\n";
        text = line + RateLine(hz, kbps);
    }
    infoText->SetLabelText(text);
}

void QuenbarModuleRadio::SetStartButtonLabel(const wxString& text)
{
    wxString label = text.empty() ? wxString(_("Start")) : text;
    wxString extra = GetHotkey("startstream");
    if (startTrigger) {
        if (!extra.empty())
            extra += " | ";
        extra += MidiTriggerDisplayText(startTrigger->spec);
    }
    if (!extra.empty())
        label += " (" + extra + ")";
    startButton->SetLabel(PassText(label));
}

void QuenbarModuleRadio::SetStopButtonLabel(const wxString& text)
{
    wxString label = text.empty() ? wxString(_("Stop")) : text;
    wxString extra = GetHotkey("stopstream");
    if (stopTrigger) {
        if (!extra.empty())
            extra += " | ";
        extra += MidiTriggerDisplayText(stopTrigger->spec);
    }
    if (!extra.empty())
        label += " (" + extra + ")";
    stopButton->SetLabel(PassText(label));
}

void QuenbarModuleRadio::HandleCommand(qbrModuleCommand command)
{
    if (!(command.intValue == 1 || command.flag || command.floatValue == 1.0f))
        return;
    if (command.command == "startstream")
        StartStream();
    else if (command.command == "stopstream")
        StopStream(-1);
}

void QuenbarModuleRadio::OnButtonRightDown(wxMouseEvent& event)
{
    wxButton* button = event.GetId() == startId ? startButton : event.GetId() == stopId ? stopButton : nullptr;
    if (button) {
        wxMenu menu;
        menu.Append(hotkeyMenuId, _("Select hotkey"));
        menu.Append(midiMenuId, _("Select midi trigger"));
        button->PopupMenu(&menu, event.GetPosition());
    }
    event.Skip();
}

void QuenbarModuleRadio::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id == hotkeyMenuId || id == midiMenuId) {
        wxMenu* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
        wxWindow* invoker = menu ? menu->GetInvokingWindow() : nullptr;
        const bool start = invoker == startButton;
        if (!start && invoker != stopButton)
            return;
        const wxString action = start ? "startstream" : "stopstream";
        if (id == hotkeyMenuId) {
            qbrDialogHotkeySelect dialog(this);
            if (dialog.ShowModal() == wxID_OK)
                wxGetApp().SetHotkey(action, dialog.GetHotkey(), this);
        } else {
            qbrDialogMidiTriggerSelect dialog(this);
            wxGetApp().openMidiTriggerDialog = &dialog;
            if (dialog.ShowModal() == wxID_OK) {
                midiTrigger*& trigger = start ? startTrigger : stopTrigger;
                delete trigger;
                trigger = nullptr;
                const wxString text = dialog.GetTrigger();
                if (!text.empty())
                    trigger = new midiTrigger(SpecOf(text), action, this, nullptr);
            }
            wxGetApp().openMidiTriggerDialog = nullptr;
        }
        if (start)
            SetStartButtonLabel(wxString());
        else
            SetStopButtonLabel(wxString());
        return;
    }
    if (id == startId)
        StartStream();
    else if (id == stopId)
        StopStream(-1);
    else if (id == settingsId)
        EditSettings();
}

void QuenbarModuleRadio::EditSettings()
{
    wxDialog dialog(this, wxID_ANY, _("Stream player settings"), wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE, "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, _("Stream address: ")), 0, wxALL, 5);
    auto* address = new wxTextCtrl(&dialog, wxID_ANY, url);
    sizer->Add(address, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, _("Time for fade in: ")), 0, wxALL, 5);
    auto* in = new qbrFadeTimeChoice(&dialog, wxID_ANY);
    in->SetFadeTime(unsigned(std::max(fadeIn, 0)));
    sizer->Add(in, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, _("Time for fade out: ")), 0, wxALL, 5);
    auto* out = new qbrFadeTimeChoice(&dialog, wxID_ANY);
    out->SetFadeTime(unsigned(std::max(fadeOut, 0)));
    sizer->Add(out, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    dialog.SetSizerAndFit(sizer);
    dialog.Centre();
    if (dialog.ShowModal() == wxID_OK) {
        SetUrl(address->GetValue());
        fadeIn = in->GetFadeTime();
        fadeOut = out->GetFadeTime();
    }
}
