/*
 * Builds a small running application around each test and takes it apart again, sharing the global
 * app object between them. Sound is pulled: Hear reads the output stream, the output draws on the
 * buses, and each bus draws a constant level from Source::Fill, so playback moves on by the frames
 * a test asks for. Channel events wait in queues until Deliver runs them. The app and BASS hold
 * raw pointers to objects owned here, so teardown withdraws each pointer before it deletes the
 * object behind it.
 */
#include "LiveFixture.h"

#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/BassPlayer.h"
#include "audio/QuenbarAudio.h"
#include "window/QuenbarModule.h"

#include <bass.h>
#include <wx/frame.h>
#include <wx/wxsqlite3.h>

#include <algorithm>

namespace livetest {

struct LiveTest::Source {
    float left = 0;
    float right = 0;
    HSTREAM stream = 0;

    // BASS asks for a length in bytes. For 32 bytes the loop sees 8 floats and fills 4 stereo
    // frames. Returning the full length without an end flag keeps the stream endless.
    static DWORD Fill(HSTREAM, void* buffer, DWORD length, void* user)
    {
        auto* self = static_cast<Source*>(user);
        auto* samples = static_cast<float*>(buffer);
        for (size_t i = 0; i + 1 < length / sizeof(float); i += 2) {
            samples[i] = self->left;
            samples[i + 1] = self->right;
        }
        return length;
    }
};

LiveTest::LiveTest() = default;
LiveTest::~LiveTest() = default;

void LiveTest::SetUp()
{
    // BASS is set up once per process, while everything below is made anew for each test.
    static bool audio = false;
    PellwickWXApp& app = wxGetApp();
    if (!audio) {
        app.InitBass();
        audio = true;
    }
    main = guitest::MakeMainWindow();
    main->eventsetLoaded = true;
    host = new wxFrame(nullptr, wxID_ANY, "live modules", wxDefaultPosition, wxSize(400, 400));
    host->Show();

    output = new qbrAudioOutput("Dummy");
    // The app's list holds the same raw pointer as the fixture, which stays the owner; TearDown
    // therefore erases the entry before deleting the output.
    app.m_hardwareOutputs.insert(app.m_hardwareOutputs.begin(), output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = kRate;
    // A failure here leaves SetUp early, yet googletest still calls TearDown, so that has to cope
    // with unbound handlers and a closed database.
    ASSERT_TRUE(output->Init(config, true));

    // As the started program does.
    app.Bind(EVT_MIXERCHANNEL_VOLUME_CHANGED, &PellwickWXApp::OnChannelVolumeChanged, &app);
    app.Bind(EVT_MIXERCHANNEL_CREATED, &PellwickWXApp::OnChannelCreated, &app);
    app.Bind(EVT_MIXERCHANNEL_DELETED, &PellwickWXApp::OnChannelRemoved, &app);
    app.m_eventsetDatabase.Open(":memory:");
    // Rows and AddRow need just this table. It vanishes when the in-memory database is closed, so
    // no setting leaks into the next test.
    app.m_eventsetDatabase.ExecuteUpdate("CREATE TABLE variables (module TEXT, name TEXT, value TEXT);");
    // Runs what the setup has queued, now that the handlers are bound and the database is open.
    Deliver();
}

void LiveTest::TearDown()
{
    PellwickWXApp& app = wxGetApp();
    // The modules are child windows of host and must go first; destroying host would delete them
    // too and leave these pointers dangling.
    for (QuenbarModule* module : modules)
        delete module;
    modules.clear();
    // RemoveBus takes the bus out of the vector, which is what ends this loop.
    while (!buses.empty())
        RemoveBus(buses.back());
    // The streams are freed before their Source objects, because Fill reads the Source through the
    // user pointer.
    for (const auto& source : sources)
        BASS_StreamFree(source->stream);
    sources.clear();
    app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                app.m_hardwareOutputs.end());
    delete output;
    // Removal events still queued have to reach their handlers before these are unbound.
    Deliver();
    app.Unbind(EVT_MIXERCHANNEL_VOLUME_CHANGED, &PellwickWXApp::OnChannelVolumeChanged, &app);
    app.Unbind(EVT_MIXERCHANNEL_CREATED, &PellwickWXApp::OnChannelCreated, &app);
    app.Unbind(EVT_MIXERCHANNEL_DELETED, &PellwickWXApp::OnChannelRemoved, &app);
    if (app.m_eventsetDatabase.IsOpen())
        app.m_eventsetDatabase.Close();
    host->Destroy();
    main->eventsetLoaded = false;
    guitest::DestroyMainWindow(main);
    // A destroyed frame is deleted in idle time, so one idle pass is run here to finish it within
    // this test.
    wxTheApp->ProcessIdle();
}

outputVirtual* LiveTest::AddBus(const wxString& caption, float left, float right)
{
    // Counts on across tests, so no two buses in one process get the same routeKey.
    static int next = 0;
    auto* bus = new outputVirtual(caption);
    bus->routeKey = wxString::Format("livetest_%d", ++next);
    wxGetApp().AddVirtualOutput(bus);
    buses.push_back(bus);
    // Held by pointer so that its address stays put when the sources vector grows; BASS keeps that
    // address for Fill.
    auto source = std::make_unique<Source>();
    source->left = left;
    source->right = right;
    // A decoding stream makes no sound by itself and yields samples when the bus asks for them.
    // Zero is the BASS error result.
    source->stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &Source::Fill, source.get());
    EXPECT_NE(source->stream, 0u);
    EXPECT_TRUE(bus->AddSource(source->stream));
    sources.push_back(std::move(source));
    // The links of a new chain fade in over their first frames; get past that before measuring.
    Hear(4096);
    return bus;
}

void LiveTest::RemoveBus(outputVirtual* bus)
{
    buses.erase(std::remove(buses.begin(), buses.end(), bus), buses.end());
    wxGetApp().RemoveVirtualOutput(bus, false);
}

void LiveTest::DeleteModule(QuenbarModule* module)
{
    modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    delete module;
}

std::vector<float> LiveTest::Hear(size_t frames)
{
    std::vector<float> out(frames * 2);
    size_t done = 0;
    // In steps of a millisecond, as a device pulls: a slide advances once per pull.
    while (done < frames) {
        // 4096 frames become 42 pulls of 96 frames and a last one of 64.
        const size_t step = std::min(kMs, frames - done);
        // A stereo frame of floats takes 8 bytes, hence the factor here and the division of the
        // result. A short read advances by what really came.
        const DWORD got = BASS_ChannelGetData(output->GetOutputStream(), out.data() + done * 2, DWORD(step * 8));
        if (got == DWORD(-1) || got == 0)
            break;
        done += got / 8;
    }
    // After an error or an empty read, only the frames received are returned, so callers may get
    // fewer than they asked for.
    out.resize(done * 2);
    return out;
}

std::pair<float, float> LiveTest::Level(size_t frames)
{
    const std::vector<float> samples = Hear(frames);
    return {MeanOf(samples, 0, 0, frames), MeanOf(samples, 1, 0, frames)};
}

void LiveTest::Deliver()
{
    // Steps run first, so that events they queue are handled in the same call.
    bassplayer::RunPostedSteps();
    wxTheApp->ProcessPendingEvents();
}

std::vector<std::string> LiveTest::Rows(const wxString& key)
{
    wxSQLite3Statement query =
        wxGetApp().m_eventsetDatabase.PrepareStatement("SELECT name, value FROM variables WHERE module=?;");
    query.Bind(1, key);
    wxSQLite3ResultSet result = query.ExecuteQuery();
    std::vector<std::string> rows;
    while (result.NextRow())
        rows.push_back((result.GetAsString(0) + "=" + result.GetAsString(1)).utf8_string());
    return rows;
}

void LiveTest::AddRow(const wxString& key, const wxString& name, const wxString& value)
{
    wxSQLite3Statement insert = wxGetApp().m_eventsetDatabase.PrepareStatement(
        "INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    insert.Bind(1, key);
    insert.Bind(2, name);
    insert.Bind(3, value);
    insert.ExecuteUpdate();
}

// Averages the frames from `from` up to but not including `to`, cut off at the end of the samples.
// With {1, 5, 3, 7}, channel 1 and frames 0 to 2 it reads 5 and 7 and gives 6. An empty range
// gives 0 instead of dividing by zero.
float MeanOf(const std::vector<float>& samples, size_t channel, size_t from, size_t to)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && 2 * i + channel < samples.size(); ++i, ++n)
        sum += samples[2 * i + channel];
    return n ? float(sum / n) : 0.0f;
}

} // namespace livetest
