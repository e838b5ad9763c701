// Import of files, folders and m3u lists: the expansion steps, the import loop and the whole call.
#include "tracks/Import.h"
#include "audio/AudioTrack.h"
#include "GuiTestSupport.h"
#include "ListplayerTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/filedlg.h>
#include <wx/infobar.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace listtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

class Import : public ::testing::Test {
protected:
    Import() { EnsureAudio(); }
    // A test's chooser captures that test's locals by reference, so it is cleared here before a
    // later import could call it with those locals gone.
    ~Import() override { SetImportFileChooser(nullptr); }
    std::string Path(const std::string &name) const { return dir / name; }

    TempDir dir;
};

// Records each progress update; cancels at the update whose value is `cancelAt`.
struct Updates {
    std::vector<int> values;
    std::vector<wxString> messages;
    // No update carries -1, so by default nothing is cancelled.
    int cancelAt = -1;
    ImportProgress Progress()
    {
        // The callback holds `this`: the Updates object has to stay in place until the import that
        // uses the callback has returned.
        return [this](int value, const wxString &message) {
            values.push_back(value);
            messages.push_back(message);
            return value != cancelAt;
        };
    }
};

// Returns the label of the first static text directly inside the information bar, or an empty
// string when there is none.
wxString InfoBarText(PellwickWXframeMain *frame)
{
    for (wxWindow *child : frame->infoBar->GetChildren()) {
        if (auto *text = dynamic_cast<wxStaticText *>(child))
            return text->GetLabel();
    }
    return wxString();
}

} // namespace

// Names that are not folders, even ones that do not exist, come through the expansion unchanged.
// The results are compared sorted, since a directory listing has no fixed order.
TEST_F(Import, FoldersGiveEveryFileBelowThemHiddenOnesIncluded)
{
    fs::create_directories(Path("music/a/b/c"));
    fs::create_directories(Path("music/.hidden"));
    for (const char *name :
         {"music/top.wav", "music/a/one.mp3", "music/a/b/c/deep.txt", "music/.dot.wav", "music/.hidden/in.wav"})
        WriteFile(Path(name), "x");
    const wxArrayString expanded = ExpandFolders(Names({Path("music"), Path("loose.wav"), Path("missing")}));
    EXPECT_EQ(Sorted(expanded), (std::vector<std::string>{Path("loose.wav"), Path("missing"), Path("music/.dot.wav"),
                                                          Path("music/.hidden/in.wav"), Path("music/a/b/c/deep.txt"),
                                                          Path("music/a/one.mp3"), Path("music/top.wav")}));
}

// `loop` leads back to `music`, which is already being listed, so it adds nothing and the walk
// ends. `link` leads to a folder not seen before, and its file is reported by the path through the
// link, not by the one below `other`.
TEST_F(Import, AFolderBehindALinkIsListedOnceAndALinkCycleEnds)
{
    fs::create_directories(Path("music/sub"));
    fs::create_directories(Path("other"));
    WriteFile(Path("music/sub/song.wav"), "x");
    WriteFile(Path("other/far.wav"), "x");
    fs::create_directory_symlink(Path("music"), Path("music/sub/loop"));
    fs::create_directory_symlink(Path("other"), Path("music/link"));
    const wxArrayString expanded = ExpandFolders(Names({Path("music")}));
    EXPECT_EQ(Sorted(expanded), (std::vector<std::string>{Path("music/link/far.wav"), Path("music/sub/song.wav")}));
}

// Three names become five entries: List.m3u gives three, the other two names pass through as they
// are. An entry read from a list is its path, a line feed and its description; a name that was
// passed in has no second part. None of the listed songs is created here, so expansion does not
// depend on their being there.
TEST_F(Import, OnlyLowerCaseM3uNamesAreReadAsPlaylists)
{
    fs::create_directories(Path("lists"));
    WriteFile(Path("lists/List.m3u"), "#EXTM3U\n#EXTINF:12,Artist - Live\nsongs/a.wav\n/abs/b.mp3\nlisted.m3u\n");
    WriteFile(Path("lists/LIST.M3U"), "c.wav\n");
    const wxArrayString entries =
        ExpandPlaylists(Names({Path("lists/List.m3u"), Path("lists/LIST.M3U"), Path("lists/../plain.wav")}));
    // Stops here on a wrong count, as the checks below index the entries.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], W(Path("lists/songs/a.wav") + "\nArtist - Live")) << "relative entries become absolute";
    EXPECT_EQ(entries[1], "/abs/b.mp3\nb.mp3") << "no information line: the file name with extension";
    EXPECT_EQ(entries[2], W(Path("lists/listed.m3u") + "\nlisted.m3u")) << "a list named in a list is not read";
    EXPECT_EQ(entries[3], W(Path("lists/LIST.M3U")));
    // The `..` is kept: names that are passed in are not normalised.
    EXPECT_EQ(entries[4], W(Path("lists/../plain.wav")));
}

// The first unprotected line feed ends the path and the second ends the description; whatever
// follows is dropped. A backslash before a line feed is removed and the line feed kept, so
// "/a\\\nb.wav" in the table is a name with a line feed in it. Before any other character a
// backslash is an ordinary part of the name.
TEST_F(Import, EntriesSplitAtLineFeedsThatNoBackslashProtects)
{
    struct Case {
        const char *entry;
        const char *path;
        const char *description;
    } cases[] = {
        {"/a.wav", "/a.wav", ""},
        {"/a.wav\nTitle", "/a.wav", "Title"},
        {"/a.wav\nTitle\nignored", "/a.wav", "Title"},
        {"/a\\\nb.wav\nTwo\\\nlines", "/a\nb.wav", "Two\nlines"},
        {"/a\\b.wav\n", "/a\\b.wav", ""},
    };
    for (const Case &c : cases) {
        wxString path, description;
        SplitImportEntry(c.entry, path, description);
        EXPECT_EQ(path, c.path) << c.entry;
        EXPECT_EQ(description, c.description) << c.entry;
    }
}

// The information line counts for the entry right after it only. The second tagged.wav of the list
// therefore shows its file name, although the file has tags; the same file passed in directly
// shows artist and title from them.
TEST_F(Import, M3uTitlesWinOverTagsAndEntriesWithoutOneKeepTheirFileName)
{
    Tone(Path("tagged.wav"), 0.05, {"Tag title", "Tag artist"});
    Tone(Path("plain.wav"));
    WriteFile(Path("set.m3u"), "#EXTM3U\n#EXTINF:1,From the list\ntagged.wav\nplain.wav\ntagged.wav\n");
    wxString errors;
    std::vector<qbrAudioTrack *> tracks =
        ImportEntries(ExpandPlaylists(Names({Path("set.m3u"), Path("tagged.wav")})), true, errors, {});
    EXPECT_EQ(Descriptions(tracks),
              (std::vector<wxString>{"From the list", "plain.wav", "tagged.wav", "Tag artist - Tag title"}));
    EXPECT_TRUE(errors.empty()) << errors;
    // The caller owns the tracks an import returns, so each test deletes them.
    DeleteTracks(tracks);
}

// ExpandPlaylists() leaves the name alone, and the import loop then rejects it by its extension. A
// single error has no line feed after it.
TEST_F(Import, AnUpperCaseListIsRefusedAsAnUnsupportedFile)
{
    Tone(Path("a.wav"));
    WriteFile(Path("LIST.M3U"), "a.wav\n");
    wxString errors;
    std::vector<qbrAudioTrack *> tracks = ImportEntries(ExpandPlaylists(Names({Path("LIST.M3U")})), true, errors, {});
    EXPECT_TRUE(tracks.empty());
    EXPECT_EQ(errors, W("Not supported file extension at " + Path("LIST.M3U")));
}

TEST_F(Import, FiveNamesOfWhichTwoFailGiveThreeTracksAndTwoLinesOfInformation)
{
    Tone(Path("1.wav"));
    Tone(Path("3.wav"));
    Tone(Path("5.wav"));
    // This one has a supported extension and fails on its content, while 4.xyz is never created
    // and fails on its extension alone: the two different messages, in the order of the names.
    WriteFile(Path("broken.wav"), "not audio");
    const wxArrayString names = Names({Path("1.wav"), Path("broken.wav"), Path("3.wav"), Path("4.xyz"), Path("5.wav")});
    const wxString expected =
        W("Could not open file " + Path("broken.wav") + "!\nNot supported file extension at " + Path("4.xyz"));

    wxString errors;
    std::vector<qbrAudioTrack *> tracks = ImportEntries(names, true, errors, {});
    // Without tags or a list, the description is the file name without its extension.
    EXPECT_EQ(Descriptions(tracks), (std::vector<wxString>{"1", "3", "5"}));
    EXPECT_EQ(errors, expected);
    DeleteTracks(tracks);

    // The whole call, progress windows included, shows the same lines in the information bar.
    PellwickWXframeMain *frame = guitest::MakeMainWindow();
    frame->Show();
    // The main window has to exist by now, as the error lines are read back from its information
    // bar.
    tracks = ImportAudioFiles(names, false, true);
    EXPECT_EQ(Descriptions(tracks), (std::vector<wxString>{"1", "3", "5"}));
    EXPECT_EQ(InfoBarText(frame), expected);
    DeleteTracks(tracks);
    guitest::DestroyMainWindow(frame);
}

TEST_F(Import, TheProgressStepGrowsWithTheNumberOfEntries)
{
    // Each limit belongs to the smaller step: 100 entries still give 1, 101 give 10.
    const std::pair<size_t, int> widths[] = {{0, 1},      {1, 1},       {100, 1},      {101, 10},    {1000, 10},
                                             {1001, 100}, {10000, 100}, {10001, 1000}, {50000, 1000}};
    for (const auto &[entries, width] : widths)
        EXPECT_EQ(ImportStepWidth(entries), width) << entries << " entries";

    // Unsupported names fail without opening anything, so long lists stay quick.
    const auto updatesFor = [](size_t count) {
        wxArrayString names;
        for (size_t i = 0; i < count; ++i)
            names.Add("/none/" + std::to_string(i) + ".xyz");
        Updates updates;
        wxString errors;
        std::vector<qbrAudioTrack *> tracks = ImportEntries(names, true, errors, updates.Progress());
        EXPECT_TRUE(tracks.empty());
        return updates;
    };
    const Updates five = updatesFor(5);
    // A value is the number of entries already handled, and the message names the next one. An
    // update comes once more entries than the step width have passed, so with a width of 1 it
    // comes at every second entry: 2, then 4.
    EXPECT_EQ(five.values, (std::vector<int>{2, 4}));
    EXPECT_EQ(five.messages, (std::vector<wxString>{"Trying to import file 3 of 5", "Trying to import file 5 of 5"}));
    const struct {
        size_t count;
        int first;
        int second;
        size_t updates;
    } longer[] = {{100, 2, 4, 49}, {101, 11, 22, 9}, {1001, 101, 202, 9}, {10001, 1001, 2002, 9}};
    // The distance between updates is the width plus one. 101 entries have width 10 and give 11,
    // 22 and so on up to 99, nine updates; 100 entries have width 1 and give 2 to 98, forty-nine
    // updates, since none follows the last entry.
    for (const auto &c : longer) {
        const Updates updates = updatesFor(c.count);
        ASSERT_EQ(updates.values.size(), c.updates) << c.count;
        EXPECT_EQ(updates.values[0], c.first) << c.count;
        EXPECT_EQ(updates.values[1], c.second) << c.count;
    }
}

TEST_F(Import, CancelAfterTheUpdateForFileThreeKeepsFilesOneAndTwo)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 6; ++i) {
        names.push_back(Path(std::to_string(i) + ".wav"));
        Tone(names.back());
    }
    Updates updates;
    // Value 2 means two entries are done, so refusing it stops the loop before file 3 is opened.
    // The update at 4 is never reached, and the tracks made so far are still returned.
    updates.cancelAt = 2;
    wxString errors;
    std::vector<qbrAudioTrack *> tracks = ImportEntries(Names(names), true, errors, updates.Progress());
    EXPECT_EQ(updates.messages, (std::vector<wxString>{"Trying to import file 3 of 6"}));
    EXPECT_EQ(Descriptions(tracks), (std::vector<wxString>{"1", "2"}));
    DeleteTracks(tracks);
}

TEST_F(Import, TheFileDialogChoosesWithoutTheExtensionCheck)
{
    Tone(Path("tone.bin"));
    WriteFile(Path("List.m3u"), "tone.bin\n");
    std::vector<std::pair<bool, bool>> asked;
    wxArrayString chosen;
    bool accept = false;
    // Stands in for the dialog. The references let the test change `accept` and `chosen` between
    // calls without setting a new chooser.
    SetImportFileChooser([&](bool single, bool withPlaylists, wxArrayString &paths) {
        asked.emplace_back(single, withPlaylists);
        paths = chosen;
        return accept;
    });

    std::vector<qbrAudioTrack *> tracks = ImportAudioFiles(wxArrayString(), true, false);
    EXPECT_TRUE(tracks.empty()) << "Cancel in the dialog";

    accept = true;
    // The same tone is reached twice: picked directly it is described as "tone", through the list
    // it keeps its file name "tone.bin". The list's entry is spared the extension check as well.
    chosen = Names({Path("tone.bin"), Path("List.m3u")});
    tracks = ImportAudioFiles(wxArrayString(), false, true);
    EXPECT_EQ(Descriptions(tracks), (std::vector<wxString>{"tone", "tone.bin"}))
        << "an extension outside the table is still tried; a chosen list is read";
    // The two flags of ImportAudioFiles() reach the chooser unchanged and in the same order.
    EXPECT_EQ(asked, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    DeleteTracks(tracks);

    // Passed in by a caller, the same file is refused by its extension.
    tracks = ImportAudioFiles(Names({Path("tone.bin")}), false, true);
    EXPECT_TRUE(tracks.empty());
}

namespace {

std::vector<std::string> Paths(const std::vector<qbrAudioTrack *> &tracks)
{
    std::vector<std::string> paths;
    for (const qbrAudioTrack *track : tracks)
        paths.push_back(track->path.utf8_string());
    // Sorted so that the order in which a folder is listed does not matter.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What the file chooser of the program shows with its first filter selected.
struct DialogFilter : wxModalDialogHook {
    std::vector<std::string> names;
    std::map<std::string, bool> shown;
    bool opened = false;

    // wxWidgets calls this before a modal dialog is shown. wxID_NONE lets other dialogs go on as
    // usual; any other value becomes the result of ShowModal(), so the file dialog never appears
    // and the import sees a cancel.
    int Enter(wxDialog *dialog) override
    {
        auto *files = dynamic_cast<wxFileDialog *>(dialog);
        if (!files)
            return wxID_NONE;
        opened = true;
        GtkFileFilter *filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(files->GetHandle()));
        for (const std::string &name : names) {
            GtkFileFilterInfo info{};
            // Tells GTK which fields of the structure are filled in; here only the display name
            // is.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name.c_str();
            // Without a selected filter every name is recorded as not shown.
            shown[name] = filter && gtk_file_filter_filter(filter, &info);
        }
        return wxID_CANCEL;
    }
};

} // namespace

// Formats that only the add-on beside the program names (FLAC and Opus among them, decoded by the engine
// itself) are taken as a drop gives them, from a folder and from a list.
TEST_F(Import, FlacAndOpusFilesAreTakenByNameFromAFolderAndFromAList)
{
    guitest::UseProgramFormats();
    fs::create_directories(Path("music"));
    // C.FLAC covers an extension in capitals, which is accepted here, unlike the capitals of a
    // playlist's name.
    const std::vector<std::string> files = {Path("music/a.flac"), Path("music/b.opus"), Path("music/C.FLAC")};
    for (const std::string &file : files)
        ASSERT_TRUE(testsupport::WriteEncodedTone(file, 0.2)) << file;
    WriteFile(Path("set.m3u"), "music/a.flac\nmusic/b.opus\nmusic/C.FLAC\n");
    std::vector<std::string> expected = files;
    // Byte order puts C.FLAC before a.flac, so the expected paths need the same sort as those from
    // Paths().
    std::sort(expected.begin(), expected.end());

    const struct {
        const char *how;
        wxArrayString names;
    } cases[] = {
        {"by name", Names(files)},
        {"a folder", Names({Path("music")})},
        {"a list", Names({Path("set.m3u")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        wxString errors;
        // Folders are expanded before lists. Each step passes on what it does not handle, so one
        // chain serves all three cases and ends in the same absolute paths.
        std::vector<qbrAudioTrack *> tracks = ImportEntries(ExpandPlaylists(ExpandFolders(c.names)), true, errors, {});
        EXPECT_EQ(Paths(tracks), expected);
        EXPECT_TRUE(errors.empty()) << errors;
        DeleteTracks(tracks);

        // The whole call, as a drop on a player makes it.
        tracks = ImportAudioFiles(c.names, false, true);
        EXPECT_EQ(Paths(tracks), expected);
        DeleteTracks(tracks);
    }
}

TEST_F(Import, TheFileDialogShowsFlacAndOpusFiles)
{
    guitest::UseProgramFormats();
    DialogFilter dialog;
    // Extensions in capitals, as recorders and other systems write them, whatever the format's row says.
    const std::map<std::string, bool> expected = {
        {"a.flac", true},     {"b.opus", true},    {"c.wav", true},     {"d.m4a", true}, {"E.FLAC", true},
        {"F.WAV", true},      {"G.MP3", true},     {"h.Opus", true},    {"i.AiF", true}, {"notes.txt", false},
        {"NOTES.TXT", false}, {"list.m3u", false}, {"LIST.M3U", false}, {"flac", false}, {"a.flac.txt", false}};
    for (const auto &row : expected)
        dialog.names.push_back(row.first);
    dialog.Register();
    // No chooser is set in this test, so the import builds the real file dialog, which the hook
    // inspects and cancels.
    std::vector<qbrAudioTrack *> tracks = ImportAudioFiles(wxArrayString(), false, true);
    dialog.Unregister();
    EXPECT_TRUE(tracks.empty());
    // Without this check, a dialog that never opened would show up only as a confusing difference
    // between the maps.
    ASSERT_TRUE(dialog.opened);
    EXPECT_EQ(dialog.shown, expected);
}
