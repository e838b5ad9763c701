// The program's switches, run as a child with no display at all.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// Runs the built executable once per switch with a fresh temporary home, then checks its exit
// code, its captured output and that the home stayed empty. RunQuenbar does the launch, and
// HomeHasNoFiles inspects the same TempDir afterwards, so that object must outlive the run. The
// version file lies beside the executable, outside that home, and so persists between runs.
struct QuenbarRun {
    ProcessResult result;
    std::string home;
};

QuenbarRun RunQuenbar(const TempDir& home, std::vector<std::string> args)
{
    args.insert(args.begin(), QUENBAR_EXECUTABLE);
    // With the XDG variables unset, configuration and data paths fall back to HOME; inherited
    // values could send files elsewhere and the empty-home check would miss them.
    Environment env{{"HOME", home.path()}, {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset},
                    {"XDG_CONFIG_HOME", kUnset}, {"XDG_DATA_HOME", kUnset}};
    return {RunProcess(args, env, std::chrono::seconds(20)), home.path()};
}

bool HomeHasNoFiles(const TempDir& home)
{
    // Even an empty subdirectory counts as an entry and makes this false.
    return std::filesystem::is_empty(home.path());
}

std::string VersionFile()
{
    return std::filesystem::path(QUENBAR_EXECUTABLE).parent_path().string() + "/versioninfo";
}

} // namespace

TEST(CommandLine, VersionSwitchPrintsAndWritesVersionFile)
{
    for (const char* option : {"-v", "--version"}) {
        SCOPED_TRACE(option);
        TempDir home;
        // Longer than the six bytes expected, so a write without truncation would leave a tail and
        // fail the exact comparison.
        WriteFile(VersionFile(), "older contents that must go\nsecond line\n");
        const QuenbarRun run = RunQuenbar(home, {option});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ(run.result.out, "\n5.3.1\n");
        EXPECT_EQ(ReadFile(VersionFile()), "5.3.1\n");
        EXPECT_TRUE(HomeHasNoFiles(home)) << "no log file or configuration may be written";
    }
}

TEST(CommandLine, HelpListsBothSwitches)
{
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        TempDir home;
        const QuenbarRun run = RunQuenbar(home, {option});
        EXPECT_EQ(run.result.exitCode, 0);
        // Joined because either stream may carry the help text.
        const std::string usage = run.result.out + run.result.err;
        EXPECT_NE(usage.find("displays help on the command line parameters"), std::string::npos) << usage;
        EXPECT_NE(usage.find("shows version information"), std::string::npos) << usage;
        EXPECT_NE(usage.find("--version"), std::string::npos);
        EXPECT_EQ(usage.find("--verbose"), std::string::npos) << "only our own switches are offered";
        EXPECT_TRUE(HomeHasNoFiles(home));
    }
}

TEST(CommandLine, UnknownSwitchOrParameterIsRefusedWithUsage)
{
    const std::vector<std::vector<std::string>> cases = {{"--frobnicate"}, {"show.eventset"}, {"-x"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        TempDir home;
        const QuenbarRun run = RunQuenbar(home, args);
        EXPECT_NE(run.result.exitCode, 0);
        // Checked separately, since a nonzero exit code alone would not rule out a hang.
        EXPECT_FALSE(run.result.timedOut);
        EXPECT_NE(run.result.err.find("shows version information"), std::string::npos) << run.result.err;
        EXPECT_TRUE(HomeHasNoFiles(home)) << "no window, no log line";
    }
}
