// The OSC server thread with real peers on loopback: liblo's oscsend, raw datagrams from chosen
// source addresses, and its start, stop and failure paths.
#include "remote/OSCCommand.h"
#include "remote/OSCThreads.h"
#include "RemoteFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace remotetest;
using namespace testsupport;

namespace {

// Builds an allowed-senders list from pairs of host and active flag, in the order given. An
// inactive entry stays in the list, which matters because a list with only inactive entries is not
// the same as an empty one.
std::vector<qbrOscTarget> Hosts(std::initializer_list<std::pair<const char*, bool>> entries)
{
    std::vector<qbrOscTarget> list;
    for (const auto& e : entries) {
        qbrOscTarget t;
        t.host = e.first;
        t.active = e.second;
        list.push_back(t);
    }
    return list;
}

// Runs one server at a time on a free port, with its events going to `m_events` and its log lines
// to `m_log`. TearDown comes before the members are destroyed, so the server is stopped while its
// lock, its event target and the log still exist.
class OscServer : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Also runs after tests that stopped the server themselves or whose start failed, so
        // stopping with a null pointer has to be harmless.
        StopOSCServerThread(m_server, m_lock);
        EXPECT_EQ(m_server, nullptr);
    }

    // Starts the server and waits for its start line.
    void Start(const std::vector<qbrOscTarget>& allowed = {})
    {
        m_port = FreeUdpPort();
        // A true result only means that the thread was started. The port is opened on that thread,
        // so success shows up later, as the log line awaited below.
        ASSERT_TRUE(StartOSCServerThread(m_server, m_lock, &m_events, m_port, allowed));
        const std::string started = "OSC Server started on port " + std::to_string(m_port);
        ASSERT_TRUE(WaitFor([&] { return !m_log.LinesWith(started).empty(); })) << m_log.All();
    }

    // Waits until `count` messages have arrived.
    bool WaitForMessages(size_t count)
    {
        // Each poll calls Messages(), which processes the queued events on this thread, so the
        // waiting itself is what delivers them. More than `count` also ends the wait, which is why
        // tests compare the exact number afterwards.
        return WaitFor([&] { return m_events.Messages().size() >= count; }, std::chrono::seconds(10));
    }

    void OscSend(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(m_port)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult r = RunProcess(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Declared first, so it is in place before the other members are built and is removed after
    // they are gone.
    CaptureLog m_log;
    OSCEventCollector m_events;
    // Guards `m_server`, which can be reset to null from outside the test's own thread when a
    // start fails.
    wxCriticalSection m_lock;
    // Null while no server exists. Starting and stopping change it through a reference, so tests
    // can read the outcome from it.
    OSCServerThread* m_server = nullptr;
    int m_port = 0;
};

} // namespace

// Sends every case through oscsend, then matches the received messages to the table by position.
// The address is checked through SplitOSCCommandAddress and the arguments through
// MakeModuleCommand.
TEST_F(OscServer, OscsendReachesTheHandlerAsModuleCommands)
{
    // The first string of `oscsend` is the address, which is also the expected full address and
    // the label in failure messages. A command without arguments is expected to have flag true,
    // both numbers zero and an empty text.
    struct Case {
        std::vector<std::string> oscsend;
        const char* type;
        int index;
        const char* command;
        bool flag;
        int intValue;
        float floatValue;
        const char* textValue;
    };
    // The number in the address counts from one and the index from zero: pplayer_2 gives 1,
    // pplayer_2x gives 1 as well, while pplayer and pplayer_0 give -1. Of several integers the
    // last one wins, so "ii" with 3 and 7 gives 7. With "ihi" reading stops at the h, so 4 stays
    // and the final 3 is not seen.
    const Case cases[] = {
        {{"/pplayer_1/next"}, "pplayer", 0, "next", true, 0, 0.0f, ""},
        {{"/jplayer_1/trigger/2/5", "f", "1.0"}, "jplayer", 0, "trigger/2/5", true, 0, 1.0f, ""},
        {{"/mixer_1/volume_output/1", "f", "0.5"}, "mixer", 0, "volume_output/1", true, 0, 0.5f, ""},
        {{"/pplayer_2/next", "ii", "3", "7"}, "pplayer", 1, "next", true, 7, 0.0f, ""},
        {{"/talkover_1/toggle_talkover", "F"}, "talkover", 0, "toggle_talkover", false, 0, 0.0f, ""},
        {{"/pplayer_1/switchplaylist", "s", "abc"}, "pplayer", 0, "switchplaylist", true, 0, 0.0f, "abc"},
        {{"/pplayer_2x/next"}, "pplayer", 1, "next", true, 0, 0.0f, ""},
        {{"/pplayer/next"}, "pplayer", -1, "next", true, 0, 0.0f, ""},
        {{"/pplayer_0/next", "T"}, "pplayer", -1, "next", true, 0, 0.0f, ""},
        {{"/pplayer_1"}, "pplayer", 0, "", true, 0, 0.0f, ""},
        // Reading ends at a 64-bit integer, a double or a blob; what came before keeps its effect.
        {{"/radio_1/startstream", "ihi", "4", "9", "3"}, "radio", 0, "startstream", true, 4, 0.0f, ""},
        {{"/radio_1/stopstream", "Fdf", "1.5", "2"}, "radio", 0, "stopstream", false, 0, 0.0f, ""},
    };
    Start();
    for (const Case& c : cases)
        OscSend(c.oscsend);
    ASSERT_TRUE(WaitForMessages(std::size(cases))) << m_log.All();

    const auto& messages = m_events.Messages();
    // The wait above accepts a surplus, so this is the check that no message was delivered twice.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name = c.oscsend[0];
        const OSCCommandAddress address = SplitOSCCommandAddress(messages[i]);
        EXPECT_EQ(address.address, c.oscsend[0]) << name;
        EXPECT_EQ(address.moduleType, c.type) << name;
        EXPECT_EQ(address.moduleIndex, c.index) << name;
        const qbrModuleCommand command = MakeModuleCommand(messages[i]);
        EXPECT_EQ(command.command, c.command) << name;
        EXPECT_EQ(command.flag, c.flag) << name;
        EXPECT_EQ(command.intValue, c.intValue) << name;
        // Exact comparison works here because 0, 0.5 and 1 have exact float representations.
        EXPECT_EQ(command.floatValue, c.floatValue) << name;
        EXPECT_EQ(command.textValue, c.textValue) << name;
    }
}

// Mixes one good bundle, three broken datagrams and a closing message. Only the three good
// elements and the closing message may come through.
TEST_F(OscServer, BundleMessagesArriveInOrderAndAMalformedPacketIsDroppedWithALogLine)
{
    Start();
    const std::string one = MessageBytes("/a_1/one"), two = MessageBytes("/a_1/two"),
                      three = MessageBytes("/a_1/three");
    // A bundle element is its size as a 32-bit big-endian number followed by the message.
    // "/a_1/one" makes a 16-byte message, so its element takes 20 bytes.
    auto element = [](const std::string& m) {
        const uint32_t n = htonl(uint32_t(m.size()));
        return std::string(reinterpret_cast<const char*>(&n), 4) + m;
    };
    // The bundle header is "#bundle" with its terminating zero, then an 8-byte time tag of value
    // 1, which OSC defines as "immediately". The length 16 is passed because the string would
    // otherwise end at the first zero byte.
    const std::string head = std::string("#bundle\0\0\0\0\0\0\0\0\1", 16);
    SendUdpFrom("127.0.0.1", m_port, head + element(one) + element(two) + element(three));
    // One element with an unknown type tag spoils its whole bundle.
    std::string bad = MessageBytes("/a_1/bad");
    // The message ends in a comma and three zero bytes, so the third byte from the end is the
    // first type tag: the tail becomes ",x" and two zeros.
    bad[bad.size() - 3] = 'x';
    // Malformed datagrams are logged once per sender and second: three senders, three lines.
    SendUdpFrom("127.0.0.1", m_port, head + element(one) + element(bad));
    // Three bytes cannot be an OSC packet, whose size is a multiple of four.
    SendUdpFrom("127.0.0.2", m_port, "abc");
    // The element size 0x7ffffffc is a multiple of four but claims far more data than the datagram
    // holds, as nothing follows it.
    SendUdpFrom("127.0.0.3", m_port, head + std::string("\x7f\xff\xff\xfc", 4));
    SendUdpFrom("127.0.0.1", m_port, MessageBytes("/a_1/last"));

    // Four is three from the good bundle plus the closing one. The intact "/a_1/one" inside the
    // spoiled bundle must not add a fifth.
    ASSERT_TRUE(WaitForMessages(4)) << m_log.All();
    const auto& messages = m_events.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].Address(), "/a_1/one");
    EXPECT_EQ(messages[1].Address(), "/a_1/two");
    EXPECT_EQ(messages[2].Address(), "/a_1/three");
    EXPECT_EQ(messages[3].Address(), "/a_1/last");
    // The lines come in the order the datagrams were sent, so each index belongs to one sender and
    // one kind of damage.
    const auto dropped = m_log.LinesWith("dropped a malformed OSC packet");
    ASSERT_EQ(dropped.size(), 3u) << m_log.All();
    EXPECT_NE(dropped[0].find("from 127.0.0.1:"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[0].find("(error 4)"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[1].find("from 127.0.0.2:"), std::string::npos) << dropped[1];
    EXPECT_NE(dropped[1].find("(error 9)"), std::string::npos) << dropped[1];
    EXPECT_NE(dropped[2].find("(error 8)"), std::string::npos) << dropped[2];
}

// The accepted message is sent last and marks the end: when it has arrived, the three refused ones
// before it have been dealt with and their log line can be counted.
TEST_F(OscServer, SenderNotInTheListIsRefusedAndLoggedOncePerMinute)
{
    Start(Hosts({{"127.0.0.1", true}}));
    for (int i = 0; i < 3; ++i)
        SendUdpFrom("127.0.0.2", m_port, MessageBytes("/pplayer_1/stop"));
    SendUdpFrom("127.0.0.1", m_port, MessageBytes("/pplayer_1/next"));

    ASSERT_TRUE(WaitForMessages(1)) << m_log.All();
    const auto& messages = m_events.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Address(), "/pplayer_1/next");
    const auto refused = m_log.LinesWith("not in the list of allowed senders");
    ASSERT_EQ(refused.size(), 1u) << m_log.All();
    const std::string exact = "app: OSC message from sender which is not in the list of allowed senders";
    // Keeps the subtraction below from wrapping round on a line shorter than the expected text.
    ASSERT_GE(refused[0].size(), exact.size());
    // Only the end of the line is compared, since a prefix may precede the text. Anything added
    // after it, such as the sender's address, would shift the tail and fail the test.
    EXPECT_EQ(refused[0].substr(refused[0].size() - exact.size()), exact) << "the sender is not appended";
}

// Checks that the number of log lines follows the elapsed time and not the number of datagrams.
TEST_F(OscServer, AFloodOfMalformedDatagramsWritesOneLineASecond)
{
    Start();
    constexpr int kFlood = 300;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i)
        SendUdpFrom("127.0.0.1", m_port, "x");
    // The flood may overrun the socket's buffer: the closing message is sent until it arrives.
    bool arrived = false;
    // Several copies of the closing message may arrive, so the test asks only for the first. The
    // one-byte datagrams yield no messages, so a non-empty list means that a closing one got
    // through.
    for (int i = 0; i < 20 && !arrived; ++i) {
        SendUdpFrom("127.0.0.1", m_port, MessageBytes("/a_1/after"));
        arrived = WaitFor([&] { return !m_events.Messages().empty(); }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(arrived) << m_log.All();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto dropped = m_log.LinesWith("dropped a malformed OSC packet");
    ASSERT_GE(dropped.size(), 1u);
    // One line at the start and one per full second gives 3 lines in 2.4 seconds. The limit then
    // is 2 + 2 = 4, which leaves one spare for timing at the edges.
    EXPECT_LE(dropped.size(), size_t(seconds) + 2) << m_log.All();
}

// The server queues no more than its bound to a target that does not keep up; the rest is dropped
// and counted in the log, and once the target has caught up messages pass again.
TEST_F(OscServer, QueueToASlowTargetIsBounded)
{
    Start();
    auto element = [](const std::string& m) {
        const uint32_t n = htonl(uint32_t(m.size()));
        return std::string(reinterpret_cast<const char*>(&n), 4) + m;
    };
    const std::string head = std::string("#bundle\0\0\0\0\0\0\0\0\1", 16);
    // Each element is 16 bytes, 4 for the size and 12 for the message, so a bundle is 16 + 100 *
    // 16 = 1616 bytes. Bundling gets 6000 messages across in 60 datagrams.
    std::string bundle = head;
    for (int i = 0; i < 100; ++i)
        bundle += element(MessageBytes("/a_1/x"));
    constexpr size_t kBundles = 60, kSent = kBundles * 100;
    size_t lastSeen = 0;
    // The target is not served meanwhile: nothing of the queue is handled.
    for (size_t i = 0; i < kBundles; ++i)
        SendUdpFrom("127.0.0.1", m_port, bundle);
    // Adds up the counts of all such lines, since the drops may be reported in several parts. The
    // number starts 8 characters after the start of "dropped ", and stoul stops at the space
    // behind it.
    auto droppedSoFar = [&] {
        size_t total = 0;
        for (const std::string& line : m_log.LinesWith(" OSC messages: they arrive faster than they are handled"))
            total += std::stoul(line.substr(line.find("dropped ") + 8));
        return total;
    };
    // This wait reads only the log. Calling Messages() here would empty the queue and let further
    // messages in, and the sum would no longer be 6000 minus the bound.
    ASSERT_TRUE(WaitFor([&] { return (lastSeen = droppedSoFar()) == kSent - kOSCMaxQueuedMessages; },
                        std::chrono::seconds(20)))
        << lastSeen << "\n" << m_log.All();
    // The first call to Messages() since the start: it handles the whole queue at once, which must
    // hold exactly the bound.
    EXPECT_EQ(m_events.Messages().size(), kOSCMaxQueuedMessages);

    SendUdpFrom("127.0.0.1", m_port, MessageBytes("/a_1/after"));
    // One more than the bound shows that the emptied queue accepts messages again and that none of
    // the dropped ones turns up late.
    ASSERT_TRUE(WaitForMessages(kOSCMaxQueuedMessages + 1)) << m_log.All();
    EXPECT_EQ(m_events.Messages().back().Address(), "/a_1/after");
}

// Without allowed senders the server listens on the loopback address only, so another loopback
// address can still take the port; with a list it listens on every address.
TEST_F(OscServer, ListensOnLoopbackOnlyWhileNoSenderIsListed)
{
    struct Case {
        const char* name;
        std::vector<qbrOscTarget> allowed;
        bool portFreeElsewhere;
    };
    const Case cases[] = {{"empty list", {}, true}, {"listed sender", Hosts({{"127.0.0.1", true}}), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.allowed);
        OSCUdpSocket other;
        EXPECT_EQ(other.BindTo(m_port, "127.0.0.2"), c.portFreeElsewhere);
        other.Close();
        SendUdpFrom("127.0.0.1", m_port, MessageBytes("/a_1/heard"));
        EXPECT_TRUE(WaitForMessages(1)) << m_log.All();
        // The next pass needs both steps: a start is refused while a server exists, and a message
        // left over from this pass would satisfy the next wait.
        StopOSCServerThread(m_server, m_lock);
        m_events.Clear();
    }
}

// The server waits for datagrams without waking; a new list still reaches it at once and rebinds the port,
// with no datagram to wake it.
TEST_F(OscServer, ANewListRebindsWithoutWaitingForADatagram)
{
    Start();
    // Each probe uses a socket local to the call, so the port is given up again before the next
    // poll.
    auto portFreeElsewhere = [&] {
        OSCUdpSocket other;
        return other.BindTo(m_port, "127.0.0.2");
    };
    // Establishes the starting point; without it the first step could pass with no rebinding at
    // all.
    ASSERT_TRUE(portFreeElsewhere());
    const struct {
        const char* name;
        std::vector<qbrOscTarget> allowed;
        bool portFreeElsewhere;
    } steps[] = {{"listed sender", Hosts({{"127.0.0.1", true}}), false}, {"empty list again", {}, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        {
            // The pointer is checked and used under one lock, so it cannot be reset in between.
            // The block ends before the wait, so the lock is not held while the server thread
            // rebinds.
            wxCriticalSectionLocker locker(m_lock);
            ASSERT_NE(m_server, nullptr);
            m_server->SetAllowedSenders(step.allowed);
        }
        // The rebinding happens on the server's thread, hence the polling. No datagram is sent
        // until both steps are done, so only the new list can have caused the change.
        EXPECT_TRUE(WaitFor([&] { return portFreeElsewhere() == step.portFreeElsewhere; })) << m_log.All();
    }
    SendUdpFrom("127.0.0.1", m_port, MessageBytes("/a_1/heard"));
    EXPECT_TRUE(WaitForMessages(1)) << m_log.All();
}

TEST_F(OscServer, EmptyListAdmitsLoopbackSenders)
{
    Start();
    SendUdpFrom("127.0.0.2", m_port, MessageBytes("/pplayer_1/next"));
    ASSERT_TRUE(WaitForMessages(1)) << m_log.All();
    EXPECT_TRUE(m_log.LinesWith("not in the list of allowed senders").empty());
}

// Tests the decision alone, without server or sockets. An empty list admits loopback senders; as
// soon as there is an entry, even an inactive one, only active entries count.
TEST(OscAllowedSenders, Decisions)
{
    struct Case {
        const char* name;
        std::vector<qbrOscTarget> list;
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"empty list admits loopback only",
         {},
         {"127.0.0.1", "127.0.0.2", "::1"},
         {"192.168.1.10", "10.0.0.1", "", "x"}},
        {"localhost stands for both loopback addresses",
         Hosts({{"localhost", true}}),
         {"127.0.0.1", "::1"},
         {"127.0.0.2", "192.168.1.10"}},
        {"an inactive entry allows nothing", Hosts({{"127.0.0.1", false}}), {}, {"127.0.0.1", "127.0.0.2"}},
        {"inactive localhost does not hide an active address",
         Hosts({{"localhost", false}, {"127.0.0.1", true}}),
         {"127.0.0.1"},
         {"::1"}},
        {"a remote host must be listed, and the list no longer admits loopback",
         Hosts({{"192.168.1.10", true}}),
         {"192.168.1.10"},
         {"127.0.0.1", "192.168.1.11"}},
        {"addresses are compared exactly", Hosts({{"192.168.1.1", true}}), {"192.168.1.1"}, {"192.168.1.10"}},
        {"entries are resolved to numeric addresses when the list is built",
         Hosts({{"127.1", true}, {"0:0:0:0:0:0:0:1", true}}),
         {"127.0.0.1", "::1"},
         {"127.0.0.2"}},
        {"an unresolvable name allows nothing", Hosts({{"no-such-host.invalid", true}}), {}, {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        const OSCAllowedSenders senders(c.list);
        for (const std::string& a : c.allowed)
            EXPECT_TRUE(senders.Allows(a)) << c.name << ": " << a;
        for (const std::string& r : c.refused)
            EXPECT_FALSE(senders.Allows(r)) << c.name << ": " << r;
    }
}

// The time is passed in, so the test needs no sleeping. The calls at 0 to 400 ms are held back,
// and the one at 1000 ms is logged and reports those five.
TEST(OscRefusalLog, CountsWhatItHeldBack)
{
    OSCRefusalLog log(std::chrono::seconds(1));
    const auto t0 = OSCRefusalLog::Clock::now();
    // Starts at a value no call should report, so the zero expected next must have been written by
    // ShouldLog.
    size_t skipped = 99;
    EXPECT_TRUE(log.ShouldLog("127.0.0.1", t0, &skipped));
    EXPECT_EQ(skipped, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(log.ShouldLog("127.0.0.1", t0 + std::chrono::milliseconds(100 * i), &skipped));
    EXPECT_TRUE(log.ShouldLog("127.0.0.2", t0 + std::chrono::milliseconds(500), &skipped));
    EXPECT_EQ(skipped, 0u) << "counted per sender";
    // Exactly one interval after the logged call is already enough.
    EXPECT_TRUE(log.ShouldLog("127.0.0.1", t0 + std::chrono::milliseconds(1000), &skipped));
    EXPECT_EQ(skipped, 5u);
}

// Covers the default interval: 59 seconds is too soon for the same sender, 61 is not, and another
// sender has its own time.
TEST(OscRefusalLog, OncePerSenderPerMinute)
{
    OSCRefusalLog log;
    const auto t0 = OSCRefusalLog::Clock::now();
    EXPECT_TRUE(log.ShouldLog("10.0.0.1", t0));
    EXPECT_FALSE(log.ShouldLog("10.0.0.1", t0 + std::chrono::seconds(59)));
    EXPECT_TRUE(log.ShouldLog("10.0.0.2", t0 + std::chrono::seconds(59)));
    EXPECT_TRUE(log.ShouldLog("10.0.0.1", t0 + std::chrono::seconds(61)));

    // A flood of forged senders is bounded, and old entries make room again later.
    OSCRefusalLog flood;
    size_t logged = 0;
    for (int i = 0; i < 5000; ++i)
        logged += flood.ShouldLog("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0);
    EXPECT_LT(logged, 5000u);
    EXPECT_TRUE(flood.ShouldLog("10.9.9.9", t0 + std::chrono::minutes(2)));
}

// Opening the port fails on the server's thread, after the start has returned true. The failure is
// visible only in the log line and in the pointer going back to null.
TEST_F(OscServer, PortInUseIsAnErrorAndLeavesNoServer)
{
    OSCUdpSocket holder;
    const int port = FreeUdpPort();
    ASSERT_TRUE(holder.BindTo(port));

    for (int badPort : {port, -1, 70000}) {
        ASSERT_TRUE(StartOSCServerThread(m_server, m_lock, &m_events, badPort, {}));
        const std::string error = "Error opening port " + std::to_string(badPort) + " for osc server: bind failed";
        ASSERT_TRUE(WaitFor([&] { return !m_log.LinesWith(error).empty(); })) << m_log.All();
        // The log line and the reset of the pointer are separate steps, so each has its own wait.
        // The next pass needs the null pointer, or its start would be refused.
        ASSERT_TRUE(WaitFor([&] {
            wxCriticalSectionLocker lock(m_lock);
            return m_server == nullptr;
        }));
        EXPECT_TRUE(m_log.LinesWith("OSC Server started").empty()) << m_log.All();
    }
    // Stopping after a failed start returns at once, and a later start works.
    StopOSCServerThread(m_server, m_lock);
    Start();
}

TEST_F(OscServer, StartWhileRunningIsRefusedAndStopFreesThePort)
{
    Start();
    // Kept to show that the refused start leaves the running server in place instead of replacing
    // it.
    OSCServerThread* running = m_server;
    EXPECT_FALSE(StartOSCServerThread(m_server, m_lock, &m_events, FreeUdpPort(), {}));
    EXPECT_EQ(m_server, running);
    EXPECT_FALSE(StartOSCServerThread(m_server, m_lock, nullptr, FreeUdpPort(), {}));

    StopOSCServerThread(m_server, m_lock);
    EXPECT_EQ(m_server, nullptr);
    StopOSCServerThread(m_server, m_lock);

    OSCUdpSocket again;
    EXPECT_TRUE(again.BindTo(m_port)) << "the stopped server closed its socket";
    // Nothing arrives after the stop.
    SendUdpFrom("127.0.0.1", m_port, MessageBytes("/late"));
    EXPECT_TRUE(m_events.Messages().empty());

    // The null handler is tried again with no server present, so a running one cannot be the
    // reason for the refusal. The occupied port is not the reason either, as that fails only after
    // a true return.
    OSCServerThread* none = nullptr;
    EXPECT_FALSE(StartOSCServerThread(none, m_lock, nullptr, m_port, {}));
    EXPECT_EQ(none, nullptr);
}

// Stops without waiting for the start line, so the stop can meet the thread at any stage of its
// start. The datagram may or may not be handled, so messages are not checked.
TEST_F(OscServer, RestartsManyTimesWithoutHanging)
{
    for (int i = 0; i < 5; ++i) {
        const int port = FreeUdpPort();
        ASSERT_TRUE(StartOSCServerThread(m_server, m_lock, &m_events, port, {}));
        SendUdpFrom("127.0.0.1", port, MessageBytes("/round"));
        StopOSCServerThread(m_server, m_lock);
        ASSERT_EQ(m_server, nullptr);
    }
}
