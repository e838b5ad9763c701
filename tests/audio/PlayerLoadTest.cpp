// Loading a player: titles from tags, cue points, auto-trim, failures, the registry.
#include "PlayerFixture.h"

#include "app/QuenbarApp.h"

#include <algorithm>

using namespace playertest;

namespace {

bool Registered(const bassplayer* player)
{
    const auto& players = wxGetApp().players;
    return std::count(players.begin(), players.end(), player) == 1;
}

} // namespace

TEST_F(PlayerTest, NewPlayerIsEmptyAndRegistered)
{
    auto player = NewPlayer();
    EXPECT_EQ(player->GetTitle(), "No file loaded!");
    EXPECT_FALSE(player->IsLoaded());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->GetStream(), 0u);
    EXPECT_EQ(player->GetVolumeData(), (std::vector<bassplayer::LevelPair>{{-1, -1}}));
    EXPECT_FLOAT_EQ(player->GetMeasuredGain(), -1.0f);
    EXPECT_FLOAT_EQ(player->GetGain(), 1.0f);
    EXPECT_FALSE(player->HasScheduledWork()) << "an idle player waits for nothing";
    EXPECT_TRUE(Registered(player.get()));

    const bassplayer* gone = player.get();
    player.reset();
    EXPECT_FALSE(Registered(gone));
}

struct TitleCase {
    const char* name;
    Tags tags;
    const char* expected;
};

class PlayerTitle : public PlayerTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(PlayerTitle, ComesFromTagsOrTheGivenTitle)
{
    const TitleCase& c = GetParam();
    WriteWav(File("t.wav"), Tone(4800, 0.5f), kRate, false, c.tags);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("t.wav"), "Given description", false, false, false, 0, 0));
    EXPECT_EQ(player->GetTitle(), c.expected);
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"file_load_completed"}));
    EXPECT_EQ(m_events.objects.at(0), player.get());
    EXPECT_TRUE(player->IsLoaded());
    EXPECT_EQ(player->GetFileName(), File("t.wav"));
}

INSTANTIATE_TEST_SUITE_P(Tags, PlayerTitle,
                         ::testing::Values(TitleCase{"ArtistAndTitle", {"T", "A"}, "A - T"},
                                           TitleCase{"TitleOnly", {"T", ""}, "T"},
                                           TitleCase{"ArtistOnly", {"", "A"}, "A"},
                                           TitleCase{"Neither", {"", ""}, "Given description"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CueCase {
    const char* name;
    QWORD cueIn, cueOut;
    QWORD expectedIn, expectedOut;
};

constexpr QWORD kCueFileFrames = 9600;
constexpr QWORD kCueFileBytes = kCueFileFrames * kBytesPerFrame;

class PlayerCues : public PlayerTest, public ::testing::WithParamInterface<CueCase> {};

TEST_P(PlayerCues, CueOutDefaultsAndClamps)
{
    const CueCase& c = GetParam();
    WriteWav(File("c.wav"), Ramp(kCueFileFrames), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("c.wav"), "c", false, false, false, c.cueIn, c.cueOut));
    EXPECT_EQ(player->GetCueIn(), c.expectedIn);
    EXPECT_EQ(player->GetCueOut(), c.expectedOut);

    // The stream starts at the cue-in.
    const auto first = Pull(player->GetStream(), 1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FLOAT_EQ(first[0], Ramp(1, c.expectedIn / kBytesPerFrame)[0]);
}

INSTANTIATE_TEST_SUITE_P(Clamps, PlayerCues,
                         ::testing::Values(CueCase{"ZeroMeansEnd", 0, 0, 0, kCueFileBytes},
                                           CueCase{"BeyondEndIsEnd", 0, kCueFileBytes * 3, 0, kCueFileBytes},
                                           CueCase{"InsideStays", 800, 40000, 800, 40000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end sync sits at the cue-out: pulling up to it reports nothing, pulling past it ends the track.
TEST_F(PlayerTest, EndSyncSitsAtTheCueOut)
{
    WriteWav(File("e.wav"), Ramp(kCueFileFrames), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("e.wav"), "e", false, false, false, 0, 4000 * kBytesPerFrame));
    m_events.kinds.clear();

    Pull(player->GetStream(), 3999);
    RunPosted();
    EXPECT_TRUE(m_events.kinds.empty());

    Pull(player->GetStream(), 2);
    RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"end"}));
    EXPECT_EQ(player->GetPositionAndLength().first, 0u) << "an end goes back to the cue-in";
}

TEST_F(PlayerTest, CuePointsAreSixtyFourBit)
{
    WriteWav(File("l.wav"), Ramp(4800), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("l.wav"), "l", false, false, false, 0, 0));
    const QWORD far = 5'000'000'000ull; // past 2^32: about 3.6 hours of stereo float at 96 kHz
    player->SetCueOut(far);
    EXPECT_EQ(player->GetCueOut(), far);
    player->SetCueIn(far - 8);
    EXPECT_EQ(player->GetCueIn(), far - 8);
}

TEST_F(PlayerTest, MissingFileFailsAndDropsThePreviousStream)
{
    WriteWav(File("ok.wav"), Tone(4800, 0.5f), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("ok.wav"), "ok", false, false, false, 0, 0));
    const HSTREAM old = player->GetStream();
    m_events.kinds.clear();

    ClearLog();
    EXPECT_FALSE(player->LoadFile(File("missing.wav"), "gone", false, false, false, 0, 0));
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"file_load_failed"}));
    EXPECT_FALSE(player->IsLoaded());
    EXPECT_EQ(player->GetStream(), 0u);
    EXPECT_EQ(player->GetTitle(), "gone");
    EXPECT_EQ(BASS_ChannelGetLength(old, BASS_POS_BYTE), QWORD(-1)) << "the previous stream is freed";
    EXPECT_TRUE(LogContains("bassplayer::LoadFile: could not create stream for " + File("missing.wav")));
}

TEST_F(PlayerTest, NotAnAudioFileFails)
{
    testsupport::WriteFile(File("text.wav"), "this is not audio");
    auto player = NewPlayer();
    EXPECT_FALSE(player->LoadFile(File("text.wav"), "x", false, false, false, 0, 0));
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"file_load_failed"}));
}

// Auto-trim on generated files. Values count on the 16-bit scale: loud > 5000, quiet <= 1250 at the start,
// loud > 2500 at the end. Offsets are bytes of the float stream (4 per value, 8 per stereo frame).
struct TrimCase {
    const char* name;
    std::vector<float> signal;
    QWORD cueIn, cueOut; // given to the load
    QWORD expectedIn, expectedOut;
};

class PlayerAutoTrim : public PlayerTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(PlayerAutoTrim, FindsStartAndEnd)
{
    const TrimCase& c = GetParam();
    WriteWav(File("trim.wav"), c.signal, kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("trim.wav"), "trim", true, false, false, c.cueIn, c.cueOut));
    EXPECT_EQ(player->GetCueIn(), c.expectedIn);
    EXPECT_EQ(player->GetCueOut(), c.expectedOut);
}

// Frames of silence, tone, silence; the tone is loud from its first value.
std::vector<float> SilenceToneSilence(size_t lead, size_t tone, size_t tail)
{
    return Join({Silence(lead), Constant(tone, 0.5f, 0.5f), Silence(tail)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerAutoTrim,
    ::testing::Values(
        // The first loud value is left of frame 1000 (value 2000); the quiet value before it is value 1999.
        TrimCase{"SilenceThenToneInFirstBlock", SilenceToneSilence(1000, 48000, 30000), 0, 0, 1999 * 4,
                 (1000 + 48000) * 8},
        // Frame 3000 lies in the second 20000-byte block (values 5000..9999): value 6000 is loud.
        TrimCase{"SilenceThenToneInLaterBlock", SilenceToneSilence(3000, 48000, 30000), 0, 0, 5999 * 4,
                 (3000 + 48000) * 8},
        // A loud value with every value before it in the block above the quiet threshold: the block start.
        TrimCase{"RiseWithoutQuietValue", Join({Constant(1000, 0.1f, 0.1f), Constant(48000, 0.5f, 0.5f)}), 0, 0, 0,
                 49000 * 8},
        TrimCase{"ToneFromFirstSample", Join({Constant(48000, 0.5f, 0.5f), Silence(20000)}), 0, 0, 0, 48000 * 8},
        // Nothing above 5000 anywhere: both points at the end, so playback ends as soon as it starts.
        TrimCase{"AllQuiet", Constant(60000, 0.1f, 0.1f), 0, 0, 60000 * 8, 60000 * 8},
        // Shorter than one 100000-byte window: the end search reads one window from 0.
        TrimCase{"ShorterThanOneWindow", SilenceToneSilence(2000, 4000, 3000), 0, 0, 3999 * 4, 6000 * 8},
        // A given cue-in switches the auto-trim off; the given cue-out stays.
        TrimCase{"GivenCueInKeepsCueOut", SilenceToneSilence(1000, 48000, 30000), 800, 16000, 800, 16000},
        // With cue-in 0 the auto-trim replaces a given cue-out.
        TrimCase{"GivenCueOutIsReplaced", SilenceToneSilence(1000, 48000, 30000), 0, 16000, 1999 * 4,
                 (1000 + 48000) * 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, TheLoadResetsGainAndTempo)
{
    WriteWav(File("g.wav"), Tone(9600, 0.5f), kRate);
    auto player = NewPlayer();
    ASSERT_TRUE(player->LoadFile(File("g.wav"), "g", false, false, false, 0, 0));
    player->SetGain(3.0f);
    EXPECT_FLOAT_EQ(player->GetGain(), 3.0f);
    player->SetTempo(20.0f);
    ASSERT_TRUE(player->LoadFile(File("g.wav"), "g", false, false, false, 0, 0));
    EXPECT_FLOAT_EQ(player->GetGain(), 1.0f);
    EXPECT_FLOAT_EQ(player->GetTempo(), 0.0f);
}
