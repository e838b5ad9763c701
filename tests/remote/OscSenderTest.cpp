// OSC sending: how a batch is cut into bundles, which targets get them, and liblo's oscdump
// reading what we send.
#include "remote/OSCThreads.h"
#include "app/QuenbarApp.h"
#include "RemoteFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <regex>

using namespace remotetest;
using namespace testsupport;

namespace {

qbrOscTarget Target(const char* host, int port, bool active = true)
{
    qbrOscTarget t;
    t.host = host;
    t.port = port;
    t.active = active;
    return t;
}

std::vector<OSCMessage> Batch(size_t count)
{
    std::vector<OSCMessage> batch(count);
    for (size_t i = 0; i < count; ++i)
        batch[i].Init("/pplayer_1/labelPlaylist" + std::to_string(i)).PushString("Track " + std::to_string(i));
    return batch;
}

// A bound socket standing in for a feedback target.
struct Receiver {
    Receiver() : port(FreeUdpPort()) { EXPECT_TRUE(socket.BindTo(port)); }

    // The datagrams that arrive until none comes for a short while.
    std::vector<std::vector<OSCMessage>> Bundles()
    {
        std::vector<std::vector<OSCMessage>> bundles;
        while (socket.ReceiveNextPacket(300)) {
            OSCPacketReader reader;
            reader.Init(socket.PacketData(), socket.PacketSize());
            EXPECT_TRUE(reader.IsOk());
            EXPECT_EQ(socket.PacketData()[0], '#') << "every datagram is a bundle";
            bundles.emplace_back();
            while (const OSCMessage* m = reader.PopMessage())
                bundles.back().push_back(*m);
        }
        return bundles;
    }

    OSCUdpSocket socket;
    int port;
};

} // namespace

TEST(OscSender, BatchIsCutIntoBundlesOf101ForEveryActiveTarget)
{
    Receiver first, second, inactive;
    const std::vector<qbrOscTarget> targets = {Target("127.0.0.1", first.port), Target("", second.port),
                                               Target("localhost", second.port),
                                               Target("127.0.0.1", inactive.port, false)};
    SendOSCBatch(Batch(250), targets);

    for (Receiver* r : {&first, &second}) {
        const auto bundles = r->Bundles();
        ASSERT_EQ(bundles.size(), 3u);
        EXPECT_EQ(bundles[0].size(), 101u);
        EXPECT_EQ(bundles[1].size(), 101u);
        EXPECT_EQ(bundles[2].size(), 48u);
        size_t n = 0;
        for (const auto& bundle : bundles)
            for (const OSCMessage& m : bundle) {
                EXPECT_EQ(m.Address(), "/pplayer_1/labelPlaylist" + std::to_string(n));
                EXPECT_EQ(OSCArgumentReader(m).PopString(), "Track " + std::to_string(n));
                EXPECT_EQ(m.TimeTag(), kOSCImmediately);
                ++n;
            }
    }
    EXPECT_TRUE(inactive.Bundles().empty());
}

TEST(OscSender, EmptyBatchSendsNothingAndABadMessageDropsOnlyItsBundle)
{
    Receiver r;
    SendOSCBatch({}, {Target("127.0.0.1", r.port)});
    EXPECT_TRUE(r.Bundles().empty());

    std::vector<OSCMessage> batch = Batch(150);
    batch[120].Init("no-leading-slash");
    SendOSCBatch(batch, {Target("127.0.0.1", r.port)});
    const auto bundles = r.Bundles();
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].size(), 101u);
}

// Batches handed over one after the other reach a target in that order, each as its own bundle.
TEST(OscSender, QueuedBatchesArriveInTheOrderGiven)
{
    Receiver r;
    constexpr size_t kBatches = 40;
    for (size_t i = 0; i < kBatches; ++i) {
        std::vector<OSCMessage> batch(1);
        batch[0].Init("/jplayer_1/batch").PushString(std::to_string(i));
        ASSERT_TRUE(StartOSCSenderThread(batch, {Target("127.0.0.1", r.port)}));
    }
    const auto bundles = r.Bundles();
    ASSERT_EQ(bundles.size(), kBatches);
    for (size_t i = 0; i < kBatches; ++i) {
        ASSERT_EQ(bundles[i].size(), 1u);
        EXPECT_EQ(OSCArgumentReader(bundles[i][0]).PopString(), std::to_string(i));
    }
}

TEST(OscSender, OscdumpReceivesOurBatchAsOneBundle)
{
    const int port = FreeUdpPort();
    TempDir out;
    BackgroundProcess dump({"oscdump", "-L", std::to_string(port)}, {}, out.path());

    wxGetApp().m_oscTargets = {Target("127.0.0.1", port), Target("127.0.0.1", FreeUdpPort(), false)};
    std::vector<OSCMessage> batch(3);
    batch[0].Init("/pplayer_1/led_playing").PushString("1");
    batch[1].Init("/pplayer_1/labelActiveSongTime").PushString("-01:23");
    batch[2].Init("/jplayer_1/trigger/1/3/color").PushString("red").PushFloat(0.5f);

    // oscdump needs a moment to listen; a batch sent before that is simply lost.
    static const std::regex line(R"(^([0-9a-f]+\.[0-9a-f]+) (\S+) (\S+) (.*)$)");
    std::vector<std::smatch> found;
    std::vector<std::string> lines;
    const bool received = WaitFor(
        [&] {
            wxGetApp().SendOSC(batch);
            wxMilliSleep(200);
            lines = SplitLines(ReadFile(out / "stdout.txt"));
            return lines.size() >= 3;
        },
        std::chrono::seconds(15));
    dump.Stop(SIGTERM);
    ASSERT_TRUE(received) << ReadFile(out / "stderr.txt");

    const std::string expected[][3] = {{"/pplayer_1/led_playing", "s", "\"1\""},
                                       {"/pplayer_1/labelActiveSongTime", "s", "\"-01:23\""},
                                       {"/jplayer_1/trigger/1/3/color", "sf", "\"red\" 0.500000"}};
    std::string stamp;
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(m[2], expected[i][0]);
        EXPECT_EQ(m[3], expected[i][1]);
        EXPECT_EQ(m[4], expected[i][2]);
        // Messages of one bundle share its time tag.
        if (i == 0)
            stamp = m[1];
        EXPECT_EQ(m[1], stamp) << lines[i];
    }
}

TEST(OscAppControl, NoServerWithoutAMainWindowAndStopReturnsAtOnce)
{
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetMainWindow(), nullptr);
    EXPECT_FALSE(app.StartOSCServer());
    EXPECT_EQ(app.m_oscServer, nullptr);
    // Stopping what never started (twice) returns at once and leaves no server behind. The limit is far
    // above a call's cost, far below a wait for a thread that is not there.
    const auto start = std::chrono::steady_clock::now();
    app.StopOSCServer();
    app.StopOSCServer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(app.m_oscServer, nullptr);
}
