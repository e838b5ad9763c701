// Creating new eventsets and bringing older files up to the current version, checked with the sqlite3 tool.
#include "show/Eventset.h"
#include "EventsetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace eventsettest;

namespace {

// Compared as text with what .schema prints, which is each CREATE statement as it was given, so
// spacing and column order matter as well as the columns themselves.
const char* const kNewSchema =
    "CREATE TABLE modules (type TEXT, path TEXT, title TEXT);\n"
    "CREATE TABLE jinglegroups (type TEXT, groupname TEXT, cols NUMERIC, rows NUMERIC, onEnd INTEGER DEFAULT -1, "
    "default_color TEXT, default_font TEXT, default_labelcolor TEXT, customlayout INTEGER DEFAULT 0);\n"
    "CREATE TABLE jingles (type TEXT, grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, "
    "color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, "
    "hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, colorlabel TEXT, font TEXT, comment TEXT, customlayout "
    "INTEGER DEFAULT 0, actions TEXT, midi_trigger TEXT, triggermode INTEGER DEFAULT 0, tempo NUMERIC DEFAULT 0);\n"
    "CREATE TABLE variables (module TEXT, name TEXT, value TEXT);\n";

// The rows as printed by a query with quote(title), where a missing title shows as NULL. The
// jplayer row is left to the tests: a new file has no title there, an upgraded one has 'Button
// player'.
const char* const kDefaultModuleRows = "clock|1|NULL\n"
                                       "talkover|1|NULL\n"
                                       "stopallsounds|1|NULL\n"
                                       "pplayer|1|NULL\n"
                                       "caster|1|NULL\n"
                                       "radio|1|NULL\n";

// Column names of a table, sorted.
std::vector<std::string> Columns(const std::string& database, const std::string& table)
{
    std::vector<std::string> names = SplitLines(Sqlite(database, "SELECT name FROM pragma_table_info('" + table + "');"));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Without(std::vector<std::string> all, const std::vector<std::string>& removed)
{
    for (const std::string& name : removed)
        all.erase(std::remove(all.begin(), all.end(), name), all.end());
    return all;
}

// Copies `from` to `to` inside `folder`, however long their whole paths are.
void CopyInFolder(const std::string& folder, const std::string& from, const std::string& to)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Names are opened relative to the folder, so the system's path limit applies to the name
    // alone. A failed ASSERT ends only this function; the calling test goes on to its next checks.
    ASSERT_GE(dir, 0);
    const int in = openat(dir, from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = openat(dir, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    close(dir);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    char buffer[65536];
    ssize_t got;
    while ((got = read(in, buffer, sizeof buffer)) > 0)
        ASSERT_EQ(write(out, buffer, static_cast<size_t>(got)), got);
    close(in);
    close(out);
}

} // namespace

TEST(CreateEventset, WritesTheSchemaTheDefaultModulesAndTheVersion)
{
    TempDir dir;
    const wxString path = CreateEventsetFile(wxString::FromUTF8(dir / "show"));
    ASSERT_EQ(path, wxString::FromUTF8(dir / "show.eventset"));
    const std::string file = path.utf8_string();

    EXPECT_EQ(Sqlite(file, ".schema"), kNewSchema);
    EXPECT_EQ(Sqlite(file, "SELECT type, path, quote(title) FROM modules;"),
              std::string(kDefaultModuleRows) + "jplayer|1|NULL\n");
    EXPECT_EQ(Sqlite(file, "SELECT * FROM variables;"), "app|db_version|17\n");
    EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM jingles; SELECT count(*) FROM jinglegroups;"), "0\n0\n");
}

TEST(CreateEventset, AddsTheExtensionUnlessItIsExactlyEventset)
{
    // The test for the extension is case-sensitive and looks at the end only: .EVENTSET gets a
    // second extension, and in my.show the part after the dot is kept as part of the name.
    const struct {
        const char* given;
        const char* used;
    } cases[] = {
        {"show", "show.eventset"},
        {"show.eventset", "show.eventset"},
        {"show.EVENTSET", "show.EVENTSET.eventset"},
        {"my.show", "my.show.eventset"},
    };
    for (const auto& c : cases) {
        // A folder for each case, as show and show.eventset lead to the same file and the second
        // would otherwise overwrite the first.
        TempDir dir;
        EXPECT_EQ(CreateEventsetFile(wxString::FromUTF8(dir / c.given)), wxString::FromUTF8(dir / c.used)) << c.given;
        EXPECT_TRUE(FileExists(dir / c.used)) << c.given;
        EXPECT_EQ(EventsetPathWithExtension(wxString::FromUTF8(dir / c.given)), wxString::FromUTF8(dir / c.used));
    }
}

TEST(CreateEventset, KeepsTheOverwrittenFileBesideItAsOld)
{
    TempDir dir;
    const std::string file = dir / "show.eventset";
    WriteFile(file, "the previous show");
    // The earlier .old is there to show that only one generation is kept: it gives way to the file
    // being overwritten now.
    WriteFile(file + ".old", "an even older one");

    ASSERT_EQ(CreateEventsetFile(wxString::FromUTF8(file)), wxString::FromUTF8(file));
    EXPECT_EQ(ReadFile(file + ".old"), "the previous show");
    EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM modules;"), "7\n");
}

TEST(CreateEventset, LeavesTheFileAloneWhenTheOldCopyCannotBeMade)
{
    TempDir dir;
    const std::string file = dir / "show.eventset";
    WriteFile(file, "the previous show");
    // A folder where the copy should go makes the copy fail.
    ASSERT_EQ(mkdir((file + ".old").c_str(), 0755), 0);

    EXPECT_TRUE(CreateEventsetFile(wxString::FromUTF8(file)).empty());
    EXPECT_EQ(ReadFile(file), "the previous show");
}

// Why changes cannot be saved into an open eventset: a file opened read-only (the database falls back to
// that for a file it may not write) says so; a writable file in a writable folder gives no reason.
TEST(EventsetReadOnly, AFileThatCannotBeWrittenGivesTheReason)
{
    TempDir dir;
    const wxString file = CreateEventsetFile(wxString::FromUTF8(dir / "show"));
    wxSQLite3Database db;
    // Both opening modes leave out the CREATE flag, so a wrong path would throw instead of quietly
    // making an empty database.
    db.Open(file, wxEmptyString, WXSQLITE_OPEN_READWRITE);
    EXPECT_EQ(EventsetReadOnlyReason(db, file), "");
    db.Close();
    db.Open(file, wxEmptyString, WXSQLITE_OPEN_READONLY);
    EXPECT_EQ(EventsetReadOnlyReason(db, file), "the file is read-only");
    db.Close();
}

// A show whose folder was removed or renamed while it was open is not called read-only.
TEST(EventsetReadOnly, AFolderThatIsGoneIsNamedAsSuch)
{
    std::vector<FolderGone> cases = WaysAFolderGoes();
    // These two leave a plain file where a folder was, so looking up the show fails with ENOTDIR
    // instead of ENOENT; both have to count as a missing folder.
    cases.insert(cases.end(), {
        {"folder removed, a file made in its place",
         [](const std::string& folder) {
             std::filesystem::remove_all(folder);
             WriteFile(folder, "no folder");
         }},
        {"the folder above removed, a file made in its place",
         [](const std::string& folder) {
             const std::string above = std::filesystem::path(folder).parent_path();
             std::filesystem::remove_all(above);
             WriteFile(above, "no folder");
         }},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir / "above/shows";
        std::filesystem::create_directories(folder);
        const wxString file = CreateEventsetFile(wxString::FromUTF8(folder + "/show"));
        wxSQLite3Database db;
        OpenEventsetDatabase(db, file);
        // Run while the database is open: an open file outlives its removed name, so the
        // connection alone would not show that the folder is gone.
        c.remove(folder);
        EXPECT_EQ(EventsetReadOnlyReason(db, file).utf8_string(), "its folder no longer exists");
        db.Close();
    }
}

// A show is created, read and written at any path the system opens, however long (the longest included,
// whose journal's path is longer than the system takes); its journal lies beside it, where the next open
// finds it after a crash.
TEST(EventsetPaths, AShowAtAnyPathTheSystemOpensIsCreatedReadWrittenAndRecovered)
{
    // Linux allows 4096 bytes for a path with its closing null, so 4095 is the longest one that
    // opens. The journal adds the 8 bytes of -journal, 4103 in all, and is out of reach by its
    // whole path.
    for (const size_t length : {447u, 849u, 1051u, 3865u, 4095u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string path = EventsetPathOfLength(dir.path(), length);
        ASSERT_EQ(path.size(), length);
        const std::string folder = std::filesystem::path(path).parent_path();
        const std::string name = std::filesystem::path(path).filename();
        // Looked up by name in the folder: a side file's whole path may be longer than the system takes.
        const auto beside = [&](const std::string& sideName) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename() == sideName)
                    return true;
            return false;
        };
        const wxString file = wxString::FromUTF8(path);
        // Only the first character changes, so the crashed copy has the same path length as the
        // show. The listing at the end expects the show first, which holds while its name sorts
        // before the copy's.
        const std::string crashedName = "t" + name.substr(1);
        const wxString crashed = wxString::FromUTF8(folder + "/" + crashedName);
        try {
            EXPECT_EQ(CreateEventsetFile(file), file);
            wxSQLite3Database db;
            EXPECT_EQ(OpenEventsetForLoading(db, file, "Button player"), kEventsetVersion);
            qbrPlaylistsAndNotes lists;
            lists.notes.push_back({"Long", "a note"});
            // The journal exists only from the first write to the commit, so the lambda looks for
            // it after writing and keeps the answer; once RunEventsetTransaction has returned it
            // must be gone.
            bool journalBeside = false;
            wxString error;
            EXPECT_TRUE(RunEventsetTransaction(
                db,
                [&] {
                    WriteEventsetNotes(db, lists);
                    journalBeside = beside(name + "-journal");
                },
                &error))
                << error;
            EXPECT_TRUE(journalBeside);
            EXPECT_FALSE(beside(name + "-journal"));
            db.Close();

            EXPECT_EQ(OpenEventsetForLoading(db, file, "Button player"), kEventsetVersion);
            qbrPlaylistsAndNotes read;
            LoadEventsetNotes(db, read);
            ASSERT_EQ(read.notes.size(), 1u);
            EXPECT_EQ(read.notes[0].title, "Long");
            EXPECT_EQ(read.notes[0].text, "a note");

            // A crash in the middle of a save, more than the cache holds already written into the file: the
            // file and its journal as they were then (copied under a name of the same length) are rolled back
            // when the file is next opened.
            db.ExecuteUpdate("PRAGMA cache_size=10;");
            db.Begin();
            // 300 rows of 1000 bytes make about 300 kB, while ten pages of 4096 bytes hold about
            // 40 kB. SQLite therefore has to write changed pages into the file before the commit,
            // after saving their old contents in the journal.
            for (int i = 0; i < 300; ++i)
                db.ExecuteUpdate("INSERT INTO variables (module, name, value) VALUES ('bulk', 'row', '" +
                                 std::string(1000, 'x') + "');");
            ASSERT_TRUE(beside(name + "-journal"));
            // Both are copied while the transaction is open and nothing is written in between, so
            // the pair matches. The journal must carry the new name too, or SQLite would not
            // connect it with the copied file.
            CopyInFolder(folder, name, crashedName);
            CopyInFolder(folder, name + "-journal", crashedName + "-journal");
            // Puts the original back to its state before Begin(), so the steps below can go on
            // with the same connection.
            db.Rollback();
            {
                // SQLite finds the leftover journal at the first read and rolls it back: the 300
                // bulk rows vanish, the note saved earlier stays and the pages fit together. The
                // journal is then deleted, which is checked after the block has closed the
                // connection.
                wxSQLite3Database recovered;
                OpenEventsetDatabase(recovered, crashed);
                EXPECT_EQ(recovered.ExecuteScalar("SELECT count(*) FROM variables WHERE module='bulk';"), 0);
                EXPECT_EQ(recovered.ExecuteQuery("SELECT value FROM variables WHERE module='notepad';").GetAsString(0),
                          "a note");
                EXPECT_EQ(recovered.ExecuteQuery("PRAGMA integrity_check;").GetAsString(0), "ok");
            }
            EXPECT_FALSE(beside(crashedName + "-journal"));

            // A file another program switched to write-ahead logging, with its side files beside it too.
            EXPECT_EQ(db.ExecuteScalar("PRAGMA journal_mode=WAL;"), 0);
            lists.notes[0].text = "logged ahead";
            EXPECT_TRUE(RunEventsetTransaction(
                db, [&] { WriteEventsetNotes(db, lists); }, &error))
                << error;
            // The log and its shared index stay beside the file while a connection is open. The
            // new text may still be only in the log, so the second connection has to find that log
            // too in order to read it.
            EXPECT_TRUE(beside(name + "-wal"));
            EXPECT_TRUE(beside(name + "-shm"));
            wxSQLite3Database other;
            OpenEventsetDatabase(other, file);
            EXPECT_EQ(other.ExecuteQuery("SELECT value FROM variables WHERE module='notepad';").GetAsString(0),
                      "logged ahead");
            other.Close();
            EXPECT_EQ(db.ExecuteScalar("PRAGMA journal_mode=DELETE;"), 0);
            db.Close();
        } catch (const wxSQLite3Exception& e) {
            ADD_FAILURE() << e.GetMessage();
        }
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        // Only the two shows may remain: no journal, log, shared index or .old copy.
        EXPECT_EQ(files, (std::vector<std::string>{name, crashedName}));
    }
}

// Clears the log before each test, since the stored lines are shared by the whole binary. Make()
// uses one file name in m_dir, so a test that needs a second fixture takes a TempDir of its own or
// another name.
class UpgradeEventset : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    std::string Make(const std::string& fixture)
    {
        const std::string file = m_dir / "old.eventset";
        LoadFixture(fixture, file);
        return file;
    }

    TempDir m_dir;
};

TEST_F(UpgradeEventset, EveryFixtureVersionReachesTheCurrentSchema)
{
    TempDir fresh;
    // A newly created file is the standard for the columns; names are compared sorted because
    // ALTER TABLE adds columns at the end, in another order.
    const std::string created = CreateEventsetFile(wxString::FromUTF8(fresh / "new")).utf8_string();

    // An empty gain prints as nothing between two bars. The files from v0 to v10 come out with
    // customlayout 1 and the v16 one with 0, while tempo is 0 in all of them.
    const struct {
        const char* fixture;
        int version;
        std::string modules; // type|path|title after the upgrade
        std::string buttons; // type|gain|customlayout|tempo of the button rows
    } cases[] = {
        {"v0.sql", 0, std::string(kDefaultModuleRows) + "jplayer|1|'Button player'\n",
         "jplayer_1|1|1|0\njplayer_1|1|1|0\n"},
        {"v3.sql", 3, std::string(kDefaultModuleRows) + "jplayer|1|'Button player'\n", "jplayer_1|0.8|1|0\n"},
        {"v7.sql", 7, std::string(kDefaultModuleRows) + "jplayer|1|'Button player'\n", "jplayer_1|1|1|0\n"},
        {"v10.sql", 10, "clock|1|NULL\npplayer|1|NULL\njplayer|1|'Button player'\n", "jplayer_1||1|0\n"},
        {"v16.sql", 16, "pplayer|1|'Main list'\njplayer|1|'Button player'\n", "jplayer_1||0|0\njplayer_1||0|0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string file = dir / "old.eventset";
        LoadFixture(c.fixture, file);
        {
            wxSQLite3Database db;
            db.Open(wxString::FromUTF8(file));
            ASSERT_EQ(ReadEventsetVersion(db), c.version);
            // The version argument decides which steps run, so it has to be the one just read from
            // the file.
            EXPECT_EQ(UpgradeEventsetDatabase(db, c.version, "Button player"), 17);
            EXPECT_EQ(ReadEventsetVersion(db), 17);
        }
        EXPECT_EQ(Sqlite(file, "SELECT value FROM variables WHERE module='app' AND name='db_version';"), "17\n");
        EXPECT_EQ(Sqlite(file, "SELECT type, path, quote(title) FROM modules;"), c.modules);
        EXPECT_EQ(Sqlite(file, "SELECT type, gain, customlayout, tempo FROM jingles WHERE type<>'pplayer';"),
                  c.buttons);
        // Same columns as a new file, plus the two unused ones every file that passed version 10 has.
        EXPECT_EQ(Without(Columns(file, "jingles"), {"hotkey_to_atend", "hotkey_to_atstart"}),
                  Columns(created, "jingles"));
        for (const char* table : {"jinglegroups", "modules", "variables"})
            EXPECT_EQ(Columns(file, table), Columns(created, table)) << table;
        // Without() also passes when the two extra columns are missing, so the count proves that
        // both are there.
        EXPECT_EQ(Columns(file, "jingles").size(), Columns(created, "jingles").size() + 2);
    }
}

TEST_F(UpgradeEventset, LogsTheStatementsOfTheEarlyStepsAndOfTheLastStep)
{
    const std::string v16 = Make("v16.sql");
    {
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(v16));
        // Emptied once more after opening, so that only lines of the upgrade are compared.
        TakeLogLines();
        UpgradeEventsetDatabase(db, 16, "Button player");
    }
    EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"ALTER TABLE jingles ADD tempo NUMERIC;",
                                                        "UPDATE jingles SET tempo=0;",
                                                        "UPDATE variables SET value=17 WHERE name='db_version';",
                                                        "updated database  from version 16 to 17"}));

    TempDir other;
    const std::string v3 = other / "v3.eventset";
    LoadFixture("v3.sql", v3);
    {
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(v3));
        TakeLogLines();
        UpgradeEventsetDatabase(db, 3, "Button player");
    }
    // The steps from 8 to 16 run without logging their statements, so the list goes from version 7
    // straight to 17. The two spaces after 'database' are part of the compared text.
    EXPECT_EQ(TakeLogLines(),
              (std::vector<std::string>{"ALTER TABLE jingles ADD hotkey TEXT;",
                                        "UPDATE variables SET value=4 WHERE name='db_version';",
                                        "ALTER TABLE jingles ADD pointstart NUMERIC;",
                                        "ALTER TABLE jingles ADD pointend NUMERIC;",
                                        "UPDATE variables SET value=5 WHERE name='db_version';",
                                        "ALTER TABLE jingles ADD font TEXT;", "ALTER TABLE jingles ADD colorlabel TEXT;",
                                        "UPDATE variables SET value=6 WHERE name='db_version';",
                                        "ALTER TABLE jingles ADD comment TEXT;",
                                        "UPDATE variables SET value=7 WHERE name='db_version';",
                                        "ALTER TABLE jingles ADD tempo NUMERIC;", "UPDATE jingles SET tempo=0;",
                                        "UPDATE variables SET value=17 WHERE name='db_version';",
                                        "updated database  from version 3 to 17"}));
}

TEST_F(UpgradeEventset, TitleWithQuotesIsStoredAsGiven)
{
    const std::string file = Make("v7.sql");
    {
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(file));
        // A title pasted into the statement unescaped would end the literal at the first single
        // quote; the double quotes and the ö must also come through unchanged.
        UpgradeEventsetDatabase(db, 7, wxString::FromUTF8("Knöpfe 'n' \"Jingles\""));
    }
    EXPECT_EQ(Sqlite(file, "SELECT title FROM modules WHERE type='jplayer';"), "Knöpfe 'n' \"Jingles\"\n");
}

TEST_F(UpgradeEventset, AFailedUpgradeLeavesTheFileAsItWas)
{
    // The second case shows that one transaction spans all the steps: three have already succeeded
    // when the next fails, and they have to be undone as well.
    const struct {
        const char* fixture;
        int version;
    } cases[] = {
        {"no-version-row.sql", 0},     // fails at the first statement
        {"v3-half-upgraded.sql", 3},   // fails after three steps succeeded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string file = dir / "bad.eventset";
        LoadFixture(c.fixture, file);
        const std::string before = Dump(file);
        {
            wxSQLite3Database db;
            db.Open(wxString::FromUTF8(file));
            ASSERT_EQ(ReadEventsetVersion(db), c.version);
            EXPECT_THROW(UpgradeEventsetDatabase(db, c.version, "Button player"), wxSQLite3Exception);
            // Autocommit is on only outside a transaction, so this shows that the upgrade has
            // ended its own before the exception reached the caller.
            EXPECT_TRUE(db.GetAutoCommit()) << "transaction left open";
        }
        EXPECT_EQ(Dump(file), before);
    }
}

TEST_F(UpgradeEventset, OpeningForLoadingUpgradesOldFilesAndKeepsACopy)
{
    const std::string file = Make("v7.sql");
    const std::string before = Dump(file);
    wxSQLite3Database db;
    EXPECT_EQ(OpenEventsetForLoading(db, wxString::FromUTF8(file), "Button player"), 17);
    db.Close();
    EXPECT_EQ(Dump(file + ".old"), before);
    EXPECT_EQ(Sqlite(file, "SELECT value FROM variables WHERE name='db_version';"), "17\n");
}

TEST_F(UpgradeEventset, OpeningForLoadingLeavesNewerAndCurrentFilesAlone)
{
    // v18 is newer than the program and hostile-names is at the current 17. Neither needs an
    // upgrade, so no copy is made; the returned version is how a caller learns that a file is too
    // new.
    for (const char* fixture : {"v18.sql", "hostile-names.sql"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string file = dir / "x.eventset";
        LoadFixture(fixture, file);
        const std::string before = Dump(file);
        wxSQLite3Database db;
        const int version = OpenEventsetForLoading(db, wxString::FromUTF8(file), "Button player");
        db.Close();
        EXPECT_EQ(version, std::string(fixture) == "v18.sql" ? 18 : 17);
        EXPECT_FALSE(FileExists(file + ".old"));
        EXPECT_EQ(Dump(file), before);
    }
    EXPECT_EQ(IncompatibleEventsetMessage("/shows/new.eventset"),
              "File 'new.eventset' is not compatible with your program version!");
}

TEST_F(UpgradeEventset, ADamagedFileRaisesAndIsReportedWithItsPath)
{
    const std::string file = m_dir / "damaged.eventset";
    // A file without SQLite's header is refused when it is first read, not when it is opened by
    // name; the exception must come out and the bytes stay.
    WriteFile(file, std::string(4096, 'x'));
    wxSQLite3Database db;
    EXPECT_THROW(OpenEventsetForLoading(db, wxString::FromUTF8(file), "Button player"), wxSQLite3Exception);
    EXPECT_EQ(ReadFile(file), std::string(4096, 'x'));
    EXPECT_EQ(DamagedEventsetMessage(wxString::FromUTF8(file)),
              "Unknown error with loading eventset file!\n" + wxString::FromUTF8(file) + " possibly damaged.\n");
}

TEST(SameEventsetFile, ComparesWithTheExtensionAddedAndLinksResolved)
{
    TempDir dir;
    const std::string open = dir / "show.eventset";
    WriteFile(open, "");
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    // The extension is added to the chosen name before comparing, so show.eventset.old turns into
    // show.eventset.old.eventset and differs. No folder sub exists, so the dots in ./sub/../show
    // have to be resolved by name; link leads back to dir and needs the disk.
    const struct {
        std::string chosen;
        bool same;
    } cases[] = {
        {dir / "show", true},
        {dir / "show.eventset", true},
        {dir / "./sub/../show", true},
        {dir / "link/show", true},
        {dir / "show.EVENTSET", false},
        {dir / "other", false},
        {dir / "show.eventset.old", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameEventsetFile(wxString::FromUTF8(c.chosen), wxString::FromUTF8(open)), c.same) << c.chosen;
    EXPECT_FALSE(IsSameEventsetFile(wxString::FromUTF8(dir / "show"), wxString()));
}

TEST_F(UpgradeEventset, AFileThatFailsToUpgradeNeverReplacesAGoodOldCopy)
{
    const std::string good = m_dir / "good.eventset";
    LoadFixture("v7.sql", good);
    const std::string goodBytes = ReadFile(good);
    // SQLite takes a file of zero bytes for an empty database, so there the failure comes only
    // when a table is read. Half of a good file still has a valid header but lacks pages. The last
    // has a sound structure and a version that is not a number.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated", goodBytes.substr(0, goodBytes.size() / 2)},
        {"garbage", std::string(4096, 'x')},
        {"version text", ""}, // filled below: a current file whose version is not a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "show.eventset";
        if (std::string(c.name) == "version text") {
            ASSERT_FALSE(CreateEventsetFile(wxString::FromUTF8(file)).empty());
            Sqlite(file, "UPDATE variables SET value='abc' WHERE name='db_version';");
        } else {
            WriteFile(file, c.bytes);
        }
        // Read after the file is finished and before it is opened, for the comparison below. The
        // good .old is written last, so that making the file cannot disturb it.
        const std::string damaged = ReadFile(file);
        WriteFile(file + ".old", goodBytes);
        {
            wxSQLite3Database db;
            // Besides the exception, the old copy, the file and the absence of .old.tmp are
            // checked: a failed upgrade must leave the folder as it found it.
            EXPECT_THROW(OpenEventsetForLoading(db, wxString::FromUTF8(file), "Button player"), wxSQLite3Exception);
        }
        EXPECT_EQ(ReadFile(file + ".old"), goodBytes);
        EXPECT_EQ(ReadFile(file), damaged);
        EXPECT_FALSE(FileExists(file + ".old.tmp"));
    }

    // Without an earlier copy, a failed upgrade leaves none.
    const std::string lone = m_dir / "lone.eventset";
    WriteFile(lone, "");
    {
        wxSQLite3Database db;
        EXPECT_THROW(OpenEventsetForLoading(db, wxString::FromUTF8(lone), "Button player"), wxSQLite3Exception);
    }
    EXPECT_FALSE(FileExists(lone + ".old"));
    EXPECT_FALSE(FileExists(lone + ".old.tmp"));
}

TEST_F(UpgradeEventset, ASuccessfulUpgradeReplacesAnEarlierOldCopy)
{
    const std::string file = Make("v10.sql");
    // Raw bytes here, not a dump: the copy must be identical to the file before the upgrade, and
    // no .old.tmp may remain.
    const std::string before = ReadFile(file);
    WriteFile(file + ".old", "an older backup");
    wxSQLite3Database db;
    EXPECT_EQ(OpenEventsetForLoading(db, wxString::FromUTF8(file), "Button player"), 17);
    db.Close();
    EXPECT_EQ(ReadFile(file + ".old"), before);
    EXPECT_FALSE(FileExists(file + ".old.tmp"));
}
