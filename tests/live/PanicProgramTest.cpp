// The whole program with a button player of eight buttons, a Panic pane floating at a known place and OSC
// on. A controller gone wild floods the buttons with OSC triggers faster than they start; Panic, sent over
// OSC or clicked with the real pointer, silences the show at once: the triggers still queued before it are
// dropped (one log line with their count), and what arrives after it is carried out as usual. Commands
// that set state and came before Panic still take effect.
#include "ProgramRun.h"

#include "remote/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

using namespace testsupport;

namespace {

constexpr const char* kStart = "Trying to start playing";
constexpr const char* kDropped = "app: Panic dropped ";

std::string Padded(std::string text)
{
    text.push_back('\0');
    while (text.size() % 4)
        text.push_back('\0');
    return text;
}

// An OSC message with no argument, or with the float 1.0.
std::string Message(const std::string& address, bool one = false)
{
    std::string bytes = Padded(address) + Padded(one ? ",f" : ",");
    if (one) {
        const float value = 1.0f;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits = htonl(bits);
        bytes.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    }
    return bytes;
}

size_t Count(const std::string& text, const std::string& what, size_t from = 0, size_t to = std::string::npos)
{
    size_t count = 0;
    for (size_t at = text.find(what, from); at != std::string::npos && at < to; at = text.find(what, at + 1))
        ++count;
    return count;
}

// What waits in the receive queue of the UDP socket bound to 127.0.0.1:`port`, in bytes, as the kernel
// tells it; -1 when there is no such socket.
long UdpReceiveQueue(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (const std::string& line : SplitLines(ReadFile("/proc/net/udp"))) {
        char address[64], remote[64], queues[64];
        unsigned state;
        if (std::sscanf(line.c_str(), " %*[^:]: %63s %63s %x %63s", address, remote, &state, queues) != 4 ||
            address != std::string(local))
            continue;
        const char* rx = std::strchr(queues, ':');
        return rx ? std::strtol(rx + 1, nullptr, 16) : -1;
    }
    return -1;
}

} // namespace

TEST(PanicProgram, PanicOverOscOrClickedDropsTheTriggersQueuedBeforeIt)
{
    QB_REQUIRE_DISPLAY();
    TempDir home;
    const std::string show = home / "show.eventset";
    std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", show);
    WriteToneWav(home / "tone.wav", 5.0, 48000, 440.0, 0.5);
    std::string sql = "DELETE FROM modules WHERE type NOT IN ('jplayer', 'stopallsounds');"
                      "INSERT INTO variables (module, name, value) VALUES ('stopallsounds_1', 'fadetime', '0');"
                      "DELETE FROM jingles WHERE type LIKE 'jplayer%';"
                      "DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
                      "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout)"
                      " VALUES ('Tones', 4, 2, 'jplayer_1', 0);"
                      // Only the Panic pane shows, floating where the pointer finds it.
                      "DELETE FROM variables WHERE name='layout' AND module IS NULL;"
                      "INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=stopallsounds_1;"
                      "caption=Panic;state=2099197;dir=2;layer=100;row=0;pos=0;prop=100000;bestw=160;besth=70;"
                      "minw=160;minh=70;maxw=-1;maxh=-1;floatx=200;floaty=150;floatw=240;floath=120|"
                      "dock_size(2,100,0)=133|');";
    for (int i = 1; i <= 8; ++i)
        sql += "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped) VALUES ('" +
               home / "tone.wav" + "', 'Tone " + std::to_string(i) + "', 'Tones', 'jplayer_1', 1, 0, 1);";
    Sqlite(show, sql);
    const int port = FreeUdpPort();
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\nosc_enable=1\nosc_port=" + std::to_string(port) +
                  "\n[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main\nsamplerate=48000\n");
    const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
    const auto log = [&] { return ReadFile(logPath); };

    TempDir out;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
    ASSERT_TRUE(WaitFor([&] { return Count(log(), "try load of sample") == 8 && log().find("OSC Server started") !=
                                                                                      std::string::npos; },
                        std::chrono::seconds(40)))
        << log() << ReadFile(out / "stderr.txt");
    ASSERT_TRUE(WaitForMainWindow(program.pid()));
    ProgramWindow pane;
    ASSERT_TRUE(WaitFor([&] { return FindProgramWindow(program.pid(), "Panic", pane); }));

    OSCUdpSocket sender;
    ASSERT_TRUE(sender.ConnectTo("127.0.0.1", port));
    const auto send = [&](const std::string& bytes) { sender.SendPacket(bytes.data(), bytes.size()); };
    std::vector<std::string> triggers;
    for (int i = 1; i <= 8; ++i)
        triggers.push_back(Message("/jplayer_1/trigger/1/" + std::to_string(i), true));

    const struct {
        const char* name;
        std::function<void()> panic;
    } rounds[] = {
        {"over OSC", [&] { send(Message("/stopallsounds_1/stopall")); }},
        {"clicked",
         [&] {
             RunProcess({"xdotool", "mousemove", std::to_string(pane.x + pane.width / 2),
                         std::to_string(pane.y + pane.height / 2), "click", "1"});
         }},
    };
    int round = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        const size_t from = log().size();
        // 8000 triggers at about 20000 a second: far more than the buttons start meanwhile, on a fast machine too.
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 40; ++tick) {
            for (int i = 0; i < 200; ++i)
                send(triggers[i % 8]);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
        }
        // The program has taken every datagram off the socket: Panic cannot be lost in a full receive queue.
        ASSERT_TRUE(WaitFor([&] { return UdpReceiveQueue(port) == 0; })) << UdpReceiveQueue(port);
        r.panic();
        // Counted once the pointer tool is done: what the buttons started while a busy machine was still
        // starting the tool came before the click.
        const size_t startsBefore = Count(log(), kStart);
        EXPECT_TRUE(WaitFor([&] { return log().find(kDropped, from) != std::string::npos; }))
            << "Panic dropped nothing";
        // Everything that came before the marker has been carried out or dropped once it is logged.
        const std::string marker = "/nosuchmodule_1/round" + std::to_string(++round);
        send(Message(marker));
        ASSERT_TRUE(WaitFor([&] { return log().find("OSC command '" + marker + "'", from) != std::string::npos; }))
            << log().substr(from);

        std::string text = log();
        const size_t markerAt = text.find("OSC command '" + marker + "'", from);
        const size_t panicAt = text.find(kDropped, from);
        // Those already taken up when Panic came: a few at most, not the queue behind it.
        EXPECT_LT(Count(text, kStart) - startsBefore, 200u) << "buttons went on starting after Panic";
        if (panicAt != std::string::npos) {
            EXPECT_EQ(Count(text, kStart, panicAt, markerAt), 0u) << "a trigger queued before Panic started a button";
            EXPECT_EQ(Count(text, kDropped, from), 1u) << "the drop is logged once";
            EXPECT_GT(std::stoul(text.substr(panicAt + std::strlen(kDropped))), 0u);
        }

        // A trigger after Panic is carried out as usual.
        send(triggers[0]);
        EXPECT_TRUE(WaitFor([&] { return Count(log(), kStart, markerAt) == 1; })) << log().substr(markerAt);
    }
    EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
}

// Talkover on; then a volume, 200 button triggers, talkover off and Panic, sent back to back by liblo's
// oscsendfile: Panic drops the triggers, while talkover off and the volume, which came before it, still
// take effect. Talkover ends off (the next toggle switches it on) and no button starts after Panic.
TEST(PanicProgram, PanicOverOscKeepsTheCommandsThatSetState)
{
    QB_REQUIRE_DISPLAY();
    TempDir home;
    const std::string show = home / "show.eventset";
    std::filesystem::copy_file(std::string(QUENBAR_RUNTIME_DIR) + "/sampledata/sample.eventset", show);
    WriteToneWav(home / "tone.wav", 5.0, 48000, 440.0, 0.5);
    std::string sql = "DELETE FROM modules WHERE type NOT IN ('jplayer', 'stopallsounds', 'talkover', 'mixer');"
                      "INSERT INTO variables (module, name, value) VALUES ('stopallsounds_1', 'fadetime', '0');"
                      "INSERT INTO variables (module, name, value) VALUES ('talkover_1', 'fadetime', '0');"
                      "DELETE FROM jingles WHERE type LIKE 'jplayer%';"
                      "DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
                      "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout)"
                      " VALUES ('Tones', 4, 2, 'jplayer_1', 0);";
    for (int i = 1; i <= 8; ++i)
        sql += "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped) VALUES ('" +
               home / "tone.wav" + "', 'Tone " + std::to_string(i) + "', 'Tones', 'jplayer_1', 1, 0, 1);";
    Sqlite(show, sql);
    const int port = FreeUdpPort();
    const int dumpPort = FreeUdpPort();
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\nosc_enable=1\nosc_port=" + std::to_string(port) +
                  "\n[osctargets/0]\nhost=127.0.0.1\nport=" + std::to_string(dumpPort) +
                  "\nactive=1\n[outputs/0]\ndriver=dummy\nuuid=dummy\ncaption=Main\nsamplerate=48000\n");
    const std::string logPath = home / ".local/share/Quenbar/Quenbar.log";
    const auto log = [&] { return ReadFile(logPath); };

    TempDir dumpDir;
    BackgroundProcess dump({"oscdump", "-L", std::to_string(dumpPort)}, {}, dumpDir.path());
    const std::string color = "/talkover_1/toggle_talkover/color s ";
    // The colour of the last whole talkover feedback line after the first `from` bytes of what oscdump printed.
    const auto colorAfter = [&](size_t from, std::string& seen) {
        std::string text = ReadFile(dumpDir / "stdout.txt");
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        const size_t at = text.rfind(color);
        if (at == std::string::npos || at < from)
            return false;
        seen = text.substr(at + color.size(), text.find('\n', at) - at - color.size());
        return true;
    };

    TempDir out;
    BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
    ASSERT_TRUE(WaitFor([&] { return Count(log(), "try load of sample") == 8 && log().find("OSC Server started") !=
                                                                                      std::string::npos; },
                        std::chrono::seconds(40)))
        << log() << ReadFile(out / "stderr.txt");
    ASSERT_TRUE(WaitForMainWindow(program.pid()));
    std::string seen;
    ASSERT_TRUE(WaitFor([&] { return colorAfter(0, seen); })) << "no talkover feedback";
    EXPECT_EQ(seen, "\"blue\"");
    // Talkover on, and heard to be on.
    size_t dumped = ReadFile(dumpDir / "stdout.txt").size();
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/talkover_1/toggle_talkover"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return colorAfter(dumped, seen) && seen == "\"red\""; })) << seen;

    // One line per message: a time tag (all alike: sent at once), the address, the type and the value.
    std::string lines;
    const auto line = [&](const std::string& message) { lines += "00000001.00000000 " + message + "\n"; };
    line("/mixer_1/volume_output/1 f 40.0");
    for (int i = 0; i < 200; ++i)
        line("/jplayer_1/trigger/1/" + std::to_string(i % 8 + 1) + " f 1.0");
    line("/talkover_1/toggle_talkover i 1");
    line("/stopallsounds_1/stopall i 1");
    WriteFile(home / "sequence.txt", lines);
    const size_t from = log().size();
    const ProcessResult sent = RunProcess({"oscsendfile", "127.0.0.1", std::to_string(port), home / "sequence.txt"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(sent.err, "");
    ASSERT_TRUE(WaitFor([&] { return log().find(kDropped, from) != std::string::npos; })) << log().substr(from);
    // Everything that came before the marker has been carried out or dropped once it is logged.
    const std::string marker = "/nosuchmodule_1/afterpanic";
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(port), marker}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return log().find("OSC command '" + marker + "'", from) != std::string::npos; }))
        << log().substr(from);
    const std::string text = log();
    const size_t panicAt = text.find(kDropped, from);
    const size_t markerAt = text.find("OSC command '" + marker + "'", from);
    EXPECT_EQ(Count(text, kStart, panicAt, markerAt), 0u) << "a trigger queued before Panic started a button";
    EXPECT_EQ(Count(text, kDropped, from), 1u) << "the drop is logged once";
    // Talkover off at least (the volume may have run before the rest had come).
    const std::string counts = text.substr(panicAt, text.find('\n', panicAt) - panicAt);
    std::smatch state;
    const bool told = std::regex_search(counts, state, std::regex("would start sound; ([0-9]+) that set state run after it"));
    EXPECT_TRUE(told) << counts;
    if (told)
        EXPECT_GE(std::stoi(state[1]), 1) << counts;

    // Feedback sent after the marker: talkover is off again.
    dumped = ReadFile(dumpDir / "stdout.txt").size();
    ASSERT_TRUE(WaitFor([&] { return colorAfter(dumped, seen); }));
    EXPECT_EQ(seen, "\"blue\"") << "talkover stayed on";
    // The next toggle switches it on.
    dumped = ReadFile(dumpDir / "stdout.txt").size();
    ASSERT_EQ(RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/talkover_1/toggle_talkover"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(dumpDir / "stdout.txt").find(color + "\"red\"", dumped) != std::string::npos;
    })) << "the toggle after Panic went the wrong way";

    EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
    dump.Stop(SIGTERM);
    // The volume queued before Panic was set (and stored as the program closed).
    const std::string store = ReadFile(home / ".config/Quenbar5.conf");
    const size_t output = store.find("[outputs/0]");
    ASSERT_NE(output, std::string::npos) << store;
    const std::string section = store.substr(output, store.find("\n[", output) - output);
    EXPECT_NE(section.find("\nvolume=40\n"), std::string::npos) << section;
}
