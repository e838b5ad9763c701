// Capture devices: listing, opening and freeing, and a tone played on the sink heard on its monitor.
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace audiotest;

namespace {

// Walks the list from index 0 until the engine refuses an index, so it relies on the indices
// having no gaps. The name must match exactly; the first match wins, and -1 means there is none.
int FindRecordDevice(const char *name)
{
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
        if (std::strcmp(info.name, name) == 0)
            return int(n);
    return -1;
}

// What a recording procedure saw: block count and peak; optionally stops after `limit` blocks.
struct Captured {
    // Atomic, because the test polls it while the recording's thread is still writing; the samples
    // below need the mutex instead.
    std::atomic<long> blocks{0};
    std::atomic<float> peak{0};
    long limit = -1;
    std::mutex mutex;
    std::vector<float> samples;
};

// Recording procedure shared by the recordings in these tests. `user` is the Captured that
// receives the data, and `length` counts bytes, so it is divided by 4 to get float samples. The
// peak is loaded, raised and stored in separate steps, which is only correct while one recording
// writes to a given Captured; give each recording its own.
BOOL Collect(HRECORD, const void *buffer, DWORD length, void *user)
{
    auto *c = static_cast<Captured *>(user);
    const auto *f = static_cast<const float *>(buffer);
    float peak = c->peak.load();
    for (DWORD i = 0; i < length / 4; ++i)
        peak = std::max(peak, std::fabs(f[i]));
    c->peak = peak;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        // Keeps about four seconds of 48 kHz stereo (384000 floats). The size is tested before a
        // whole block is added, so the last block may go past that; later blocks still count and
        // still raise the peak.
        if (c->samples.size() < 48000 * 2 * 4)
            c->samples.insert(c->samples.end(), f, f + length / 4);
    }
    const long n = ++c->blocks;
    // With a limit of 5 the fifth call has n = 5, 5 < 5 is false, and the recording ends with
    // `blocks` at exactly 5. A negative limit never ends it.
    return c->limit < 0 || n < c->limit;
}

class AudioCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QB_REQUIRE_PULSE();
        sink = std::getenv("QUENBAR_TEST_PULSE_SINK");
        // The sound server records the sink's monitor for clients that name no source.
        setenv("PULSE_SOURCE", (std::string(sink) + ".monitor").c_str(), 1);
        // Comes after PULSE_SOURCE is set, so that the variable is in place before the engine
        // deals with the sound server.
        InitEngine();
        device = FindRecordDevice("pulse");
        ASSERT_GE(device, 0) << "PortAudio lists no \"pulse\" capture device";
    }
    const char *sink = nullptr;
    int device = -1;
};

TEST_F(AudioCapture, DevicesAreListedFromZeroAndOpenOnce)
{
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_RecordGetDeviceInfo(0, &info));
    ASSERT_TRUE(BASS_RecordGetDeviceInfo(DWORD(device), &info));
    EXPECT_STREQ(info.driver, "ALSA:pulse");
    EXPECT_TRUE(info.flags & BASS_DEVICE_ENABLED);
    EXPECT_FALSE(info.flags & BASS_DEVICE_INIT);
    EXPECT_FALSE(BASS_RecordGetDeviceInfo(100000, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

    // A listed device cannot be selected until it has been opened.
    EXPECT_FALSE(BASS_RecordSetDevice(DWORD(device)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    ASSERT_TRUE(BASS_RecordInit(device)) << BASS_ErrorGetCode();
    EXPECT_FALSE(BASS_RecordInit(device));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    ASSERT_TRUE(BASS_RecordSetDevice(DWORD(device)));
    EXPECT_EQ(BASS_RecordGetDevice(), DWORD(device));
    ASSERT_TRUE(BASS_RecordGetDeviceInfo(DWORD(device), &info));
    EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);

    // One logical input per device, with the device's channel count.
    BASS_RECORDINFO rinfo;
    ASSERT_TRUE(BASS_RecordGetInfo(&rinfo));
    EXPECT_EQ(rinfo.inputs, 1u);
    EXPECT_FALSE(rinfo.singlein);
    // The top byte of `formats` holds the channel count.
    EXPECT_EQ(rinfo.formats >> 24, 2u);
    ASSERT_NE(BASS_RecordGetInputName(0), nullptr);
    EXPECT_STREQ(BASS_RecordGetInputName(0), "pulse");
    EXPECT_EQ(BASS_RecordGetInputName(1), nullptr);

    // The device is open here, so three channels are refused for the format alone. A missing
    // procedure is refused as well.
    EXPECT_EQ(BASS_RecordStart(48000, 3, BASS_SAMPLE_FLOAT, &Collect, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_EQ(BASS_RecordStart(48000, 2, BASS_SAMPLE_FLOAT, nullptr, nullptr), 0u);

    ASSERT_TRUE(BASS_RecordFree());
    // Freeing closes the device and leaves none selected, so both selecting it and freeing again
    // fail.
    EXPECT_FALSE(BASS_RecordSetDevice(DWORD(device)));
    EXPECT_FALSE(BASS_RecordFree());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST_F(AudioCapture, AToneOnTheSinkIsHeardOnItsMonitor)
{
    // The search starts at index 2 and gives -1 when nothing matches, so the check for more than 1
    // also catches a missing device.
    const int out = [] {
        BASS_DEVICEINFO info;
        for (DWORD n = 2; BASS_GetDeviceInfo(n, &info); ++n)
            if (std::strcmp(info.name, "pulse") == 0)
                return int(n);
        return -1;
    }();
    ASSERT_GT(out, 1);
    // The device may already be open in this process, which is as good as opening it here; it is
    // then selected explicitly.
    ASSERT_TRUE(BASS_Init(out, 48000, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    ASSERT_TRUE(BASS_SetDevice(DWORD(out)));
    static float level = 0.4f;
    testsupport::TempDir dir;
    const std::string tone = dir / "tone.wav";
    WriteWav(tone, 48000, 2, 48000 * 20, Sine(1000, 48000, level));
    HSTREAM file = BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
    ASSERT_NE(file, 0u) << BASS_ErrorGetCode();

    ASSERT_TRUE(BASS_RecordInit(device));
    // The recordings write here through their user pointer, so these objects must outlive them.
    Captured first, second;
    second.limit = 5; // a procedure returning false ends its recording
    const HRECORD a = BASS_RecordStart(48000, 2, BASS_SAMPLE_FLOAT, &Collect, &first);
    ASSERT_NE(a, 0u) << BASS_ErrorGetCode();
    const HRECORD b = BASS_RecordStart(48000, 2, BASS_SAMPLE_FLOAT, &Collect, &second);
    ASSERT_NE(b, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO cinfo;
    ASSERT_TRUE(BASS_ChannelGetInfo(a, &cinfo));
    EXPECT_EQ(cinfo.ctype, DWORD(BASS_CTYPE_RECORD));
    ASSERT_TRUE(BASS_ChannelPlay(file, FALSE));

    // The threshold lies below the tone's 0.4 but well above silence, so it is reached only once
    // the tone has gone through the sink and back.
    EXPECT_TRUE(testsupport::WaitFor([&] { return first.peak.load() > 0.3f; }, std::chrono::seconds(10)))
        << "peak heard: " << first.peak.load();
    EXPECT_TRUE(testsupport::WaitFor([&] { return BASS_ChannelIsActive(b) == BASS_ACTIVE_STOPPED; }));
    EXPECT_EQ(second.blocks.load(), 5);
    {
        // Recording `a` is still running and may append samples while the peak is computed.
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_NEAR(Peak(first.samples, 2, 0), level, 0.05);
    }
    EXPECT_EQ(BASS_ChannelIsActive(a), DWORD(BASS_ACTIVE_PLAYING));

    // Stopping a recording ends its procedure's calls at once.
    ASSERT_TRUE(BASS_ChannelStop(a));
    // Read after the stop, as the baseline. The more than eight blocks that `third` then collects
    // give a late call for `first` time to show up in the comparison below.
    const long blocks = first.blocks.load();
    EXPECT_EQ(BASS_ChannelIsActive(a), DWORD(BASS_ACTIVE_STOPPED));
    Captured third;
    const HRECORD c = BASS_RecordStart(48000, 1, BASS_SAMPLE_FLOAT, &Collect, &third);
    ASSERT_NE(c, 0u);
    ASSERT_TRUE(testsupport::WaitFor([&] { return third.blocks.load() > 8; }));
    EXPECT_EQ(first.blocks.load(), blocks);
    // Freeing the device stops what still records on it.
    ASSERT_TRUE(BASS_RecordSetDevice(DWORD(device)));
    // Acts on the selected device, hence the selection just before it.
    ASSERT_TRUE(BASS_RecordFree());
    EXPECT_EQ(BASS_ChannelIsActive(c), DWORD(BASS_ACTIVE_STOPPED));
    // Results are ignored, since the handles may already have gone with their stopped recordings
    // or the freed device.
    BASS_StreamFree(a);
    BASS_StreamFree(b);
    BASS_StreamFree(c);
    BASS_StreamFree(file);
}

} // namespace
