/*
 * Lets the user edit the first selected track of the current playlist in a modal dialog. The
 * track's values are copied into a record, the dialog works on that record, and only OK writes the
 * result back. Afterwards the players showing this playlist are refreshed, and a track already
 * lined up as next is prepared again.
 */
#include "audio/AudioTrack.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "editor/EditorDialog.h"
#include "listplayer/PlaylistPlayer.h"

void QuenbarModulePlaylistPlayer::EditTrack()
{
    qbrUserPrompt& prompt = ListPlayerPrompt();
    const std::vector<long> rows = SelectedRows();
    if (rows.empty() || !currentPlaylist || rows.front() < 0 ||
        static_cast<size_t>(rows.front()) >= currentPlaylist->tracks.size()) {
        prompt.Tell(_("No track selected for editor."), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    const size_t row = static_cast<size_t>(rows.front());
    qbrAudioTrack* track = currentPlaylist->tracks[row];
    if (!track->loaded) {
        prompt.Tell(_("Track not succesfully loaded. Cannot edit."), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    qbrJingleData record;
    record.path = track->path;
    record.pointStart = track->pointStart;
    record.pointEnd = track->pointEnd;
    record.description = track->description;
    record.comment = track->comment;
    // Gain is passed in as a neutral 1 and is not copied back below.
    record.gain = 1.0f;
    record.tempo = track->tempo;
    wxWindow* parent = GetParent() ? GetParent()->GetParent() : nullptr;
    samplerEditorDialog editor(record, parent, 1);
    editor.Centre(wxBOTH);
    if (editor.ShowModal() != wxID_OK)
        return;
    // Cue points stay 64-bit: marks past 2^31 bytes come back as they were set.
    const qbrJingleData edited = editor.GetJingleData();
    track->SetPointStart(edited.pointStart);
    track->SetPointEnd(edited.pointEnd);
    track->SetDescription(edited.description);
    track->SetComment(edited.comment);
    track->SetTempo(edited.tempo);
    // Has to follow the setters, as the length depends on the new cue points.
    track->RecalcLength();
    if (track == currentTrack) {
        prompt.Tell(_("The edited item is playing right now.") + "\n" +
                        _("Changes will be applied next time you load the track for playing."),
                    "Message", wxOK | wxCENTRE);
    } else if (track == nextTrack) {
        // The next track was prepared with the old values, so it is prepared anew from its row.
        PrepareNext(static_cast<unsigned>(row));
    }
    wxGetApp().RefreshPlaylistPlayers(currentPlaylist);
}
