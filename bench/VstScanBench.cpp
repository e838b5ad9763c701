// Wall time of a full VST scan of Debian's plug-in folder: every file test-loaded by a probe process.
// Run it on two cores with: taskset -c 0,1 build/bench-bin/vst_scan_bench
#include "app/QuenbarApp.h"
#include "effects/VstScan.h"

#include <benchmark/benchmark.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Scans the folder once with an empty blacklist and waits until no plug-in is still marked as
// untested. ScanVSTPlugins starts the work, and the results come back as events that
// OnPluginTestResult handles on this thread. The configuration lives in a temporary file for the
// run.
void BM_ScanDebianFolder(benchmark::State &state)
{
    static wxInitializer init;
    wxLog::EnableLogging(false);
    const wxString store = wxString::FromUTF8(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/quenbar-vst-bench.conf";
    delete wxConfigBase::Set(new wxFileConfig("Quenbar5", "Pellwick", store, wxString(), wxCONFIG_USE_LOCAL_FILE));
    PellwickWXApp &app = wxGetApp();
    app.m_vstFolder = "/usr/lib/vst";
    SetVstProbeProgram(QUENBAR_VST_PROBE);
    wxTheApp->Bind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
    int files = 0, usable = 0;
    for (auto _ : state) {
        // Entries kept from an earlier scan could spare files their test and shorten the time.
        wxConfigBase::Get()->DeleteGroup("/BlacklistVST");
        files = ScanVSTPlugins(nullptr);
        for (;;) {
            // No event loop runs here, so the results are dispatched by hand; without this the
            // wait would never end.
            wxTheApp->ProcessPendingEvents();
            bool pending = false;
            for (const availablePlugin &entry : app.m_vstPlugins)
                pending = pending || entry.status == "Test not completed";
            if (!pending)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (const availablePlugin &entry : app.m_vstPlugins)
        usable += entry.usable ? 1 : 0;
    state.counters["files"] = files;
    state.counters["usable"] = usable;
    wxTheApp->Unbind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
    // The configuration object goes before its file, because wxFileConfig can write unsaved
    // changes when it is destroyed.
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(store);
}

BENCHMARK(BM_ScanDebianFolder)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
