// The whole program with a fresh home folder: it starts on the default device, routes the preview
// bus and writes its outputs and routes back when it closes.
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

namespace {

// Starts the program, waits for its main window and closes it by SIGTERM; returns the exit code.
int RunProgram(const TempDir &home, std::string &errors)
{
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path());
    EXPECT_TRUE(run.shown) << run.errors;
    errors = run.errors;
    return run.exitCode;
}

} // namespace

TEST(AudioStartup, DefaultOutputAndPreviewRouteAreStored)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    TempDir home;
    WriteFile(home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nlastset=\n");
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());
    std::string errors;
    ASSERT_EQ(RunProgram(home, errors), 0) << errors;

    const std::string config = ReadFile(home / ".config/Quenbar5.conf");
    EXPECT_NE(config.find("[outputs/0]\ndriver=system\nchannelconfig=stereo\ncaption=Main out\n"), std::string::npos)
        << config;
    EXPECT_NE(config.find("uuid=systemdefault"), std::string::npos) << config;
    EXPECT_NE(config.find("[routes/pfl]"), std::string::npos) << config;
    EXPECT_NE(config.find("talkover=0"), std::string::npos) << config;
    EXPECT_NE(config.find("[routes/pfl/devices]\n0=0"), std::string::npos) << config;

    const std::string log = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    EXPECT_NE(log.find("output started correctly"), std::string::npos);
    EXPECT_NE(log.find("app::UnInitSoundHardware: end"), std::string::npos);

    // The second start reads what the first one wrote.
    ASSERT_EQ(RunProgram(home, errors), 0) << errors;
    const std::string second = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
    EXPECT_NE(second.find("trying to connect mixer channel \"Editor\" with hardware output 0"), std::string::npos);
}
