// Shoutcast 2 casts against a loopback stand-in that speaks the server's side of Ultravox 2.1.
#include "AudioTestUtil.h"
#include "LiveSource.h"
#include "TestSupport.h"
#include "UltravoxPeer.h"
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"

#include <gtest/gtest.h>

using namespace audiotest;
using testsupport::WaitFor;

namespace {

constexpr DWORD kCastFlags = BASS_ENCODE_LIMIT | BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_NOHEAD;
const std::string kPassword = "pässwörd:1'&";

class AudioUltravox : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitEngine();
        enc = BASS_Encode_MP3_Start(src.handle, "-b 128 --resample 44100", kCastFlags, nullptr, nullptr);
        ASSERT_NE(enc, 0u);
    }
    void TearDown() override { BASS_Encode_Stop(enc); }
    BOOL Cast(const std::string &address, const std::string &password, BOOL pub = TRUE)
    {
        return BASS_Encode_CastInit(enc, address.c_str(), password.c_str(), "audio/mpeg", "Stätion & Co", "http://127.0.0.1/home",
                                    "Pop", "Tests", nullptr, 128, pub);
    }
    std::string Address(const std::string &sid) const { return "127.0.0.1:" + std::to_string(peer.port()) + "," + sid; }
    LiveSource src{44100, 1000.0};
    HENCODE enc = 0;
    UltravoxPeer peer{kPassword};
    testsupport::TempDir dir;
};

TEST(UltravoxPeerCipher, DeciphersTheStandardXteaVector)
{
    // Key 00 01 .. 0f, plain text "ABCDEFGH".
    const uint32_t key[4] = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    uint32_t v[2] = {0x497df3d0, 0x72612cb5};
    XteaDecipher(v, key);
    EXPECT_EQ(v[0], 0x41424344u);
    EXPECT_EQ(v[1], 0x45464748u);
}

TEST_F(AudioUltravox, HandshakeInOrderThenMp3Data)
{
    ASSERT_TRUE(Cast(Address("7"), kPassword)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_PLAYING));
    ASSERT_TRUE(WaitFor([&] { return peer.Last().data.size() > 48000; }));
    const UltravoxPeer::Session s = peer.Last();
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    const std::vector<uint16_t> order = {0x1009, 0x1001, 0x1040, 0x1002, 0x1003, 0x1008,
                                         0x1100, 0x1101, 0x1102, 0x1103, 0x1006, 0x1004};
    EXPECT_EQ(s.order, order);
    EXPECT_EQ(s.sid, "7");
    EXPECT_EQ(s.password, kPassword);
    EXPECT_EQ(s.setup.at(0x1040), "audio/mpeg");
    EXPECT_EQ(s.setup.at(0x1002), "128000:128000");
    EXPECT_EQ(s.setup.at(0x1100), "Stätion & Co");
    EXPECT_EQ(s.setup.at(0x1101), "Pop");
    EXPECT_EQ(s.setup.at(0x1102), "http://127.0.0.1/home");
    EXPECT_EQ(s.setup.at(0x1103), "1");
    // The data is MP3 at the source's rate.
    const std::string path = dir / "sc2.mp3";
    testsupport::WriteFile(path, s.data);
    HSTREAM mp3 = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mp3, 0u);
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(mp3, &info);
    EXPECT_EQ(info.freq, 44100u);
    BASS_StreamFree(mp3);
}

TEST_F(AudioUltravox, MetaDataPackagesArriveWholeAndStopEndsCleanly)
{
    ASSERT_TRUE(Cast(Address("stream"), kPassword));
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>Tïtle &amp; &lt;more&gt;</TIT2>"
                            "<TPE1>Ärtist</TPE1><TALB></TALB><TENC>Quenbar 1.0.0</TENC><TRSN>Stätion</TRSN>"
                            "<WORS>http://127.0.0.1/home</WORS></metadata>";
    ASSERT_TRUE(BASS_Encode_CastSendMeta(enc, BASS_ENCODE_META_XML, xml.data(), DWORD(xml.size())));
    // A picture of three messages' worth.
    std::string jpeg = "\xff\xd8\xff\xe0";
    for (size_t i = 0; jpeg.size() < 40000; ++i)
        jpeg += char(i * 7 + 3);
    jpeg += "\xff\xd9";
    ASSERT_TRUE(BASS_Encode_CastSendMeta(enc, BASS_ENCODE_META_ALBUMART, jpeg.data(), DWORD(jpeg.size())));
    ASSERT_TRUE(BASS_Encode_CastSetTitle(enc, "A & B", nullptr));
    ASSERT_TRUE(WaitFor([&] {
        const auto s = peer.Last();
        return s.packages.count(0x4100) && s.packages.at(0x3902).size() == 2;
    }));
    // Larger than 32 messages can carry: refused.
    const std::string huge(32 * 16371 + 1, 'x');
    EXPECT_FALSE(BASS_Encode_CastSendMeta(enc, BASS_ENCODE_META_ALBUMART, huge.data(), DWORD(huge.size())));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);

    ASSERT_TRUE(BASS_Encode_Stop(enc));
    enc = 0;
    ASSERT_TRUE(WaitFor([&] { return peer.Last().closedAfterTerminate; }));
    const UltravoxPeer::Session s = peer.Last();
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    EXPECT_EQ(s.sid, "1"); // a stream id that is no number
    EXPECT_EQ(s.packages.at(0x3902)[0], xml);
    EXPECT_EQ(s.packages.at(0x3902)[1],
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>A &amp; B</TIT2></metadata>");
    ASSERT_EQ(s.packages.at(0x4100).size(), 1u);
    EXPECT_EQ(s.packages.at(0x4100)[0], jpeg);
    EXPECT_TRUE(s.terminated);
}

TEST_F(AudioUltravox, StatisticsComeFromAdminCgiWithThePassword)
{
    ASSERT_TRUE(Cast(Address("3"), kPassword));
    const char *stats = BASS_Encode_CastGetStats(enc, BASS_ENCODE_STATS_SHOUT, nullptr);
    ASSERT_NE(stats, nullptr);
    EXPECT_NE(std::string(stats).find("<SHOUTCASTSERVER><CURRENTLISTENERS>3</CURRENTLISTENERS>"), std::string::npos);
    const std::vector<std::string> requests = peer.HttpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("/admin.cgi?sid=3&mode=viewxml", 0), 0u) << requests[0];
    EXPECT_EQ(BASS_Encode_CastGetStats(enc, BASS_ENCODE_STATS_ICE, nullptr), nullptr);
}

TEST_F(AudioUltravox, RefusedSourcesGiveTheirErrorCodes)
{
    EXPECT_FALSE(Cast(Address("1"), "wrong"));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CAST_DENIED);
    EXPECT_TRUE(WaitFor([&] { return peer.Sessions() == 1; }));
    EXPECT_FALSE(peer.Last().allowed);
    EXPECT_FALSE(Cast("127.0.0.1:1,1", kPassword));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

// The server going away mid-stream ends the encoder's activity.
TEST_F(AudioUltravox, LostServerMakesTheEncoderInactive)
{
    auto server = std::make_unique<UltravoxPeer>(kPassword);
    ASSERT_TRUE(BASS_Encode_CastInit(enc, ("127.0.0.1:" + std::to_string(server->port()) + ",1").c_str(),
                                     kPassword.c_str(), "audio/mpeg", "", "", "", "", nullptr, 128, FALSE));
    ASSERT_TRUE(WaitFor([&] { return server->Last().data.size() > 1000; }));
    server.reset();
    EXPECT_TRUE(WaitFor([&] { return BASS_Encode_IsActive(enc) != BASS_ACTIVE_PLAYING; }));
}

} // namespace
