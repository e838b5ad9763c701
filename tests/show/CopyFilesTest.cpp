// Copying a show's audio files beside a newly saved eventset, with names that try to leave the folder.
#include "show/Eventset.h"
#include "EventsetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include <filesystem>

using namespace testsupport;
using namespace eventsettest;
namespace fs = std::filesystem;

namespace {

// FromUTF8 keeps the result independent of the locale; bytes that are not valid UTF-8 would give
// an empty string.
wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// Every file below `folder`, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    // Folders are not listed, so an empty one left behind goes unnoticed here. Sorting is needed
    // because the iterator's order is unspecified.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Loads a show whose playlist names look like paths and adds an audio CD playlist. Its sources are
// two files both called song.wav plus a track whose file gone.wav does not exist, so a run meets a
// name clash and a failure.
class CopyFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // <root>/source holds the show, <root>/deep/target is where it is saved with its files.
        m_source = m_root / "source";
        m_target = m_root / "deep/target";
        fs::create_directories(m_target);
        WriteFile(m_source + "/one/song.wav", "one");
        WriteFile(m_source + "/two/song.wav", "two");
        const std::string file = m_source + "/show.eventset";
        LoadFixture("hostile-names.sql", file);
        wxSQLite3Database db;
        db.Open(U(file));
        wxString errors;
        LoadEventsetPlaylists(db, U(file), m_lists, errors);
        auto* cd = new qbrPlaylist;
        cd->name = "Audio CD";
        cd->cdDrive = 0;
        cd->tracks.push_back(new qbrAudioTrack(0, 1, 60.0, "Track 1"));
        m_lists.playlists.push_back(cd);
    }

    const qbrAudioTrack* TrackOf(const char* playlist, size_t index)
    {
        // FindPlaylist gives -1 for an unknown name; as an index that becomes huge, so at() throws
        // and the test fails instead of reading outside the list.
        return m_lists.playlists.at(m_lists.FindPlaylist(playlist))->tracks.at(index);
    }

    TempDir m_root;
    std::string m_source;
    std::string m_target;
    qbrPlaylistsAndNotes m_lists;
};

} // namespace

TEST(SafePathComponent, TurnsAnyNameIntoOneHarmlessName)
{
    // Slash, backslash, colon and tab each become an underscore, and an empty name or one made
    // only of one or two dots becomes a single underscore. Dots inside a longer name stay, since
    // without a separator they cannot climb.
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"Party", "Party"},           {"../../escape", ".._.._escape"}, {"/etc/cron.d", "_etc_cron.d"},
        {"..", "_"},                  {".", "_"},                       {"", "_"},
        {"a\\b:c", "a_b_c"},          {"tab\there", "tab_here"},        {"It's \"fine\"", "It's \"fine\""},
        {"..hidden", "..hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafePathComponent(U(c.name)), U(c.safe)) << c.name;
}

TEST_F(CopyFiles, EveryCopyStaysInsideTheChosenFolder)
{
    const wxArrayString failures = CopyPlaylistFilesBesideEventset(U(m_target), m_lists);

    // Both sources of ../../escape are called song.wav, so the second copy gets (2) before its
    // extension. The count over the whole root is then 4 copies, 2 sources and the eventset, 7
    // files; a stray copy elsewhere in the root would make it 8.
    EXPECT_EQ(FilesBelow(m_target), (std::vector<std::string>{
                                         "paylists/.._.._escape/song (2).wav",
                                         "paylists/.._.._escape/song.wav",
                                         "paylists/It's \"fine\"/song.wav",
                                         "paylists/_etc_cron.d/song.wav",
                                     }));
    // Nothing landed beside or above the target.
    EXPECT_EQ(FilesBelow(m_root.path()).size(), 4u + 2u + 1u);
    EXPECT_EQ(ReadFile(m_target + "/paylists/.._.._escape/song.wav"), "one");
    EXPECT_EQ(ReadFile(m_target + "/paylists/.._.._escape/song (2).wav"), "two");
    EXPECT_EQ(ReadFile(m_target + "/paylists/It's \"fine\"/song.wav"), "two");

    // Tracks point at their copies; the failed one keeps its path and is reported.
    EXPECT_EQ(TrackOf("../../escape", 0)->path, U(m_target + "/paylists/.._.._escape/song.wav"));
    EXPECT_EQ(TrackOf("../../escape", 1)->path, U(m_target + "/paylists/.._.._escape/song (2).wav"));
    EXPECT_EQ(TrackOf("..", 0)->path, U(m_source + "/missing/gone.wav"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].Find("gone.wav"), wxNOT_FOUND);
    // The audio CD playlist is left alone.
    EXPECT_TRUE(TrackOf("Audio CD", 0)->path.empty());

    // Saved beside the copies, the show refers to them relative to its folder.
    const wxString saved = CreateEventsetFile(U(m_target + "/saved"));
    wxSQLite3Database db;
    db.Open(saved);
    // WriteEventsetPlaylists is given the path of the saved file too, because the stored paths
    // depend on its folder: a path below the target loses that part.
    ASSERT_TRUE(RunEventsetTransaction(db, [&] { WriteEventsetPlaylists(db, saved, m_lists); }, nullptr));
    db.Close();
    EXPECT_EQ(Sqlite(saved.utf8_string(), "SELECT path FROM jingles WHERE grouping='../../escape' ORDER BY grouppos;"),
              "paylists/.._.._escape/song.wav\npaylists/.._.._escape/song (2).wav\n");
}

TEST_F(CopyFiles, SavingIntoTheSameFolderAgainKeepsTheCopies)
{
    // The one failure is gone.wav, in the first run and in the second.
    ASSERT_EQ(CopyPlaylistFilesBesideEventset(U(m_target), m_lists).size(), 1u);
    const std::vector<std::string> first = FilesBelow(m_target);
    // Now the sources are the copies themselves: nothing may be truncated or renamed.
    EXPECT_EQ(CopyPlaylistFilesBesideEventset(U(m_target), m_lists).size(), 1u);
    EXPECT_EQ(FilesBelow(m_target), first);
    EXPECT_EQ(ReadFile(m_target + "/paylists/.._.._escape/song.wav"), "one");
    EXPECT_EQ(ReadFile(m_target + "/paylists/.._.._escape/song (2).wav"), "two");
    EXPECT_EQ(TrackOf("../../escape", 1)->path, U(m_target + "/paylists/.._.._escape/song (2).wav"));
}

TEST_F(CopyFiles, ACopyNeverOverwritesAnotherSourceOfTheShow)
{
    // A track already lives where another track's copy would go.
    WriteFile(m_target + "/paylists/_etc_cron.d/song.wav", "resident");
    wxString errors;
    // The resident belongs to the same show and is listed after the track that wants its place. If
    // the earlier track were copied to song.wav, the resident's own audio would be lost, so the
    // copy must become song (2).wav.
    auto* resident = new qbrAudioTrack(U(m_target + "/paylists/_etc_cron.d/song.wav"), "", &errors, false);
    m_lists.playlists.at(m_lists.FindPlaylist("/etc/cron.d"))->tracks.push_back(resident);

    CopyPlaylistFilesBesideEventset(U(m_target), m_lists);
    EXPECT_EQ(ReadFile(m_target + "/paylists/_etc_cron.d/song.wav"), "resident");
    EXPECT_EQ(ReadFile(m_target + "/paylists/_etc_cron.d/song (2).wav"), "one");
    EXPECT_EQ(TrackOf("/etc/cron.d", 0)->path, U(m_target + "/paylists/_etc_cron.d/song (2).wav"));
    EXPECT_EQ(resident->path, U(m_target + "/paylists/_etc_cron.d/song.wav"));
}

TEST_F(CopyFiles, AFolderLinkLeadingOutsideIsRefused)
{
    const std::string outside = m_root / "outside";
    fs::create_directories(outside);
    // The link has the name of the folder that copies go into, so following it would put them
    // outside the target.
    fs::create_directory_symlink(outside, m_target + "/paylists");

    const wxArrayString failures = CopyPlaylistFilesBesideEventset(U(m_target), m_lists);
    EXPECT_TRUE(fs::is_empty(outside));
    // Two tracks of ../../escape, one each of It's "fine" and /etc/cron.d, and gone.wav in the
    // playlist named with two dots make five.
    EXPECT_EQ(failures.size(), 5u); // every track file of the ordinary playlists
    EXPECT_EQ(TrackOf("../../escape", 0)->path, U(m_source + "/one/song.wav"));
}
