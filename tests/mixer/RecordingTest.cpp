// Recording a channel to WAV and MP3 files, and what happens when the file cannot be written.
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "mixer/AudioMixer.h"
#include "mixer/OutputStrip.h"

#include <bassenc.h>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testsupport::RunProcess;
using testsupport::WaitFor;

// The tone's phase, kept between calls so that the sine runs on unbroken from one block to the
// next. BASS gets a pointer to it when the stream is created.
struct Sine {
    double phase = 0;
};
// Fills BASS's buffer with interleaved stereo floats: 440 Hz at 48000 frames a second, peak 0.5,
// the same on both sides. Returning the full length, with no end flag, keeps the stream endless.
// The WAV test measures these very numbers in the file.
DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *sine = static_cast<Sine *>(user);
    auto *f = static_cast<float *>(buffer);
    // The length is in bytes and a float takes 4: 38400 bytes are 9600 samples, or 4800 frames,
    // which is 0.1 s. The i + 1 bound keeps the right sample of the last pair inside the buffer.
    for (DWORD i = 0; i + 1 < length / 4; i += 2) {
        f[i] = f[i + 1] = 0.5f * float(std::sin(sine->phase));
        sine->phase += 2 * M_PI * 440.0 / 48000.0;
    }
    return length;
}

// One dummy output, "Main", fed by a bus that carries the sine. The tests pull its stream by hand
// with Play, so the amount of sound in a recording follows from their calls rather than from a
// sound card's clock.
class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        mixerChannelConfig config;
        config.driver = config.uuid = "dummy";
        config.caption = "Main";
        config.samplerate = 48000;
        output = new qbrAudioOutput("Main");
        // The output is registered before the bus is connected, because ConnectOutput takes an
        // index into this list: 0 is "Main". The restart test adds a second output, which becomes
        // 1.
        app.m_hardwareOutputs.push_back(output);
        ASSERT_TRUE(output->Init(config, true));
        auto *bus = new outputVirtual("tone");
        app.m_buses.push_back(bus);
        // A decoding stream plays nothing by itself; SineProc runs when data are pulled through
        // the bus.
        const HSTREAM tone = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, &sine);
        // Device 0 is BASS's "no sound" device, so the tone needs no hardware.
        BASS_ChannelSetDevice(tone, 0);
        ASSERT_TRUE(bus->AddSource(tone));
        ASSERT_TRUE(bus->ConnectOutput(0));
    }
    // Plays `seconds` of the output as its device would.
    void Play(double seconds)
    {
        // Pulls blocks of 0.1 s. Adding 0.1 again and again is inexact, so a sum that ends just
        // under `seconds` would give one block more; the 0.11 s tolerance on file lengths covers
        // that.
        for (double done = 0; done < seconds; done += 0.1)
            PullFrames(output->GetOutputStream(), 0.1);
    }
    static std::string Soxi(const std::string &flag, const std::string &file)
    {
        // soxi ends its answer with a line break, which is cut off so that the tests can compare
        // the text exactly, as with "48000".
        std::string out = RunProcess({"soxi", flag, file}).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    // Collects the message boxes and the log lines, so that a test can check what the user would
    // be told.
    AudioFixture fx;
    PellwickWXApp &app = wxGetApp();
    qbrAudioOutput *output = nullptr;
    Sine sine;
    testsupport::TempDir dir;
};

TEST_F(Recording, FileNamesThatRecordNothing)
{
    struct Case {
        const char *name;
        std::string file;
        // Whether the refusal shows a message box. A name without an extension does; an
        // unsupported extension or a missing folder makes StartRecording return false without one.
        bool box;
    };
    const Case cases[] = {
        {"no extension", dir / "take", true},
        {"a dot in the folder only", dir / "take.d/take", true},
        {"another format", dir / "take.ogg", false},
        {"extensions are case-sensitive", dir / "take.WAV", false},
        {"a folder that does not exist", dir / "missing/take.wav", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since the count below must be this case's own.
        fx.boxes.clear();
        EXPECT_FALSE(output->StartRecording(wxString::FromUTF8(c.file)));
        EXPECT_FALSE(output->IsRecording());
        ASSERT_EQ(fx.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(fx.boxes[0].caption, "Error");
            EXPECT_EQ(fx.boxes[0].message, "No file extension provided.\nPlease give a full file name with "
                                           "extension!\nOnly 'wav' or 'mp3' are supported.");
        }
    }
    EXPECT_TRUE(output->StopRecording()) << "stopping with nothing running is fine";
}

TEST_F(Recording, AWavFileHoldsTheToneInFloat)
{
    const std::string file = dir / "take.wav";
    ASSERT_TRUE(output->StartRecording(wxString::FromUTF8(file)));
    EXPECT_TRUE(output->IsRecording());
    Play(3.0);
    ASSERT_TRUE(output->StopRecording());
    EXPECT_FALSE(output->IsRecording());
    EXPECT_EQ(Soxi("-e", file), "Floating Point PCM");
    EXPECT_EQ(Soxi("-b", file), "32");
    EXPECT_EQ(Soxi("-r", file), "48000");
    EXPECT_NEAR(std::atof(Soxi("-D", file).c_str()), 3.0, 0.11);
    // sox's stat effect prints its figures to the error stream, hence `err`. "remix 1" takes the
    // left channel alone, which is enough as both carry the same tone.
    const std::string stat = RunProcess({"sox", file, "-n", "remix", "1", "stat"}).err;
    // Reads the number after the first colon that follows the key: "Maximum amplitude:
    // 0.500000" gives 0.5. A missing key gives -1, which lies outside both ranges checked below,
    // so it fails the test instead of passing unseen.
    const auto value = [&](const std::string &key) {
        const size_t at = stat.find(key);
        return at == std::string::npos ? -1.0 : std::atof(stat.substr(stat.find(':', at) + 1).c_str());
    };
    EXPECT_NEAR(value("Rough   frequency"), 440, 15) << stat;
    EXPECT_NEAR(value("Maximum amplitude"), 0.5, 0.02) << stat;
}

TEST_F(Recording, AnMp3FileAtTheConfiguredBitrate)
{
    // Set before the start of the recording, as text and in kbit/s: "192" must show up as 192000
    // bit/s in ffprobe's answer.
    app.m_recordingMp3Bitrate = "192";
    const std::string file = dir / "take.mp3";
    ASSERT_TRUE(output->StartRecording(wxString::FromUTF8(file)));
    Play(2.0);
    ASSERT_TRUE(output->StopRecording());
    const auto probe = RunProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate", "-of", "default=nw=1", file});
    EXPECT_NE(probe.out.find("codec_name=mp3"), std::string::npos) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("bit_rate=192000"), std::string::npos) << probe.out;
}

TEST_F(Recording, NotificationTexts)
{
    struct Case {
        DWORD status;
        const char *text;
    };
    const Case cases[] = {
        {BASS_ENCODE_NOTIFY_ENCODER, "The encoder died."},
        {BASS_ENCODE_NOTIFY_QUEUE_FULL,
         "The queue length has reached its limit (or out of memory) and data has been dropped."},
        {BASS_ENCODE_NOTIFY_FREE, "The encoder has been freed."},
        {2, "Unknown error."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(output->RecordErrorText(c.status), wxString("Error recording channel Main:\n") + c.text);
    // A known cause follows the encoder's death; other states have none.
    EXPECT_EQ(output->RecordErrorText(BASS_ENCODE_NOTIFY_ENCODER, "No space left on device"),
              "Error recording channel Main:\nThe encoder died. No space left on device");
}

// A file that cannot grow (the process's file-size limit) and a full disk (/dev/full): the message
// names the cause after the encoder's death.
TEST_F(Recording, AFileThatCannotBeWrittenEndsTheRecordingAndTellsTheUser)
{
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "test");
    // Created after the output was registered, so that its first output strip is the one for
    // "Main". The record button there must follow a recording started and ended in code.
    auto *mixer = new audioMixer(frame, 1);
    auto *strip = static_cast<audioMixerPanelOutput *>(mixer->OutputStrips().at(0));
    // By default this signal kills a process that writes past its file-size limit. Ignored, the
    // write fails with "File too large" instead, which is the cause the first case expects.
    std::signal(SIGXFSZ, SIG_IGN);
    app.m_recordingMp3Bitrate = "192";
    const std::string full = dir / "full.mp3";
    // The link gives /dev/full a name ending in .mp3, since the extension is what StartRecording
    // accepts. Each write to that device fails for want of space.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    struct Case {
        const char *name;
        std::string file;
        bool limitSize;
        const char *cause;
    } cases[] = {
        {"file-size limit", dir / "limited.wav", true, "File too large"},
        {"full disk", full, false, "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx.boxes.clear();
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (c.limitSize) {
            rlimit small = old;
            // Lowers the soft limit and leaves the hard one, so that the old value can be set
            // again without privileges. Stereo float at 48000 Hz takes 384000 bytes a second, so
            // 64 KiB are full after about 0.17 s, within the second block played.
            small.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ASSERT_TRUE(output->StartRecording(wxString::FromUTF8(c.file))) << "error " << BASS_ErrorGetCode();
        EXPECT_TRUE(strip->recordToggle->GetValue());
        // Sound has to keep flowing, as a failing write shows up when there is something to write.
        // No event loop runs here, so queued events are handled by hand in each round.
        const bool stopped = WaitFor([&] {
            Play(0.1);
            wxTheApp->ProcessPendingEvents();
            return !output->IsRecording();
        });
        // The limit holds for the whole process, so it is lifted before the checks, one of which
        // leaves the test if it fails.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(strip->recordToggle->GetValue());
        const wxString message = wxString("Error recording channel Main:\nThe encoder died. ") + c.cause;
        EXPECT_TRUE(fx.LogHas(message));
        ASSERT_EQ(fx.boxes.size(), 1u);
        EXPECT_EQ(fx.boxes[0].caption, "Error");
        EXPECT_EQ(fx.boxes[0].message, message);
    }
    // The mixer goes before the frame it was given as parent. Destroying a top-level window defers
    // its deletion, so pending events are handled once more.
    mixer->Destroy();
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
}

// The output restarts under a recording (the watchdog after an outage, or the operator's dialog). In the
// same form the recording goes on into its file, silent for the time the output was down; in another form
// it cannot: after the watchdog's restart it ends with a line in the log, after the operator's as the
// encoder's notification tells. A recording stopped while the output is down, or deleted with it, leaves a
// whole file.
TEST_F(Recording, ARestartOfTheOutputKeepsItsRecording)
{
    struct Case {
        const char *name;
        const char *channels;
        bool silent;
        bool goesOn;
    };
    const Case cases[] = {
        {"watchdog, same form", "stereo", true, true},
        {"operator, same form", "stereo", false, true},
        {"watchdog, mono", "mono", true, false},
        {"operator, mono", "mono", false, false},
    };
    // The form every case starts from. Init is called with it again in each round because a mono
    // case leaves the output in mono.
    const mixerChannelConfig stereo = output->GetConfig();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(output->Init(stereo, true));
        fx.boxes.clear();
        fx.ClearLog();
        const std::string file = dir / (std::string(c.name) + ".wav");
        ASSERT_TRUE(output->StartRecording(wxString::FromUTF8(file)));
        Play(0.3);

        output->UnInit();
        EXPECT_TRUE(output->IsRecording());
        // Down for a moment: the watchdog feeds the recording silence meanwhile.
        const auto silentFrames = [&] {
            const std::vector<float> samples = testsupport::ReadWavFloats(file);
            // Counts the stereo frames of exact zeros back from the end of the growing file. The
            // wait below is over at 48000 / 5 = 9600 of them, or 0.2 s of silence.
            size_t run = 0;
            for (size_t i = samples.size(); i >= 2 && samples[i - 1] == 0.0f && samples[i - 2] == 0.0f; i -= 2)
                ++run;
            return run;
        };
        EXPECT_TRUE(WaitFor([&] {
            output->WatchdogTick();
            return silentFrames() >= 48000 / 5;
        }));

        mixerChannelConfig restart = stereo;
        restart.channelconfig = c.channels;
        ASSERT_TRUE(output->Init(restart, c.silent));
        Play(0.3);
        // A recording that goes on meets this at once. After the watchdog's restart into mono it
        // is enough that the recording has ended; after the operator's, the message box must have
        // come as well.
        EXPECT_TRUE(WaitFor([&] {
            wxTheApp->ProcessPendingEvents();
            return output->IsRecording() == c.goesOn && (c.goesOn || c.silent || !fx.boxes.empty());
        }));
        if (c.goesOn) {
            EXPECT_TRUE(fx.boxes.empty());
            ASSERT_TRUE(output->StopRecording());
            const std::vector<float> samples = testsupport::ReadWavFloats(file);
            // Tone, at least 0.2 s of silence, tone.
            size_t first = 0, gap = 0, longest = 0, after = 0;
            // Looks at the left samples in three stages. Loud ones count as `first` until a zero
            // follows them; a run of exact zeros grows `gap`, and any other value resets it, so a
            // lone zero within the tone does no harm. Once the run reaches 9600, `longest` stays
            // there and loud samples count as `after`. Each 0.3 s of tone has 14400 frames, about
            // 94% of them over 0.05, well above the 4800 asked for.
            for (size_t i = 0; i < samples.size(); i += 2) {
                const bool loud = std::fabs(samples[i]) > 0.05f;
                const bool still = samples[i] == 0.0f;
                if (longest < 48000 / 5) {
                    first += loud && gap == 0 ? 1 : 0;
                    gap = still && first > 0 ? gap + 1 : 0;
                    longest = std::max(longest, gap);
                } else {
                    after += loud ? 1 : 0;
                }
            }
            EXPECT_GT(first, 48000u / 10);
            EXPECT_GE(longest, 48000u / 5);
            EXPECT_GT(after, 48000u / 10);
        } else if (c.silent) {
            EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
            EXPECT_TRUE(fx.LogHas("recording of output Main ended: the output restarted in a form it cannot "
                                  "record into the same file"));
        } else {
            ASSERT_EQ(fx.boxes.size(), 1u);
            EXPECT_EQ(fx.boxes[0].message, "Error recording channel Main:\nThe encoder has been freed.");
        }
        // A whole file either way.
        EXPECT_EQ(Soxi("-e", file), "Floating Point PCM");
    }

    // Stopped, or deleted with its output, while the output is down: the file is complete.
    for (const bool deleteOutput : {false, true}) {
        SCOPED_TRACE(deleteOutput ? "output deleted" : "recording stopped");
        fx.boxes.clear();
        auto *second = new qbrAudioOutput("Second");
        app.m_hardwareOutputs.push_back(second);
        ASSERT_TRUE(second->Init(stereo, true));
        ASSERT_TRUE(app.GetBuses()[0]->ConnectOutput(1));
        const std::string file = dir / (deleteOutput ? "deleted.wav" : "stopped.wav");
        ASSERT_TRUE(second->StartRecording(wxString::FromUTF8(file)));
        // Play is not used here: the ticks drive this output, and by the length checked below
        // three of them record about 0.3 s.
        for (int tick = 0; tick < 3; ++tick)
            second->WatchdogTick();
        second->UnInit();
        // A tick while the output is down, with the recording still open.
        second->WatchdogTick();
        if (!deleteOutput) {
            ASSERT_TRUE(second->StopRecording());
            // A tick after the stop must not add to the finished file, and the new start below
            // must not bring the recording back.
            second->WatchdogTick();
            ASSERT_TRUE(second->Init(stereo, true));
            EXPECT_FALSE(second->IsRecording());
        }
        // Taken off the list before it is deleted, so that the application keeps no pointer to it.
        // In the second round this deletion is what ends the recording.
        app.m_hardwareOutputs.pop_back();
        delete second;
        // Lets a notification still in the queue arrive, so that the check for no message box
        // would catch it.
        wxTheApp->ProcessPendingEvents();
        EXPECT_TRUE(fx.boxes.empty()) << fx.boxes[0].message;
        EXPECT_NEAR(std::atof(Soxi("-D", file).c_str()), 0.3, 0.11);
    }
}

} // namespace
