// The module base class and the application's module and hotkey registries.
#include "GuiTestSupport.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include <set>

using guitest::RecordingModule;

namespace {

class Modules : public ::testing::Test {
protected:
    void SetUp() override { m_frame = guitest::MakeMainWindow(); }
    void TearDown() override { guitest::DestroyMainWindow(m_frame); }

    // The panel takes ownership of the module as its child window. Deleting a module by hand, as
    // some tests do, is also allowed, since its destructor takes it out of the registry.
    RecordingModule* Make(const wxString& type, int instance = 1)
    {
        return new RecordingModule(m_frame->modulePanel, type, instance);
    }

    PellwickWXframeMain* m_frame = nullptr;
    PellwickWXApp& app = wxGetApp();
};

} // namespace

TEST_F(Modules, KeyJoinsTypeAndInstance)
{
    EXPECT_EQ(Make("pplayer", 3)->GetKey(), "pplayer_3");
    EXPECT_EQ(Make("jplayer", 12)->GetKey(), "jplayer_12");
}

TEST_F(Modules, ConstructedHiddenAndRegisteredWithoutMenuEntries)
{
    RecordingModule* module = Make("clock");
    EXPECT_FALSE(module->IsShown());
    EXPECT_EQ(module->displayMenuId, -1);
    EXPECT_EQ(module->removeMenuId, -1);
    // Index 0 means the module is the first entry, so nothing from an earlier test is left in the
    // registry.
    EXPECT_EQ(app.IndexOfModule(module, false), 0);
}

// An instance of 0 or below asks for a random id. The loop alternates 0 and -5 to cover both, and
// the set rejects a repeat. 300 ids out of 32768 values would quite likely collide if they were
// drawn without a check.
TEST_F(Modules, RandomInstanceIdsAreInRangeAndNeverRepeat)
{
    // Many modules in the same second: each gets an id of its own.
    std::set<wxString> ids;
    for (int i = 0; i < 300; ++i) {
        RecordingModule* module = Make("pplayer", i % 2 == 0 ? 0 : -5);
        long value = -1;
        ASSERT_TRUE(module->path.ToLong(&value)) << module->path;
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 32767);
        EXPECT_TRUE(ids.insert(module->path).second) << "repeated id " << module->path;
    }
}

// An empty type selects all modules, and types are compared with case. The flag of IndexOfModule
// chooses what is counted: c is third in the registry, so index 2, but second among the pplayers,
// so index 1. A module that is not found gives -1.
TEST_F(Modules, LookupsByTypeAndOrdinal)
{
    RecordingModule* a = Make("pplayer");
    RecordingModule* b = Make("fader");
    RecordingModule* c = Make("pplayer", 2);

    EXPECT_EQ(app.GetModulesByType(""), (std::vector<QuenbarModule*>{a, b, c}));
    EXPECT_EQ(app.GetModulesByType("pplayer"), (std::vector<QuenbarModule*>{a, c}));
    EXPECT_EQ(app.GetModulesByType("fader"), (std::vector<QuenbarModule*>{b}));
    EXPECT_TRUE(app.GetModulesByType("PPlayer").empty());

    EXPECT_EQ(app.IndexOfModule(c, false), 2);
    EXPECT_EQ(app.IndexOfModule(c, true), 1);
    EXPECT_EQ(app.IndexOfModule(nullptr, false), -1);

    struct Case {
        const char* type;
        int index;
        QuenbarModule* expected;
    };
    // The index counts from 0 within the type. Two pplayers make 0 and 1 valid; 2, -1 and an
    // unknown type give null.
    const Case cases[] = {{"pplayer", 0, a}, {"pplayer", 1, c}, {"pplayer", 2, nullptr},
                          {"pplayer", -1, nullptr}, {"fader", 0, b}, {"mixer", 0, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(wxString::Format("%s %d", k.type, k.index).ToStdString());
        EXPECT_EQ(app.GetModule(k.type, k.index), k.expected);
    }
}

// The returned vector is a copy: it neither gains the second module nor loses the deleted one.
// Only the address of the deleted module is compared, it must not be used. The registry itself
// goes from one to two and back to one.
TEST_F(Modules, SnapshotsDoNotFollowLaterChanges)
{
    RecordingModule* a = Make("pplayer");
    const std::vector<QuenbarModule*> before = app.GetModulesByType("pplayer");
    Make("pplayer", 2);
    delete a;
    EXPECT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], a);
    EXPECT_EQ(app.GetModulesByType("pplayer").size(), 1u);
}

TEST_F(Modules, UnregisterKeepsOrderAndIgnoresStrangers)
{
    RecordingModule* a = Make("pplayer");
    RecordingModule* b = Make("fader");
    RecordingModule* c = Make("clock");
    app.UnregisterModule(b);
    // The second call meets a module that is no longer registered and must leave the others and
    // their order alone.
    app.UnregisterModule(b);
    EXPECT_EQ(app.GetModulesByType(""), (std::vector<QuenbarModule*>{a, c}));
    app.RegisterModule(b); // so that its destructor finds it again
}

// The dump is a heading followed by one line per module with its index from 0 and its title, each
// ended by a newline. Titles are set after construction, so they have to be read when the dump is
// made.
TEST_F(Modules, DumpListsTitlesInOrder)
{
    Make("pplayer")->SetTitle("Main");
    Make("clock")->SetTitle("Clock");
    EXPECT_EQ(app.DumpModules(), "Aktuell im System geladene Module:\n0: Main\n1: Clock\n");
}

TEST_F(Modules, DestructorRemovesHotkeysAndRegistryEntry)
{
    RecordingModule* a = Make("pplayer");
    RecordingModule* b = Make("pplayer", 2);
    // The text holds the key code followed by the flags for Ctrl, Alt and Shift, so "78,1,0,0" is
    // Ctrl with N and "78,0,1,0" is Alt with N.
    app.SetHotkey("next", "78,1,0,0", a);
    app.SetHotkey("pauseplay", "80,1,0,0", a);
    app.SetHotkey("next", "78,0,1,0", b);
    ASSERT_EQ(app.hotkeyRegistry.size(), 3u);
    // Two of the three hotkeys belong to this module and must go with it, since each holds a
    // pointer to its module. The one left has the same action but belongs to b.
    delete a;
    ASSERT_EQ(app.hotkeyRegistry.size(), 1u);
    EXPECT_EQ(app.hotkeyRegistry[0]->module, b);
    EXPECT_EQ(app.GetModulesByType(""), (std::vector<QuenbarModule*>{b}));
}

// Action and module together identify a hotkey. A new pair creates an entry, a known pair changes
// the entry, and an empty text deletes it.
TEST_F(Modules, SetHotkeyCreatesChangesAndDeletes)
{
    RecordingModule* m = Make("pplayer");
    RecordingModule* other = Make("pplayer", 2);

    app.SetHotkey("next", "65,1,0,1", m);
    ASSERT_EQ(app.hotkeyRegistry.size(), 1u);
    hotkey* key = app.hotkeyRegistry[0];
    EXPECT_EQ(key->keyCode, 65);
    EXPECT_TRUE(key->modifiers.ControlDown());
    EXPECT_TRUE(key->modifiers.ShiftDown());
    EXPECT_FALSE(key->modifiers.AltDown());
    EXPECT_EQ(m->GetHotkey("next"), "Ctrl-Shift-A");

    app.SetHotkey("next", "65,0,1,0", m);
    ASSERT_EQ(app.hotkeyRegistry.size(), 1u);
    // The entry is changed in place, so a pointer taken earlier stays good and shows the new
    // modifiers.
    EXPECT_EQ(app.hotkeyRegistry[0], key);
    EXPECT_FALSE(key->modifiers.ControlDown());
    EXPECT_TRUE(key->modifiers.AltDown());
    EXPECT_FALSE(key->modifiers.ShiftDown());

    // The same action on another module is an entry of its own, and deleting the first one below
    // must leave it alone.
    app.SetHotkey("next", "66,0,0,0", other);
    EXPECT_EQ(app.hotkeyRegistry.size(), 2u);
    EXPECT_EQ(other->GetHotkey("next"), "B");

    app.SetHotkey("next", "", m);
    EXPECT_EQ(app.hotkeyRegistry.size(), 1u);
    EXPECT_EQ(m->GetHotkey("next"), "");
    EXPECT_EQ(other->GetHotkey("next"), "B");

    // Whatever "-1" does for an action without a hotkey, the empty text after it must leave only
    // the other module's entry.
    app.SetHotkey("stop", "-1", m);
    app.SetHotkey("stop", "", m);
    EXPECT_EQ(app.hotkeyRegistry.size(), 1u);
}

TEST_F(Modules, GetHotkeyOfAClearedKeyIsEmpty)
{
    RecordingModule* m = Make("pplayer");
    // The constructor makes the hotkey known by itself, without SetHotkey. Its code of -1 stands
    // for no key, so the text is empty just as for an action that has no hotkey at all.
    new hotkey("-1", "next", m, nullptr);
    EXPECT_EQ(m->GetHotkey("next"), "");
    EXPECT_EQ(app.GetHotkey("absent", m), "");
}

// The module's hotkey rows in an eventset's variables table.
class HotkeyRows : public Modules {
protected:
    // The three rows are a hotkey row of the first module, a setting of the same module that is no
    // hotkey, and a hotkey row of another module. Only the first may be touched when pplayer_1
    // saves its hotkeys.
    void SetUp() override
    {
        Modules::SetUp();
        m_db.Open(wxString(m_dir / "show.eventset"));
        m_db.ExecuteUpdate("CREATE TABLE variables (module TEXT, name TEXT, value TEXT);");
        m_db.ExecuteUpdate("INSERT INTO variables VALUES ('pplayer_1', 'hotkey_next', '1,0,0,0');");
        m_db.ExecuteUpdate("INSERT INTO variables VALUES ('pplayer_1', 'playlist', 'Party');");
        m_db.ExecuteUpdate("INSERT INTO variables VALUES ('pplayer_2', 'hotkey_next', '2,0,0,0');");
    }
    void TearDown() override
    {
        m_db.Close();
        Modules::TearDown();
    }

    // Ordering by rowid gives the order of insertion, so freshly saved rows come after those left
    // from SetUp.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        wxSQLite3ResultSet set = m_db.ExecuteQuery("SELECT module, name, value FROM variables ORDER BY rowid;");
        while (set.NextRow())
            rows.push_back((set.GetString(0) + "|" + set.GetString(1) + "|" + set.GetString(2)).ToStdString());
        return rows;
    }

    // Declared before the database so that it is destroyed after it, and the directory is not
    // removed under an open file.
    testsupport::TempDir m_dir;
    wxSQLite3Database m_db;
};

// The old row with 1,0,0,0 is gone and the two current hotkeys are appended. The playlist row and
// the row of pplayer_2 keep their place.
TEST_F(HotkeyRows, SaveReplacesOwnRowsOnly)
{
    RecordingModule* m = Make("pplayer");
    app.SetHotkey("next", "78,1,0,0", m);
    app.SetHotkey("pauseplay", "32,0,1,1", m);
    m->SaveHotkeyRows(m_db, false);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"pplayer_1|playlist|Party", "pplayer_2|hotkey_next|2,0,0,0",
                                                 "pplayer_1|hotkey_next|78,1,0,0",
                                                 "pplayer_1|hotkey_pauseplay|32,0,1,1"}));
}

TEST_F(HotkeyRows, DeleteOnlyAndEmptyListInsertNothing)
{
    RecordingModule* m = Make("pplayer");
    app.SetHotkey("next", "78,1,0,0", m);
    // With true the saving ends after the delete. The hotkey had to be set first, because rows are
    // deleted by the actions the module has hotkeys for; the second module below has none and its
    // old row stays.
    m->SaveHotkeyRows(m_db, true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"pplayer_1|playlist|Party", "pplayer_2|hotkey_next|2,0,0,0"}));

    // A module with no hotkey inserts nothing; a hotkey row of an action it does not know stays.
    RecordingModule* second = Make("pplayer", 2);
    second->SaveHotkeyRows(m_db, false);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"pplayer_1|playlist|Party", "pplayer_2|hotkey_next|2,0,0,0"}));
}

TEST_F(HotkeyRows, QuotesInKeysAndActionsAreStoredAsText)
{
    // A crafted module id or action must not change what the statements delete or insert.
    RecordingModule* m = Make("pplayer");
    // The key is built from the path each time it is asked for, so the quotes reach the statements
    // through the module column, and those of the action through the name column.
    m->path = "1' OR '1'='1";
    new hotkey("65,0,0,0", "x\", \"y\"); DELETE FROM variables; --", m, nullptr);
    m->SaveHotkeyRows(m_db, false);
    const std::vector<std::string> rows = Rows();
    // Three rows from SetUp plus one new row. A quote read as SQL would delete more rows or lose
    // the insert.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], "pplayer_1' OR '1'='1|hotkey_x\", \"y\"); DELETE FROM variables; --|65,0,0,0");
}

TEST_F(HotkeyRows, SaveSettingsUsesTheOpenEventset)
{
    RecordingModule* m = Make("pplayer");
    app.SetHotkey("next", "78,1,0,0", m);
    // The file is handed from the fixture's connection to the application's and back, so the row
    // read at the end has gone through the file. SaveSettings takes the application's database by
    // itself, without a parameter.
    m_db.Close();
    app.m_eventsetDatabase.Open(wxString(m_dir / "show.eventset"));
    EXPECT_TRUE(m->SaveSettings(false));
    app.m_eventsetDatabase.Close();
    m_db.Open(wxString(m_dir / "show.eventset"));
    EXPECT_EQ(Rows().back(), "pplayer_1|hotkey_next|78,1,0,0");
}

TEST(PlayingPlayers, DuplicatesAllowedAndRemovedTogether)
{
    PellwickWXApp& app = wxGetApp();
    // Only the addresses are needed. No player exists behind them, so adding and removing may
    // compare the pointers but must not follow them.
    int storage[3];
    auto* a = reinterpret_cast<bassplayer*>(&storage[0]);
    auto* b = reinterpret_cast<bassplayer*>(&storage[1]);
    auto* stranger = reinterpret_cast<bassplayer*>(&storage[2]);
    EXPECT_TRUE(app.AddPlayingPlayer(a));
    EXPECT_TRUE(app.AddPlayingPlayer(b));
    EXPECT_TRUE(app.AddPlayingPlayer(a));
    EXPECT_EQ(app.playingPlayers, (std::vector<bassplayer*>{a, b, a}));
    // Removing a player that is not in the list still reports true. Removing a then takes out both
    // of its entries, so a, b, a becomes b.
    EXPECT_TRUE(app.RemovePlayingPlayer(stranger));
    EXPECT_TRUE(app.RemovePlayingPlayer(a));
    EXPECT_EQ(app.playingPlayers, (std::vector<bassplayer*>{b}));
    // The list belongs to the application and must not carry a false pointer into the next test.
    app.RemovePlayingPlayer(b);
}
