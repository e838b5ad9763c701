// Audio CD drives over disc images made by sox.
#include "AudioTestUtil.h"
#include "CdImages.h"
#include "TestSupport.h"

#include "basscd.h"
#include "bassmix.h"
#include "qbaudio_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace audiotest;

namespace {

// Drives: 0 the two sine tracks with CD-Text, 1 three plain tracks, 2 no disc, 3 audio + data.
enum : DWORD { kSine = 0, kPlain = 1, kEmpty = 2, kData = 3, kDriveCount = 4 };

// Filled by the environment's SetUp, so it is usable inside tests but still empty during static
// initialization.
testsupport::CdImages g_images;

// Runs once around all tests in the program. The directory has to last as long as the tests do,
// because the drives read their discs from the images in it.
class CdImagesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::TempDir>();
        g_images = testsupport::MakeCdImages(m_dir->path());
        // The position in this colon-separated list is the drive number, so the order must match
        // the enum above. The `missing` entry becomes the drive without a disc. A colon inside a
        // path would split it in two.
        const std::string list = g_images.sine + ":" + g_images.plain + ":" + g_images.missing + ":" + g_images.data;
        // Set before InitEngine, so that the list is there when the engine starts.
        setenv("QUENBAR_TEST_CD_IMAGES", list.c_str(), 1);
        InitEngine();
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> m_dir;
};
// Registered during static initialization, before the tests run. GoogleTest owns and deletes the
// environment; the variable exists only to make the call happen.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new CdImagesEnvironment);

// The raw 16-bit little-endian samples of a file as floats.
std::vector<float> RawAsFloats(const std::string &path)
{
    const std::string raw = testsupport::ReadFile(path);
    std::vector<float> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // Going through uint8_t prevents a low byte of 0x80 or more from being sign-extended over
        // the high one. The bytes 00 80 give 0x8000, which is -32768 and so -1.0. Dividing by a
        // power of two is exact in a float, which lets the tests compare samples with ==.
        const auto lo = uint8_t(raw[2 * i]), hi = uint8_t(raw[2 * i + 1]);
        out[i] = float(int16_t(uint16_t(lo | (hi << 8)))) / 32768.0f;
    }
    return out;
}

} // namespace

TEST(AudioCd, ImagesAreDrivesInTheOrderGiven)
{
    BASS_CD_INFO info{};
    // The empty drive is included: a drive describes itself even with no disc in it. kDriveCount
    // is the first number past the end.
    for (DWORD d = 0; d < kDriveCount; ++d) {
        ASSERT_TRUE(BASS_CD_GetInfo(d, &info)) << d;
        EXPECT_STREQ(info.vendor, "Quenbar");
        EXPECT_STREQ(info.product, "Disc image");
    }
    ASSERT_TRUE(BASS_CD_GetInfo(kSine, &info));
    EXPECT_EQ(std::string(info.path), g_images.sine);
    EXPECT_FALSE(BASS_CD_GetInfo(kDriveCount, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST(AudioCd, TracksAndLengthsOfEachDisc)
{
    // Lengths are in bytes of 16-bit stereo at 44100 Hz, 176400 a second: 529200 is three seconds
    // and 352800 is two.
    struct Case {
        DWORD drive, track;
        DWORD length;
        int error;
    } cases[] = {
        {kSine, 0, 529200, BASS_OK},   {kSine, 1, 352800, BASS_OK},        {kSine, 2, DWORD(-1), BASS_ERROR_CDTRACK},
        {kPlain, 2, 529200, BASS_OK},  {kEmpty, 0, DWORD(-1), BASS_ERROR_NOCD},
        {kData, 0, 529200, BASS_OK},   {kDriveCount, 0, DWORD(-1), BASS_ERROR_DEVICE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BASS_CD_GetTrackLength(c.drive, c.track), c.length) << c.drive << "/" << c.track;
        // Checked on success too, so a call that succeeds must reset the code left by an earlier
        // failure.
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.drive << "/" << c.track;
    }
    EXPECT_EQ(BASS_CD_GetTracks(kSine), 2u);
    EXPECT_EQ(BASS_CD_GetTracks(kPlain), 3u);
    // The data track counts as a track, although it cannot be streamed.
    EXPECT_EQ(BASS_CD_GetTracks(kData), 2u);
    EXPECT_EQ(BASS_CD_GetTracks(kEmpty), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCD);
}

TEST(AudioCd, CdTextGivesTitleStringsAndCddbNoRecord)
{
    const char *text = BASS_CD_GetID(kSine, BASS_CDID_TEXT);
    ASSERT_NE(text, nullptr);
    // The size takes in the \0 written after the second title and the one the compiler adds, 33
    // bytes in all, so the comparison covers the end of the list as well.
    const char expected[] = "TITLE1=Sine 440\0TITLE2=Sine 880\0";
    EXPECT_EQ(std::memcmp(text, expected, sizeof expected), 0); // the terminator is the empty string
    EXPECT_EQ(BASS_CD_GetID(kSine, BASS_CDID_CDDB_READ), nullptr);
    EXPECT_EQ(BASS_CD_GetID(kPlain, BASS_CDID_TEXT), nullptr);
    EXPECT_EQ(BASS_CD_GetID(kEmpty, BASS_CDID_TEXT), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCD);
}

TEST(AudioCd, StreamsAreRefusedWithTheReason)
{
    struct Case {
        DWORD drive, track;
        int error;
    } cases[] = {{kData, 1, BASS_ERROR_NOTAUDIO},
                 {kSine, 2, BASS_ERROR_CDTRACK},
                 {kEmpty, 0, BASS_ERROR_NOCD},
                 {kDriveCount, 0, BASS_ERROR_DEVICE}};
    for (const Case &c : cases) {
        EXPECT_EQ(BASS_CD_StreamCreate(c.drive, c.track, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.drive << "/" << c.track;
    }
}

TEST(AudioCd, StreamGivesTheDiscSamplesAsFloats)
{
    const std::string raws[] = {g_images.track1Raw, g_images.track2Raw};
    for (DWORD t = 0; t < 2; ++t) {
        HSTREAM s = BASS_CD_StreamCreate(kSine, t, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        const std::vector<float> expected = RawAsFloats(raws[t]);
        // The stream's length counts float bytes, twice those on the disc: 529200 bytes are 264600
        // samples, or 1058400 bytes as floats.
        EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), QWORD(expected.size()) * 4);
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 2u);
        EXPECT_EQ(info.ctype, DWORD(BASS_CTYPE_STREAM_CD));
        const std::vector<float> got = PullAll(s);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "track " << t;
        BASS_StreamFree(s);
    }
}

TEST(AudioCd, SeeksAreExact)
{
    HSTREAM s = BASS_CD_StreamCreate(kSine, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(s, 0u);
    const std::vector<float> expected = RawAsFloats(g_images.track1Raw);
    // Frames: a sector start, inside a sector, the last frame of a sector, back again, near the end.
    for (long frame : {588L * 10, 1000L, 588L * 3 - 1, 0L, 588L * 224 + 500, 70000L}) {
        // A frame is two 4-byte floats, hence the 8. A sector holds 588 frames, so a read of 50
        // frames from 588 * 3 - 1 crosses into the next sector at once. The frame near the end is
        // 132212 of 132300, which leaves 88 and still allows a full read.
        ASSERT_TRUE(BASS_ChannelSetPosition(s, QWORD(frame) * 8, BASS_POS_BYTE)) << frame;
        EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), QWORD(frame) * 8);
        const std::vector<float> got = PullFloats(s, 2 * 50);
        const size_t want = std::min<size_t>(100, expected.size() - size_t(frame) * 2);
        ASSERT_EQ(got.size(), want) << frame;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + frame * 2)) << frame;
    }
    BASS_StreamFree(s);
}

namespace {
// The counter is atomic because a sync may be called on a thread other than the test's.
void CountSync(HSYNC, DWORD, DWORD, void *user)
{
    static_cast<std::atomic<int> *>(user)->fetch_add(1);
}
} // namespace

TEST(AudioCd, EndSyncFiresOnce)
{
    HSTREAM s = BASS_CD_StreamCreate(kSine, 1, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(s, 0u);
    std::atomic<int> ends{0};
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END, 0, &CountSync, &ends), 0u);
    PullAll(s);
    // The stream has already ended here; pulling again must not fire the sync a second time.
    PullAll(s);
    EXPECT_TRUE(testsupport::WaitFor([&] { return ends.load() != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a second call would have come by now
    EXPECT_EQ(ends.load(), 1);
    BASS_StreamFree(s);
}

// Both tracks through a bus at 48 kHz: each sounds at its own pitch.
TEST(AudioCd, TracksPlayThroughABus)
{
    // NONSTOP keeps the bus giving out silence when no source plays, so the end of a track has to
    // be judged from the source and the samples, not from the bus.
    HSTREAM bus = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
    ASSERT_NE(bus, 0u);
    const double pitches[] = {440, 880};
    for (DWORD t = 0; t < 2; ++t) {
        HSTREAM s = BASS_CD_StreamCreate(kSine, t, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(s, 0u);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(bus, s, 0));
        // Each block waits for the reader first; data it has not yet delivered would be silence.
        std::vector<float> heard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Until the track has ended and the bus has given out its last frames (the resampler's tail).
        for (bool sounding = true; sounding && std::chrono::steady_clock::now() < deadline;) {
            // Read before the pull, so the block taken while the track was ending is followed by
            // at least one more. After the end the loop goes on as long as blocks contain sound
            // and stops at the first silent one.
            const bool playing = BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING;
            ASSERT_TRUE(QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count())));
            const auto block = PullFloats(bus, 2048);
            sounding = playing;
            // Frames silent in both channels are dropped, so that silence around the track does
            // not lower the measured pitch.
            for (size_t i = 0; i + 1 < block.size(); i += 2)
                if (block[i] != 0.0f || block[i + 1] != 0.0f) {
                    heard.push_back(block[i]);
                    heard.push_back(block[i + 1]);
                    sounding = true;
                }
        }
        // More than half a second of stereo, so the pitch below is not measured on a mere
        // fragment.
        ASSERT_GT(heard.size(), 48000u) << "track " << t;
        // One percent is 4.4 Hz at 440. Playing 44100 Hz data at 48000 without resampling would
        // give about 479 Hz and fail.
        EXPECT_NEAR(ZeroCrossingFrequency(heard, 2, 0, 48000), pitches[t], pitches[t] * 0.01) << "track " << t;
        EXPECT_NEAR(Peak(heard, 2, 0), 0.5f, 0.02f);
        // Frees the track before the next one joins the bus, so the two are never heard together.
        BASS_StreamFree(s);
    }
    BASS_StreamFree(bus);
}
