// What a stored docking layout that names many panes which do not exist costs when a show is loaded:
// the docking manager given the layout as stored, against the layout reduced to the panes that exist
// first (as loading does). Run under a display (xvfb-run).
#include "show/Eventset.h"

#include <benchmark/benchmark.h>

#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/panel.h>

#include <memory>
#include <vector>

namespace {

constexpr int kRealPanes = 10;

struct Window {
    Window()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "layout bench");
        manager.SetManagedWindow(frame);
        for (int i = 0; i < kRealPanes; ++i) {
            const wxString name = wxString::Format("module_%d", i);
            manager.AddPane(new wxPanel(frame), wxAuiPaneInfo().Name(name).Caption(name).Left());
            names.push_back(name);
        }
    }
    ~Window()
    {
        manager.UnInit();
        frame->Destroy();
    }
    wxFrame* frame;
    wxAuiManager manager;
    std::vector<wxString> names;
};

wxString LayoutWithMissingPanes(int missing)
{
    wxString layout = "layout2|";
    for (int i = 0; i < missing; ++i)
        layout += wxString::Format("name=missing_%d;caption=Missing;dir=2;layer=0;row=0;pos=%d|", i, i);
    for (int i = 0; i < kRealPanes; ++i)
        layout += wxString::Format("name=module_%d;caption=Module;dir=4|", i);
    return layout + "dock_size(4,0,0)=200|";
}

void AsStored(benchmark::State& state)
{
    Window window;
    const wxString layout = LayoutWithMissingPanes(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(window.manager.LoadPerspective(layout, false));
    state.counters["layout_kB"] = layout.length() / 1024.0;
}

void ReducedFirst(benchmark::State& state)
{
    Window window;
    const wxString layout = LayoutWithMissingPanes(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(window.manager.LoadPerspective(KeepKnownLayoutPanes(layout, window.names), false));
    state.counters["layout_kB"] = layout.length() / 1024.0;
}

BENCHMARK(AsStored)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReducedFirst)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx(argc, argv);
    if (!wx.IsOk())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
