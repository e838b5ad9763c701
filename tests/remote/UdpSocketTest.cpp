// The OSC UDP socket on loopback: opening, errors, receiving with a time-out, sending.
#include "remote/udp.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using testsupport::FreeUdpPort;

// A plain socket bound to 127.0.0.1 on an ephemeral port, to be a peer.
struct Peer {
    // Binds to port 0, so the system chooses a free port, and getsockname then reads back which
    // one it was.
    Peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Peer() { close(fd); }
    void SendTo(int to, const std::string& bytes) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(to));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Splits the time-out into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A
    // value of 0 would wait without limit. A time-out and an error both give an empty string.
    std::string Receive(int timeoutMs) const
    {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    int fd;
    int port;
};

} // namespace

// A time-out returns false like a failure but leaves the socket usable, so callers have to ask
// IsOk() to tell the two apart.
TEST(OscUdpSocket, ReceivesWithOriginAndTimesOutQuietly)
{
    OSCUdpSocket socket;
    const int port = FreeUdpPort();
    ASSERT_TRUE(socket.BindTo(port));
    EXPECT_TRUE(socket.IsOk());
    EXPECT_EQ(socket.PacketOrigin(), "");

    EXPECT_FALSE(socket.ReceiveNextPacket(30));
    EXPECT_TRUE(socket.IsOk()) << "a time-out records nothing";

    Peer peer;
    // The length is given because the packet contains zero bytes: "/a" padded to four, then an
    // empty type tag string padded to four.
    peer.SendTo(port, std::string("/a\0\0,\0\0\0", 8));
    ASSERT_TRUE(socket.ReceiveNextPacket(2000));
    EXPECT_EQ(std::string(socket.PacketData(), socket.PacketSize()), std::string("/a\0\0,\0\0\0", 8));
    EXPECT_EQ(socket.PacketOrigin(), "127.0.0.1:" + std::to_string(peer.port));
    EXPECT_EQ(socket.PacketOriginHost(), "127.0.0.1");
}

// Each pass checks three things on one object: the failed bind, that its error survives a later
// call, and that a successful bind clears it.
TEST(OscUdpSocket, OpenFailuresAndRecovery)
{
    // Lives for the whole test, so its port stays occupied while the cases run.
    Peer taken;
    struct Case {
        const char* name;
        int port;
    } cases[] = {{"port in use", taken.port}, {"negative port", -1}, {"port beyond 16 bits", 70000}, {"port zero", 0}};
    for (const Case& c : cases) {
        OSCUdpSocket socket;
        EXPECT_FALSE(socket.BindTo(c.port)) << c.name;
        EXPECT_FALSE(socket.IsOk()) << c.name;
        EXPECT_EQ(socket.ErrorMessage(), "bind failed") << c.name;
        // The first error stays: a receive on the failed socket does not replace it.
        EXPECT_FALSE(socket.ReceiveNextPacket(10));
        EXPECT_EQ(socket.ErrorMessage(), "bind failed") << c.name;

        EXPECT_TRUE(socket.BindTo(FreeUdpPort())) << c.name;
        EXPECT_TRUE(socket.IsOk()) << c.name;
        EXPECT_EQ(socket.ErrorMessage(), "");
    }

    OSCUdpSocket connect;
    EXPECT_FALSE(connect.ConnectTo("", 9000));
    EXPECT_EQ(connect.ErrorMessage(), "connect failed");
    // The .invalid domain is reserved and never resolves, so this fails with or without a network.
    EXPECT_FALSE(connect.ConnectTo("no-such-host.invalid", 9000));
    EXPECT_EQ(connect.ErrorMessage(), "connect failed");
    EXPECT_FALSE(connect.ConnectTo("127.0.0.1", 70000));
    EXPECT_EQ(connect.ErrorMessage(), "connect failed");
}

TEST(OscUdpSocket, NeverOpenedSocketRecordsNotOpened)
{
    OSCUdpSocket socket;
    EXPECT_FALSE(socket.ReceiveNextPacket(10));
    EXPECT_EQ(socket.ErrorMessage(), "not opened..");

    // A second object is needed, since the first already holds an error and would show the same
    // text whatever SendPacket did.
    OSCUdpSocket sender;
    EXPECT_FALSE(sender.SendPacket("abcd", 4));
    EXPECT_EQ(sender.ErrorMessage(), "not opened..");
}

// Sending nothing returns false but records no error, so the same socket can send real data
// afterwards.
TEST(OscUdpSocket, ConnectedSocketSendsAndRefusesEmptyData)
{
    Peer peer;
    OSCUdpSocket socket;
    ASSERT_TRUE(socket.ConnectTo("localhost", peer.port));
    EXPECT_FALSE(socket.SendPacket("abcd", 0));
    EXPECT_FALSE(socket.SendPacket(nullptr, 4));
    EXPECT_TRUE(socket.IsOk());
    // A short wait is enough to show silence; the later receive allows 2000 ms because it expects
    // data.
    EXPECT_EQ(peer.Receive(100), "") << "nothing was sent for empty data";

    EXPECT_TRUE(socket.SendPacket("abcdefgh", 8));
    EXPECT_EQ(peer.Receive(2000), "abcdefgh");
}

// After Close() the socket reports the same error as one that was never opened, although it had
// been bound successfully.
TEST(OscUdpSocket, ClosedSocketCannotReceive)
{
    OSCUdpSocket socket;
    ASSERT_TRUE(socket.BindTo(FreeUdpPort()));
    socket.Close();
    EXPECT_FALSE(socket.ReceiveNextPacket(10));
    EXPECT_EQ(socket.ErrorMessage(), "not opened..");
}
