/*
 * Runs the audio tab of the editor, where one jingle can be heard and tuned through a preview
 * player. The constructor builds the controls, loads the record into the player and then sets the
 * faders from what the player reports. After that the handlers pass gain, tempo and looping
 * straight to the player, and the dialog reads them back from there; the fade times are kept in
 * the page itself. A timer polls the player for the three time labels, while events from the
 * player reset the play icon and adjust the gain range.
 */
#include "audio/AudioHelpers.h"
#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "editor/EditorDialog.h"
#include "widgets/AudioDisplay.h"
#include "widgets/FadeTimeChoice.h"
#include "widgets/Fader.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

// Static entries are enough for the player's events and the timer, which match by event type with
// wxID_ANY. The tools, fade choices and faders get their ids at run time, so the constructor binds
// those.
wxBEGIN_EVENT_TABLE(samplerEditorAudio, wxPanel)
    EVT_COMMAND(wxID_ANY, EVT_BASSPLAYER, samplerEditorAudio::OnPlayerEvent)
    EVT_TIMER(wxID_ANY, samplerEditorAudio::OnTimer)
wxEND_EVENT_TABLE()

namespace {

wxBitmap ToolIcon(const char* id)
{
    return wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(30, 30));
}

} // namespace

samplerEditorAudio::samplerEditorAudio(wxWindow* parent, qbrJingleData record, int mode)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      playlistTrack(mode)
{
    // The ids must be set before the controls and the Bind calls below use them. Distinct ids let
    // one handler tell apart controls that send the same event type, such as the two fade choices.
    for (int* id : {&playId, &stopId, &loopId, &zoomInId, &zoomOutId, &fadeInId, &fadeOutId, &gainId, &tempoId})
        *id = wxWindow::NewControlId();

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* main = new wxBoxSizer(wxVERTICAL);
    // A gap between the columns keeps the three times apart on a narrow page.
    auto* times = new wxFlexGridSizer(1, 3, 0, 15);
    times->AddGrowableCol(0);
    times->AddGrowableCol(1);
    times->AddGrowableCol(2);
    timeStart = new wxStaticText(this, wxID_ANY, "00:00:000");
    timePosition = new wxStaticText(this, wxID_ANY, "00:00:000");
    timeEnd = new wxStaticText(this, wxID_ANY, "00:00:000");
    times->Add(timeStart, 0, wxALIGN_LEFT);
    times->Add(timePosition, 0, wxALIGN_CENTER_HORIZONTAL);
    times->Add(timeEnd, 0, wxALIGN_RIGHT);
    main->Add(times, 0, wxEXPAND | wxALL, 5);
    display = new audioDisplay(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 100));
    display->SetMargin(10);
    main->Add(display, 1, wxEXPAND | wxALL, 5);
    // The tools show their labels beside the icons.
    toolbar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_HORIZONTAL | wxTB_NODIVIDER | wxTB_TEXT | wxTB_HORZ_LAYOUT, "toolbar");
    toolbar->SetToolBitmapSize(wxSize(30, 30));
    playIcon = "media-playback-start-8";
    toolbar->AddTool(playId, "Play", ToolIcon("media-playback-start-8"), wxString());
    toolbar->AddTool(stopId, "Stop", ToolIcon("media-playback-stop-8"), wxString());
    toolbar->AddTool(zoomInId, "+", ToolIcon("wxART_PLUS"), wxString());
    toolbar->AddTool(zoomOutId, "-", ToolIcon("wxART_MINUS"), wxString());
    toolbar->Realize();
    main->Add(toolbar, 0, wxEXPAND | wxALL, 5);
    main->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
    loopCheck = new wxCheckBox(this, loopId, _("Enable looping"));
    main->Add(loopCheck, 0, wxEXPAND | wxALL, 5);
    auto* fades = new wxBoxSizer(wxHORIZONTAL);
    fades->Add(new wxStaticText(this, wxID_ANY, _("Fade in:")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    fadeInChoice = new qbrFadeTimeChoice(this, fadeInId);
    fades->Add(fadeInChoice, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    fades->Add(new wxStaticText(this, wxID_ANY, _("Fade out:")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    fadeOutChoice = new qbrFadeTimeChoice(this, fadeOutId);
    fades->Add(fadeOutChoice, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    main->Add(fades, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    columns->Add(main, 1, wxEXPAND | wxALL, 5);

    auto* gainColumn = new wxBoxSizer(wxVERTICAL);
    gainColumn->Add(new wxStaticText(this, wxID_ANY, _("Gain") + ":"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The faders work in whole percent. The top of 100 is only a start: it is set again once the
    // record's gain is loaded, and once more when a measured gain arrives.
    gainFader = new qbrFader(this, gainId, 0, 0, 100);
    gainColumn->Add(gainFader, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    gainValue = new wxStaticText(this, wxID_ANY, "100%");
    gainColumn->Add(gainValue, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    columns->Add(gainColumn, 0, wxEXPAND | wxALL, 5);
    auto* tempoColumn = new wxBoxSizer(wxVERTICAL);
    tempoColumn->Add(new wxStaticText(this, wxID_ANY, _("Tempo") + ":"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Tempo is a signed percentage that goes to the player unscaled, unlike gain, which is divided
    // by 100 first.
    tempoFader = new qbrFader(this, tempoId, 0, -50, 150);
    tempoColumn->Add(tempoFader, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    tempoValue = new wxStaticText(this, wxID_ANY, "+150%");
    tempoColumn->Add(tempoValue, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    columns->Add(tempoColumn, 0, wxEXPAND | wxALL, 5);
    SetSizer(columns);

    for (int id : {playId, stopId, zoomInId, zoomOutId})
        Bind(wxEVT_TOOL, &samplerEditorAudio::OnTool, this, id);
    Bind(wxEVT_CHECKBOX, &samplerEditorAudio::OnLoopCheck, this);
    Bind(wxEVT_CHOICE, &samplerEditorAudio::OnFadeChoice, this, fadeInId);
    Bind(wxEVT_CHOICE, &samplerEditorAudio::OnFadeChoice, this, fadeOutId);
    Bind(wxEVT_SLIDER, &samplerEditorAudio::OnSlider, this, gainId);
    Bind(wxEVT_SLIDER, &samplerEditorAudio::OnSlider, this, tempoId);

    // The fade times are held here as well as in the choices. They change only when the user picks
    // an entry, so an untouched fade goes back into the record exactly as it came.
    fadeIn = record.fadeIn;
    fadeOut = record.fadeOut;
    fadeInChoice->SetFadeTime(static_cast<unsigned>(fadeIn));
    fadeOutChoice->SetFadeTime(static_cast<unsigned>(fadeOut));
    // The page owns this player and deletes it in its destructor. Passing the page as the first
    // argument goes with the EVT_BASSPLAYER entry in the event table.
    player = new bassplayer(this, wxGetApp().GetPreviewBus());
    // Marks below zero are raised to 0 before the cast, because QWORD is unsigned: -1 would
    // otherwise turn into 18446744073709551615.
    player->Load(record.path, wxString(), false, false, true, QWORD(std::max<int64_t>(record.pointStart, 0)),
                 QWORD(std::max<int64_t>(record.pointEnd, 0)));
    player->SetGain(record.gain);
    player->SetTempo(record.tempo);
    display->EnableMarks(true);
    player->StartAutoGain(true);
    if (record.loop) {
        player->SetLoop(true);
        loopCheck->SetValue(true);
    }
    // A playlist track has no loop, fade or gain controls here, but the record's values were
    // already given to the player and the fade members. Hiding the controls therefore does not
    // lose them when the dialog reads the page back. Tempo stays editable.
    if (playlistTrack == 1) {
        loopCheck->Disable();
        loopCheck->Hide();
        fadeInChoice->Disable();
        fadeOutChoice->Disable();
        fades->ShowItems(false);
        gainFader->Disable();
        gainColumn->ShowItems(false);
    }
    // The range is set before the value so that a gain above 100% fits on the fader. A gain of 1.5
    // gives a top of 150 and a value of 150; a gain of 0.5 keeps the top at 100 and sets the value
    // to 50.
    const float gain = player->GetGain();
    gainFader->SetRange(gainFader->GetMin(), gain > 1.0f ? static_cast<int>(gain * 100) : 100);
    gainFader->SetValue(static_cast<int>(gain * 100));
    // The fader drops the fraction: a tempo of 12.5 shows as 12. The player is not given the
    // rounded number unless the fader sends a slider event.
    tempoFader->SetValue(static_cast<int>(player->GetTempo()));
    ShowFaderValues();
    timer.SetOwner(this);
    timer.Start(100);
    display->SetPlayer(player);
    Layout();
}

samplerEditorAudio::~samplerEditorAudio()
{
    // The order matters. The timer and the display both use the player, so both must let go of it
    // before it is deleted. The display is a child window and outlives this destructor body, since
    // wxWidgets destroys children in the base class.
    timer.Stop();
    display->SetPlayer(nullptr);
    delete player;
    player = nullptr;
}

void samplerEditorAudio::SetMaxGain(float gain)
{
    // The factor becomes the fader's top in percent, so 1.5 gives 150. The labels are refreshed
    // afterwards in case the new range moved the fader's value.
    gainFader->SetRange(gainFader->GetMin(), static_cast<int>(gain * 100));
    ShowFaderValues();
}

void samplerEditorAudio::ShowFaderValues()
{
    // The tempo label carries its sign: 25 reads "+25%", 0 reads "+0%" and -10 reads "-10%".
    gainValue->SetLabel(wxString::Format("%d%%", gainFader->GetValue()));
    tempoValue->SetLabel(wxString::Format("%+d%%", tempoFader->GetValue()));
}

void samplerEditorAudio::SetPlayIcon(const char* id)
{
    playIcon = id;
    toolbar->SetToolNormalBitmap(playId, ToolIcon(id));
}

void samplerEditorAudio::OnTool(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id == playId) {
        // The decision rests on the player's state and not on the icon. The icon shows what the
        // next click will do, so it turns to pause while playing and back to start on pause or
        // stop.
        if (player->IsPlaying()) {
            player->Pause(0);
            SetPlayIcon("media-playback-start-8");
        } else {
            player->Play(0);
            SetPlayIcon("media-playback-pause-8");
        }
    } else if (id == stopId) {
        player->Stop(0);
        SetPlayIcon("media-playback-start-8");
    } else if (id == zoomInId) {
        display->Zoom(1);
    } else if (id == zoomOutId) {
        display->Zoom(-1);
    } else {
        event.Skip();
    }
}

void samplerEditorAudio::OnLoopCheck(wxCommandEvent& event)
{
    player->SetLoop(event.IsChecked());
}

void samplerEditorAudio::OnFadeChoice(wxCommandEvent& event)
{
    if (event.GetId() == fadeInId)
        fadeIn = fadeInChoice->GetFadeTime();
    else if (event.GetId() == fadeOutId)
        fadeOut = fadeOutChoice->GetFadeTime();
    else
        event.Skip();
}

void samplerEditorAudio::OnSlider(wxCommandEvent& event)
{
    // Gain goes to the player as a factor, so a fader at 50 sends 0.5.
    if (event.GetId() == gainId)
        player->SetGain(gainFader->GetValue() / 100.0f);
    else if (event.GetId() == tempoId)
        player->SetTempo(static_cast<float>(tempoFader->GetValue()));
    ShowFaderValues();
}

void samplerEditorAudio::OnTimer(wxTimerEvent&)
{
    // A label is set only when its text differs, which spares a redraw ten times a second while
    // the times stand still.
    auto update = [](wxStaticText* label, double seconds) {
        const wxString text = FormatTime(seconds, true);
        if (label->GetLabel() != text)
            label->SetLabel(text);
    };
    update(timePosition, player->GetPositionSeconds());
    // The cue points are polled with the position, so a moved mark shows up at the next tick
    // without an event of its own.
    update(timeStart, player->GetCueInSeconds());
    update(timeEnd, player->GetCueOutSeconds());
}

void samplerEditorAudio::OnPlayerEvent(wxCommandEvent& event)
{
    // The event's string tells which kind it is; other strings are ignored. At "end" no tool was
    // clicked, so the play icon has to be reset here.
    const wxString what = event.GetString();
    if (what == "end") {
        SetPlayIcon("media-playback-start-8");
    } else if (what == "maxgaincalculated") {
        // A negative measurement leaves the fader's range as it is.
        const float measured = player->GetMeasuredGain();
        if (measured >= 0)
            SetMaxGain(measured);
    }
}
