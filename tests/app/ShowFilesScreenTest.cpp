// The whole program on a desktop with a window manager, with a show it may not write (the file, or its
// folder, from the start or from some moment of the session on): it says so when the show opens or at the
// first save that fails, and the operator's quit gives the reason in a box and closes the show only as the
// operator chooses, so that nothing is lost without a word.
#include "ProgramRun.h"
#include "TestSupport.h"
#include "show/Eventset.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The program's visible windows whose title matches `name`.
std::vector<std::string> Windows(pid_t pid, const std::string& name)
{
    return SplitLines(
        RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name}).out);
}

void Keys(const std::string& window, const std::vector<std::string>& keys)
{
    std::vector<std::string> argv = {"xdotool", "windowactivate", "--sync", window, "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    RunProcess(argv);
}

// The program's command line with `file` (or its folder) read-only for it. Permissions do not hold a
// superuser back: it then gets a read-only mount of its own.
std::vector<std::string> ReadOnlyRun(const std::string& file, bool folder)
{
    const std::string dir = fs::path(file).parent_path();
    if (geteuid() != 0) {
        chmod((folder ? dir : file).c_str(), folder ? 0555 : 0444);
        return {QUENBAR_EXECUTABLE};
    }
    const std::string script = folder ? "mount --bind \"$1\" \"$1\" && mount --bind \"$2\" \"$2\" && "
                                        "mount -o remount,bind,ro \"$1\" && exec \"$3\""
                                      : "mount --bind \"$2\" \"$2\" && mount -o remount,bind,ro \"$2\" && exec \"$3\"";
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", dir, file, QUENBAR_EXECUTABLE};
}

// The program's command line with `disk` a small disk of its own (a tmpfs in a mount namespace of its own)
// that holds a copy of `show`.
std::vector<std::string> OwnDiskRun(const std::string& show, const std::string& disk)
{
    std::vector<std::string> argv = {"unshare"};
    if (geteuid() != 0)
        argv.insert(argv.end(), {"--user", "--map-root-user"});
    argv.insert(argv.end(), {"--mount", "--propagation", "private", "sh", "-c",
                             "mount -t tmpfs -o size=256k tmpfs \"$1\" && cp \"$2\" \"$1/\" && exec \"$3\"", "sh", disk,
                             show, QUENBAR_EXECUTABLE});
    return argv;
}

// Runs the shell `script` with `argument` as $1 where the program `pid` sees its files.
ProcessResult WhereTheProgramIs(pid_t pid, const std::string& script, const std::string& argument)
{
    std::vector<std::string> argv = {"nsenter", "-t", std::to_string(pid), "-m"};
    if (geteuid() != 0)
        argv.insert(argv.end(), {"-U", "--preserve-credentials"});
    argv.insert(argv.end(), {"sh", "-c", script, "sh", argument});
    return RunProcess(argv);
}

// A folder of a running program's own disk, held open to look at its files once the program has gone.
struct HeldDisk {
    HeldDisk(pid_t pid, const std::string& path)
        : fd(open(("/proc/" + std::to_string(pid) + "/root" + path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~HeldDisk()
    {
        if (fd >= 0)
            close(fd);
    }
    HeldDisk(const HeldDisk&) = delete;
    HeldDisk& operator=(const HeldDisk&) = delete;
    const int fd;
};

} // namespace

// The show's file stops taking writes while the show is open: its disk fills up, or its folder becomes
// read-only. The first save that fails (here the quit's) names the reason in a box and in the information
// bar; cancel keeps the show open, and the next quit closes it only as the operator chooses: saved as
// another file, or closed without saving. The file on the disk is never damaged.
TEST(ShowFiles, AShowThatStopsTakingWritesSaysWhyAtTheFirstFailingSaveAndClosesAsTheOperatorChooses)
{
    const struct {
        const char* name;
        const char* fault; // a shell script; $1 is the show's folder
        const char* reason;
        bool saveElsewhere; // else closed without saving
    } cases[] = {
        {"disk full", "cat /dev/zero > \"$1/filler\"; test -s \"$1/filler\"", "database or disk is full", true},
        {"folder made read-only", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"",
         "its folder is read-only", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        fs::create_directories(home / "disk");
        fs::create_directories(home / "staged");
        fs::create_directories(home / ".config");
        const std::string staged = CreateEventsetFile(wxString::FromUTF8(home / "staged/show")).utf8_string();
        const std::string before = Sqlite(staged, ".dump");
        const std::string show = home / "disk/show.eventset";
        const std::string rescued = home / "rescued.eventset";
        WriteFile(home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nlastset=" + show + "\n");
        const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
        const auto logHas = [&](const std::string& text) { return ReadFile(logPath).find(text) != std::string::npos; };

        TempDir out;
        BackgroundProcess program(OwnDiskRun(staged, home / "disk"), ProgramEnvironment(home.path()), out.path());
        ASSERT_TRUE(WaitForMainWindow(program.pid())) << ReadFile(out / "stderr.txt");
        std::vector<std::string> main;
        ASSERT_TRUE(WaitFor([&] { return !(main = Windows(program.pid(), "show[.]eventset$")).empty(); }));
        const HeldDisk disk(program.pid(), home / "disk");
        ASSERT_GE(disk.fd, 0);
        const std::string onDisk = "/proc/self/fd/" + std::to_string(disk.fd) + "/show.eventset";
        const ProcessResult fault = WhereTheProgramIs(program.pid(), c.fault, home / "disk");
        ASSERT_EQ(fault.exitCode, 0) << fault.err;

        const std::string shots =
            ArtifactsDir() + "/show-files-cannot-save-" + (c.saveElsewhere ? "disk-full" : "folder");
        const auto quit = [&](const std::string& shot) {
            Keys(main[0], {"alt+F4"});
            std::vector<std::string> question;
            EXPECT_TRUE(WaitFor([&] { return !(question = Windows(program.pid(), "^Really[?]$")).empty(); }));
            if (!shot.empty())
                RunProcess({"import", "-window", "root", shot});
            if (!question.empty())
                Keys(question[0], {"Return"});
            std::vector<std::string> error;
            EXPECT_TRUE(WaitFor([&] { return !(error = Windows(program.pid(), "^Error$")).empty(); }))
                << "no box says that the show could not be saved\n"
                << ReadFile(logPath);
            return error.empty() ? std::string() : error[0];
        };
        std::string error = quit("");
        ASSERT_FALSE(error.empty());
        EXPECT_TRUE(logHas("Changes to this eventset cannot be saved into " + show + ": " + c.reason))
            << ReadFile(logPath);
        RunProcess({"import", "-window", "root", shots + ".png"});
        // Cancel, the box's default: the show stays open, and the information bar says why.
        Keys(error, {"Return"});
        EXPECT_TRUE(WaitFor([&] { return Windows(program.pid(), "^Error$").empty(); }));
        EXPECT_TRUE(WaitFor(
            [&] { return logHas("main::closeEventset: " + show + " stays open because it could not be saved"); }));
        ASSERT_TRUE(program.Running());

        // The information bar shows behind the next question.
        error = quit(shots + "-kept-open.png");
        ASSERT_FALSE(error.empty());
        if (c.saveElsewhere) {
            Keys(error, {"alt+s"});
            std::vector<std::string> chooser;
            ASSERT_TRUE(WaitFor([&] { return !(chooser = Windows(program.pid(), "^Save eventset as")).empty(); }));
            Keys(chooser[0], {"ctrl+a"});
            RunProcess({"xdotool", "type", "--delay", "5", rescued});
            RunProcess({"xdotool", "key", "Return"});
        } else {
            Keys(error, {"alt+w"});
        }
        EXPECT_TRUE(WaitFor([&] { return !program.Running(); }, std::chrono::seconds(30))) << ReadFile(logPath);
        EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");

        // The file on the disk is as it was.
        fs::copy_file(onDisk, out / "after.eventset");
        EXPECT_EQ(Sqlite(out / "after.eventset", ".dump"), before);
        if (c.saveElsewhere) {
            EXPECT_TRUE(logHas("main::closeEventset: saved as " + rescued)) << ReadFile(logPath);
            EXPECT_EQ(Sqlite(rescued, "SELECT count(*) FROM modules WHERE type='metacollector';"), "1\n");
            EXPECT_NE(ReadFile(home / ".config/Quenbar5.conf").find("lastset=" + rescued + "\n"), std::string::npos);
        } else {
            EXPECT_TRUE(logHas("main::closeEventset: the changes to " + show + " were not saved, as the user chose"))
                << ReadFile(logPath);
        }
    }
}

// "Save eventset as" makes the new file the show to open next time at once: the program killed right after
// (a crash, a power loss) opens that file again, not the show it came from.
TEST(ShowFiles, AShowSavedUnderANewNameIsTheOneThatOpensAfterACrash)
{
    TempDir home;
    fs::create_directories(home / "shows");
    fs::create_directories(home / ".config");
    const std::string first = CreateEventsetFile(wxString::FromUTF8(home / "shows/first")).utf8_string();
    const std::string second = home / "shows/second.eventset";
    const std::string config = home / ".config/Quenbar5.conf";
    WriteFile(config, "path_vst=/nonexistent/vst\nlastset=" + first + "\n");
    const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
    // The open show's name in the main window's title.
    const auto shown = [](pid_t pid) {
        const std::vector<std::string> windows = Windows(pid, "[|] (first|second)[.]eventset$");
        return windows.empty() ? std::string() : RunProcess({"xdotool", "getwindowname", windows[0]}).out;
    };

    {
        TempDir out;
        BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
        ASSERT_TRUE(WaitForMainWindow(program.pid())) << ReadFile(out / "stderr.txt");
        std::vector<std::string> main;
        ASSERT_TRUE(WaitFor([&] { return !(main = Windows(program.pid(), "[|] first[.]eventset$")).empty(); }));
        // The program's menu (Alt and its letter), "Save eventset as", the new path typed into the file dialog.
        Keys(main[0], {"alt+q", "s"});
        std::vector<std::string> chooser;
        ASSERT_TRUE(WaitFor([&] { return !(chooser = Windows(program.pid(), "^Save eventset as")).empty(); }));
        Keys(chooser[0], {"ctrl+a"});
        RunProcess({"xdotool", "type", "--delay", "5", second});
        RunProcess({"xdotool", "key", "Return"});
        EXPECT_TRUE(WaitFor([&] { return shown(program.pid()) == "Quenbar | second.eventset\n"; }))
            << shown(program.pid()) << ReadFile(logPath);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(config).find("lastset=" + second + "\n") != std::string::npos; }))
            << ReadFile(config);
        program.Stop(SIGKILL);
    }
    // The show was saved into the new file before the crash.
    EXPECT_EQ(Sqlite(second, "SELECT count(*) FROM variables WHERE name='layout';"
                             "SELECT count(*) FROM modules WHERE type='metacollector';"),
              "1\n1\n");

    TempDir out;
    BackgroundProcess again({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
    ASSERT_TRUE(WaitForMainWindow(again.pid())) << ReadFile(out / "stderr.txt");
    EXPECT_TRUE(WaitFor([&] { return !shown(again.pid()).empty(); }));
    EXPECT_EQ(shown(again.pid()), "Quenbar | second.eventset\n");
    EXPECT_EQ(again.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(out / "stderr.txt");
}

TEST(ShowFiles, AReadOnlyShowIsNamedWhenItOpensAndAQuitKeepsItOpenWithTheReason)
{
    const struct {
        const char* name;
        bool folder;
        const char* reason;
    } cases[] = {{"read-only file", false, "the file is read-only"},
                 {"read-only folder", true, "its folder is read-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        fs::create_directories(home / "shows");
        fs::create_directories(home / ".config");
        const std::string show = CreateEventsetFile(wxString::FromUTF8(home / "shows/locked")).utf8_string();
        WriteFile(home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nlastset=" + show + "\n");
        const std::string before = Sqlite(show, ".dump");
        const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
        const auto logHas = [&](const std::string& text) { return ReadFile(logPath).find(text) != std::string::npos; };

        TempDir out;
        BackgroundProcess program(ReadOnlyRun(show, c.folder), ProgramEnvironment(home.path()), out.path());
        ASSERT_TRUE(WaitForMainWindow(program.pid())) << ReadFile(out / "stderr.txt");
        EXPECT_TRUE(WaitFor([&] {
            return logHas("Changes to this eventset cannot be saved into " + show + ": " + c.reason);
        })) << ReadFile(logPath);
        std::vector<std::string> main;
        ASSERT_TRUE(WaitFor([&] { return !(main = Windows(program.pid(), "locked[.]eventset$")).empty(); }));

        // Quit as the operator does: the close key and Yes to the question.
        Keys(main[0], {"alt+F4"});
        std::vector<std::string> question;
        ASSERT_TRUE(WaitFor([&] { return !(question = Windows(program.pid(), "^Really[?]$")).empty(); }));
        Keys(question[0], {"Return"});
        std::vector<std::string> error;
        ASSERT_TRUE(WaitFor([&] { return !(error = Windows(program.pid(), "^Error$")).empty(); }))
            << "no box says that the show could not be saved\n"
            << ReadFile(logPath);
        RunProcess({"import", "-window", "root",
                    ArtifactsDir() + "/show-files-" + std::string(c.folder ? "folder" : "file") + "-read-only.png"});
        Keys(error[0], {"Return"});
        EXPECT_TRUE(WaitFor([&] { return Windows(program.pid(), "^Error$").empty(); }));
        EXPECT_TRUE(WaitFor([&] {
            return logHas("main::closeEventset: " + show + " stays open because it could not be saved");
        })) << ReadFile(logPath);
        EXPECT_TRUE(program.Running());
        EXPECT_FALSE(Windows(program.pid(), "locked[.]eventset$").empty()) << "the show is still open";

        // A close that cannot be refused ends the program; the file is as it was.
        EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(out / "stderr.txt");
        EXPECT_TRUE(logHas("main::closeEventset: the changes to " + show + " were not saved"));
        EXPECT_EQ(Sqlite(show, ".dump"), before);
        if (geteuid() != 0)
            chmod((c.folder ? fs::path(show).parent_path().string() : show).c_str(), c.folder ? 0755 : 0644);
    }
}

// The program started a second time on the show the first one has open (its launcher clicked twice): the
// second says which program has the show and opens it read-only, and never writes it, even when it is
// closed last. A program that died lets go of the show: the next start opens it as usual.
TEST(ShowFiles, ASecondProgramOnTheSameShowOpensItReadOnlyAndNeverWritesIt)
{
    TempDir home;
    fs::create_directories(home / "shows");
    fs::create_directories(home / ".config");
    const std::string show = CreateEventsetFile(wxString::FromUTF8(home / "shows/show")).utf8_string();
    WriteFile(home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nlastset=" + show + "\n");
    const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
    const auto logHas = [&](const std::string& text) { return ReadFile(logPath).find(text) != std::string::npos; };
    const auto lockHolder = [&] { return ReadFile(show + ".lock").substr(0, ReadFile(show + ".lock").find('\n')); };

    TempDir firstOut;
    BackgroundProcess first({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), firstOut.path());
    ASSERT_TRUE(WaitForMainWindow(first.pid())) << ReadFile(firstOut / "stderr.txt");
    ASSERT_TRUE(WaitFor([&] { return !Windows(first.pid(), "[|] show[.]eventset$").empty(); }));
    EXPECT_EQ(lockHolder(), std::to_string(first.pid()));

    TempDir secondOut;
    BackgroundProcess second({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), secondOut.path());
    std::vector<std::string> box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Windows(second.pid(), "^Eventset open in another Quenbar$")).empty(); },
                        std::chrono::seconds(60)))
        << "the second program does not say that the show is open in the first\n"
        << ReadFile(logPath);
    EXPECT_TRUE(logHas("The eventset " + show + " is open in another Quenbar (process " +
                       std::to_string(first.pid()) + " of user "))
        << ReadFile(logPath);
    RunProcess({"import", "-window", "root", ArtifactsDir() + "/show-files-open-in-another-quenbar.png"});
    Keys(box[0], {"alt+r"});
    ASSERT_TRUE(WaitForMainWindow(second.pid())) << ReadFile(secondOut / "stderr.txt");
    ASSERT_TRUE(WaitFor([&] { return !Windows(second.pid(), "[|] show[.]eventset [(]read-only[)]$").empty(); }));
    RunProcess({"import", "-window", "root", ArtifactsDir() + "/show-files-opened-read-only.png"});
    EXPECT_EQ(lockHolder(), std::to_string(first.pid()));

    // The first closes and saves; what it saved last (here renamed on its behalf) is what the file keeps
    // when the second closes after it.
    EXPECT_EQ(first.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(firstOut / "stderr.txt");
    Sqlite(show, "UPDATE jinglegroups SET groupname='Saved by the first' WHERE type='pplayer';");
    const std::string saved = Sqlite(show, ".dump");
    EXPECT_EQ(second.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(secondOut / "stderr.txt");
    EXPECT_EQ(Sqlite(show, ".dump"), saved);
    EXPECT_TRUE(logHas("SaveEventSet: " + show + " is open read-only; nothing is written into it"));

    // A program killed leaves its lock file behind; the next start opens the show all the same.
    {
        TempDir out;
        BackgroundProcess killed({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
        ASSERT_TRUE(WaitForMainWindow(killed.pid())) << ReadFile(out / "stderr.txt");
        ASSERT_TRUE(WaitFor([&] { return !Windows(killed.pid(), "[|] show[.]eventset$").empty(); }));
        killed.Stop(SIGKILL);
        EXPECT_EQ(lockHolder(), std::to_string(killed.pid()));
    }
    TempDir out;
    BackgroundProcess next({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
    ASSERT_TRUE(WaitForMainWindow(next.pid())) << ReadFile(out / "stderr.txt");
    EXPECT_TRUE(WaitFor([&] { return !Windows(next.pid(), "[|] show[.]eventset$").empty(); })) << ReadFile(logPath);
    EXPECT_TRUE(Windows(next.pid(), "^Eventset open in another Quenbar$").empty());
    EXPECT_EQ(lockHolder(), std::to_string(next.pid()));
    EXPECT_EQ(next.Stop(SIGTERM, std::chrono::seconds(30)), 0) << ReadFile(out / "stderr.txt");
    EXPECT_FALSE(FileExists(show + ".lock"));
}

// On the desktop: "Save eventset as" onto a full disk names the reason in a box and leaves nothing there;
// the show's file removed while it is open is written anew at closing, and a box says so.
TEST(ShowFiles, SaveAsOntoAFullDiskAndAShowFileRemovedWhileOpenAreSaidInBoxes)
{
    TempDir home;
    fs::create_directories(home / "disk");
    fs::create_directories(home / "staged");
    fs::create_directories(home / ".config");
    const std::string staged = CreateEventsetFile(wxString::FromUTF8(home / "staged/show")).utf8_string();
    const std::string show = home / "disk/show.eventset";
    WriteFile(home / ".config/Quenbar5.conf", "path_vst=/nonexistent/vst\nlastset=" + show + "\n");
    const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";

    TempDir out;
    BackgroundProcess program(OwnDiskRun(staged, home / "disk"), ProgramEnvironment(home.path()), out.path());
    ASSERT_TRUE(WaitForMainWindow(program.pid())) << ReadFile(out / "stderr.txt");
    std::vector<std::string> main;
    ASSERT_TRUE(WaitFor([&] { return !(main = Windows(program.pid(), "show[.]eventset$")).empty(); }));
    const HeldDisk disk(program.pid(), home / "disk");
    ASSERT_GE(disk.fd, 0);
    const auto listed = [&] { return WhereTheProgramIs(program.pid(), "ls \"$1\"", home / "disk").out; };
    ASSERT_EQ(WhereTheProgramIs(program.pid(), "cat /dev/zero > \"$1/filler\"; test -s \"$1/filler\"", home / "disk")
                  .exitCode,
              0);

    Keys(main[0], {"alt+q", "s"});
    std::vector<std::string> chooser;
    ASSERT_TRUE(WaitFor([&] { return !(chooser = Windows(program.pid(), "^Save eventset as")).empty(); }));
    Keys(chooser[0], {"ctrl+a"});
    RunProcess({"xdotool", "type", "--delay", "5", home / "disk/copy"});
    RunProcess({"xdotool", "key", "Return"});
    std::vector<std::string> error;
    ASSERT_TRUE(WaitFor([&] { return !(error = Windows(program.pid(), "^Error$")).empty(); })) << ReadFile(logPath);
    RunProcess({"import", "-window", "root", ArtifactsDir() + "/show-files-save-as-disk-full.png"});
    EXPECT_NE(ReadFile(logPath).find("The eventset could not be saved as " + home / "disk/copy.eventset" +
                                     ": the disk is full"),
              std::string::npos)
        << ReadFile(logPath);
    Keys(error[0], {"Return"});
    EXPECT_TRUE(WaitFor([&] { return Windows(program.pid(), "^Error$").empty(); }));
    EXPECT_EQ(listed(), "filler\nshow.eventset\nshow.eventset.lock\n");

    // Room again, and the show's file removed: the quit writes it anew and says so.
    ASSERT_EQ(WhereTheProgramIs(program.pid(), "rm \"$1/filler\" \"$1/show.eventset\"", home / "disk").exitCode, 0);
    Keys(main[0], {"alt+F4"});
    std::vector<std::string> question;
    ASSERT_TRUE(WaitFor([&] { return !(question = Windows(program.pid(), "^Really[?]$")).empty(); }));
    Keys(question[0], {"Return"});
    std::vector<std::string> warning;
    ASSERT_TRUE(WaitFor([&] { return !(warning = Windows(program.pid(), "^Warning$")).empty(); })) << ReadFile(logPath);
    RunProcess({"import", "-window", "root", ArtifactsDir() + "/show-files-written-anew.png"});
    Keys(warning[0], {"Return"});
    EXPECT_TRUE(WaitFor([&] { return !program.Running(); }, std::chrono::seconds(30))) << ReadFile(logPath);
    EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
    const std::string onDisk = "/proc/self/fd/" + std::to_string(disk.fd) + "/show.eventset";
    ASSERT_TRUE(FileExists(onDisk));
    fs::copy_file(onDisk, out / "after.eventset");
    EXPECT_EQ(Sqlite(out / "after.eventset", "SELECT count(*) FROM variables WHERE name='layout';"
                                             "SELECT count(*) FROM modules WHERE type='metacollector';"),
              "1\n1\n");
}
