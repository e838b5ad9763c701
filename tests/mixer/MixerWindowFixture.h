// The mixer module on a frame of the test display: dummy outputs, buses, the strips, and the toolkit run
// until a state holds.
#pragma once

#include "AudioTestEnvironment.h"
#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/AvailablePlugin.h"
#include "effects/PluginStrip.h"
#include "mixer/AudioMixer.h"
#include "mixer/ChannelDialog.h"
#include "mixer/MixerPrompts.h"
#include "mixer/OutputStrip.h"
#include "mixer/SourceStrip.h"
#include "widgets/Fader.h"
#include "widgets/LevelMeter.h"

#include <bassmix.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/tooltip.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using testsupport::WaitFor;

// Fields not set here keep the defaults of mixerChannelConfig. Callers change single ones
// afterwards, such as `driver` and `uuid` for a device that cannot start.
inline mixerChannelConfig DummyConfig(const wxString &caption, const wxString &channels = "stereo")
{
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = caption;
    config.devicecaption = "Dummy output";
    config.channelconfig = channels;
    config.samplerate = 48000;
    return config;
}

// Carries out queued events and deletions. Further passes give a turn to what an earlier pass
// queued, and the fixed count keeps the call from hanging.
inline void RunPending()
{
    for (int i = 0; i < 3; ++i)
        wxTheApp->ProcessPendingEvents();
}

// Lets the toolkit run until `done` holds or `limit` (scaled) has passed. Between looks it sleeps in
// the event loop until an event comes, at most 10 ms.
template <typename Predicate>
bool RunUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(3))
{
    const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(limit);
    while (!done()) {
        // The deadline is checked after `done`, so a state that already holds counts even with a
        // zero limit.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxTheApp->Yield(true);
        if (done())
            return true;
        // DispatchTimeout needs a loop to run in. With none active, as in a plain test body, the
        // other branch makes one and activates it for this wait alone.
        if (wxEventLoopBase *active = wxEventLoopBase::GetActive()) {
            active->DispatchTimeout(10);
        } else {
            wxEventLoop loop;
            wxEventLoopActivator activate(&loop);
            loop.DispatchTimeout(10);
        }
    }
    return true;
}

// A picture of `window` as shown, for the test artifacts.
inline void SaveScreenshot(wxWindow *window, const char *name)
{
    window->Update();
    wxTheApp->Yield(true);
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    {
        // The scope ends before the conversion below, so the bitmap is no longer selected into the
        // memory DC when it is read.
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    }
    // wxImage keeps its handlers for the whole process and owns them, so the handler is added
    // once.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    bitmap.ConvertToImage().SaveFile(wxString(testsupport::ArtifactsDir()) + "/" + name, wxBITMAP_TYPE_PNG);
}

// Prompts are answered from fields, and each test makes its own mixer. gtest destroys `fx` after
// TearDown, so the windows go while the audio environment still stands.
class MixerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "test");
        asked.clear();
        // `answer` is read when the prompt comes up, so a test can change it between two steps.
        MixerPrompts::ask = [this](const wxString &message, const wxString &caption, long) {
            asked.push_back(caption + ": " + message);
            return answer;
        };
        MixerPrompts::recordingFile = [this](wxWindow *) { return recordingFile; };
    }
    void TearDown() override
    {
        // A test that destroys the mixer itself must set the pointer to null, or it would be
        // destroyed twice.
        if (mixer)
            mixer->Destroy();
        frame->Destroy();
        // Destroy() on a frame only queues its deletion; this carries it out before the fixture
        // goes.
        RunPending();
        // Both hooks are static and outlast the test, so a dialog script or device list left in
        // place would reach the next one.
        qbrAudioDialogConfigChannel::runOverride = nullptr;
        panelHardwareConfig::listDevices = [](bool inputs) { return GetAudioDevices(inputs); };
    }

    // The output goes straight into the app's list, before Init. Tests call this ahead of
    // MakeMixer, so that the new mixer finds it.
    qbrAudioOutput *AddOutput(const wxString &caption, const wxString &channels = "stereo")
    {
        auto *output = new qbrAudioOutput(caption);
        app.m_hardwareOutputs.push_back(output);
        output->Init(DummyConfig(caption, channels), true);
        return output;
    }
    outputVirtual *AddBus(const wxString &caption, const wxString &routeKey)
    {
        auto *bus = new outputVirtual(caption);
        bus->routeKey = routeKey;
        app.AddVirtualOutput(bus);
        return bus;
    }
    audioMixer *MakeMixer()
    {
        mixer = new audioMixer(frame, 1);
        return mixer;
    }
    // The strip type picks the list to search, and `if constexpr` is needed because the two types
    // name their channel differently. Gives null when no strip shows the channel.
    template <typename Strip> Strip *StripOf(mixerChannel *channel)
    {
        for (wxWindow *w :
             std::is_same<Strip, audioMixerPanelOutput>::value ? mixer->OutputStrips() : mixer->SourceStrips()) {
            auto *strip = static_cast<Strip *>(w);
            if constexpr (std::is_same<Strip, audioMixerPanelOutput>::value) {
                if (strip->output == channel)
                    return strip;
            } else if (strip->source == channel) {
                return strip;
            }
        }
        return nullptr;
    }
    // The position travels in the event alone; the control itself is not moved.
    static void Scroll(wxWindow *strip, int id, int position)
    {
        wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, id, position);
        strip->GetEventHandler()->ProcessEvent(event);
    }
    // Setting a control's value from code sends no event, so tests set the control first and then
    // report it here. The handler has finished when this returns.
    static void Command(wxWindow *strip, wxEventType type, int id, int value = 0)
    {
        wxCommandEvent event(type, id);
        event.SetInt(value);
        strip->GetEventHandler()->ProcessEvent(event);
    }
    static std::vector<wxString> Items(wxCheckListBox *list)
    {
        std::vector<wxString> items;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            items.push_back(list->GetString(i) + (list->IsChecked(i) ? " [x]" : " [ ]"));
        return items;
    }

    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    wxFrame *frame = nullptr;
    audioMixer *mixer = nullptr;
    std::vector<wxString> asked;
    int answer = wxYES;
    wxString recordingFile;
};

} // namespace
