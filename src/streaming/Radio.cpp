/*
 * Plays one internet stream into a virtual output of its own and moves between idle, connecting,
 * playing and fading out. A start draws an attempt number and opens the stream on a detached
 * thread; the result waits in a locked registry entry until a queued event makes OnConnected
 * collect it on the GUI thread and fade it in. A stop either cancels the connect or starts a fade,
 * whose end the timer finds before the stream is freed. Other threads know the module only by a
 * number, so whatever arrives after its destruction finds no entry. Buttons and module commands
 * both end in StartStream and StopStream.
 */
#include "streaming/Radio.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "app/RemoteInput.h"
#include "app/WorkerThreads.h"
#include "audio/AudioHelpers.h"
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
#include <string>
#include <thread>

namespace {

// What the engine's threads may reach of a stream player: its handler and the result of its connect.
struct RadioEntry {
    // Set by the module's constructor and carried over each time the rest of the entry is reset.
    wxEvtHandler* handler = nullptr;
    uint64_t attempt = 0; // the connect the module waits for, 0 when none
    bool done = false;    // that connect came back; its stream and error wait here for the GUI thread
    // Once done is set, the entry owns this stream until OnConnected takes it or CancelConnect
    // frees it.
    HSTREAM stream = 0;
    int error = BASS_OK;
};

// Stream players by their sync key; the engine's threads reach a module only through here.
std::mutex g_radiosLock;
// Never destroyed: a connect thread may still look here while the program exits.
std::map<uintptr_t, RadioEntry>& Radios()
{
    // Only the creation is thread-safe by itself; callers hold g_radiosLock for as long as they
    // use the map or an entry.
    static auto* radios = new std::map<uintptr_t, RadioEntry>;
    return *radios;
}
// Starts at 1 because a sync key of 0 marks a module made by the default constructor. Keys are not
// reused, so a late sync cannot reach a newer module. Both counters are advanced under
// g_radiosLock.
uintptr_t g_nextKey = 1;
uint64_t g_nextAttempt = 1;

const int kConnectedEventId = 1;
const int kMetaEventId = 2;

midiTriggerSpec SpecOf(const wxString& text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return spec;
}

// Opens the stream on a thread of its own, so a slow station never holds the window; the result goes
// to the module only while it still waits for this very connect.
void OpenInBackground(uintptr_t key, uint64_t attempt, std::string address)
{
    // Everything is captured by value, as the thread outlives the call. It owns the address text,
    // so the pointer handed to the library stays valid while a slow station answers.
    std::thread([key, attempt, address = std::move(address)] {
        int error = BASS_OK;
        // A failure here is a stream that could not be opened, never the end of the program.
        const HSTREAM stream = RunWorker(
            "Opening a stream",
            [&] {
                // The mixer takes only decoding channels as sources, hence the decode flag; the
                // stream makes no sound until OnConnected plugs it in.
                const HSTREAM opened = BASS_StreamCreateURL(address.c_str(), 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                                            nullptr, nullptr);
                // The library keeps its error code per thread, so it has to be read here and
                // carried along; the GUI thread could not ask for it later.
                error = opened ? BASS_OK : BASS_ErrorGetCode();
                return opened;
            },
            [&] {
                error = BASS_ERROR_UNKNOWN;
                return HSTREAM(0);
            });
        {
            std::lock_guard<std::mutex> guard(g_radiosLock);
            auto it = Radios().find(key);
            // If attempt 7 was cancelled and attempt 8 started, the entry holds 8, and the stream
            // of 7 falls through to be freed below. The same happens when the module is gone.
            if (it != Radios().end() && it->second.attempt == attempt) {
                it->second.done = true;
                it->second.stream = stream;
                it->second.error = error;
                // Queued while the lock is held: the destructor erases the entry under the same
                // lock, so the handler cannot vanish between the lookup and this call.
                wxQueueEvent(it->second.handler, new wxThreadEvent(wxEVT_THREAD, kConnectedEventId));
                return;
            }
        }
        // The stream was not handed over, so this thread still owns it.
        if (stream)
            BASS_StreamFree(stream);
    }).detach();
}

} // namespace

// Runs on an engine thread, so it touches no window and only queues an event; OnMeta then reads
// the new tags on the GUI thread. The user value is the module's key, not a pointer.
void MetaSyncProc(HSYNC, DWORD, DWORD, void* user)
{
    std::lock_guard<std::mutex> guard(g_radiosLock);
    auto it = Radios().find(reinterpret_cast<uintptr_t>(user));
    if (it != Radios().end())
        wxQueueEvent(it->second.handler, new wxThreadEvent(wxEVT_THREAD, kMetaEventId));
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
    // The three lines of sample text give the label the size that GetBestSize measures below;
    // UpdateInfo replaces them later. Without automatic resizing the label keeps its place
    // whatever text follows.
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
    // Measured while the sample text is still in the label. The same size serves as minimum,
    // maximum and floating size, which fixes the pane.
    const wxSize best = GetBestSize();
    paneInfo.DefaultPane().Right().Hide().Caption(title).CloseButton(true).MinSize(best).MaxSize(best).FloatingSize(
        best);

    Bind(wxEVT_THREAD, &QuenbarModuleRadio::OnMeta, this, kMetaEventId);
    Bind(wxEVT_THREAD, &QuenbarModuleRadio::OnConnected, this, kConnectedEventId);
    // Registration comes last: from here on other threads can find the module, and its event
    // handlers are already bound.
    std::lock_guard<std::mutex> guard(g_radiosLock);
    syncKey = g_nextKey++;
    Radios()[syncKey].handler = this;
}

QuenbarModuleRadio::~QuenbarModuleRadio()
{
    if (syncKey == 0)
        return; // made for the class registry only
    // The connect is cancelled while the entry still exists, since CancelConnect looks it up with
    // operator[], which would insert a new one after the erase. Once the entry is gone, no thread
    // can queue another event to this handler.
    CancelConnect();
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

void QuenbarModuleRadio::CancelConnect()
{
    if (!connecting)
        return;
    // An event already queued for this connect finds 0 here, and OnConnected ignores it.
    connecting = 0;
    HSTREAM late = 0;
    {
        std::lock_guard<std::mutex> guard(g_radiosLock);
        RadioEntry& entry = Radios()[syncKey];
        // If the connect has come back, its stream lies in the entry and is freed below. If not,
        // the reset attempt number no longer matches, and the connect thread frees the stream
        // itself.
        if (entry.done)
            late = entry.stream;
        entry = RadioEntry{entry.handler};
    }
    // Freed after the lock is released, because MetaSyncProc takes the same lock on an engine
    // thread.
    if (late)
        BASS_StreamFree(late);
}

void QuenbarModuleRadio::FreeStream()
{
    if (!stream)
        return;
    // The sync and the link to the mixer are taken off while the handle is still valid. Clearing
    // the handle afterwards makes a second call do nothing and IsPlaying return false.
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

    // A missing row leaves the default in place, such as 2000 ms for each fade, and unknown names
    // are passed over.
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
            // Deleting first means that a repeated row leaves one trigger, the last one read.
            delete startTrigger;
            startTrigger = new midiTrigger(SpecOf(value), "startstream", this, nullptr);
        } else if (name == "midi_trigger_stopstream" && !value.empty()) {
            delete stopTrigger;
            stopTrigger = new midiTrigger(SpecOf(value), "stopstream", this, nullptr);
        }
    }
    // The empty text selects the default caption. The labels are built after the loop because they
    // show the hotkeys and triggers read there.
    SetStartButtonLabel(wxString());
    SetStopButtonLabel(wxString());
    stopping = false;
    // The timer only completes a fading stop; it runs while one does.
    timer.SetOwner(this);
    UpdateInfo();
    return true;
}

bool QuenbarModuleRadio::SaveSettings(bool deleteOnly)
{
    SettingRows rows = {
        {"url", url}, {"fadein", wxString::Format("%d", fadeIn)}, {"fadeout", wxString::Format("%d", fadeOut)}};
    // An unset trigger gets no row, so the next load leaves its pointer null.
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
    // A further start during a connect is dropped, so a module has at most one connect in flight.
    if (connecting)
        return;
    startButton->Disable();
    startButton->Update();
    // A stream that is fading out still counts as playing, so a start is refused until OnTimer has
    // freed it.
    if (stream) {
        ShowStreamMessage(wxString(_("Please stop the playing stream")) + "!", "Message", wxOK | wxCENTRE);
        UpdateInfo();
        return;
    }
    // The member itself is changed, so SaveSettings writes the numeric form as well, while the box
    // keeps the caption SetUrl gave it.
    url.Replace("localhost", "127.0.0.1");
    const wxScopedCharBuffer address = url.utf8_str();
    {
        std::lock_guard<std::mutex> guard(g_radiosLock);
        // The module and its entry get the same number: the connect thread compares its own with
        // the entry's, and OnConnected compares the entry's with the module's. The fresh entry
        // also clears done, stream and error.
        connecting = g_nextAttempt++;
        RadioEntry& entry = Radios()[syncKey];
        entry = RadioEntry{entry.handler, connecting};
    }
    // The result arrives in a later event, when the origin of this call can no longer be asked
    // for, so it is noted now.
    connectFromRemote = HandlingRemoteInput();
    OpenInBackground(syncKey, connecting, address.data() ? address.data() : "");
    // Stop is usable already while connecting, because StopStream then cancels the connect.
    stopButton->Enable();
    UpdateInfo();
}

void QuenbarModuleRadio::OnConnected(wxThreadEvent&)
{
    HSTREAM opened = 0;
    int error = BASS_OK;
    {
        std::lock_guard<std::mutex> guard(g_radiosLock);
        RadioEntry& entry = Radios()[syncKey];
        // An event may also be left over from an earlier attempt. After start, stop and start
        // again, the first attempt's event can arrive while the second is still open; done is
        // false then and the module goes on waiting.
        if (!connecting || entry.attempt != connecting || !entry.done)
            return; // cancelled meanwhile: the stream, if any, was freed with the cancel
        opened = entry.stream;
        error = entry.error;
        // The reset hands the stream over to the module, so a later CancelConnect cannot free it a
        // second time.
        entry = RadioEntry{entry.handler};
    }
    connecting = 0;
    stream = opened;
    if (stream) {
        metaSync = BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &MetaSyncProc, reinterpret_cast<void*>(syncKey));
        // The volume is set to 0 before the stream joins the mixer, so nothing is heard at full
        // level before the slide begins. The mixer's own ramp-in is switched off, leaving the fade
        // to the slide alone.
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0);
        BASS_Mixer_StreamAddChannel(bus->GetMixerStream(), stream, BASS_MIXER_CHAN_NORAMPIN);
        // Slides from 0 to full volume over fadeIn milliseconds. A negative setting becomes 0, as
        // the conversion to DWORD would make it a fade of many days.
        BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, 1.0f, DWORD(std::max(fadeIn, 0)));
        stopButton->Enable();
    } else {
        stopButton->Disable();
        startButton->Enable();
        // The text is brought up to date before the message, so the pane no longer reads as
        // connecting while the box is shown.
        UpdateInfo();
        RemoteInputScope remote(connectFromRemote);
        ShowStreamMessage(wxString::Format(_("Could not start stream (Error: %s)."), GetBassErrorText(error)),
                          _("Error"), wxICON_ERROR | wxOK);
    }
    UpdateInfo();
}

void QuenbarModuleRadio::StopOwnSounds(int fadeTime)
{
    // Without this test a stop of everything would bring up the no-stream message for each idle
    // player.
    if (IsPlaying() || IsConnecting())
        StopStream(fadeTime);
}

void QuenbarModuleRadio::StopStream(int fadeMs)
{
    // -1 asks for the configured fade; any other negative value is clamped to 0 further down.
    if (fadeMs == -1)
        fadeMs = fadeOut;
    if (connecting) {
        CancelConnect();
        stopButton->Disable();
        startButton->Enable();
    } else if (stream) {
        BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, 0, DWORD(std::max(fadeMs, 0)));
        stopping = true;
        // The timer looks once a second, so a fade of 1500 ms is found finished at the second
        // tick, about half a second after its end. A further stop during the fade only starts a
        // new slide and leaves the timer running.
        if (!timer.IsRunning())
            timer.Start(1000);
        stopButton->Disable();
    } else if (HandlingRemoteInput()) {
        // Nothing to stop: a remote stop is no reason to hold up the operator with a box.
        Log("QuenbarModuleRadio::StopStream: " + GetKey() + ": no stream playing");
    } else {
        ShowStreamMessage(wxString(_("No stream playing")) + "!", "Message", wxOK | wxCENTRE);
    }
    UpdateInfo();
}

void QuenbarModuleRadio::OnTimer(wxTimerEvent&)
{
    if (!stopping) {
        timer.Stop();
        return;
    }
    // Still fading, so the stream stays until a later tick.
    if (BASS_ChannelIsSliding(stream, BASS_ATTRIB_VOL))
        return;
    timer.Stop();
    FreeStream();
    // Start comes back only now that the old stream is freed; before that StartStream would
    // refuse.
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
        text = connecting ? wxGetTranslation(L"Connecting \u2026") : wxString(_("Not streaming"));
    } else {
        // Null means the station has sent no tags. FromUTF8 gives an empty text for bytes that are
        // not valid UTF-8, so such tags are also shown as no information.
        const char* raw = BASS_ChannelGetTags(stream, BASS_TAG_META);
        const wxString meta = raw ? wxString::FromUTF8(raw) : wxString();
        wxString line = meta.empty() ? wxString(_("No stream information available")) : IcyTitle(raw);
        // Both start at 0, so a failed query hands RateLine a defined value.
        float kbps = 0, hz = 0;
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_BITRATE, &kbps);
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &hz);
        // IcyTitle may find no title; the rate line then stands alone without an empty line above
        // it.
        if (!line.empty())
            line += "\n";
        text = line + RateLine(hz, kbps);
    }
    infoText->SetLabelText(text);
}

void QuenbarModuleRadio::SetStartButtonLabel(const wxString& text)
{
    // With the hotkey F5 and a trigger displayed as T, the caption becomes "Start (F5 | T)"; with
    // only one of them the bar is left out, and with neither the brackets are too.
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
    // One of the three values being on is enough. A command that carries 0, false and 0.0 is
    // ignored, so it neither starts nor stops anything.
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
        // The menu is popped up from the button itself, which lets OnCommand tell the two buttons
        // apart by the invoking window.
        button->PopupMenu(&menu, event.GetPosition());
    }
    event.Skip();
}

void QuenbarModuleRadio::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    // Both buttons share these two menu ids, so the id gives the kind of assignment and the
    // invoking window gives the action. A command from elsewhere is dropped.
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
            // The application gets a pointer to a dialog on this stack frame, so it has to be
            // cleared before the dialog goes out of scope.
            wxGetApp().openMidiTriggerDialog = &dialog;
            if (dialog.ShowModal() == wxID_OK) {
                // A reference to the member pointer lets one path serve both buttons. The old
                // trigger goes first, and an empty choice leaves the pointer null, which removes
                // the assignment.
                midiTrigger*& trigger = start ? startTrigger : stopTrigger;
                delete trigger;
                trigger = nullptr;
                const wxString text = dialog.GetTrigger();
                if (!text.empty())
                    trigger = new midiTrigger(SpecOf(text), action, this, nullptr);
            }
            wxGetApp().openMidiTriggerDialog = nullptr;
        }
        // The caption is rebuilt even after a cancelled dialog, which just gives the same text
        // again.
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
    // Clamped because a negative fade would become a huge unsigned number.
    in->SetFadeTime(unsigned(std::max(fadeIn, 0)));
    sizer->Add(in, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, _("Time for fade out: ")), 0, wxALL, 5);
    auto* out = new qbrFadeTimeChoice(&dialog, wxID_ANY);
    out->SetFadeTime(unsigned(std::max(fadeOut, 0)));
    sizer->Add(out, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    dialog.SetSizerAndFit(sizer);
    dialog.Centre();
    // Cancel leaves everything as it was. The new address and fade-in are used by the next start
    // and the fade-out by the next stop, so a playing stream goes on undisturbed.
    if (dialog.ShowModal() == wxID_OK) {
        SetUrl(address->GetValue());
        fadeIn = in->GetFadeTime();
        fadeOut = out->GetFadeTime();
    }
}
