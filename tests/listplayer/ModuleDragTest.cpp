// Tracks dragged away from a playlist view while a list player holds them as its current and next track.
#include "ModuleFixture.h"
#include "ViewFixtures.h"

#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"
#include "listplayer/PlaylistCtrl.h"

#include <wx/frame.h>

using namespace moduletest;

TEST_F(ModuleTest, DraggingTheCurrentAndNextTracksAwayLeavesNoTrackBehind)
{
    qbrPlaylist *list = AddPlaylist("G", {0.1f, 0.2f, 0.3f, 0.4f}, 0.5);
    qbrPlaylist *elsewhere = AddPlaylist("G2", {0.5f}, 0.5);
    auto *module = NewModule(1);
    module->SwitchPlaylistByName("G");
    module->Next();
    ASSERT_EQ(module->currentTrack, list->tracks[0]);
    ASSERT_EQ(module->nextTrack, list->tracks[1]);
    qbrAudioTrack *third = list->tracks[2];

    // Two views of the same two playlists, as two list players would show them.
    auto *from = new listtest::StandInPlayer(frame);
    auto *to = new listtest::StandInPlayer(frame);
    from->playlist = list;
    to->playlist = elsewhere;
    from->list->RefreshList(true);
    to->list->RefreshList(true);
    from->list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    from->list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_TRUE(from->list->BeginTrackDrag());
    auto *target = static_cast<qbrPlaylistCtrlDropTarget *>(to->list->GetDropTarget());
    EXPECT_EQ(target->DropText(5, 5000, wxDragMove, kTrackDragMarker), wxDragMove);
    from->list->FinishTrackDrag(wxDragMove);

    EXPECT_EQ(list->tracks.size(), 2u);
    EXPECT_EQ(elsewhere->tracks.size(), 3u);
    EXPECT_EQ(module->currentTrack, nullptr) << "its track was destroyed";
    EXPECT_EQ(module->nextTrack, third) << "the preload is redone from the row that follows";
    EXPECT_NE(module->preloadedPlayer, nullptr);
}
