// Internet streams: fetched on a thread of their own, meta blocks taken out, titles as tags and syncs.
#include "AudioTestUtil.h"
#include "LiveSource.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"
#include "bassmix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using namespace audiotest;
using testsupport::WaitFor;

namespace {

constexpr DWORD kCastFlags = BASS_ENCODE_LIMIT | BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_NOHEAD;
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

struct SyncCount {
    static void Proc(HSYNC, DWORD, DWORD, void *user) { ++static_cast<SyncCount *>(user)->count; }
    std::atomic<int> count{0};
};

// A one-shot server on loopback: answers every connection with `head` and then `body`, a block at a time.
class CannedServer {
public:
    CannedServer(std::string head, std::string body, bool keepOpen = false)
        : m_head(std::move(head)), m_body(std::move(body)), m_keepOpen(keepOpen)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t size = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &size);
        port = ntohs(addr.sin_port);
        listen(m_fd, 4);
        m_thread = std::thread([this] { Run(); });
    }
    ~CannedServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int port = 0;

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept(m_fd, nullptr, nullptr);
            char request[4096];
            recv(c, request, sizeof request, 0);
            send(c, m_head.data(), m_head.size(), MSG_NOSIGNAL);
            for (size_t at = 0; at < m_body.size() && !m_stop; at += 4096) {
                send(c, m_body.data() + at, std::min<size_t>(4096, m_body.size() - at), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            while (m_keepOpen && !m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            close(c);
        }
    }
    std::string m_head, m_body;
    bool m_keepOpen;
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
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
