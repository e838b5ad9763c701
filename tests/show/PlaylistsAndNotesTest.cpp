// The shared playlists and notes: finding, sorting, removing, creating, with the boxes recorded.
#include "EventsetTestSupport.h"
#include "show/PlaylistsAndNotes.h"

#include <gtest/gtest.h>

using namespace eventsettest;

namespace {

std::vector<wxString> Names(const qbrPlaylistsAndNotes& lists)
{
    std::vector<wxString> names;
    for (const qbrPlaylist* playlist : lists.playlists)
        names.push_back(playlist->name);
    return names;
}

std::vector<wxString> Titles(const qbrPlaylistsAndNotes& lists)
{
    std::vector<wxString> titles;
    for (const qbrNote& note : lists.notes)
        titles.push_back(note.title);
    return titles;
}

// onEnd is the index of a playlist in the list, or -1 for none. The caller owns the object until a
// list takes it.
qbrPlaylist* Playlist(const char* name, int onEnd)
{
    auto* playlist = new qbrPlaylist;
    playlist->name = name;
    playlist->onEnd = onEnd;
    return playlist;
}

} // namespace

TEST(Playlists, FindReturnsTheLastOfEqualNamesAndSortIsByCodeUnits)
{
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist("b", -1), Playlist("B", -1), Playlist("a", -1), Playlist("b", -1)};
    // With two playlists named b, at 0 and 3, the later index wins; A does not match a, as case
    // counts.
    EXPECT_EQ(lists.FindPlaylist("b"), 3);
    EXPECT_EQ(lists.FindPlaylist("A"), -1);
    EXPECT_EQ(lists.FindPlaylist(""), -1);
    lists.SortPlaylists();
    // Capital B (66) comes before a (97), which a sort that ignores case would reverse.
    EXPECT_EQ(Names(lists), (std::vector<wxString>{"B", "a", "b", "b"}));
}

TEST(Playlists, RemovingOneMendsTheEndActionsOfTheOthers)
{
    qbrPlaylistsAndNotes lists;
    qbrPlaylist* b = Playlist("B", 0);
    lists.playlists = {Playlist("A", 1), b, Playlist("C", 2), Playlist("D", 0)};
    RecordingPrompt prompt;
    // DetachPlaylist only takes the playlist out and repairs the indexes; the object stays alive
    // and the caller must delete it. Taking out index 1 turns A's 1 into -1 and C's 2 into 1,
    // while D's 0 stays.
    ASSERT_TRUE(lists.DetachPlaylist(b, prompt));
    delete b;
    EXPECT_EQ(Names(lists), (std::vector<wxString>{"A", "C", "D"}));
    EXPECT_EQ(lists.playlists[0]->onEnd, -1); // pointed at the removed one
    EXPECT_EQ(lists.playlists[1]->onEnd, 1);  // moved up with its target
    EXPECT_EQ(lists.playlists[2]->onEnd, 0);  // before the removed one: unchanged
    EXPECT_TRUE(prompt.told.empty());
}

TEST(Playlists, TheLastOneIsNeverRemoved)
{
    qbrPlaylistsAndNotes lists;
    lists.playlists = {Playlist("Only", -1)};
    RecordingPrompt prompt;
    // Refused with one message and the list unchanged, so the caller must not delete the playlist
    // after a false result.
    EXPECT_FALSE(lists.DetachPlaylist(lists.playlists[0], prompt));
    EXPECT_EQ(Names(lists), (std::vector<wxString>{"Only"}));
    EXPECT_EQ(prompt.told, (std::vector<wxString>{"Error: You cannot delete the last playlist in the system!"}));
}

TEST(Playlists, ClearingFreesEveryTrack)
{
    // Tracks from elsewhere may still be alive, so the counts below are taken relative to this
    // one.
    const size_t before = LiveAudioTracks().size();
    {
        qbrPlaylistsAndNotes lists;
        lists.playlists = {Playlist("A", -1), Playlist("B", -1)};
        wxString errors;
        // The files do not exist, yet each constructor still makes a track that counts as live.
        lists.playlists[0]->tracks.push_back(new qbrAudioTrack("/nowhere/a.wav", "", &errors, false));
        lists.playlists[1]->tracks.push_back(new qbrAudioTrack("/nowhere/b.wav", "", &errors, false));
        EXPECT_EQ(LiveAudioTracks().size(), before + 2);
        lists.Clear();
        // Checked inside the block, so that it is Clear() and not the destructor of lists that has
        // freed the tracks.
        EXPECT_EQ(LiveAudioTracks().size(), before);
        EXPECT_TRUE(lists.playlists.empty());
    }
}

TEST(Notes, CreateKeepsTitlesUniqueAndSorted)
{
    // An empty title is refused silently, a title already in use with a message. A next to a is
    // allowed since titles differ by case, and it sorts first, as capitals come before small
    // letters.
    const struct {
        const char* title;
        bool created;
        std::vector<wxString> after;
        bool told;
    } cases[] = {
        {"", false, {"a", "c"}, false},
        {"b", true, {"a", "b", "c"}, false},
        {"A", true, {"A", "a", "c"}, false},
        {"c", false, {"a", "c"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        qbrPlaylistsAndNotes lists;
        lists.notes = {{"a", "x"}, {"c", "y"}};
        RecordingPrompt prompt;
        EXPECT_EQ(lists.CreateNote(c.title, prompt), c.created);
        EXPECT_EQ(Titles(lists), c.after);
        EXPECT_EQ(prompt.told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(prompt.told[0], "Message: Cannot create note 'c' because a note with this title exists");
        }
        EXPECT_TRUE(prompt.asked.empty());
    }
}

TEST(Notes, DeleteAsksFirstAndKeepsTheLastNote)
{
    // The question comes before the other checks, so it is asked once even for a missing title or
    // the only note. Only then is a single note refused with a message, while a missing title
    // fails silently.
    const struct {
        const char* name;
        std::vector<qbrNote> notes;
        const char* title;
        bool answer;
        bool deleted;
        std::vector<wxString> after;
        size_t told;
    } cases[] = {
        {"removes", {{"a", ""}, {"b", ""}}, "a", true, true, {"b"}, 0},
        {"answered no", {{"a", ""}, {"b", ""}}, "a", false, false, {"a", "b"}, 0},
        {"missing", {{"a", ""}, {"b", ""}}, "z", true, false, {"a", "b"}, 0},
        {"only note", {{"a", ""}}, "a", true, false, {"a"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qbrPlaylistsAndNotes lists;
        lists.notes = c.notes;
        RecordingPrompt prompt(c.answer);
        EXPECT_EQ(lists.DeleteNote(c.title, prompt), c.deleted);
        EXPECT_EQ(Titles(lists), c.after);
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0], wxString("Sure?: Do you really want to delete note '") + c.title + "'?");
        EXPECT_EQ(prompt.told.size(), c.told);
        if (c.told) {
            EXPECT_EQ(prompt.told[0], "Message: You cannot delete the only one note in the system");
        }
    }
}

TEST(Notes, TextIsReadAndWrittenByTitle)
{
    qbrPlaylistsAndNotes lists;
    lists.notes = {{"a", "first"}, {"b", "second"}};
    EXPECT_EQ(lists.GetNoteText("b"), "second");
    // A missing title reads as empty text, the same as a note without text; SetNoteText reports it
    // by returning false and adds no note.
    EXPECT_EQ(lists.GetNoteText("missing"), "");
    EXPECT_TRUE(lists.SetNoteText("a", "changed"));
    EXPECT_EQ(lists.GetNoteText("a"), "changed");
    EXPECT_FALSE(lists.SetNoteText("missing", "x"));
    EXPECT_EQ(Titles(lists), (std::vector<wxString>{"a", "b"}));
}
