// Internet streams: fetched on a thread of their own, meta blocks taken out, titles as tags and syncs.
#include "AudioTestUtil.h"
#include "CannedServer.h"
#include "LiveSource.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace audiotest;
using testsupport::WaitFor;
using testsupport::WithVorbisHeader;

namespace {

constexpr DWORD kCastFlags = BASS_ENCODE_LIMIT | BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_NOHEAD;
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

struct SyncCount {
    static void Proc(HSYNC, DWORD, DWORD, void *user) { ++static_cast<SyncCount *>(user)->count; }
    std::atomic<int> count{0};
};

// Three seconds of a 1 kHz sine as MP3, made by the encoder under test's neighbour.
std::string Mp3Fixture(const testsupport::TempDir &dir)
{
    const std::string wav = dir / "fixture.wav", mp3 = dir / "fixture.mp3";
    WriteWav(wav, 44100, 2, 3 * 44100, Sine(1000, 44100, 0.4f));
    EXPECT_TRUE(Encode(wav, mp3, {"-b:a", "128k"}));
    return testsupport::ReadFile(mp3);
}

class AudioUrlStream : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    testsupport::TempDir dir;
};

TEST_F(AudioUrlStream, PlaysTheBuiltInServersStreamWithItsTitles)
{
    LiveSource src{44100, 1000.0};
    HENCODE enc = BASS_Encode_MP3_Start(src.handle, "-b 128 --resample 44100", kCastFlags, nullptr, nullptr);
    const DWORD port = BASS_Encode_ServerInit(enc, "127.0.0.1:0", 128 * 625, 0xffffffffu, BASS_ENCODE_SERVER_META,
                                              nullptr, nullptr);
    ASSERT_NE(port, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // something to burst
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
    HSTREAM s = BASS_StreamCreateURL(url.c_str(), 0, kFloatDecode, nullptr, nullptr);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    SyncCount syncs;
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_META, 0, &SyncCount::Proc, &syncs), 0u);
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    float kbps = 0, hz = 0;
    EXPECT_TRUE(WaitFor([&] { return BASS_ChannelGetAttribute(s, BASS_ATTRIB_BITRATE, &kbps) && kbps == 128.0f; }));
    EXPECT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_FREQ, &hz));
    EXPECT_EQ(hz, 44100.0f);
    EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);

    ASSERT_TRUE(BASS_Encode_CastSetTitle(enc, "Don't Stop - Ärtist", nullptr));
    ASSERT_TRUE(WaitFor([&] { return syncs.count > 0; }));
    const char *meta = BASS_ChannelGetTags(s, BASS_TAG_META);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(std::string(meta), "StreamTitle='Don't Stop - Ärtist';");
    const char *http = BASS_ChannelGetTags(s, BASS_TAG_HTTP);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(std::string(http), "HTTP/1.0 200 OK");

    // The audio between the meta blocks is the source's sine, undisturbed.
    std::vector<float> audio;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<float> block = PullFloats(s, 4096);
        audio.insert(audio.end(), block.begin(), block.end());
        return audio.size() >= 3 * 44100 * 2;
    }));
    const std::vector<float> middle(audio.begin() + 44100 * 2, audio.begin() + 44100 * 4);
    EXPECT_NEAR(ZeroCrossingFrequency(middle, 2, 0, 44100), 1000.0, 3.0);
    EXPECT_NEAR(Peak(middle, 2, 0), 0.3f, 0.03f);
    BASS_StreamFree(s);
    BASS_Encode_Stop(enc);
}

TEST_F(AudioUrlStream, IcyResponsesAreAcceptedAndTheirMetaBlocksRemoved)
{
    const std::string mp3 = Mp3Fixture(dir);
    // Meta blocks every 8192 bytes, the first with a title, then empty ones.
    std::string body;
    const std::string title = "StreamTitle='Band - Song';StreamUrl='';";
    bool first = true;
    for (size_t at = 0; at < mp3.size(); at += 8192) {
        body += mp3.substr(at, 8192);
        if (at + 8192 > mp3.size())
            break;
        if (first) {
            std::string block = title;
            block.resize((block.size() + 15) / 16 * 16, '\0');
            body += char(block.size() / 16);
            body += block;
            first = false;
        } else {
            body += '\0';
        }
    }
    CannedServer server("ICY 200 OK\r\nicy-metaint: 8192\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n", body);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    HSTREAM s = BASS_StreamCreateURL(url.c_str(), 0, kFloatDecode, nullptr, nullptr);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    std::vector<float> audio;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<float> block = PullFloats(s, 8192);
        audio.insert(audio.end(), block.begin(), block.end());
        return !BASS_ChannelIsActive(s) || audio.size() >= size_t(2.5 * 44100 * 2);
    }));
    EXPECT_GE(audio.size(), size_t(2.5 * 44100 * 2));
    const std::vector<float> middle(audio.begin() + 44100, audio.begin() + 44100 * 3);
    EXPECT_NEAR(ZeroCrossingFrequency(middle, 2, 0, 44100), 1000.0, 3.0);
    const char *meta = BASS_ChannelGetTags(s, BASS_TAG_META);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(std::string(meta), title);
    const char *icy = BASS_ChannelGetTags(s, BASS_TAG_ICY);
    ASSERT_NE(icy, nullptr);
    EXPECT_EQ(std::string(icy), "ICY 200 OK");
    BASS_StreamFree(s);
}

// The mixer pulling a stream whose data is late gets silence at once instead of waiting.
TEST_F(AudioUrlStream, MixerNeverWaitsForTheNetwork)
{
    const std::string mp3 = Mp3Fixture(dir).substr(0, 20000);
    CannedServer server("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3, true);
    HSTREAM s = BASS_StreamCreateURL(("http://127.0.0.1:" + std::to_string(server.port) + "/").c_str(), 0,
                                     kFloatDecode, nullptr, nullptr);
    ASSERT_NE(s, 0u);
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kFloatDecode | BASS_MIXER_NONSTOP);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_CHAN_NORAMPIN));
    const auto before = std::chrono::steady_clock::now();
    const std::vector<float> mixed = PullFloats(mixer, 10 * 48000 * 2);
    EXPECT_EQ(mixed.size(), size_t(10 * 48000 * 2));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // About 1.2 s of audio came; the rest of the ten seconds is silence where data was late.
    int sounding = 0;
    for (size_t window = 0; window < 1000; ++window)
        sounding += Peak(mixed, 2, 0, window * 480, (window + 1) * 480) > 0.1f;
    EXPECT_GT(sounding, 0);
    EXPECT_LE(sounding, 140);
    BASS_StreamFree(mixer);
    BASS_StreamFree(s);
}

// Stations in the formats files are read in: the decoder is picked from the data and its content type.
TEST_F(AudioUrlStream, OggVorbisOpusAndAacStreamsAreDecoded)
{
    ASSERT_TRUE(BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    const std::string wav = dir / "tone.wav";
    WriteWav(wav, 48000, 2, 3 * 48000, Sine(1000, 48000, 0.4f));
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> codec;
        const char *contentType;
        DWORD ctype;
    } cases[] = {
        {"Ogg Vorbis", "tone.ogg", {"-c:a", "libvorbis", "-b:a", "128k"}, "application/ogg", BASS_CTYPE_STREAM_VORBIS},
        {"Opus", "tone.opus", {"-c:a", "libopus", "-b:a", "96k"}, "audio/ogg", BASS_CTYPE_STREAM_ADDON},
        {"AAC (ADTS)", "tone.aac", {"-c:a", "aac", "-b:a", "128k"}, "audio/aac", BASS_CTYPE_STREAM_ADDON},
        {"AAC without its type",
         "tone.aac",
         {"-c:a", "aac", "-b:a", "128k"},
         "application/octet-stream",
         BASS_CTYPE_STREAM_ADDON},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = dir / c.file;
        ASSERT_TRUE(Encode(wav, encoded, c.codec));
        CannedServer server(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.contentType + "\r\n\r\n",
                            testsupport::ReadFile(encoded));
        HSTREAM s = BASS_StreamCreateURL(("http://127.0.0.1:" + std::to_string(server.port) + "/" + c.file).c_str(), 0,
                                         kFloatDecode, nullptr, nullptr);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
        EXPECT_EQ(info.ctype, c.ctype);
        EXPECT_EQ(info.freq, 48000u);
        EXPECT_EQ(info.chans, 2u);
        std::vector<float> audio;
        ASSERT_TRUE(WaitFor([&] {
            std::vector<float> block = PullFloats(s, 8192);
            audio.insert(audio.end(), block.begin(), block.end());
            return !BASS_ChannelIsActive(s) || audio.size() >= size_t(2.5 * 48000 * 2);
        }));
        ASSERT_GE(audio.size(), size_t(2.5 * 48000 * 2));
        const std::vector<float> middle(audio.begin() + 48000, audio.begin() + 48000 * 4);
        EXPECT_NEAR(ZeroCrossingFrequency(middle, 2, 0, 48000), 1000.0, 3.0);
        EXPECT_NEAR(Peak(middle, 2, 0), 0.4f, 0.05f);
        BASS_StreamFree(s);
    }
}

TEST_F(AudioUrlStream, AddressesThatCannotBePlayedAreRefused)
{
    CannedServer notFound("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n", "<html>gone</html>");
    CannedServer notAudio("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", std::string(20000, 'x'));
    const std::string file = dir / "local.mp3";
    testsupport::WriteFile(file, Mp3Fixture(dir));
    struct Case {
        const char *name;
        std::string url;
        int error;
    } cases[] = {
        {"a local file", "file://" + file, BASS_ERROR_FILEOPEN},
        {"a path", file, BASS_ERROR_FILEOPEN},
        {"no address at all", "not configured", BASS_ERROR_FILEOPEN},
        {"another scheme", "ftp://127.0.0.1/x.mp3", BASS_ERROR_FILEOPEN},
        {"a closed port", "http://127.0.0.1:1/stream", BASS_ERROR_FILEOPEN},
        {"a missing page", "http://127.0.0.1:" + std::to_string(notFound.port) + "/x", BASS_ERROR_FILEOPEN},
        {"no audio", "http://127.0.0.1:" + std::to_string(notAudio.port) + "/", BASS_ERROR_FILEFORM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BASS_StreamCreateURL(c.url.c_str(), 0, kFloatDecode, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
}

} // namespace


namespace {

// Native FLAC whose STREAMINFO claims another rate (20 bits from byte 18).
std::string WithFlacRate(std::string flac, uint32_t rate)
{
    EXPECT_EQ(flac.compare(0, 4, "fLaC"), 0);
    flac[18] = char(rate >> 12);
    flac[19] = char(rate >> 4);
    flac[20] = char((uint8_t(flac[20]) & 0x0f) | ((rate & 0x0f) << 4));
    return flac;
}

std::string Served(const CannedServer &server, const std::string &path = "/")
{
    return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

// What a station or a file claims is checked before anything is sized by it: a format the engine cannot
// play is refused with BASS_ERROR_FORMAT (the station claimed 2147483647 Hz and ended the
// program), and the engine goes on.
TEST_F(AudioUrlStream, HeadersClaimingFormatsThatCannotBePlayedAreRefused)
{
    ASSERT_TRUE(BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    const std::string wav = dir / "tone.wav";
    WriteWav(wav, 48000, 2, 2 * 48000, Sine(1000, 48000, 0.4f));
    ASSERT_TRUE(Encode(wav, dir / "tone.ogg", {"-c:a", "libvorbis"}));
    ASSERT_TRUE(Encode(wav, dir / "tone.flac", {"-c:a", "flac"}));
    const std::string ogg = testsupport::ReadFile(dir / "tone.ogg");
    const std::string flac = testsupport::ReadFile(dir / "tone.flac");
    ASSERT_FALSE(WithVorbisHeader(ogg, 48000, 2).empty());
    // A header that is plainly corrupt besides (a rate beyond what its readers hold, channels its setup
    // does not describe) is refused for that reason, with whichever error its reader gives (0 here).
    struct Case {
        const char *name;
        std::string data;
        const char *file;
        int streamError, fileError;
    } cases[] = {
        {"Vorbis at 2147483647 Hz", WithVorbisHeader(ogg, 2147483647u, 2), "max.ogg", BASS_ERROR_FORMAT,
         BASS_ERROR_FORMAT},
        {"Vorbis at 4294967295 Hz", WithVorbisHeader(ogg, 4294967295u, 2), "all-bits.ogg", BASS_ERROR_FORMAT, 0},
        {"Vorbis at 400 kHz", WithVorbisHeader(ogg, 400000, 2), "400k.ogg", BASS_ERROR_FORMAT, BASS_ERROR_FORMAT},
        {"Vorbis at 500 Hz", WithVorbisHeader(ogg, 500, 2), "500.ogg", BASS_ERROR_FORMAT, BASS_ERROR_FORMAT},
        {"Vorbis with 200 channels", WithVorbisHeader(ogg, 48000, 200), "200ch.ogg", 0, 0},
        {"FLAC at 655350 Hz", WithFlacRate(flac, 655350), "655k.flac", BASS_ERROR_FORMAT, BASS_ERROR_FORMAT},
    };
    auto expectRefused = [](DWORD handle, int error) {
        EXPECT_EQ(handle, 0u);
        if (error)
            EXPECT_EQ(BASS_ErrorGetCode(), error);
        else
            EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n", c.data);
        expectRefused(BASS_StreamCreateURL(Served(station).c_str(), 0, kFloatDecode, nullptr, nullptr), c.streamError);
        const std::string path = dir / c.file;
        testsupport::WriteFile(path, c.data);
        expectRefused(BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFloatDecode), c.fileError);
    }
    // The same station as it was sent plays.
    CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n", ogg);
    HSTREAM s = BASS_StreamCreateURL(Served(station).c_str(), 0, kFloatDecode, nullptr, nullptr);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.freq, 48000u);
    BASS_StreamFree(s);
}

// A native FLAC station of 8 channels at 192 kHz, 24 bits, as ffmpeg encodes it: its frames of over
// 300 KB each are more than FFmpeg's own FLAC reader takes, libFLAC plays them.
TEST_F(AudioUrlStream, HighResolutionFlacStationsPlay)
{
    constexpr int kRate = 192000, kChans = 8;
    const std::string wav = dir / "hires.wav", flac = dir / "hires.flac";
    // A tone on the first channel, noise (which does not compress) on the others.
    WriteWav(wav, kRate, kChans, 2 * kRate, [](long f, int c) {
        if (c == 0)
            return 0.4f * float(std::sin(2 * kPi * 1000.0 * double(f) / kRate));
        uint32_t x = uint32_t(f) * 2654435761u ^ uint32_t(c) * 0x9e3779b9u;
        x ^= x >> 15;
        x *= 0x2c1b3c6du;
        x ^= x >> 12;
        return (float(x & 0xffffff) / float(0x800000) - 1.0f) * 0.5f;
    });
    ASSERT_TRUE(Encode(wav, flac, {"-c:a", "flac", "-sample_fmt", "s32"}));
    const std::string data = testsupport::ReadFile(flac);
    ASSERT_GT(data.size(), 42u);
    const uint32_t maxFrameBytes = (uint32_t(uint8_t(data[15])) << 16) | (uint32_t(uint8_t(data[16])) << 8) |
                                   uint8_t(data[17]);
    ASSERT_GT(maxFrameBytes, 300000u) << "the fixture's frames are the large ones";

    CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: audio/flac\r\n\r\n", data);
    HSTREAM s = BASS_StreamCreateURL(Served(station, "/hires.flac").c_str(), 0, kFloatDecode, nullptr, nullptr);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.freq, DWORD(kRate));
    EXPECT_EQ(info.chans, DWORD(kChans));
    EXPECT_EQ(info.ctype, DWORD(BASS_CTYPE_STREAM_FLAC));
    std::vector<float> audio;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<float> block = PullFloats(s, 65536);
        audio.insert(audio.end(), block.begin(), block.end());
        return !BASS_ChannelIsActive(s) || audio.size() >= size_t(1.5 * kRate * kChans);
    }));
    ASSERT_GE(audio.size(), size_t(1.5 * kRate * kChans));
    const std::vector<float> middle(audio.begin() + kRate / 2 * kChans, audio.begin() + kRate * 3 / 2 * kChans);
    EXPECT_NEAR(ZeroCrossingFrequency(middle, kChans, 0, kRate), 1000.0, 3.0);
    EXPECT_NEAR(Peak(middle, kChans, 0), 0.4f, 0.01f);
    BASS_StreamFree(s);
}

// AAC stations whose data is damaged on the way, or whose format changes from frame to frame, play on
// in the format they started with.
TEST_F(AudioUrlStream, DamagedAndChangingAacStationsPlayOn)
{
    ASSERT_TRUE(BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    auto aac = [&](const char *name, int rate, int chans) {
        const std::string wav = dir / (std::string(name) + ".wav"), out = dir / (std::string(name) + ".aac");
        WriteWav(wav, rate, chans, 2 * rate, Sine(1000, rate, 0.4f));
        EXPECT_TRUE(Encode(wav, out, {"-c:a", "aac", "-b:a", "128k"}));
        return testsupport::ReadFile(out);
    };
    const std::string stereo = aac("stereo", 48000, 2), mono = aac("mono", 48000, 1), six = aac("six", 22050, 6);
    struct Case {
        const char *name;
        std::string data;
        double seconds; // of audio at least
    } cases[] = {
        {"64 KB of zeros in the middle", stereo + std::string(65536, '\0') + stereo, 3.8},
        {"stereo, then mono, then 6 channels at 22050 Hz", stereo + mono + six, 5.8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: audio/aac\r\n\r\n", c.data);
        HSTREAM s = BASS_StreamCreateURL(Served(station).c_str(), 0, kFloatDecode, nullptr, nullptr);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
        EXPECT_EQ(info.freq, 48000u);
        EXPECT_EQ(info.chans, 2u);
        std::vector<float> audio;
        ASSERT_TRUE(WaitFor([&] {
            std::vector<float> block = PullFloats(s, 8192);
            audio.insert(audio.end(), block.begin(), block.end());
            return !BASS_ChannelIsActive(s);
        }));
        EXPECT_GE(audio.size(), size_t(c.seconds * 48000 * 2));
        EXPECT_LE(audio.size(), size_t(6.5 * 48000 * 2));
        const std::vector<float> last(audio.end() - 48000, audio.end() - 24000);
        EXPECT_NEAR(ZeroCrossingFrequency(last, 2, 0, 48000), 1000.0, 5.0) << "the tone is heard to the end";
        BASS_StreamFree(s);
    }
}

// A playing stream that ends, or whose data stops giving audio, says why in the log: nothing else would.
// The log shows the address without its credentials and query.
TEST_F(AudioUrlStream, WhyAStationEndedOrWentSilentIsLogged)
{
    EngineMessages messages;
    const std::string mp3 = Mp3Fixture(dir);
    {
        CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3);
        const std::string url =
            "http://listener:secret@127.0.0.1:" + std::to_string(station.port) + "/live.mp3?key=private";
        HSTREAM s = BASS_StreamCreateURL(url.c_str(), 0, kFloatDecode, nullptr, nullptr);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        const std::string expected =
            "internet stream http://127.0.0.1:" + std::to_string(station.port) + "/live.mp3: ended: the station closed the connection";
        EXPECT_TRUE(WaitFor([&] { return messages.Has(expected); })) << testing::PrintToString(messages.Lines());
        for (const std::string &line : messages.Lines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("private"), std::string::npos) << line;
        }
        BASS_StreamFree(s);
    }
    {
        // Audio, then nothing but zeros: the connection lives, no audio comes.
        CannedServer station("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3, true, std::string(4096, '\0'));
        HSTREAM s = BASS_StreamCreateURL(Served(station, "/zeros").c_str(), 0, kFloatDecode, nullptr, nullptr);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        const std::string prefix = "internet stream " + Served(station, "/zeros") + ": no audio could be decoded";
        EXPECT_TRUE(WaitFor([&] { return messages.Has(prefix); }, std::chrono::seconds(30)))
            << testing::PrintToString(messages.Lines());
        EXPECT_TRUE(BASS_ChannelIsActive(s)) << "the station is still there";
        BASS_StreamFree(s);
    }
}

} // namespace
