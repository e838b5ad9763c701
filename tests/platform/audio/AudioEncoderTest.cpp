// Encoders on channels: the tap, the queue and its thread, WAV and MP3 output, notifications.
#include "AudioTestUtil.h"
#include "TestSupport.h"
#include "bass.h"
#include "bass_fx.h"
#include "bassenc.h"
#include "bassenc_mp3.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace audiotest;
using testsupport::WaitFor;

namespace {

// Encoders are fed as a by-product of pulling: asking a channel for data runs its generator, then
// its effects, and hands the result to the encoders on it. The tests therefore start an encoder
// first, pull, then stop it or free the source before reading the file. Decoding MP3 files back
// uses the same flags.
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

// A decode stream that plays a generated signal for ever.
struct Source {
    // Proc reads floatOut, which is set only after the stream is made, so no data may be pulled
    // before the constructor ends. The stream holds `this`, so the object must not move.
    Source(int rate, int chans, DWORD flags, Generator gen) : gen(std::move(gen)), chans(chans)
    {
        handle = BASS_StreamCreate(DWORD(rate), DWORD(chans), flags, &Proc, this);
        floatOut = (flags & BASS_SAMPLE_FLOAT) != 0;
    }
    ~Source()
    {
        // The handle is 0 if the stream could not be created.
        if (handle)
            BASS_StreamFree(handle);
    }
    // Fills whole frames only: a stereo frame is 8 bytes in float and 4 in 16 bits. `frame` runs
    // on across calls and keeps the signal continuous.
    static DWORD Proc(HSTREAM, void *buffer, DWORD length, void *user)
    {
        auto *self = static_cast<Source *>(user);
        const size_t sampleBytes = self->floatOut ? 4 : 2;
        const size_t frames = length / (sampleBytes * size_t(self->chans));
        for (size_t i = 0; i < frames; ++i, ++self->frame)
            for (int c = 0; c < self->chans; ++c) {
                const float v = self->gen(self->frame, c);
                // The generator must stay within -1 to 1, or the 16-bit conversion overflows. The
                // cast cuts the fraction off: 0.5 * 32767 = 16383.5 becomes 16383.
                if (self->floatOut)
                    static_cast<float *>(buffer)[i * size_t(self->chans) + size_t(c)] = v;
                else
                    static_cast<int16_t *>(buffer)[i * size_t(self->chans) + size_t(c)] = int16_t(v * 32767);
            }
        return DWORD(frames * sampleBytes * size_t(self->chans));
    }
    // Pulls `seconds` of data as the device of an output would.
    std::vector<float> Pull(double seconds, int rate)
    {
        // Truncated to whole frames before the channels are counted in: 1.5 s at 44100 Hz is 66150
        // frames, 132300 stereo samples.
        const size_t samples = size_t(seconds * rate) * size_t(chans);
        std::vector<float> data;
        std::vector<float> block(4096 * size_t(chans));
        while (data.size() < samples) {
            // Shortens the last block so that exactly the asked number is pulled: 132300 samples
            // are 16 blocks of 8192 and one of 1228.
            const size_t want = std::min(block.size(), samples - data.size());
            // The length is in bytes with the float flag added to it. The flag makes 16-bit
            // streams deliver floats too, so the result can be compared directly with what is read
            // from a file.
            const DWORD got = BASS_ChannelGetData(handle, block.data(), DWORD(want * 4) | BASS_DATA_FLOAT);
            // The error value must be caught before `got` is used as a length, as it would be a
            // huge one.
            if (got == DWORD(-1) || got == 0)
                break;
            data.insert(data.end(), block.begin(), block.begin() + got / 4);
        }
        return data;
    }
    HSTREAM handle = 0;
    Generator gen;
    int chans;
    bool floatOut = true;
    long frame = 0;
};

// Collects notifications from the engine's threads.
struct Notifications {
    // Runs on threads of the engine, so the object must outlive the encoder. The tests declare it
    // before their Source, which is therefore destroyed first.
    static void Proc(HENCODE, DWORD status, void *user)
    {
        auto *self = static_cast<Notifications *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(status);
    }
    bool Has(DWORD status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(seen.begin(), seen.end(), status) != seen.end();
    }
    // Counts each call, repeats of the same status included.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
    // Guards `seen`, which the engine's threads fill while the test's thread reads it.
    std::mutex mutex;
    std::vector<DWORD> seen;
};

// Returns container and sample format combined in one value, as libsndfile reports them, or 0 if
// the file can't be opened, which matches no format the tests expect.
int FileFormat(const std::string &path)
{
    // libsndfile wants the format field zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return 0;
    sf_close(file);
    return info.format;
}

struct Mp3Info {
    DWORD freq = 0, chans = 0;
    std::vector<float> samples;
};
// If the file can't be opened, the result has rate 0 and no samples, so the caller's check of the
// rate fails.
Mp3Info DecodeMp3(const std::string &path)
{
    Mp3Info info;
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode);
    if (!s)
        return info;
    BASS_CHANNELINFO ci{};
    BASS_ChannelGetInfo(s, &ci);
    info.freq = ci.freq;
    info.chans = ci.chans;
    info.samples = PullAll(s);
    BASS_StreamFree(s);
    return info;
}

// GoogleTest builds a new fixture for each test, so each one has its own `dir` and file names
// can't clash between tests.
class AudioEncoder : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    testsupport::TempDir dir;
};

TEST_F(AudioEncoder, WavHoldsExactlyWhatWasPulledInTheFormatAskedFor)
{
    struct Case {
        const char *name;
        DWORD streamFlags, encoderFlags;
        int subformat;
        // Float to float must be bit-exact. A 16-bit step is 1 / 32768, so 1 / 16384 allows two of
        // them for scaling and rounding. A 24-bit step is about 1.2e-7, well inside 1e-5.
        float tolerance;
    } cases[] = {
        {"float source writes float", kFloatDecode, BASS_ENCODE_PCM, SF_FORMAT_FLOAT, 0.0f},
        {"float source to 16 bits", kFloatDecode, BASS_ENCODE_PCM | BASS_ENCODE_FP_16BIT, SF_FORMAT_PCM_16, 1.0f / 16384},
        {"float source to 24 bits", kFloatDecode, BASS_ENCODE_PCM | BASS_ENCODE_FP_24BIT, SF_FORMAT_PCM_24, 1e-5f},
        {"16-bit source writes 16 bits", BASS_STREAM_DECODE, BASS_ENCODE_PCM, SF_FORMAT_PCM_16, 1.0f / 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Source src(44100, 2, c.streamFlags, Sine(1000, 44100, 0.5f));
        ASSERT_NE(src.handle, 0u);
        const std::string path = dir / (std::string(c.name) + ".wav");
        HENCODE enc = BASS_Encode_Start(src.handle, path.c_str(), c.encoderFlags, nullptr, nullptr);
        ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
        EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_PLAYING));
        const std::vector<float> pulled = src.Pull(1.5, 44100);
        // Stop right after the pull: what is still queued is written before the file closes.
        ASSERT_TRUE(BASS_Encode_Stop(enc));
        // Stop must be complete when it returns: the file is read straight afterwards without
        // waiting.
        EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
        int rate = 0, chans = 0;
        const std::vector<float> written = ReadSoundFile(path, &rate, &chans);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(chans, 2);
        EXPECT_EQ(FileFormat(path), SF_FORMAT_WAV | c.subformat);
        // Must be an ASSERT, because the loop below indexes both vectors by one size.
        ASSERT_EQ(written.size(), pulled.size());
        for (size_t i = 0; i < written.size(); ++i)
            ASSERT_NEAR(written[i], pulled[i], c.tolerance) << "sample " << i;
    }
}

TEST_F(AudioEncoder, TapSeesTheDataAfterTheChannelsEffects)
{
    // A constant signal makes each written sample predictable: 0.8 * 0.5 = 0.4, with no need to
    // line up positions.
    Source src(48000, 2, kFloatDecode, [](long, int) { return 0.8f; });
    HFX fx = BASS_ChannelSetFX(src.handle, BASS_FX_BFX_VOLUME, 0);
    ASSERT_NE(fx, 0u);
    // For this effect channel 0 means the overall volume. The loop below checks all samples, so
    // both channels are covered.
    BASS_BFX_VOLUME half{0, 0.5f};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &half));
    const std::string path = dir / "fx.wav";
    HENCODE enc = BASS_Encode_Start(src.handle, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    src.Pull(0.2, 48000);
    BASS_Encode_Stop(enc);
    const std::vector<float> written = ReadSoundFile(path);
    // An empty file would let the loop below pass without checking anything.
    ASSERT_FALSE(written.empty());
    for (float v : written)
        ASSERT_FLOAT_EQ(v, 0.4f);
}

TEST_F(AudioEncoder, Mp3FileHasTheRateBitrateAndSignalOfItsSource)
{
    struct Case {
        const char *name;
        int sourceRate;
        const char *options;
        // MP3 has no sampling rate above 48 kHz, so a source or a request of 96000 must end up at
        // 48000.
        DWORD expectRate;
    } cases[] = {
        {"at the source's rate", 48000, "-b 128", 48000},
        {"resampled as asked", 48000, "-b 128 --resample 44100", 44100},
        {"above 48 kHz comes down to 48 kHz", 96000, "-b 128 --resample 96000", 48000},
        {"a 96 kHz source without a rate", 96000, "-b 128", 48000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Source src(c.sourceRate, 2, kFloatDecode, Sine(1000, c.sourceRate, 0.5f));
        // All cases write to the same path, so each start must replace the last file. Appending
        // would double the size and fail the check below.
        const std::string path = dir / "out.mp3";
        HENCODE enc = BASS_Encode_MP3_StartFile(src.handle, c.options, BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT,
                                                path.c_str());
        ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
        src.Pull(3.0, c.sourceRate);
        ASSERT_TRUE(BASS_Encode_Stop(enc));
        // 128 kbit/s for 3 s is 48000 bytes.
        const std::string bytes = testsupport::ReadFile(path);
        EXPECT_NEAR(double(bytes.size()), 48000.0, 3000.0);
        const Mp3Info mp3 = DecodeMp3(path);
        EXPECT_EQ(mp3.freq, c.expectRate);
        EXPECT_EQ(mp3.chans, 2u);
        // Two samples make a frame, so 288000 samples at 48000 Hz are 3 s. The 0.1 s of tolerance
        // takes in the padding an MP3 encoder adds at both ends.
        EXPECT_NEAR(double(mp3.samples.size()) / 2 / mp3.freq, 3.0, 0.1);
        // The middle second, away from the encoder's start and end.
        const std::vector<float> middle(mp3.samples.begin() + long(mp3.freq) * 2,
                                        mp3.samples.begin() + long(mp3.freq) * 4);
        EXPECT_NEAR(ZeroCrossingFrequency(middle, 2, 0, int(mp3.freq)), 1000.0, 2.0);
        // MP3 is lossy, so the peak may be off by a tenth of its value.
        EXPECT_NEAR(Peak(middle, 2, 0), 0.5f, 0.05f);
    }
}

TEST_F(AudioEncoder, Mp3OptionsAreReadWithoutAShellAndRefusedWhenUnreadable)
{
    // Accepted are -b and --resample in either order, extra spaces, and nothing at all. A missing,
    // non-numeric, fractional or out-of-range bitrate, an unknown option and a stray word are
    // refused.
    struct Case {
        const char *options;
        bool accepted;
    } cases[] = {
        {"", true},
        {"-b 192", true},
        {"-b 128 --resample 44100", true},
        {"--resample 44.1 -b 64", true},
        {"  -b   320  ", true},
        {"-b", false},
        {"-b abc --resample 44100", false},
        {"-b  --resample 44100", false},
        {"-b 128 --resample", false},
        {"-b 12.5", false},
        {"-b 0", false},
        {"-b 1000", false},
        {"-b -128", false},
        {"-q 2", false},
        {"-b 128; touch /tmp/qb-encoder-shell", false},
        {"-b 128 out.mp3", false},
    };
    Source src(44100, 2, kFloatDecode, Silence());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        // No output procedure is given: only the reading of the options matters here.
        HENCODE enc = BASS_Encode_MP3_Start(src.handle, c.options, 0, nullptr, nullptr);
        if (c.accepted) {
            EXPECT_NE(enc, 0u);
            // Ends each accepted encoder at once, or they would pile up on the one source that all
            // cases share.
            BASS_Encode_Stop(enc);
        } else {
            EXPECT_EQ(enc, 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
        }
    }
    // The file would exist if the text after the semicolon had been run as a command.
    EXPECT_FALSE(testsupport::FileExists("/tmp/qb-encoder-shell"));
}

TEST_F(AudioEncoder, StartFailuresSetTheirErrorAndLeaveNoFile)
{
    Source src(44100, 2, kFloatDecode, Silence());
    // Six channels are more than the two that MP3 encoding takes here, so this source serves the
    // format error.
    Source surround(44100, 6, kFloatDecode, Silence());
    const std::string missing = dir / "no-such-folder/x";
    struct Case {
        const char *name;
        // A function rather than a handle, so that each start runs inside the loop. Run while the
        // table is built, each call would overwrite the error of the one before.
        std::function<HENCODE()> start;
        int error;
    } cases[] = {
        {"WAV on a freed handle", [&] { return BASS_Encode_Start(0x12345, (dir / "a.wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr); },
         BASS_ERROR_HANDLE},
        {"MP3 on a freed handle", [&] { return BASS_Encode_MP3_Start(0x12345, "-b 128", 0, nullptr, nullptr); },
         BASS_ERROR_HANDLE},
        {"WAV into a missing folder", [&] { return BASS_Encode_Start(src.handle, (missing + ".wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr); },
         BASS_ERROR_CREATE},
        {"MP3 into a missing folder", [&] { return BASS_Encode_MP3_StartFile(src.handle, "-b 128", 0, (missing + ".mp3").c_str()); },
         BASS_ERROR_CREATE},
        {"outside command-line encoder", [&] { return BASS_Encode_Start(src.handle, "lame - out.mp3", 0, nullptr, nullptr); },
         BASS_ERROR_NOTAVAIL},
        {"MP3 of six channels", [&] { return BASS_Encode_MP3_StartFile(surround.handle, "-b 128", 0, (dir / "six.mp3").c_str()); },
         BASS_ERROR_FORMAT},
        {"MP3 file with bad options", [&] { return BASS_Encode_MP3_StartFile(src.handle, "-b x", 0, (dir / "bad.mp3").c_str()); },
         BASS_ERROR_ILLPARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.start(), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    // These two starts fail over channels and options, not over the path, which is writable. So
    // the folder must show no trace of them.
    EXPECT_FALSE(testsupport::FileExists(dir / "six.mp3"));
    EXPECT_FALSE(testsupport::FileExists(dir / "bad.mp3"));
    // Handle 0 is what a failed start returns, so callers may pass it on: it counts as stopped,
    // and the other calls fail without harm.
    EXPECT_EQ(BASS_Encode_IsActive(0), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_FALSE(BASS_Encode_Stop(0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_Encode_SetNotify(0, nullptr, nullptr));
}

// An encoder whose output procedure is held up: the pulling thread goes on, the queue overflows, data is
// dropped and the notification says so once the encoder thread moves again.
TEST_F(AudioEncoder, FullQueueDropsDataWithoutHoldingUpThePullingThread)
{
    // An output procedure that blocks until `open` is set. `bytes` is atomic because the test
    // polls it while the encoder thread adds to it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        std::atomic<size_t> bytes{0};
        std::atomic<bool> wrongThread{false};
        std::thread::id puller;
        bool syncWordSeen = false;
        static void Proc(HENCODE, DWORD, const void *buffer, DWORD length, void *user)
        {
            auto *self = static_cast<Gate *>(user);
            // Output must arrive on the encoder's own thread. On the pulling thread, the wait
            // below would hold up the pull itself.
            if (std::this_thread::get_id() == self->puller)
                self->wrongThread = true;
            const auto *b = static_cast<const uint8_t *>(buffer);
            // Looks at the first delivery only. An MP3 frame starts with 11 set bits: all of the
            // first byte and the top three of the second, so 0xff 0xfb passes.
            if (self->bytes == 0 && length >= 2)
                self->syncWordSeen = b[0] == 0xff && (b[1] & 0xe0) == 0xe0;
            // Must come before the wait: the test takes a count above 0 as the sign that the
            // encoder thread has arrived here.
            self->bytes += length;
            std::unique_lock<std::mutex> lock(self->mutex);
            // The condition is checked again at each wake-up. Once open, the gate stays open and
            // later deliveries pass straight through.
            self->cv.wait(lock, [self] { return self->open; });
        }
    } gate;
    // Set before the encoder exists, so Proc can read it without a lock.
    gate.puller = std::this_thread::get_id();
    Notifications notes;
    Source src(48000, 2, kFloatDecode, Sine(440, 48000, 0.3f));
    HENCODE enc = BASS_Encode_MP3_Start(src.handle, "-b 128", BASS_ENCODE_QUEUE, &Gate::Proc, &gate);
    ASSERT_NE(enc, 0u);
    ASSERT_TRUE(BASS_Encode_SetNotify(enc, &Notifications::Proc, &notes));
    // Feeds small pieces until the first output appears, since an MP3 encoder takes in some audio
    // before it gives any out.
    ASSERT_TRUE(WaitFor([&] {
        src.Pull(0.05, 48000);
        return gate.bytes > 0;
    }));
    // The encoder thread is now stuck in the procedure; 30 s of audio must still be pulled at once.
    const auto before = std::chrono::steady_clock::now();
    // The gate opens only further down, so a pull that waited for room in the queue could not
    // finish. All 2880000 samples must arrive although the encoder can't take them.
    const std::vector<float> pulled = src.Pull(30.0, 48000);
    EXPECT_EQ(pulled.size(), size_t(30 * 48000 * 2));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    {
        // Changed under the mutex so that the waiting thread can't miss the wake-up between
        // checking `open` and going to sleep.
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    EXPECT_TRUE(WaitFor([&] { return notes.Has(BASS_ENCODE_NOTIFY_QUEUE_FULL); }));
    // Dropping data is reported but does not end the encoder.
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_PLAYING));
    // Only after the gate is open: Stop has queued data to write out, and that passes through the
    // procedure.
    EXPECT_TRUE(BASS_Encode_Stop(enc));
    EXPECT_FALSE(gate.wrongThread);
    EXPECT_TRUE(gate.syncWordSeen);
}

TEST_F(AudioEncoder, FreeingTheSourceEndsTheEncoderAndKeepsItsFile)
{
    Notifications notes;
    // Held by pointer so that the source can be destroyed in the middle of the test.
    auto src = std::make_unique<Source>(44100, 2, kFloatDecode, Sine(1000, 44100, 0.5f));
    const std::string path = dir / "freed.wav";
    HENCODE enc = BASS_Encode_Start(src->handle, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    BASS_Encode_SetNotify(enc, &Notifications::Proc, &notes);
    const std::vector<float> pulled = src->Pull(0.5, 44100);
    src.reset();
    // The encoder must be gone as soon as the stream is freed, while the notification may come
    // later from another thread and is waited for.
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
    ASSERT_TRUE(WaitFor([&] { return notes.Has(BASS_ENCODE_NOTIFY_FREE); }));
    // The handle ended with its source, so there is nothing left to stop.
    EXPECT_FALSE(BASS_Encode_Stop(enc));
    // Nobody called Stop before the source went, yet each pulled sample must be in the file:
    // freeing has to write out the queue as well.
    EXPECT_EQ(ReadSoundFile(path).size(), pulled.size());
}

TEST_F(AudioEncoder, RemovedNotificationIsNeverCalledAgain)
{
    Notifications notes;
    auto src = std::make_unique<Source>(44100, 2, kFloatDecode, Silence());
    HENCODE enc = BASS_Encode_MP3_Start(src->handle, "-b 64", 0, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    ASSERT_TRUE(BASS_Encode_SetNotify(enc, &Notifications::Proc, &notes));
    // A null procedure removes the one set just before. Freeing the source would otherwise report
    // BASS_ENCODE_NOTIFY_FREE, as in the test above.
    ASSERT_TRUE(BASS_Encode_SetNotify(enc, nullptr, nullptr));
    src.reset();
    // The encoder is gone with its source; nothing may have been reported.
    ASSERT_TRUE(WaitFor([&] { return BASS_Encode_SetNotify(enc, nullptr, nullptr) == FALSE; }));
    EXPECT_EQ(notes.Count(), 0u);
}

// A notification procedure may stop its own encoder (a recording does when its encoder fails).
TEST_F(AudioEncoder, NotificationMayStopItsOwnEncoder)
{
    // Proc stops the encoder from inside the encoder's own notification. A Stop that simply waited
    // for the notifying thread to end would wait for itself.
    struct Stopper {
        std::atomic<bool> stopped{false};
        static void Proc(HENCODE handle, DWORD status, void *user)
        {
            auto *self = static_cast<Stopper *>(user);
            if (status == BASS_ENCODE_NOTIFY_QUEUE_FULL) {
                // Removed first, so that the stop on the next line can't call back into this
                // procedure.
                BASS_Encode_SetNotify(handle, nullptr, nullptr);
                self->stopped = BASS_Encode_Stop(handle) != FALSE;
            }
        }
    } stopper;
    // Takes 50 ms for each delivery, so the encoder falls far behind the 30 s pulled in one go and
    // its queue overflows.
    struct Slow {
        static void Proc(HENCODE, DWORD, const void *, DWORD, void *) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    };
    Source src(48000, 2, kFloatDecode, Silence());
    HENCODE enc = BASS_Encode_MP3_Start(src.handle, "-b 64", 0, &Slow::Proc, nullptr);
    ASSERT_NE(enc, 0u);
    BASS_Encode_SetNotify(enc, &Stopper::Proc, &stopper);
    src.Pull(30.0, 48000);
    // The flag is set after Stop has returned inside the procedure, so waiting for it also shows
    // that the call didn't lock up.
    EXPECT_TRUE(WaitFor([&] { return stopper.stopped.load(); }));
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
}

TEST_F(AudioEncoder, TwoEncodersOnOneChannelEachGetAllTheData)
{
    Source src(44100, 1, kFloatDecode, Ramp(44100));
    const std::string a = dir / "a.wav", b = dir / "b.wav";
    HENCODE ea = BASS_Encode_Start(src.handle, a.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    HENCODE eb = BASS_Encode_Start(src.handle, b.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(ea, 0u);
    ASSERT_NE(eb, 0u);
    EXPECT_NE(ea, eb);
    const std::vector<float> pulled = src.Pull(1.0, 44100);
    // Stopped in the reverse order of starting: ending the second must not cost the first any
    // data.
    BASS_Encode_Stop(eb);
    BASS_Encode_Stop(ea);
    // Exact equality holds because a float source is written as float, with no conversion on the
    // way.
    EXPECT_EQ(ReadSoundFile(a), pulled);
    EXPECT_EQ(ReadSoundFile(b), pulled);
}

} // namespace
