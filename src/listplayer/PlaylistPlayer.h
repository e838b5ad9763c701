#pragma once

#include "window/QuenbarModule.h"
#include "listplayer/PlaylistCtrl.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class OSCMessage;
class audioDisplay;
class bassplayer;
class midiTrigger;
class outputVirtual;
class playlistCtrl;
class qbrAudioTrack;
class qbrFadeTimeChoice;
class qbrPlaylist;
class qbrUserPrompt;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxListEvent;
class wxMenu;
class wxStaticText;

// The list player: plays the tracks of one of the application's playlists on its own bus, with the
// following playable track preloaded in a second player, crossfades and Auto-DJ.
class QuenbarModulePlaylistPlayer : public QuenbarModule, public qbrPlaylistOwner {
public:
    QuenbarModulePlaylistPlayer();
    QuenbarModulePlaylistPlayer(wxWindow* parent, int id);
    ~QuenbarModulePlaylistPlayer() override;

    void HandleCommand(qbrModuleCommand command) override;
    // "next" and "pauseplay" (which resumes a paused track); "stop" and "switchplaylist" set state.
    bool StartsSound(const qbrModuleCommand& command) const override
    {
        return command.command == "next" || command.command == "pauseplay";
    }
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"autodj", "autogain", "autotrim", "fadetime", "playlist", "midi_trigger_next", "midi_trigger_pauseplay", "hotkey_next", "hotkey_pauseplay"};
    }

    // Playback.
    void Next();
    void Stop();
    void PrepareNext(unsigned index);
    void RefreshPlaylist();
    int SwitchPlaylist(int index);
    void SwitchPlaylistByName(const wxString& name);
    void SetMode(int newMode);
    void SetPausePlayButton(const wxString& label, const wxString& tip);
    void SetNextButtonLabel(const wxString& label);
    void OnTimer(wxTimerEvent& event);
    void OnPlayerEvent(wxCommandEvent& event);

    // Panel, playlists and tracks.
    int UpdatePlaylistChoice();
    void OnCommand(wxCommandEvent& event);
    void OnChoice(wxCommandEvent& event);
    void OnButtonRightDown(wxMouseEvent& event);
    void OnListMenu(wxListEvent& event);
    void DeleteSelectedTracks();
    void AddFiles(const wxArrayString& files, int row) override;
    qbrPlaylist* GetCurrentPlaylist() const override { return currentPlaylist; }
    qbrAudioTrack* GetCurrentTrack() const override { return currentTrack; }
    qbrAudioTrack* GetNextTrack() const override { return nextTrack; }
    void ShuffleCurrentPlaylist();
    void MoveSelectedTracks(qbrPlaylist* target);
    void CreatePlaylist();
    void RenamePlaylist();
    void DeleteCurrentPlaylist();
    void ExportCurrentPlaylist();
    // The rows selected in the track list, ascending.
    std::vector<long> SelectedRows() const;
    // The selected rows that hold a track of the current playlist, ascending (none without a playlist).
    std::vector<long> SelectedTrackRows() const;
    // Replaces the track list's selection.
    void SelectRows(const std::vector<long>& rows);
    // The context menu of the track list for a right click on `row`; null when there is none.
    wxMenu* BuildListMenu(long row);
    // The playlist options menu.
    wxMenu* BuildPlaylistMenu();

    // The answer of a binding dialog for "next" or "pauseplay": on OK the hotkey or MIDI trigger is set
    // (an empty text removes it); in any case the button's label is rebuilt.
    void ApplyBinding(bool midi, const wxString& action, bool ok, const wxString& text);

    // Tracks that are about to be destroyed or taken out of their playlist: the current track is
    // forgotten, and a preload of one of them is dropped and redone by the next RefreshPlaylist.
    void ForgetTracks(const std::vector<qbrAudioTrack*>& tracks) override;

    // The messages the main window's feedback sends for this module, under `prefix` ("/pplayer_1").
    void AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const override;

    // Stop-all pauses the current track; the track still fading out after an advance stops like any
    // other player, since a second "pauseplay" would resume the track just paused.
    bool StopPlayerForStopAll(bassplayer* player, int fadeTime) override;
    void OnPlaylistsChanged() override;
    void OnPlaylistChanged(qbrPlaylist* playlist) override;
    void OnPlaylistDeleted(qbrPlaylist* playlist) override;

    wxStaticText* trackLabel = nullptr;
    qbrPlaylist* currentPlaylist = nullptr;
    wxChoice* playlistChoice = nullptr;
    playlistCtrl* listCtrl = nullptr;
    qbrAudioTrack* currentTrack = nullptr;
    qbrAudioTrack* nextTrack = nullptr;
    wxBoxSizer* infoSizer = nullptr;
    bool hasPlayableTrack = false;
    int selectHotkeyId = -1, nextButtonId = -1, pausePlayButtonId = -1, addFilesButtonId = -1, fadeChoiceId = -1,
        playlistChoiceId = -1, timerId = -1, preloadMenuId = -1, shuffleMenuId = -1, deleteTracksMenuId = -1,
        editTrackMenuId = -1, playlistMenuButtonId = -1, exportMenuId = -1, createMenuId = -1,
        deletePlaylistMenuId = -1, renameMenuId = -1, startFromBeginningMenuId = -1, selectMidiTriggerId = -1;
    midiTrigger* nextMidiTrigger = nullptr;
    midiTrigger* pausePlayMidiTrigger = nullptr;
    outputVirtual* bus = nullptr;
    bassplayer* preloadedPlayer = nullptr;
    bassplayer* currentPlayer = nullptr;
    wxButton* nextButton = nullptr;
    wxButton* pausePlayButton = nullptr;
    wxCheckBox* autoDjCheck = nullptr;
    wxCheckBox* autoGainCheck = nullptr;
    wxCheckBox* autoCueCheck = nullptr;
    wxString nextLabel;
    wxString pauseLabel;
    wxString continueLabel;
    wxString pauseTip;
    wxString continueTip;
    wxTimer timer;
    wxStaticText* remainingLabel = nullptr;
    int crossfadeMs = 0;
    qbrFadeTimeChoice* fadeTimeChoice = nullptr;
    audioDisplay* waveform = nullptr;
    std::vector<int> moveMenuIds;
    std::vector<int> endMenuIds;
    int mode = 0;

    // The m3u file chooser and the question of relative paths, replaceable in tests: returns the chosen
    // path ("" for Cancel) and sets `relative`.
    std::function<wxString(const wxString& defaultName, bool& relative)> chooseExportFile;

private:
    void InitTexts();
    void BuildPanel();
    // The track list and the waveform, as far as the playback core uses them.
    void ViewSetNextRow(int row);
    void ViewRefresh();
    void ViewSetMode();
    void ViewAdjustColumns();
    void ViewFreeze(bool freeze);
    void ShowOnWaveform(bassplayer* player);
    void ClearPlayer(bassplayer* sender);
    void EditTrack();
    void AssignBinding(bool midi, wxWindow* button);
    void RebuildLabels();
    // One stored row; "playlist" is remembered in `playlistName` for after the last row.
    void ApplySetting(const wxString& name, const wxString& value, wxString& playlistName);
    void ShowListMenu(long row);
    void ShowPlaylistMenu();
    bool TryPreload(qbrAudioTrack* track, unsigned index);
    void OnListKeyDown(wxKeyEvent& event);

    // The search of PrepareNext runs once at a time; a switch by an end rule during it only moves it on.
    bool m_searching = false;
    bool m_restartSearch = false;
    // The player whose "end" is being handled: Next() leaves it to that handler, which deletes it, and starts the
    // next track where that end is heard.
    bassplayer* m_endingPlayer = nullptr;
    // A preload was dropped because its track went; RefreshPlaylist redoes it from this row.
    bool m_preloadLost = false;
    unsigned m_preloadLostRow = 0;
    wxWindow* m_menuButton = nullptr;

    wxDECLARE_DYNAMIC_CLASS(QuenbarModulePlaylistPlayer);
    wxDECLARE_EVENT_TABLE();
};

// The order "Randomly sort playlist" gives n tracks: element i names the old position of new position i.
// A minimal-standard generator seeded with 1 at every call, so the same length gives the same order.
std::vector<size_t> ShufflePermutation(size_t n);

// The text of an extended m3u file of `tracks` for a file at `m3uPath`: "#EXTM3U", then per track
// "#EXTINF:<seconds>,<description>" and its path (relative to the file's folder when `relative` and
// possible), every line ended by CR LF.
std::string BuildM3UText(const std::vector<qbrAudioTrack*>& tracks, const wxString& m3uPath, bool relative);

// Writes `data` to a temporary file beside `path` and renames it over `path`; on failure the old
// file stays and `error` tells why.
bool ReplaceFileContents(const wxString& path, const std::string& data, wxString& error);

// The name the export writes to: ".m3u" appended unless the extension is exactly "m3u".
wxString M3UExportName(const wxString& chosen);

// The prompts of the list player and of the playlist operations: the application's (tests set one), else boxes.
qbrUserPrompt& ListPlayerPrompt();
