// The m3u export: exact bytes, the file name, replacing the old file only when the new one is written.
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"

#include <wx/log.h>

#include <csignal>

#include <sys/resource.h>

using namespace moduletest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Files written meanwhile cannot grow beyond a few bytes (also for root, whom permissions do not stop).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

// A track record with a path that need not exist and a given length.
qbrAudioTrack* FakeTrack(const std::string& path, const wxString& description, double seconds)
{
    auto* track = new qbrAudioTrack(-1, -1, seconds, description);
    track->path = wxString::FromUTF8(path);
    return track;
}

} // namespace

TEST(M3UExport, ExactBytes)
{
    testsupport::TempDir dir;
    std::vector<qbrAudioTrack*> tracks = {
        FakeTrack(dir / "music/one.wav", "One", 184.5),
        FakeTrack(dir / "two.mp3", wxString::FromUTF8("Zwei \xc3\xa4"), 185.5),
        FakeTrack("/elsewhere/three.ogg", "Three, again", 0.4),
    };
    const std::string m3u = dir / "list.m3u";
    const std::string absolute = "#EXTM3U\r\n"
                                 "#EXTINF:184,One\r\n" +
                                 dir / "music/one.wav" +
                                 "\r\n"
                                 "#EXTINF:186,Zwei \xc3\xa4\r\n" +
                                 dir / "two.mp3" +
                                 "\r\n"
                                 "#EXTINF:0,Three, again\r\n/elsewhere/three.ogg\r\n";
    EXPECT_EQ(BuildM3UText(tracks, wxString::FromUTF8(m3u), false), absolute);

    std::string up;
    for (const char c : dir.path())
        if (c == '/')
            up += "../";
    const std::string relative = "#EXTM3U\r\n"
                                 "#EXTINF:184,One\r\nmusic/one.wav\r\n"
                                 "#EXTINF:186,Zwei \xc3\xa4\r\ntwo.mp3\r\n"
                                 "#EXTINF:0,Three, again\r\n" +
                                 up + "elsewhere/three.ogg\r\n";
    EXPECT_EQ(BuildM3UText(tracks, wxString::FromUTF8(m3u), true), relative);
    for (qbrAudioTrack* track : tracks)
        delete track;
}

TEST(M3UExport, NameGetsTheExtensionUnlessItIsExactlyM3u)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/x/list", "/x/list.m3u"},
        {"/x/list.m3u", "/x/list.m3u"},
        {"/x/x.M3U", "/x/x.M3U.m3u"},
        {"/x/list.txt", "/x/list.txt.m3u"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(M3UExportName(chosen), expected) << chosen;
}

TEST(M3UExport, ReplacingKeepsTheOldFileWhenWritingFails)
{
    testsupport::TempDir dir;
    const std::string target = dir / "list.m3u";
    WriteFile(target, "old");
    wxString error;
    ASSERT_TRUE(ReplaceFileContents(wxString::FromUTF8(target), "new", error)) << error;
    EXPECT_EQ(ReadFile(target), "new");

    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(ReplaceFileContents(wxString::FromUTF8(target), std::string(4096, 'x'), error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(testsupport::RunProcess({"ls", "-A", dir.path()}).out, "list.m3u\n") << "no temporary file is left";
}

// Counts the log's lines while it lives: errors and warnings (shown as boxes) and the others.
class LevelRecorder : public wxLog {
public:
    LevelRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LevelRecorder() override { wxLog::SetActiveTarget(m_previous); }
    int loud = 0, quiet = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        (level <= wxLOG_Warning ? loud : quiet)++;
    }

private:
    wxLog* m_previous;
};

TEST_F(ModuleTest, ExportWritesTheCurrentPlaylist)
{
    qbrPlaylist* list = AddPlaylist("Evening", {0.1f, 0.2f}, 0.5);
    auto* module = NewModule();
    wxString offered;
    module->chooseExportFile = [&](const wxString& name, bool& relative) {
        offered = name;
        relative = true;
        return wxString::FromUTF8(dir / "export");
    };
    module->ExportCurrentPlaylist();
    EXPECT_EQ(offered, "Evening");
    EXPECT_EQ(ReadFile(dir / "export.m3u"), "#EXTM3U\r\n#EXTINF:0,Evening 1\r\nEvening_0.wav\r\n"
                                            "#EXTINF:0,Evening 2\r\nEvening_1.wav\r\n");
    EXPECT_TRUE(prompt.told.empty());

    // A write that fails: the old file stays and the user is told once, in one box; the log gets no
    // error or warning line, which the window's log would show as a box of its own.
    WriteFile(dir / "export.m3u", "old list");
    LevelRecorder levels;
    {
        FileSizeLimit limit(16);
        module->ExportCurrentPlaylist();
    }
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_TRUE(prompt.told[0].StartsWith("Error: Could not write the playlist file ")) << prompt.told[0];
    EXPECT_TRUE(prompt.told[0].EndsWith("\nFile too large")) << prompt.told[0];
    EXPECT_EQ(levels.loud, 0);
    EXPECT_GE(levels.quiet, 1);
    EXPECT_EQ(ReadFile(dir / "export.m3u"), "old list");

    // Fewer than two tracks: a message and no file chooser.
    prompt.told.clear();
    delete list->tracks.back();
    list->tracks.pop_back();
    module->RefreshPlaylist();
    offered.clear();
    module->ExportCurrentPlaylist();
    EXPECT_TRUE(offered.empty());
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Message: You can only save playlist files with more than one item!");
}
