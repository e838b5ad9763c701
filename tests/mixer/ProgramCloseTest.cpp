// The real program closed after an operator's work in its mixer, on a desktop with a window manager: a bus
// routed to two outputs of a sound server of the test's own, its routes unticked and ticked again in the
// mixer window, an output's stream ended by the server (its watchdog starts it again), an output's channel
// settings closed with OK unchanged (it plays on) and the other output renamed in its settings (it starts
// anew); then the program is closed, by its window or by a termination signal while an output's menu is
// open. It ends cleanly, and the routes as left are stored.
#include "NullSink.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace testsupport;

namespace {

// Where the mixer's controls are, from the top left corner of its floating window (700 pixels wide): the
// strips of the buses ("Editor", then "Buttons"), each with its route list, then those of the outputs.
constexpr int kRouteX = 237; // the check boxes of the "Buttons" strip's routes
constexpr int kMainRouteY = 98;
constexpr int kSecondRouteY = 121;
constexpr int kMainGearX = 541; // the settings buttons of the outputs' strips
constexpr int kSecondGearX = 670;
constexpr int kGearY = 126;

std::string ActiveWindowTitle()
{
    return WindowName(ActiveWindowId());
}

// Whether a popup menu of the program `pid` is on the screen.
bool PopupMenuShown(pid_t pid)
{
    const ProcessResult found = RunProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""}, {},
                                           std::chrono::seconds(5));
    for (const std::string &id : SplitLines(found.out)) {
        if (!id.empty() &&
            RunProcess({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out.find("_NET_WM_WINDOW_TYPE_POPUP_MENU") !=
                std::string::npos)
            return true;
    }
    return false;
}

// The peaks of the left and right channels in the last 100 ms that the sink's monitor recorded into `raw`
// (stereo 32-bit float).
std::pair<float, float> RecentPeaks(const std::string &raw)
{
    constexpr std::streamoff kFrameBytes = 2 * sizeof(float);
    constexpr std::streamoff kBytes = 4800 * kFrameBytes;
    std::ifstream file(raw, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? std::streamoff(file.tellg()) : 0;
    if (size < kBytes)
        return {0.0f, 0.0f};
    std::vector<float> samples(size_t(kBytes) / sizeof(float));
    file.seekg(size / kFrameBytes * kFrameBytes - kBytes);
    file.read(reinterpret_cast<char *>(samples.data()), kBytes);
    std::pair<float, float> peaks{0.0f, 0.0f};
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        peaks.first = std::max(peaks.first, std::fabs(samples[i]));
        peaks.second = std::max(peaks.second, std::fabs(samples[i + 1]));
    }
    return peaks;
}

} // namespace

TEST(ProgramMixerClose, AfterRouteChangesAndOutputRestartsTheProgramEndsCleanly)
{
    QB_REQUIRE_DISPLAY();
    PrivatePulseServer server;
    ASSERT_TRUE(server.Start()) << server.error;

    const struct {
        const char *name;
        bool bySignalWithMenuOpen;
    } cases[] = {
        {"a termination signal while an output's menu is open", true},
        {"the window closed and the question answered", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::filesystem::create_directories(home / "vst");
        const std::string show = home / "show.eventset";
        std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", show);
        // The outputs play in mono into the one sink, the first on its left, the second on its right: what each
        // plays is heard apart from the other.
        WriteToneWav(home / "tone.wav", 2.0, 48000, 440.0, 0.3);
        Sqlite(show,
               "DELETE FROM jingles; DELETE FROM jinglegroups; DELETE FROM modules;"
               "DELETE FROM variables WHERE module IS NOT NULL AND module <> 'app';"
               "INSERT INTO modules (type, path, title) VALUES ('jplayer', '1', 'Buttons');"
               "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('T', 1, 1, "
               "'jplayer_1', 0);"
               "INSERT INTO jingles (path, description, grouping, grouppos, type, gain, fadeout, canbestopped, "
               "loop, triggermode) VALUES ('" +
                   home / "tone.wav" +
                   "', 'tone', 'T', 0, 'jplayer_1', 1, 0, 1, 1, 0);"
                   "INSERT INTO variables (module, name, value) VALUES ('metacollector_1', 'use_itunes', '0');"
                   // The mixer floats in a window of its own at a known place.
                   "DELETE FROM variables WHERE name='layout' AND module IS NULL;"
                   "INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=mixer_1;caption=Audio mixer;"
                   "state=2099197;dir=2;layer=0;row=0;pos=2;prop=100000;bestw=600;besth=460;minw=600;minh=460;"
                   "maxw=-1;maxh=-1;floatx=100;floaty=100;floatw=700;floath=480|');");
        const int port = FreeUdpPort();
        const std::string config = home / ".config/Quenbar5.conf";
        WriteFile(config, "path_vst=" + home / "vst" + "\nlastset=" + show + "\ncatalogue_address=http://127.0.0.1:" +
                              std::to_string(FreeTcpPort()) + "\nosc_enable=1\nosc_port=" + std::to_string(port) +
                              "\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nchannelconfig=mono\n"
                              "channel1=0\nchannel2=-1\nsamplerate=48000\n"
                              "[outputs/1]\ndriver=system\nuuid=ALSA:pulse\ncaption=Second\nchannelconfig=mono\n"
                              "channel1=1\nchannel2=-1\nsamplerate=48000\n"
                              "[routes/jplayer_1/devices]\n0=0\n1=1\n");
        const std::string log = home / ".local/share/Quenbar/Quenbar.log";
        const std::string raw = home / "heard.raw";
        const auto restarts = [&] {
            const std::string text = ReadFile(log);
            size_t count = 0;
            for (size_t at = text.find("output started correctly"); at != std::string::npos;
                 at = text.find("output started correctly", at + 1))
                ++count;
            return count;
        };
        // Whether the sink hears the first output and the second as given.
        const auto heard = [&](bool first, bool second) {
            const auto peaks = RecentPeaks(raw);
            return (peaks.first > 0.2f) == first && (peaks.second > 0.2f) == second;
        };
        const auto levels = [&] {
            const auto peaks = RecentPeaks(raw);
            return "left " + std::to_string(peaks.first) + ", right " + std::to_string(peaks.second);
        };

        Environment env = ProgramEnvironment(home.path());
        for (const auto &entry : server.ClientEnvironment())
            env[entry.first] = entry.second;
        TempDir out;
        BackgroundProcess program({QUENBAR_EXECUTABLE}, env, out.path());
        const pid_t pid = program.pid();
        BackgroundProcess parec({"parec", "--device=" + server.sink + ".monitor", "--raw", "--format=float32le",
                                 "--rate=48000", "--channels=2", raw},
                                server.ClientEnvironment(), out.path());
        ASSERT_TRUE(WaitForMainWindow(pid)) << ReadFile(out / "stderr.txt");
        ProgramWindow mixer;
        ASSERT_TRUE(WaitFor([&] { return FindProgramWindow(pid, "Audio mixer", mixer); }))
            << "no floating window titled Audio mixer";
        const auto click = [&](int x, int y) {
            RunProcess({"xdotool", "mousemove", "--sync", std::to_string(mixer.x + x), std::to_string(mixer.y + y),
                        "click", "1"});
        };
        const auto shot = [&](const std::string &name) {
            RunProcess({"import", "-window", "root", ArtifactsDir() + "/mixer-program-close-" + name + ".png"});
        };

        // The button plays through both outputs.
        ASSERT_TRUE(WaitFor([&] {
            return ReadFile(log).find("OSC Server started on port " + std::to_string(port)) != std::string::npos;
        }));
        RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/jplayer_1/trigger/1/1", "f", "1.0"});
        ASSERT_TRUE(WaitFor([&] { return heard(true, true); })) << "the button through both outputs: " << levels();
        shot("start");

        // Each route of the bus unticked and ticked again.
        const struct {
            int y;
            bool first, second; // what is heard while the route is unticked
        } routes[] = {{kSecondRouteY, true, false}, {kMainRouteY, false, true}};
        for (const auto &route : routes) {
            click(kRouteX, route.y);
            EXPECT_TRUE(WaitFor([&] { return heard(route.first, route.second); }))
                << "route at " << route.y << " unticked: " << levels();
            click(kRouteX, route.y);
            EXPECT_TRUE(WaitFor([&] { return heard(true, true); }))
                << "route at " << route.y << " ticked: " << levels();
        }

        // The server ends an output's stream: its watchdog starts it again.
        size_t started = restarts();
        const std::vector<uint32_t> playbacks = server.Playbacks();
        ASSERT_EQ(playbacks.size(), 2u);
        ASSERT_TRUE(server.EndPlayback(playbacks.front()));
        EXPECT_TRUE(WaitFor([&] { return restarts() > started && heard(true, true); }))
            << "the output did not come back: " << levels() << "\n"
            << ReadFile(log);

        // An output's channel settings opened and closed with OK (the Enter key), after `caption` was typed
        // into the caption field (which the pointer gives the focus; the dialog gives it to OK) when not empty.
        const auto settings = [&](int gearX, const std::string &caption, const std::string &name) {
            click(gearX, kGearY);
            ASSERT_TRUE(WaitFor([&] { return PopupMenuShown(pid); })) << "the output's menu did not open";
            RunProcess({"xdotool", "key", "Down", "Return"});
            ASSERT_TRUE(WaitFor([&] { return ActiveWindowTitle() == "Audio channel configuration"; }));
            if (!caption.empty()) {
                RunProcess({"xdotool", "getactivewindow", "mousemove", "--window", "%1", "60", "45", "click", "1"});
                RunProcess({"xdotool", "key", "ctrl+a"});
                RunProcess({"xdotool", "type", caption});
            }
            shot(name);
            RunProcess({"xdotool", "key", "Return"});
            ASSERT_TRUE(WaitFor([&] { return ActiveWindowTitle() != "Audio channel configuration"; }))
                << "the dialog did not close";
        };
        const auto initsOf = [&](const std::string &caption) {
            const std::string text = ReadFile(log), line = "try to init output " + caption + " with";
            size_t count = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++count;
            return count;
        };
        // The second output's (mono on the right channel), taken as they are: it plays on as it was. Then the
        // first output's, its caption typed anew: it starts anew, and it alone (the second's OK was handled
        // before the first's menu could open).
        started = restarts();
        const size_t secondInits = initsOf("Second");
        settings(kSecondGearX, "", "settings-unchanged");
        settings(kMainGearX, "Main out", "settings");
        EXPECT_TRUE(WaitFor([&] { return restarts() > started && heard(true, true); }))
            << "the output did not start anew: " << levels() << "\n"
            << ReadFile(log);
        EXPECT_EQ(restarts(), started + 1) << ReadFile(log);
        EXPECT_EQ(initsOf("Second"), secondInits) << "OK without a change restarted the second output";
        EXPECT_EQ(initsOf("Main out"), 1u);

        int exitCode = -1;
        if (c.bySignalWithMenuOpen) {
            click(kSecondGearX, kGearY);
            ASSERT_TRUE(WaitFor([&] { return PopupMenuShown(pid); })) << "the output's menu did not open";
            shot("menu");
            exitCode = program.Stop(SIGTERM);
        } else {
            RunProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quenbar [|]",
                        "windowactivate", "--sync"});
            RunProcess({"xdotool", "key", "alt+F4"});
            ASSERT_TRUE(WaitFor([&] { return ActiveWindowTitle() == "Really?"; })) << "no question on closing";
            RunProcess({"xdotool", "key", "Return"});
            exitCode = program.Stop(0, std::chrono::seconds(30));
        }
        parec.Stop(SIGINT);
        EXPECT_EQ(exitCode, 0) << ReadFile(out / "stderr.txt") << "\n" << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("app::OnExit: at end of OnExit .. Bye!"), std::string::npos);
        // Both routes, in the order they were ticked last.
        EXPECT_NE(ReadFile(config).find("[routes/jplayer_1/devices]\n0=1\n1=0\n"), std::string::npos)
            << ReadFile(config);
    }
}
