/*
 * Runs each streaming test against a real BASS engine that plays into dummy outputs. The engine is
 * started once per process, while the database, frame and message box hook are set up and taken
 * down for each test. AddOutput registers an output with the app and feeds its mixer from an
 * endless sine, and RemoveOutputs takes both away again.
 */
#include "StreamingFixture.h"

#include "show/Eventset.h"
#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "audio/QuenbarAudio.h"
#include "streaming/StreamTexts.h"

#include "bassmix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

namespace streamtest {

namespace {

// Fills the buffer with a stereo float sine and returns the full length, so the stream never ends.
// The user data is two doubles: the running phase and the frequency. One frame is 8 bytes, and at
// 440 Hz the phase grows by about 0.0576 per frame.
DWORD SineProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* phase = static_cast<double*>(user);
    const double step = 2 * 3.14159265358979 * phase[1] / 48000.0;
    auto* out = static_cast<float*>(buffer);
    for (DWORD i = 0; i < length / 8; ++i) {
        out[2 * i] = out[2 * i + 1] = 0.3f * float(std::sin(phase[0]));
        phase[0] += step;
    }
    return length;
}

// BASS keeps the raw pointer to each pair, so every pair has its own heap block that stays put
// when the vector grows.
std::vector<std::unique_ptr<double[]>> g_phases;

} // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again, so the port is not reserved for the caller.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

void StreamingFixture::SetUp()
{
    PellwickWXApp& app = wxGetApp();
    static bool engine = false;
    if (!engine) {
        SetAudioMessageBox([](const wxString&, const wxString&, long) {});
        ASSERT_TRUE(app.InitBass());
        // Set only after success: a failed assertion leaves SetUp early, and the next test tries
        // again.
        engine = true;
    }
    // The hook captures this fixture, so TearDown has to clear it before the fixture goes away.
    StreamMessageBoxHook() = [this](const wxString& text, const wxString& caption, long) {
        boxes.push_back({text, caption, HandlingRemoteInput()});
    };
    app.m_eventsetDatabase.Open(CreateEventsetFile(wxString::FromUTF8((dir / "show").c_str())));
    frame = new wxFrame(nullptr, wxID_ANY, "streaming");
    frame->Show();
    guitest::LogLines().clear();
}

void StreamingFixture::TearDown()
{
    frame->Destroy();
    // wxWidgets delays the deletion of a destroyed top-level window, and this gives the event loop
    // a turn to do it.
    guitest::YieldOnce();
    RemoveOutputs();
    StreamMessageBoxHook() = nullptr;
    if (wxGetApp().m_eventsetDatabase.IsOpen())
        wxGetApp().m_eventsetDatabase.Close();
}

qbrAudioOutput* StreamingFixture::AddOutput(const wxString& caption, double freq)
{
    PellwickWXApp& app = wxGetApp();
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = caption;
    config.samplerate = 48000;
    auto* output = new qbrAudioOutput(caption);
    // Listed before Init, so RemoveOutputs also deletes an output whose Init failed.
    app.m_hardwareOutputs.push_back(output);
    EXPECT_TRUE(output->Init(config, true));
    g_phases.emplace_back(new double[2]{0.0, freq});
    const HSTREAM sine =
        BASS_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &SineProc, g_phases.back().get());
    BASS_Mixer_StreamAddChannel(output->GetMixerStream(), sine, 0);
    sines.push_back(sine);
    return output;
}

void StreamingFixture::RemoveOutputs()
{
    PellwickWXApp& app = wxGetApp();
    // The outputs go first, so no mixer is left pulling from a sine that is being freed.
    for (qbrAudioOutput* output : app.m_hardwareOutputs)
        delete output;
    app.m_hardwareOutputs.clear();
    for (HSTREAM s : sines)
        BASS_StreamFree(s);
    sines.clear();
}

bool StreamingFixture::HasBox(const wxString& text)
{
    for (const Box& b : boxes)
        if (b.text == text)
            return true;
    return false;
}

} // namespace streamtest
