#include "app/QuenbarApp.h"
#include "app/WorkerThreads.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

wxString ExecutableFolder(const char* argv0)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    wxString file = length > 0 ? wxString::FromUTF8(path, length) : wxString::FromUTF8(argv0);
    return file.BeforeLast('/');
}

} // namespace

int main(int argc, char** argv)
{
    // The switches are handled before the toolkit needs a display, so they work from any terminal.
    switch (HandleCommandLine(argc, argv, ExecutableFolder(argv[0]))) {
    case CommandLineResult::Exit:
        return 0;
    case CommandLineResult::Error:
        return 1;
    case CommandLineResult::Continue:
        break;
    }
    // Plug-in editors live in X11 windows; under Wayland the program runs on XWayland.
    setenv("GDK_BACKEND", "x11", 0);
    const int status = wxEntry(argc, argv);
    // Workers still ending (a lookup, an analysis, a scan) go before the program's statics do.
    WaitForWorkerThreads(std::chrono::seconds(5));
    return status;
}
