// The list player's rows in the eventset, and end rules that survive saving and loading.
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "show/Eventset.h"
#include "app/QuenbarApp.h"
#include "midi/MidiTrigger.h"
#include "widgets/FadeTimeChoice.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/wxsqlite3.h>

using namespace moduletest;

namespace {

// Returns the module's rows as "name=value" in rowid order. The tests can thus compare the order
// in which rows were written as well as their contents.
std::vector<std::string> Rows(const wxString& module)
{
    wxSQLite3Statement query = wxGetApp().m_eventsetDatabase.PrepareStatement(
        "SELECT name, value FROM variables WHERE module=? ORDER BY rowid;");
    query.Bind(1, module);
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    std::vector<std::string> result;
    while (rows.NextRow())
        result.push_back((rows.GetAsString(0) + "=" + rows.GetAsString(1)).utf8_string());
    return result;
}

// Adds rows as if an earlier session had saved them. Existing rows stay, and the module is not
// told, so a test that wants them loaded must store them before it creates the module.
void Store(const wxString& module, const std::vector<std::pair<wxString, wxString>>& rows)
{
    wxSQLite3Statement insert =
        wxGetApp().m_eventsetDatabase.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?,?,?);");
    for (const auto& [name, value] : rows) {
        insert.Bind(1, module);
        insert.Bind(2, name);
        insert.Bind(3, value);
        insert.ExecuteUpdate();
        // The statement is used again for the next row, and SQLite accepts new bindings only after
        // a reset.
        insert.Reset();
    }
}

// Gives the names in list order, so one comparison checks both which playlists exist and where
// they stand.
std::vector<std::string> Names(const std::vector<qbrPlaylist*>& playlists)
{
    std::vector<std::string> names;
    for (const qbrPlaylist* playlist : playlists)
        names.push_back(playlist->name.utf8_string());
    return names;
}

// The name of the playlist each playlist's end rule names ("-" to start again).
std::vector<std::string> RuleTargets(const std::vector<qbrPlaylist*>& playlists)
{
    std::vector<std::string> targets;
    for (const qbrPlaylist* playlist : playlists) {
        // A rule is an index and changes its meaning when the list is reordered. Comparing target
        // names shows whether it still means the same playlist: with A, AB, B, C a rule of 3 gives
        // "C", and -1 or 7 gives "-".
        const int rule = playlist->onEnd;
        targets.push_back(rule >= 0 && rule < int(playlists.size()) ? playlists[rule]->name.utf8_string() : "-");
    }
    return targets;
}

} // namespace

TEST_F(ModuleTest, SavesItsRowsInOrder)
{
    AddPlaylist("Morning", {0.1f}, 0.2);
    AddPlaylist("Evening", {0.1f}, 0.2);
    auto* module = NewModule();
    module->SwitchPlaylistByName("Evening");
    module->autoDjCheck->SetValue(true);
    module->autoCueCheck->SetValue(true);
    module->crossfadeMs = 500;
    wxGetApp().SetHotkey("next", "65,1,0,0", module);
    // Stored before the first save, so this row has the lowest rowid and should stay in front of
    // those the module writes.
    Store(module->GetKey(), {{"stale", "row"}});
    // Belongs to another instance's key. It must survive both the normal saves and the removal at
    // the end.
    Store("pplayer_2", {{"autodj", "1"}});

    // With false the module's settings are written. With true, further down, its rows are removed.
    ASSERT_TRUE(module->SaveSettings(false));
    // A row this module does not know (a later version's, say) stays as it was.
    EXPECT_EQ(Rows(module->GetKey()), (std::vector<std::string>{"stale=row", "autodj=1", "autogain=0", "autotrim=1",
                                                                "fadetime=500", "playlist=Evening",
                                                                "hotkey_next=65,1,0,0"}));

    midiTriggerSpec spec;
    spec.FromString("note_on;1;60");
    module->nextMidiTrigger = new midiTrigger(spec, "next", module, nullptr);
    spec.FromString("note_on;2;61");
    module->pausePlayMidiTrigger = new midiTrigger(spec, "pauseplay", module, nullptr);
    // The trigger rows are expected ahead of "autodj", which an earlier save had already written.
    // The module must therefore rewrite its known rows as a whole and not append the new ones.
    ASSERT_TRUE(module->SaveSettings(false));
    const std::vector<std::string> rows = Rows(module->GetKey());
    // The unknown row, two triggers, five settings and one hotkey.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], "stale=row");
    EXPECT_EQ(rows[1], "midi_trigger_next=note_on;1;60");
    EXPECT_EQ(rows[2], "midi_trigger_pauseplay=note_on;2;61");

    // A trigger and a hotkey taken away take their rows with them.
    delete module->nextMidiTrigger;
    // The module still holds the address of the deleted trigger, and the save below would
    // otherwise read it.
    module->nextMidiTrigger = nullptr;
    wxGetApp().SetHotkey("next", wxString(), module);
    ASSERT_TRUE(module->SaveSettings(false));
    EXPECT_EQ(Rows(module->GetKey()), (std::vector<std::string>{"stale=row", "midi_trigger_pauseplay=note_on;2;61",
                                                                "autodj=1", "autogain=0", "autotrim=1", "fadetime=500",
                                                                "playlist=Evening"}));

    // Removal takes every row under the module's key, including the unknown one that the normal
    // saves kept.
    ASSERT_TRUE(module->SaveSettings(true));
    EXPECT_TRUE(Rows(module->GetKey()).empty());
    EXPECT_EQ(Rows("pplayer_2"), std::vector<std::string>{"autodj=1"}) << "other modules' rows stay";
}

TEST_F(ModuleTest, AnApostropheRoundTrips)
{
    AddPlaylist("A", {0.1f}, 0.2);
    AddPlaylist("Rock 'n' Roll", {0.1f}, 0.2);
    auto* module = NewModule();
    // The second playlist is chosen because a name that failed to load would fall back to the
    // first and still look right there. The 250 ms likewise differ from the default of 0.
    module->SwitchPlaylistByName("Rock 'n' Roll");
    module->crossfadeMs = 250;
    ASSERT_TRUE(module->SaveSettings(false));
    // Deleted before the second module is created under the same instance number, so that the name
    // and crossfade can come only from the saved rows.
    delete module;
    modules.clear();

    auto* again = NewModule();
    EXPECT_EQ(again->currentPlaylist->name, "Rock 'n' Roll");
    EXPECT_EQ(again->crossfadeMs, 250);
}

TEST_F(ModuleTest, LoadsItsRows)
{
    struct Case {
        const char* name;
        std::vector<std::pair<wxString, wxString>> rows;
        // autoCue is stored under the name "autotrim", so the rows and this field do not match by
        // name.
        bool autoDj, autoGain, autoCue;
        int crossfade;
        const char* playlist;
    };
    const Case cases[] = {
        {"no rows", {}, false, false, false, 0, "A"},
        {"ticked boxes, a crossfade and a playlist",
         {{"autodj", "1"}, {"autogain", "1"}, {"autotrim", "1"}, {"fadetime", "1500"}, {"playlist", "B"}},
         true,
         true,
         true,
         1500,
         "B"},
        {"autodj 0 and fadetime 1000", {{"autodj", "0"}, {"fadetime", "1000"}}, false, false, false, 1000, "A"},
        {"values other than 1 tick nothing; a fadetime that is no number is 0",
         {{"autodj", "yes"}, {"autogain", "true"}, {"fadetime", "abc"}},
         false,
         false,
         false,
         0,
         "A"},
        {"a playlist that no longer exists gives the first", {{"playlist", "Gone"}}, false, false, false, 0, "A"},
        {"an apostrophe in the name", {{"playlist", "Rock 'n' Roll"}}, false, false, false, 0, "Rock 'n' Roll"},
    };
    AddPlaylist("A", {0.1f}, 0.2);
    AddPlaylist("B", {0.1f}, 0.2);
    AddPlaylist("Rock 'n' Roll", {0.1f}, 0.2);
    // A new number for each case gives it a key of its own. The modules of earlier cases still
    // exist, and their rows must not mix with this one's.
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString key = wxString::Format("pplayer_%d", instance);
        // Has to come before NewModule, because the module reads its rows while it is being
        // created.
        Store(key, c.rows);
        auto* module = NewModule(instance++);
        EXPECT_EQ(module->autoDjCheck->GetValue(), c.autoDj);
        EXPECT_EQ(module->autoGainCheck->GetValue(), c.autoGain);
        EXPECT_EQ(module->autoCueCheck->GetValue(), c.autoCue);
        EXPECT_EQ(module->crossfadeMs, c.crossfade);
        // The value is held twice, in the field that playback uses and in the control the user
        // sees, and loading has to set both.
        EXPECT_EQ(module->fadeTimeChoice->GetFadeTime(), c.crossfade);
        EXPECT_EQ(module->currentPlaylist->name, wxString::FromUTF8(c.playlist));
        EXPECT_EQ(module->playlistChoice->GetStringSelection(), wxString::FromUTF8(c.playlist));
        EXPECT_EQ(module->nextTrack, module->currentPlaylist->tracks[0]) << "switching preloads";
    }
}

TEST_F(ModuleTest, LoadsBindingsAndShowsThemOnTheButtons)
{
    AddPlaylist("A", {0.1f}, 0.2);
    // The hotkey goes to one button and the MIDI trigger to the other, so each label below shows
    // one kind of binding. The third row is a trigger that was saved without a value.
    Store("pplayer_1",
          {{"hotkey_pauseplay", "65,1,0,0"}, {"midi_trigger_next", "note_on;1;60"}, {"midi_trigger_pauseplay", ""}});
    auto* module = NewModule();
    ASSERT_NE(module->nextMidiTrigger, nullptr);
    EXPECT_EQ(module->nextMidiTrigger->name, "next");
    EXPECT_EQ(module->nextMidiTrigger->module, module);
    EXPECT_EQ(module->pausePlayMidiTrigger, nullptr) << "an empty value makes no trigger";
    const wxString key = wxGetApp().GetHotkey("pauseplay", module);
    ASSERT_FALSE(key.empty());
    // The binding stands in brackets on a second line under the button's usual text.
    EXPECT_EQ(module->pausePlayButton->GetLabel(), "Pause\n(" + key + ")");
    EXPECT_EQ(module->nextButton->GetLabel(),
              "Play next track\n(" + MidiTriggerDisplayText(module->nextMidiTrigger->spec) + ")");

    // A MIDI trigger fires the module's command.
    qbrMidiEvent* none = nullptr;
    (void)none;
    // Counted while only the preload exists. Next turns it into the current player and creates a
    // new preload, which makes one more.
    const size_t before = wxGetApp().players.size();
    qbrModuleCommand command;
    command.command = "next";
    command.floatValue = 1.0f;
    command.flag = true;
    // Goes through the trigger's own module pointer, so it also proves that the loaded trigger is
    // tied to this module.
    module->nextMidiTrigger->module->HandleCommand(command);
    EXPECT_NE(module->currentPlayer, nullptr);
    EXPECT_EQ(wxGetApp().players.size(), before + 1) << "playing, and the track preloaded again";
}

TEST_F(ModuleTest, SaveAndLoadKeepEndRulesAfterCreateAndRename)
{
    PellwickWXApp& app = wxGetApp();
    qbrPlaylist* a = AddPlaylist("A", {0.1f}, 0.2);
    qbrPlaylist* b = AddPlaylist("B", {0.1f}, 0.2);
    qbrPlaylist* c = AddPlaylist("C", {0.1f}, 0.2);
    // Rules are indices into the list, so each change of the list below has to keep them pointing
    // at the same playlists.
    a->onEnd = 2; // C
    c->onEnd = 1; // B
    auto* module = NewModule();

    // The answer the fixture's prompt gives when the module asks for a name.
    prompt.answers = {"AB"};
    module->CreatePlaylist();
    EXPECT_EQ(Names(app.GetPlaylists()), (std::vector<std::string>{"A", "AB", "B", "C"}));
    // AB was put in at index 1, which moves B and C up by one. A's rule has to become 3 and C's 2
    // for both to name the same playlists as before.
    EXPECT_EQ(RuleTargets(app.GetPlaylists()), (std::vector<std::string>{"C", "-", "-", "B"}));
    (void)b;

    // Renaming acts on the module's current playlist, so B has to be selected first.
    module->SwitchPlaylistByName("B");
    prompt.answers = {"Z"};
    module->RenamePlaylist();
    // Z stays at B's place although it sorts after C. The order in memory and the sorted order
    // read back from the eventset now differ, which the saved rules must allow for.
    EXPECT_EQ(Names(app.GetPlaylists()), (std::vector<std::string>{"A", "AB", "Z", "C"}));
    EXPECT_EQ(RuleTargets(app.GetPlaylists()), (std::vector<std::string>{"C", "-", "-", "Z"}));

    // A CD playlist between them is not saved.
    auto* cd = new qbrPlaylist;
    cd->name = "CD drive 1 - X Y";
    cd->cdDrive = 0;
    // Put into the list directly, so no rule is adjusted for it. The list is now A, CD, AB, Z, C,
    // and the two rules are set by hand for these positions.
    app.GetPlaylists().insert(app.GetPlaylists().begin() + 1, cd);
    a->onEnd = 4; // C, past the CD playlist
    c->onEnd = 1; // the CD playlist: not saved, so start again
    // The results stand in the order of the list in memory, but their values count in the saved
    // order A, AB, C, Z. A's rule 4 means C, which is saved at index 2.
    EXPECT_EQ(StoredEndRules(app.GetPlaylists()), (std::vector<int>{2, -1, -1, -1, -1}));

    WriteEventsetPlaylists(app.m_eventsetDatabase, wxString::FromUTF8(eventset), app.GetShowLists());
    qbrPlaylistsAndNotes loaded;
    wxString errors;
    LoadEventsetPlaylists(app.m_eventsetDatabase, wxString::FromUTF8(eventset), loaded, errors);
    // Read back sorted and without the CD playlist, so C now stands before Z.
    EXPECT_EQ(Names(loaded.playlists), (std::vector<std::string>{"A", "AB", "C", "Z"}));
    EXPECT_EQ(RuleTargets(loaded.playlists), (std::vector<std::string>{"C", "-", "-", "-"}));
}

TEST(StoredEndRules, NameTheSameTargetsWhenReadBack)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> playlists; // name and rule; a name starting "CD" is a CD playlist
        std::vector<int> expected;
    };
    // In the renamed case A, Z, C are saved as A, C, Z. A's rule 2 means C and becomes 1, and C's
    // rule 1 means Z and becomes 2. In the last case the saved order is B, b, ä, so the rule to
    // "b" becomes 1 and the one to "B" becomes 0.
    const Case cases[] = {
        {"sorted lists keep their rules", {{"A", 1}, {"B", -1}, {"C", 0}}, {1, -1, 0}},
        {"a renamed playlist moves", {{"A", 2}, {"Z", -1}, {"C", 1}}, {1, -1, 2}},
        {"rules past the end stay as read", {{"A", 7}, {"B", -1}}, {7, -1}},
        {"a rule to a CD playlist starts again", {{"A", 1}, {"CD 1", -1}, {"B", 0}}, {-1, -1, 0}},
        {"code points, not letters, order the names", {{"b", 1}, {"B", 0}, {"\xc3\xa4", 0}}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qbrPlaylist*> playlists;
        for (const auto& [name, rule] : c.playlists) {
            auto* playlist = new qbrPlaylist;
            playlist->name = wxString::FromUTF8(name);
            playlist->onEnd = rule;
            // rfind from position 0 matches only at the start of the name. 0 is a drive number and
            // makes it a CD playlist, while -1 makes it an ordinary one.
            playlist->cdDrive = std::string(name).rfind("CD", 0) == 0 ? 0 : -1;
            playlists.push_back(playlist);
        }
        // One result is expected for each playlist passed in, in the same order and with CD
        // playlists included, so the caller can pair them by index.
        EXPECT_EQ(StoredEndRules(playlists), c.expected);
        for (qbrPlaylist* playlist : playlists)
            delete playlist;
    }
}
