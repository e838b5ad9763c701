// Test-loads one VST plug-in file for the program's scan, in a process of its own, so that a plug-in
// that crashes or hangs takes only this process with it.
//   quenbar-vstprobe FILE [SECONDS]
// Prints "ok", then one line each: effect name, VST version, vendor, instrument (0/1), editor (0/1);
// or "error" and the engine's error code. Exits after SECONDS (default 30) whatever the plug-in does.
#include <bass.h>
#include <bass_vst.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Line(const char *text)
{
    std::string line = text ? text : "";
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    // Never outlive the program that asked, nor the time it gave.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    alarm(static_cast<unsigned>(seconds > 0 ? seconds : 30));
    // A plug-in that crashes this process is what it is here for: that leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const DWORD handle = BASS_VST_ChannelSetDSP(0, argv[1], 0, 0);
    if (!handle) {
        std::printf("error\n%d\n", BASS_ErrorGetCode());
        std::fflush(stdout);
        return 0;
    }
    BASS_VST_INFO info;
    if (!BASS_VST_GetInfo(handle, &info)) {
        std::printf("error\n%d\n", BASS_ErrorGetCode());
        std::fflush(stdout);
        return 0;
    }
    std::printf("ok\n%s\n%u\n%s\n%u\n%u\n", Line(info.effectName).c_str(), info.effectVstVersion,
                Line(info.vendorName).c_str(), info.isInstrument ? 1u : 0u, info.hasEditor ? 1u : 0u);
    std::fflush(stdout);
    BASS_VST_ChannelRemoveDSP(0, handle);
    // Plug-ins may leave threads behind; the answer is out, so leave at once.
    std::_Exit(0);
}
