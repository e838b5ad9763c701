// OSC sending: how a batch is cut into bundles, which targets get them, and liblo's oscdump
// reading what we send.
#include "remote/OSCThreads.h"
#include "app/QuenbarApp.h"
#include "RemoteFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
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

// A bound socket standing in for a feedback target: on every local address, or on one loopback address.
struct Receiver {
    Receiver() : port(FreeUdpPort()) { EXPECT_TRUE(socket.BindTo(port)); }
    Receiver(const std::string& address, int port) : port(port) { EXPECT_TRUE(socket.BindTo(port, address)); }

    // The datagrams that arrive until none comes for a short while, once `expected` have come (a sender thread
    // held up on a busy machine may send its first one later than that while).
    std::vector<std::vector<OSCMessage>> Bundles(size_t expected = 0)
    {
        std::vector<std::vector<OSCMessage>> bundles;
        const int waitForExpected = int(Scaled(std::chrono::milliseconds(5000)).count());
        while (socket.ReceiveNextPacket(bundles.size() < expected ? waitForExpected : 300)) {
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
        const auto bundles = r->Bundles(3);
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
    const auto bundles = r.Bundles(1);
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
    const auto bundles = r.Bundles(kBatches);
    ASSERT_EQ(bundles.size(), kBatches);
    for (size_t i = 0; i < kBatches; ++i) {
        ASSERT_EQ(bundles[i].size(), 1u);
        EXPECT_EQ(OSCArgumentReader(bundles[i][0]).PopString(), std::to_string(i));
    }
}

TEST(OscSender, WaitingMessagesAreBoundedTheOldestBatchesGoAndDropsAreToldOnceAMinute)
{
    using Clock = OSCBatchQueue::Clock;
    OSCBatchQueue queue(6);
    for (size_t size : {1u, 2u, 3u, 1u, 2u})
        queue.Push(Batch(size));
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Messages(), 6u);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(queue.TakeDropReport(t0), 2u);
    for (size_t expected : {3u, 1u, 2u}) {
        std::vector<OSCMessage> batch;
        ASSERT_TRUE(queue.Pop(batch));
        EXPECT_EQ(batch.size(), expected) << "the oldest were dropped";
    }
    std::vector<OSCMessage> none;
    EXPECT_FALSE(queue.Pop(none));
    EXPECT_EQ(queue.Messages(), 0u);

    // The newest batch stays even when it alone is over the bound.
    queue.Push(Batch(1));
    queue.Push(Batch(10));
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.TakeDropReport(t0 + std::chrono::seconds(59)), 0u) << "not within the minute";
    EXPECT_EQ(queue.TakeDropReport(t0 + std::chrono::seconds(61)), 1u);
    EXPECT_EQ(queue.TakeDropReport(t0 + std::chrono::minutes(5)), 0u) << "nothing dropped since";
}

namespace {

// A name resolver for the tests that counts its lookups; hosts it does not know do not resolve.
struct FakeResolver {
    std::mutex lock;
    std::condition_variable released;
    bool hang = false;                                     // lookups wait until Release()
    std::map<std::string, std::vector<std::string>> known; // the addresses of a name, in the order given
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> lookups;

    // Gives `host` other addresses from the next lookup on; none makes it fail.
    void Set(const std::string& host, std::vector<std::string> addresses)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (addresses.empty())
            known.erase(host);
        else
            known[host] = std::move(addresses);
    }
    size_t Lookups(const std::string& host)
    {
        std::lock_guard<std::mutex> guard(lock);
        return lookups[host].size();
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        hang = false;
        released.notify_all();
    }
};

// Installs `fake` as the senders' resolver for the lifetime of the object.
class ResolverScope {
public:
    explicit ResolverScope(const std::shared_ptr<FakeResolver>& fake) : m_fake(fake)
    {
        SetOSCResolver([fake](const std::string& host) {
            std::unique_lock<std::mutex> guard(fake->lock);
            fake->lookups[host].push_back(std::chrono::steady_clock::now());
            fake->released.wait(guard, [&] { return !fake->hang; });
            std::vector<in_addr> addresses;
            auto found = fake->known.find(host);
            if (found == fake->known.end())
                return addresses;
            for (const std::string& text : found->second) {
                in_addr address;
                if (inet_pton(AF_INET, text.c_str(), &address) == 1)
                    addresses.push_back(address);
            }
            return addresses;
        });
    }
    ~ResolverScope()
    {
        SetOSCResolver({});
        m_fake->Release();
    }

private:
    std::shared_ptr<FakeResolver> m_fake;
};

std::vector<OSCMessage> Numbered(size_t n)
{
    std::vector<OSCMessage> batch(1);
    batch[0].Init("/pplayer_1/labelPlaylist1").PushString(std::to_string(n));
    return batch;
}

// Whether a bundle whose one message carries `text` reaches `receiver` within the time given.
bool Receives(Receiver& receiver, const std::string& text, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(within);
    while (std::chrono::steady_clock::now() < end) {
        if (!receiver.socket.ReceiveNextPacket(100))
            continue;
        OSCPacketReader reader;
        reader.Init(receiver.socket.PacketData(), receiver.socket.PacketSize());
        while (const OSCMessage* m = reader.PopMessage())
            if (OSCArgumentReader(*m).PopString() == text)
                return true;
    }
    return false;
}

} // namespace

// A target whose name server never answers: the other targets get every batch as before, and nothing
// piles up behind the lookup (it runs once, off the sending path).
TEST(OscSender, ATargetWhoseNameNeverResolvesHoldsUpNothing)
{
    auto fake = std::make_shared<FakeResolver>();
    fake->hang = true;
    ResolverScope scope(fake);
    Receiver reachable;
    const std::vector<qbrOscTarget> targets = {Target("feedback.hangs.test", 9000),
                                               Target("127.0.0.1", reachable.port)};
    constexpr size_t kBatches = 200;
    size_t mostWaiting = 0;
    for (size_t i = 0; i < kBatches; ++i) {
        ASSERT_TRUE(StartOSCSenderThread(Numbered(i), targets));
        mostWaiting = std::max(mostWaiting, OSCSenderWaitingMessages());
    }
    EXPECT_TRUE(Receives(reachable, std::to_string(kBatches - 1), std::chrono::seconds(10)))
        << "the last batch did not reach the target that resolves";
    EXPECT_LE(mostWaiting, kOSCMaxWaitingMessages);
    EXPECT_TRUE(testsupport::WaitFor([&] { return OSCSenderWaitingMessages() == 0; }));
    // The lookup runs on a thread of its own, which a busy machine may start after every batch went out.
    EXPECT_TRUE(testsupport::WaitFor([&] { return fake->Lookups("feedback.hangs.test") > 0; }));
    EXPECT_EQ(fake->Lookups("feedback.hangs.test"), 1u);
}

// A name that does not resolve is looked up again every few seconds, not for every batch, and the log
// says so once.
TEST(OscSender, ANameThatDoesNotResolveIsTriedAgainOnlyEveryFewSeconds)
{
    CaptureLog log;
    auto fake = std::make_shared<FakeResolver>();
    ResolverScope scope(fake);
    const std::vector<qbrOscTarget> targets = {Target("feedback.nxdomain.test", 9000)};
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            StartOSCSenderThread(Numbered(sent++), targets);
            wxMilliSleep(20);
            return fake->Lookups("feedback.nxdomain.test") >= 2;
        },
        std::chrono::seconds(60)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::vector<std::chrono::steady_clock::time_point> times;
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        times = fake->lookups["feedback.nxdomain.test"];
    }
    EXPECT_GT(sent, 100u) << "batches kept coming meanwhile";
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], kOSCRetryInterval);
    EXPECT_LE(times.size(), 2 + size_t(elapsed / kOSCRetryInterval));
    EXPECT_EQ(log.LinesWith("the target host 'feedback.nxdomain.test' could not be resolved").size(), 1u) << log.All();
}

// Names are looked up when the targets are set or changed, not for each batch.
TEST(OscSender, TargetsAreResolvedWhenSetOrChanged)
{
    CaptureLog log;
    const auto start = std::chrono::steady_clock::now();
    auto fake = std::make_shared<FakeResolver>();
    fake->known = {{"first.test", {"127.0.0.1"}}, {"second.test", {"127.0.0.1"}}};
    ResolverScope scope(fake);
    Receiver one, two;
    const struct {
        const char* name;
        std::vector<qbrOscTarget> targets;
        Receiver* receiver;
    } steps[] = {
        {"set", {Target("first.test", one.port)}, &one},
        {"port changed", {Target("first.test", two.port)}, &two},
        {"name changed", {Target("second.test", one.port)}, &one},
        {"both", {Target("second.test", one.port), Target("first.test", two.port)}, &two},
    };
    size_t n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The first batches may go out before the name has resolved; the later ones arrive.
        const std::string marker = step.name;
        ASSERT_TRUE(testsupport::WaitFor([&] {
            std::vector<OSCMessage> batch(1);
            batch[0].Init("/pplayer_1/labelPlaylist1").PushString(marker);
            StartOSCSenderThread(batch, step.targets);
            return Receives(*step.receiver, marker, std::chrono::milliseconds(100));
        }));
        for (int i = 0; i < 20; ++i)
            StartOSCSenderThread(Numbered(n++), step.targets);
    }
    // Beyond these, a name in use is looked up again once per refresh interval (a slow run may see one).
    const size_t refreshes = size_t((std::chrono::steady_clock::now() - start) / kOSCRefreshInterval);
    EXPECT_GE(fake->Lookups("first.test"), 2u) << "looked up when set, and again when it came back";
    EXPECT_LE(fake->Lookups("first.test"), 2u + refreshes);
    EXPECT_GE(fake->Lookups("second.test"), 1u);
    EXPECT_LE(fake->Lookups("second.test"), 1u + refreshes);
    EXPECT_TRUE(log.LinesWith("could not be resolved").empty()) << log.All();
}

namespace {

// Sends batches carrying `text` until one reaches `receiver`, for at most `within`.
bool SendUntilReceived(Receiver& receiver, const std::string& text, const std::vector<qbrOscTarget>& targets,
                       std::chrono::milliseconds within = std::chrono::seconds(20))
{
    return testsupport::WaitFor(
        [&] {
            std::vector<OSCMessage> batch(1);
            batch[0].Init("/pplayer_1/labelPlaylist1").PushString(text);
            StartOSCSenderThread(batch, targets);
            return Receives(receiver, text, std::chrono::milliseconds(100));
        },
        within);
}

// The texts of every message that reaches `receiver` until none comes for a short while.
std::vector<std::string> ReceivedTexts(Receiver& receiver)
{
    std::vector<std::string> texts;
    for (const auto& bundle : receiver.Bundles())
        for (const OSCMessage& m : bundle)
            texts.push_back(OSCArgumentReader(m).PopString());
    return texts;
}

} // namespace

// A name in use is looked up again from time to time: a target whose address changes (a tablet with a
// new lease) gets its feedback at the new address, and no longer at the old one. A lookup that fails
// after the name had resolved leaves the target its last address.
TEST(OscSender, ATargetWhoseAddressChangesIsFollowed)
{
    CaptureLog log;
    auto fake = std::make_shared<FakeResolver>();
    ResolverScope scope(fake);
    const int port = FreeUdpPort();
    Receiver two("127.0.0.2", port), three("127.0.0.3", port);
    const std::vector<qbrOscTarget> targets = {Target("tablet.test", port)};
    const struct {
        const char* name;
        std::vector<std::string> addresses; // what the name gives from this step on
        Receiver* gets;
        Receiver* not_;
    } steps[] = {
        {"resolves", {"127.0.0.2"}, &two, &three},
        {"moves", {"127.0.0.3"}, &three, &two},
        {"no longer resolves", {}, &three, &two},
        {"comes back elsewhere", {"127.0.0.2"}, &two, &three},
    };
    const auto start = std::chrono::steady_clock::now();
    size_t n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = fake->Lookups("tablet.test");
        fake->Set("tablet.test", step.addresses);
        // Batches keep coming, as feedback ticks do, until the name has been looked up again.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                StartOSCSenderThread(Numbered(n++), targets);
                wxMilliSleep(50);
                return fake->Lookups("tablet.test") > before;
            },
            2 * kOSCRefreshInterval));
        const std::string marker = std::string(step.name) + " marker";
        ASSERT_TRUE(SendUntilReceived(*step.gets, marker, targets));
        // What is sent from now on goes to that address alone.
        const std::string last = std::string(step.name) + " last";
        ASSERT_TRUE(SendUntilReceived(*step.gets, last, targets, std::chrono::seconds(2)));
        const std::vector<std::string> elsewhere = ReceivedTexts(*step.not_);
        EXPECT_EQ(std::count(elsewhere.begin(), elsewhere.end(), last), 0);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LE(fake->Lookups("tablet.test"), 2 + size_t(elapsed / kOSCRetryInterval)) << "not looked up per batch";
    // One line for each change of address and one for the run of failed lookups.
    for (const char* line :
         {"moved from 127.0.0.2 to 127.0.0.3", "could not be resolved",
          "could not be resolved again; its feedback goes on to 127.0.0.3", "resolves now, to 127.0.0.2"})
        EXPECT_EQ(log.LinesWith(std::string("the target host 'tablet.test' ") + line).size(), 1u) << log.All();
}

// A name that stands for several addresses gets each bundle once, at the first address its lookup gives.
TEST(OscSender, ANameWithSeveralAddressesGetsEachBundleAtTheFirstOnly)
{
    auto fake = std::make_shared<FakeResolver>();
    fake->known = {{"multi.test", {"127.0.0.3", "127.0.0.2"}}};
    ResolverScope scope(fake);
    const int port = FreeUdpPort();
    Receiver two("127.0.0.2", port), three("127.0.0.3", port);
    const std::vector<qbrOscTarget> targets = {Target("multi.test", port)};
    ASSERT_TRUE(SendUntilReceived(three, "resolved", targets));
    for (size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(StartOSCSenderThread(Numbered(i), targets));
    // A batch sent on the calling thread picks the same address.
    SendOSCBatch(Numbered(5), targets);

    std::vector<std::string> texts = ReceivedTexts(three);
    texts.erase(std::remove(texts.begin(), texts.end(), "resolved"), texts.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_TRUE(ReceivedTexts(two).empty());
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
