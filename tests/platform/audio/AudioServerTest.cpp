// The encoder's built-in HTTP server: plain clients, in-stream titles, the burst, the client procedure.
#include "AudioTestUtil.h"
#include "LiveSource.h"
#include "TestSupport.h"
#include "bass.h"
#include "bassenc.h"
#include "bassenc_mp3.h"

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

// Runs a 128 kbit/s MP3 encoder over a generated tone, connects raw socket clients to the HTTP
// server the encoder opens, and checks the bytes they receive. The fixture makes a new encoder for
// each test. The test then opens a server on port 0, so that a free port is picked, and connects
// to the port returned. Client collects the reply on the test's own thread, while ClientLog takes
// the server's calls about clients and shares its fields with the test under a mutex. Stopping the
// encoder ends the server too.
constexpr DWORD kCastFlags = BASS_ENCODE_LIMIT | BASS_ENCODE_QUEUE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_NOHEAD;

// A raw HTTP client on loopback.
class Client {
public:
    Client(int port, const std::string &headers = "")
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (connected) {
            // Extra headers must each bring their own line end, since the last "\r\n" here is the
            // blank line that closes the request.
            const std::string request = "GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
            // MSG_NOSIGNAL turns a send to a peer that has already closed into an error; otherwise
            // SIGPIPE would end the whole test process.
            connected = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        }
    }
    ~Client() { close(fd); }
    // Reads until `bytes` have come, the peer closes or `ms` pass.
    void ReadFor(size_t bytes, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buffer[8192];
        // The data of earlier calls and the reply's headers count towards `bytes`, so a body of
        // that size needs a larger figure.
        while (data.size() < bytes && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // The short poll lets the loop look at its deadline even when nothing arrives.
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error; both count as closed.
            if (n <= 0) {
                closed = true;
                return;
            }
            data.append(buffer, size_t(n));
        }
    }
    std::string Headers() const
    {
        // Empty until the blank line has arrived, so a reply cut short fails the checks for what
        // it should contain.
        const size_t end = data.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : data.substr(0, end + 4);
    }
    std::string Body() const
    {
        const size_t end = data.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : data.substr(end + 4);
    }
    int fd;
    bool connected = false, closed = false;
    std::string data;
};

struct ClientLog {
    // Static, to be passed as a plain function pointer; `user` brings the log back. A refused
    // client is never counted, so the count stays right only if no leaving call follows a refusal.
    static BOOL Proc(HENCODE, BOOL connect, const char *client, char *headers, void *user)
    {
        auto *self = static_cast<ClientLog *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (!connect) {
            --self->count;
            return TRUE;
        }
        self->lastClient = client;
        self->lastHeaders = headers ? headers : "";
        if (self->accept)
            ++self->count;
        return self->accept;
    }
    void Accept(BOOL yes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        accept = yes;
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    // Guards all the fields below. It isn't recursive: calling Count or Accept while holding it
    // would deadlock.
    std::mutex mutex;
    int count = 0;
    BOOL accept = TRUE;
    std::string lastClient, lastHeaders;
};

class AudioServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitEngine();
        enc = BASS_Encode_MP3_Start(src.handle, "-b 128 --resample 44100", kCastFlags, nullptr, nullptr);
        ASSERT_NE(enc, 0u);
    }
    // Runs before the members are destroyed, so the encoder stops while its source still exists.
    void TearDown() override { BASS_Encode_Stop(enc); }
    LiveSource src{44100, 1000.0};
    HENCODE enc = 0;
    testsupport::TempDir dir;
};

TEST_F(AudioServer, PlainClientGetsMp3OfTheSource)
{
    // The buffer of 128 * 625 = 80000 bytes holds five seconds at 16000 bytes a second. Titles are
    // enabled here, yet this client doesn't ask for them and must see no icy-metaint.
    const DWORD port = BASS_Encode_ServerInit(enc, "127.0.0.1:0", 128 * 625, 0xffffffffu, BASS_ENCODE_SERVER_META,
                                              nullptr, nullptr);
    ASSERT_NE(port, 0u);
    Client client{int(port)};
    ASSERT_TRUE(client.connected);
    client.ReadFor(64000, 10000);
    EXPECT_EQ(client.Headers().rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << client.Headers();
    EXPECT_NE(client.Headers().find("Content-Type: audio/mpeg"), std::string::npos);
    EXPECT_EQ(client.Headers().find("icy-metaint"), std::string::npos);
    const std::string path = dir / "got.mp3";
    testsupport::WriteFile(path, client.Body());
    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(s, 0u);
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(s, &info);
    EXPECT_EQ(info.freq, 44100u);
    const std::vector<float> samples = PullAll(s);
    BASS_StreamFree(s);
    ASSERT_GT(samples.size(), 44100u * 2);
    // Samples are interleaved: this skips 22050 (a quarter of a second of stereo) and takes half a
    // second. The even offset keeps the left channel first, and the skip avoids the start of a
    // stream joined midway.
    const std::vector<float> middle(samples.begin() + 44100 / 2, samples.begin() + 44100 / 2 + 44100);
    EXPECT_NEAR(ZeroCrossingFrequency(middle, 2, 0, 44100), 1000.0, 3.0);
}

TEST_F(AudioServer, ClientsThatAskGetTheTitleInTheStream)
{
    const DWORD port = BASS_Encode_ServerInit(enc, "0", 128 * 625, 0xffffffffu, BASS_ENCODE_SERVER_META, nullptr,
                                              nullptr);
    ASSERT_NE(port, 0u);
    ASSERT_TRUE(BASS_Encode_CastSetTitle(enc, "Artist - Tïtle", nullptr));
    Client client{int(port), "Icy-MetaData: 1\r\n"};
    client.ReadFor(3 * 16001 + 4096, 15000);
    const std::string headers = client.Headers();
    ASSERT_NE(headers.find("icy-metaint: 16000\r\n"), std::string::npos) << headers;
    // Every 16000 audio bytes one block: a length byte (in 16-byte units), then the padded text.
    const std::string body = client.Body();
    std::vector<std::string> blocks;
    // The title text is 30 bytes in UTF-8, padded to 32, so its length byte is 2. The first block
    // is at 16000 and the second at 16000 + 1 + 32 + 16000 = 32033.
    size_t at = 16000;
    while (at < body.size()) {
        // Without the cast to unsigned, a length byte above 127 could turn negative and then into
        // a huge size.
        const size_t length = size_t(uint8_t(body[at])) * 16;
        blocks.push_back(body.substr(at + 1, length));
        at += 1 + length + 16000;
    }
    ASSERT_GE(blocks.size(), 2u);
    const std::string expect = "StreamTitle='Artist - Tïtle';";
    EXPECT_EQ(blocks[0].substr(0, expect.size()), expect);
    EXPECT_EQ(blocks[0].find_first_not_of('\0', expect.size()), std::string::npos);
    EXPECT_EQ(blocks[1], ""); // unchanged: an empty block
    // A plain client of the same server gets no blocks.
    Client plain{int(port)};
    plain.ReadFor(20000, 10000);
    EXPECT_EQ(plain.Body().find("StreamTitle"), std::string::npos);
}

TEST_F(AudioServer, NewClientGetsTheNewestBufferedDataAtOnce)
{
    struct Case {
        const char *name;
        DWORD burst;
        bool expectBurst;
    } cases[] = {{"burst of all that is buffered", 0xffffffffu, true}, {"no burst", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD port = BASS_Encode_ServerInit(enc, "127.0.0.1:0", 128 * 625, c.burst, 0, nullptr, nullptr);
        ASSERT_NE(port, 0u);
        // Two seconds of data buffered first (128 kbit/s is 16000 bytes a second).
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        Client client{int(port)};
        // The byte limit is out of reach, so this reads for the full 300 ms. Live data alone
        // brings about 4800 bytes in that time, while some 40000 are buffered by then; the two
        // limits below lie between.
        client.ReadFor(1 << 20, 300);
        if (c.expectBurst)
            EXPECT_GT(client.Body().size(), 24000u);
        else
            EXPECT_LT(client.Body().size(), 12000u);
    }
}

TEST_F(AudioServer, ClientProcedureCountsAndMayRefuse)
{
    ClientLog log;
    const DWORD port = BASS_Encode_ServerInit(enc, "127.0.0.1:0", 80000, 0xffffffffu, 0, &ClientLog::Proc, &log);
    ASSERT_NE(port, 0u);
    {
        Client a{int(port)}, b(int(port), "X-Test: yes\r\n");
        a.ReadFor(1000, 5000);
        b.ReadFor(1000, 5000);
        EXPECT_TRUE(WaitFor([&] { return log.Count() == 2; }));
        // Declared after the clients, so it is released before their sockets close at the end of
        // the block.
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.lastClient.rfind("127.0.0.1:", 0), 0u);
        EXPECT_NE(log.lastHeaders.find("GET /stream HTTP/1.0"), std::string::npos);
    }
    EXPECT_TRUE(WaitFor([&] { return log.Count() == 0; }));
    log.Accept(FALSE);
    Client refused{int(port)};
    refused.ReadFor(1 << 16, 3000);
    // Set only if the server itself hung up within the 3 seconds, not when the time ran out.
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.Body().size(), 0u);
    log.Accept(TRUE);
    EXPECT_EQ(log.Count(), 0);
    // Stopping the encoder ends the server: its clients leave and the port closes.
    Client last{int(port)};
    last.ReadFor(1000, 5000);
    ASSERT_TRUE(WaitFor([&] { return log.Count() == 1; }));
    BASS_Encode_Stop(enc);
    // Keeps TearDown from stopping a handle that is already gone.
    enc = 0;
    EXPECT_TRUE(WaitFor([&] { return log.Count() == 0; }));
    Client after{int(port)};
    EXPECT_FALSE(after.connected);
}

TEST_F(AudioServer, PortTakenOrUnreadableIsRefused)
{
    // This server stays open through the test, so its port is the taken one in the first case.
    const DWORD port = BASS_Encode_ServerInit(enc, "127.0.0.1:0", 80000, 0, 0, nullptr, nullptr);
    ASSERT_NE(port, 0u);
    struct Case {
        std::string text;
        int error;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(port), BASS_ERROR_BUSY},
        {"abc", BASS_ERROR_ILLPARAM},
        {"", BASS_ERROR_ILLPARAM},
        {"127.0.0.1:99999", BASS_ERROR_ILLPARAM},
        {"not-an-address:8000", BASS_ERROR_ILLPARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BASS_Encode_ServerInit(enc, c.text.c_str(), 80000, 0, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    // The port text is valid here, which leaves the null encoder as the only cause of the error.
    EXPECT_EQ(BASS_Encode_ServerInit(0, "0", 80000, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

} // namespace
