/*
 * Keeps a show's playlists and notes in two vectors and edits them in place. The playlists are
 * owned pointers whose end rules are positions in that same vector, so sorting and detaching
 * rewrite the numbers to keep each rule on its target. Notes are values found by exact title, and
 * creating or deleting one sorts them again. Refusals and questions go through the prompt the
 * caller passes in.
 */
#include "show/PlaylistsAndNotes.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <algorithm>

namespace {

class MessageBoxes : public qbrUserPrompt {
public:
    void Tell(const wxString& text, const wxString& caption, long style) override
    {
        wxMessageBox(text, caption, style);
    }
    bool AskYesNo(const wxString& text, const wxString& caption, long style) override
    {
        return wxMessageBox(text, caption, style) == wxYES;
    }
};

} // namespace

// Cancelling and confirming an empty field both give "", so a caller cannot tell the two apart.
wxString qbrUserPrompt::AskText(const wxString& message, const wxString& caption, const wxString& value)
{
    return wxGetTextFromUser(message, caption, value, nullptr, wxDefaultCoord, wxDefaultCoord, true);
}

qbrUserPrompt& MessageBoxPrompt()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static MessageBoxes boxes;
    return boxes;
}

qbrPlaylistsAndNotes::~qbrPlaylistsAndNotes()
{
    Clear();
}

int qbrPlaylistsAndNotes::FindPlaylist(const wxString& name) const
{
    // The index is tested before it is lowered, so the unsigned counter ends at 0 without wrapping
    // and an empty list skips the loop. With the names A, B, A a search for A gives 2.
    for (size_t i = playlists.size(); i-- > 0;)
        if (playlists[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

void qbrPlaylistsAndNotes::SortPlaylists()
{
    // End rules are positions: remember their targets, sort, then name the same targets again.
    std::vector<const qbrPlaylist*> targets;
    for (const qbrPlaylist* playlist : playlists) {
        const int rule = playlist->onEnd;
        // A rule outside the list, such as -1, gets no target here, and its number is then left as
        // it was.
        targets.push_back(rule >= 0 && rule < static_cast<int>(playlists.size()) ? playlists[rule] : nullptr);
    }
    std::vector<size_t> order(playlists.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting indexes lets playlists and targets be reordered alike. Equal names must keep their
    // order, because FindPlaylist picks the last of them.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return playlists[a]->name.compare(playlists[b]->name) < 0; });
    std::vector<qbrPlaylist*> sorted;
    std::vector<const qbrPlaylist*> sortedTargets;
    for (size_t i : order) {
        sorted.push_back(playlists[i]);
        sortedTargets.push_back(targets[i]);
    }
    playlists = sorted;
    for (size_t i = 0; i < playlists.size(); ++i) {
        if (!sortedTargets[i])
            continue;
        // For the list C, A where C has rule 1, the sorted list is A, C and the rule of C becomes
        // 0.
        const auto found = std::find(playlists.begin(), playlists.end(), sortedTargets[i]);
        playlists[i]->onEnd = static_cast<int>(found - playlists.begin());
    }
}

bool qbrPlaylistsAndNotes::DetachPlaylist(qbrPlaylist* playlist, qbrUserPrompt& prompt)
{
    if (playlists.size() < 2) {
        prompt.Tell(wxString(_("You cannot delete the last playlist in the system")) + "!", _("Error"),
                    wxOK | wxICON_ERROR);
        return false;
    }
    const auto found = std::find(playlists.begin(), playlists.end(), playlist);
    // A playlist that is not in the list is refused without a box.
    if (found == playlists.end())
        return false;
    const int k = static_cast<int>(found - playlists.begin());
    // Runs before the erase, while k and the rules still count the same positions. Detaching
    // position 1 turns the rules 0, 1, 2 into 0, -1, 1.
    for (qbrPlaylist* other : playlists) {
        if (other->onEnd == k)
            other->onEnd = -1;
        else if (other->onEnd > k)
            --other->onEnd;
    }
    playlists.erase(found);
    return true;
}

wxString qbrPlaylistsAndNotes::GetNoteText(const wxString& title) const
{
    for (const qbrNote& note : notes)
        if (note.title == title)
            return note.text;
    return wxString();
}

bool qbrPlaylistsAndNotes::SetNoteText(const wxString& title, const wxString& text)
{
    for (qbrNote& note : notes) {
        if (note.title == title) {
            note.text = text;
            return true;
        }
    }
    return false;
}

void qbrPlaylistsAndNotes::SortNotes()
{
    std::sort(notes.begin(), notes.end(),
              [](const qbrNote& a, const qbrNote& b) { return a.title.compare(b.title) < 0; });
}

bool qbrPlaylistsAndNotes::CreateNote(const wxString& title, qbrUserPrompt& prompt)
{
    // An empty title is refused silently, a duplicate one with a box.
    if (title.empty())
        return false;
    for (const qbrNote& note : notes) {
        if (note.title == title) {
            prompt.Tell(wxString::Format(_("Cannot create note '%s' because a note with this title exists"), title),
                        "Message", wxOK | wxCENTRE);
            return false;
        }
    }
    notes.push_back(qbrNote{title, wxString()});
    SortNotes();
    return true;
}

bool qbrPlaylistsAndNotes::DeleteNote(const wxString& title, qbrUserPrompt& prompt)
{
    const auto found =
        std::find_if(notes.begin(), notes.end(), [&](const qbrNote& note) { return note.title == title; });
    const bool yes = prompt.AskYesNo(wxString::Format(_("Do you really want to delete note '%s'?"), title),
                                     _("Sure?"), wxYES_NO | wxICON_QUESTION);
    if (!yes || found == notes.end())
        return false;
    if (notes.size() < 2) {
        prompt.Tell(_("You cannot delete the only one note in the system"), "Message", wxOK | wxCENTRE);
        return false;
    }
    notes.erase(found);
    SortNotes();
    return true;
}

void qbrPlaylistsAndNotes::Clear()
{
    for (qbrPlaylist* playlist : playlists)
        delete playlist;
    // Emptying the list after the deletes lets the destructor run after an explicit Clear without
    // deleting anything twice.
    playlists.clear();
    notes.clear();
}
