// The whole program started under the test display with a fresh home folder, then closed by SIGTERM.
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string RuntimeDir()
{
    return fs::path(QUENBAR_EXECUTABLE).parent_path().parent_path().string();
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a sound device the program starts with a box that waits for a person.
        QB_REQUIRE_DISPLAY();
        QB_REQUIRE_PULSE();
    }

    std::string LogPath() const { return m_home / ".local/share/Quenbar/Quenbar.log"; }
    std::string ConfigPath() const { return m_home / ".config/Quenbar5.conf"; }
    // Without XDG user folders the toolkit takes the home folder as the documents folder.
    std::string DocumentsFolder() const { return m_home / "Quenbar"; }

    // Starts the program, waits for its window, closes it by SIGTERM; returns the exit code.
    int RunOnce()
    {
        const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, m_home.path());
        EXPECT_TRUE(run.shown) << run.errors;
        m_stderr = run.errors;
        return run.exitCode;
    }

    void PlaceSampleEventset() { testsupport::PlaceSampleEventset(RuntimeDir(), m_home.path()); }

    TempDir m_home;
    std::string m_stderr;
};

} // namespace

TEST_F(Startup, FirstRunLogsConfiguresAndCopiesSamples)
{
    ASSERT_EQ(RunOnce(), 0) << m_stderr;

    const auto lines = SplitLines(ReadFile(LogPath()));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(": -{30}> Starting quenbar 5\\.3\\.1\\.0$"))) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(": Using wxWidgets Library \\(wxGTK port\\); Version 3\\.2"))) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(": Copying sample files \\.\\.\\.$"))) << lines[2];
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(": app::OnExit: at end of OnExit \\.\\. Bye!$")))
        << lines.back();

    // The first start shows the sample show, and remembers it for the next one.
    EXPECT_NE(ReadFile(LogPath()).find("Loaded playlist Tones"), std::string::npos);
    EXPECT_NE(ReadFile(ConfigPath()).find("lastset=" + DocumentsFolder() + "/sample.eventset"), std::string::npos);

    // The sample folder is copied below the documents folder with its relative paths.
    EXPECT_TRUE(FileExists(DocumentsFolder() + "/audio/tone-a440.wav"));
    EXPECT_TRUE(fs::file_size(DocumentsFolder() + "/audio/tone-a440.wav") > 1000);

    // The default OSC target is written back on exit; no allowed-sender group appears.
    const std::string config = ReadFile(ConfigPath());
    EXPECT_NE(config.find("[osctargets/0]\nport=8001\nhost=localhost\nactive=1"), std::string::npos) << config;
    EXPECT_EQ(config.find("oscinputfilters"), std::string::npos) << config;
}

TEST_F(Startup, KnownInstallationCopiesNothingAndKeepsTargetOrder)
{
    // An installation that has run before has its show; a missing one would stop start-up at an error box.
    PlaceSampleEventset();
    std::string config = "path_vst=/nonexistent/vst\nlastset=\n";
    for (int i : {11, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9})
        config += "[osctargets/" + std::to_string(i) + "]\nhost=host" + std::to_string(i) + "\nport=" +
                  std::to_string(9000 + i) + "\n";
    WriteFile(ConfigPath(), config);

    ASSERT_EQ(RunOnce(), 0) << m_stderr;

    EXPECT_FALSE(FileExists(DocumentsFolder() + "/audio/tone-a440.wav"));
    EXPECT_EQ(ReadFile(LogPath()).find("Copying sample files"), std::string::npos);
    const std::string written = ReadFile(ConfigPath());
    for (int i = 0; i < 12; ++i) {
        const std::string group = "[osctargets/" + std::to_string(i) + "]\nport=" + std::to_string(9000 + i) +
                                  "\nhost=host" + std::to_string(i) + "\n";
        EXPECT_NE(written.find(group), std::string::npos) << group << "\n---\n" << written;
    }
}

TEST_F(Startup, SecondRunAppendsToTheSameLog)
{
    PlaceSampleEventset();
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\n");
    ASSERT_EQ(RunOnce(), 0) << m_stderr;
    ASSERT_EQ(RunOnce(), 0) << m_stderr;
    const std::string log = ReadFile(LogPath());
    size_t starts = 0;
    for (size_t at = log.find("> Starting "); at != std::string::npos; at = log.find("> Starting ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
}

TEST_F(Startup, ADamagedConfigurationLineIsSkippedWithoutABox)
{
    PlaceSampleEventset();
    WriteFile(ConfigPath(), "path_vst=/nonexistent/vst\nlastset=\n=x\n[routes/pfl]\ntalkover=1\n");
    // A box would keep the window from showing.
    ASSERT_EQ(RunOnce(), 0) << m_stderr;
    const std::string config = ReadFile(ConfigPath());
    EXPECT_EQ(config.find("=x"), std::string::npos) << config;
    EXPECT_NE(config.find("[routes/pfl]"), std::string::npos) << config;
    EXPECT_NE(ReadFile(LogPath()).find("skipped because it cannot be read: =x"), std::string::npos);
}

TEST(RuntimeLayout, DataBesideTheProgramFolder)
{
    const std::string root = RuntimeDir();
    for (const char* path : {"/bin/quenbar", "/doc/en/help.htb", "/res/std.art", "/locale", "/sampledata/audio"})
        EXPECT_TRUE(FileExists(root + path)) << path;
}
