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
    // When the tone was first taken after each restart, in seconds of the recording.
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
    for (const double resume : resumes)
        EXPECT_TRUE(std::any_of(onsets.begin(), onsets.end(),
                                [&](double onset) { return std::fabs(onset - resume) < 0.2 * slack; }))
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
