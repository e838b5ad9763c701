// The whole program with a fresh home folder: it starts on the default device, routes the preview
// bus and writes its outputs and routes back when it closes.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

using namespace testsupport;

namespace {

// Starts the program, waits for its main window and closes it by SIGTERM; returns the exit code.
int RunProgram(const TempDir &home, std::string &errors)
{
    TempDir out;
    Environment env{{"HOME", home.path()},   {"XDG_CONFIG_HOME", kUnset}, {"XDG_DATA_HOME", kUnset},
                    {"LANG", "en_US.UTF-8"}, {"LC_ALL", kUnset},          {"LANGUAGE", kUnset}};
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, out.path());
    const bool shown = WaitFor(
        [&] {
            auto r = RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid()),
                                 "--name", "^Quenbar$", "getwindowgeometry", "%@"},
                                {}, std::chrono::seconds(5));
            static const std::regex large(R"(Geometry: (\d{3,})x(\d{3,}))");
            std::smatch m;
            return r.exitCode == 0 && std::regex_search(r.out, m, large) && std::stoi(m[1]) >= 800;
        },
        std::chrono::seconds(40));
    EXPECT_TRUE(shown);
    const int code = program.Stop(SIGTERM);
    errors = ReadFile(out / "stderr.txt");
    return code;
}

} // namespace

TEST(AudioStartup, DefaultOutputAndPreviewRouteAreStored)
{
    if (!std::getenv("DISPLAY") || !std::getenv("QUENBAR_TEST_PULSE_SINK"))
        GTEST_SKIP() << "needs the display and the sound device that scripts/test provides";
    TempDir home;
    WriteFile(home / ".config/Quenbar5.conf", "lastset=\n");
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
