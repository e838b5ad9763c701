// The whole program on a desktop with a window manager, driven by keys as an operator would through a
// short show: start, add modules, open the mixer and the preferences, play, quit. The
// terminal stays quiet: no toolkit complaint reaches standard error.
#include "ProgramRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace testsupport;

namespace {

// What the toolkit libraries print when the program hands them something they refuse.
std::vector<std::string> ToolkitComplaints(const std::string& errors)
{
    static const std::regex complaint(
        R"((\b(Gtk|Gdk|GdkPixbuf|GLib|GLib-GObject|GLib-GIO|Pango|Atk)-(CRITICAL|WARNING) )|drawing failure)");
    std::vector<std::string> found;
    for (const std::string& line : SplitLines(errors))
        if (std::regex_search(line, complaint))
            found.push_back(line);
    return found;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(ToolkitComplaints, OnlyTheToolkitsOwnMessagesCount)
{
    const std::string errors = "\n(quenbar:1): Gtk-CRITICAL **: 19:47:57.104: gtk_distribute_natural_allocation: "
                               "assertion 'extra_space >= 0' failed\n"
                               "(quenbar:1): Gtk-WARNING **: 20:00:01.000: drawing failure for widget 'wxPizza': "
                               "invalid matrix (not invertible)\n"
                               "(quenbar:1): Pango-CRITICAL **: pango_font_description_set_size: assertion failed\n"
                               "(quenbar:1): GLib-GObject-WARNING **: invalid cast\n"
                               "(quenbar:1): dconf-WARNING **: failed to commit changes to dconf\n"
                               "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM\n";
    EXPECT_EQ(ToolkitComplaints(errors).size(), 4u) << Joined(ToolkitComplaints(errors));
    EXPECT_TRUE(ToolkitComplaints("A Gtk-less line\n").empty());
}

class QuietTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        QB_REQUIRE_DISPLAY();
        QB_REQUIRE_PULSE();
        // A null sink of its own, so that other tests are not heard here.
        const ProcessResult loaded = RunProcess(
            {"pactl", "load-module", "module-null-sink", "sink_name=qbr_quiet_" + std::to_string(getpid()), "rate=48000"});
        ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
        sinkModule = loaded.out.substr(0, loaded.out.find_first_of("\r\n"));

        const std::string documents = home / "Quenbar";
        std::filesystem::create_directories(documents);
        std::filesystem::copy(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata", documents,
                              std::filesystem::copy_options::recursive);
        oscPort = FreeUdpPort();
        feedbackPort = FreeUdpPort();
        // The meta-data collector looks tracks up at a local port where nothing listens.
        WriteFile(home / ".config/Quenbar5.conf",
                  "path_vst=/nonexistent/vst\nlastset=" + documents + "/sample.eventset" +
                      "\ncatalogue_address=http://127.0.0.1:" + std::to_string(FreeTcpPort()) +
                      "\nosc_enable=1\nosc_port=" + std::to_string(oscPort) + "\n[osctargets/0]\nhost=127.0.0.1\nport=" +
                      std::to_string(feedbackPort) + "\nactive=1\n");
    }
    void TearDown() override
    {
        if (!sinkModule.empty())
            RunProcess({"pactl", "unload-module", sinkModule});
    }

    // The program's visible windows whose title matches `name`.
    std::vector<std::string> Windows(pid_t pid, const std::string& name)
    {
        return SplitLines(
            RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name})
                .out);
    }
    std::string ActiveTitle()
    {
        const ProcessResult r = RunProcess({"xdotool", "getactivewindow", "getwindowname"});
        return r.exitCode == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
    }
    // Keys pressed in `window` after bringing it to the front.
    void Keys(const std::string& window, const std::vector<std::string>& keys)
    {
        std::vector<std::string> argv = {"xdotool", "windowactivate", "--sync", window, "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        RunProcess(argv);
    }
    size_t LoadedModules() const
    {
        const std::string log = ReadFile(home / ".local/share/Quenbar/Quenbar.log");
        size_t count = 0;
        for (size_t at = log.find("Loaded module '"); at != std::string::npos; at = log.find("Loaded module '", at + 1))
            ++count;
        return count;
    }
    // A window's place on the screen (its own area, without the window manager's frame), as the X server has it.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry Placed(const std::string& window)
    {
        Geometry g;
        const std::string info = RunProcess({"xwininfo", "-id", window}).out;
        std::smatch m;
        if (std::regex_search(info, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")))
            g.x = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")))
            g.y = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Width:\s+(\d+))")))
            g.width = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Height:\s+(\d+))")))
            g.height = std::stoi(m[1]);
        return g;
    }
    static std::string Text(const Geometry& g)
    {
        return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
               std::to_string(g.height);
    }
    void Screenshot(const std::string& name)
    {
        RunProcess({"import", "-window", "root", ArtifactsDir() + "/" + name});
    }

    TempDir home;
    std::string sinkModule;
    int oscPort = 0;
    int feedbackPort = 0;
};

} // namespace

TEST_F(QuietTerminal, AShortShowLeavesNoToolkitMessagesOnTheTerminal)
{
    TempDir out;
    BackgroundProcess dump({"oscdump", "-L", std::to_string(feedbackPort)}, {}, out.path());
    Environment env = ProgramEnvironment(home.path());
    env["PULSE_SINK"] = "qbr_quiet_" + std::to_string(getpid());
    TempDir programOut;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, env, programOut.path());
    const pid_t pid = program.pid();
    const auto errors = [&] { return ReadFile(programOut / "stderr.txt"); };

    std::string main;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto found = Windows(pid, "^Quenbar [|] sample[.]eventset$");
            main = found.empty() ? std::string() : found[0];
            return !main.empty();
        },
        std::chrono::seconds(40)))
        << errors();
    ASSERT_TRUE(WaitFor([&] { return LastOscString(ReadFile(out / "stdout.txt"), "/pplayer_1/led_playing") == "0"; },
                        std::chrono::seconds(20)));
    // Without a stored place the window opens centred on the 1920x1080 screen, not with its menu bar in the
    // screen's top left corner (the window manager's title bar adds to the top only).
    Geometry window;
    EXPECT_TRUE(WaitFor([&] {
        window = Placed(main);
        const int right = 1920 - (window.x + window.width);
        const int bottom = 1080 - (window.y + window.height);
        return window.width > 0 && std::abs(window.x - right) <= 20 && window.y >= bottom &&
               window.y - bottom <= 60;
    })) << Text(window);

    // One more list player, button player and broadcaster: File menu, "Add module", the entry, and the
    // proposed title accepted.
    for (int entry : {0, 1, 3}) {
        SCOPED_TRACE(entry);
        const size_t before = LoadedModules();
        std::vector<std::string> keys = {"alt+q", "Down", "Down", "Down", "Down", "Right"};
        keys.insert(keys.end(), entry, "Down");
        keys.push_back("Return");
        Keys(main, keys);
        ASSERT_TRUE(WaitFor([&] { return ActiveTitle() == "Module title"; })) << ActiveTitle();
        RunProcess({"xdotool", "key", "Return"});
        ASSERT_TRUE(WaitFor([&] { return LoadedModules() == before + 1; }));
    }

    // The mixer by its menu accelerator, then the preferences, closed again.
    Keys(main, {"alt+m"});
    std::vector<std::string> mixer;
    EXPECT_TRUE(WaitFor([&] { return !(mixer = Windows(pid, "^Audio mixer$")).empty(); }));
    if (!mixer.empty()) {
        // It opens over the window's module area, below the menu bar (25 pixels high here).
        const Geometry at = Placed(mixer[0]);
        window = Placed(main);
        EXPECT_GE(at.y, window.y + 25) << "mixer " << Text(at) << " main window " << Text(window);
        EXPECT_GE(at.x, window.x) << "mixer " << Text(at) << " main window " << Text(window);
        EXPECT_LT(at.y, window.y + window.height) << "mixer " << Text(at) << " main window " << Text(window);
    }
    Keys(main, {"shift+ctrl+s"});
    std::vector<std::string> preferences;
    ASSERT_TRUE(WaitFor([&] { return !(preferences = Windows(pid, "Preferences$")).empty(); }));
    Screenshot("quiet-terminal-session.png");
    Keys(preferences[0], {"alt+F4"});
    EXPECT_TRUE(WaitFor([&] { return ActiveTitle() == "Quenbar | sample.eventset"; })) << ActiveTitle();

    // A track plays in the first list player.
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(oscPort), "/pplayer_1/next"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return LastOscString(ReadFile(out / "stdout.txt"), "/pplayer_1/led_playing") == "1"; }));
    EXPECT_TRUE(WaitFor([&] { return LastOscString(ReadFile(out / "stdout.txt"), "/pplayer_1/led_playing") == "0"; }));

    // Quit through the window's close key and the confirmation.
    Keys(main, {"alt+F4"});
    ASSERT_TRUE(WaitFor([&] { return !Windows(pid, "^Really[?]$").empty(); }));
    Keys(Windows(pid, "^Really[?]$")[0], {"Return"});
    EXPECT_TRUE(WaitFor([&] { return !program.Running(); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.Stop(SIGTERM), 0) << errors();

    EXPECT_EQ(Joined(ToolkitComplaints(errors())), "");
}
