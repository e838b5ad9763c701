/*
 * Checks how a jingle module's groups and buttons are written to the eventset database and read
 * back. Most tests save a module or insert rows with SQL, reopen the eventset, build a new module
 * and compare its notebook with what was stored. A module reads its rows when it is created, so
 * rows must be in place before NewModule, and a saved module is deleted before the file is opened
 * again. SaveSettings(false) writes the rows and SaveSettings(true) removes them. Rows are tied to
 * a module by a type such as "jplayer_1", made from its instance number.
 */
#include "JingleFixture.h"

#include "show/Eventset.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/filename.h>
#include <wx/sizer.h>

#include <cstdio>

using namespace jingletest;

namespace {

class ButtonSetStore : public JingleTest {
protected:
    // Goes through the notebook on each call, so it gives the right page even after groups were
    // added or deleted.
    samplerPanelButtons* Page(QuenbarModuleJinglePlayer* module, size_t index)
    {
        return module->notebook->GetGroup(index);
    }
    std::vector<qbrButtonController*> Buttons(QuenbarModuleJinglePlayer* module, size_t page)
    {
        return Page(module, page)->GetButtons();
    }
    // A module whose only group is `title`, with no buttons yet.
    QuenbarModuleJinglePlayer* ModuleWithGroup(const wxString& title, int instance = 1)
    {
        QuenbarModuleJinglePlayer* module = NewModule(instance);
        prompt.answers = {title};
        // The new group is made before the old one is deleted, so the notebook is not left without
        // a page in between.
        module->notebook->CreateGroup();
        // Deleting a page asks first; without the "yes" the default group would stay at index 0.
        prompt.yes = true;
        module->notebook->DeletePage(0);
        return module;
    }
};

// Compares two records field by field, so that a failure names both the field and the button. A
// field added to the record has to be added here as well, or a lost value will go unnoticed.
void ExpectSameRecord(const qbrJingleData& a, const qbrJingleData& b, const std::string& name)
{
    EXPECT_EQ(a.path, b.path) << name;
    EXPECT_EQ(a.description, b.description) << name;
    EXPECT_EQ(a.comment, b.comment) << name;
    EXPECT_EQ(a.loop, b.loop) << name;
    EXPECT_EQ(a.color, b.color) << name;
    EXPECT_EQ(a.colorLabel, b.colorLabel) << name;
    // Fonts are compared in their stored text form, since that is what has to survive the file.
    EXPECT_EQ(FontToText(a.font), FontToText(b.font)) << name;
    EXPECT_EQ(a.fadeIn, b.fadeIn) << name;
    EXPECT_EQ(a.fadeOut, b.fadeOut) << name;
    EXPECT_FLOAT_EQ(a.gain, b.gain) << name;
    EXPECT_FLOAT_EQ(a.tempo, b.tempo) << name;
    EXPECT_EQ(a.shouldStopOthers, b.shouldStopOthers) << name;
    EXPECT_EQ(a.canBeStopped, b.canBeStopped) << name;
    EXPECT_EQ(a.hotkey, b.hotkey) << name;
    EXPECT_EQ(a.pointStart, b.pointStart) << name;
    EXPECT_EQ(a.pointEnd, b.pointEnd) << name;
    EXPECT_EQ(a.customLayout, b.customLayout) << name;
    EXPECT_EQ(a.actions, b.actions) << name;
    EXPECT_EQ(a.midiTrigger, b.midiTrigger) << name;
    EXPECT_EQ(a.triggerMode, b.triggerMode) << name;
}

TEST_F(ButtonSetStore, GroupRoundTripKeepsEveryField)
{
    wxFileName::Mkdir(W(dir / "sub"));
    const std::string inside = Tone("sub/x.wav");
    QuenbarModuleJinglePlayer* module = ModuleWithGroup("Intro");
    samplerPanelButtons* page = Page(module, 0);
    page->grid->SetCols(2);
    page->grid->SetRows(0);

    // Nearly every field gets a value of its own, so that one that is not saved, or lands in the
    // wrong column, shows up after loading.
    qbrJingleData full = Record(inside, "Full");
    full.comment = "a comment";
    full.loop = true;
    full.color = wxColour(10, 20, 30);
    full.colorLabel = *wxBLACK;
    full.font = wxFontInfo(12).Bold().FaceName("Arial");
    full.fadeIn = 100;
    full.fadeOut = 0;
    full.gain = 1.25f;
    full.tempo = 5.0f;
    full.shouldStopOthers = true;
    full.canBeStopped = false;
    full.hotkey = "65,1,0,1";
    full.pointStart = 4000;
    full.pointEnd = 40000;
    full.customLayout = true;
    full.actions = "1;0;0;UserMessage;hi";
    full.midiTrigger = "note_on;2;60";
    full.triggerMode = 1;
    // A button without audio has to come back as well; its gain shows that its settings are stored
    // although there is no path.
    qbrJingleData empty;
    empty.description = "No audio";
    empty.gain = 0.5f;
    qbrJingleData third = Record(inside, "Third");
    const std::vector<qbrJingleData> saved = {full, empty, third};
    for (const qbrJingleData& record : saved)
        AddButton(page, record);
    module->SaveSettings(false);

    // The fixed layout of the stored rows is checked as text, apart from the loading code.
    // Otherwise saving and loading could share the same mistake and still agree.
    EXPECT_EQ(Sql("SELECT groupname, cols, rows, customlayout FROM jinglegroups WHERE type='jplayer_1';"),
              "Intro|2|0|0\n");
    // The file is inside the eventset's folder and is therefore stored relative to it. Colours are
    // stored by name where wxWidgets knows one, such as black, and otherwise as rgb(...).
    EXPECT_EQ(Sql("SELECT path, color, colorlabel, font, grouppos, hotkey, loop, gain, pointstart, pointend "
                  "FROM jingles WHERE type='jplayer_1' ORDER BY grouppos;"),
              "sub/x.wav|rgb(10, 20, 30)|black|#qbrFont;12;1;Arial|0|65,1,0,1|1|1.25|4000|40000\n"
              "|light grey|black|" +
                  FontToText(qbrJingleData().font).utf8_string() +
                  "|1||0|0.5|0|0\n"
                  "sub/x.wav|light grey|black|" +
                  FontToText(qbrJingleData().font).utf8_string() + "|2||0|1|0|0\n");

    DeleteModule(module);
    Reopen();
    QuenbarModuleJinglePlayer* loaded = NewModule(1);
    ASSERT_EQ(loaded->notebook->GetPageCount(), 1u);
    EXPECT_EQ(loaded->notebook->GetPageText(0), "Intro");
    EXPECT_EQ(Page(loaded, 0)->grid->GetCols(), 2);
    EXPECT_EQ(Page(loaded, 0)->grid->GetRows(), 0);
    const std::vector<qbrButtonController*> buttons = Buttons(loaded, 0);
    ASSERT_EQ(buttons.size(), 3u);
    for (size_t i = 0; i < saved.size(); ++i) {
        qbrJingleData expected = saved[i];
        if (i == 0)
            expected.path = W(inside);
        // Positions match because the rows were saved with their place in the group and are read
        // back in that order.
        ExpectSameRecord(buttons[i]->GetJingleData(), expected, "button " + std::to_string(i + 1));
    }
    EXPECT_TRUE(buttons[0]->loaded);
    // Without a path there is nothing to open, yet the button itself is still there.
    EXPECT_FALSE(buttons[1]->loaded);
}

TEST_F(ButtonSetStore, StoredHotkeyMinusOneMeansNone)
{
    const std::string file = Tone("a.wav");
    // Rows are written directly because the program itself saves an empty text for "no hotkey", as
    // the end of this test shows. The value "-1" can only come from outside.
    Sql("INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('G', 2, 0, 'jplayer_1');"
        "INSERT INTO jingles (path, description, grouping, type, hotkey, gain, canbestopped) VALUES ('" +
        file + "', 'A', 'G', 'jplayer_1', '-1', 1, 1);");
    Reopen();
    QuenbarModuleJinglePlayer* module = NewModule(1);
    const std::vector<qbrButtonController*> buttons = Buttons(module, 0);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->GetData().hotkey, "");
    EXPECT_EQ(buttons[0]->hotkeyRegistration, nullptr);
    EXPECT_TRUE(wxGetApp().hotkeyRegistry.empty());
    module->SaveSettings(false);
    // The first column tells an empty text from NULL, which would both print as nothing. "1|"
    // means that an empty text was stored.
    EXPECT_EQ(Sql("SELECT hotkey IS NOT NULL, hotkey FROM jingles;"), "1|\n");
}

// A path is stored relative only if the file lies in the eventset's folder or below it. Others
// keep their full path, so moving the folder takes its own sounds along and still finds the rest.
TEST_F(ButtonSetStore, PathsInsideFollowTheFolderAndOthersStayAbsolute)
{
    testsupport::TempDir outside;
    const std::string above = outside / "elsewhere.wav";
    testsupport::WriteToneWav(above, 0.2);
    wxFileName::Mkdir(W(dir / "show/sub"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string inside = dir / "show/sub/x.wav";
    testsupport::WriteToneWav(inside, 0.2);
    const std::string parent = Tone("parent.wav");
    // On this platform a backslash is an ordinary character in a file name. It must not be turned
    // into a folder separator on the way in or out.
    const std::string backslash = dir / "show/sub/a\\b.wav";
    testsupport::WriteToneWav(backslash, 0.2);

    // The eventset lives in "show"; the file beside "show" is reached only by "../".
    PellwickWXApp& app = wxGetApp();
    app.m_eventsetDatabase.Close();
    // The fixture's path is changed along with the program's, so that helpers using it work on the
    // same file.
    eventset = dir / "show/set.eventset";
    ASSERT_FALSE(app.CreateEventset(W(eventset)).empty());
    app.m_eventsetFile = W(eventset);
    app.m_eventsetDatabase.Open(W(eventset));

    QuenbarModuleJinglePlayer* module = ModuleWithGroup("G");
    for (const std::string& path : {inside, above, parent, backslash})
        AddButton(Page(module, 0), Record(path, "x"));
    module->SaveSettings(false);
    // parent.wav is just one folder up, but is still stored in full rather than as
    // "../parent.wav".
    EXPECT_EQ(Sql("SELECT path FROM jingles ORDER BY grouppos;"),
              "sub/x.wav\n" + above + "\n" + parent + "\nsub/a\\b.wav\n");
    DeleteModule(module);

    // The whole folder moves; the relative rows follow it.
    app.m_eventsetDatabase.Close();
    ASSERT_EQ(std::rename((dir / "show").c_str(), (dir / "moved").c_str()), 0);
    eventset = dir / "moved/set.eventset";
    app.m_eventsetFile = W(eventset);
    app.m_eventsetDatabase.Open(W(eventset));
    QuenbarModuleJinglePlayer* moved = NewModule(1);
    const std::vector<qbrButtonController*> buttons = Buttons(moved, 0);
    ASSERT_EQ(buttons.size(), 4u);
    // The stored "sub/x.wav" is now resolved against "moved", without any change to the row.
    EXPECT_EQ(buttons[0]->GetData().path, W(dir / "moved/sub/x.wav"));
    EXPECT_TRUE(buttons[0]->loaded);
    EXPECT_EQ(buttons[1]->GetData().path, W(above));
    EXPECT_EQ(buttons[3]->GetData().path, W(dir / "moved/sub/a\\b.wav"));
    EXPECT_TRUE(buttons[3]->loaded) << "a backslash is part of the file name here";
}

// The default style belongs to no single module. It is stored once with module NULL, so the second
// save replaces the values of the first, and both modules load the second style.
TEST_F(ButtonSetStore, DefaultStyleIsSharedAndTheLastSaverWins)
{
    QuenbarModuleJinglePlayer* first = NewModule(1);
    QuenbarModuleJinglePlayer* second = NewModule(2);
    first->notebook->defaultStyle = qbrButtonStyle{wxFontInfo(11).FaceName("Sans"), wxColour(1, 1, 1), *wxWHITE};
    second->notebook->defaultStyle = qbrButtonStyle{wxFontInfo(13).Bold().FaceName("Serif"), wxColour(2, 2, 2), *wxRED};
    first->SaveSettings(false);
    second->SaveSettings(false);
    EXPECT_EQ(Sql("SELECT module IS NULL, name, value FROM variables WHERE name LIKE 'jplayer_default%' ORDER BY name;"),
              "1|jplayer_default_color|rgb(2, 2, 2)\n"
              "1|jplayer_default_font|#qbrFont;13;1;Serif\n"
              "1|jplayer_default_labelcolor|red\n");
    DeleteModule(first);
    DeleteModule(second);
    Reopen();
    for (int instance : {1, 2}) {
        QuenbarModuleJinglePlayer* module = NewModule(instance);
        EXPECT_EQ(module->notebook->defaultStyle.colour, wxColour(2, 2, 2)) << instance;
        EXPECT_EQ(module->notebook->defaultStyle.labelColour, *wxRED) << instance;
        EXPECT_EQ(FontToText(module->notebook->defaultStyle.font), "#qbrFont;13;1;Serif") << instance;
    }
}

// Removing a module takes away the groups and buttons of its own type. The three default style
// values stay, as the other module uses them too.
TEST_F(ButtonSetStore, RemovalDeletesOnlyItsOwnRows)
{
    QuenbarModuleJinglePlayer* first = NewModule(1);
    QuenbarModuleJinglePlayer* second = NewModule(2);
    first->SaveSettings(false);
    second->SaveSettings(false);
    first->SaveSettings(true);
    EXPECT_EQ(Sql("SELECT type, groupname FROM jinglegroups ORDER BY type;"), "jplayer_2|Buttons\n");
    // The single row left is the greeting button of the second module.
    EXPECT_EQ(Sql("SELECT type FROM jingles;"), "jplayer_2\n");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM variables WHERE name LIKE 'jplayer_default%';"), "3\n");
}

// With no stored rows the module makes one group with a 4 x 4 grid and one button. That button has
// no file, just an action that shows a message.
TEST_F(ButtonSetStore, NewModuleGreetsWithOneButton)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    ASSERT_EQ(module->notebook->GetPageCount(), 1u);
    EXPECT_EQ(module->notebook->GetPageText(0), "Buttons");
    EXPECT_EQ(Page(module, 0)->grid->GetRows(), 4);
    EXPECT_EQ(Page(module, 0)->grid->GetCols(), 4);
    const std::vector<qbrButtonController*> buttons = Buttons(module, 0);
    ASSERT_EQ(buttons.size(), 1u);
    const qbrJingleData& record = buttons[0]->GetData();
    EXPECT_EQ(record.description, "Because nobody added a button, the software did it for you.");
    EXPECT_EQ(record.actions, "1;0;0;UserMessage;Hello user! Thanks for pushing the button! :)");
    EXPECT_TRUE(record.path.empty());
    EXPECT_FALSE(record.customLayout);
    // Without a layout of its own the button takes its colours from the notebook's default style.
    EXPECT_EQ(record.color, module->notebook->defaultStyle.colour);
    EXPECT_EQ(module->notebook->GetSelection(), 0);
    EXPECT_TRUE(module->notebook->timer.IsRunning());
}

// Pages are made in the order in which button rows first name their group, not in the order of the
// group rows. "Orphan" comes first because of row "one", and gets a 3 x 3 grid as it has no group
// row.
TEST_F(ButtonSetStore, UnknownGroupingGetsThreeByThreeAndGroupsComeInRowOrder)
{
    Sql("INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout, default_color) "
        "VALUES ('Known', 4, 2, 'jplayer_1', 1, 'rgb(9, 8, 7)');"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('one', 'Orphan', 'jplayer_1', 1);"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('two', 'Known', 'jplayer_1', 1);"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('three', 'Orphan', 'jplayer_1', 1);"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('other', 'Known', 'jplayer_2', 1);");
    Reopen();
    QuenbarModuleJinglePlayer* module = NewModule(1);
    ASSERT_EQ(module->notebook->GetPageCount(), 2u);
    EXPECT_EQ(module->notebook->GetPageText(0), "Orphan");
    EXPECT_EQ(Page(module, 0)->grid->GetRows(), 3);
    EXPECT_EQ(Page(module, 0)->grid->GetCols(), 3);
    EXPECT_FALSE(Page(module, 0)->customLayout);
    EXPECT_EQ(Buttons(module, 0).size(), 2u);
    EXPECT_EQ(module->notebook->GetPageText(1), "Known");
    EXPECT_EQ(Page(module, 1)->grid->GetRows(), 2);
    EXPECT_EQ(Page(module, 1)->grid->GetCols(), 4);
    EXPECT_TRUE(Page(module, 1)->customLayout);
    EXPECT_EQ(Page(module, 1)->style.colour, wxColour(9, 8, 7));
    // The row "other" names the same group but belongs to jplayer_2, so it is not counted.
    EXPECT_EQ(Buttons(module, 1).size(), 1u);
}

// Grid sizes from the file are limited for display but not corrected in the file. Saving an
// untouched page writes back the numbers that were read, while a grid chosen by the user replaces
// them.
TEST_F(ButtonSetStore, GridsNoScreenShowsAreClampedAndStoredBackAsRead)
{
    // Kept as text because 9999999999 does not fit into a 32-bit int. It has to become 100 and not
    // wrap to some other number.
    const struct {
        const char* cols;
        const char* rows;
        int gridCols, gridRows;
    } cases[] = {
        {"2147483647", "2147483647", 100, 100}, {"2147483647", "0", 100, 0}, {"5", "2147483647", 5, 100},
        {"0", "-3", 2, 0}, {"-2147483648", "101", 2, 100}, {"9999999999", "3", 100, 3},
    };
    for (const auto& c : cases) {
        const std::string stored = std::string(c.cols) + "|" + c.rows + "\n";
        SCOPED_TRACE(stored);
        // Both tables are emptied first, so each case loads its own group and two buttons.
        Sql(std::string("DELETE FROM jinglegroups; DELETE FROM jingles;"
                        "INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('G', ") +
            c.cols + ", " + c.rows +
            ", 'jplayer_1');"
            "INSERT INTO jingles (description, grouping, type, gain) VALUES ('one', 'G', 'jplayer_1', 1);"
            "INSERT INTO jingles (description, grouping, type, gain) VALUES ('two', 'G', 'jplayer_1', 1);");
        Reopen();
        QuenbarModuleJinglePlayer* module = NewModule(1);
        ASSERT_EQ(module->notebook->GetPageCount(), 1u);
        samplerPanelButtons* page = Page(module, 0);
        EXPECT_EQ(page->grid->GetCols(), c.gridCols);
        EXPECT_EQ(page->grid->GetRows(), c.gridRows);
        EXPECT_EQ(Buttons(module, 0).size(), 2u);
        module->SaveSettings(false);
        EXPECT_EQ(Sql("SELECT cols, rows FROM jinglegroups;"), stored);
        // A grid the user chooses is stored as chosen.
        ASSERT_TRUE(page->ApplyGrid(0, 3));
        module->SaveSettings(false);
        EXPECT_EQ(Sql("SELECT cols, rows FROM jinglegroups;"), "3|0\n");
        DeleteModule(module);
    }
}

// Checks real window positions and not just the list order, on both pages, including the one that
// is not in front.
TEST_F(ButtonSetStore, LoadedPagesAreLaidOutInGridOrder)
{
    Sql("INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('A', 5, 0, 'jplayer_1'), "
        "('B', 4, 0, 'jplayer_1');"
        "WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM b WHERE i < 59) "
        "INSERT INTO jingles (description, grouping, type, gain) "
        "SELECT printf('b%d', i), CASE WHEN i < 30 THEN 'A' ELSE 'B' END, 'jplayer_1', 1 FROM b;");
    Reopen();
    QuenbarModuleJinglePlayer* module = NewModule(1);
    ASSERT_EQ(module->notebook->GetPageCount(), 2u);
    for (size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const std::vector<qbrButtonController*> buttons = Buttons(module, p);
        ASSERT_EQ(buttons.size(), 30u);
        const int cols = Page(module, p)->grid->GetCols();
        for (size_t i = 0; i < buttons.size(); ++i) {
            // Numbers run on across the pages, so button 0 of the second page is "b30".
            EXPECT_EQ(buttons[i]->GetJingleData().description, wxString::Format("b%zu", i + 30 * p));
            EXPECT_TRUE(buttons[i]->IsShown());
            if (i % cols != 0) // to the right of its left neighbour, on its row
                EXPECT_GT(buttons[i]->GetPosition().x, buttons[i - 1]->GetPosition().x) << i;
            // With 5 columns, button 7 is compared with button 2 above it. The first row has
            // nothing above and is left out.
            if (i >= size_t(cols)) // below the button above it
                EXPECT_GT(buttons[i]->GetPosition().y, buttons[i - cols]->GetPosition().y) << i;
        }
    }
}

// After a failed load the notebook does not hold what the file holds. Saving it would replace the
// stored rows with that, so ordinary saves leave them untouched.
TEST_F(ButtonSetStore, FailedLoadKeepsTheStoredRowsAtSave)
{
    Sql("INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('G', 2, 0, 'jplayer_1');"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('one', 'G', 'jplayer_1', 1);"
        "INSERT INTO jingles (description, grouping, type, gain) VALUES ('two', 'G', 'jplayer_1', 1);"
        "ALTER TABLE jingles DROP COLUMN tempo;");
    Reopen();
    QuenbarModuleJinglePlayer* module = NewModule(1);
    EXPECT_TRUE(module->notebook->loadFailed);
    EXPECT_FALSE(module->notebook->timer.IsRunning());
    EXPECT_TRUE(guitest::LogContains("jplayer::LoadSampleSet: exception while loading buttons from file"));
    ASSERT_EQ(prompt.told.size(), 1u) << "the user is told once, at load";
    EXPECT_TRUE(prompt.ToldCaption("Warning"));

    // Saved twice to show that neither save writes anything or repeats the warning.
    module->SaveSettings(false);
    module->SaveSettings(false);
    EXPECT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(Sql("SELECT description FROM jingles ORDER BY description;"), "one\ntwo\n");
    EXPECT_EQ(Sql("SELECT groupname FROM jinglegroups;"), "G\n");

    module->SaveSettings(true);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM jingles;"), "0\n") << "removing the module still deletes its rows";
}

// SQLite does not nest plain transactions, so a save called inside one has to join it instead of
// starting and committing its own.
TEST_F(ButtonSetStore, SaveJoinsTheCallersTransactionAndCommitsWithIt)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    wxSQLite3Database& db = wxGetApp().m_eventsetDatabase;
    wxString error;
    ASSERT_TRUE(RunEventsetTransaction(db, [&] { module->SaveSettings(false); }, &error)) << error;
    // Autocommit is on again only if no transaction was left open.
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(Sql("SELECT groupname FROM jinglegroups;"), "Buttons\n");

    // A failing save of the caller rolls the button rows back with everything else.
    prompt.answers = {"Second"};
    // "Second" exists in the notebook now but not yet in the file, so its absence at the end shows
    // the rollback.
    module->notebook->CreateGroup();
    EXPECT_FALSE(RunEventsetTransaction(
        db,
        [&] {
            module->SaveSettings(false);
            // The missing table makes this statement throw after the button rows were written,
            // which is the moment the rollback has to cover.
            db.ExecuteUpdate("INSERT INTO no_such_table VALUES (1);");
        },
        &error));
    EXPECT_EQ(Sql("SELECT groupname FROM jinglegroups;"), "Buttons\n");
}

// A group with its own layout stores its own style. A group without one stores the notebook's
// default, whatever its style member holds at the time.
TEST_F(ButtonSetStore, SavedGroupStyleFollowsTheOwnLayoutFlag)
{
    QuenbarModuleJinglePlayer* module = ModuleWithGroup("Default");
    prompt.answers = {"Own"};
    module->notebook->CreateGroup();
    module->notebook->defaultStyle = qbrButtonStyle{wxFontInfo(9).FaceName("Sans"), wxColour(3, 3, 3), *wxBLACK};
    samplerPanelButtons* own = Page(module, 1);
    own->style = qbrButtonStyle{wxFontInfo(10).Italic().FaceName("Serif"), wxColour(4, 4, 4), *wxWHITE};
    own->customLayout = true;
    // This colour must not reach the file: the first group has no layout of its own, so rgb(3, 3,
    // 3) is stored instead.
    Page(module, 0)->style.colour = wxColour(5, 5, 5);
    for (size_t i = 0; i < 2; ++i)
        AddButton(Page(module, i), qbrJingleData());
    module->SaveSettings(false);
    EXPECT_EQ(Sql("SELECT groupname, default_color, default_labelcolor, default_font, customlayout FROM jinglegroups "
                  "ORDER BY groupname;"),
              "Default|rgb(3, 3, 3)|black|#qbrFont;9;0;Sans|0\n"
              "Own|rgb(4, 4, 4)|white|#qbrFont;10;2;Serif|1\n");
}

} // namespace

// Bytes that are not valid UTF-8 must survive loading and saving unchanged, both in texts and in
// file names. Otherwise a mere save would damage the row, and the file could no longer be found.
TEST_F(ButtonSetStore, TextThatIsNotUtf8ComesBackByteForByteAndItsFileOpens)
{
    QuenbarModuleJinglePlayer* module = ModuleWithGroup("G");
    AddButton(Page(module, 0), Record(Tone("x.wav"), "plain"));
    module->SaveSettings(false);
    DeleteModule(module);
    // "J\xFCngle\xFF.wav" as the file, "G\xF6" as group, "M\xFCller" as title, 0xFF as comment.
    ASSERT_EQ(std::rename((dir / "x.wav").c_str(), (dir / "J\xFCngle\xFF.wav").c_str()), 0);
    // Casting a blob to TEXT stores the bytes as they are. The group name is changed in both
    // tables, so that the button still finds its group and just one page is made.
    Sql("UPDATE jingles SET path=CAST(X'4AFC6E676C65FF2E776176' AS TEXT), description=CAST(X'4DFC6C6C6572' AS TEXT), "
        "comment=CAST(X'FF' AS TEXT), actions=CAST(X'313B303B303B557365724D6573736167653BE974E9' AS TEXT), "
        "grouping=CAST(X'47F6' AS TEXT);"
        "UPDATE jinglegroups SET groupname=CAST(X'47F6' AS TEXT);");
    // Taken after the update, so it is the raw bytes that the saved eventset is compared with.
    const std::string before = testsupport::SortedDump(eventset);

    Reopen();
    QuenbarModuleJinglePlayer* loaded = NewModule(1);
    ASSERT_EQ(loaded->notebook->GetPageCount(), 1u);
    const std::vector<qbrButtonController*> buttons = Buttons(loaded, 0);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0]->loaded) << "the file whose name is not UTF-8 opens";
    loaded->SaveSettings(false);
    // Compares the whole content and not just the changed columns, so the save may not alter
    // anything else either.
    EXPECT_EQ(testsupport::SortedDump(eventset), before);
}
