// The list player's panel: construction and destruction, the playlist chooser, the playlist options,
// the track list's context menu, adding files and the bindings of the two transport buttons.
#include "listplayer/PlaylistPlayer.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "widgets/AudioDisplay.h"
#include "tracks/Import.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogHotkeySelect.h"
#include "widgets/DialogMidiTriggerSelect.h"
#include "widgets/FadeTimeChoice.h"
#include "widgets/LabelWrapper.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdint>

// Builds the list player's widgets and turns clicks, menu picks and selections into calls on the
// playback code. Events caught for any id reach OnCommand(), OnChoice() and OnListMenu(); the
// first two tell the sources apart by ids drawn in the constructor, or by the ids that
// BuildListMenu() draws for its playlist submenus. Deleting and moving tracks keep one order:
// ForgetTracks() first, then the change to the track vector, then RefreshPlaylistPlayers(). The
// small View methods stand between the playback code and the list control, which is null in an
// object made by the default constructor.
wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModulePlaylistPlayer, QuenbarModule);

// Button, menu and choice events travel up from the child windows to this module, so one entry for
// each kind is enough. Player and timer events are bound in the constructor instead.
wxBEGIN_EVENT_TABLE(QuenbarModulePlaylistPlayer, QuenbarModule)
    EVT_BUTTON(wxID_ANY, QuenbarModulePlaylistPlayer::OnCommand)
        EVT_MENU(wxID_ANY, QuenbarModulePlaylistPlayer::OnCommand)
            EVT_CHOICE(wxID_ANY, QuenbarModulePlaylistPlayer::OnChoice)
                EVT_LIST_ITEM_RIGHT_CLICK(wxID_ANY, QuenbarModulePlaylistPlayer::OnListMenu) wxEND_EVENT_TABLE()

                    qbrUserPrompt& ListPlayerPrompt()
{
    qbrUserPrompt* prompt = wxGetApp().userPrompt;
    return prompt ? *prompt : MessageBoxPrompt();
}

// Used for creation through wx's dynamic class system. No widgets, ids or bindings exist
// afterwards, and timerId stays -1, by which the destructor recognises such an object.
QuenbarModulePlaylistPlayer::QuenbarModulePlaylistPlayer()
{
    InitTexts();
}

// RefreshPlaylist() fills the list and works out hasPlayableTrack, but nothing is preloaded yet,
// as m_preloadLost is still false. The timer gets its owner here and is first started by
// ShowOnWaveform().
QuenbarModulePlaylistPlayer::QuenbarModulePlaylistPlayer(wxWindow* parent, int id) : QuenbarModule(parent, id)
{
    InitTexts();
    Bind(EVT_BASSPLAYER, &QuenbarModulePlaylistPlayer::OnPlayerEvent, this);
    title = _("List player");
    type = "pplayer";
    const std::vector<qbrPlaylist*>& playlists = wxGetApp().GetPlaylists();
    currentPlaylist = playlists.empty() ? nullptr : playlists.front();
    crossfadeMs = 0;
    mode = 0;
    // The ids must be drawn before BuildPanel(), which hands them to the widgets. Inside the loop,
    // id is the loop's pointer and hides the constructor's parameter.
    for (int* id : {&selectHotkeyId, &nextButtonId, &pausePlayButtonId, &addFilesButtonId, &fadeChoiceId,
                    &playlistChoiceId, &timerId, &preloadMenuId, &shuffleMenuId, &deleteTracksMenuId, &editTrackMenuId,
                    &playlistMenuButtonId, &exportMenuId, &createMenuId, &deletePlaylistMenuId, &renameMenuId,
                    &startFromBeginningMenuId, &selectMidiTriggerId})
        *id = wxNewId();
    BuildPanel();
    RefreshPlaylist();
    timer.SetOwner(this, timerId);
    Bind(wxEVT_TIMER, &QuenbarModulePlaylistPlayer::OnTimer, this, timerId);
}

QuenbarModulePlaylistPlayer::~QuenbarModulePlaylistPlayer()
{
    if (timerId == -1)
        return;
    // The timer goes first so that no tick can reach Next() while the players are being taken
    // down.
    timer.Stop();
    Unbind(wxEVT_TIMER, &QuenbarModulePlaylistPlayer::OnTimer, this, timerId);
    delete nextMidiTrigger;
    nextMidiTrigger = nullptr;
    delete pausePlayMidiTrigger;
    pausePlayMidiTrigger = nullptr;
    // The stop notifications are synchronous: OnPlayerEvent deletes both players.
    if (currentPlayer)
        currentPlayer->Stop(0);
    if (preloadedPlayer)
        preloadedPlayer->Stop(0);
    // Players that still fade out after a Next() belong to this module too.
    for (bassplayer* player : std::vector<bassplayer*>(wxGetApp().players)) {
        // The loop walks a copy of the application's list, so it holds even if deleting a player
        // changes that list. The parent check leaves other modules' players alone.
        if (player->GetParent() == this)
            delete player;
    }
    currentPlayer = nullptr;
    preloadedPlayer = nullptr;
    // The bus goes after the players, since they were created to play on it.
    if (bus)
        wxGetApp().RemoveVirtualOutput(bus, true);
    bus = nullptr;
}

// These are the bare texts. SetNextButtonLabel() and SetPausePlayButton() add the bindings to the
// visible label and leave the members as they are.
void QuenbarModulePlaylistPlayer::InitTexts()
{
    nextLabel = _("Play next track");
    pauseLabel = _("Pause");
    continueLabel = _("Continue current");
    pauseTip = _("Pause the playing track at current position. Right click to set hotkey or midi trigger.");
    continueTip =
        _("Continue playing the current track at current position. Right click to set hotkey or midi trigger.");
}

// The playback code updates these widgets directly, so their pointers are kept as members.
// Children are added to the sizer from top to bottom, which is also the order on screen.
void QuenbarModulePlaylistPlayer::BuildPanel()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* transport = new wxBoxSizer(wxHORIZONTAL);
    nextButton = new wxButton(this, nextButtonId, PassText(nextLabel), wxDefaultPosition, wxSize(20, 50));
    nextButton->SetToolTip(_("Start playing the next item. Right click to set hotkey or midi trigger."));
    transport->Add(nextButton, 2, wxEXPAND | wxALL, 5);
    pausePlayButton = new wxButton(this, pausePlayButtonId, PassText(pauseLabel), wxDefaultPosition, wxSize(20, 50));
    // There is nothing to pause until Next() has made a player current, and Next() is what enables
    // the button.
    pausePlayButton->Disable();
    // A click leaves the keyboard where it was: Space or Enter must not fire a transport button again.
    nextButton->SetCanFocus(false);
    pausePlayButton->SetCanFocus(false);
    transport->Add(pausePlayButton, 2, wxALL, 5);
    sizer->Add(transport, 0, wxEXPAND, 0);

    auto* options = new wxBoxSizer(wxHORIZONTAL);
    autoDjCheck = new wxCheckBox(this, wxID_ANY, _("Auto-DJ"));
    autoDjCheck->SetToolTip(_("Play playlist continous wth crossfades"));
    options->Add(autoDjCheck, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    options->AddStretchSpacer(1);
    options->Add(new wxStaticText(this, wxID_ANY, _("Crossfade:")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    fadeTimeChoice = new qbrFadeTimeChoice(this, fadeChoiceId);
    fadeTimeChoice->SetSelection(0);
    fadeTimeChoice->SetToolTip(_("Time for crossfade between tracks"));
    options->Add(fadeTimeChoice, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    sizer->Add(options, 0, wxEXPAND | wxALL, 0);

    auto* automatic = new wxBoxSizer(wxHORIZONTAL);
    autoCueCheck = new wxCheckBox(this, wxID_ANY, _("Auto cue"));
    autoCueCheck->SetToolTip(_("Skip silence at beginning of a track"));
    automatic->Add(autoCueCheck, 1, wxALL, 5);
    autoGainCheck = new wxCheckBox(this, wxID_ANY, _("Auto gain"));
    autoGainCheck->SetToolTip(_("Normalize all tracks to 100%"));
    automatic->Add(autoGainCheck, 0, wxALL, 5);
    sizer->Add(automatic, 0, wxEXPAND | wxALL, 0);

    waveform = new audioDisplay(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 40));
    waveform->SetMargin(0);
    waveform->EnableMarks(false);
    sizer->Add(waveform, 0, wxEXPAND | wxALL, 5);

    infoSizer = new wxBoxSizer(wxHORIZONTAL);
    // Without automatic resizing the label keeps the width the sizer gave it. Next() wraps each
    // title to that width, which would shift if every new text resized the control.
    trackLabel = new wxStaticText(this, wxID_ANY, wxString(_("No track")) + "\n" + _("loaded"), wxDefaultPosition,
                                  wxDefaultSize, wxST_NO_AUTORESIZE);
    trackLabel->SetFont(trackLabel->GetFont().Bold());
    trackLabel->SetToolTip(_("Current track information"));
    infoSizer->Add(trackLabel, 1, wxEXPAND | wxALL, 5);
    remainingLabel = new wxStaticText(this, wxID_ANY, "- 00:00", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    wxFont big = remainingLabel->GetFont();
    big.SetPointSize(25);
    remainingLabel->SetFont(big);
    remainingLabel->SetToolTip(_("Remaining time of current track"));
    infoSizer->Add(remainingLabel, 0, wxEXPAND | wxALL, 5);
    sizer->Add(infoSizer, 0, wxEXPAND | wxALL, 0);

    auto* chooser = new wxBoxSizer(wxHORIZONTAL);
    playlistChoice = new wxChoice(this, playlistChoiceId);
    playlistChoice->SetToolTip(_("Select a playlist here"));
    chooser->Add(playlistChoice, 1, wxEXPAND | wxALL, 5);
    const int dotsWidth = GetTextExtent("...").GetWidth() + 18;
    auto* menuButton = new wxButton(this, playlistMenuButtonId, " ... ", wxDefaultPosition, wxSize(dotsWidth, -1));
    // GTK pads buttons more than that width allows: never narrower than the label needs.
    menuButton->SetMinSize(wxSize(std::max(dotsWidth, menuButton->GetBestSize().GetWidth()), -1));
    menuButton->SetToolTip(_("Options to create, delete and rename playlists"));
    chooser->Add(menuButton, 0, wxEXPAND | wxRIGHT | wxTOP | wxBOTTOM, 5);
    sizer->Add(chooser, 0, wxEXPAND, 0);

    listCtrl = new playlistCtrl(this, this);
    // Key events do not travel up to parent windows as command events do, so the handler has to
    // sit on the list itself.
    listCtrl->Bind(wxEVT_KEY_DOWN, &QuenbarModulePlaylistPlayer::OnListKeyDown, this);
    sizer->Add(listCtrl, 1, wxEXPAND | wxALL, 5);

    auto* addFiles = new wxButton(this, addFilesButtonId, wxString(_("Add files")) + " ...");
    addFiles->SetToolTip(_("Add tracks from audio files here"));
    sizer->Add(addFiles, 0, wxEXPAND | wxALL, 5);

    SetSizer(sizer);
    sizer->Fit(this);
    // The sizes are read after the sizer is set and filled, since the best size comes from its
    // contents.
    paneInfo = wxAuiPaneInfo()
                   .DefaultPane()
                   .Right()
                   .Caption(title)
                   .CloseButton(true)
                   .BestSize(GetBestSize())
                   .MinSize(GetMinSize());

    // Mouse events stay with the window they hit, so each of the two buttons needs its own
    // binding.
    nextButton->Bind(wxEVT_RIGHT_DOWN, &QuenbarModulePlaylistPlayer::OnButtonRightDown, this);
    pausePlayButton->Bind(wxEVT_RIGHT_DOWN, &QuenbarModulePlaylistPlayer::OnButtonRightDown, this);
}

// ---------------------------------------------------------------------------------------------
// The track list and the waveform

void QuenbarModulePlaylistPlayer::ViewSetNextRow(int row)
{
    // Row -1 stands for no next track, as ForgetTracks() and a shuffle without a next track pass
    // it. The null check lets the playback code run without a panel.
    if (listCtrl)
        listCtrl->SetNextRow(row);
}

void QuenbarModulePlaylistPlayer::ViewRefresh()
{
    if (listCtrl)
        listCtrl->RefreshList(true);
}

void QuenbarModulePlaylistPlayer::ViewSetMode()
{
    if (listCtrl)
        listCtrl->SetMode(mode);
}

void QuenbarModulePlaylistPlayer::ViewAdjustColumns()
{
    if (listCtrl)
        listCtrl->AdjustColumnWidths();
}

// SwitchPlaylist() can run inside itself when PrepareNext() follows an end rule. wx counts
// freezes, so the list repaints only at the outermost thaw. The IsFrozen() test avoids a Thaw()
// without a matching Freeze().
void QuenbarModulePlaylistPlayer::ViewFreeze(bool freeze)
{
    if (!listCtrl)
        return;
    if (freeze)
        listCtrl->Freeze();
    else if (listCtrl->IsFrozen())
        listCtrl->Thaw();
}

// Passing null clears the waveform and also stops the timer. Next() calls this before Play(),
// which does no harm because OnTimer() returns until the player is playing. A timer already
// running is left alone so that its interval does not start over.
void QuenbarModulePlaylistPlayer::ShowOnWaveform(bassplayer* player)
{
    if (waveform)
        waveform->SetPlayer(player);
    // The timer follows the current player (time left, crossfade); without one the module rests.
    if (player && !timer.IsRunning())
        timer.Start(60, wxTIMER_CONTINUOUS);
    else if (!player)
        timer.Stop();
}

// The rows come in ascending order because each search resumes after the last hit. The result can
// hold a row past the last track; callers that index into tracks use SelectedTrackRows().
std::vector<long> QuenbarModulePlaylistPlayer::SelectedRows() const
{
    std::vector<long> rows;
    if (!listCtrl)
        return rows;
    for (long row = listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = listCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

void QuenbarModulePlaylistPlayer::SelectRows(const std::vector<long>& rows)
{
    if (!listCtrl)
        return;
    // Index -1 addresses all rows. The old selection has to be cleared first, or the new rows
    // would merely be added to it.
    if (listCtrl->GetItemCount() > 0)
        listCtrl->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    for (long row : rows)
        listCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

void QuenbarModulePlaylistPlayer::OnListKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == 127 || event.GetKeyCode() == 8)
        DeleteSelectedTracks();
    // The key is passed on even after a deletion, so the list's own keyboard handling still sees
    // it.
    event.Skip();
}

// ---------------------------------------------------------------------------------------------
// Chooser, buttons and commands

int QuenbarModulePlaylistPlayer::UpdatePlaylistChoice()
{
    // The current playlist is found by name, which works because CreatePlaylist() and
    // RenamePlaylist() refuse names already in use. Without a match the result is 0. Clear() also
    // drops the chooser's selection, so callers set the returned index themselves.
    const std::vector<qbrPlaylist*>& playlists = wxGetApp().GetPlaylists();
    int found = 0;
    if (playlistChoice)
        playlistChoice->Clear();
    for (size_t i = 0; i < playlists.size(); ++i) {
        if (playlistChoice)
            playlistChoice->Append(playlists[i]->name);
        if (currentPlaylist && playlists[i]->name == currentPlaylist->name)
            found = static_cast<int>(i);
    }
    return found;
}

// A new fade time counts from the next command, tick or track change that reads crossfadeMs.
void QuenbarModulePlaylistPlayer::OnChoice(wxCommandEvent& event)
{
    if (event.GetId() == fadeChoiceId && fadeTimeChoice)
        crossfadeMs = fadeTimeChoice->GetFadeTime();
    else if (event.GetId() == playlistChoiceId && playlistChoice)
        SwitchPlaylistByName(playlistChoice->GetStringSelection());
}

void QuenbarModulePlaylistPlayer::OnButtonRightDown(wxMouseEvent& event)
{
    auto *button = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (button && (button == nextButton || button == pausePlayButton)) {
        wxMenu menu;
        menu.Append(selectHotkeyId, _("Select hotkey"));
        menu.Append(selectMidiTriggerId, _("Select midi trigger"));
        // The later menu event carries only the id of the entry, not the button that was clicked,
        // so AssignBinding() is given this pointer.
        m_menuButton = button;
        // PopupMenu() returns only after the menu is closed, so a menu on the stack lives long
        // enough.
        button->PopupMenu(&menu, event.GetPosition());
    }
    event.Skip();
}

void QuenbarModulePlaylistPlayer::RebuildLabels()
{
    SetNextButtonLabel(wxString());
    SetPausePlayButton(wxString(), wxString());
}

void QuenbarModulePlaylistPlayer::AssignBinding(bool midi, wxWindow* button)
{
    wxString action;
    // The action is the same word HandleCommand() understands, so a trigger or hotkey made from it
    // can drive the button's function. A button that is neither of the two ends the call before a
    // dialog opens.
    if (button && button == nextButton)
        action = "next";
    else if (button && button == pausePlayButton)
        action = "pauseplay";
    else
        return;
    PellwickWXApp& app = wxGetApp();
    if (midi) {
        qbrDialogMidiTriggerSelect dialog(this);
        // The application's pointer refers to a dialog on the stack, so it is set only while the
        // dialog runs and is null again before the dialog is destroyed.
        app.openMidiTriggerDialog = &dialog;
        const bool ok = dialog.ShowModal() == wxID_OK;
        app.openMidiTriggerDialog = nullptr;
        ApplyBinding(true, action, ok, dialog.GetTrigger());
    } else {
        qbrDialogHotkeySelect dialog(this);
        const bool ok = dialog.ShowModal() == wxID_OK;
        ApplyBinding(false, action, ok, dialog.GetHotkey());
    }
}

void QuenbarModulePlaylistPlayer::ApplyBinding(bool midi, const wxString& action, bool ok, const wxString& text)
{
    if (ok && midi) {
        // A reference to the member pointer, so that the delete and the new value below act on the
        // chosen trigger itself.
        midiTrigger*& trigger = action == "next" ? nextMidiTrigger : pausePlayMidiTrigger;
        delete trigger;
        // With an empty text the pointer stays null, which BindingText() reads as no trigger. A
        // dangling pointer would be read while the label is rebuilt below.
        trigger = nullptr;
        if (!text.empty()) {
            midiTriggerSpec spec;
            spec.FromString(text);
            trigger = new midiTrigger(spec, action, this, nullptr);
        }
    } else if (ok) {
        wxGetApp().SetHotkey(action, text, this);
    }
    if (action == "next")
        SetNextButtonLabel(wxString());
    else
        SetPausePlayButton(wxString(), wxString());
}

// Fixed ids are compared first. The rest are looked up among the submenu ids, and an id found
// nowhere is skipped so that other handlers can have it.
void QuenbarModulePlaylistPlayer::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id == nextButtonId) {
        Next();
    } else if (id == pausePlayButtonId) {
        qbrModuleCommand command;
        command.command = "pauseplay";
        command.flag = true;
        // An intValue of 0 with flag set makes HandleCommand() fade over crossfadeMs, so a click
        // uses the chosen crossfade time.
        command.intValue = 0;
        command.floatValue = 1.0f;
        HandleCommand(command);
    } else if (id == addFilesButtonId) {
        // No files are given, and row -1 means that whatever is imported goes to the end of the
        // playlist.
        AddFiles(wxArrayString(), -1);
    } else if (id == playlistMenuButtonId) {
        ShowPlaylistMenu();
    } else if (id == selectHotkeyId || id == selectMidiTriggerId) {
        AssignBinding(id == selectMidiTriggerId, m_menuButton);
    } else if (id == createMenuId) {
        CreatePlaylist();
    } else if (id == renameMenuId) {
        RenamePlaylist();
    } else if (id == deletePlaylistMenuId) {
        DeleteCurrentPlaylist();
    } else if (id == exportMenuId) {
        ExportCurrentPlaylist();
    } else if (id == preloadMenuId) {
        // The first selected row is where the search starts: if its track cannot be loaded,
        // PrepareNext() takes a later one.
        const std::vector<long> rows = SelectedRows();
        if (!rows.empty())
            PrepareNext(static_cast<unsigned>(rows.front()));
    } else if (id == editTrackMenuId) {
        EditTrack();
    } else if (id == deleteTracksMenuId) {
        DeleteSelectedTracks();
    } else if (id == shuffleMenuId) {
        ShuffleCurrentPlaylist();
    } else if (id == startFromBeginningMenuId) {
        // -1 makes PrepareNext() wrap to row 0. The rule is read when a search runs past the last
        // track, so a preload already made stays.
        if (currentPlaylist)
            currentPlaylist->onEnd = -1;
        ViewRefresh();
    } else {
        const std::vector<qbrPlaylist*>& playlists = wxGetApp().GetPlaylists();
        // Position i in moveMenuIds belongs to playlist i, so the third id moves the tracks to
        // playlists[2]. The bounds check covers a list that has become shorter since the menu was
        // built.
        const auto move = std::find(moveMenuIds.begin(), moveMenuIds.end(), id);
        if (move != moveMenuIds.end()) {
            const size_t index = static_cast<size_t>(move - moveMenuIds.begin());
            if (index < playlists.size())
                MoveSelectedTracks(playlists[index]);
            return;
        }
        const auto end = std::find(endMenuIds.begin(), endMenuIds.end(), id);
        if (end != endMenuIds.end()) {
            const size_t index = static_cast<size_t>(end - endMenuIds.begin());
            // The end rule is stored as a playlist index, which PrepareNext() later sends as the
            // text of a "switchplaylist" command.
            if (index < playlists.size() && currentPlaylist)
                currentPlaylist->onEnd = static_cast<int>(index);
            ViewRefresh();
            return;
        }
        event.Skip();
    }
}

// ---------------------------------------------------------------------------------------------
// Menus

wxMenu* QuenbarModulePlaylistPlayer::BuildListMenu(long row)
{
    // The caller owns the returned menu and deletes it. Building also refills endMenuIds or
    // moveMenuIds, which OnCommand() needs to make sense of the pick.
    if (!currentPlaylist)
        return nullptr;
    const std::vector<qbrPlaylist*>& playlists = wxGetApp().GetPlaylists();
    const wxString shown = playlistChoice ? playlistChoice->GetStringSelection() : wxString();
    // One id is stored for every playlist, in list order, including the shown one that is only
    // disabled. Leaving it out would shift the positions OnCommand() relies on.
    auto playlistEntries = [&](std::vector<int>& ids) {
        auto* sub = new wxMenu;
        ids.clear();
        for (const qbrPlaylist* playlist : playlists) {
            const int id = wxNewId();
            ids.push_back(id);
            sub->Append(id, EscapeLabel(playlist->name));
            if (playlist->name == shown)
                sub->Enable(id, false);
        }
        return sub;
    };

    const long tracks = static_cast<long>(currentPlaylist->tracks.size());
    // With five tracks in rows 0 to 4, a click on row 5 opens the menu for the end rule rather
    // than the one for tracks.
    if (row >= tracks) {
        auto* menu = new wxMenu;
        const int titleId = wxNewId();
        menu->Append(titleId, wxString(_("What to do at end of the playlist")) + "?");
        menu->Enable(titleId, false);
        menu->AppendSeparator();
        menu->Append(startFromBeginningMenuId, _("Start from beginning"));
        menu->AppendSubMenu(playlistEntries(endMenuIds), _("Switch to playlist"));
        return menu;
    }
    const std::vector<long> selected = SelectedRows();
    if (selected.empty())
        return nullptr;
    auto* menu = new wxMenu;
    if (selected.size() == 1) {
        menu->Append(preloadMenuId, _("Preload as next track"));
        if (mode != 1)
            menu->Append(editTrackMenuId, _("Edit track"));
    }
    // In mode 1 the menu ends here, so tracks can be chosen as next but not edited, deleted, moved
    // or shuffled.
    if (mode == 1)
        return menu;
    menu->Append(deleteTracksMenuId, _("Delete track from playlist"));
    menu->AppendSubMenu(playlistEntries(moveMenuIds), _("Move to playlist"));
    menu->AppendSeparator();
    if (tracks + 1 > 1)
        menu->Append(shuffleMenuId, _("Randomly sort playlist"));
    return menu;
}

void QuenbarModulePlaylistPlayer::OnListMenu(wxListEvent& event)
{
    ShowListMenu(event.GetIndex());
}

void QuenbarModulePlaylistPlayer::ShowListMenu(long row)
{
    wxMenu* menu = BuildListMenu(row);
    if (!menu)
        return;
    // PopupMenu() does not take ownership, and it returns once the menu is closed, so the delete
    // can follow directly.
    PopupMenu(menu);
    delete menu;
}

wxMenu* QuenbarModulePlaylistPlayer::BuildPlaylistMenu()
{
    // Without a current playlist the entries show an empty pair of quotes. The handlers behind
    // them check for a playlist themselves.
    const wxString quoted = "\"" + EscapeLabel(currentPlaylist ? currentPlaylist->name : wxString()) + "\"";
    auto* menu = new wxMenu;
    menu->Append(createMenuId, _("Create new playlist"));
    menu->Append(deletePlaylistMenuId, wxString(_("Delete")) + " " + quoted);
    menu->Append(renameMenuId, wxString(_("Rename")) + " " + quoted);
    menu->Append(exportMenuId, wxString(_("Export")) + " " + quoted + " " + _("to m3u file"));
    return menu;
}

void QuenbarModulePlaylistPlayer::ShowPlaylistMenu()
{
    wxMenu* menu = BuildPlaylistMenu();
    PopupMenu(menu);
    delete menu;
}

// ---------------------------------------------------------------------------------------------
// Tracks

std::vector<long> QuenbarModulePlaylistPlayer::SelectedTrackRows() const
{
    std::vector<long> rows;
    if (!currentPlaylist)
        return rows;
    // Drops a selected row that lies past the last track, so every returned row is a valid index
    // into tracks.
    for (long row : SelectedRows()) {
        if (row >= 0 && row < static_cast<long>(currentPlaylist->tracks.size()))
            rows.push_back(row);
    }
    return rows;
}

// The pointers are collected before anything is erased, because the row numbers hold only for the
// unchanged vector.
void QuenbarModulePlaylistPlayer::DeleteSelectedTracks()
{
    if (!currentPlaylist)
        return;
    std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
    const std::vector<long> rows = SelectedTrackRows();
    if (rows.empty())
        return;
    std::vector<qbrAudioTrack*> leaving;
    for (long row : rows)
        leaving.push_back(tracks[row]);
    // This comes while the tracks are still alive and in the playlist: a module's ForgetTracks()
    // counts the rows that stay before its next track to know where to resume.
    wxGetApp().ForgetTracks(leaving);
    // Erasing from the highest row down keeps the lower numbers valid. With rows 1 and 3, removing
    // 1 first would move the track of row 3 to row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        tracks.erase(tracks.begin() + *it);
    // The objects are destroyed only after the vector has let go of them, so the refresh below
    // meets no dead pointers.
    for (qbrAudioTrack* track : leaving)
        delete track;
    wxGetApp().RefreshPlaylistPlayers(currentPlaylist);
}

// The track objects themselves change lists, so nothing is copied or deleted. They are appended to
// the target in their row order. Moving into the same playlist is refused, since the erase by row
// number is meant for a separate source.
void QuenbarModulePlaylistPlayer::MoveSelectedTracks(qbrPlaylist* target)
{
    if (!currentPlaylist || !target || target == currentPlaylist)
        return;
    std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
    const std::vector<long> rows = SelectedTrackRows();
    if (rows.empty())
        return;
    std::vector<qbrAudioTrack*> moving;
    for (long row : rows)
        moving.push_back(tracks[row]);
    wxGetApp().ForgetTracks(moving);
    for (qbrAudioTrack* track : moving)
        target->tracks.push_back(track);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        tracks.erase(tracks.begin() + *it);
    qbrPlaylist* source = currentPlaylist;
    // Both playlists have changed, and either may be on show in a list player.
    wxGetApp().RefreshPlaylistPlayers(source);
    wxGetApp().RefreshPlaylistPlayers(target);
}

std::vector<size_t> ShufflePermutation(size_t n)
{
    // A shuffle by swapping: each position i from 1 on trades places with a drawn position from 0
    // to i. For n = 3 the draws 16807 and 282475249 both choose position 0, giving 1, 0, 2 and
    // then 2, 0, 1. With n of 0 or 1 nothing is drawn.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    uint64_t seed = 1;
    auto draw = [&seed]() {
        // The product can reach about 3.6e13, which needs the 64-bit type. The modulus is prime,
        // so a seed that starts at 1 does not fall to 0.
        seed = (16807 * seed) % 2147483647;
        return seed;
    };
    for (size_t i = 1; i < n; ++i) {
        // The range is cut into i + 1 blocks of equal size. Values at or above limit belong to no
        // whole block and are drawn again, as they would favour some positions. For i = 1, scaling
        // is 1073741822 and limit 2147483644.
        const uint64_t scaling = 2147483645 / (i + 1);
        const uint64_t limit = (i + 1) * scaling;
        uint64_t x;
        do
            x = draw() - 1;
        while (x >= limit);
        // The quotient is the block number, from 0 to i. It can equal i, and then the element
        // stays in place.
        std::swap(order[i], order[x / scaling]);
    }
    return order;
}

// The tracks only change places, so no pointer becomes invalid and the preloaded player is kept.
void QuenbarModulePlaylistPlayer::ShuffleCurrentPlaylist()
{
    if (!currentPlaylist)
        return;
    std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
    const std::vector<size_t> order = ShufflePermutation(tracks.size());
    std::vector<qbrAudioTrack*> shuffled;
    for (size_t i : order)
        shuffled.push_back(tracks[i]);
    tracks = shuffled;
    // The next track has a new row, and only its mark in the list has to follow. What comes after
    // it is decided by the new order when Next() searches again.
    const auto found = std::find(tracks.begin(), tracks.end(), nextTrack);
    ViewSetNextRow(nextTrack && found != tracks.end() ? static_cast<int>(found - tracks.begin()) : -1);
    wxGetApp().RefreshPlaylistPlayers(currentPlaylist);
}

// Imported tracks enter the playlist as one block in the order the import returned them. If there
// are none, neither list nor preload is touched.
void QuenbarModulePlaylistPlayer::AddFiles(const wxArrayString& files, int row)
{
    if (!currentPlaylist)
        return;
    const std::vector<qbrAudioTrack*> imported = ImportAudioFiles(files, false, true);
    if (imported.empty())
        return;
    std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
    // A negative row or one beyond the end appends. With four tracks, row 2 inserts before the
    // third, while -1 and 9 both give position 4.
    const size_t at = row < 0 || static_cast<size_t>(row) > tracks.size() ? tracks.size() : static_cast<size_t>(row);
    tracks.insert(tracks.begin() + static_cast<long>(at), imported.begin(), imported.end());
    wxGetApp().RefreshPlaylistPlayers(currentPlaylist);
    // An existing preload is kept even if the new files come before it. Otherwise the search
    // starts at the top of the playlist, not at the added files. PrepareNext() looks only while
    // hasPlayableTrack is set, so the refresh belongs before it.
    if (!preloadedPlayer || !preloadedPlayer->IsLoaded())
        PrepareNext(0);
}

// ---------------------------------------------------------------------------------------------
// Playlists

void QuenbarModulePlaylistPlayer::CreatePlaylist()
{
    PellwickWXApp& app = wxGetApp();
    qbrUserPrompt& prompt = ListPlayerPrompt();
    const wxString name = prompt.AskText(_("Please give a name for the new playlist!"), _("Input playlist name"), "");
    if (name.empty())
        return;
    // Names have to be unique, because the chooser and SwitchPlaylistByName() identify a playlist
    // by its name.
    if (app.FindPlaylist(name) >= 0) {
        prompt.Tell(_("Cannot create playlist because a playlist with the given name exists!"), "Message",
                    wxOK | wxCENTRE);
        return;
    }
    auto* playlist = new qbrPlaylist;
    playlist->name = name;
    playlist->onEnd = -1;
    app.GetPlaylists().push_back(playlist);
    app.SortPlaylists();
    // Sorting may have moved the new playlist away from the end, so it is looked up by name rather
    // than by its last position.
    SwitchPlaylistByName(name);
    app.UpdatePlaylistPlayers();
}

void QuenbarModulePlaylistPlayer::RenamePlaylist()
{
    PellwickWXApp& app = wxGetApp();
    qbrUserPrompt& prompt = ListPlayerPrompt();
    const wxString name = prompt.AskText(_("Please give a new name for the playlist!"), _("Input playlist name"), "");
    // An empty answer leaves the name as it was. The playlist is checked only after the question,
    // so the prompt appears even when there is none to rename.
    if (name.empty() || !currentPlaylist)
        return;
    // The playlist's own present name is found as well, so entering it unchanged brings the same
    // message.
    if (app.FindPlaylist(name) >= 0) {
        prompt.Tell(_("Cannot rename playlist because a playlist with the given name exists!"), "Message",
                    wxOK | wxCENTRE);
        return;
    }
    currentPlaylist->name = name;
    app.UpdatePlaylistPlayers();
}

void QuenbarModulePlaylistPlayer::DeleteCurrentPlaylist()
{
    if (!currentPlaylist)
        return;
    const wxString question =
        wxString(_("Do you really want to delete playlist")) + " \"" + currentPlaylist->name + "\"?";
    // currentPlaylist is not reset here; choosing another playlist is the task of
    // OnPlaylistDeleted().
    if (ListPlayerPrompt().AskYesNo(question, _("Really?"), wxYES_NO | wxCENTRE))
        wxGetApp().DeletePlaylist(currentPlaylist);
}
