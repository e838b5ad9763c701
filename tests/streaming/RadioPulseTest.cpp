// The stream player heard end to end: a stream from the encoder's built-in server, played into the module's
// bus, routed to a system output on a PulseAudio null sink of this test's own, recorded from its monitor.
#include "NullSink.h"
#include "StreamingFixture.h"

#include "LiveSource.h"

#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "streaming/Radio.h"

#include "bassenc.h"
#include "bassenc_mp3.h"

#include <cmath>
#include <csignal>
#include <cstring>

#include <unistd.h>

using namespace guitest;
using namespace streamtest;

namespace {

float PeakBetween(const std::vector<float>& samples, size_t from, size_t to)
{
    float peak = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

TEST_F(StreamingFixture, StreamPlayerFadesInAtTheNullSink)
{
    QB_REQUIRE_PULSE();
    testsupport::OwnNullSink ownSink("qbr_radio_");
    ASSERT_TRUE(ownSink.Loaded()) << ownSink.error;
    const std::string& sink = ownSink.name;
    setenv("PULSE_SINK", sink.c_str(), 1);

    // Output 0 plays on the sink; the player's bus goes there. The server sends a tone pulled in real time
    // by a thread of its own.
    PellwickWXApp& app = wxGetApp();
    auto* main = new qbrAudioOutput("Main");
    app.m_hardwareOutputs.push_back(main);
    mixerChannelConfig config;
    config.samplerate = 48000;
    ASSERT_TRUE(main->Init(config, true));
    audiotest::LiveSource feed(48000, 1000.0);
    const HENCODE encoder = BASS_Encode_MP3_Start(feed.handle, "-b 128 --resample 48000", 0x2205, nullptr, nullptr);
    const DWORD port = BASS_Encode_ServerInit(encoder, "127.0.0.1:0", 128 * 625, 0xffffffffu, 0, nullptr, nullptr);
    ASSERT_NE(port, 0u);
    RunFor(std::chrono::milliseconds(1500));

    auto* radio = new QuenbarModuleRadio(frame, 9);
    ASSERT_TRUE(radio->LoadSettings());
    radio->SetUrl(wxString::Format("http://127.0.0.1:%u/", port));
    radio->fadeIn = 3000;
    const std::string file = dir / "heard.raw";
    testsupport::BackgroundProcess parec({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                          "--rate=48000", "--channels=2", file},
                                         {}, dir.path());
    RunFor(std::chrono::milliseconds(300));
    radio->StartStream();
    ASSERT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(radio->IsPlaying());
    // The tone's first sound, then four seconds more: the fade-in and a second at full volume.
    size_t start = 0;
    std::vector<float> heard;
    ASSERT_TRUE(RunUntil(
        [&] {
            heard = testsupport::ReadRawFloats(file);
            for (size_t i = 0; start == 0 && i < heard.size(); ++i)
                if (std::fabs(heard[i]) > 0.005f)
                    start = i + 1;
            return start > 0 && heard.size() >= start + 4 * 96000;
        },
        std::chrono::seconds(30)));
    parec.Stop(SIGINT);
    // Rising: the first tenth of a second is quieter than the loudest of the last second, which is the
    // tone (0.3) at full volume. The fade runs by the clock, so a stream that stalls at its start (a busy
    // machine) is first heard later in the fade: the margin allows a stall of two seconds of the three.
    constexpr size_t kTenth = 96000 / 10;
    const float early = PeakBetween(heard, start, start + kTenth);
    const float full = PeakBetween(heard, start + 3 * 96000, start + 4 * 96000);
    EXPECT_LT(early, 0.75f * full);
    EXPECT_NEAR(full, 0.3f, 0.06f);
    radio->Destroy();
    BASS_Encode_Stop(encoder);
    unsetenv("PULSE_SINK");
}

} // namespace
