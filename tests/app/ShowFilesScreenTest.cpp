// The whole program on a desktop with a window manager, with a show it may not write (the file, or its
// folder): it says so when the show opens, and the operator's quit gives the reason in a box and leaves
// the show open, so that nothing is lost without a word.
#include "ProgramRun.h"
#include "TestSupport.h"
#include "show/Eventset.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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

} // namespace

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
