#pragma once

#include "audio/AudioTrack.h"

#include <wx/string.h>

#include <vector>

// One note of the shared notepad: a unique title (case-sensitive) and its rich-text XML.
struct qbrNote {
    wxString title;
    wxString text;
};

// The boxes the playlist and note operations show, replaceable so the logic runs without a display.
class qbrUserPrompt {
public:
    virtual ~qbrUserPrompt() = default;
    // A box with an OK button.
    virtual void Tell(const wxString& text, const wxString& caption, long style) = 0;
    // A box with Yes and No buttons; true on Yes.
    virtual bool AskYesNo(const wxString& text, const wxString& caption, long style) = 0;
    // A one-line text prompt; "" when cancelled.
    virtual wxString AskText(const wxString& message, const wxString& caption, const wxString& value);
};

// Message boxes without a parent window.
qbrUserPrompt& MessageBoxPrompt();

// The show's playlists and notes, shared by every list player and notepad.
class qbrPlaylistsAndNotes {
public:
    qbrPlaylistsAndNotes() = default;
    qbrPlaylistsAndNotes(const qbrPlaylistsAndNotes&) = delete;
    qbrPlaylistsAndNotes& operator=(const qbrPlaylistsAndNotes&) = delete;
    ~qbrPlaylistsAndNotes();

    // Index of the last playlist with exactly that name, -1 when none.
    int FindPlaylist(const wxString& name) const;
    void SortPlaylists();
    // Takes the playlist out of the list and mends the end actions that pointed at or past it.
    // Refuses (with a box) to remove the last playlist. The caller destroys a removed playlist.
    bool DetachPlaylist(qbrPlaylist* playlist, qbrUserPrompt& prompt);

    wxString GetNoteText(const wxString& title) const;
    // False, changing nothing, when no note has that title.
    bool SetNoteText(const wxString& title, const wxString& text);
    void SortNotes();
    bool CreateNote(const wxString& title, qbrUserPrompt& prompt);
    bool DeleteNote(const wxString& title, qbrUserPrompt& prompt);

    // Destroys every playlist with its tracks and forgets the notes.
    void Clear();

    std::vector<qbrPlaylist*> playlists;
    std::vector<qbrNote> notes;
};
