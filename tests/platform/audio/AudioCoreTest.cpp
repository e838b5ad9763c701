// Decode streams: formats, positions, syncs, levels, effects, push streams, handles and errors.
#include "decode/AddonApi.h"
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>

using namespace audiotest;

namespace {

// A stereo frame of such a stream is 8 bytes (two 4-byte floats), so positions below are written
// as frame * 8. A mono frame is 4 bytes. Reads give raw floats, which lets the tests compare
// samples without conversion to 16 bits.
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;

// Googletest builds a new fixture for each test, so the folder is fresh each time. What the engine
// keeps for the whole process, such as a loaded add-on, carries over from one test to the next.
class AudioCore : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    std::string Path(const std::string &name) { return dir / name; }
    // A stereo float WAV whose frames identify themselves (left = f / 100000, right = -that).
    std::string RampFile(long frames = 44100)
    {
        // The name is fixed, so a second call within one test writes over the first file. Tests
        // that open several ramp streams share one file.
        const std::string path = Path("ramp.wav");
        WriteWav(path, 44100, 2, frames, Ramp(100000));
        return path;
    }
    testsupport::TempDir dir;
};

// Undoes the ramp: a left sample of 0.001 is frame 100. Rounding takes up the float error, which
// at 44100 frames is still far below half a frame. It works only on samples that no effect has
// scaled.
long FrameOf(float left)
{
    return std::lround(left * 100000.0);
}

TEST_F(AudioCore, FloatStreamGivesTheFileSamplesAndByteLength)
{
    const std::string path = RampFile(1000);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    // 1000 frames of two 4-byte samples are 8000 bytes. The length counts bytes of the decoded
    // stream, not of the file.
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), 1000u * 8);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.ctype, DWORD(BASS_CTYPE_STREAM_WAV));
    const std::vector<float> data = PullAll(s);
    ASSERT_EQ(data.size(), 2000u);
    // The right channel is the negated left, so swapped or merged channels fail as well as shifted
    // frames. A step of 97 spreads the checks over the whole file.
    for (long f = 0; f < 1000; f += 97) {
        EXPECT_FLOAT_EQ(data[size_t(f) * 2], float(f) / 100000.0f);
        EXPECT_FLOAT_EQ(data[size_t(f) * 2 + 1], -float(f) / 100000.0f);
    }
    EXPECT_TRUE(BASS_StreamFree(s));
}

TEST_F(AudioCore, SixteenBitStreamWhenFloatIsNotAsked)
{
    const std::string path = Path("pcm.wav");
    // Values are eighths between -3/8 and 3/8, which 16 bits hold exactly: -3/8 * 32768 = -12288 =
    // -3 * 4096. The samples can therefore be compared for equality, with no allowance for
    // rounding.
    WriteWav(
        path, 22050, 1, 500, [](long f, int) { return (f % 7 - 3) / 8.0f; }, true);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u);
    // Without the float flag a mono frame is one 2-byte sample, so 500 frames are 1000 bytes.
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), 1000u);
    std::vector<int16_t> data(500);
    ASSERT_EQ(BASS_ChannelGetData(s, data.data(), 1000), 1000u);
    for (long f = 0; f < 500; ++f)
        ASSERT_EQ(data[size_t(f)], int16_t((f % 7 - 3) * 4096)) << f;
    // One second is 22050 frames * 2 bytes = 44100 bytes, and half a second is 22050 bytes. The
    // conversions depend on the stream's own sample size: a float stream of this file would need
    // twice as many bytes.
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(s, 44100), 1.0);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(s, 0.5), 22050u);
    BASS_StreamFree(s);

    // A long file in one read, and a 16-bit push stream, convert block by block.
    const std::string longPath = Path("long.wav");
    WriteWav(
        longPath, 22050, 2, 50000, [](long f, int c) { return ((f + c) % 9 - 4) / 8.0f; }, true);
    s = BASS_StreamCreateFile(FALSE, longPath.c_str(), 0, 0, BASS_STREAM_DECODE);
    // 50000 stereo frames are 100000 samples or 200000 bytes, all asked for in one call. The loop
    // below looks at the right channel, hence the f + 1 in the expected value.
    std::vector<int16_t> all(100000);
    ASSERT_EQ(BASS_ChannelGetData(s, all.data(), 200000), 200000u);
    for (long f = 0; f < 50000; f += 7)
        ASSERT_EQ(all[size_t(f) * 2 + 1], int16_t(((f + 1) % 9 - 4) * 4096)) << f;
    BASS_StreamFree(s);
    HSTREAM push = BASS_StreamCreate(22050, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
    // 80000 bytes are 40000 samples, the first 20000 stereo frames read above. They have to come
    // back unchanged although they pass through the push stream's queue.
    EXPECT_EQ(BASS_StreamPutData(push, all.data(), 80000), 80000u);
    std::vector<int16_t> back(40000);
    ASSERT_EQ(BASS_ChannelGetData(push, back.data(), 80000), 80000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), all.begin()));
    BASS_StreamFree(push);
}

TEST_F(AudioCore, OpenErrorsAreReported)
{
    testsupport::WriteFile(Path("text.wav"), "this is not audio at all, just some text that is long enough");
    struct Case {
        const char *name;
        std::string path;
        int error;
    } cases[] = {
        {"missing file", Path("missing.wav"), BASS_ERROR_FILEOPEN},
        {"a folder", dir.path(), BASS_ERROR_FILEOPEN},
        {"not audio", Path("text.wav"), BASS_ERROR_FILEFORM},
    };
    // The error code is that of the last call on this thread, so it is read directly after the
    // failing open and before any other engine call.
    for (const Case &c : cases) {
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, c.path.c_str(), 0, 0, kFloatDecode), 0u) << c.name;
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.name;
    }
}

TEST_F(AudioCore, FreedAndUnknownHandlesGiveHandleError)
{
    const std::string path = RampFile(100);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    ASSERT_TRUE(BASS_StreamFree(s));
    float buffer[16];
    // Three kinds of bad handle: one that was valid until just now, zero, and a made-up number.
    // Failure looks different by function: DWORD(-1) where a byte count is returned, FALSE where
    // success is, and 0 where a new handle is. The error code is the same for all.
    for (DWORD h : {DWORD(s), DWORD(0), DWORD(0x7777777)}) {
        EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), DWORD(-1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_FALSE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_FALSE(BASS_StreamFree(h));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_EQ(BASS_StreamPutData(h, buffer, 8), DWORD(-1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_EQ(BASS_ChannelSetFX(h, BASS_FX_BFX_VOLUME, 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    // A new stream in the freed slot does not answer to the old handle.
    HSTREAM again = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    EXPECT_NE(again, s);
    // The old handle must fail even while a live stream made from the same file exists. Without
    // that, code holding a stale handle would act on someone else's stream.
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), QWORD(-1));
    BASS_StreamFree(again);
}

// Threads that open, look up and free streams at once each find their own streams, and never one that is
// freed, even when its slot is given to another stream.
TEST_F(AudioCore, HandlesStayApartWhenManyThreadsOpenAndFreeStreams)
{
    const std::string path = RampFile(100);
    const QWORD length = 100 * 8;
    std::atomic<int> wrong{0};
    std::atomic<int> staleFound{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Belongs to one thread, so it needs no lock. Only the two counters are shared between
            // the threads, and those are atomic.
            std::vector<HSTREAM> freed;
            for (int i = 0; i < 300; ++i) {
                HSTREAM a = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
                HSTREAM b = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
                if (!a || !b || a == b) {
                    ++wrong;
                    continue;
                }
                // Each stream keeps its own position.
                BASS_ChannelSetPosition(a, 8 * (i % 50), BASS_POS_BYTE);
                // Only a was moved, by i % 50 frames, so b still has to stand at 0. A lookup that
                // mixed up two streams, of this thread or another, shows as a wrong position here.
                if (BASS_ChannelGetLength(a, BASS_POS_BYTE) != length ||
                    BASS_ChannelGetPosition(a, BASS_POS_BYTE) != QWORD(8 * (i % 50)) ||
                    BASS_ChannelGetPosition(b, BASS_POS_BYTE) != 0)
                    ++wrong;
                if (!BASS_StreamFree(a) || !BASS_StreamFree(b))
                    ++wrong;
                freed.push_back(a);
                freed.push_back(b);
                // Asks again for the handles freed in this round and the two before it, whose
                // slots other threads may have been given by now. The size is tested before
                // subtracting because it is unsigned: 2 - 6 would wrap to a huge start index and
                // skip the loop.
                for (size_t k = freed.size() >= 6 ? freed.size() - 6 : 0; k < freed.size(); ++k)
                    if (BASS_ChannelGetLength(freed[k], BASS_POS_BYTE) != QWORD(-1))
                        ++staleFound;
            }
        });
    // All threads have to end before the counters are judged, and before the locals they hold by
    // reference go away.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(staleFound.load(), 0);
}

// Reading up to frame n and seeking to n give the same next samples, for each built-in format.
TEST_F(AudioCore, SeekLandsOnTheSameFrameEveryTime)
{
    const std::string wav = Path("sine.wav");
    // The two channels carry different frequencies, so exchanged channels would not compare equal.
    // Three seconds are 132300 frames, enough for the furthest target, 100000, and the 256 frames
    // read after it.
    WriteWav(wav, 44100, 2, 44100 * 3, [](long f, int c) { return 0.5f * float(std::sin(f * (0.01 + 0.002 * c))); });
    struct Case {
        const char *ext;
        std::vector<std::string> args;
        DWORD flags = kFloatDecode;
    } cases[] = {{"wav", {}},
                 {"mp3", {"-b:a", "192k"}},
                 {"mp3", {"-b:a", "192k"}, kFloatDecode & ~BASS_STREAM_PRESCAN},
                 {"flac", {}},
                 {"ogg", {"-c:a", "libvorbis"}},
                 {"opus", {"-c:a", "libopus"}},
                 {"aiff", {}}};
    for (const Case &c : cases) {
        const std::string file = Path(std::string("sine.") + c.ext);
        // The WAV is the source of the other files and is tested as it is. Encoding it would name
        // the same file as input and output.
        if (std::string(c.ext) != "wav") {
            ASSERT_TRUE(Encode(wav, file, c.args)) << c.ext;
        }
        for (long target : {0L, 1L, 1152L, 33333L, 100000L}) {
            HSTREAM a = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, c.flags);
            HSTREAM b = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, c.flags);
            ASSERT_NE(a, 0u) << c.ext;
            std::vector<float> skip(size_t(target) * 2 + 2);
            // For target 0 there is nothing to read past. That round compares a freshly opened
            // stream with one that was explicitly seeked to its start.
            if (target > 0) {
                ASSERT_EQ(BASS_ChannelGetData(a, skip.data(), DWORD(target * 8)), DWORD(target * 8)) << c.ext;
            }
            ASSERT_TRUE(BASS_ChannelSetPosition(b, QWORD(target) * 8, BASS_POS_BYTE)) << c.ext;
            EXPECT_EQ(BASS_ChannelGetPosition(b, BASS_POS_BYTE), QWORD(target) * 8);
            // 512 floats are 256 stereo frames.
            const std::vector<float> fromRead = PullFloats(a, 512);
            const std::vector<float> fromSeek = PullFloats(b, 512);
            ASSERT_EQ(fromRead.size(), 512u);
            // Exact equality, for lossy formats too: a seek must bring the decoder to the same
            // state that reading up to that frame does, not merely close to it.
            EXPECT_EQ(fromRead, fromSeek) << c.ext << " at frame " << target;
            BASS_StreamFree(a);
            BASS_StreamFree(b);
        }
    }
}

TEST_F(AudioCore, MP3LengthIsExactWithOrWithoutALengthHeader)
{
    const std::string wav = Path("tone.wav");
    WriteWav(wav, 44100, 2, 44100 * 2, Sine(440, 44100, 0.5f));
    // The rate and channel count are what the stream must report after encoding. Only rows whose
    // arguments resample or mix down give their own values.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        DWORD rate = 44100, chans = 2;
    } cases[] = {{"with length header", {"-b:a", "128k"}},
                 {"variable rate", {"-q:a", "4"}},
                 {"without", {"-b:a", "128k", "-write_xing", "0"}},
                 {"without a tag before the audio", {"-b:a", "128k", "-write_id3v2", "0"}},
                 {"mono at 22050 Hz", {"-b:a", "64k", "-ac", "1", "-ar", "22050"}, 22050, 1},
                 {"mono at 48000 Hz without length header", {"-b:a", "96k", "-ac", "1", "-ar", "48000", "-write_xing", "0"},
                  48000, 1}};
    for (const Case &c : cases) {
        // Each case writes over the previous one's file, so the streams of a case are freed before
        // the next one begins.
        const std::string mp3 = Path("tone.mp3");
        ASSERT_TRUE(Encode(wav, mp3, c.args)) << c.name;
        const QWORD frameBytes = 4 * c.chans;
        // Filled by the pass with prescan and compared in the pass without, so the flags below
        // have to keep their order. With the order turned round, the first comparison would be
        // against 0.
        QWORD scanned = 0;
        // With a prescan, and without one, when the header's frame count or a scan at open gives it.
        for (DWORD flags : {kFloatDecode, kFloatDecode & ~BASS_STREAM_PRESCAN}) {
            const std::string name = std::string(c.name) + ((flags & BASS_STREAM_PRESCAN) ? "" : ", no prescan");
            HSTREAM s = BASS_StreamCreateFile(FALSE, mp3.c_str(), 0, 0, flags);
            ASSERT_NE(s, 0u) << name;
            // The stream's own rate and channels.
            BASS_CHANNELINFO info{};
            ASSERT_TRUE(BASS_ChannelGetInfo(s, &info)) << name;
            EXPECT_EQ(info.freq, c.rate) << name;
            EXPECT_EQ(info.chans, c.chans) << name;
            EXPECT_EQ(info.ctype, DWORD(BASS_CTYPE_STREAM_MP3)) << name;
            const QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
            EXPECT_EQ(length % frameBytes, 0u);
            const std::vector<float> all = PullAll(s);
            // The reported length has to be what reading really gives: each float is 4 bytes, so a
            // length that is only an estimate fails here.
            EXPECT_EQ(all.size() * 4, length) << name;
            // The encoder's delay and padding are removed when the file says how long they are.
            EXPECT_NEAR(double(length) / double(frameBytes), 2.0 * c.rate, 2400) << name;
            // The expected length is two seconds at the file's own rate, 88200 frames at 44100 Hz
            // but 44100 frames at 22050 Hz. The 2400 frames of slack leave room for encoder delay
            // and padding in files that do not state them.
            if (flags & BASS_STREAM_PRESCAN)
                scanned = length;
            EXPECT_EQ(length, scanned) << name;
            BASS_StreamFree(s);
        }
    }
}

// A file whose later frames change rate and channels (files joined end to end) keeps its first format.
TEST_F(AudioCore, MP3KeepsItsFirstFormatWhenLaterFramesChangeIt)
{
    const std::string stereo = Path("stereo.wav"), mono = Path("mono.wav");
    WriteWav(stereo, 44100, 2, 44100, Sine(440, 44100, 0.5f));
    WriteWav(mono, 22050, 1, 22050, Sine(440, 22050, 0.5f));
    const std::string first = Path("first.mp3"), second = Path("second.mp3"), joined = Path("joined.mp3");
    // Without a Xing header or an ID3v2 tag both files are bare MPEG frames. Joined, they form one
    // run of frames in which only the format changes, with no header giving the length of the
    // first part alone.
    ASSERT_TRUE(Encode(stereo, first, {"-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"}));
    ASSERT_TRUE(Encode(mono, second, {"-b:a", "64k", "-write_xing", "0", "-id3v2_version", "0"}));
    {
        // The inner block closes the output file before a stream opens it. Otherwise its last
        // bytes could still sit in the buffer and the second part would be cut short.
        std::ofstream out(joined, std::ios::binary);
        for (const std::string &part : {first, second}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    for (DWORD flags : {kFloatDecode, kFloatDecode & ~BASS_STREAM_PRESCAN}) {
        HSTREAM s = BASS_StreamCreateFile(FALSE, joined.c_str(), 0, 0, flags);
        ASSERT_NE(s, 0u);
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 2u);
        const std::vector<float> all = PullAll(s);
        // The lower bound below counts the stereo part as 44100 frames and the mono part as at
        // least its own 22050, 66150 together, less 2000 for what the codec may trim at the edges.
        const size_t frames = all.size() / 2;
        // Both parts come out, the mono one on both channels.
        EXPECT_GE(frames, size_t(44100 + 22050 - 2000));
        // Counts frames whose two channels differ. It starts at frame 50000, well past the 44100
        // frames of the first part and its padding, so only output from the mono file is looked
        // at.
        size_t apart = 0;
        for (size_t f = 50000; f < frames; ++f)
            apart += all[2 * f] != all[2 * f + 1];
        EXPECT_EQ(apart, 0u);
        BASS_StreamFree(s);
    }
}

TEST_F(AudioCore, EndStopAndRearm)
{
    const std::string path = RampFile(1000);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    // A decode stream counts as playing from the moment it is opened, without a play call, and
    // stops being active once its data has been read out.
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(PullAll(s).size(), 2000u);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    float buffer[8];
    // At the end a file stream fails with an error instead of returning 0 bytes. An empty push
    // stream does return 0, so callers can tell "finished" from "nothing yet".
    EXPECT_EQ(BASS_ChannelGetData(s, buffer, sizeof buffer), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);

    // Stop keeps a decode stream silent until the next seek, which re-arms it.
    ASSERT_TRUE(BASS_ChannelSetPosition(s, 800, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_TRUE(BASS_ChannelStop(s));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_ChannelGetData(s, buffer, sizeof buffer), DWORD(-1));
    ASSERT_TRUE(BASS_ChannelSetPosition(s, 800, BASS_POS_BYTE));
    ASSERT_EQ(BASS_ChannelGetData(s, buffer, sizeof buffer), DWORD(sizeof buffer));
    // Byte 800 is frame 100 at 8 bytes a frame. The read that failed while stopped has not moved
    // the stream.
    EXPECT_EQ(FrameOf(buffer[0]), 100);

    // Pause does nothing to a decode stream and keeps its position.
    EXPECT_FALSE(BASS_ChannelPause(s));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    // The 8 floats read above are 32 bytes, so the position is 832. The refused pause has not
    // changed it.
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), 800u + sizeof buffer);
    // The file has 1000 frames, so this asks for one frame beyond its end.
    EXPECT_FALSE(BASS_ChannelSetPosition(s, 1001 * 8, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    BASS_StreamFree(s);
}

// Handed to the sync as its user pointer, so it has to live until the stream is freed. What the
// callback writes is atomic, so the test may read it whichever thread the callback ran on.
struct LoopState {
    HSTREAM stream = 0;
    QWORD loopTo = 0;
    std::atomic<int> calls{0};
    std::atomic<QWORD> positionInCallback{0};
};

// Runs in the middle of a read, when decoding reaches the sync's byte. Because it seeks right
// there, the rest of the same block already comes from the loop start, and this is what makes the
// loop free of a gap.
void CALLBACK_Loop(HSYNC, DWORD channel, DWORD, void *user)
{
    auto *state = static_cast<LoopState *>(user);
    // Taken before the seek below; afterwards the position would be the loop start and say nothing
    // about where the sync fired.
    state->positionInCallback = BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
    ++state->calls;
    BASS_ChannelSetPosition(channel, state->loopTo, BASS_POS_BYTE);
}

TEST_F(AudioCore, MixtimePositionSyncFiresAtTheExactByteAndLoopsWithoutGap)
{
    const std::string path = RampFile(5000);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    LoopState state;
    state.stream = s;
    state.loopTo = 200 * 8;
    HSYNC sync = BASS_ChannelSetSync(s, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 1000 * 8, &CALLBACK_Loop, &state);
    ASSERT_NE(sync, 0u);
    // Reads of odd sizes so that the sync falls inside a block.
    std::vector<float> got;
    // Nine reads of 333 frames give 2997 output frames. The first loop comes after 1000 of them
    // and the next ones 800 later each, at 1800 and 2600, and none of these falls on a multiple of
    // 333.
    for (int i = 0; i < 9; ++i) {
        std::vector<float> part = PullFloats(s, 2 * 333);
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), 2u * 333 * 9);
    EXPECT_EQ(state.positionInCallback.load(), 1000u * 8);
    EXPECT_GE(state.calls.load(), 2);
    // Frames 0..999, then 200..999 again and again: every frame follows its predecessor but at the loop.
    long expected = 0;
    // One skipped or repeated frame anywhere breaks the sequence: after 999 the next frame has to
    // be 200, not 1000 and not 201.
    for (size_t f = 0; f < got.size() / 2; ++f) {
        ASSERT_EQ(FrameOf(got[f * 2]), expected) << "output frame " << f;
        expected = expected == 999 ? 200 : expected + 1;
    }
    EXPECT_TRUE(BASS_ChannelRemoveSync(s, sync));
    // Removing the sync a second time has to fail, since the handle went with the first removal.
    EXPECT_FALSE(BASS_ChannelRemoveSync(s, sync));
    BASS_StreamFree(s);
}

// The counter is atomic because a sync without the mixtime flag is delivered on another thread
// than the one reading.
void CALLBACK_Count(HSYNC, DWORD, DWORD, void *user)
{
    ++*static_cast<std::atomic<int> *>(user);
}

TEST_F(AudioCore, EndSyncsFireOnceInlineOrOnTheSyncThread)
{
    const std::string path = RampFile(300);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    std::atomic<int> mixtime{0}, queued{0};
    BASS_ChannelSetSync(s, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &CALLBACK_Count, &mixtime);
    BASS_ChannelSetSync(s, BASS_SYNC_END, 0, &CALLBACK_Count, &queued);
    // The first pull reaches the end and fires both syncs. The second finds the stream already
    // ended and must not fire them again, which is why each count stays at 1.
    PullAll(s);
    PullAll(s);
    EXPECT_EQ(mixtime.load(), 1);
    // The mixtime callback has run by the time the pull returns, so its count is checked at once.
    // The other is delivered later and has to be waited for.
    EXPECT_TRUE(testsupport::WaitFor([&] { return queued.load() == 1; }));
    BASS_StreamFree(s);
}

TEST_F(AudioCore, LevelOfADecodeStreamReadsTwentyMilliseconds)
{
    const std::string path = Path("half.wav");
    WriteWav(
        path, 44100, 2, 44100, [](long f, int c) { return float(std::sin(f * 0.1)) * (c == 0 ? 0.5f : 0.25f); }, true);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    // The left peak is in the low word and the right in the high one, with 32768 as full scale:
    // 0.5 gives 16384 and 0.25 gives 8192. Twenty milliseconds hold about 14 periods of this sine,
    // so its crest is certainly met.
    const DWORD level = BASS_ChannelGetLevel(s);
    EXPECT_NEAR(double(level & 0xffff), 16384, 200);
    EXPECT_NEAR(double(level >> 16), 8192, 200);
    // Measuring the level consumes data: 20 ms at 44100 Hz are 882 frames of 4 bytes, so the
    // stream has moved on to byte 3528. Whoever reads it afterwards does not get those frames.
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), 882u * 4);
    // With the stream at its very end there is nothing left to measure, so the level call reports
    // failure rather than silence.
    BASS_ChannelSetPosition(s, BASS_ChannelGetLength(s, BASS_POS_BYTE), BASS_POS_BYTE);
    EXPECT_EQ(BASS_ChannelGetLevel(s), DWORD(-1));
    BASS_StreamFree(s);
}

TEST_F(AudioCore, ErrorCodesArePerThread)
{
    float buffer[4];
    BASS_ChannelGetData(0x1234, buffer, sizeof buffer);
    ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    int other = -1;
    std::thread([&] {
        // A call that succeeds resets the error code of its own thread to OK. Were the code
        // shared, the failure on the main thread would be wiped out and the last check would see
        // BASS_OK.
        BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
        other = BASS_ErrorGetCode();
    }).join();
    EXPECT_EQ(other, BASS_OK);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(AudioCore, SecondInitOfAnOpenDeviceSaysAlready)
{
    // The fixture has already opened device 0, hence the refusal. Number 999 names no device and
    // gives a different error.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_Init(999, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST_F(AudioCore, VolumeEffectScalesTheStreamsOwnData)
{
    const std::string path = RampFile(1000);
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    HFX fx = BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME, 0);
    ASSERT_NE(fx, 0u);
    BASS_BFX_VOLUME params{0, 1.0f};
    ASSERT_TRUE(BASS_FXGetParameters(fx, &params));
    EXPECT_FLOAT_EQ(params.fVolume, 1.0f);
    params.fVolume = 0.5f;
    ASSERT_TRUE(BASS_FXSetParameters(fx, &params));
    // The volume attribute is not applied by GetData, only where the stream is mixed.
    BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.0f);
    // Frame 500 holds 0.005 on the left, so the halving effect gives 0.0025. The volume attribute
    // is 0 at this point; if reads applied it, the sample would be 0.
    BASS_ChannelSetPosition(s, 500 * 8, BASS_POS_BYTE);
    std::vector<float> data = PullFloats(s, 2);
    EXPECT_FLOAT_EQ(data[0], 0.5f * 500 / 100000);
    ASSERT_TRUE(BASS_ChannelRemoveFX(s, fx));
    // The read before took one frame, so this is frame 501, and unscaled: removing the effect
    // works from the next read on.
    data = PullFloats(s, 2);
    EXPECT_FLOAT_EQ(data[0], 501.0f / 100000);
    // The effect's handle dies with its removal, so setting parameters through it reports a bad
    // handle. An effect type the engine does not know gives a different error, although the stream
    // itself is valid.
    EXPECT_FALSE(BASS_FXSetParameters(fx, &params));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelSetFX(s, 0x12345, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    BASS_StreamFree(s);
}

TEST_F(AudioCore, EffectParametersChangeFromAnotherThreadWhileReading)
{
    const std::string path = Path("dc.wav");
    // Every input sample is 0.5, so the output shows directly which volume was applied: 0.5 for
    // 1.0 and 1.0 for 2.0. Any third value would mean a setting was read while half written.
    WriteWav(path, 44100, 1, 44100 * 4, [](long, int) { return 0.5f; });
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    HFX fx = BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME, 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; !done; ++i) {
            BASS_BFX_VOLUME p{0, (i % 2) ? 1.0f : 2.0f};
            BASS_FXSetParameters(fx, &p);
        }
    });
    const std::vector<float> all = PullAll(s);
    // The flag has to be set before joining, since the worker loops until it sees it. The stream
    // is freed only after the join, so the worker does not set parameters on an effect that is
    // gone.
    done = true;
    worker.join();
    ASSERT_EQ(all.size(), 44100u * 4);
    for (float v : all)
        ASSERT_TRUE(v == 0.5f || v == 1.0f) << v;
    BASS_StreamFree(s);
}

TEST_F(AudioCore, PushStreamGivesWhatWasPutAndStopClearsIt)
{
    HSTREAM s = BASS_StreamCreate(48000, 2, kFloatDecode, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    std::vector<float> in(200);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i) / 1000;
    EXPECT_EQ(BASS_StreamPutData(s, in.data(), 800), 800u);
    // The result is the total now waiting in the queue, 800 + 400 = 1200 bytes, not the amount
    // just added.
    EXPECT_EQ(BASS_StreamPutData(s, in.data(), 400), 1200u);
    // 300 floats are exactly the two puts together, so this read crosses the border between them:
    // sample 200 has to be the first one of the second put.
    std::vector<float> out = PullFloats(s, 300);
    ASSERT_EQ(out.size(), 300u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 200), in);
    EXPECT_EQ(out[200], in[0]);
    // No data now: the stream waits (it has not ended).
    EXPECT_EQ(BASS_ChannelGetData(s, out.data(), 64), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    BASS_StreamPutData(s, in.data(), 800);
    BASS_ChannelStop(s);
    // The seek re-arms the stopped stream. Without it the read below would fail because of the
    // stop, and would not show that the queue was emptied.
    BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE);
    EXPECT_EQ(BASS_ChannelGetData(s, out.data(), 64), 0u);
    BASS_StreamFree(s);
    EXPECT_EQ(BASS_StreamPutData(s, in.data(), 8), DWORD(-1));
}

// A push stream carries live input: when nobody read it for a while, reading resumes at the newest data.
TEST_F(AudioCore, PushStreamThatNobodyReadStaysLive)
{
    // At 1000 Hz mono one sample is one millisecond, so a sample's value is also its time and its
    // place in the stream.
    HSTREAM s = BASS_StreamCreate(1000, 1, kFloatDecode, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    // Ten seconds in blocks of 10 ms, each sample the time it was put at (in ms).
    std::vector<float> block(10);
    for (int ms = 0; ms < 10000; ms += 10) {
        for (int i = 0; i < 10; ++i)
            block[size_t(i)] = float(ms + i);
        // Only failure is checked here. How much is queued depends on what the stream has dropped
        // by then, so no exact count is expected.
        ASSERT_NE(BASS_StreamPutData(s, block.data(), DWORD(block.size() * sizeof(float))), DWORD(-1));
    }
    std::vector<float> out = PullFloats(s, 20);
    ASSERT_FALSE(out.empty());
    // The last sample put is 9999, so the stream may hold back no more than about 300 ms when
    // reading starts again.
    EXPECT_GE(out.front(), 9700.0f) << "old data was kept instead of the newest";
    EXPECT_EQ(out.back(), out.front() + float(out.size() - 1)) << "what is kept is contiguous";
    // Read as it comes, the stream gives each block once and in order.
    PullFloats(s, 1000);
    for (int i = 0; i < 10; ++i)
        block[size_t(i)] = float(20000 + i);
    BASS_StreamPutData(s, block.data(), DWORD(block.size() * sizeof(float)));
    out = PullFloats(s, 10);
    EXPECT_EQ(out, block);
    BASS_StreamFree(s);
}

TEST_F(AudioCore, AddonLoadsAndOpensFormatsTheBuiltInDecoderCannot)
{
    const std::string wav = Path("tone.wav");
    // A rising tone: a sample offset changes the waveform, so a seek to the wrong frame shows.
    WriteWav(wav, 44100, 2, 44100 * 4, [](long f, int) {
        // The phase 1000 t + 50 t² has the derivative 1000 + 100 t, so the tone climbs from 1000
        // Hz to 1400 Hz over the four seconds.
        const double t = double(f) / 44100;
        return float(0.5 * std::sin(2 * kPi * (1000 * t + 50 * t * t)));
    });
    const std::string m4a = Path("tone.m4a");
    ASSERT_TRUE(Encode(wav, m4a, {"-c:a", "aac", "-b:a", "128k"}));
    static HPLUGIN plugin = 0;
    // The add-on stays loaded for the whole process. The check that m4a is refused without it can
    // only hold before the first load, so it is skipped when the test is repeated in one process.
    if (!plugin) {
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, m4a.c_str(), 0, 0, kFloatDecode), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
        plugin = BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0);
    }
    ASSERT_NE(plugin, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    const BASS_PLUGININFO *info = BASS_PluginGetInfo(plugin);
    ASSERT_NE(info, nullptr);
    ASSERT_GE(info->formatc, 1u);
    EXPECT_NE(std::string(info->formats[0].exts).find("*.m4a"), std::string::npos);

    HSTREAM s = BASS_StreamCreateFile(FALSE, m4a.c_str(), 0, 0, kFloatDecode);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    const QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
    EXPECT_NEAR(double(length) / 8, 4 * 44100, 2048);
    const std::vector<float> all = PullAll(s);
    EXPECT_EQ(all.size() * 4, length);
    // Floats 4000 to 24000 are frames 2000 to 12000, about 0.05 s to 0.27 s. The rising tone
    // averages about 1016 Hz there, inside the 1020 ± 15 allowed.
    const std::vector<float> start(all.begin() + 4000, all.begin() + 24000);
    EXPECT_NEAR(ZeroCrossingFrequency(start, 2, 0, 44100), 1020, 15);
    // Seeks land on the same frame (a lossy decoder's noise fill may differ in the last bits).
    HSTREAM b = BASS_StreamCreateFile(FALSE, m4a.c_str(), 0, 0, kFloatDecode);
    // One stream takes all the seeks, so each starts from wherever the last read ended. The
    // targets go forward, backward and to neighbouring frames, which shows a decoder that carries
    // old data over or lands one frame off.
    for (long target : {20000L, 3000L, 3001L, 150000L, 100000L, 100001L, 30000L}) {
        ASSERT_TRUE(BASS_ChannelSetPosition(b, QWORD(target) * 8, BASS_POS_BYTE));
        const std::vector<float> got = PullFloats(b, 256);
        ASSERT_EQ(got.size(), 256u);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], all[size_t(target) * 2 + i], 1e-4) << "frame " << target << " sample " << i;
    }
    BASS_StreamFree(s);
    BASS_StreamFree(b);

    // Files that are not add-ons are refused.
    EXPECT_EQ(BASS_PluginLoad(wav.c_str(), 0), 0u);
    // This one is a genuine shared library, but it has no add-on entry point. Being loadable is
    // therefore not enough to be accepted.
    EXPECT_EQ(BASS_PluginLoad("/lib/x86_64-linux-gnu/libm.so.6", 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

// How a file of each format the add-on declares is made from a WAV: with ffmpeg (these arguments before
// the output) or, where ffmpeg writes no such file, with sox.
struct FormatRecipe {
    // Serves both as the ending of the file made and as the pattern looked for in the add-on's
    // table, where it is written with "*." in front.
    const char *ext;
    std::vector<std::string> ffmpegArgs;
    bool sox = false;
};
// Has to match the add-on's declared patterns in both directions: a format added on one side only
// fails the test. An ending may have several rows, as m4a does for AAC and ALAC, because the rows
// are reduced to a set before comparing.
const FormatRecipe kDeclaredFormats[] = {
    {"m4a", {"-c:a", "aac"}},
    {"m4a", {"-c:a", "alac"}},
    {"mp4", {"-c:a", "aac"}},
    {"aac", {"-c:a", "aac"}},
    {"m4b", {"-c:a", "aac"}},
    {"wma", {}},
    {"mka", {}},
    {"webm", {"-c:a", "libopus"}},
    {"flac", {}},
    {"opus", {"-c:a", "libopus"}},
    {"oga", {"-c:a", "flac"}},
    {"spx", {"-c:a", "libspeex", "-ar", "16000", "-ac", "1"}},
    {"mp2", {"-c:a", "mp2"}},
    {"mpa", {"-c:a", "mp2", "-f", "mp2"}},
    {"aifc", {}, true},
    {"au", {}},
    {"snd", {}, true},
    {"caf", {}},
    {"w64", {}},
    {"rf64", {"-f", "wav", "-rf64", "always"}},
    {"wv", {}},
    {"tta", {}},
    {"ac3", {}},
    {"eac3", {}},
    {"dts", {"-strict", "-2", "-c:a", "dca", "-ar", "48000"}},
    {"sf", {}, true},
    {"sph", {}, true},
};

// One second of 440 Hz at half scale, give or take what a lossy codec pads and a resampler changes; the
// tone is measured away from the ends, where codecs settle.
void ExpectTone(const std::vector<float> &data, int rate, int chans, const std::string &what)
{
    // These stop the function before the divisions below, where a rate or channel count of 0 would
    // do harm. An ASSERT leaves only this function, so the caller goes on with its next format.
    ASSERT_GT(rate, 0) << what;
    ASSERT_GT(chans, 0) << what;
    const size_t frames = data.size() / size_t(chans);
    EXPECT_NEAR(double(frames) / rate, 1.0, 0.06) << what;
    // Keeps the part from 0.2 s to 0.8 s. The upper bound is cut to what was decoded, and the
    // check after it stops output that is too short from giving a range that runs backwards.
    const size_t from = size_t(rate) / 5, to = std::min(frames, size_t(rate) * 4 / 5);
    ASSERT_LT(from, to) << what;
    const std::vector<float> middle(data.begin() + long(from * size_t(chans)), data.begin() + long(to * size_t(chans)));
    EXPECT_NEAR(ZeroCrossingFrequency(middle, chans, 0, rate), 440, 5) << what;
    EXPECT_NEAR(Peak(middle, chans, 0), 0.5, 0.1) << what;
}

// Every pattern the add-on names is a file the engine plays: through the engine (built-in decoder or add-on),
// and through the add-on's own decoder, whose table it is.
TEST_F(AudioCore, EveryFormatTheAddonDeclaresIsPlayed)
{
    // Another test in the same process may have loaded the add-on already, and then the refusal
    // with ALREADY is just as good.
    const HPLUGIN plugin = BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0);
    ASSERT_TRUE(plugin != 0 || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    // Opened a second time, directly, to get at the add-on's own table and functions. The table
    // belongs to the library, so this handle is closed only at the end, after the last use of
    // addon.
    void *library = dlopen(QUENBAR_AUDIO_ADDON, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<QuenbarAddonEntry>(dlsym(library, QUENBAR_ADDON_ENTRY));
    ASSERT_NE(entry, nullptr);
    const QuenbarAddon *addon = entry();

    // A multiset, so that a pattern declared twice is still there twice for the size check below.
    std::multiset<std::string> declared;
    for (DWORD i = 0; i < addon->info.formatc; ++i) {
        const BASS_PLUGINFORM &form = addon->info.formats[i];
        ASSERT_NE(form.name, nullptr);
        EXPECT_STRNE(form.name, "");
        ASSERT_NE(form.exts, nullptr);
        const std::string exts = form.exts;
        // Splits at semicolons. For "*.m4a;*.mp4" the first end is 5 and the next start 6; then no
        // semicolon is found, min turns npos into the size 11, and start becomes 12, which ends
        // the loop.
        for (size_t start = 0; start <= exts.size();) {
            const size_t end = std::min(exts.find(';', start), exts.size());
            const std::string pattern = exts.substr(start, end - start);
            EXPECT_EQ(pattern.rfind("*.", 0), 0u) << form.name << ": " << pattern;
            declared.insert(pattern.substr(2));
            start = end + 1;
        }
    }
    std::set<std::string> made;
    for (const FormatRecipe &recipe : kDeclaredFormats)
        made.insert(recipe.ext);
    EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), made)
        << "every declared pattern has a file below, and every file below is declared";
    // The sets are the same by now if the check above held, so the sizes can differ only through a
    // repeated pattern.
    EXPECT_EQ(declared.size(), made.size()) << "a pattern declared twice";
    for (const char *ext : {"flac", "opus"})
        EXPECT_EQ(declared.count(ext), 1u) << ext;

    const std::string wav = Path("tone.wav");
    WriteWav(wav, 44100, 2, 44100, Sine(440, 44100, 0.5f), true);
    for (const FormatRecipe &recipe : kDeclaredFormats) {
        const std::string file = Path(std::string("tone.") + recipe.ext);
        std::string what = recipe.ext;
        for (const std::string &arg : recipe.ffmpegArgs)
            what += " " + arg;
        // sox picks the format from the file's ending alone, so rows made with it have no
        // arguments.
        if (recipe.sox) {
            ASSERT_EQ(testsupport::RunProcess({"sox", wav, file}).exitCode, 0) << what;
        } else {
            ASSERT_TRUE(Encode(wav, file, recipe.ffmpegArgs)) << what;
        }

        const HSTREAM stream = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, kFloatDecode);
        ASSERT_NE(stream, 0u) << what << ": error " << BASS_ErrorGetCode();
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
        ExpectTone(PullAll(stream), int(info.freq), int(info.chans), what + " through the engine");
        BASS_StreamFree(stream);

        QuenbarAddonFormat format{};
        int error = 0;
        void *decoder = addon->open(file.c_str(), 0, &format, &error);
        ASSERT_NE(decoder, nullptr) << what << ": add-on error " << error;
        std::vector<float> data;
        // The add-on reads in frames, not bytes or samples: room for 4096 frames is 4096 * chans
        // floats, and a result of got frames means got * chans values to keep. Zero or a negative
        // result ends the loop.
        std::vector<float> block(4096 * size_t(format.chans));
        for (long got; (got = addon->read(decoder, block.data(), 4096)) > 0;)
            data.insert(data.end(), block.begin(), block.begin() + got * format.chans);
        addon->close(decoder);
        ExpectTone(data, format.rate, format.chans, what + " through the add-on");
    }
    dlclose(library);
}

TEST_F(AudioCore, AddonOpensTheLocalFileOnlyAndNeverBlocks)
{
    const HPLUGIN plugin = BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0);
    ASSERT_TRUE(plugin != 0 || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    const std::string wav = Path("tone.wav");
    WriteWav(wav, 44100, 2, 44100, [](long f, int) { return float(0.5 * std::sin(2 * kPi * 440 * f / 44100.0)); });
    const std::string m4a = Path("tone.m4a");
    ASSERT_TRUE(Encode(wav, m4a, {"-c:a", "aac"}));
    const std::string fifo = Path("segment.ts");
    // Opening a FIFO for reading blocks until someone opens it for writing. A demuxer that follows
    // the playlist to this file would therefore never come back.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    // Regular files whose content points the demuxer at further files: a FIFO (which would block the
    // open for ever), an audio file that is fine in itself, and a list of files.
    const struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"playlist.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:10.0,\n" + fifo + "\n#EXT-X-ENDLIST\n"},
        {"audio.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXTINF:1.0,\n" + m4a + "\n#EXT-X-ENDLIST\n"},
        {"list.m4a", "ffconcat version 1.0\nfile '" + m4a + "'\n"},
    };
    // None of these may open, even where the file they point to would play by itself: the engine
    // has to decode the file it was given and not what that file names.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        testsupport::WriteFile(path, c.content);
        std::atomic<bool> done{false};
        HSTREAM stream = 0;
        // Opens on a thread of its own so that a hang fails the test instead of stopping the whole
        // run. The lambda holds this round's locals by reference, so the thread must be joined
        // before the round ends.
        std::thread open([&] {
            stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
            done = true;
        });
        const bool returned = testsupport::WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
        EXPECT_TRUE(returned) << "the open hangs";
        if (!returned) {
            // Unblocks the reader so that the thread can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // The non-blocking open gives an error when nobody is waiting on the FIFO, and then
            // there is nothing to close. When it succeeds, it releases the waiting reader, and
            // closing it again gives that reader end of file.
            if (writer >= 0)
                ::close(writer);
        }
        // stream is not atomic, so it is read only after the join.
        open.join();
        EXPECT_EQ(stream, 0u);
        if (stream)
            BASS_StreamFree(stream);
    }

    // The FIFO itself is no file to open either; a plain local file with a colon in its name still opens.
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, fifo.c_str(), 0, 0, kFloatDecode), 0u);
    const std::string colon = Path("a:b.m4a");
    // The copy has the same content as an m4a made above, so a refusal could only come from the
    // colon, which a demuxer may take for the end of a protocol name.
    std::filesystem::copy_file(m4a, colon);
    const HSTREAM s = BASS_StreamCreateFile(FALSE, colon.c_str(), 0, 0, kFloatDecode);
    EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_StreamFree(s);
}


} // namespace
