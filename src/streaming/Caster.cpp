/*
 * Runs a broadcast of one hardware output from a module window, leaving the slow work to threads.
 * The start button launches a starter thread, and a timer polls the shared encoder handle each
 * second to set the controls and launch a watcher. Threads receive the shared state, not the
 * module, and their reports come back as queued text events that the handlers here turn into
 * status text, error boxes or a reconnect. Settings and meta data exist twice, once for the window
 * and once under the shared lock for the threads. Stopping clears the handle and raises the
 * generation, which makes a start still under way out of date.
 */
#include "streaming/Caster.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "app/QuenbarLog.h"
#include "streaming/CasterThreads.h"
#include "streaming/StreamTexts.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>
#include <wx/wxsqlite3.h>

// Made before the event table below, which is in this file too.
const int ID_CASTER_ERROR = wxNewId();
const int ID_CASTER_CONNECTION_LOST = wxNewId();
const int ID_CASTER_STATUS = wxNewId();

namespace {

// The order is shared with TypePosition, the entries of the type choice in EditSettings and the
// positions tested in ShowTypeRows. Change all of them together.
const char* const kTypeKeys[] = {"icecast2", "shoutcast2", "shoutcast", "local"};
const char* const kRates[] = {"32", "40", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320"};

int TypePosition(const wxString& type)
{
    if (type == "local")
        return 3;
    if (type == "shoutcast")
        return 2;
    if (type == "shoutcast2")
        return 1;
    // An empty or unknown type counts as "icecast2", the first entry.
    return 0;
}

} // namespace

void qbrCasterShared::Post(int id, const wxString& text)
{
    // The lock is held until the event is queued. The module's destructor needs the same lock to
    // clear the handler, so the module cannot vanish between the test and the queueing.
    std::lock_guard<std::mutex> guard(lock);
    if (!handler)
        return;
    auto* event = new wxCommandEvent(wxEVT_TEXT, id);
    // Clone gives the event its own characters, since a plain string copy may share its buffer
    // with the sending thread.
    event->SetString(text.Clone());
    // The queue takes ownership of the event, and this call is allowed from worker threads.
    wxQueueEvent(handler, event);
}

streamSettings qbrCasterShared::Settings()
{
    std::lock_guard<std::mutex> guard(lock);
    return settings;
}

HENCODE qbrCasterShared::Encoder()
{
    // The result is a snapshot: another thread may replace or clear the handle as soon as the lock
    // is released.
    std::lock_guard<std::mutex> guard(lock);
    return encoder;
}

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleCaster, QuenbarModule);

// The wxID_ANY entries catch every button, menu and choice event that reaches the module, so the
// handlers compare the ids themselves.
wxBEGIN_EVENT_TABLE(QuenbarModuleCaster, QuenbarModule)
    EVT_BUTTON(wxID_ANY, QuenbarModuleCaster::OnCommand)
    EVT_MENU(wxID_ANY, QuenbarModuleCaster::OnCommand)
    EVT_TIMER(wxID_ANY, QuenbarModuleCaster::OnTimer)
    EVT_COMMAND(ID_CASTER_ERROR, wxEVT_TEXT, QuenbarModuleCaster::OnCasterError)
    EVT_COMMAND(ID_CASTER_CONNECTION_LOST, wxEVT_TEXT, QuenbarModuleCaster::OnConnectionLost)
    EVT_COMMAND(ID_CASTER_STATUS, wxEVT_TEXT, QuenbarModuleCaster::OnCasterStatus)
    EVT_CHOICE(wxID_ANY, QuenbarModuleCaster::OnChoice)
wxEND_EVENT_TABLE()

QuenbarModuleCaster::QuenbarModuleCaster() = default;

QuenbarModuleCaster::QuenbarModuleCaster(wxWindow* parent, int instance)
    : QuenbarModule(parent, instance), shared(std::make_shared<qbrCasterShared>())
{
    sourceChoiceId = wxNewId();
    title = _("Broadcaster");
    type = "caster";
    startButtonId = wxNewId();
    settingsButtonId = wxNewId();
    typeChoiceId = wxNewId();
    timer.SetOwner(this);
    timer.Start(1000);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxString(_("Source")) + ":"), 0, wxALL, 5);
    sourceChoice = new wxChoice(this, sourceChoiceId);
    sourceChoice->SetToolTip(_("Choose a mixer output as source for streaming here"));
    sizer->Add(sourceChoice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    infoBox = new wxStaticBoxSizer(wxVERTICAL, this, _("Information"));
    infoText = new wxStaticText(infoBox->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                long(wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE));
    infoBox->Add(infoText, 1, wxEXPAND | wxALL, 5);
    sizer->Add(infoBox, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    startButton = new wxButton(this, startButtonId, _("Start"));
    startButton->SetToolTip(_("Click here to start or stop streaming"));
    startButton->SetCanFocus(false); // keys after a click go to the hotkeys, not to this button
    row->Add(startButton, 1, wxEXPAND | wxALL, 5);
    auto* settingsButton =
        new wxBitmapButton(this, settingsButtonId, wxArtProvider::GetBitmap("settings_16", wxART_OTHER));
    settingsButton->SetToolTip(_("Change the settings here"));
    row->Add(settingsButton, 0, wxEXPAND | wxALL, 5);
    sizer->Add(row, 0, wxEXPAND, 0);
    sizer->Fit(this);
    SetSizer(sizer);
    Layout();
    const wxSize best = GetBestSize();
    paneInfo.DefaultPane().Hide().Right().Position(2).Caption(title).CloseButton(true).MinSize(best).FloatingSize(best);
    infoText->SetLabel(wxString());

    // Set once the controls exist, because events posted from now on end in handlers that use
    // them.
    shared->handler = this;
    shared->encoderName = wxTheApp ? wxTheApp->GetAppDisplayName() + " " + wxGetApp().GetVersionString(false, false)
                                   : wxString("Quenbar");
    if (wxTheApp)
        wxGetApp().metaDataListeners.Add(this);
}

QuenbarModuleCaster::~QuenbarModuleCaster()
{
    if (!shared)
        return; // made for the class registry only
    // Unregistering comes first, so no meta data is delivered to a module that is being taken
    // apart.
    if (wxTheApp)
        wxGetApp().metaDataListeners.Remove(this);
    timer.Stop();
    // Must come before the guard below: StopEncoder takes the same lock, and a std::mutex cannot
    // be locked twice by one thread.
    StopEncoder();
    // Threads still running keep the shared state but no longer reach this module.
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->handler = nullptr;
    ++shared->generation;
}

void QuenbarModuleCaster::HandleCommand(qbrModuleCommand)
{
}

streamSettings QuenbarModuleCaster::GetStreamSettings()
{
    return shared->Settings();
}

void QuenbarModuleCaster::SetStreamSettings(const streamSettings& newSettings)
{
    // The window's copy is written outside the lock, which covers only the shared one. Setting one
    // without the other would let the dialog and the threads disagree.
    settings = newSettings;
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->settings = newSettings;
}

HENCODE QuenbarModuleCaster::GetEncoder()
{
    return shared->Encoder();
}

bool QuenbarModuleCaster::IsReconnecting()
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->reconnecting;
}

DWORD QuenbarModuleCaster::SourceAtSelection() const
{
    const auto& outputs = wxGetApp().GetHardwareOutputs();
    const int at = sourceChoice->GetSelection();
    // The negative test comes first, because -1 (nothing selected) would turn into a huge number
    // when cast to size_t.
    if (at < 0 || size_t(at) >= outputs.size())
        return 0;
    return outputs[size_t(at)]->GetMixerStream();
}

// Rebuilds the list and picks an entry. The output selected so far wins if it is still present,
// then the preferred index, then the first entry. With three outputs and the second one selected,
// a call with 0 keeps the second; if that output is gone, a call with 5 gives the first.
void QuenbarModuleCaster::FillSourceChoice(unsigned preferredIndex)
{
    const auto& outputs = wxGetApp().GetHardwareOutputs();
    size_t select = preferredIndex < outputs.size() ? preferredIndex : 0;
    wxArrayString captions;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Captions are added in the order of the outputs, so a selection can be used directly as
        // an index into that list.
        captions.Add(outputs[i]->GetCaption());
        if (outputs[i] == selectedOutput)
            select = i;
    }
    sourceChoice->Set(captions);
    // Without any output nothing is selected and nothing can be encoded.
    selectedOutput = outputs.empty() ? nullptr : outputs[select];
    // SetSelection sends no choice event, so OnChoice does not run and the shared source has to be
    // stored here as well.
    if (selectedOutput)
        sourceChoice->SetSelection(int(select));
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->source = selectedOutput ? selectedOutput->GetMixerStream() : 0;
}

void QuenbarModuleCaster::OnChoice(wxCommandEvent& event)
{
    if (event.GetId() == typeChoiceId) {
        ShowTypeRows(event.GetSelection());
    } else if (event.GetId() == sourceChoiceId) {
        const auto& outputs = wxGetApp().GetHardwareOutputs();
        const int at = sourceChoice->GetSelection();
        selectedOutput = at >= 0 && size_t(at) < outputs.size() ? outputs[size_t(at)] : nullptr;
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->source = selectedOutput ? selectedOutput->GetMixerStream() : 0;
    }
}

void QuenbarModuleCaster::OnCommand(wxCommandEvent& event)
{
    if (event.GetId() == startButtonId) {
        // The encoder handle decides between start and stop, not the label on the button.
        if (GetEncoder() != 0)
            StopEncoder();
        else
            StartStreaming();
    } else if (event.GetId() == settingsButtonId) {
        EditSettings();
    }
}

void QuenbarModuleCaster::OnTimer(wxTimerEvent&)
{
    // Only the text changes here. The controls are left alone, since a start may still be under
    // way with them disabled.
    if (GetEncoder() == 0) {
        SetStatusText(wxString(_("Streamer service not running")) + ".");
        return;
    }
    // Repeated on every tick while an encoder exists. This is how the button turns to Stop after a
    // start has succeeded.
    ShowStreaming();
    {
        // One watcher at a time: a slow server must not pile them up.
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->watching)
            return;
        shared->watching = true;
    }
    auto* watcher = new WatcherThread(shared);
    if (watcher->Create() != wxTHREAD_NO_ERROR) {
        delete watcher;
        return;
    }
    // The thread object is deleted here only if it did not start. After a successful Run this
    // pointer is not touched again.
    if (watcher->Run() != wxTHREAD_NO_ERROR) {
        Log("Fehler beim starten des WatcherThreads!", 0);
        delete watcher;
    }
}

wxString QuenbarModuleCaster::BuildEncoderOptions()
{
    // Zeroed first, so without an output the frequency passed on is 0.
    BASS_CHANNELINFO info{};
    if (selectedOutput)
        BASS_ChannelGetInfo(selectedOutput->GetMixerStream(), &info);
    return EncoderOptions(settings.rate, info.freq);
}

void QuenbarModuleCaster::StartStreaming()
{
    // Disabled before the thread exists, so a second click cannot launch a second start.
    // ShowStopped enables them again on failure; on success the next timer tick enables the
    // button.
    DisableControls();
    // Without an output the source is 0: the start fails with its error box.
    const DWORD source = selectedOutput ? selectedOutput->GetMixerStream() : 0;
    auto* thread = new streamStarterThread(source, shared);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        delete thread;
        ShowStopped();
        return;
    }
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        ShowStopped();
        ShowStreamMessage("Fehler beim starten des StreamStarterThreads!", "Message", wxOK | wxCENTRE);
    }
}

void QuenbarModuleCaster::StartReconnect()
{
    // Expects `reconnecting` to be set already, as OnConnectionLost does. The source is read from
    // the selection at this moment.
    auto* thread = new streamReconnectThread(SourceAtSelection(), shared);
    // Tells the two failures apart after the shared cleanup: only a thread that was created but
    // did not run brings up the box.
    bool created = true;
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        created = false;
    } else if (thread->Run() == wxTHREAD_NO_ERROR) {
        return;
    }
    delete thread; // its destructor clears `reconnecting`
    if (created)
        ShowStreamMessage("Fehler beim starten des ReconnectThreads!", "Message", wxOK | wxCENTRE);
}

void QuenbarModuleCaster::StopEncoder()
{
    HENCODE encoder;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // The handle is taken and cleared in one locked step, so each encoder is fetched for
        // stopping once. The library calls follow after the lock is released, so a callback that
        // needs it is not blocked by this method.
        encoder = shared->encoder;
        shared->encoder = 0;
        // A start or reconnect still running ends the encoder it makes.
        ++shared->generation;
    }
    // The notification is removed before the stop, so that this deliberate end is not reported to
    // the callback.
    BASS_Encode_SetNotify(encoder, nullptr, nullptr);
    BASS_Encode_Stop(encoder);
    ShowStopped();
}

void QuenbarModuleCaster::ShowStopped()
{
    if (startButton->GetLabel() != _("Start"))
        startButton->SetLabel(_("Start"));
    if (!startButton->IsEnabled())
        startButton->Enable();
    if (!sourceChoice->IsEnabled())
        sourceChoice->Enable();
}

void QuenbarModuleCaster::ShowStreaming()
{
    // Labels are compared in translated form, and each control is touched only if its state
    // differs, because this runs every second.
    if (startButton->GetLabel() != _("Stop"))
        startButton->SetLabel(_("Stop"));
    if (!startButton->IsEnabled())
        startButton->Enable();
    if (sourceChoice->IsEnabled())
        sourceChoice->Disable();
}

void QuenbarModuleCaster::DisableControls()
{
    if (startButton->IsEnabled())
        startButton->Disable();
    if (sourceChoice->IsEnabled())
        sourceChoice->Disable();
}

void QuenbarModuleCaster::OnCasterError(wxCommandEvent& event)
{
    // The controls are reset before the box opens, so they already show the stopped state while it
    // waits for an answer.
    ShowStopped();
    ShowStreamMessage(event.GetString(), _("Error"), wxOK | wxICON_ERROR);
}

void QuenbarModuleCaster::OnConnectionLost(wxCommandEvent&)
{
    // A report from a watcher that ran just before a stop restarts nothing.
    if (GetEncoder() == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // Test and set happen under one lock, so of several reports of the same loss only the
        // first starts a thread.
        if (shared->reconnecting)
            return;
        shared->reconnecting = true;
    }
    StartReconnect();
}

void QuenbarModuleCaster::OnCasterStatus(wxCommandEvent& event)
{
    SetStatusText(event.GetString());
}

void QuenbarModuleCaster::SetStatusText(const wxString& text)
{
    // The timer sets the same text every second: wrapping and painting it again would show nothing new.
    const int width = infoText->GetClientSize().GetWidth() - 5;
    // The label is compared too, so a text put there by other code is replaced even when the
    // wanted text is unchanged.
    if (text == statusText && width == statusWidth && infoText->GetLabel() == statusShown)
        return;
    statusText = text;
    statusWidth = width;
    // SetLabelText shows an ampersand in the text as it is instead of treating it as a shortcut
    // mark.
    infoText->SetLabelText(text);
    infoText->Wrap(width);
    // Wrap inserts line breaks into the label. The wrapped form is kept, because comparing the
    // label with the plain text would fail for each text of more than one line.
    statusShown = infoText->GetLabel();
    infoText->Refresh(true);
}

void QuenbarModuleCaster::UpdateInfoCaption()
{
    infoBox->GetStaticBox()->SetLabelText(settings.type + ": " + settings.server);
}

void QuenbarModuleCaster::UpdateMetaData(const trackMetaData& data)
{
    // A caller may pass the module's own record, which then needs no copying onto itself.
    if (&data != &metaData)
        metaData = data.DeepCopy();
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->metaData = metaData.DeepCopy();
        // Returning inside the block leaves the new data in the shared state without starting an
        // updater.
        if (shared->encoder == 0)
            return; // sent by the next start
    }
    StartMetaUpdater(shared);
}

bool QuenbarModuleCaster::LoadSettings()
{
    int position = 0;
    // Starts from the current settings, so a value without a stored row stays as it is. Rows with
    // unknown names are skipped.
    streamSettings s = settings;
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "type")
            s.type = value;
        else if (name == "server")
            s.server = value;
        else if (name == "port")
            s.port = value;
        else if (name == "mount")
            s.mount = value;
        else if (name == "pass")
            s.pass = value;
        else if (name == "rate")
            s.rate = value;
        else if (name == "name")
            s.name = value;
        else if (name == "url")
            s.url = value;
        else if (name == "genre")
            s.genre = value;
        else if (name == "desc")
            s.desc = value;
        else if (name == "mixerchannel")
            position = LeadingInteger(value);
        else if (name == "public")
            s.isPublic = LeadingInteger(value) != 0;
    }
    // The record is stored as a whole after all rows are read, so threads do not see a half-loaded
    // one.
    SetStreamSettings(s);
    // A stored -1, written when nothing was selected, becomes 0. A stored 2 picks the third output
    // if there is one and no output was selected before.
    FillSourceChoice(position < 0 ? 0u : unsigned(position));
    UpdateInfoCaption();
    return true;
}

bool QuenbarModuleCaster::SaveSettings(bool deleteOnly)
{
    // The names must match those LoadSettings compares, or the value is not read back.
    const SettingRows rows = {
        {"type", settings.type},
        {"server", settings.server},
        {"port", settings.port},
        {"mount", settings.mount},
        {"pass", settings.pass},
        {"rate", settings.rate},
        {"name", settings.name},
        {"url", settings.url},
        {"genre", settings.genre},
        {"desc", settings.desc},
        {"public", settings.isPublic ? "1" : "0"},
        {"mixerchannel", wxString::Format("%d", sourceChoice->GetSelection())},
    };
    WriteSettingRows(rows, deleteOnly);
    return QuenbarModule::SaveSettings(deleteOnly);
}

void QuenbarModuleCaster::EditSettings()
{
    wxIntegerValidator<unsigned long> portValidator;
    portValidator.SetRange(0, 4294967295ul);
    wxDialog dialog(this, wxID_ANY, _("Broadcaster settings"), wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE, "dialog");
    // Marks the dialog as open for ShowTypeRows. The dialog lives on the stack and destroys its
    // controls when this method returns, so the control pointers kept in members are usable only
    // until then.
    settingsDialog = &dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto label = [&](const wxString& text) {
        auto* l = new wxStaticText(&dialog, wxID_ANY, text + ":");
        sizer->Add(l, 0, wxALL, 5);
        return l;
    };
    auto field = [&](wxWindow* w) { sizer->Add(w, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5); };
    auto text = [&](const wxString& value, long style = 0) {
        auto* t = new wxTextCtrl(&dialog, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, style);
        field(t);
        return t;
    };
    label(_("Server type"));
    wxArrayString types;
    for (const char* t : {"Icecast 2", "Shoutcast 2", "Shoutcast", "Local server"})
        types.Add(t);
    typeChoice = new wxChoice(&dialog, typeChoiceId, wxDefaultPosition, wxSize(300, -1), types);
    // Bound directly, because command events do not travel beyond a dialog to its parent and the
    // module's event table would not see this one.
    typeChoice->Bind(wxEVT_CHOICE, &QuenbarModuleCaster::OnChoice, this);
    field(typeChoice);
    serverLabel = label(_("Server"));
    serverText = text(settings.server);
    label(_("Port"));
    portText = new wxTextCtrl(&dialog, wxID_ANY, settings.port, wxDefaultPosition, wxDefaultSize, 0, portValidator);
    field(portText);
    mountLabel = label(_("Mount point"));
    mountText = text(settings.mount);
    passLabel = label(_("Source password"));
    passText = text(settings.pass, wxTE_PASSWORD);
    label(_("Bitrate"));
    wxArrayString rates;
    for (const char* r : kRates)
        rates.Add(r);
    rateChoice = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, rates);
    // A stored rate that is not in the list leaves the choice empty, and confirming with OK then
    // stores 128.
    rateChoice->SetStringSelection(settings.rate);
    field(rateChoice);
    nameLabel = label(_("Stream name"));
    nameText = text(settings.name);
    urlLabel = label(_("Stream url"));
    urlText = text(settings.url);
    genreLabel = label(_("Genre"));
    genreText = text(settings.genre);
    descLabel = label(_("Description"));
    descText = text(settings.desc);
    publicCheck = new wxCheckBox(&dialog, wxID_ANY, _("Public"));
    publicCheck->SetValue(settings.isPublic);
    field(publicCheck);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    dialog.SetSizer(sizer);

    const int position = TypePosition(settings.type);
    typeChoice->SetSelection(position);
    // SetSelection sends no event, so one is made by hand to show the right rows. This has to
    // follow the creation of all rows, since ShowTypeRows touches nearly all of them, and precede
    // the fitting of the dialog.
    wxCommandEvent choice(wxEVT_CHOICE, typeChoiceId);
    choice.SetInt(position);
    OnChoice(choice);
    sizer->Fit(&dialog);
    dialog.Layout();
    dialog.Centre();
    if (dialog.ShowModal() == wxID_OK) {
        // Edits go into a copy that is stored in one step. Cancel leaves both the window's
        // settings and the shared ones unchanged.
        streamSettings s = settings;
        const int rate = rateChoice->GetSelection();
        s.rate = rate == wxNOT_FOUND ? wxString("128") : rateChoice->GetString(unsigned(rate));
        // Spaces are cut from both ends of each text field, including the password.
        auto trimmed = [](wxTextCtrl* t) { return t->GetValue().Strip(wxString::both); };
        s.name = trimmed(nameText);
        s.url = trimmed(urlText);
        s.genre = trimmed(genreText);
        s.desc = trimmed(descText);
        s.mount = trimmed(mountText);
        s.port = trimmed(portText);
        s.server = trimmed(serverText);
        s.pass = trimmed(passText);
        s.isPublic = publicCheck->GetValue();
        const int t = typeChoice->GetSelection();
        // No selection gives -1, which the range test turns into the first type.
        s.type = kTypeKeys[t >= 0 && t < 4 ? t : 0];
        SetStreamSettings(s);
    }
    settingsDialog = nullptr;
    typeChoice = nullptr;
    UpdateInfoCaption();
}

void QuenbarModuleCaster::ShowTypeRows(int position)
{
    if (!settingsDialog)
        return;
    // Positions 0 and 1 show the mount row, 0 to 2 the server rows. Position 3, the local server,
    // leaves type, port, bitrate and stream name. Hidden fields keep their text, so OK still
    // stores it.
    const bool mount = position == 0 || position == 1;
    const bool server = position != 3;
    for (wxWindow* w : {static_cast<wxWindow*>(mountLabel), static_cast<wxWindow*>(mountText)})
        w->Show(mount);
    for (wxWindow* w : std::initializer_list<wxWindow*>{serverLabel, serverText, passLabel, passText, urlLabel, urlText,
                                                        genreLabel, genreText, descLabel, descText, publicCheck})
        w->Show(server);
    // Both types use the same field and setting; for position 1 it is labelled as a stream id.
    mountLabel->SetLabel(wxString(position == 1 ? _("Stream id") : _("Mount point")) + ":");
    settingsDialog->Layout();
    // Fitting again lets the dialog shrink or grow with the rows now shown.
    settingsDialog->GetSizer()->Fit(settingsDialog);
}
