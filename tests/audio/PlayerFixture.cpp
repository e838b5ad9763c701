/*
 * Sets up the toolkit, log and audio library once for the test binary, and gives each test its
 * signals, players and event record. A global environment swaps in a log that keeps lines in
 * memory, where the log helpers search them. Signal builders make interleaved stereo that tests
 * write to files, and Pull reads decoded samples back for comparison. Player events wait in a
 * queue until Deliver or RunPosted runs on the GUI thread. Playback tests add a bus and an output
 * without a device, which moves only when a test pulls it.
 */
#include "PlayerFixture.h"

#include "app/QuenbarApp.h"
#include "app/WorkerThreads.h"
#include "audio/QuenbarAudio.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace playertest {

namespace {

std::mutex g_logLock;
std::vector<std::string> g_logLines;

// Keeps every log line in memory; the GUI log would open message boxes.
class MemoryLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        g_logLines.push_back(msg.utf8_string());
    }
};

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
        ASSERT_TRUE(m_init->IsOk()) << "the toolkit needs a display (run under xvfb-run)";
        // SetActiveTarget hands back the previous target, which the caller then owns.
        delete wxLog::SetActiveTarget(new MemoryLog);
        wxLog::SetLogLevel(wxLOG_Max);
        wxLog::SetVerbose(true);
        // A modal box would block an unattended run, so this is replaced before InitBass can
        // report anything.
        SetAudioMessageBox([](const wxString&, const wxString&, long) {});
        wxGetApp().InitBass();
    }
    void TearDown() override
    {
        // Workers still ending log as they go: the log stays until they have.
        WaitForWorkerThreads(testsupport::Scaled(std::chrono::seconds(5)));
        // Frees the MemoryLog while the toolkit is still up; m_init goes last because deleting it
        // shuts the toolkit down.
        delete wxLog::SetActiveTarget(nullptr);
        delete m_init;
    }

private:
    wxInitializer* m_init = nullptr;
};

// Registers during static initialization, before the tests run; googletest takes ownership and
// deletes the environment.
const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace

std::vector<float> Silence(size_t frames)
{
    return std::vector<float>(frames * 2, 0.0f);
}

std::vector<float> Constant(size_t frames, float left, float right)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return out;
}

std::vector<float> Tone(size_t frames, float amplitude, double hz)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Cosine puts the crest at i = 0. At 1000 Hz and 96000 frames per second a period is 96
        // frames, so v first crosses zero at frame 24.
        const float v = amplitude * float(std::cos(2.0 * M_PI * hz * double(i) / kRate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::vector<float> Ramp(size_t frames, size_t first, float scale)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // The + 1 keeps frame 0 from being silent: with scale 1e6, frame 0 holds 0.000001 and
        // frame 100 holds 0.000101.
        out[2 * i] = float(first + i + 1) / scale;
        out[2 * i + 1] = -out[2 * i];
    }
    return out;
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<float> Pull(DWORD handle, size_t frames)
{
    std::vector<float> out(frames * 2);
    const DWORD got = BASS_ChannelGetData(handle, out.data(), DWORD(frames * kBytesPerFrame));
    // BASS counts bytes and returns -1 on error, which becomes an empty result. A short read
    // shrinks it: 80 bytes leave 20 floats, or 10 frames.
    out.resize(got == DWORD(-1) ? 0 : got / sizeof(float));
    return out;
}

EventLog::EventLog()
{
    m_frame = new wxFrame(nullptr, wxID_ANY, "player events");
    m_frame->Bind(EVT_BASSPLAYER, [this](wxCommandEvent& event) {
        kinds.push_back(event.GetString().utf8_string());
        objects.push_back(event.GetEventObject());
        if (onEvent)
            onEvent(event);
    });
}

EventLog::~EventLog()
{
    m_frame->Destroy();
    // Destroy() only schedules deletion; run it now so frames do not pile up between tests.
    wxTheApp->ProcessIdle();
}

void EventLog::Deliver()
{
    // Steps run first, so events they queue are delivered in the same call.
    bassplayer::RunPostedSteps();
    wxTheApp->ProcessPendingEvents();
}

PlaybackTest::PlaybackTest()
{
    PellwickWXApp& app = wxGetApp();
    output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = kRate;
    EXPECT_TRUE(output->Init(config, true));
    bus = new outputVirtual("bus");
    // The bus finds its output by index, so the output must already be in the list.
    EXPECT_TRUE(bus->ConnectOutput(unsigned(app.m_hardwareOutputs.size() - 1)));
    // The links of a new chain fade in over their first frames; get past that before anything plays.
    Hear(4096);
}

PlaybackTest::~PlaybackTest()
{
    PellwickWXApp& app = wxGetApp();
    // The bus goes while its output still exists, and the output leaves the app's list before it
    // is deleted, so no dangling pointer stays there.
    delete bus;
    app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                app.m_hardwareOutputs.end());
    delete output;
}

std::vector<float> PlaybackTest::Hear(size_t frames)
{
    return Pull(output->GetOutputStream(), frames);
}

void RunPosted()
{
    bassplayer::RunPostedSteps();
    wxTheApp->ProcessPendingEvents();
}

std::unique_ptr<bassplayer> PlayerTest::NewPlayer(outputVirtual* bus)
{
    return std::make_unique<bassplayer>(m_events.window(), bus);
}

std::vector<std::string> LogLines()
{
    // wxLog buffers messages from other threads until the main thread flushes; without this,
    // workers' lines would be absent.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_logLines;
}

void ClearLog()
{
    // Flushing first keeps buffered older lines from turning up after the clear.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logLines.clear();
}

bool LogContains(const std::string& text)
{
    for (const auto& line : LogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace playertest
