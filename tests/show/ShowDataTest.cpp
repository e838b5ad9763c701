// Playlists, notes, module rows and layout written to and read from an eventset.
#include "show/Eventset.h"
#include "EventsetTestSupport.h"
#include "TestSupport.h"
#include "tracks/Import.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include <algorithm>

using namespace testsupport;
using namespace eventsettest;

namespace {

// FromUTF8 yields an empty string when the bytes are not valid UTF-8, so this suits only literals
// and paths known to be UTF-8. The tests with other encodings build their text with TextFromBytes
// instead.
wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// Builds a track whether or not its file opens: the messages gathered in errors are dropped on
// return, so a test that cares about a missing file has to look at the track's loaded flag or load
// the show again.
qbrAudioTrack* Track(const std::string& path, const wxString& description = wxString())
{
    wxString errors;
    return new qbrAudioTrack(U(path), description, &errors, false);
}

// onEnd is -1 to start the playlist again, or the position of another playlist in the same list.
// The vector is taken by value and moved, so the playlist receives the very pointers the caller
// passed.
qbrPlaylist* Playlist(const wxString& name, int onEnd, std::vector<qbrAudioTrack*> tracks = {})
{
    auto* playlist = new qbrPlaylist;
    playlist->name = name;
    playlist->onEnd = onEnd;
    playlist->tracks = std::move(tracks);
    return playlist;
}

// Gives each test a fresh eventset in its own folder. Save and Load each open a connection of
// their own, so what a test reads back has passed through the file and not through state kept in a
// shared connection.
class ShowData : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = CreateEventsetFile(U(m_dir / "show")).utf8_string();
        // An empty file that exists but holds no audio, for tests that need a track path and don't
        // care whether it plays.
        WriteFile(m_dir / "x", "");
    }

    // Writes the whole show in one transaction and returns false, with the reason in error, when a
    // write is refused. The order matters to the test of a failing save: modules and playlists are
    // already written when a note is refused, and the layout is still to come.
    bool Save(const qbrPlaylistsAndNotes& lists, const std::vector<qbrModuleRow>& modules, const wxString& layout,
              wxString* error = nullptr)
    {
        wxSQLite3Database db;
        db.Open(U(m_file));
        return RunEventsetTransaction(
            db,
            [&] {
                WriteEventsetModules(db, modules);
                WriteEventsetPlaylists(db, U(m_file), lists);
                WriteEventsetNotes(db, lists);
                WriteEventsetLayout(db, layout);
            },
            error);
    }

    // Adds to lists without emptying it first, so a playlist already there counts when the loader
    // looks for duplicate names. Messages about tracks that do not open are collected in
    // trackErrors and don't stop the load.
    void Load(qbrPlaylistsAndNotes& lists, wxString& trackErrors, const qbrProgressFunction& progress = {})
    {
        wxSQLite3Database db;
        db.Open(U(m_file));
        LoadEventsetPlaylists(db, U(m_file), lists, trackErrors, progress);
        LoadEventsetNotes(db, lists);
    }

    TempDir m_dir;
    // A second folder outside the eventset's, for tracks whose path must be stored as absolute.
    TempDir m_elsewhere;
    std::string m_file;
};

} // namespace

// Only a path below the eventset's folder is shortened. /shows/f2/x.wav begins with the same
// characters as /shows/f but lies in a different folder, so a plain prefix comparison without the
// separator would wrongly cut it.
TEST(TrackPaths, AreStoredRelativeInsideTheEventsetFolderOnly)
{
    const struct {
        const char* track;
        const char* stored;
    } cases[] = {
        {"/shows/f/sub/x.wav", "sub/x.wav"},
        {"/shows/f/x.wav", "x.wav"},
        {"/shows/other/x.wav", "/shows/other/x.wav"},
        {"/shows/f2/x.wav", "/shows/f2/x.wav"},
        {"/x.wav", "/x.wav"},
        {"/shows/f/it's \"here\".wav", "it's \"here\".wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeStoredTrackPath(U(c.track), "/shows/f/show.eventset"), U(c.stored)) << c.track;
}

// The reverse of storing. Relative paths are also normalised: ../a.mp3 against /shows/f climbs one
// level and becomes /shows/a.mp3, although a track in a sibling folder is stored as absolute when
// saved. Absolute paths pass through as they are.
TEST(TrackPaths, AreMadeAbsoluteAgainstTheEventsetFolderWhenLoaded)
{
    const struct {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"music/a.mp3", "/shows/f/music/a.mp3"},
        {"./a.mp3", "/shows/f/a.mp3"},
        {"../a.mp3", "/shows/a.mp3"},
        {"/abs/a.mp3", "/abs/a.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeLoadedTrackPath(U(c.stored), "/shows/f/show.eventset"), U(c.loaded)) << c.stored;
}

// Saves texts full of quotes, semicolons and SQL, checks the raw rows, then loads them again.
// Checking the rows as well as the loaded values catches a mistake made the same way in writing
// and reading, which a round trip alone would hide.
TEST_F(ShowData, RoundTripKeepsPlaylistsTracksNotesModulesAndLayout)
{
    // No file is created at this path, so the track must survive the round trip with its settings
    // while being reported as not loaded. Only the one outside the folder gets real audio.
    const std::string inside = m_dir / "music/a.wav";
    const std::string outside = m_elsewhere / "b.wav";
    WriteToneWav(outside);

    qbrPlaylistsAndNotes lists;
    qbrAudioTrack* first = Track(inside, U("It's \"quoted\""));
    first->pointStart = 5'000'000'000LL; // beyond 32 bits: about 4 hours of stereo float data
    first->pointEnd = 6'442'450'944LL;
    first->tempo = -12.5f;
    first->comment = U("don't stop");
    qbrAudioTrack* second = Track(outside, U("Second"));
    // The end rule 1 points at the second playlist here. By name that one sorts before "Rock 'n'
    // Roll", so the same target has position 0 in the file and after loading. The second name
    // would drop a table if it were pasted into a statement unquoted.
    lists.playlists = {Playlist(U("Rock 'n' Roll"), 1, {first, second}), Playlist(U("Empty; DROP TABLE jingles;--"), -1)};
    qbrPlaylist* cd = Playlist(U("Audio CD"), -1, {new qbrAudioTrack(0, 1, 180.0, U("Track 1"))});
    // Setting a drive marks the playlist as one that is not saved: the checks below expect two
    // groups and no row for the CD track.
    cd->cdDrive = 0;
    lists.playlists.push_back(cd);
    // The second note shares its title with the name under which the layout is kept. Both end up
    // in the variables table and only the module column tells them apart: 'notepad' for the note,
    // NULL for the layout.
    lists.notes = {{U("It's mine"), U("<?xml version=\"1.0\"?><p>'a' & \"b\"</p>")}, {U("layout"), U("not the layout")}};
    const std::vector<qbrModuleRow> modules = {
        {U("pplayer"), U("1"), U("Main 'list'")},
        {U("clock"), std::nullopt, std::nullopt},
        {U("caster"), U("42"), U("Stream \"out\"")},
    };
    const wxString layout = U("layout2|name=pplayer_1;caption=Main 'list';state=2|dock_size(5,0,0)=\"22\"|");

    wxString error;
    ASSERT_TRUE(Save(lists, modules, layout, &error)) << error;

    // The end rule is stored as its target's position once read back by name: "Empty..." comes first.
    EXPECT_EQ(Sqlite(m_file, "SELECT type, groupname, onEnd FROM jinglegroups ORDER BY rowid;"),
              "pplayer|Rock 'n' Roll|0\npplayer|Empty; DROP TABLE jingles;--|-1\n");
    // The track inside the folder is stored relative and the other one absolute. grouping holds
    // the playlist's name, which ties a track to its group, and grouppos its position counted from
    // 0.
    EXPECT_EQ(Sqlite(m_file, "SELECT path, grouping, grouppos, type, pointstart, pointend, comment, description, "
                             "tempo FROM jingles ORDER BY rowid;"),
              "music/a.wav|Rock 'n' Roll|0|pplayer|5000000000|6442450944|don't stop|It's \"quoted\"|-12.5\n" +
                  outside + "|Rock 'n' Roll|1|pplayer|0|0||Second|0\n");
    // quote() prints NULL as a bare word and text in quotes, so a NULL module can't be mistaken
    // for an empty or literal one.
    EXPECT_EQ(Sqlite(m_file, "SELECT quote(module), name FROM variables ORDER BY rowid;"),
              "'app'|db_version\n'notepad'|It's mine\n'notepad'|layout\nNULL|layout\n");
    EXPECT_EQ(Sqlite(m_file, "SELECT type, quote(path), quote(title) FROM modules;"),
              "pplayer|'1'|'Main ''list'''\nclock|NULL|NULL\ncaster|'42'|'Stream \"out\"'\n");

    qbrPlaylistsAndNotes loaded;
    wxString trackErrors;
    Load(loaded, trackErrors);
    ASSERT_EQ(loaded.playlists.size(), 2u);
    // Read back ordered by name.
    EXPECT_EQ(loaded.playlists[0]->name, U("Empty; DROP TABLE jingles;--"));
    EXPECT_TRUE(loaded.playlists[0]->tracks.empty());
    const qbrPlaylist* rock = loaded.playlists[1];
    EXPECT_EQ(rock->name, U("Rock 'n' Roll"));
    EXPECT_EQ(rock->onEnd, 0) << "still names the playlist it named before saving";
    ASSERT_EQ(rock->tracks.size(), 2u);
    EXPECT_EQ(rock->tracks[0]->path, U(inside));
    EXPECT_EQ(rock->tracks[0]->description, U("It's \"quoted\""));
    EXPECT_EQ(rock->tracks[0]->pointStart, 5'000'000'000LL);
    EXPECT_EQ(rock->tracks[0]->pointEnd, 6'442'450'944LL);
    // The tempo passes through a text or double column and back to float; -12.5 has an exact
    // binary form, so the comparison is not blurred by rounding.
    EXPECT_FLOAT_EQ(rock->tracks[0]->tempo, -12.5f);
    EXPECT_EQ(rock->tracks[0]->comment, U("don't stop"));
    EXPECT_FALSE(rock->tracks[0]->loaded); // no such file
    EXPECT_EQ(rock->tracks[1]->path, U(outside));
    EXPECT_TRUE(rock->tracks[1]->loaded);
    // Comparing the complete text also proves that the track with real audio added no message of
    // its own.
    EXPECT_EQ(trackErrors, U("Could not open file " + inside + "!"));

    ASSERT_EQ(loaded.notes.size(), 2u);
    EXPECT_EQ(loaded.notes[0].title, U("It's mine"));
    EXPECT_EQ(loaded.notes[0].text, U("<?xml version=\"1.0\"?><p>'a' & \"b\"</p>"));
    EXPECT_EQ(loaded.notes[1].title, U("layout"));

    // Layout and modules are not part of Load, so they are read here through a separate
    // connection.
    wxSQLite3Database db;
    db.Open(U(m_file));
    EXPECT_EQ(ReadEventsetLayout(db), layout);
    const std::vector<qbrModuleRow> rows = ReadEventsetModules(db);
    // Must stop the test on failure, since the rows are indexed and their optional fields
    // dereferenced below.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0].title, U("Main 'list'"));
    // An absent path or title has to come back as absent, not as an empty string, or the next save
    // would turn NULL into ''.
    EXPECT_FALSE(rows[1].path.has_value());
    EXPECT_FALSE(rows[1].title.has_value());
    EXPECT_EQ(*rows[2].path, U("42"));
}

// Guards against a writer that inserts without first removing its old rows. The layout query has
// no count, yet a leftover row would show as an extra line "one" before or after "two".
TEST_F(ShowData, SavingTwiceReplacesRatherThanAddsRows)
{
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist(U("A"), -1, {Track(m_dir / "x")})};
    lists.notes = {{U("n"), U("t")}};
    ASSERT_TRUE(Save(lists, {{U("clock"), U("1"), U("Clock")}}, U("one")));
    ASSERT_TRUE(Save(lists, {{U("clock"), U("1"), U("Clock")}}, U("two")));
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM jinglegroups; SELECT count(*) FROM jingles; SELECT count(*) FROM "
                             "modules; SELECT value FROM variables WHERE name='layout';"),
              "1\n1\n1\ntwo\n");
}

// A save may delete only what it writes again. Groups and tracks of type jplayer_1, the settings
// of pplayer_1 and a NULL-module variable other than the layout belong to others, although they
// sit in the same tables.
TEST_F(ShowData, RowsOfOtherOwnersSurviveASave)
{
    Sqlite(m_file, "INSERT INTO jinglegroups (type, groupname) VALUES ('jplayer_1', 'Buttons');"
                   "INSERT INTO jingles (type, grouping, path) VALUES ('jplayer_1', 'Buttons', '/a.wav');"
                   "INSERT INTO variables VALUES ('pplayer_1', 'fadetime', '2500');"
                   "INSERT INTO variables VALUES (NULL, 'jplayer_default_color', '#ffffff');");
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist(U("A"), -1)};
    ASSERT_TRUE(Save(lists, {}, U("")));
    // The layout row is filtered out because the save handles it; what is left must match in
    // content and order, including db_version.
    EXPECT_EQ(Sqlite(m_file, "SELECT type, groupname FROM jinglegroups WHERE type<>'pplayer';"
                             "SELECT type, path FROM jingles;"
                             "SELECT quote(module), name, value FROM variables WHERE name<>'layout' ORDER BY rowid;"),
              "jplayer_1|Buttons\njplayer_1|/a.wav\n'app'|db_version|17\n'pplayer_1'|fadetime|2500\n"
              "NULL|jplayer_default_color|#ffffff\n");
}

// Covers two ways a save can fail: a statement refused halfway through, and a database opened
// read-only. In both the file must keep its previous content in full.
TEST_F(ShowData, ASaveThatFailsMidwayLeavesTheFileAsItWas)
{
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist(U("Before"), -1, {Track(m_dir / "x")})};
    lists.notes = {{U("kept"), U("old text")}};
    ASSERT_TRUE(Save(lists, {{U("clock"), U("1"), U("Clock")}}, U("old layout")));
    const std::string before = Dump(m_file);

    // The list holds raw pointers, so assigning over it would lose the old playlists without
    // deleting them. They are given up through Clear while still reachable.
    lists.Clear();
    lists.playlists = {Playlist(U("After"), -1, {Track(m_dir / "x")})};
    // "fine" is accepted before "boom" is refused, so the rollback has to undo a note as well as
    // the modules and playlists.
    lists.notes = {{U("fine"), U("")}, {U("boom"), U("")}};
    // The notes are written after modules and playlists; this one is refused by the database.
    Sqlite(m_file, "CREATE TRIGGER refuse BEFORE INSERT ON variables WHEN NEW.name='boom' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // The trigger is part of the dumped schema, so the state after the failed save is compared
    // with a dump that includes it. Once the trigger is dropped, the first dump applies again.
    const std::string withTrigger = Dump(m_file);
    wxString error;
    EXPECT_FALSE(Save(lists, {{U("radio"), U("1"), U("Radio")}}, U("new layout"), &error));
    EXPECT_NE(error.Find("refused by test"), wxNOT_FOUND) << error;
    EXPECT_EQ(Dump(m_file), withTrigger);
    Sqlite(m_file, "DROP TRIGGER refuse;");
    EXPECT_EQ(Dump(m_file), before);

    // A database that cannot be written at all.
    wxSQLite3Database db;
    db.Open(U(m_file), wxEmptyString, WXSQLITE_OPEN_READONLY);
    EXPECT_FALSE(RunEventsetTransaction(
        db, [&] { WriteEventsetPlaylists(db, U(m_file), lists); }, &error));
    // Autocommit is on only outside a transaction. This shows that the failed write did not leave
    // one open on the connection, which would make the next BEGIN fail.
    EXPECT_TRUE(db.GetAutoCommit());
    db.Close();
    EXPECT_EQ(Dump(m_file), before);
}

// A show without playlists or notes is given one of each, so the lists are not empty after a load.
// Duplicate names are skipped with a log line, whether the first one came from the file or was in
// the list already.
TEST_F(ShowData, LoadingAddsDefaultsAndSkipsASecondPlaylistOfTheSameName)
{
    {
        qbrPlaylistsAndNotes lists;
        wxString errors;
        Load(lists, errors);
        ASSERT_EQ(lists.playlists.size(), 1u);
        EXPECT_EQ(lists.playlists[0]->name, "Default playlist");
        EXPECT_EQ(lists.playlists[0]->onEnd, -1);
        ASSERT_EQ(lists.notes.size(), 1u);
        EXPECT_EQ(lists.notes[0].title, "A note");
        EXPECT_TRUE(errors.empty());
    }

    // The two "Twice" rows differ in onEnd, 0 and -1, so the loaded value tells which row won.
    // "Held" occurs once in the file but is put into the list before loading, and the NULL values
    // must not stop the load.
    Sqlite(m_file, "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Twice', 0);"
                   "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Twice', -1);"
                   "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Held', NULL);"
                   "INSERT INTO jingles (type, grouping, path, pointstart) VALUES ('pplayer', 'Twice', 'x', NULL);");
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist(U("Held"), -1)};
    // Called to discard lines logged so far, so that the counts below cover this load alone.
    TakeLogLines();
    wxString errors;
    Load(lists, errors);
    // "Held" from before plus "Twice" from the file. No default playlist is added, because the
    // list is not empty.
    ASSERT_EQ(lists.playlists.size(), 2u);
    EXPECT_EQ(lists.playlists[1]->name, "Twice");
    EXPECT_EQ(lists.playlists[1]->onEnd, 0);
    ASSERT_EQ(lists.playlists[1]->tracks.size(), 1u);
    EXPECT_EQ(lists.playlists[1]->tracks[0]->path, U(m_dir / "x"));
    const std::vector<std::string> log = TakeLogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "main::LoadEventset: playlist Twice found twice in database ... ignoring"),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "main::LoadEventset: playlist Held found twice in database ... ignoring"),
              1);
}

// Opening brings the older file up to version 17 before anything is read, and the loader then runs
// on the upgraded connection. The audio is written only for the relative track, so one track opens
// and the other is reported.
TEST_F(ShowData, UpgradedFileLoadsItsPlaylistWithRelativeAndAbsoluteTracks)
{
    const std::string file = m_dir / "old.eventset";
    LoadFixture("v10.sql", file);
    WriteToneWav(m_dir / "music/a.wav");
    wxSQLite3Database db;
    ASSERT_EQ(OpenEventsetForLoading(db, U(file), "Button player"), 17);
    qbrPlaylistsAndNotes lists;
    wxString errors;
    LoadEventsetPlaylists(db, U(file), lists, errors);
    ASSERT_EQ(lists.playlists.size(), 1u);
    const qbrPlaylist* evening = lists.playlists[0];
    ASSERT_EQ(evening->tracks.size(), 2u);
    EXPECT_EQ(evening->tracks[0]->path, U(m_dir / "music/a.wav"));
    EXPECT_TRUE(evening->tracks[0]->loaded);
    EXPECT_EQ(evening->tracks[0]->comment, "c1");
    EXPECT_EQ(evening->tracks[1]->path, "/elsewhere/b.wav");
    // One second of 44.1 kHz stereo float audio in bytes: 44100 * 8 = 352800. The position is kept
    // although the file itself cannot be opened.
    EXPECT_EQ(evening->tracks[1]->pointStart, 352800);
    EXPECT_EQ(errors, "Could not open file /elsewhere/b.wav!");
}

// Refreshing the display for each track would be costly in a long playlist. The step is 2 for 5
// and for 50 tracks but 11 for 250, where the last refresh is at 242 because 253 lies past the
// end.
TEST_F(ShowData, ProgressIsRefreshedInStepsThatGrowWithThePlaylist)
{
    const struct {
        int tracks;
        std::vector<int> refreshedAt;
    } cases[] = {
        {5, {2, 4}},
        {50, {}}, // filled below: every second track
        {250, {11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121, 132, 143, 154, 165, 176, 187, 198, 209, 220, 231, 242}},
    };
    // Taken by copy because the array is const and the case for 50 tracks still has to be filled
    // in.
    for (auto c : cases) {
        SCOPED_TRACE(c.tracks);
        if (c.tracks == 50)
            for (int done = 2; done < 50; done += 2)
                c.refreshedAt.push_back(done);
        // The file is shared by the cases, so earlier rows go first. The recursive query yields
        // the numbers 0 to tracks - 1, one row each, and every row names the empty file x, so no
        // audio has to be written.
        Sqlite(m_file, "DELETE FROM jingles; DELETE FROM jinglegroups;"
                       "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Long', -1);"
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                           std::to_string(c.tracks) +
                           ") INSERT INTO jingles (type, grouping, grouppos, path) SELECT 'pplayer', 'Long', i, 'x' "
                           "FROM n;");
        std::vector<int> refreshed;
        std::vector<std::string> texts;
        qbrPlaylistsAndNotes lists;
        wxString errors;
        Load(lists, errors, [&](int value, int range, const wxString& text) {
            // Keeps only the calls about the tracks of this playlist; progress reported with
            // another range or without a text is not what is measured here.
            if (range == c.tracks && !text.empty()) {
                refreshed.push_back(value);
                texts.push_back(text.utf8_string());
            }
        });
        EXPECT_EQ(refreshed, c.refreshedAt);
        ASSERT_FALSE(texts.empty());
        // The text names the track about to be loaded, one more than the number done: after 2 of 5
        // it reads "Track 3 of 5".
        EXPECT_EQ(texts[0], "Loading playlist \"Long\" (Track " + std::to_string(c.refreshedAt[0] + 1) + " of " +
                                std::to_string(c.tracks) + ")");
    }
}

// Checks the sample show in the runtime folder, so it fails when the file format moves on or audio
// is renamed without updating the sample.
TEST(SampleEventset, IsACurrentShowWhoseTracksAllOpen)
{
    const std::string file = std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset";
    ASSERT_TRUE(FileExists(file));
    EXPECT_EQ(Sqlite(file, "SELECT value FROM variables WHERE name='db_version';"), "17\n");
    // DISTINCT gives a single line only if every path starts with audio/, which also means that
    // none is absolute and tied to one machine.
    EXPECT_EQ(Sqlite(file, "SELECT DISTINCT substr(path, 1, 6) FROM jingles;"), "audio/\n");

    wxSQLite3Database db;
    // Read-only, so that running the test cannot alter the sample.
    db.Open(U(file), wxEmptyString, WXSQLITE_OPEN_READONLY);
    qbrPlaylistsAndNotes lists;
    wxString errors;
    LoadEventsetPlaylists(db, U(file), lists, errors);
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_GE(lists.playlists.size(), 2u);
    for (const qbrPlaylist* playlist : lists.playlists) {
        EXPECT_FALSE(playlist->tracks.empty()) << playlist->name;
        for (const qbrAudioTrack* track : playlist->tracks)
            EXPECT_TRUE(track->loaded) << track->path;
    }
}

// The NUL is made with char(0) inside SQL, because the statements are C strings and would end at a
// real one. The first case uses the same name in both tables, so the group and its track still
// belong together.
TEST_F(ShowData, TextHoldingANulIsRefusedRatherThanCut)
{
    // Each case puts a NUL into one text the loader reads; cutting it would lose data on the next save.
    const char* const cases[] = {
        "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Rock' || char(0) || 'x', -1);"
        "INSERT INTO jingles (type, grouping, path) VALUES ('pplayer', 'Rock' || char(0) || 'x', 'a.wav');",
        "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'P', -1);"
        "INSERT INTO jingles (type, grouping, path) VALUES ('pplayer', 'P', 'a' || char(0) || '.wav');",
        "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'P', -1);"
        "INSERT INTO jingles (type, grouping, path, description) VALUES ('pplayer', 'P', 'a', 'd' || char(0));",
        "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'P', -1);"
        "INSERT INTO jingles (type, grouping, path, comment) VALUES ('pplayer', 'P', 'a', char(0) || 'c');",
        "INSERT INTO variables (module, name, value) VALUES ('notepad', 'n' || char(0) || 'x', 'text');",
        "INSERT INTO variables (module, name, value) VALUES ('notepad', 'n', 'te' || char(0) || 'xt');",
    };
    // Neighbouring literals without a comma between them join into one string, so the first four
    // cases each insert a group and its track. Each case gets its own file to keep its rows from
    // affecting the next.
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        TempDir dir;
        const std::string file = CreateEventsetFile(U(dir / "show")).utf8_string();
        Sqlite(file, sql);
        wxSQLite3Database db;
        db.Open(U(file));
        qbrPlaylistsAndNotes lists;
        wxString errors;
        // Both loaders share one block because some cases spoil a playlist text and others a note;
        // whichever loader meets the NUL has to throw.
        EXPECT_THROW(
            {
                LoadEventsetPlaylists(db, U(file), lists, errors);
                LoadEventsetNotes(db, lists);
            },
            wxSQLite3Exception);
    }

    // The same rule for the two remaining readers. The UPDATE relies on a new eventset having a
    // clock module; without that row nothing would be changed and nothing thrown.
    for (const char* sql : {"UPDATE modules SET title='Cl' || char(0) || 'ock' WHERE type='clock';",
                            "INSERT INTO variables (name, value) VALUES ('layout', 'lay' || char(0) || 'out');"}) {
        SCOPED_TRACE(sql);
        TempDir dir;
        const std::string file = CreateEventsetFile(U(dir / "show")).utf8_string();
        Sqlite(file, sql);
        wxSQLite3Database db;
        db.Open(U(file));
        EXPECT_THROW(
            {
                ReadEventsetModules(db);
                ReadEventsetLayout(db);
            },
            wxSQLite3Exception);
    }
}

// Values out of range fall back to the neutral one instead of the nearest limit: an end rule to
// -1, a negative position to 0, a tempo to 0. The values in range, such as 12.5 or a start of 100,
// must come through unchanged.
TEST_F(ShowData, OutOfRangeValuesAreClampedAtLoadAndAMissingPathStaysMissing)
{
    WriteToneWav(m_dir / "a.wav");
    Sqlite(m_file,
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Big', 99999999999);"
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Small', -99999999999);"
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Next', 1);"
           "INSERT INTO jingles (type, grouping, path, pointstart, pointend, tempo) "
           "VALUES ('pplayer', 'Big', 'a.wav', -9223372036854775808, -5, 1e308);"
           "INSERT INTO jingles (type, grouping, path, pointstart, pointend, tempo) "
           "VALUES ('pplayer', 'Big', 'a.wav', 100, 0, -1e308);"
           "INSERT INTO jingles (type, grouping, path, tempo) VALUES ('pplayer', 'Big', 'a.wav', -95);"
           "INSERT INTO jingles (type, grouping, path, tempo) VALUES ('pplayer', 'Big', 'a.wav', 12.5);"
           "INSERT INTO jingles (type, grouping, path) VALUES ('pplayer', 'Next', NULL);");
    qbrPlaylistsAndNotes lists;
    wxString errors;
    Load(lists, errors);
    ASSERT_EQ(lists.playlists.size(), 3u);
    const qbrPlaylist* big = lists.playlists[0];
    // 99999999999 fits neither an int nor the list of three playlists. In name order the list is
    // Big, Next, Small, so the 1 of "Next" is a valid position and stays.
    EXPECT_EQ(big->onEnd, -1);
    EXPECT_EQ(lists.playlists[1]->onEnd, 1);
    EXPECT_EQ(lists.playlists[2]->onEnd, -1);
    ASSERT_EQ(big->tracks.size(), 4u);
    EXPECT_EQ(big->tracks[0]->pointStart, 0);
    EXPECT_EQ(big->tracks[0]->pointEnd, 0);
    EXPECT_EQ(big->tracks[0]->GetTempo(), 0.0f);
    // Both positions were reset to 0, so the length is that of the whole tone, about half a
    // second. A leftover extreme position would push it out of this interval.
    EXPECT_GT(big->tracks[0]->length, 0.4);
    EXPECT_LT(big->tracks[0]->length, 0.6);
    EXPECT_EQ(big->tracks[1]->pointStart, 100);
    EXPECT_EQ(big->tracks[1]->GetTempo(), 0.0f);
    EXPECT_EQ(big->tracks[2]->GetTempo(), 0.0f);
    EXPECT_EQ(big->tracks[3]->GetTempo(), 12.5f);
    ASSERT_EQ(lists.playlists[1]->tracks.size(), 1u);
    EXPECT_TRUE(lists.playlists[1]->tracks[0]->path.empty());

    // Saving writes the corrected values back, so the file no longer holds the extremes
    // afterwards.
    ASSERT_TRUE(Save(lists, {}, wxString()));
    EXPECT_EQ(Sqlite(m_file, "SELECT groupname, onEnd FROM jinglegroups WHERE type='pplayer' ORDER BY groupname;"),
              "Big|-1\nNext|1\nSmall|-1\n");
    EXPECT_EQ(Sqlite(m_file, "SELECT pointstart, pointend, tempo FROM jingles WHERE grouping='Big' ORDER BY grouppos;"),
              "0|0|0\n100|0|0\n0|0|0\n0|0|12.5\n");
    // An absent path is an empty string in memory but must be written as NULL again, not as ''.
    EXPECT_EQ(Sqlite(m_file, "SELECT path IS NULL FROM jingles WHERE grouping='Next';"), "1\n");
}

// Subtracting INT64_MIN from INT64_MAX would overflow a signed 64-bit integer, so unset positions
// must be sorted out before the length is computed. A start past the end of the audio gives 0, not
// a negative length.
TEST(TrackLength, NeverOverflowsWithExtremePositions)
{
    const struct {
        // With 352800 bytes of audio at 352800 bytes a second, an unset range lasts 1 second, and
        // a start at 176400 leaves (352800 - 176400) / 352800 = 0.5.
        int64_t start, end;
        double seconds;
    } cases[] = {
        {INT64_MIN, 0, 1.0},          // a negative start counts as unset
        {INT64_MIN, INT64_MAX, INT64_MAX / 8.0 / 44100.0},
        {0, INT64_MIN, 1.0},
        {INT64_MAX, 0, 0.0},
        {352800 / 2, 0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
        // The tolerance is relative for the huge result, where doubles are coarse, with a small
        // fixed part so that an expected length of 0 still has some.
        EXPECT_NEAR(ComputeTrackLength(c.start, c.end, 352800, 352800.0, 0.0f), c.seconds, c.seconds * 1e-9 + 1e-9);
    }
}

// A stored layout may name panes that are gone. The filter drops those and repeated dock sizes
// with the same key, keeping the first: 80 stays and 90 goes. Parsing ends at an empty part, and
// text that does not start as a layout is returned untouched.
TEST(Layout, OnlyPanesThatExistReachTheDockingManager)
{
    // The third name contains both delimiters. In a layout they are escaped with a backslash, so a
    // name has to be unescaped before it is looked up; splitting at the escaped bar would see the
    // pane "odd", which is not known.
    const std::vector<wxString> known = {"clock_1", "pplayer_1", "odd|na;me"};
    const struct {
        const char* name;
        std::string layout;
        std::string kept;
    } cases[] = {
        {"all known", "layout2|name=clock_1;caption=Clock;dir=1|name=pplayer_1;dir=5|dock_size(1,0,0)=80|",
         "layout2|name=clock_1;caption=Clock;dir=1|name=pplayer_1;dir=5|dock_size(1,0,0)=80|"},
        {"unknown dropped", "layout2|name=gone_3;dir=2|name=clock_1;dir=1|dock_size(1,0,0)=80|dock_size(1,0,0)=90|",
         "layout2|name=clock_1;dir=1|dock_size(1,0,0)=80|"},
        {"escaped delimiters", "layout2|caption=a\\|b\\;c;name=odd\\|na\\;me;dir=3|name=odd;dir=1|",
         "layout2|caption=a\\|b\\;c;name=odd\\|na\\;me;dir=3|"},
        {"stops at an empty part", "layout2|name=clock_1|| name=pplayer_1|", "layout2|name=clock_1|"},
        {"not a layout", "something else|name=gone", "something else|name=gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepKnownLayoutPanes(U(c.layout), known), U(c.kept));
    }

    // 200 000 panes that do not exist, and as many docks, leave a layout of the known panes only.
    wxString huge = "layout2|";
    // Puts the one known pane behind 400 000 useless parts, so the filter has to get through all
    // of them and still find it.
    for (int i = 0; i < 200000; ++i)
        huge += wxString::Format("name=missing_%d;caption=Missing;dir=%d;layer=%d|", i, i % 5, i);
    for (int i = 0; i < 200000; ++i)
        huge += wxString::Format("dock_size(1,%d,0)=10|", i);
    huge += "name=clock_1;dir=1|";
    const wxString kept = KeepKnownLayoutPanes(huge, known);
    EXPECT_TRUE(kept.StartsWith("layout2|dock_size(1,0,0)=10|"));
    EXPECT_TRUE(kept.EndsWith("|name=clock_1;dir=1|"));
    // Limits the docks too: the 200 000 sizes have different keys, so dropping duplicates alone
    // would leave them all in. How many may remain is not fixed here, only that the result stays
    // short.
    EXPECT_LT(kept.length(), 1000u);
}

// Bytes that are not valid UTF-8 become characters from a reserved range and turn back into the
// same bytes. Valid UTF-8 that already spells those characters, U+100080 to U+1000FF, is the hard
// case: read as ordinary text it would come back as single bytes. U+10007F lies just outside the
// range.
TEST(StoredText, AnyBytesComeBackUnchanged)
{
    const struct {
        const char* name;
        // The 0xFF case is split into two literals because a hex escape takes in every hex digit
        // that follows, and "b" is one.
        std::string bytes;
    } cases[] = {
        {"ascii", "plain text"},
        {"utf-8", "N\xC3\xB6tiz \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"latin-1", "N\xF6tiz M\xFCller"},
        {"byte 0xff", "a\xFF"
                      "b"},
        {"cut sequence", "x\xE2\x82"},
        {"overlong form", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"beyond unicode", "\xF4\x90\x80\x80"},
        {"the raw-byte characters written as utf-8", "\xF4\x80\x82\x80\xF4\x80\x83\xBF"},
        {"just below them", "\xF4\x80\x81\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BytesFromText(TextFromBytes(c.bytes.data(), c.bytes.size())), c.bytes) << c.name;
}

// Shows what the text looks like in between: ö in UTF-8 is one ordinary character, while the lone
// byte 0xF6 after "N" becomes the single character kRawByteBase + 0xF6. The lengths passed are
// byte counts, 6 and 2.
TEST(StoredText, ValidUtf8ReadsAsUsualAndOtherBytesAsRawByteCharacters)
{
    EXPECT_EQ(TextFromBytes("N\xC3\xB6tiz", 6), U("N\xC3\xB6tiz"));
    EXPECT_EQ(BytesFromText(U("N\xC3\xB6tiz")), "N\xC3\xB6tiz");
    const wxString latin = TextFromBytes("N\xF6", 2);
    ASSERT_EQ(latin.length(), 2u);
    EXPECT_EQ(latin[0].GetValue(), static_cast<wxUint32>('N'));
    EXPECT_EQ(latin[1].GetValue(), kRawByteBase + 0xF6);
}

// The mapping is useful for paths only if wxWidgets turns the text back into the name on disk, so
// this checks the conversion itself, the opening of the track and the listing of a folder.
TEST(StoredText, FileNamesThatAreNotUtf8OpenTheirFiles)
{
    TempDir dir;
    const std::string name = dir / "M\xFCller \xFF.wav";
    WriteToneWav(name);
    const wxString path = TextFromBytes(name.data(), name.size());
    EXPECT_TRUE(wxFileName::FileExists(path));
    // The buffer from fn_str lives until the end of the full expression, so its bytes are copied
    // into a string at once.
    EXPECT_EQ(std::string(path.fn_str().data()), name);
    wxString errors;
    const qbrAudioTrack track(path, wxString(), &errors, false);
    EXPECT_TRUE(track.loaded) << errors;
    // A folder import meets the same name.
    wxArrayString folders;
    folders.Add(U(dir.path()));
    const wxArrayString found = ExpandFolders(folders);
    ASSERT_EQ(found.size(), 1u);
    // The import must produce the same characters as TextFromBytes, or one file would appear under
    // two different paths.
    EXPECT_EQ(found[0], path);
}

// Loads a show with texts in other encodings, saves it unchanged and expects the same content.
// CAST of a blob to TEXT stores the bytes without any check of their encoding.
TEST_F(ShowData, TextThatIsNotUtf8ComesBackByteForByte)
{
    // "L\xFCnge" (Latin-1) as playlist, "N\xF6tiz\xFF.wav" as track file, a note and a layout with 0xFF.
    WriteToneWav(m_dir / "N\xF6tiz\xFF.wav");
    Sqlite(m_file,
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', CAST(X'4CFC6E6765' AS TEXT), -1);"
           "INSERT INTO jingles (type, grouping, grouppos, path, description, comment, pointstart, pointend, tempo) "
           "VALUES ('pplayer', CAST(X'4CFC6E6765' AS TEXT), 0, CAST(X'4EF674697AFF2E776176' AS TEXT), "
           "CAST(X'4DFC6C6C6572' AS TEXT), CAST(X'FF' AS TEXT), 0, 0, 0);"
           "INSERT INTO variables (module, name, value) VALUES ('notepad', CAST(X'4EF674697A' AS TEXT), "
           "CAST(X'54E67874FF' AS TEXT));"
           "INSERT INTO variables (name, value) VALUES ('layout', CAST(X'6C6179FF' AS TEXT));"
           "INSERT INTO modules (type, path, title) VALUES ('clock', '2', CAST(X'436CF6636B' AS TEXT));"
           "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Words', 'abc');");
    // Saving deletes and inserts rows, which may change their order, so a sorted dump is compared.
    // The track row above sets positions and tempo explicitly; a value filled in by the save would
    // show up as a difference.
    const std::string before = SortedDump(m_file);

    qbrPlaylistsAndNotes lists;
    wxString errors;
    Load(lists, errors);
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_EQ(lists.playlists.size(), 2u);
    ASSERT_EQ(lists.playlists[0]->tracks.size(), 1u);
    EXPECT_TRUE(lists.playlists[0]->tracks[0]->loaded) << "the file whose name is not UTF-8 opens";
    // In memory "abc" counts as -1, yet the dump after saving must still hold "abc": a rule that
    // nobody changed is written back as it was found.
    EXPECT_EQ(lists.playlists[1]->onEnd, -1) << "an end rule that is no number starts the playlist again";

    wxSQLite3Database db;
    db.Open(U(m_file));
    const std::vector<qbrModuleRow> modules = ReadEventsetModules(db);
    const wxString layout = ReadEventsetLayout(db);
    // Closed before Save opens its own connection to the same file.
    db.Close();
    wxString error;
    ASSERT_TRUE(Save(lists, modules, layout, &error)) << error;
    EXPECT_EQ(SortedDump(m_file), before);

    // A rule the user set is stored as the number it is.
    lists.playlists[1]->onEnd = 0;
    ASSERT_TRUE(Save(lists, modules, layout, &error)) << error;
    // quote() would print a text value as '0', so the bare 0 shows that a number was stored.
    EXPECT_EQ(Sqlite(m_file, "SELECT quote(onEnd) FROM jinglegroups WHERE groupname='Words';"), "0\n");
}

// The spoiled texts belong to other modules, such as button players and stream settings, so the
// playlist and note loaders would not notice them. OpenEventsetForLoading has to look at them
// itself, before it upgrades anything.
TEST(StoredText, AShowWithANulInAnyTextIsRefusedBeforeAnythingIsWritten)
{
    const char* const cases[] = {
        "INSERT INTO jingles (type, grouping, description) VALUES ('jplayer_1', 'G', 'before' || char(0) || 'after');",
        "INSERT INTO jinglegroups (type, groupname) VALUES ('jplayer_1', 'G' || char(0) || 'hidden');",
        "INSERT INTO jingles (type, grouping, actions) VALUES ('jplayer_1', 'G', '1;0;0;UserMessage;a' || char(0));",
        "INSERT INTO variables (module, name, value) VALUES ('caster_1', 'pass', 'se' || char(0) || 'cret');",
        "INSERT INTO variables (module, name, value) VALUES ('radio_1', 'u' || char(0) || 'rl', 'x');",
        "INSERT INTO variables (name, value) VALUES ('jplayer_default_font', char(0));",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        for (const bool old : {false, true}) {
            TempDir dir;
            const std::string file = CreateEventsetFile(U(dir / "show")).utf8_string();
            Sqlite(file, sql);
            // An older file is refused before its upgrade writes anything.
            if (old)
                Sqlite(file, "UPDATE variables SET value='16' WHERE name='db_version';");
            // Taken after the version is set back, so for the older file it would reveal even a
            // changed version number.
            const std::string before = Dump(file);
            wxSQLite3Database db;
            EXPECT_THROW(OpenEventsetForLoading(db, U(file), U("Button player")), wxSQLite3Exception);
            // Opening may have failed with the connection still open, so it is closed before the
            // file is dumped.
            db.Close();
            EXPECT_EQ(Dump(file), before);
        }
    }
}
