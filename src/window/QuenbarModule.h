#pragma once

#include "window/ModuleCommand.h"

#include <wx/aui/framemanager.h>
#include <wx/panel.h>
#include <wx/string.h>

#include <utility>
#include <vector>

class OSCMessage;
class bassplayer;
class mixerChannel;
class qbrAudioTrack;
class qbrPlaylist;
class wxSQLite3Database;

// Base panel of every dockable module. A module lists itself in the application's module
// registry from construction to destruction; the main window docks it with AddModule.
class QuenbarModule : public wxPanel {
public:
    // An `instance` below 1 draws a random id that no registered module has yet.
    QuenbarModule(wxWindow* parent, int instance);
    // For creation through the class registry only: no window, not registered.
    QuenbarModule();
    ~QuenbarModule() override;

    wxString GetTitle() const { return title; }
    void SetTitle(const wxString& newTitle) { title = newTitle; }
    // type + "_" + path, for example "pplayer_1": the owner of the module's settings rows.
    wxString GetKey() const { return type + "_" + path; }
    // Display text of this module's hotkey for `action`, "" when it has none.
    wxString GetHotkey(const wxString& action) const;
    wxString PassText(const wxString& text) const { return text; }
    wxAuiPaneInfo GetPaneInfo() const { return paneInfo; }

    virtual void HandleCommand(qbrModuleCommand command);
    virtual bool LoadSettings();
    // Overrides rewrite their own rows and end by calling this one with the same flag.
    virtual bool SaveSettings(bool deleteOnly);

    // Every row name this module may write, those it writes only at times included (a trigger's, a
    // hotkey's). Rows of other names, such as those of a later version, are kept as they are.
    virtual std::vector<wxString> OwnSettingNames() const { return {}; }

    // What the application asks of every module, walking them in registry order; nothing by default.
    // This module's OSC feedback messages, their addresses under `prefix` ("/pplayer_1").
    virtual void AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const;
    // Stop-all, before any player: stops what this module sounds without a player (a stream).
    virtual void StopOwnSounds(int fadeTime);
    // Stop-all reached `player`, made for this module: true when the module stopped it its own way.
    virtual bool StopPlayerForStopAll(bassplayer* player, int fadeTime);
    // A channel came or went.
    virtual void OnChannelsChanged();
    // A channel came or went, told after OnChannelsChanged of every module: the hardware outputs may differ.
    virtual void OnOutputsChanged();
    virtual void OnChannelVolumeChanged(mixerChannel* channel);
    // The list of playlists changed.
    virtual void OnPlaylistsChanged();
    // The tracks or the order of `playlist` changed.
    virtual void OnPlaylistChanged(qbrPlaylist* playlist);
    // `playlist` has left the list and is deleted right after.
    virtual void OnPlaylistDeleted(qbrPlaylist* playlist);
    // These tracks are about to be destroyed or moved to another playlist.
    virtual void ForgetTracks(const std::vector<qbrAudioTrack*>& tracks);
    // The text of the note `title` changed.
    virtual void OnNoteTextChanged(const wxString& title);
    // Notes were created, deleted or sorted.
    virtual void OnNotesChanged();
    // The main window keeps one shown pane of such a module in the centre.
    virtual bool KeepsTheCentre() const { return false; }
    // Keys typed in the module's content go to it, never to the hotkeys.
    virtual bool TakesTypedKeys() const { return false; }
    // Handled, `command` silences the show (Panic): it overtakes the remote commands queued before it.
    virtual bool IsPanic(const qbrModuleCommand&) const { return false; }
    // Handled, `command` would start or resume sound: a Panic that comes after it drops it. The others
    // set state (levels, talkover, settings) and still run after a Panic.
    virtual bool StartsSound(const qbrModuleCommand&) const { return false; }

    using SettingRows = std::vector<std::pair<wxString, wxString>>;
    // The module's (name, value) rows in stored order; none while no eventset is open.
    SettingRows ReadSettingRows() const;
    // Replaces the module's rows of the names in `rows` and in OwnSettingNames by `rows`; the others
    // stay. With `deleteOnly` (the module goes) every row of the module is deleted.
    void WriteSettingRows(const SettingRows& rows, bool deleteOnly) const;
    // Deletes the rows that WriteSettingRows would replace, all of them with `deleteOnly`.
    void DeleteOwnSettingRows(wxSQLite3Database& database, const SettingRows& rows, bool deleteOnly) const;

    // Replaces the module's "hotkey_" rows of its own actions by one row per hotkey of this module
    // (every "hotkey_" row with `deleteOnly`).
    void SaveHotkeyRows(wxSQLite3Database& database, bool deleteOnly) const;

    wxString title;
    wxString type;
    wxString path;
    int displayMenuId = -1;
    int removeMenuId = -1;
    wxAuiPaneInfo paneInfo;

private:
    wxDECLARE_DYNAMIC_CLASS(QuenbarModule);
};
