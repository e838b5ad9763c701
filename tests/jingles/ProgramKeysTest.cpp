// The real program on a desktop with a window manager, as an operator meets it: a button's hotkey typed
// to the active window, with no click before it, is heard on a null sink right after start, after a show
// was opened through the file dialog and after a box was closed; held down, it starts its jingle once.
#include "NullSink.h"
#include "ProgramRun.h"
#include "XKeyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>

using namespace testsupport;

namespace {

// The name of the active window, when it is one of the program's large windows (not the progress box).
std::string ActiveMainWindowTitle()
{
    const std::string id = ActiveWindowId();
    if (id.empty())
        return std::string();
    const std::string geometry = RunProcess({"xdotool", "getwindowgeometry", id}).out;
    static const std::regex large(R"(Geometry: (\d+)x(\d+))");
    std::smatch m;
    if (!std::regex_search(geometry, m, large) || std::stoi(m[1]) < 800)
        return std::string();
    const std::string title = WindowName(id);
    return title.rfind("Quenbar", 0) == 0 ? title : std::string();
}

// What the sink's monitor has recorded, and whether the tone stands above `level` after `from`.
struct Monitor {
    std::string raw;
    size_t Frames() const { return ReadRawFloats(raw).size() / 2; }
    float PeakSince(size_t frame) const
    {
        const std::vector<float> samples = ReadRawFloats(raw);
        float peak = 0;
        for (size_t i = frame * 2; i < samples.size(); ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        return peak;
    }
    // The last 200 ms are silent.
    bool Quiet() const
    {
        const size_t frames = Frames();
        return frames > 9600 && PeakSince(frames - 9600) < 0.01f;
    }
};

// The home of a program run whose show holds one button, "Tone", fired by F5 (`fadeOutMs`: its fade-out);
// the show's path.
std::string ShowWithOneButton(const TempDir& home, double toneSeconds, int fadeOutMs)
{
    std::filesystem::create_directories(home / "vst");
    WriteFile(home / ".config/Quenbar5.conf",
              "lastset=\npath_vst=" + home / "vst" +
                  "\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n");
    PlaceSampleEventset(QUENBAR_RUNTIME_DIR, home.path());
    const std::string show = home / "Quenbar/sample.eventset";
    WriteToneWav(home / "Quenbar/tone.wav", toneSeconds, 48000, 440.0, 0.5);
    Sqlite(show, "DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
                 "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Keys', 2, 0, "
                 "'jplayer_1', 0);"
                 "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, hotkey) VALUES "
                 "('tone.wav', 'Tone', 'Keys', 'jplayer_1', 1, " +
                     std::to_string(fadeOutMs) + ", 1, '344,0,0,0');");
    return show;
}

} // namespace

TEST(ProgramKeys, AButtonsHotkeyIsHeardAfterStartAfterOpenAndAfterABoxWithoutAClick)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    OwnNullSink ownSink("qbr_keys_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    setenv("PULSE_SINK", ownSink.name.c_str(), 1);

    TempDir home;
    const std::string show = ShowWithOneButton(home, 0.4, 0);
    const std::string other = home / "Quenbar/other.eventset";
    std::filesystem::copy_file(show, other);

    Monitor monitor{home / "heard.raw"};
    struct Step {
        std::string after;
        bool heard = false;
    };
    std::vector<Step> steps;
    bool opened = false;
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t) {
        BackgroundProcess parec({"parec", "--device=" + ownSink.name + ".monitor", "--raw", "--format=float32le",
                                 "--rate=48000", "--channels=2", monitor.raw},
                                {}, home.path());
        const auto mainActive = [&] { return WaitFor([&] { return !ActiveMainWindowTitle().empty(); }); };
        // F5 to the active window, once the last sound has ended: heard when the tone comes after it.
        const auto pressF5 = [&](const std::string& after) {
            Step step{after};
            if (mainActive() && WaitFor([&] { return monitor.Quiet(); })) {
                const size_t from = monitor.Frames();
                RunProcess({"xdotool", "key", "F5"});
                step.heard = WaitFor([&] { return monitor.PeakSince(from) > 0.3f; }, std::chrono::seconds(5));
            }
            steps.push_back(step);
        };

        pressF5("start");

        // File menu (Alt and the menu's letter), "Open eventset", then the path typed into the file dialog.
        RunProcess({"xdotool", "key", "alt+q", "o"});
        if (WaitFor([&] { return ActiveMainWindowTitle().empty(); })) {
            RunProcess({"xdotool", "type", "--delay", "20", other});
            RunProcess({"xdotool", "key", "Return"});
        }
        // The title names the show while it loads ("Loading: ..."), before its buttons are there.
        opened = WaitFor([&] {
            const std::string title = ActiveMainWindowTitle();
            return title.find("other") != std::string::npos && title.find("Loading:") == std::string::npos;
        });
        pressF5("opening a show");

        // Help menu, "About": the box closes with Escape.
        RunProcess({"xdotool", "key", "alt+h", "a"});
        if (WaitFor([&] { return ActiveMainWindowTitle().empty(); }))
            RunProcess({"xdotool", "key", "Escape"});
        pressF5("closing a box");
        parec.Stop(SIGINT);
    });
    unsetenv("PULSE_SINK");
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(opened) << "the file dialog did not open the second show";
    ASSERT_EQ(steps.size(), 3u);
    for (const Step& step : steps)
        EXPECT_TRUE(step.heard) << "F5 after " << step.after << " was not heard";
}

// A nervous operator holds F5 down: the X server repeats the key, and the jingle it started plays on (a
// repeat taken as a press would stop it: the fade-out would end in silence); the next tap stops it.
TEST(ProgramKeys, AHeldHotkeyStartsItsJingleOnce)
{
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    OwnNullSink ownSink("qbr_keys_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    setenv("PULSE_SINK", ownSink.name.c_str(), 1);
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.RepeatOn()) << "the X server does not repeat keys";

    TempDir home;
    ShowWithOneButton(home, 10.0, 2000);
    Monitor monitor{home / "heard.raw"};
    bool ready = false, started = false, repeated = false, playsOn = false, tapStops = false;
    const ProgramRun run = RunProgramUntilShown(QUENBAR_EXECUTABLE, home.path(), [&](pid_t) {
        BackgroundProcess parec({"parec", "--device=" + ownSink.name + ".monitor", "--raw", "--format=float32le",
                                 "--rate=48000", "--channels=2", monitor.raw},
                                {}, home.path());
        ready = WaitFor([&] { return !ActiveMainWindowTitle().empty(); }) && WaitFor([&] { return monitor.Quiet(); });
        if (ready) {
            const size_t from = monitor.Frames();
            const uint32_t pressedAt = keyboard.ServerTime();
            RunProcess({"xdotool", "keydown", "F5"});
            started = WaitFor([&] { return monitor.PeakSince(from) > 0.3f; }, std::chrono::seconds(5));
            repeated = WaitFor([&] { return keyboard.RepeatedSince(pressedAt, 5); }, std::chrono::seconds(10));
            RunProcess({"xdotool", "keyup", "F5"});
            // Past the end of a fade-out the first repeat would have started.
            const size_t releasedAt = monitor.Frames();
            if (WaitFor([&] { return monitor.Frames() > releasedAt + 48000 * 5 / 2; }))
                playsOn = monitor.PeakSince(monitor.Frames() - 9600) > 0.3f;
            RunProcess({"xdotool", "key", "F5"});
            tapStops = WaitFor([&] { return monitor.Quiet(); }, std::chrono::seconds(6));
        }
        parec.Stop(SIGINT);
    });
    unsetenv("PULSE_SINK");
    ASSERT_TRUE(run.shown) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_TRUE(ready) << "the main window was not active, or the sink not quiet";
    EXPECT_TRUE(started) << "F5 held down was not heard";
    EXPECT_TRUE(repeated) << "the X server's clock did not pass the repeats";
    EXPECT_TRUE(playsOn) << "the jingle stopped while F5 was held";
    EXPECT_TRUE(tapStops) << "the tap after the release did not stop the jingle";
}
