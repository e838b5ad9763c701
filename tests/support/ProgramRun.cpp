/*
 * Runs the program under test as a process of its own, looks at its windows from outside through
 * xdotool, and prepares the files it is to find. RunProgramUntilShown joins the first two: it
 * starts the program, waits for the main window, hands the pid to the callback, then stops the
 * program and collects its exit code and errors. The window functions use the DISPLAY of the test
 * process, so both must be on the same display.
 */
#include "ProgramRun.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <signal.h>

namespace testsupport {

Environment ProgramEnvironment(const std::string& home)
{
    // kUnset takes a variable out of what the child inherits. LC_ALL and LANGUAGE have to go
    // because they would outrank LANG.
    return {{"HOME", home},          {"XDG_CONFIG_HOME", kUnset}, {"XDG_DATA_HOME", kUnset},
            {"LANG", "en_US.UTF-8"}, {"LC_ALL", kUnset},          {"LANGUAGE", kUnset}};
}

bool WaitForMainWindow(pid_t pid)
{
    return WaitFor(
        [&] {
            const ProcessResult r =
                RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                            "^Quenbar( [|] .*)?$", "getwindowgeometry", "%@"},
                           {}, std::chrono::seconds(5));
            // Both sizes need three digits and the width at least 800: 1280x800 passes, while
            // 400x120 matches the pattern but fails the width test and the wait goes on.
            static const std::regex large(R"(Geometry: (\d{3,})x(\d{3,}))");
            std::smatch m;
            return r.exitCode == 0 && std::regex_search(r.out, m, large) && std::stoi(m[1]) >= 800;
        },
        std::chrono::seconds(40));
}

namespace {
// xdotool ends its output with a line end, which would otherwise become part of an id passed on as
// an argument.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}
} // namespace

std::string ActiveWindowId()
{
    return Trimmed(RunProcess({"xdotool", "getactivewindow"}).out);
}

std::string WindowName(const std::string& id)
{
    return id.empty() ? std::string() : Trimmed(RunProcess({"xdotool", "getwindowname", id}).out);
}

bool FindProgramWindow(pid_t pid, const std::string& title, ProgramWindow& where)
{
    const ProcessResult found = RunProcess(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"}, {},
        std::chrono::seconds(5));
    // The search also lists the window that the one named is transient for: each name is looked at again.
    for (const std::string& id : SplitLines(found.out)) {
        // The search reads the title as a regular expression; here it is compared as plain text,
        // with the line end that xdotool prints.
        if (RunProcess({"xdotool", "getwindowname", id}).out != title + "\n")
            continue;
        const std::string geometry = RunProcess({"xdotool", "getwindowgeometry", id}).out;
        const size_t at = geometry.find("Position: ");
        const size_t size = geometry.find("Geometry: ");
        where.id = id;
        // The first window with the right name decides the result. "Position: 40,60" gives x 40
        // and y 60. On false, `where` may already be partly filled.
        return at != std::string::npos && size != std::string::npos &&
               std::sscanf(geometry.c_str() + at, "Position: %d,%d", &where.x, &where.y) == 2 &&
               std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &where.width, &where.height) == 2;
    }
    return false;
}

ProgramRun RunProgramUntilShown(const std::string& executable, const std::string& home,
                                const std::function<void(pid_t)>& during)
{
    TempDir out;
    // Declared after `out`, so the process is gone before its output folder is removed.
    BackgroundProcess program({executable}, ProgramEnvironment(home), out.path());
    ProgramRun run;
    run.shown = WaitForMainWindow(program.pid());
    if (run.shown && during)
        during(program.pid());
    // Stopped whether or not the window showed. The errors are read afterwards, when the program
    // can write no more.
    run.exitCode = program.Stop(SIGTERM);
    run.errors = ReadFile(out / "stderr.txt");
    return run;
}

void AddListPlayerTracks(const std::string& file, const std::string& audioFolder, int tracks,
                         const std::string& midiTrigger)
{
    std::string sql = "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Tracks', -1);"
                      "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Tracks');";
    if (!midiTrigger.empty())
        sql += "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'midi_trigger_next', '" +
               midiTrigger + "');";
    for (int i = 0; i < tracks; ++i) {
        const std::string path = audioFolder + "/t" + std::to_string(i) + ".wav";
        WriteToneWav(path, 1.0);
        sql += "INSERT INTO jingles (type, grouping, grouppos, path, description, pointstart, pointend, tempo) "
               "VALUES ('pplayer', 'Tracks', " + std::to_string(i) + ", '" + path + "', 'Track " + std::to_string(i) +
               "', 0, 0, 0);";
    }
    // The statements run in a single sqlite3 call, once the tone files they name are written.
    Sqlite(file, sql);
}

void PlaceSampleEventset(const std::string& runtimeDir, const std::string& home)
{
    // Without XDG user folders the toolkit takes the home folder as the documents folder.
    const std::string documents = home + "/Quenbar";
    std::filesystem::create_directories(documents);
    std::filesystem::copy_file(runtimeDir + "/sampledata/sample.eventset", documents + "/sample.eventset",
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace testsupport
