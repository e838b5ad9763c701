// Outputs and a sound server that is not there when the program starts, or goes away while it runs: the
// program keeps playing on the dummy device, takes its buses to the server once it is up, and shows no box
// for what its watchdog finds. Each case runs in a child process whose sound server is a private one
// (the device list is made once per process).
#include "AudioTestEnvironment.h"
#include "JackTestServer.h"
#include "NullSink.h"
#include "TestSupport.h"
#include "app/QuenbarApp.h"
#include "audio/BassPlayer.h"
#include "audio/QuenbarAudio.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/frame.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using testsupport::PrivatePulseServer;
using testsupport::ReadWavFloats;

// The stored output of an earlier run on the default device.
const char *const kStoredDefaultOutput = "[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main out\n"
                                         "devicecaption=Default system device\nchannelconfig=stereo\nchannel1=0\n"
                                         "channel2=1\nsamplerate=48000\nvolume=90\nsubdevice=0\n";

struct StartCase {
    const char *name;
    const char *store;
};
const StartCase kStarts[] = {
    {"first start", ""},
    {"later start", kStoredDefaultOutput},
};

// Runs the toolkit (timers, posted player steps) until `done` holds or `limit` (scaled) has passed.
bool RunUntil(const std::function<bool()> &done, milliseconds limit = seconds(20))
{
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    const auto end = steady_clock::now() + testsupport::Scaled(limit);
    while (!done()) {
        if (steady_clock::now() >= end)
            return false;
        loop.DispatchTimeout(20);
        bassplayer::RunPostedSteps();
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

// Records the private server's sink until a tone above 0.1 arrives; the seconds until it did, or -1.
double SecondsUntilHeard(const PrivatePulseServer &server, const std::string &folder)
{
    const std::string file = folder + "/monitor.raw";
    std::filesystem::remove(file);
    testsupport::BackgroundProcess parec({"parec", "--device=" + server.sink + ".monitor", "--raw",
                                          "--format=float32le", "--rate=48000", "--channels=2", file},
                                         server.ClientEnvironment(), folder);
    const auto start = steady_clock::now();
    bool heard = false;
    RunUntil([&] {
        for (float v : testsupport::ReadRawFloats(file))
            if (std::fabs(v) > 0.1f)
                heard = true;
        return heard;
    });
    parec.Stop(SIGINT);
    return heard ? duration<double>(steady_clock::now() - start).count() : -1;
}

// How often the watchdogs looked at a system device: tells a test that several ticks passed.
int g_looks = 0;
BOOL CountingDeviceInfo(DWORD device, BASS_DEVICEINFO *info)
{
    ++g_looks;
    return BASS_GetDeviceInfo(device, info);
}

// `check`, looked at no more than five times a second: it reads a recording that grows.
std::function<bool()> Sometimes(std::function<bool()> check)
{
    auto last = std::make_shared<steady_clock::time_point>();
    return [check, last] {
        if (steady_clock::now() - *last < milliseconds(200))
            return false;
        *last = steady_clock::now();
        return check();
    };
}

// Stretches of sound and of silence in interleaved stereo, judged in blocks of 10 ms.
struct Stretch {
    bool loud;
    double seconds;
};
std::vector<Stretch> Stretches(const std::vector<float> &samples, int rate)
{
    std::vector<Stretch> stretches;
    const size_t block = size_t(rate / 100) * 2;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        float peak = 0;
        for (size_t i = at; i < at + block; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        if (peak > 0.01f && peak < 0.1f)
            continue; // a fade at a stretch's edge belongs to neither
        const bool loud = peak >= 0.1f;
        if (stretches.empty() || stretches.back().loud != loud)
            stretches.push_back({loud, 0});
        stretches.back().seconds += 0.01;
    }
    return stretches;
}

// Whether `stretches` hold sound, then at least `quiet` seconds of silence, then (at once, or after the first
// buffer of a restarted device and the time its server took before it asked for more) at least `after`
// seconds of sound.
bool SoundSilenceSound(const std::vector<Stretch> &stretches, double quiet, double after)
{
    for (size_t i = 1; i + 1 < stretches.size(); ++i) {
        if (stretches[i].loud || stretches[i].seconds < quiet)
            continue;
        for (size_t j = i + 1; j < stretches.size(); ++j)
            if (stretches[j].loud && stretches[j].seconds >= after)
                return true;
    }
    return false;
}

std::string Describe(const std::vector<Stretch> &stretches)
{
    std::string text;
    for (const Stretch &s : stretches)
        text += (s.loud ? " sound " : " silence ") + std::to_string(s.seconds) + " s;";
    return text;
}

// The child's own set-up: its sound server is the private one, which is not running yet.
class ServerReturnChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUENBAR_SERVER_RETURN_CHILD"))
            GTEST_SKIP() << "run by the ServerReturn tests";
        for (const auto &[name, value] : server.ClientEnvironment())
            setenv(name.c_str(), value.c_str(), 1);
        qbrAudioOutput::watchdogDeviceInfo = &CountingDeviceInfo;
    }
    void TearDown() override
    {
        if (tone) {
            bus->RemoveSource(tone);
            BASS_StreamFree(tone);
        }
        qbrAudioOutput::watchdogDeviceInfo = &BASS_GetDeviceInfo;
    }

    // Runs the toolkit until the watchdogs looked at their devices `n` more times.
    bool RunLooks(int n)
    {
        const int until = g_looks + n;
        return RunUntil([&] { return g_looks >= until; });
    }

    const StartCase &Case() const { return kStarts[std::atoi(std::getenv("QUENBAR_SERVER_RETURN_CASE"))]; }

    // Starts the audio of the case's store while no server runs: one box says so, and the one output
    // stands in on the dummy device.
    void StartWithoutServer()
    {
        fx.NewStore(Case().store);
        ASSERT_TRUE(app.InitSoundHardware());
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].caption, "No output possible");
        ASSERT_EQ(app.GetHardwareOutputs().size(), 1u);
        ASSERT_TRUE(app.GetHardwareOutputs()[0]->IsStandingIn());
    }

    // The button players' bus, routed to every output.
    outputVirtual *AddBus()
    {
        auto *bus = new outputVirtual("bus");
        bus->routeKey = "jplayer_1";
        app.AddVirtualOutput(bus);
        return bus;
    }

    // The server up and the audio started on it: the one output plays on the server.
    void StartOnServer()
    {
        ASSERT_TRUE(server.Start()) << server.error;
        ASSERT_TRUE(app.InitSoundHardware());
        ASSERT_TRUE(app.GetHardwareOutputs()[0]->IsStarted());
        ASSERT_EQ(app.GetHardwareOutputs()[0]->GetDriver(), "system");
    }

    // A sine playing through the button players' bus (`bus`, `tone`); taken out at the end of the test.
    void PlayTone()
    {
        bus = AddBus();
        tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, &sine);
        BASS_ChannelSetDevice(tone, 0);
        ASSERT_TRUE(bus->AddSource(tone));
    }

    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    PrivatePulseServer server;
    testsupport::TempDir dir;
    outputVirtual *bus = nullptr;
    Sine sine;
    HSTREAM tone = 0;
};

// Runs `test` of this binary in a child for each start case.
void RunChildren(const std::string &test, size_t cases)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (size_t i = 0; i < cases; ++i) {
        SCOPED_TRACE(kStarts[i].name);
        const auto result = testsupport::RunProcess({self, "--gtest_filter=ServerReturnChild." + test},
                                                    {{"QUENBAR_SERVER_RETURN_CHILD", "1"},
                                                     {"QUENBAR_SERVER_RETURN_CASE", std::to_string(i)},
                                                     {"PULSE_SERVER", "unix:/nonexistent/pulse"},
                                                     {"PULSE_SINK", testsupport::kUnset},
                                                     {"JACK_DEFAULT_SERVER", "quenbar-no-such-server"},
                                                     {"JACK_NO_START_SERVER", "1"}},
                                                    seconds(120));
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[       OK ] ServerReturnChild." + test), std::string::npos) << result.out;
        std::printf("%s", result.out.c_str());
    }
}

} // namespace

// Without a server at start the dummy device pulls the buses: a playing track's time moves and it ends.
TEST_F(ServerReturnChild, APlayerRunsToItsEndWithoutAServerChild)
{
    SCOPED_TRACE(Case().name);
    ASSERT_NO_FATAL_FAILURE(StartWithoutServer());
    EXPECT_EQ(app.GetHardwareOutputs()[0]->GetDriver(), "dummy");

    bus = AddBus();
    const std::string track = dir / "tone.wav";
    testsupport::WriteToneWav(track, 1.0, 48000);
    auto *frame = new wxFrame(nullptr, wxID_ANY, "player");
    std::vector<wxString> events;
    frame->Bind(EVT_BASSPLAYER, [&](wxCommandEvent &event) { events.push_back(event.GetString()); });
    {
        bassplayer player(frame, bus);
        ASSERT_TRUE(player.Load(track, "tone", false, false, false, 0, 0));
        ASSERT_TRUE(player.Play(0));
        EXPECT_TRUE(RunUntil([&] { return player.GetPositionSeconds() > 0.3; })) << "the time stands still";
        EXPECT_TRUE(RunUntil([&] { return std::find(events.begin(), events.end(), "end") != events.end(); }))
            << "the track never ends, at " << player.GetPositionSeconds() << " s";
    }
    frame->Destroy();
    EXPECT_EQ(fx.boxes.size(), 1u);
}

TEST(ServerReturn, APlayerRunsToItsEndWithoutAServer)
{
    RunChildren("APlayerRunsToItsEndWithoutAServerChild", std::size(kStarts));
}

// The server comes up after the program's audio started: the output takes the buses over from the dummy
// device by itself, and what it plays reaches the server's sink; a recording of the output goes on through
// the hand-over. The store keeps the output asked for.
TEST_F(ServerReturnChild, TheOutputStartsWhenTheServerComesUpChild)
{
    SCOPED_TRACE(Case().name);
    ASSERT_NO_FATAL_FAILURE(StartWithoutServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];

    ASSERT_NO_FATAL_FAILURE(PlayTone());
    const double phase = sine.phase;
    EXPECT_TRUE(RunUntil([&] { return sine.phase - phase > 2 * M_PI * 440.0 * 0.3; })) << "the dummy pulls the bus";
    // A recording of the output goes on when the output takes its buses over.
    const std::string recording = dir / "output.wav";
    ASSERT_TRUE(output->StartRecording(recording));

    fx.ClearLog();
    ASSERT_TRUE(server.Start()) << server.error;
    const auto up = steady_clock::now();
    // The sink's monitor is recorded from the moment the server answers.
    const std::string file = dir / "monitor.raw";
    testsupport::BackgroundProcess parec({"parec", "--device=" + server.sink + ".monitor", "--raw",
                                          "--format=float32le", "--rate=48000", "--channels=2", file},
                                         server.ClientEnvironment(), dir.path());
    ASSERT_TRUE(RunUntil([&] { return output->IsStarted() && !output->IsStandingIn(); }));
    const double startSeconds = duration<double>(steady_clock::now() - up).count();
    EXPECT_EQ(output->GetDriver(), "system");
    EXPECT_EQ(output->GetDeviceCaption(), "Default system device");
    size_t toneAt = 0;
    EXPECT_TRUE(RunUntil([&] {
        const std::vector<float> samples = testsupport::ReadRawFloats(file);
        for (size_t i = 0; i < samples.size() && toneAt == 0; ++i)
            if (std::fabs(samples[i]) > 0.1f)
                toneAt = i + 1;
        return toneAt > 0;
    })) << "the tone did not reach the sink";
    parec.Stop(SIGINT);
    const double heardSeconds = double(toneAt - 1) / 2 / 48000;
    std::printf("output started %.2f s after the server answered; the tone came %.2f s into the sink's recording\n",
                startSeconds, heardSeconds);
    EXPECT_LT(heardSeconds, testsupport::Scaled(milliseconds(2000)).count() / 1000.0);
    EXPECT_TRUE(fx.LogHas("output Main out took its buses over from the dummy device"));
    // And it stays on the device.
    fx.ClearLog();
    ASSERT_TRUE(RunLooks(4));
    EXPECT_TRUE(output->IsStarted());
    for (const wxString &line : fx.LogLines())
        EXPECT_FALSE(line.StartsWith("uninit of output")) << "the output went down again";
    EXPECT_EQ(fx.boxes.size(), 1u);
    EXPECT_TRUE(output->IsRecording()) << "taking the buses over ended the recording";
    EXPECT_TRUE(output->StopRecording());
    double sound = 0;
    for (const Stretch &stretch : Stretches(ReadWavFloats(recording), output->GetSampleRate()))
        sound += stretch.loud ? stretch.seconds : 0;
    EXPECT_GT(sound, 1.5) << "the recording holds what the output played on its device";

    ASSERT_TRUE(app.UnInitSoundHardware());
    const std::string store = fx.StoreText();
    EXPECT_NE(store.find("driver=system"), std::string::npos) << store;
    EXPECT_NE(store.find("uuid=systemdefault"), std::string::npos) << store;
    EXPECT_EQ(store.find("dummy"), std::string::npos) << store;
}

TEST(ServerReturn, TheOutputStartsWhenTheServerComesUp)
{
    RunChildren("TheOutputStartsWhenTheServerComesUpChild", std::size(kStarts));
}

// The server goes away during a run and comes back: no box, each outcome of the watchdog's attempts is
// logged once, and the sound is back.
TEST_F(ServerReturnChild, AServerRestartedDuringARunLeavesNoBoxChild)
{
    ASSERT_NO_FATAL_FAILURE(StartOnServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    ASSERT_NO_FATAL_FAILURE(PlayTone());
    EXPECT_GT(SecondsUntilHeard(server, dir.path()), 0);

    // It stays on the device while the server runs.
    fx.ClearLog();
    ASSERT_TRUE(RunLooks(4));
    EXPECT_FALSE(fx.LogHas("output started correctly")) << "the output went down and up again";

    server.Stop();
    ASSERT_TRUE(RunUntil([&] { return !output->IsStarted(); })) << "the watchdog did not see the server go";
    ASSERT_TRUE(RunLooks(6));
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    int attempts = 0;
    for (const wxString &line : fx.LogLines())
        if (line.StartsWith("try to init output Main out"))
            ++attempts;
    EXPECT_LE(attempts, 1) << "every failing attempt was logged";

    ASSERT_TRUE(server.Start()) << server.error;
    ASSERT_TRUE(RunUntil([&] { return output->IsStarted(); }));
    EXPECT_GT(SecondsUntilHeard(server, dir.path()), 0);
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    EXPECT_TRUE(fx.LogHas("output started correctly"));
}

TEST(ServerReturn, AServerRestartedDuringARunLeavesNoBox)
{
    RunChildren("AServerRestartedDuringARunLeavesNoBoxChild", 1);
}

// The server goes away for seconds during a show that records the output and a bus: no box, both recordings
// go on into their files, and the output's holds silence for the time it was down.
TEST_F(ServerReturnChild, RecordingsGoOnThroughAServerOutageChild)
{
    ASSERT_NO_FATAL_FAILURE(StartOnServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    const int rate = output->GetSampleRate();
    ASSERT_NO_FATAL_FAILURE(PlayTone());
    const std::string outputFile = dir / "main.wav";
    const std::string busFile = dir / "bus.wav";
    ASSERT_TRUE(output->StartRecording(outputFile));
    ASSERT_TRUE(bus->StartRecording(busFile));
    const auto soundSeconds = [&](const std::string &file, int fileRate) {
        double seconds = 0;
        for (const Stretch &s : Stretches(ReadWavFloats(file), fileRate))
            seconds += s.loud ? s.seconds : 0;
        return seconds;
    };
    ASSERT_TRUE(RunUntil(Sometimes([&] { return soundSeconds(outputFile, rate) >= 1.0; }))) << "nothing was recorded";

    server.Stop();
    ASSERT_TRUE(RunUntil([&] { return !output->IsStarted(); })) << "the watchdog did not see the server go";
    // Three seconds without a server.
    ASSERT_TRUE(RunLooks(6));
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    EXPECT_TRUE(output->IsRecording());
    const double busBefore = soundSeconds(busFile, 96000);

    ASSERT_TRUE(server.Start()) << server.error;
    ASSERT_TRUE(RunUntil([&] { return output->IsStarted(); }));
    EXPECT_TRUE(RunUntil(Sometimes([&] {
        return SoundSilenceSound(Stretches(ReadWavFloats(outputFile), rate), 2.0, 1.0);
    }))) << "the output's recording:"
         << Describe(Stretches(ReadWavFloats(outputFile), rate));
    EXPECT_TRUE(RunUntil(Sometimes([&] { return soundSeconds(busFile, 96000) >= busBefore + 1.0; })))
        << "the bus's recording did not go on";
    EXPECT_TRUE(output->IsRecording());
    EXPECT_TRUE(bus->IsRecording());
    EXPECT_TRUE(output->StopRecording());
    EXPECT_TRUE(bus->StopRecording());
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
    std::printf("the output's recording:%s\n", Describe(Stretches(ReadWavFloats(outputFile), rate)).c_str());
    // One whole file each: the header counts every sample that follows it.
    for (const std::string &file : {outputFile, busFile}) {
        const std::string bytes = testsupport::ReadFile(file);
        const size_t data = bytes.find("data", 12);
        ASSERT_NE(data, std::string::npos) << file;
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + data + 4, sizeof size);
        EXPECT_EQ(size, bytes.size() - data - 8) << file;
    }
}

TEST(ServerReturn, RecordingsGoOnThroughAServerOutage)
{
    RunChildren("RecordingsGoOnThroughAServerOutageChild", 1);
}

// Where sound begins after at least half a second without it in interleaved stereo, in seconds from the
// start; judged in blocks of 10 ms.
std::vector<double> SoundOnsets(const std::vector<float> &samples, int rate)
{
    std::vector<double> onsets;
    const size_t block = size_t(rate / 100) * 2;
    int quietBlocks = 0;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        float peak = 0;
        for (size_t i = at; i < at + block; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        const bool loud = peak >= 0.1f;
        if (loud && quietBlocks >= 50)
            onsets.push_back(double(at / 2) / rate);
        quietBlocks = loud ? 0 : quietBlocks + 1;
    }
    return onsets;
}

// A sine that notes when it is first taken after it was armed (on the thread that takes it).
struct WatchedSine {
    Sine sine;
    std::atomic<bool> armed{false};
    std::atomic<steady_clock::rep> takenAt{0};
};
DWORD WatchedSineProc(HSTREAM handle, void *buffer, DWORD length, void *user)
{
    auto *watched = static_cast<WatchedSine *>(user);
    if (watched->armed.exchange(false))
        watched->takenAt = steady_clock::now().time_since_epoch().count();
    return SineProc(handle, buffer, length, &watched->sine);
}

// A recording is as long as the time it ran and in step with the clock through several outages: the time
// the output was down, and the time a server that came back took before it asked for sound, are silence in
// it, and the sound after each restart sits in it where it was played.
TEST_F(ServerReturnChild, ARecordingKeepsTheClockThroughOutagesChild)
{
    ASSERT_NO_FATAL_FAILURE(StartOnServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    const int rate = output->GetSampleRate();
    static WatchedSine watched;
    bus = AddBus();
    tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &WatchedSineProc, &watched);
    BASS_ChannelSetDevice(tone, 0);
    ASSERT_TRUE(bus->AddSource(tone));
    const std::string file = dir / "main.wav";
    ASSERT_TRUE(output->StartRecording(file));
    const auto start = steady_clock::now();
    // The device plays the tone on: half a second of it was taken since the last look.
    const auto playsOn = [&] {
        const double phase = watched.sine.phase;
        return RunUntil([&] { return watched.sine.phase - phase > 2 * M_PI * 440.0 * 0.5; });
    };
    // When the tone was first taken after each restart, in seconds of the recording. The output plays first what
    // its sink had not played before the outage (at most its device's queue; the bus kept it), then takes the tone.
    std::vector<double> resumes;
    for (int outage = 0; outage < 3; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(playsOn());
        server.Stop();
        ASSERT_TRUE(RunUntil([&] { return !output->IsStarted(); }));
        ASSERT_TRUE(RunLooks(3));
        watched.takenAt = 0;
        watched.armed = true;
        ASSERT_TRUE(server.Start()) << server.error;
        ASSERT_TRUE(RunUntil([&] { return output->IsStarted() && watched.takenAt != 0; }));
        resumes.push_back(
            duration<double>(steady_clock::time_point(steady_clock::duration(watched.takenAt)) - start).count());
    }
    ASSERT_TRUE(playsOn());
    const double ran = duration<double>(steady_clock::now() - start).count();
    EXPECT_TRUE(output->StopRecording());
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;

    // The window's thread gives the silence: on a busy machine it may come late by what the machine keeps it
    // waiting.
    const double slack = testsupport::TimeScale();
    const std::vector<float> samples = ReadWavFloats(file);
    const double recorded = double(samples.size() / 2) / rate;
    const std::vector<double> onsets = SoundOnsets(samples, rate);
    std::printf("ran %.3f s, recorded %.3f s;%s\ntone taken again at %s s, sound begins at %s s\n", ran, recorded,
                Describe(Stretches(samples, rate)).c_str(), ::testing::PrintToString(resumes).c_str(),
                ::testing::PrintToString(onsets).c_str());
    EXPECT_NEAR(recorded, ran, 0.3 * slack);
    // At most a system output's queue at the server (240 ms and a request) and what its bus read ahead for it.
    constexpr double replayed = 0.3;
    for (const double resume : resumes)
        EXPECT_TRUE(std::any_of(onsets.begin(), onsets.end(),
                                [&](double onset) {
                                    return onset > resume - replayed - 0.2 * slack && onset < resume + 0.2 * slack;
                                }))
            << "the tone was taken again at " << resume << " s; sound begins at " << ::testing::PrintToString(onsets);
}

TEST(ServerReturn, ARecordingKeepsTheClockThroughOutages)
{
    RunChildren("ARecordingKeepsTheClockThroughOutagesChild", 1);
}

// A studio machine: a JACK server at 48 kHz, no sound server. The default device is JACK's ALSA device, which
// does not play at the output's 44.1 kHz. The stand-in plays on untouched while the device is tried, and the
// log says once why it does not start.
TEST_F(ServerReturnChild, WithJackButNoSoundServerTheStandInPlaysOnChild)
{
    testsupport::JackTestServer jack(48000);
    ASSERT_TRUE(jack.Running()) << jack.Log();
    ASSERT_NO_FATAL_FAILURE(StartWithoutServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    ASSERT_NO_FATAL_FAILURE(PlayTone());
    const HSTREAM standIn = output->GetLeveledStream();
    const std::string file = dir / "standin.wav";
    ASSERT_TRUE(output->StartRecording(file));

    fx.ClearLog();
    ASSERT_TRUE(RunLooks(10));
    EXPECT_TRUE(output->IsStandingIn());
    EXPECT_EQ(output->GetLeveledStream(), standIn) << "the stand-in was taken down and built again";
    int failures = 0, teardowns = 0;
    for (const wxString &line : fx.LogLines()) {
        teardowns += line.StartsWith("uninit of output") ? 1 : 0;
        failures += line.StartsWith("Error on opening output") ? 1 : 0;
    }
    EXPECT_EQ(teardowns, 0);
    EXPECT_LE(failures, 1) << "every failing try was logged";
    EXPECT_TRUE(output->GetLastError().Contains("The device does not play at 44100 Hz.")) << output->GetLastError();
    EXPECT_EQ(fx.boxes.size(), 1u);

    // What the stand-in played is one unbroken tone: no step between two samples is larger than a sine's.
    EXPECT_TRUE(output->StopRecording());
    const std::vector<float> samples = ReadWavFloats(file);
    ASSERT_GT(samples.size(), size_t(output->GetSampleRate()));
    const double largest = 2 * M_PI * 440.0 / output->GetSampleRate() * sine.amplitude;
    size_t breaks = 0;
    for (size_t i = 2; i < samples.size(); i += 2)
        if (std::fabs(samples[i] - samples[i - 2]) > 2 * largest)
            ++breaks;
    EXPECT_EQ(breaks, 0u);
}

TEST(ServerReturn, WithJackButNoSoundServerTheStandInPlaysOn)
{
    RunChildren("WithJackButNoSoundServerTheStandInPlaysOnChild", 1);
}

// A server socket that takes connections and never answers: the stand-in's looks at the server never hold
// the window (a connection may wait 3 s for an answer).
TEST_F(ServerReturnChild, AServerThatNeverAnswersHoldsNoTickChild)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    const std::string path = server.ClientEnvironment().at("PULSE_SERVER").substr(std::strlen("unix:"));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener, 128), 0);

    // The stand-in looks every fifth tick.
    double longest = 0;
    const int before = g_looks;
    for (int tick = 0; tick < 20; ++tick) {
        const auto start = steady_clock::now();
        output->WatchdogTick();
        longest = std::max(longest, duration<double>(steady_clock::now() - start).count());
    }
    EXPECT_GE(g_looks - before, 4);
    EXPECT_LT(longest, 1.0) << "a look at the server held the window";
    EXPECT_TRUE(output->IsStandingIn());
    close(listener);
    unlink(path.c_str());
}

TEST(ServerReturn, AServerThatNeverAnswersHoldsNoTick)
{
    RunChildren("AServerThatNeverAnswersHoldsNoTickChild", 1);
}

namespace {

// A stereo stream whose frames tell where they are: the left channel is a·sin, the right a·cos of an angle that
// turns once a minute, so that any level the chain gives it leaves atan2(left, right) as the source second.
struct Turning {
    static constexpr double kPeriodSeconds = 60;
    static constexpr float kAmplitude = 0.4f;
    std::atomic<uint64_t> frames{0};
};
DWORD TurningProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *turning = static_cast<Turning *>(user);
    auto *samples = static_cast<float *>(buffer);
    const size_t frames = length / (2 * sizeof(float));
    const uint64_t first = turning->frames.fetch_add(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double angle = 2 * M_PI * double(first + i) / (Turning::kPeriodSeconds * 48000);
        samples[2 * i] = Turning::kAmplitude * float(std::sin(angle));
        samples[2 * i + 1] = Turning::kAmplitude * float(std::cos(angle));
    }
    return DWORD(frames * 2 * sizeof(float));
}

// What a recording of turning frames (interleaved stereo at `rate`) holds: its stretches of sound, each with the
// source second of its first and last frame, where it lies in the recording, the frames within it that do not
// follow the one before (a stretch skipped or heard again), and its loudest frame.
struct Heard {
    struct Stretch {
        double first = 0, last = 0;
        size_t frames = 0, exact = 0;
        size_t from = 0; // the recording's frame it begins at
        double loudest = 0;
    };
    std::vector<Stretch> stretches;
    int jumps = 0;
    double loudest = 0;
    // Seconds of the source skipped (negative: heard again) across each silence between two stretches.
    std::vector<double> Skips(int rate) const
    {
        std::vector<double> skips;
        for (size_t i = 1; i < stretches.size(); ++i)
            skips.push_back(stretches[i].first - stretches[i - 1].last - 1.0 / rate);
        return skips;
    }
    // Seconds of silence in the recording before each stretch but the first.
    std::vector<double> Silences(int rate) const
    {
        std::vector<double> silences;
        for (size_t i = 1; i < stretches.size(); ++i)
            silences.push_back(double(stretches[i].from - stretches[i - 1].from - stretches[i - 1].frames) / rate);
        return silences;
    }
    std::string Describe() const
    {
        std::string text;
        char line[160];
        const std::vector<double> silences = Silences(48000);
        for (size_t i = 0; i < stretches.size(); ++i) {
            const Stretch &s = stretches[i];
            if (i > 0) {
                std::snprintf(line, sizeof line, " %.3f s silent;", silences[i - 1]);
                text += line;
            }
            std::snprintf(line, sizeof line, " [%.4f s .. %.4f s, %.3f s long]", s.first, s.last, double(s.frames) / 48000);
            text += line;
        }
        std::snprintf(line, sizeof line, "; %d jumps, loudest %.3f", jumps, loudest);
        return text + line;
    }
};
Heard Listen(const std::vector<float> &samples, int rate)
{
    Heard heard;
    constexpr double kSoundLevel = 0.01;
    // The angle of a fade's quiet frames is not exact: a stretch's place is taken from its frames at least this
    // loud (the stored output plays at 90 %), and counted on by the frames between them and its edges.
    constexpr double kExactLevel = Turning::kAmplitude * 0.8;
    // A frame follows the one before when it is the source's next within 3 ms (the sink's 16-bit samples place
    // a frame within about one).
    constexpr double kJumpSeconds = 0.003;
    double previous = -1; // the place of the frame before, where it was exact
    size_t quiet = 0;     // frames of the stretch since its last exact one
    bool exact = false;   // whether the stretch has an exact frame yet
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const double level = std::hypot(samples[i], samples[i + 1]);
        if (level < kSoundLevel) {
            if (previous >= 0 || quiet > 0)
                heard.stretches.back().last += double(quiet) / rate;
            previous = -1;
            quiet = 0;
            exact = false;
            continue;
        }
        if (previous < 0 && quiet == 0 && !exact) {
            heard.stretches.push_back({});
            heard.stretches.back().from = i / 2;
        }
        Heard::Stretch &stretch = heard.stretches.back();
        ++stretch.frames;
        stretch.loudest = std::max(stretch.loudest, level);
        heard.loudest = std::max(heard.loudest, level);
        if (level < kExactLevel) {
            ++quiet;
            previous = -1;
            continue;
        }
        double angle = std::atan2(double(samples[i]), double(samples[i + 1]));
        if (angle < -0.1)
            angle += 2 * M_PI;
        const double at = angle / (2 * M_PI) * Turning::kPeriodSeconds;
        if (!exact)
            stretch.first = at - double(quiet) / rate;
        else if (previous >= 0 && std::fabs(at - previous - 1.0 / rate) > kJumpSeconds)
            ++heard.jumps;
        exact = true;
        ++stretch.exact;
        stretch.last = at;
        previous = at;
        quiet = 0;
    }
    // A stretch with no exact frame, or of a frame or two, is a fade or a click, no sound.
    heard.stretches.erase(std::remove_if(heard.stretches.begin(), heard.stretches.end(),
                                         [&](const Heard::Stretch &s) { return s.frames < size_t(rate / 100) || s.exact == 0; }),
                          heard.stretches.end());
    return heard;
}

} // namespace

// The server ends an output's stream while it plays, a few times (QUENBAR_RESTART_OUTAGES, 3 if not set). The
// output starts again by itself and, as no other output plays its bus, plays on from the first frame its sink did
// not play: nothing skipped, nothing heard twice, never louder than the source. Its recording holds what the sink
// played, with silence where it played nothing.
TEST_F(ServerReturnChild, AnOutputRestartedAlonePlaysOnFromWhatItsSinkDidNotPlayChild)
{
    // At the sink's rate: the server takes the frames as they are.
    fx.NewStore(kStoredDefaultOutput);
    ASSERT_NO_FATAL_FAILURE(StartOnServer());
    qbrAudioOutput *output = app.GetHardwareOutputs()[0];
    const int rate = output->GetSampleRate();
    ASSERT_EQ(rate, 48000);
    static Turning turning;
    bus = AddBus();
    tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &TurningProc, &turning);
    BASS_ChannelSetDevice(tone, 0);
    ASSERT_TRUE(bus->AddSource(tone));
    const std::string recording = dir / "main.wav";
    ASSERT_TRUE(output->StartRecording(recording));
    // A long buffer: the monitor's recording has no gap of its own.
    const std::string monitor = dir / "monitor.raw";
    testsupport::BackgroundProcess parec({"parec", "--device=" + server.sink + ".monitor", "--raw",
                                          "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=2000",
                                          monitor},
                                         server.ClientEnvironment(), dir.path());
    // An outage silences the sink for about two seconds while the output starts again; a shorter silence is the
    // sink run dry on a busy machine, which must skip nothing either. The stretches each outage ends:
    const auto beforeOutages = [&](const Heard &heard) {
        std::vector<size_t> before;
        const std::vector<double> silences = heard.Silences(rate);
        for (size_t i = 0; i < silences.size(); ++i)
            if (silences[i] >= 0.5)
                before.push_back(i);
        return before;
    };
    // The sink played the sound for `seconds` since the last outage (or the start).
    const auto playedFor = [&](size_t outages, double seconds) {
        return RunUntil(Sometimes([&] {
            const Heard heard = Listen(testsupport::ReadRawFloats(monitor), rate);
            const std::vector<size_t> before = beforeOutages(heard);
            if (before.size() != outages)
                return false;
            size_t since = 0;
            for (size_t i = before.empty() ? 0 : before.back() + 1; i < heard.stretches.size(); ++i)
                since += heard.stretches[i].frames;
            return double(since) / rate >= seconds;
        }));
    };
    const char *const asked = std::getenv("QUENBAR_RESTART_OUTAGES");
    const int outages = asked ? std::max(1, std::atoi(asked)) : 3;
    for (int outage = 0; outage < outages; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(playedFor(size_t(outage), 0.7)) << Listen(testsupport::ReadRawFloats(monitor), rate).Describe();
        const std::vector<uint32_t> playbacks = server.Playbacks();
        ASSERT_EQ(playbacks.size(), 1u);
        ASSERT_TRUE(server.EndPlayback(playbacks.front()));
    }
    ASSERT_TRUE(playedFor(size_t(outages), 0.7)) << Listen(testsupport::ReadRawFloats(monitor), rate).Describe();
    parec.Stop(SIGINT);
    EXPECT_TRUE(output->StopRecording());
    EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;

    const Heard played = Listen(testsupport::ReadRawFloats(monitor), rate);
    const Heard recorded = Listen(ReadWavFloats(recording), rate);
    const std::vector<double> skips = played.Skips(rate);
    std::printf("the sink played:%s\nskipped across its outages (s): %s\nthe recording holds:%s\n",
                played.Describe().c_str(), ::testing::PrintToString(skips).c_str(), recorded.Describe().c_str());
    int skipped = 0, twice = 0, louder = 0;
    for (const double skip : skips) {
        skipped += skip > 0.010 ? 1 : 0;
        twice += skip < -0.010 ? 1 : 0;
    }
    for (size_t i = 1; i < played.stretches.size(); ++i)
        louder += played.stretches[i].loudest > Turning::kAmplitude * 1.02 ? 1 : 0;
    std::printf("outages %d: skipped more than 10 ms %d, heard again more than 10 ms %d, louder than the source "
                "after %d; jumps %d, loudest %.3f of %.3f\n",
                outages, skipped, twice, louder, played.jumps, played.loudest, double(Turning::kAmplitude));
    const std::vector<size_t> before = beforeOutages(played);
    ASSERT_EQ(before.size(), size_t(outages));
    for (const double skip : skips)
        EXPECT_NEAR(skip, 0, 0.010) << "the sound after a restart does not go on from the last frame the sink played";
    EXPECT_EQ(played.jumps, 0) << "the sink played a stretch that does not follow the one before it";
    // The output plays at its full volume: what it plays is the source's level.
    EXPECT_LE(played.loudest, Turning::kAmplitude * 1.02) << "louder than the source";
    // The recording goes on across each silence in it from where it stopped: it holds nothing twice (the frames
    // the sink did not play are played, and recorded, after the restart) and lacks nothing. Where the server took a
    // new stream's first queue and asked for more only later, the time it waited is silence after that queue.
    EXPECT_EQ(recorded.jumps, 0);
    EXPECT_LE(recorded.loudest, Turning::kAmplitude * 1.02);
    for (const double skip : recorded.Skips(rate))
        EXPECT_NEAR(skip, 0, 0.010) << "the recording:" << recorded.Describe();
    // Its sound stops where the sink's stopped for an outage.
    for (size_t outage = 0; outage < before.size(); ++outage)
        EXPECT_TRUE(std::any_of(recorded.stretches.begin(), recorded.stretches.end(),
                                [&](const Heard::Stretch &s) {
                                    return std::fabs(s.last - played.stretches[before[outage]].last) <= 0.010;
                                }))
            << "the recording holds what the sink did not play before outage " << outage << ":" << recorded.Describe();
}

TEST(ServerReturn, AnOutputRestartedAlonePlaysOnFromWhatItsSinkDidNotPlay)
{
    RunChildren("AnOutputRestartedAlonePlaysOnFromWhatItsSinkDidNotPlayChild", 1);
}
