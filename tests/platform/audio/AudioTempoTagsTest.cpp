// Tempo streams and tags.
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassmix.h"
#include "tags.h"

#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>

using namespace audiotest;

namespace {

// Decoding channels give data only when a test calls BASS_ChannelGetData, so each test sets its
// own pace. Float samples make a stereo frame 8 bytes, the factor in the byte positions below.
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;

// Every case starts from its own two-second stereo file: 88200 frames of a 500 Hz sine at
// amplitude 0.5, which is 705600 bytes once decoded to float.
class AudioTempo : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitEngine();
        path = dir / "tone.wav";
        WriteWav(path, 44100, 2, 44100 * 2, Sine(500, 44100, 0.5f));
    }
    testsupport::TempDir dir;
    std::string path;
};

TEST_F(AudioTempo, TempoChangesLengthNotPitch)
{
    struct Case {
        float percent;
        // The factor is 1 / (1 + percent / 100): +25 gives 1 / 1.25 = 0.8, and -50 gives 1 / 0.5 =
        // 2.
        double lengthFactor;
    } cases[] = {{100, 0.5}, {0, 1.0}, {-50, 2.0}, {25, 0.8}};
    for (const Case &c : cases) {
        HSTREAM src = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
        HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(tempo, 0u);
        ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, c.percent));
        EXPECT_FLOAT_EQ(BASS_FX_TempoGetRateRatio(tempo), 1.0f + c.percent / 100.0f);
        const std::vector<float> out = PullAll(tempo);
        // PullAll returns interleaved samples, so half its size is the frame count. At +25 percent
        // 70560 frames are expected; the 3 percent margin leaves room for the time stretcher,
        // which works in blocks.
        EXPECT_NEAR(double(out.size()) / 2, 88200 * c.lengthFactor, 88200 * c.lengthFactor * 0.03) << c.percent;
        // Merely playing the samples faster would also halve the length at +100 percent, but would
        // give 1000 Hz here.
        EXPECT_NEAR(ZeroCrossingFrequency(out, 2, 0, 44100), 500, 5) << c.percent;
        EXPECT_EQ(BASS_ChannelIsActive(tempo), DWORD(BASS_ACTIVE_STOPPED));
        // Lengths and positions stay those of the source.
        EXPECT_EQ(BASS_ChannelGetLength(tempo, BASS_POS_BYTE), 88200u * 8);
        // Only the tempo handle is freed; the length query on the source then has to fail, as its
        // handle went too.
        BASS_StreamFree(tempo);
        EXPECT_EQ(BASS_ChannelGetLength(src, BASS_POS_BYTE), QWORD(-1)) << "FREESOURCE frees the source";
    }
}

TEST_F(AudioTempo, TempoAttributeOnlyOnTempoStreams)
{
    HSTREAM src = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    EXPECT_FALSE(BASS_ChannelSetAttribute(src, BASS_ATTRIB_TEMPO, 10));
    // A ratio of 0 marks a stream without tempo, since an unchanged tempo stream gives 1.
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(src), 0.0f);
    // Without FREESOURCE the source outlives the tempo stream.
    HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_STREAM_DECODE);
    ASSERT_NE(tempo, 0u);
    EXPECT_EQ(BASS_FX_TempoGetSource(tempo), src);
    BASS_StreamFree(tempo);
    EXPECT_EQ(BASS_ChannelGetLength(src, BASS_POS_BYTE), 88200u * 8);
    BASS_StreamFree(src);
}

// The user pointer must lead to an atomic counter that outlives the sync. With BASS_SYNC_MIXTIME
// the call comes while data is decoded, so the tests read the counter right after pulling, without
// waiting.
void CountSync(HSYNC, DWORD, DWORD, void *user)
{
    ++*static_cast<std::atomic<int> *>(user);
}

TEST_F(AudioTempo, EffectsAndSyncsSetBeforeTheWrapStayOnTheSource)
{
    HSTREAM src = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    HFX gain = BASS_ChannelSetFX(src, BASS_FX_BFX_VOLUME, 0);
    // Channel 0 applies the volume to all channels; 0.5 halves the tone's amplitude from 0.5 to
    // the 0.25 expected below.
    BASS_BFX_VOLUME p{0, 0.5f};
    BASS_FXSetParameters(gain, &p);
    std::atomic<int> fired{0};
    // The position is one second into the source: 44100 frames of 8 bytes.
    HSYNC sync = BASS_ChannelSetSync(src, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 44100 * 8, &CountSync, &fired);
    HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, 50);
    const std::vector<float> out = PullAll(tempo);
    // At +50 percent the output has about 88200 / 1.5 = 58800 frames, so this window stays clear
    // of both ends.
    EXPECT_NEAR(Peak(out, 2, 0, 10000, 50000), 0.25, 0.02);
    EXPECT_EQ(fired.load(), 1);
    // The handle came from the source, yet it is removed through the tempo stream, which must
    // therefore know the syncs set before the wrap.
    EXPECT_TRUE(BASS_ChannelRemoveSync(tempo, sync));
    // A sync set on the tempo stream counts in source bytes.
    std::atomic<int> late{0};
    // PullAll left the stream at its end, so it has to be rewound before the next sync can be
    // reached. The tempo of +50 stays set.
    BASS_ChannelSetPosition(tempo, 0, BASS_POS_BYTE);
    BASS_ChannelSetSync(tempo, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 66150 * 8, &CountSync, &late);
    std::vector<float> block(2 * 4410);
    long outFrames = 0;
    // The counter is tested before each pull, so the block in which the sync fires is still
    // counted and is the last one. Counting goes in whole blocks of 4410 frames, which the
    // tolerance of 6000 has to cover.
    while (late.load() == 0 && BASS_ChannelGetData(tempo, block.data(), DWORD(block.size() * 4)) != DWORD(-1))
        outFrames += 4410;
    EXPECT_EQ(late.load(), 1);
    // Source frame 66150 is reached after 66150 / 1.5 = 44100 output frames. Had the sync counted
    // output bytes, the result would be near 66150.
    EXPECT_NEAR(double(outFrames), 66150 / 1.5, 6000);
    BASS_StreamFree(tempo);
}

TEST_F(AudioTempo, TempoStreamPlaysThroughAMixer)
{
    HSTREAM src = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, 100);
    // The bus runs at 96000 Hz, so the tone is both stretched and resampled: two seconds at double
    // tempo become one second, or 96000 bus frames.
    HSTREAM bus = BASS_Mixer_StreamCreate(96000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, tempo, BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER));
    std::vector<float> out;
    // Each pull takes 4800 frames, so the loop covers at most five seconds even if the bus goes on
    // giving silence after the tone.
    for (int i = 0; i < 100; ++i) {
        auto part = PullFloats(bus, 9600);
        if (part.empty())
            break;
        out.insert(out.end(), part.begin(), part.end());
    }
    // The tone's end is taken from the last audible frame, because silence behind it would make
    // the size of the output too long a measure.
    long last = 0;
    for (size_t f = 0; f < out.size() / 2; ++f)
        if (std::fabs(out[f * 2]) > 0.01)
            last = long(f);
    EXPECT_NEAR(double(last), 96000, 96000 * 0.03);
    EXPECT_NEAR(ZeroCrossingFrequency(out, 2, 0, 96000), 500, 5);
    // The bus goes first, while its input still exists; freeing the tempo stream then frees the
    // file stream under it.
    BASS_StreamFree(bus);
    BASS_StreamFree(tempo);
}

class AudioTags : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    testsupport::TempDir dir;
};

TEST_F(AudioTags, ReadsTitleArtistAndCommentOfTheStreamsFile)
{
    const std::string wav = dir / "t.wav";
    WriteWav(wav, 44100, 2, 4410, Silence());
    const std::string mp3 = dir / "tagged.mp3";
    ASSERT_TRUE(Encode(wav, mp3, {"-b:a", "128k"}));
    {
        // The inner scope closes TagLib's hold on the file before the engine opens it.
        TagLib::FileRef file(mp3.c_str());
        ASSERT_FALSE(file.isNull());
        // TagLib reads a plain char string as Latin-1, so the encoding is named to keep the
        // umlauts intact.
        file.tag()->setTitle(TagLib::String("Grüße aus Köln", TagLib::String::UTF8));
        file.tag()->setArtist("The Band");
        file.tag()->setComment("first take");
        ASSERT_TRUE(file.save());
    }
    HSTREAM s = BASS_StreamCreateFile(FALSE, mp3.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(s, 0u);
    // The cases cover single fields, fields mixed with text, a field the file lacks, which gives
    // an empty string, and a format without fields, which comes back as it is.
    struct Case {
        const char *fmt;
        std::string expected;
    } cases[] = {{"%TITL", "Grüße aus Köln"},
                 {"%ARTI", "The Band"},
                 {"%CMNT", "first take"},
                 {"%ARTI - %TITL", "The Band - Grüße aus Köln"},
                 {"%ALBM", ""},
                 {"plain", "plain"}};
    for (const Case &c : cases)
        EXPECT_EQ(std::string(TAGS_Read(s, c.fmt)), c.expected) << c.fmt;
    // A tempo stream reads the tags of its source's file.
    HSTREAM tempo = BASS_FX_TempoCreate(s, BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
    EXPECT_EQ(std::string(TAGS_Read(tempo, "%ARTI")), "The Band");
    // This frees the file stream as well, which makes its handle the freed one that is read next.
    BASS_StreamFree(tempo);
    // Streams without a file, or freed ones, have no tags.
    EXPECT_EQ(std::string(TAGS_Read(s, "%TITL")), "");
    HSTREAM push = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
    EXPECT_EQ(std::string(TAGS_Read(push, "%TITL")), "");
    BASS_StreamFree(push);
}

TEST_F(AudioTags, WavTagsInARiffInfoListAreRead)
{
    const std::string plain = dir / "plain.wav";
    WriteWav(plain, 44100, 2, 4410, Silence());
    const std::string tagged = dir / "info.wav";
    // ffmpeg writes the metadata of a WAV file as a RIFF INFO list.
    ASSERT_TRUE(Encode(plain, tagged, {"-metadata", "title=Evening Song", "-metadata", "artist=The Choir"}));
    HSTREAM s = BASS_StreamCreateFile(FALSE, tagged.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(s, 0u);
    // Both fields are read in one format, so a missing or swapped one shows.
    EXPECT_EQ(std::string(TAGS_Read(s, "%ARTI - %TITL")), "The Choir - Evening Song");
    BASS_StreamFree(s);
}

} // namespace

namespace {
// A source that has no data for now (a live stream, a file read ahead that is late) does not end the
// tempo stream around it: the tempo stream goes on once data arrives, and ends only with its source.
TEST_F(AudioTempo, ASourceWaitingForDataDoesNotEndTheTempoStream)
{
    HSTREAM push = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_TRUE(push);
    HSTREAM tempo = BASS_FX_TempoCreate(push, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(tempo);
    float buffer[2048];
    // Zero bytes means no data for now; an ended or failed channel would give DWORD(-1) instead.
    EXPECT_EQ(BASS_ChannelGetData(tempo, buffer, sizeof(buffer)), 0u) << "nothing yet";
    EXPECT_EQ(BASS_ChannelIsActive(tempo), DWORD(BASS_ACTIVE_PLAYING));

    // One second of a constant level: stretching leaves it constant, so the value heard does not
    // depend on which frames the tempo stream has reached.
    std::vector<float> data(44100 * 2, 0.25f);
    ASSERT_NE(BASS_StreamPutData(push, data.data(), DWORD(data.size() * sizeof(float))), DWORD(-1));
    const auto heard = PullFloats(tempo, 2048);
    ASSERT_FALSE(heard.empty()) << "the data that arrived later is heard";
    // The last sample is taken, as the first ones may still lie in the stretcher's start.
    EXPECT_NEAR(heard.back(), 0.25f, 0.01f);
    EXPECT_EQ(BASS_ChannelIsActive(tempo), DWORD(BASS_ACTIVE_PLAYING));

    // The end is queued behind the data already put, so the tempo stream has to be drained before
    // it can stop.
    ASSERT_NE(BASS_StreamPutData(push, nullptr, BASS_STREAMPROC_END), DWORD(-1));
    PullAll(tempo);
    EXPECT_EQ(BASS_ChannelIsActive(tempo), DWORD(BASS_ACTIVE_STOPPED)) << "ends with its source";
    BASS_StreamFree(tempo);
}
} // namespace
