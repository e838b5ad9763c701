// Casting an MP3 encoder to icecast2 on loopback: Icecast 2 over HTTP and Shoutcast over ICY (port + 1).
#include "AudioTestUtil.h"
#include "LiveSource.h"
#include "IcecastServer.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using namespace audiotest;
using testsupport::CurlGet;
using testsupport::IcecastServer;
using testsupport::WaitFor;

namespace {

// The flags a broadcaster starts its encoder with: real time, queued, 16-bit, no header.
constexpr DWORD kCastFlags = BASS_ENCODE_LIMIT | BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_NOHEAD;

// Collects the statuses an encoder reports. They may arrive on another thread while the test polls
// Has, so both sides take the mutex. The encoder keeps a bare pointer to this object: clear the
// notification before the object goes out of scope.
struct Notifications {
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
    std::mutex mutex;
    std::vector<DWORD> seen;
};

// ffprobe's view of a file: "sample_rate=...", "bit_rate=..." lines.
std::string Probe(const std::string &path)
{
    // The output has one key=value line per entry and no section wrappers, so callers can search
    // for an exact pair such as "channels=2". If ffprobe fails, the expected pairs are missing and
    // the caller's check fails.
    return testsupport::RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,bit_rate,channels",
                                    "-of", "default=noprint_wrappers=1", path})
        .out;
}

// Each test gets its own fixture, and so its own server and directory. The usual path is a
// LiveSource, an encoder on it from StartEncoder, then Cast to connect that encoder; since the
// server learns of sources and titles a little later, the tests poll it with WaitFor.
class AudioCast : public ::testing::Test {
protected:
    void SetUp() override { InitEngine(); }
    // The encoder gets no procedure of its own, so its output is heard only through a cast. A
    // failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value; the caller then goes on with a zero handle.
    HENCODE StartEncoder(const LiveSource &src, const char *options = "-b 128 --resample 44100")
    {
        HENCODE enc = BASS_Encode_MP3_Start(src.handle, options, kCastFlags, nullptr, nullptr);
        EXPECT_NE(enc, 0u);
        return enc;
    }
    // The form of the address picks the protocol: "host:port/mount" is an Icecast 2 mount,
    // "host:port" alone is Shoutcast. The stream is announced as 128 kbps whatever options the
    // encoder was started with, and FALSE keeps it out of public directories.
    BOOL Cast(HENCODE enc, const std::string &address, const std::string &password)
    {
        return BASS_Encode_CastInit(enc, address.c_str(), password.c_str(), "audio/mpeg", "Test stream",
                                    "http://127.0.0.1/station", "Tests", "A stream of tests", nullptr, 128, FALSE);
    }
    std::string IcecastAddress(const std::string &mount) const
    {
        return "127.0.0.1:" + std::to_string(server.port()) + "/" + mount;
    }
    IcecastServer server;
    testsupport::TempDir dir;
};

TEST_F(AudioCast, IcecastMountCarriesMp3ListenersAndTitles)
{
    LiveSource src;
    HENCODE enc = StartEncoder(src);
    ASSERT_TRUE(Cast(enc, IcecastAddress("stream"), server.sourcePassword)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_PLAYING));
    // The cast succeeding and the mount showing up on the server are separate events, so the mount
    // is awaited before anyone listens to it.
    ASSERT_TRUE(WaitFor([&] { return server.HasSource("/stream"); }));

    // A listener gets MP3 at the source's rate and the cast's bitrate.
    const std::string path = dir / "got.mp3";
    testsupport::WriteFile(path, CurlGet(server.Url("/stream"), 3));
    const std::string probe = Probe(path);
    EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
    // 128 kbps from "-b 128", given by ffprobe in bits per second.
    EXPECT_NE(probe.find("bit_rate=128000"), std::string::npos) << probe;

    // The mount's statistics, granted to the source password, count a listener while one is there.
    // The answer holds the mount's element as the root's first child.
    auto listeners = [&] {
        // A null answer becomes empty text, so it fails the check below instead of crashing. That
        // check runs at every poll, so each answer has to have this shape, not just the last one.
        const char *s = BASS_Encode_CastGetStats(enc, BASS_ENCODE_STATS_ICE, nullptr);
        const std::string text = s ? s : "";
        EXPECT_NE(text.find("<icestats><source mount=\"/stream\">"), std::string::npos) << text;
        return testsupport::MountElement(text, "/stream", "listeners");
    };
    EXPECT_TRUE(WaitFor([&] { return listeners() == "0"; }));
    {
        // The listener lives only in this block; leaving it ends curl, and the count can fall back
        // to 0.
        testsupport::BackgroundProcess listener({"curl", "-s", "-o", "/dev/null", server.Url("/stream")}, {},
                                                dir.path());
        EXPECT_TRUE(WaitFor([&] { return listeners() == "1"; }));
    }
    EXPECT_TRUE(WaitFor([&] { return listeners() == "0"; }));

    // Titles are URL-encoded: characters that mean something in a query arrive as they are.
    const std::string title = "Ärtist & Co - T=1?#'\"";
    // Unescaped, the & would end the title's parameter and the # would cut off the query; the
    // non-ASCII letter checks the encoding of multi-byte characters.
    EXPECT_TRUE(BASS_Encode_CastSetTitle(enc, title.c_str(), nullptr));
    EXPECT_TRUE(WaitFor([&] { return server.Title("/stream") == title; })) << server.Title("/stream");

    // Stopping the encoder removes the mount.
    EXPECT_TRUE(BASS_Encode_Stop(enc));
    EXPECT_TRUE(WaitFor([&] { return !server.HasSource("/stream"); }));
}

TEST_F(AudioCast, RefusedCastsGiveTheirErrorCodes)
{
    LiveSource src;
    // DENIED means the server answered and turned the password down, FILEOPEN that nothing
    // accepted the connection, and ILLPARAM that the address cannot be used, which includes a host
    // name that does not resolve. The closed port is 7 above the server's, clear of the port + 1
    // that Shoutcast sources use.
    struct Case {
        const char *name;
        std::string address, password;
        int error;
    } cases[] = {
        {"wrong password", IcecastAddress("stream"), "wrong", BASS_ERROR_CAST_DENIED},
        {"closed port", "127.0.0.1:" + std::to_string(server.port() + 7) + "/stream", server.sourcePassword,
         BASS_ERROR_FILEOPEN},
        {"port that is no number", "127.0.0.1:http/stream", server.sourcePassword, BASS_ERROR_ILLPARAM},
        {"no port", "127.0.0.1/stream", server.sourcePassword, BASS_ERROR_ILLPARAM},
        {"port out of range", "127.0.0.1:70000/stream", server.sourcePassword, BASS_ERROR_ILLPARAM},
        {"host that does not resolve", "no-such-host.invalid:8000/stream", server.sourcePassword, BASS_ERROR_ILLPARAM},
        {"wrong Shoutcast password", "127.0.0.1:" + std::to_string(server.port()), "wrong", BASS_ERROR_CAST_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new encoder for each case, so that no refusal can affect the next one.
        HENCODE enc = StartEncoder(src);
        EXPECT_FALSE(Cast(enc, c.address, c.password));
        // Read straight after the failing call, before another engine call can replace the code.
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
        BASS_Encode_Stop(enc);
    }
    // An encoder holds one cast at a time, so a second is refused even on another mount. Once the
    // encoder is stopped its handle is invalid, and the error changes from ALREADY to HANDLE.
    HENCODE enc = StartEncoder(src);
    ASSERT_TRUE(Cast(enc, IcecastAddress("once"), server.sourcePassword));
    EXPECT_FALSE(Cast(enc, IcecastAddress("twice"), server.sourcePassword));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    BASS_Encode_Stop(enc);
    EXPECT_FALSE(Cast(enc, IcecastAddress("gone"), server.sourcePassword));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// The server ending the source (or going away) ends the encoder's activity; a new cast works again.
TEST_F(AudioCast, LostConnectionMakesTheEncoderInactive)
{
    LiveSource src;
    struct Case {
        const char *name;
        // The ASSERTs inside these lambdas return only from the lambda: a failure is recorded, but
        // the loop goes on.
        std::function<void()> lose;
    } cases[] = {
        {"source removed by the server", [&] { ASSERT_TRUE(server.KillSource("/lost")); }},
        {"server killed and restarted", [&] {
             server.Kill();
             ASSERT_TRUE(server.Start());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Notifications notes;
        HENCODE enc = StartEncoder(src);
        // Set before the cast, so that no status change is missed.
        BASS_Encode_SetNotify(enc, &Notifications::Proc, &notes);
        ASSERT_TRUE(Cast(enc, IcecastAddress("lost"), server.sourcePassword));
        ASSERT_TRUE(WaitFor([&] { return server.HasSource("/lost"); }));
        c.lose();
        EXPECT_TRUE(WaitFor([&] { return BASS_Encode_IsActive(enc) != BASS_ACTIVE_PLAYING; }));
        EXPECT_TRUE(WaitFor([&] { return notes.Has(BASS_ENCODE_NOTIFY_CAST); }));
        // Must come before the end of this pass, where `notes` is destroyed while the encoder
        // would still point to it.
        BASS_Encode_SetNotify(enc, nullptr, nullptr);
        BASS_Encode_Stop(enc);
        // What a reconnect does: a new encoder and cast on the same mount.
        HENCODE again = StartEncoder(src);
        // Retried on the same encoder, because the server may still be starting or still hold the
        // old mount. A failed attempt must therefore leave the encoder able to cast.
        EXPECT_TRUE(WaitFor([&] { return Cast(again, IcecastAddress("lost"), server.sourcePassword) != FALSE; }));
        EXPECT_EQ(BASS_Encode_IsActive(again), DWORD(BASS_ACTIVE_PLAYING));
        BASS_Encode_Stop(again);
        // The next case uses the same mount; a leftover source would satisfy its HasSource check
        // before its own cast had arrived.
        ASSERT_TRUE(WaitFor([&] { return !server.HasSource("/lost"); }));
    }
}

TEST_F(AudioCast, ShoutcastSourceGoesToThePortAfterTheOneGiven)
{
    LiveSource src;
    HENCODE enc = StartEncoder(src);
    // No mount in the address, so this is a Shoutcast cast. The given port is the server's main
    // one; the source connection itself goes to the next port, and the stream appears under the
    // server's `icyMount`.
    ASSERT_TRUE(Cast(enc, "127.0.0.1:" + std::to_string(server.port()), server.sourcePassword)) << BASS_ErrorGetCode();
    ASSERT_TRUE(WaitFor([&] { return server.HasSource(server.icyMount); }));
    const std::string path = dir / "icy.mp3";
    testsupport::WriteFile(path, CurlGet(server.Url(server.icyMount), 2));
    EXPECT_NE(Probe(path).find("codec_name=mp3"), std::string::npos);
    // The space and the & check that titles are escaped on this protocol too.
    EXPECT_TRUE(BASS_Encode_CastSetTitle(enc, "Shout & Title", nullptr));
    EXPECT_TRUE(WaitFor([&] { return server.Title(server.icyMount) == "Shout & Title"; }));
    BASS_Encode_Stop(enc);
    EXPECT_TRUE(WaitFor([&] { return !server.HasSource(server.icyMount); }));
}

TEST_F(AudioCast, TwoEncodersCastToTwoMountsIndependently)
{
    LiveSource src;
    // Both encoders read the same source, so anything they shared by mistake would show up as a
    // mixed title or a double stop.
    HENCODE a = StartEncoder(src), b = StartEncoder(src, "-b 64 --resample 44100");
    ASSERT_TRUE(Cast(a, IcecastAddress("one"), server.sourcePassword));
    ASSERT_TRUE(Cast(b, IcecastAddress("two"), server.sourcePassword));
    ASSERT_TRUE(WaitFor([&] { return server.HasSource("/one") && server.HasSource("/two"); }));
    BASS_Encode_CastSetTitle(a, "first", nullptr);
    BASS_Encode_CastSetTitle(b, "second", nullptr);
    EXPECT_TRUE(WaitFor([&] { return server.Title("/one") == "first" && server.Title("/two") == "second"; }));
    BASS_Encode_Stop(a);
    EXPECT_TRUE(WaitFor([&] { return !server.HasSource("/one"); }));
    // Checked only after "/one" has gone, when the effect of the stop has reached the server.
    EXPECT_TRUE(server.HasSource("/two"));
    EXPECT_EQ(BASS_Encode_IsActive(b), DWORD(BASS_ACTIVE_PLAYING));
    BASS_Encode_Stop(b);
}

} // namespace
