#include "jingles/ButtonController.h"

#include "AudioHelpers.h"
#include "AudioTrack.h"
#include "BassPlayer.h"
#include "Hotkey.h"
#include "MainFrame.h"
#include "PlaylistsAndNotes.h"
#include "QuenbarApp.h"
#include "jingles/ButtonPage.h"
#include "listplayer/Import.h"
#include "midi/MidiTrigger.h"
#include "widgets/LabelWrapper.h"

#include <bass.h>
#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(qbrButtonController, wxPanel);
wxIMPLEMENT_DYNAMIC_CLASS(qbrButtonControllerBlind, wxPanel);

wxBEGIN_EVENT_TABLE(qbrButtonController, wxPanel)
    EVT_LEFT_DOWN(qbrButtonController::OnLeftDown)
    EVT_LEFT_UP(qbrButtonController::OnLeftUp)
    EVT_RIGHT_DOWN(qbrButtonController::OnContextMenu)
    EVT_MOTION(qbrButtonController::OnMotion)
    EVT_MOUSE_CAPTURE_LOST(qbrButtonController::OnMouseCaptureLost)
    EVT_MENU(wxID_ANY, qbrButtonController::OnMenu)
    EVT_TIMER(wxID_ANY, qbrButtonController::OnTimer)
    EVT_COMMAND(wxID_ANY, EVT_BASSPLAYER, qbrButtonController::OnPlayerEvent)
    EVT_SIZE(qbrButtonController::OnSize)
wxEND_EVENT_TABLE()

namespace {

// A click on any part of a button acts on the button. Static event tables: a show has thousands of these
// parts, and every idle pass searches each window's dynamically bound handlers.
void ForwardMouse(wxWindow* part, wxMouseEvent& event)
{
    auto* button = dynamic_cast<qbrButtonController*>(part->GetParent());
    if (!button)
        return;
    if (event.GetEventType() == wxEVT_LEFT_DOWN)
        button->OnLeftDown(event);
    else if (event.GetEventType() == wxEVT_RIGHT_DOWN)
        button->OnContextMenu(event);
    else
        button->OnLeftUp(event);
}

class ButtonText : public wxStaticText {
public:
    ButtonText(wxWindow* parent, const wxString& text, long style = 0)
        : wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style)
    {
    }
    void OnMouse(wxMouseEvent& event) { ForwardMouse(this, event); }

private:
    wxDECLARE_EVENT_TABLE();
};

class ButtonIcon : public wxStaticBitmap {
public:
    ButtonIcon(wxWindow* parent, const wxBitmap& bitmap) : wxStaticBitmap(parent, wxID_ANY, bitmap) {}
    void OnMouse(wxMouseEvent& event) { ForwardMouse(this, event); }

private:
    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(ButtonText, wxStaticText)
    EVT_LEFT_DOWN(ButtonText::OnMouse)
    EVT_LEFT_UP(ButtonText::OnMouse)
    EVT_RIGHT_DOWN(ButtonText::OnMouse)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(ButtonIcon, wxStaticBitmap)
    EVT_LEFT_DOWN(ButtonIcon::OnMouse)
    EVT_LEFT_UP(ButtonIcon::OnMouse)
    EVT_RIGHT_DOWN(ButtonIcon::OnMouse)
wxEND_EVENT_TABLE()

wxBitmap Icon(const char* id)
{
    return wxArtProvider::GetBitmap(id, wxART_OTHER);
}

void TriggerFromHotkey(qbrButtonController* button)
{
    button->Trigger(false);
}

} // namespace

qbrButtonController::qbrButtonController() = default;

qbrButtonController::qbrButtonController(wxWindow* parent, int id, outputVirtual* bus_)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(1, 1), wxBORDER_SIMPLE | wxCLIP_CHILDREN), menu(new wxMenu)
{
    // Hotkeys and MIDI triggers reach buttons through the main window's hook.
    PellwickWXframeMain::triggerButton = &TriggerFromHotkey;
    for (int* commandId : {&deleteId, &autoGainId, &selectFileId, &stopOthersId, &normalModeId, &scratchModeId,
                           &punchModeId, &preventStopId, &resetGainId, &editId, &resetLayoutId})
        *commandId = wxWindow::NewControlId();
    feedbackTimerId = wxWindow::NewControlId();
    feedbackTimer.SetOwner(this, feedbackTimerId);
    playColour = wxColour(255, 0, 0);
    fadeColour = wxColour(255, 150, 150);
    bus = bus_;
    player = new bassplayer(this, bus);

    auto* column = new wxBoxSizer(wxVERTICAL);
    titleLabel = new ButtonText(this, EscapeLabel(data.description));
    column->Add(titleLabel, 1, wxEXPAND | wxALL, 5);
    infoRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(infoRow, 0, wxEXPAND, 0);
    timeLabel = new ButtonText(this, "-00:00");
    infoRow->Add(timeLabel, 1, wxALL | wxALIGN_BOTTOM, 5);
    triggerLabel = new ButtonText(this, "0", wxALIGN_CENTRE_HORIZONTAL);
    triggerLabel->SetLabel(wxString());
    infoRow->Add(triggerLabel, 2, wxALL | wxALIGN_BOTTOM, 5);
    iconRow = new wxBoxSizer(wxHORIZONTAL);
    infoRow->Add(iconRow, 1, 0, 0);
    iconRow->Add(-1, -1, 1);
    loopIcon = new ButtonIcon(this, Icon("loop"));
    iconRow->Add(loopIcon, 0, wxALL | wxALIGN_BOTTOM, 5);
    stateIcon = new ButtonIcon(this, Icon("stop"));
    iconRow->Add(stateIcon, 0, wxALL | wxALIGN_BOTTOM, 5);
    SetSizer(column);
    column->Fit(this);
    Layout();
    SetDropTarget(new qbrButtonControllerDropTarget(this));
}

qbrButtonController::~qbrButtonController()
{
    feedbackTimer.Stop();
    // A show loads and drops thousands of buttons: their ids go back to the toolkit's pool.
    if (feedbackTimerId != -1)
        for (int commandId : {deleteId, autoGainId, selectFileId, stopOthersId, normalModeId, scratchModeId,
                              punchModeId, preventStopId, resetGainId, editId, resetLayoutId, feedbackTimerId})
            wxWindow::UnreserveControlId(commandId);
    delete player;
    player = nullptr;
    delete hotkeyRegistration;
    hotkeyRegistration = nullptr;
    delete midiRegistration;
    midiRegistration = nullptr;
    delete menu;
}

bool qbrButtonController::LoadFile(const qbrJingleData& record)
{
    if (&record != &data)
        data = record;
    insideLoadFile = true;
    failureText.clear();

    wxString triggerText;
    delete midiRegistration;
    midiRegistration = nullptr;
    if (!data.midiTrigger.empty()) {
        midiTriggerSpec spec;
        spec.FromString(data.midiTrigger);
        midiRegistration = new midiTrigger(spec, "trigger", nullptr, this);
    }
    delete hotkeyRegistration;
    hotkeyRegistration = nullptr;
    if (!data.hotkey.empty()) {
        hotkeyRegistration = new hotkey(data.hotkey, "jplayer", nullptr, this);
        triggerText = HotkeyDisplayName(*hotkeyRegistration);
    }
    if (midiRegistration) {
        if (!triggerText.empty())
            triggerText += " | ";
        triggerText += MidiTriggerDisplayText(midiRegistration->spec);
    }
    triggerLabel->SetLabel(triggerText);

    loaded = false;
    if (!data.path.empty()) {
        if (data.description.empty()) {
            const HSTREAM probe = BASS_StreamCreateFile(FALSE, data.path.fn_str().data(), 0, 0, BASS_STREAM_DECODE);
            if (probe) {
                const wxFileName file(data.path);
                data.description = file.GetName() + "." + file.GetExt();
                const wxString title = ReadTag(probe, "%TITL");
                const wxString artist = ReadTag(probe, "%ARTI");
                wxString tagged;
                if (!artist.empty() && !title.empty())
                    tagged = artist + " - " + title;
                else
                    tagged = artist.empty() ? title : artist;
                if (!tagged.empty())
                    data.description = tagged;
                data.comment = ReadTag(probe, "%CMNT");
                BASS_StreamFree(probe);
            }
        }
        const QWORD cueIn = data.pointStart > 0 ? QWORD(data.pointStart) : 0;
        const QWORD cueOut = data.pointEnd > 0 ? QWORD(data.pointEnd) : 0;
        if (player->Load(data.path, data.description, false, false, false, cueIn, cueOut)) {
            player->SetLoop(data.loop);
            player->canBeStopped = data.canBeStopped;
            player->SetGain(data.gain);
            player->SetTempo(data.tempo);
            timeLabel->SetLabel(player->GetRemainingTimeText());
            loaded = true;
        }
    }
    insideLoadFile = false;
    titleLabel->SetLabelText(data.description);
    const wxString tip = data.description + "\n--\n" + data.comment;
    SetToolTip(tip);
    titleLabel->SetToolTip(tip);

    if (loaded) {
        iconRow->ShowItems(true);
        loopIcon->Show(data.loop);
        timeLabel->Show();
    } else {
        timeLabel->Hide();
        iconRow->ShowItems(false);
    }
    iconRow->Layout();
    ApplyLayout(false);
    // The player reports a file it cannot open while it loads; the reason shows once the title is set.
    if (!data.path.empty() && !loaded)
        ShowLoadFailure();
    return true;
}

void qbrButtonController::ShowLoadFailure()
{
    titleLabel->SetForegroundColour(*wxRED);
    if (!data.path.empty())
        failureText = wxString(_("File")) + " '" + data.path + "' " + _("could not be loaded") + "!";
    else
        failureText = wxString(_("No file loaded")) + "!";
    titleLabel->SetLabelText(titleLabel->GetLabelText() + "\n" + failureText);
    loaded = false;
}

qbrJingleData qbrButtonController::GetJingleData()
{
    // Without a loaded file the player reports 1.0, which is not the button's gain.
    if (loaded)
        data.gain = player->GetGain();
    return data;
}

void qbrButtonController::Trigger(bool shift)
{
    wxString errors;
    int occasion = occasionStartClick;
    if (!loaded) {
        ShowClickFeedback(100);
    } else if (!player->IsPlaying()) {
        Play();
    } else {
        occasion = occasionStopClick;
        if (shift) {
            SetBackgroundColour(NormalColour());
            SetStateIcon("pause");
            Refresh();
            player->Pause(data.fadeOut);
        } else if (data.triggerMode == 1) {
            player->Rewind();
        } else {
            Stop(-1);
        }
    }
    if (!ExecuteActions(occasion, errors))
        ShowActionErrors(errors);
}

void qbrButtonController::Play()
{
    SetBackgroundColour(playColour);
    SetStateIcon("play_red");
    Refresh();
    if (data.shouldStopOthers)
        wxGetApp().StopAllSounds(false, 0);
    if (!player->Play(data.fadeIn)) {
        // Nothing started (no audio): no blink would ever bring the button back.
        SetBackgroundColour(NormalColour());
        SetStateIcon("stop");
        Refresh();
    }
}

void qbrButtonController::Stop(int fadeMs)
{
    if (fadeMs == -1)
        fadeMs = data.fadeOut;
    SetStateIcon("stop");
    SetBackgroundColour(fadeMs > 0 ? fadeColour : NormalColour());
    player->Stop(fadeMs);
    timeLabel->SetLabel(player->GetRemainingTimeText());
    Refresh();
}

void qbrButtonController::PunchRelease()
{
    if (player->IsPlaying() && data.triggerMode == 2)
        Stop(-1);
}

void qbrButtonController::ShowClickFeedback(int ms)
{
    SetBackgroundColour(playColour);
    Refresh();
    feedbackTimer.StartOnce(ms);
}

void qbrButtonController::OnTimer(wxTimerEvent& event)
{
    if (event.GetId() != feedbackTimerId)
        return;
    SetBackgroundColour(NormalColour());
    Refresh();
}

void qbrButtonController::UpdateBlink(int phase)
{
    const bool playing = player->IsPlaying();
    bool repaint = playing;
    if (playing && phase == 1) {
        SetBackgroundColour(player->IsStopping() ? fadeColour : playColour);
    } else if (playing) {
        SetBackgroundColour(NormalColour());
    } else {
        const wxColour normal = NormalColour();
        if (GetBackgroundColour() != normal) {
            SetBackgroundColour(normal);
            repaint = true;
        }
    }
    const wxString remaining = player->GetRemainingTimeText();
    if (remaining != timeLabel->GetLabel())
        timeLabel->SetLabel(remaining);
    if (repaint)
        Refresh();
}

void qbrButtonController::OnPlayerEvent(wxCommandEvent& event)
{
    const wxString what = event.GetString();
    if (what == "file_load_failed") {
        // During LoadFile the failure is shown once the title is set.
        if (!insideLoadFile)
            ShowLoadFailure();
        return;
    }
    if (what != "end" && what != "stop")
        return;
    if (what == "end") {
        wxString errors;
        if (!ExecuteActions(occasionTrackEnd, errors))
            ShowActionErrors(errors);
    }
    timeLabel->SetLabel(player->GetRemainingTimeText());
    SetStateIcon("stop");
    SetBackgroundColour(NormalColour());
    Refresh();
}

void qbrButtonController::ShowActionErrors(const wxString& errors)
{
    PellwickWXApp& app = wxGetApp();
    qbrUserPrompt& prompt = app.userPrompt ? *app.userPrompt : MessageBoxPrompt();
    prompt.Tell(errors, _("Error executing actions"), wxOK | wxICON_ERROR);
}

qbrButtonStyle qbrButtonController::GroupStyle() const
{
    if (auto* page = dynamic_cast<samplerPanelButtons*>(GetParent()))
        return page->GetButtonStyle();
    return qbrButtonStyle{data.font, data.color, data.colorLabel};
}

wxColour qbrButtonController::NormalColour() const
{
    return data.customLayout ? data.color : GroupStyle().colour;
}

void qbrButtonController::ApplyLayout(bool reset)
{
    if (reset)
        data.customLayout = false;
    if (data.customLayout) {
        SetBackgroundColour(data.color);
        titleLabel->SetFont(data.font);
        titleLabel->SetForegroundColour(data.colorLabel);
    } else {
        const qbrButtonStyle style = GroupStyle();
        SetBackgroundColour(style.colour);
        titleLabel->SetFont(style.font);
        titleLabel->SetForegroundColour(style.labelColour);
    }
    titleLabel->SetLabelText(WrapLabel(titleLabel, titleLabel->GetLabelText(), GetSize().x - 10));
    Layout();
    Refresh();
}

void qbrButtonController::OnSize(wxSizeEvent& event)
{
    // The reason a file did not load stays under the title.
    const wxString text = failureText.empty() ? data.description : data.description + "\n" + failureText;
    titleLabel->SetLabelText(WrapLabel(titleLabel, text, titleLabel->GetClientSize().x - 5));
    event.Skip();
}

void qbrButtonController::OnLeftDown(wxMouseEvent& event)
{
    if (event.ControlDown()) {
        BeginDrag();
        return;
    }
    Trigger(event.ShiftDown());
}

void qbrButtonController::OnLeftUp(wxMouseEvent&)
{
    if (dragging) {
        EndDrag();
        return;
    }
    if (loaded)
        PunchRelease();
}

void qbrButtonController::SelectFile()
{
    std::vector<qbrAudioTrack*> tracks = ImportAudioFiles(wxArrayString(), true, false);
    if (tracks.empty()) {
        qbrJingleData copy = data;
        LoadFile(copy);
        return;
    }
    data.path = tracks.front()->path;
    data.description.clear();
    qbrJingleData copy = data;
    LoadFile(copy);
    for (qbrAudioTrack* track : tracks)
        delete track;
}

void qbrButtonController::SetStateIcon(const char* id)
{
    stateIcon->SetBitmap(Icon(id));
}

qbrButtonControllerBlind::qbrButtonControllerBlind(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    markerText = new wxStaticText(this, wxID_ANY, _("Marker"));
    column->Add(markerText, 1, wxEXPAND | wxALL, 5);
    markerText->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    SetSizer(column);
    Layout();
}

void qbrButtonControllerBlind::SetLabel(const wxString& text)
{
    if (markerText)
        markerText->SetLabelText(WrapLabel(markerText, text, markerText->GetClientSize().x - 5));
}
