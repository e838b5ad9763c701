// The list player's panel: menus, playlist operations, adding, deleting, moving and shuffling tracks,
// and the labels of the transport buttons.
#include "ModuleFixture.h"

#include "GuiTestSupport.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "app/ModuleFactory.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "editor/EditorDialog.h"
#include "tracks/Import.h"
#include "listplayer/PlaylistCtrl.h"
#include "midi/MidiTrigger.h"

#include "widgets/FadeTimeChoice.h"
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

using namespace moduletest;

namespace {

// One menu line as the tests compare it: the text and whether it can be chosen. Separators count
// as enabled, so expected lists write them as {"-", true}.
struct Entry {
    std::string label;
    bool enabled;
    bool operator==(const Entry& other) const { return label == other.label && enabled == other.enabled; }
};

std::ostream& operator<<(std::ostream& os, const Entry& entry)
{
    // Used by the test framework when a comparison fails. Only the disabled state is marked, so
    // two entries with the same text but different states can be told apart in the message.
    return os << '"' << entry.label << '"' << (entry.enabled ? "" : " (disabled)");
}

// The entries of a menu, submenus flattened with a "> " before their entries; separators as "-".
std::vector<Entry> Entries(const wxMenu* menu, const std::string& indent = "")
{
    std::vector<Entry> result;
    // No menu and a menu without entries give the same empty list. A test that must tell them
    // apart checks the pointer itself.
    if (!menu)
        return result;
    for (const wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator()) {
            result.push_back({indent + "-", true});
            continue;
        }
        // GetItemLabelText drops mnemonic markers and turns a doubled ampersand into a single one,
        // so the comparison is with the text a user reads, not with the raw label.
        result.push_back({indent + item->GetItemLabelText().utf8_string(), item->IsEnabled()});
        if (item->GetSubMenu()) {
            // The prefix grows with each level: an entry "A" in a submenu becomes "> A", and one a
            // level deeper would start with "> > ". The submenu's own entry comes before its
            // contents.
            const auto sub = Entries(item->GetSubMenu(), indent + "> ");
            result.insert(result.end(), sub.begin(), sub.end());
        }
    }
    return result;
}

std::vector<std::string> Descriptions(const qbrPlaylist* playlist)
{
    std::vector<std::string> result;
    for (const qbrAudioTrack* track : playlist->tracks)
        result.push_back(track->description.utf8_string());
    return result;
}

// Hands the command straight to the module's handler without opening a menu. Whether the entry is
// enabled plays no part, so tests of the enabled state must go through Entries.
void Click(QuenbarModulePlaylistPlayer* module, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    module->OnCommand(event);
}

} // namespace

// wx takes a single ampersand in a label as a mnemonic marker. A name put into a menu or a text
// label unescaped would lose it, so this checks the playlist menu, the end rule menu and the track
// label with names that contain one.
TEST_F(ModuleTest, AmpersandsInNamesAndTitlesAreShownAsTyped)
{
    qbrPlaylist* rock = AddPlaylist("Rock & Roll", {0.2f, 0.3f}, 2.0);
    rock->tracks[0]->SetDescription("Salt & Pepper");
    auto* module = NewModule();
    ASSERT_EQ(module->currentPlaylist, rock);

    // The build functions hand over a new menu that the caller owns, hence the unique_ptr here and
    // in the other tests.
    std::unique_ptr<wxMenu> playlistMenu(module->BuildPlaylistMenu());
    bool quoted = false;
    for (const Entry& entry : Entries(playlistMenu.get()))
        quoted = quoted || entry.label == "Rename \"Rock & Roll\"";
    EXPECT_TRUE(quoted) << "the playlist menu names the playlist as typed";
    // Row numbers count from 0, so the number of tracks is the row just below the last track, here
    // row 2. That row stands for the end rule and has its own menu.
    std::unique_ptr<wxMenu> listMenu(module->BuildListMenu(static_cast<long>(rock->tracks.size())));
    bool listed = false;
    for (const Entry& entry : Entries(listMenu.get()))
        listed = listed || wxString::FromUTF8(entry.label).EndsWith("> Rock & Roll");
    EXPECT_TRUE(listed) << "the end-of-playlist menu lists the playlist as typed";

    wxCommandEvent next(wxEVT_BUTTON, module->nextButtonId);
    module->GetEventHandler()->ProcessEvent(next);
    ASSERT_EQ(module->currentTrack, rock->tracks[0]);
    EXPECT_EQ(module->trackLabel->GetLabelText(), "Salt & Pepper");
}

TEST_F(ModuleTest, EndRuleMenuOffersEveryPlaylistButTheShownOne)
{
    AddPlaylist("A", {0.1f, 0.1f}, 0.2);
    AddPlaylist("B", {0.1f}, 0.2);
    qbrPlaylist* c = AddPlaylist("C", {0.1f}, 0.2);
    auto* module = NewModule();
    // The text is a playlist's position counted from 0, so "2" picks C, the third one.
    module->HandleCommand(Command("switchplaylist", true, 0, 0.0f, "2"));
    ASSERT_EQ(module->currentPlaylist, c);
    std::unique_ptr<wxMenu> menu(module->BuildListMenu(1));
    // The heading is a disabled entry. C stays listed but cannot be chosen because it is the
    // playlist shown; the entries keep the order of the application's playlists.
    EXPECT_EQ(Entries(menu.get()), (std::vector<Entry>{{"What to do at end of the playlist?", false},
                                                       {"-", true},
                                                       {"Start from beginning", true},
                                                       {"Switch to playlist", true},
                                                       {"> A", true},
                                                       {"> B", true},
                                                       {"> C", false}}));
    // The menu ids run parallel to the playlists, so entry 0 stands for A. The rule is stored as a
    // playlist position: 0 for A, and -1 for starting again from the beginning.
    Click(module, module->endMenuIds[0]);
    EXPECT_EQ(c->onEnd, 0);
    // C has one track, so the list has two rows and the last one, row 1, shows the end rule
    // instead of a track.
    const long last = module->listCtrl->GetItemCount() - 1;
    EXPECT_EQ(module->listCtrl->OnGetItemText(last, 1), "At end: Switch to playlist 'A'");
    Click(module, module->startFromBeginningMenuId);
    EXPECT_EQ(c->onEnd, -1);
    EXPECT_EQ(module->nextTrack, c->tracks[0]) << "the preload is not redone";
}

TEST_F(ModuleTest, TrackMenuByModeAndSelection)
{
    struct Case {
        const char* name;
        int mode;
        std::vector<long> selection;
        std::vector<Entry> expected;
    };
    const std::vector<Entry> normalOne = {{"Preload as next track", true},
                                          {"Edit track", true},
                                          {"Delete track from playlist", true},
                                          {"Move to playlist", true},
                                          {"> A", false},
                                          {"> B", true},
                                          {"-", true},
                                          {"Randomly sort playlist", true}};
    // Two selected rows lose the first two entries, preloading and editing, which work on a single
    // track. The rest is the same, so the list is cut from the one above.
    std::vector<Entry> normalTwo(normalOne.begin() + 2, normalOne.end());
    const Case cases[] = {
        {"normal mode, one row", 0, {1}, normalOne},
        {"normal mode, two rows", 0, {0, 1}, normalTwo},
        {"CD mode, one row", 1, {1}, {{"Preload as next track", true}}},
        {"CD mode, two rows: empty", 1, {0, 1}, {}},
    };
    AddPlaylist("A", {0.1f, 0.1f, 0.1f}, 0.2);
    AddPlaylist("B", {0.1f}, 0.2);
    auto* module = NewModule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One list player goes through all the cases, so each one sets both mode and selection and
        // takes nothing over from the case before. The clicked row is 1 throughout; what the menu
        // holds follows from the mode and the selection.
        module->SetMode(c.mode);
        module->SelectRows(c.selection);
        std::unique_ptr<wxMenu> menu(module->BuildListMenu(1));
        // In CD mode two selected rows give a menu that exists but has no entries, while an empty
        // selection gives no menu at all. Entries would return an empty list for both, so the
        // pointer is checked separately.
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Entries(menu.get()), c.expected);
    }
    module->SelectRows({});
    EXPECT_EQ(module->BuildListMenu(1), nullptr) << "a track row with no selection has no menu";
}

TEST_F(ModuleTest, ShuffleGivesTheSameOrderEveryTime)
{
    // Each number says which old position supplies that place. With {2, 0, 4, 3, 1}, the tracks L
    // 1 to L 5 become L 3, L 1, L 5, L 4, L 2. Sizes 0 and 1 are the edge cases with nothing to
    // exchange.
    EXPECT_EQ(ShufflePermutation(5), (std::vector<size_t>{2, 0, 4, 3, 1}));
    EXPECT_EQ(ShufflePermutation(0), std::vector<size_t>{});
    EXPECT_EQ(ShufflePermutation(1), std::vector<size_t>{0});

    qbrPlaylist* list = AddPlaylist("L", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.2);
    auto* module = NewModule();
    // Asks for a preload away from the top of the list, so that a shuffle which chose the next
    // track anew from the first row would be noticed below.
    module->PrepareNext(3);
    qbrAudioTrack* next = module->nextTrack;
    Click(module, module->shuffleMenuId);
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"L 3", "L 1", "L 5", "L 4", "L 2"}));
    EXPECT_EQ(module->nextTrack, next) << "the preload stays";
    std::rotate(list->tracks.begin(), list->tracks.begin() + 1, list->tracks.end()); // any new start order
    const std::vector<std::string> start = Descriptions(list);
    Click(module, module->shuffleMenuId);
    // The permutation depends on the number of tracks, not on their order. After the rotation the
    // list is L 2 moved on by the first shuffle: L 1, L 5, L 4, L 2, L 3, and the same five
    // positions turn it into L 4, L 1, L 3, L 2, L 5.
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{start[2], start[0], start[4], start[3], start[1]}));
}

TEST_F(ModuleTest, AddFilesInsertsAtTheRowAndPreloads)
{
    qbrPlaylist* list = AddPlaylist("L", std::vector<float>(10, 0.1f), 0.2);
    // Marks every existing track as not loaded before the list player is made, so it finds nothing
    // to preload. The files added later are then the only playable ones.
    for (qbrAudioTrack* track : list->tracks)
        track->loaded = false;
    auto* module = NewModule();
    ASSERT_EQ(module->nextTrack, nullptr);
    wxArrayString files;
    for (const char* name : {"x.wav", "y.wav", "z.wav"})
        files.Add(wxString::FromUTF8(ConstantFile(name, 0.2f, 0.2)));
    // Three files at row 2 push the old row 2, "L 3", down to row 5 and keep their own order in
    // rows 2 to 4. Ten tracks become 13.
    module->AddFiles(files, 2);
    const std::vector<std::string> names = Descriptions(list);
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[1], "L 2");
    EXPECT_EQ(list->tracks[2]->path, files[0]);
    EXPECT_EQ(list->tracks[3]->path, files[1]);
    EXPECT_EQ(list->tracks[4]->path, files[2]);
    EXPECT_EQ(names[5], "L 3");
    EXPECT_TRUE(module->hasPlayableTrack);
    EXPECT_EQ(module->nextTrack, list->tracks[2]) << "the first playable track is preloaded";

    // Row -1 appends: the same files land in rows 13 to 15. The preload from the first call is
    // ready, so it is not chosen again.
    module->AddFiles(files, -1);
    EXPECT_EQ(list->tracks.size(), 16u);
    EXPECT_EQ(list->tracks[15]->path, files[2]);
    EXPECT_EQ(module->nextTrack, list->tracks[2]) << "a ready preload stays";
}

TEST_F(ModuleTest, CreateAndRenameRefuseTakenNames)
{
    PellwickWXApp& app = wxGetApp();
    AddPlaylist("Evening", {0.1f}, 0.2);
    AddPlaylist("Morning", {0.1f}, 0.2);
    auto* module = NewModule(1);
    auto* other = NewModule(2);
    other->SwitchPlaylistByName("Morning");
    other->playlistChoice->SetSelection(other->UpdatePlaylistChoice());

    // The queue holds the answer to the next text prompt, so it must be filled before the call
    // that asks.
    prompt.answers = {"Morning"};
    module->CreatePlaylist();
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Message: Cannot create playlist because a playlist with the given name exists!");
    EXPECT_EQ(app.GetPlaylists().size(), 2u);

    // A cancelled text prompt would give an empty string as well, so this covers both.
    prompt.answers = {""};
    module->CreatePlaylist();
    EXPECT_EQ(app.GetPlaylists().size(), 2u) << "an empty answer does nothing";

    prompt.answers = {"Late"};
    module->CreatePlaylist();
    ASSERT_EQ(app.GetPlaylists().size(), 3u);
    // A new playlist goes in by name: "Late" falls between "Evening" and "Morning", which moves
    // "Morning" from position 1 to 2. The other player's chooser must follow that shift and still
    // show "Morning", as checked below.
    EXPECT_EQ(app.GetPlaylists()[1]->name, "Late");
    EXPECT_EQ(module->currentPlaylist->name, "Late");
    EXPECT_EQ(module->playlistChoice->GetStringSelection(), "Late");
    EXPECT_EQ(other->playlistChoice->GetString(1), "Late") << "listed in every chooser in sorted position";
    EXPECT_EQ(other->playlistChoice->GetStringSelection(), "Morning");

    // Told messages pile up over the test, so the list is emptied before counting again.
    prompt.told.clear();
    prompt.answers = {"Evening"};
    module->RenamePlaylist();
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Message: Cannot rename playlist because a playlist with the given name exists!");
    // "Zebra" would sort after "Morning", so finding it still at position 1 shows that a rename
    // leaves the order alone. Stored positions such as an end rule's therefore stay valid.
    prompt.answers = {"Zebra 'quoted'"};
    module->RenamePlaylist();
    EXPECT_EQ(app.GetPlaylists()[1]->name, "Zebra 'quoted'") << "renaming does not re-sort";
    EXPECT_EQ(other->playlistChoice->GetString(1), "Zebra 'quoted'");
}

TEST_F(ModuleTest, DeletePlaylistAsksAndSwitchesItsPlayers)
{
    PellwickWXApp& app = wxGetApp();
    AddPlaylist("A", {0.1f}, 0.5);
    qbrPlaylist* b = AddPlaylist("B", {0.2f, 0.3f}, 0.5);
    auto* module = NewModule();
    // Plays from B, so that deleting it has to move the player to A and deal with a track that is
    // playing.
    module->SwitchPlaylistByName("B");
    module->Next();
    ASSERT_EQ(module->currentTrack, b->tracks[0]);

    prompt.yes = false;
    module->DeleteCurrentPlaylist();
    EXPECT_EQ(app.GetPlaylists().size(), 2u);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0], "Really?: Do you really want to delete playlist \"B\"?");

    prompt.yes = true;
    module->DeleteCurrentPlaylist();
    ASSERT_EQ(app.GetPlaylists().size(), 1u);
    EXPECT_EQ(module->currentPlaylist, app.GetPlaylists()[0]);
    // The track record and the sound have separate lives. Deleting the playlist destroys the
    // record, so currentTrack must become null, while currentPlayer goes on until the track ends
    // or another is started. Code that finds a player must not assume a track with it.
    EXPECT_EQ(module->currentTrack, nullptr) << "its track was destroyed";
    EXPECT_EQ(module->nextTrack, app.GetPlaylists()[0]->tracks[0]);
    EXPECT_TRUE(module->currentPlayer->IsPlaying()) << "the playing track plays on";

    // With one playlist left, the refusal is the only message expected.
    prompt.told.clear();
    module->DeleteCurrentPlaylist();
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Error: You cannot delete the last playlist in the system!");
}

TEST_F(ModuleTest, DeletingOrMovingTheCurrentAndNextTracks)
{
    struct Case {
        const char* name;
        bool move;
    };
    // Both cases run in one fixture and the first one's playlists and list player remain.
    // Different playlist names and instance numbers keep the second case apart from them.
    for (const Case& c : {Case{"delete", false}, Case{"move to another playlist", true}}) {
        SCOPED_TRACE(c.name);
        qbrPlaylist* list = AddPlaylist(c.move ? "M" : "D", {0.1f, 0.2f, 0.3f, 0.4f}, 0.5);
        qbrPlaylist* elsewhere = AddPlaylist(c.move ? "M2" : "D2", {0.5f}, 0.5);
        auto* module = NewModule(c.move ? 2 : 1);
        module->SwitchPlaylistByName(list->name);
        module->Next();
        ASSERT_EQ(module->currentTrack, list->tracks[0]);
        ASSERT_EQ(module->nextTrack, list->tracks[1]);
        // Kept as a pointer because its row changes: 3 at first, 1 once the first two tracks are
        // gone, and 0 after the last deletion.
        qbrAudioTrack* fourth = list->tracks[3];

        // Rows 0 and 1 hold the playing and the preloaded track, so one operation hits both.
        module->SelectRows({0, 1});
        if (c.move)
            module->MoveSelectedTracks(elsewhere);
        else
            module->DeleteSelectedTracks();
        EXPECT_EQ(module->currentTrack, nullptr);
        EXPECT_EQ(Descriptions(list),
                  (std::vector<std::string>{list->name.utf8_string() + " 3", list->name.utf8_string() + " 4"}));
        EXPECT_EQ(module->nextTrack, list->tracks[0]) << "the preload is redone from the row that follows";
        ASSERT_NE(module->preloadedPlayer, nullptr);
        EXPECT_TRUE(module->currentPlayer->IsPlaying());
        // The move adds two tracks to the one already there; deleting leaves that playlist alone.
        EXPECT_EQ(elsewhere->tracks.size(), c.move ? 3u : 1u);

        // Deleting the next track when it is the last: the end rule starts again from the top.
        module->SelectRows({0});
        // Row 0 is now the old third track, which is the preload. Without it the preload goes to
        // the fourth track, the only one left. Once that one plays, the end of the list leads back
        // to the top, so it is current and next at once.
        module->DeleteSelectedTracks();
        EXPECT_EQ(module->nextTrack, fourth);
        module->Next();
        EXPECT_EQ(module->currentTrack, fourth);
        EXPECT_EQ(module->nextTrack, fourth) << "the only track again";
    }
}

TEST_F(ModuleTest, DraggingTheNextTrackAwayAndTheDeleteKey)
{
    qbrPlaylist* list = AddPlaylist("L", {0.1f, 0.2f, 0.3f}, 0.5);
    qbrPlaylist* other = AddPlaylist("O", {0.4f}, 0.5);
    auto* module = NewModule();
    auto* second = NewModule(2);
    // The second player shows "O", which makes its view a drop target for a different playlist.
    second->SwitchPlaylistByName("O");
    module->Next();
    ASSERT_EQ(module->nextTrack, list->tracks[1]);

    // Track 2 dragged onto the other player's view: copied there, then removed here.
    module->SelectRows({1});
    ASSERT_TRUE(module->listCtrl->BeginTrackDrag());
    auto* target = dynamic_cast<qbrPlaylistCtrlDropTarget*>(second->listCtrl->GetDropTarget());
    ASSERT_NE(target, nullptr);
    // The drop copies the track while the drag is still open, and FinishTrackDrag then removes the
    // original. The order matters: finishing first would take away the track that is to be copied.
    target->DropText(0, 0, wxDragMove, kTrackDragMarker);
    module->listCtrl->FinishTrackDrag(wxDragMove);
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"L 1", "L 3"}));
    EXPECT_EQ(other->tracks.size(), 2u);
    EXPECT_EQ(module->nextTrack, list->tracks[1]) << "preloaded again from the row that followed";
    EXPECT_EQ(module->currentTrack, list->tracks[0]);

    // Delete (127) and Backspace (8) delete the selected tracks.
    for (int key : {127, 8}) {
        // Row 0 is selected anew for each key: the first press removes "L 1", the current track,
        // and the second "L 3", the preload. This empties the list, so no track and no preloaded
        // player may remain.
        module->SelectRows({0});
        wxKeyEvent press(wxEVT_KEY_DOWN);
        press.m_keyCode = key;
        press.SetEventObject(module->listCtrl);
        module->listCtrl->GetEventHandler()->ProcessEvent(press);
    }
    EXPECT_TRUE(list->tracks.empty());
    EXPECT_EQ(module->currentTrack, nullptr);
    EXPECT_EQ(module->nextTrack, nullptr);
    EXPECT_EQ(module->preloadedPlayer, nullptr);
    EXPECT_FALSE(module->hasPlayableTrack);
}

TEST_F(ModuleTest, PauseButtonLabelShowsItsHotkey)
{
    AddPlaylist("A", {0.1f, 0.1f}, 2.0);
    auto* module = NewModule();
    module->Next();
    module->HandleCommand(Command("pauseplay", true, 0, 0.0f));
    ASSERT_EQ(module->pausePlayButton->GetLabel(), "Continue current");
    wxGetApp().SetHotkey("pauseplay", "65,1,0,0", module);
    // Empty arguments bring back the default caption with the bindings below it, even though
    // playback is paused here. The expected text takes the key's name from GetHotkey, so it does
    // not depend on how the key is written out.
    module->SetPausePlayButton(wxString(), wxString());
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pause\n(" + module->GetHotkey("pauseplay") + ")");
    module->SetNextButtonLabel(wxString());
    EXPECT_EQ(module->nextButton->GetLabel(), "Play next track");
    // An empty key specification removes the hotkey, and the second line of the label goes with
    // it.
    wxGetApp().SetHotkey("pauseplay", "", module);
    module->SetPausePlayButton(wxString(), wxString());
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pause");
}

TEST_F(ModuleTest, BindingDialogAnswers)
{
    AddPlaylist("A", {0.1f}, 0.2);
    auto* module = NewModule();
    // The first argument chooses between a MIDI trigger (true) and a hotkey (false), the third
    // says whether the dialog was confirmed, and the last is its answer. Button labels are
    // refreshed as part of the call.
    module->ApplyBinding(true, "next", true, "note_on;1;60");
    ASSERT_NE(module->nextMidiTrigger, nullptr);
    EXPECT_EQ(module->nextMidiTrigger->name, "next");
    EXPECT_EQ(module->nextMidiTrigger->module, module);
    const wxString note = MidiTriggerDisplayText(module->nextMidiTrigger->spec);
    EXPECT_EQ(module->nextButton->GetLabel(), "Play next track\n(" + note + ")");

    module->ApplyBinding(false, "pauseplay", true, "65,1,0,0");
    module->ApplyBinding(true, "pauseplay", true, "note_on;2;62");
    const wxString key = module->GetHotkey("pauseplay");
    ASSERT_FALSE(key.empty());
    // With both bindings set the hotkey comes first, then the MIDI trigger after " | ", in one
    // pair of brackets.
    EXPECT_EQ(module->pausePlayButton->GetLabel(),
              "Pause\n(" + key + " | " + MidiTriggerDisplayText(module->pausePlayMidiTrigger->spec) + ")");

    // An unconfirmed answer must change nothing, even when it is empty; the next call shows that
    // the same empty answer removes the trigger once confirmed.
    module->ApplyBinding(true, "next", false, "");
    EXPECT_NE(module->nextMidiTrigger, nullptr) << "Cancel leaves it";
    module->ApplyBinding(true, "next", true, "");
    EXPECT_EQ(module->nextMidiTrigger, nullptr) << "an empty answer removes it";
    module->ApplyBinding(false, "pauseplay", true, "");
    EXPECT_TRUE(module->GetHotkey("pauseplay").empty());
    EXPECT_EQ(module->pausePlayButton->GetLabel(),
              "Pause\n(" + MidiTriggerDisplayText(module->pausePlayMidiTrigger->spec) + ")");
    EXPECT_EQ(module->nextButton->GetLabel(), "Play next track");
}

TEST_F(ModuleTest, ChoosersAndButtons)
{
    AddPlaylist("A", {0.1f, 0.2f}, 2.0);
    qbrPlaylist* b = AddPlaylist("B", {0.3f}, 2.0);
    auto* module = NewModule();

    // Setting a chooser from code sends no event, so the test sends the one a user's choice would
    // cause. The same goes for the playlist chooser below.
    module->fadeTimeChoice->SetFadeTime(1500);
    wxCommandEvent fade(wxEVT_CHOICE, module->fadeChoiceId);
    module->GetEventHandler()->ProcessEvent(fade);
    EXPECT_EQ(module->crossfadeMs, 1500);

    module->playlistChoice->SetSelection(1);
    wxCommandEvent choose(wxEVT_CHOICE, module->playlistChoiceId);
    module->GetEventHandler()->ProcessEvent(choose);
    EXPECT_EQ(module->currentPlaylist, b);
    EXPECT_EQ(module->nextTrack, b->tracks[0]);

    wxCommandEvent next(wxEVT_BUTTON, module->nextButtonId);
    module->GetEventHandler()->ProcessEvent(next);
    ASSERT_NE(module->currentPlayer, nullptr);
    EXPECT_EQ(module->currentTrack, b->tracks[0]);
    EXPECT_TRUE(module->pausePlayButton->IsEnabled());
    EXPECT_EQ(module->trackLabel->GetLabel(), "B 1");

    wxCommandEvent pause(wxEVT_BUTTON, module->pausePlayButtonId);
    module->GetEventHandler()->ProcessEvent(pause);
    // With a crossfade of 1500 ms the pause starts a fade rather than stopping at once. The test
    // pulls no sound after the click, so the fade cannot finish and this state in between can be
    // checked.
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pausing ...");
    EXPECT_TRUE(module->currentPlayer->IsPlaying()) << "fading out over the crossfade";
}

TEST_F(ModuleTest, PanelScreenshot)
{
    qbrPlaylist* list = AddPlaylist("Evening", {0.1f, 0.2f, 0.3f, 0.4f}, 2.0);
    // Gives the picture a row whose track is not loaded and, with the next line, an end rule row
    // naming a playlist.
    list->tracks[3]->loaded = false;
    list->onEnd = 0;
    auto* module = NewModule();
    module->autoDjCheck->SetValue(true);
    module->fadeTimeChoice->SetFadeTime(2000);
    module->Next();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(module, 1, wxEXPAND);
    frame->SetSizer(sizer);
    module->Show();
    frame->Show();
    frame->Layout();
    // Lets the event loop run so that the window is laid out and painted before it is measured and
    // captured.
    guitest::RunFor(std::chrono::milliseconds(300));
    EXPECT_GT(module->listCtrl->GetSize().GetHeight(), 40) << "the list takes the room that is left";
    listtest::Screenshot(frame, "listplayer-module.png");
    frame->Hide();
}

TEST_F(ModuleTest, PlaylistMenuNamesTheCurrentPlaylist)
{
    AddPlaylist("Evening", {0.1f}, 0.2);
    auto* module = NewModule();
    std::unique_ptr<wxMenu> menu(module->BuildPlaylistMenu());
    EXPECT_EQ(Entries(menu.get()), (std::vector<Entry>{{"Create new playlist", true},
                                                       {"Delete \"Evening\"", true},
                                                       {"Rename \"Evening\"", true},
                                                       {"Export \"Evening\" to m3u file", true}}));
}

TEST_F(ModuleTest, TheFactoryMakesListPlayers)
{
    AddPlaylist("A", {0.1f}, 0.2);
    QuenbarModule* module = CreateModuleOfType("pplayer", frame, 4);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->type, "pplayer");
    EXPECT_EQ(module->GetTitle(), "List player");
    // The key joins type and instance number, so two list players keep apart as long as their
    // numbers differ.
    EXPECT_EQ(module->GetKey(), "pplayer_4");
    EXPECT_NE(dynamic_cast<QuenbarModulePlaylistPlayer*>(module), nullptr);
    // Creation by class name uses the default constructor, so this object has no window yet and is
    // simply deleted.
    wxObject* made = wxCreateDynamicObject("QuenbarModulePlaylistPlayer");
    EXPECT_NE(dynamic_cast<QuenbarModulePlaylistPlayer*>(made), nullptr);
    delete made;
    ASSERT_TRUE(module->LoadSettings());
    EXPECT_EQ(wxGetApp().GetBuses().back()->routeKey, "pplayer_4") << "its bus is routed under the module key";
    // This player was not made by NewModule, so TearDown does not know it. It has to go here,
    // before TearDown checks that no players are left and deletes the output.
    delete module;
}

TEST_F(ModuleTest, EditTrackAppliesTheEditorsRecordOnOk)
{
    qbrPlaylist* playlist = AddPlaylist("A", {0.1f, 0.1f, 0.1f}, 1.0);
    auto* module = NewModule();
    // With no row selected the command reports an error and opens no dialog, so nothing has to
    // close one.
    module->SelectRows({});
    Click(module, module->editTrackMenuId);
    EXPECT_EQ(prompt.told.back(), "Error: No track selected for editor.");

    qbrAudioTrack* track = playlist->tracks[2];
    const int64_t end = track->pointEnd;
    module->SelectRows({2});
    // The editor runs modally; its loop picks this up.
    wxTheApp->CallAfter([] {
        // Queued before the click, because the click does not return until the dialog closes. The
        // dialog's own event loop runs this function, which fills in the fields and ends the
        // dialog as OK would.
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* editor = dynamic_cast<samplerEditorDialog*>(window)) {
                EXPECT_EQ(editor->actionsPage->IsShown(), false) << "a track has no actions";
                editor->dataPage->labelText->SetValue("Renamed");
                editor->dataPage->commentText->SetValue("Said");
                editor->EndModal(wxID_OK);
                return;
            }
        ADD_FAILURE() << "no editor";
    });
    Click(module, module->editTrackMenuId);
    EXPECT_EQ(track->description, "Renamed");
    EXPECT_EQ(track->comment, "Said");
    EXPECT_EQ(track->pointStart, 0);
    EXPECT_NE(track->pointEnd, 0) << "the editor hands back the end mark it loaded with";
    // A track may have no end mark before editing, shown as 0, and then gets one from the editor.
    // A mark that was already set must come back unchanged.
    EXPECT_TRUE(end == 0 || track->pointEnd == end);
    EXPECT_NEAR(track->length, 1.0, 0.05);
}

TEST_F(ModuleTest, FlacAndOpusFilesDroppedOnTheListJoinThePlaylist)
{
    guitest::UseProgramFormats();
    qbrPlaylist* list = AddPlaylist("L", {0.1f}, 0.2);
    auto* module = NewModule();
    const std::string flac = dir / "dropped.flac";
    const std::string opus = dir / "dropped.opus";
    ASSERT_TRUE(testsupport::WriteEncodedTone(flac, 0.3));
    ASSERT_TRUE(testsupport::WriteEncodedTone(opus, 0.3));
    auto* target = dynamic_cast<qbrPlaylistCtrlDropTarget*>(module->listCtrl->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add(wxString::FromUTF8(flac));
    files.Add(wxString::FromUTF8(opus));
    // The drop point lies far below the last row, so the files are appended in the order given,
    // after "L 1".
    EXPECT_EQ(target->DropFiles(5, 5000, files), wxDragLink);
    ASSERT_EQ(list->tracks.size(), 3u);
    EXPECT_EQ(list->tracks[1]->path, wxString::FromUTF8(flac));
    EXPECT_EQ(list->tracks[2]->path, wxString::FromUTF8(opus));
    for (size_t i = 1; i < 3; ++i)
        EXPECT_NEAR(list->tracks[i]->length, 0.3, 0.02) << list->tracks[i]->path;
    // Without other text to show, a track takes its file name without the extension, so both files
    // end up as "dropped".
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"L 1", "dropped", "dropped"}));
}
