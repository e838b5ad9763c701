// In-process tests of the application core: version texts, the log writer and the configuration store.
#include "app/ConfigStore.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include <filesystem>
#include <regex>

#include <cstdio>
#include <unistd.h>

using namespace testsupport;

namespace {

// Keeps wxWidgets initialised while the tests of this binary run. The initialiser is created in
// SetUp and not as a global, so wxWidgets starts after static initialisation and ends after the
// last test.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_init = new wxInitializer; }
    void TearDown() override { delete m_init; }

private:
    wxInitializer* m_init = nullptr;
};

// The variable exists only to make the registration run during static initialisation, before the
// tests start. GoogleTest owns the environment object and deletes it, so it must not be deleted
// here.
const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace

// With the second argument true the four-part form comes out and the first argument makes no
// difference. Without it, the first argument decides whether the platform is added. The expected
// texts hold the version number itself, so raising the version means changing them.
TEST(Version, Forms)
{
    EXPECT_EQ(QuenbarVersionString(false, true), "5.3.1.0");
    EXPECT_EQ(QuenbarVersionString(true, true), "5.3.1.0");
    EXPECT_EQ(QuenbarVersionString(false, false), "5.3.1");
    EXPECT_EQ(QuenbarVersionString(true, false), "5.3.1 for Linux");
}

// Every line the log writes; the log chain is installed once for this binary.
class LogFile : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one log file and each has
    // to look only at what it added.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_path = *s_dir / "Quenbar.log";
        // Chain in front of a plain stderr log: the GUI log would show errors in a modal box.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        ASSERT_TRUE(OpenLogFile(s_path));
    }
    static void TearDownTestSuite()
    {
        // The log target goes before the folder, so that the file is closed by the time its folder
        // is removed.
        delete wxLog::SetActiveTarget(nullptr);
        delete s_dir;
    }

    // The lines written by `action`, time stamps removed.
    template <typename Action>
    std::vector<std::string> LinesOf(Action action)
    {
        // The size before the action marks where its output starts. This works only while the
        // shared file grows: if it were replaced during the action, the offset would point into
        // the wrong file.
        const size_t before = ReadFile(s_path).size();
        action();
        wxLog::FlushActive();
        // The stamps are still in these lines, so a test can check that they are there and then
        // compare the rest through StripTime.
        std::vector<std::string> lines = SplitLines(ReadFile(s_path).substr(before));
        return lines;
    }

    static std::string StripTime(const std::string& line)
    {
        // The pattern is anchored at the start, so "12:34:56: bye" becomes "bye", a time further
        // inside the message stays, and a line without a stamp is returned unchanged.
        static const std::regex stamp(R"(^\d\d:\d\d:\d\d: )");
        return std::regex_replace(line, stamp, "");
    }

    static TempDir* s_dir;
    static std::string s_path;
};

TempDir* LogFile::s_dir = nullptr;
std::string LogFile::s_path;

TEST_F(LogFile, LinesByTypeAndContent)
{
    struct Case {
        const char* name;
        wxString message;
        int type;
        std::vector<std::string> expected; // without time stamps; "" marks a line with no stamp
    };
    // The percent case shows that a message is written as it stands and is not used as a format,
    // where %s would read an argument that does not exist. Type 7 gets no prefix, like type 0, and
    // a final line feed adds no empty second line.
    const Case cases[] = {
        {"status", "main::closeEventset: close database", 0, {"main::closeEventset: close database"}},
        {"percent kept", "100%s done %d", 0, {"100%s done %d"}},
        {"unknown type is status", "type seven", 7, {"type seven"}},
        {"error", "it broke", 1, {"Error: it broke"}},
        {"warning", "look out", 2, {"Warning: look out"}},
        {"trailing line feed", "bye\n", 0, {"bye"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = LinesOf([&] { Log(c.message, c.type); });
        ASSERT_EQ(lines.size(), c.expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // Each line must carry a stamp here, so a message with a line feed in its middle does
            // not fit this table and has its own test.
            EXPECT_TRUE(std::regex_search(lines[i], std::regex(R"(^\d\d:\d\d:\d\d: )"))) << lines[i];
            EXPECT_EQ(StripTime(lines[i]), c.expected[i]);
        }
    }
}

// Debug lines (the sound libraries' messages, for one) are written to the file and not to the
// console behind it.
TEST_F(LogFile, DebugLinesGoToTheFileOnly)
{
    TempDir out;
    const std::string errPath = out / "stderr.txt";
    // Flushed before the switch, so text still waiting in the buffer goes to the real console and
    // not into the captured file.
    std::fflush(stderr);
    // The duplicate keeps the real console open while freopen points the stream elsewhere. The log
    // target behind the file writes to this same stream, so its output lands in the temporary
    // file.
    const int saved = dup(fileno(stderr));
    FILE* redirected = std::freopen(errPath.c_str(), "w", stderr);
    ASSERT_NE(redirected, nullptr);
    const auto lines = LinesOf([] {
        LogDebug("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'");
        Log("a status line");
    });
    // The captured text has to leave the buffer before dup2 puts the console back, or it would
    // appear there and be missing from the file read below.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(StripTime(lines[0]), "Debug: ALSA lib confmisc.c:855:(parse_card) cannot find card '0'");
    EXPECT_EQ(StripTime(lines[1]), "a status line");
    const std::string console = ReadFile(errPath);
    EXPECT_EQ(console.find("ALSA lib"), std::string::npos) << console;
    EXPECT_NE(console.find("a status line"), std::string::npos) << "other lines still reach the log behind";
}

TEST_F(LogFile, EmbeddedLineFeedMakesTwoLinesSecondWithoutStamp)
{
    const auto lines = LinesOf([] { Log("first\nsecond", 0); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(StripTime(lines[0]), "first");
    // Compared without StripTime on purpose: a stamp in front of the second line would make this
    // fail.
    EXPECT_EQ(lines[1], "second");
}

TEST_F(LogFile, AppendsToAnExistingFile)
{
    TempDir dir;
    const std::string path = dir / "old.log";
    WriteFile(path, "earlier run\n");
    // The suite's own log target is remembered and put back at the end, because the tests that
    // follow measure what is added to its file.
    wxLog* previous = wxLog::GetActiveTarget();
    ASSERT_TRUE(OpenLogFile(path));
    Log("later run");
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(previous);
    const auto lines = SplitLines(ReadFile(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(StripTime(lines[1]), "later run");
}

// The file stays bounded: past its size it becomes the previous file (one is kept) and a new one
// starts; a file that earlier runs left full is moved aside before this run writes.
TEST_F(LogFile, StaysBoundedKeepingOnePreviousFile)
{
    TempDir dir;
    const std::string path = dir / "capped.log";
    // This makes 12 + 3000 + 1 = 3013 bytes, above the limit of 2000 given below, so opening the
    // log has to move the file aside before the first line is written.
    WriteFile(path, "earlier run\n" + std::string(3000, 'x') + "\n");
    wxLog* previous = wxLog::GetActiveTarget();
    ASSERT_TRUE(OpenLogFile(path, 2000));
    Log("first line of this run");
    wxLog::FlushActive();
    EXPECT_EQ(SplitLines(ReadFile(path + ".1"))[0], "earlier run") << "the full file became the previous one";
    const auto fresh = SplitLines(ReadFile(path));
    // Exactly one line shows that nothing of the old content was carried over into the new file.
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(StripTime(fresh[0]), "first line of this run");

    // From number 100 on, a line takes 75 bytes: 10 for the stamp, 3 digits, a blank, 60 filler
    // characters and the line feed. The 500 lines come to about 37 kB, so the file is replaced
    // well over ten times.
    const std::string filler(60, 'y');
    for (int i = 0; i < 500; ++i)
        Log(wxString::Format("%d %s", i, filler));
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(previous);
    const std::string current = ReadFile(path), older = ReadFile(path + ".1");
    // The 100 bytes of tolerance cover the one line that takes a file past its limit. The previous
    // file must also have reached 2000 bytes, which shows that it was not replaced too early.
    EXPECT_LT(current.size(), 2000u + 100u);
    EXPECT_GE(older.size(), 2000u);
    EXPECT_LT(older.size(), 2000u + 100u);
    EXPECT_FALSE(wxFileName::FileExists(path + ".2"));
    // Nothing between the two files is lost: the last line of the previous file precedes the first of the current one.
    const auto olderLines = SplitLines(older), currentLines = SplitLines(current);
    ASSERT_FALSE(olderLines.empty());
    ASSERT_FALSE(currentLines.empty());
    // stoi stops at the blank after the number, so "473 yyy" gives 473. The numbers have to run on
    // across the change of files, which shows that the line that triggers it is neither dropped
    // nor written twice.
    const int lastOld = std::stoi(StripTime(olderLines.back()));
    EXPECT_EQ(std::stoi(StripTime(currentLines.front())), lastOld + 1);
    EXPECT_EQ(StripTime(currentLines.back()), "499 " + filler);
}

// The exit closes a database that is still open and says so before its last line; without one only
// the last line is written.
TEST_F(LogFile, ExitClosesAStillOpenDatabase)
{
    wxAppConsole* const previous = wxAppConsole::GetInstance();
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        TempDir dir;
        // An application object that never started; it makes itself the instance, so the old one comes back after.
        struct Restore {
            wxAppConsole* app;
            ~Restore() { wxAppConsole::SetInstance(app); }
        } restore{previous};
        // Declared after `restore` and therefore destroyed before it. The wxWidgets application
        // destructor clears the global instance, so the old one has to be put back after that.
        PellwickWXApp app;
        if (open)
            app.m_eventsetDatabase.Open(wxString(dir / "show.eventset"));
        // OnExit is called directly, without a start or a main loop, so it has to cope with an
        // application that never created its window.
        const auto lines = LinesOf([&] { app.OnExit(); });
        std::vector<std::string> expected;
        if (open)
            expected.push_back("app::OnExit: close database");
        expected.push_back("app::OnExit: at end of OnExit .. Bye!");
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(StripTime(lines[i]), expected[i]);
        EXPECT_FALSE(app.m_eventsetDatabase.IsOpen());
    }
}

TEST(LogFileOpen, UnwritablePathIsRefusedQuietly)
{
    // The folders above the file do not exist, and the failure has to come back as a false result
    // that the caller can act on.
    EXPECT_FALSE(OpenLogFile("/nonexistent-folder/x/Quenbar.log"));
}

// Gives each test an empty configuration in a folder of its own. The functions under test receive
// this object as an argument, so no global configuration is involved.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config = new wxFileConfig("test", "", m_dir / "store.conf", "", wxCONFIG_USE_LOCAL_FILE);
    }
    // A wxFileConfig writes pending changes when it is destroyed, so it is deleted here, while the
    // folder member still exists.
    void TearDown() override { delete m_config; }

    TempDir m_dir;
    wxFileConfig* m_config = nullptr;
};

TEST_F(ConfigStoreTest, NumberedGroupsComeInNumericOrder)
{
    // Written out of order, so neither insertion nor text order gives the numeric one.
    for (int i : {10, 2, 11, 0, 1, 3, 4, 5, 6, 7, 8, 9})
        m_config->Write(wxString::Format("/osctargets/%d/port", i), 9000 + i);
    // A name that is not a number must still be listed, after the numbered ones. Text order would
    // instead give 0, 1, 10, 11, 2.
    m_config->Write("/osctargets/extra/port", 1);
    const wxArrayString names = GetNumberedSubgroups(m_config, "osctargets");
    ASSERT_EQ(names.size(), 13u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(names[i], wxString::Format("%d", i));
    EXPECT_EQ(names[12], "extra");
    // Listing groups moves the current path of a wxFileConfig. If it were not set back, later
    // reads with relative names would look in the wrong group.
    EXPECT_TRUE(m_config->GetPath().empty()) << "left at the root";

    const auto targets = ReadOscTargets(m_config, "osctargets", true);
    // The 12 numbered groups and "extra" make 13, and the ports 9000 to 9011 show that the targets
    // follow the order of the group names.
    ASSERT_EQ(targets.size(), 13u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(targets[i].port, 9000 + i);
}

TEST_F(ConfigStoreTest, OscTargetsMissingKeysTakeDefaults)
{
    // One group has only a host and the other only an active flag, so between them host, port and
    // flag are each seen with their default. The names also show that a group need not be numbered
    // to be read.
    m_config->Write("/osctargets/a/host", "10.1.1.1");
    m_config->Write("/osctargets/b/active", false);
    const auto targets = ReadOscTargets(m_config, "osctargets", true);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].host, "10.1.1.1");
    EXPECT_EQ(targets[0].port, 8001);
    EXPECT_TRUE(targets[0].active);
    EXPECT_EQ(targets[1].host, "localhost");
    EXPECT_FALSE(targets[1].active);
    // A group that does not exist gives an empty list and not one entry made of defaults.
    EXPECT_TRUE(ReadOscTargets(m_config, "oscinputfilters", false).empty());
}

TEST_F(ConfigStoreTest, OscTargetsAreRewrittenAsNumberedGroups)
{
    m_config->Write("/osctargets/a/host", "one");
    m_config->Write("/osctargets/b/host", "two");
    // The targets are read before the rewrite replaces their groups. List position decides the new
    // name: a becomes 0 and b becomes 1, and the old groups must go or each target would be read
    // twice.
    WriteOscTargets(m_config, "osctargets", ReadOscTargets(m_config, "osctargets", true), true);
    EXPECT_FALSE(m_config->HasGroup("/osctargets/a"));
    EXPECT_FALSE(m_config->HasGroup("/osctargets/b"));
    EXPECT_EQ(m_config->Read("/osctargets/0/host"), "one");
    EXPECT_EQ(m_config->Read("/osctargets/1/host"), "two");
    // The fallback of 0 differs from the default port, so 8001 proves that the port was really
    // stored, although the source group had none.
    EXPECT_EQ(m_config->ReadLong("/osctargets/1/port", 0), 8001);

    // Allowed senders carry no port, and an empty list leaves no group behind.
    WriteOscTargets(m_config, "oscinputfilters", {qbrOscTarget{"localhost", 0, true}}, false);
    EXPECT_TRUE(m_config->HasEntry("/oscinputfilters/0/host"));
    EXPECT_FALSE(m_config->HasEntry("/oscinputfilters/0/port"));
    // Writing an empty list has to remove the entry stored just before, otherwise a deleted sender
    // would come back at the next read.
    WriteOscTargets(m_config, "oscinputfilters", {}, false);
    EXPECT_FALSE(m_config->HasGroup("/oscinputfilters"));
}

TEST(CopyFolderTreeTest, CopiesEverythingAndOverwrites)
{
    // One file exists on both sides and is replaced, one exists only in the destination and stays,
    // so the copy merges into the folder and does not mirror the source. The nested name with a
    // leading dot checks that hidden files in deeper folders are taken along.
    TempDir source, destination;
    WriteFile(source / "sample.eventset", "new set");
    WriteFile(source / "audio/tone.wav", "tone");
    WriteFile(source / "audio/deeper/.hidden", "hidden");
    WriteFile(destination / "sample.eventset", "old set");
    WriteFile(destination / "mine.txt", "mine");

    CopyFolderTree(source.path(), destination.path());

    EXPECT_EQ(ReadFile(destination / "sample.eventset"), "new set");
    EXPECT_EQ(ReadFile(destination / "audio/tone.wav"), "tone");
    EXPECT_EQ(ReadFile(destination / "audio/deeper/.hidden"), "hidden");
    EXPECT_EQ(ReadFile(destination / "mine.txt"), "mine");
}

TEST(CopyFolderTreeTest, MissingSourceCopiesNothing)
{
    TempDir destination;
    CopyFolderTree(destination / "absent", destination / "out");
    // The destination folder must not appear either, so nothing is created before the source is
    // known to exist.
    EXPECT_FALSE(FileExists(destination / "out"));
}

TEST(ConfigStoreFile, DamagedLinesAreSkippedWithALogLineAndTheRestKept)
{
    TempDir dir;
    const std::string path = dir / "store.conf";
    // Ten of these lines go: four with an empty, blank, missing or badly formed key, the earlier
    // caption, the value with a stray quote, the one ending in a lone backslash and three faulty
    // group headers. The escaped equals sign belongs to its key, and a comment may follow a
    // header, so those two lines stay.
    const std::string text = "lastset=/shows/a.eventset\n"
                             "=x\n"
                             "  = y\n"
                             "no equals sign\n"
                             "key with blank=1\n"
                             "; a comment\n"
                             "\n"
                             "[outputs/0]\n"
                             "caption=Old\n"
                             "quoted=\"Main\" out\"\n"
                             "caption=Main out\n"
                             "escaped\\=key=1\n"
                             "trailing=ends in \\\n"
                             "[unclosed\n"
                             "[]\n"
                             "[routes/pfl] junk\n"
                             "[routes/pfl] ; fine\n"
                             "volume=80\n";
    WriteFile(path, text);
    OpenLogFile(wxString::FromUTF8(dir / "log.txt"));
    EXPECT_EQ(SkipDamagedConfigLines(wxString::FromUTF8(path)), 10);
    // Of two equal keys in one group the later one is kept. Comments, the empty line and the order
    // of the remaining lines are unchanged.
    EXPECT_EQ(ReadFile(path), "lastset=/shows/a.eventset\n"
                              "; a comment\n"
                              "\n"
                              "[outputs/0]\n"
                              "caption=Main out\n"
                              "escaped\\=key=1\n"
                              "[routes/pfl] ; fine\n"
                              "volume=80\n");
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_NE(log.find("config: line 2 of " + path + " skipped because it cannot be read: =x"), std::string::npos)
        << log;
    EXPECT_NE(log.find("config: line 9 of " + path + " skipped because the key is given again further down"),
              std::string::npos)
        << log;

    // What is left reads without a complaint, and a sound file is not touched.
    {
        // wxFileConfig reports lines it cannot parse through the log, so a buffer as the log
        // target catches these messages. It has to be in place before the file is opened, since
        // parsing happens in the constructor.
        wxLogBuffer* complaints = new wxLogBuffer;
        wxLog* previous = wxLog::SetActiveTarget(complaints);
        wxFileConfig config("test", "", wxString::FromUTF8(path), "", wxCONFIG_USE_LOCAL_FILE);
        EXPECT_EQ(config.Read("/outputs/0/caption"), "Main out");
        EXPECT_EQ(config.Read("/outputs/0/escaped=key"), "1");
        EXPECT_TRUE(complaints->GetBuffer().empty()) << complaints->GetBuffer();
        wxLog::SetActiveTarget(previous);
        delete complaints;
    }
    // Taken after the repair, so an equal time later means that a second run with nothing to skip
    // did not write the file again.
    const auto written = std::filesystem::last_write_time(path);
    EXPECT_EQ(SkipDamagedConfigLines(wxString::FromUTF8(path)), 0);
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    // A missing file counts as having no damaged lines, and the check must not create it.
    EXPECT_EQ(SkipDamagedConfigLines(wxString::FromUTF8(dir / "missing.conf")), 0);
    EXPECT_FALSE(FileExists(dir / "missing.conf"));
}
