// Trigger latency on a JACK server: sends an OSC message (one float, 1.0) to 127.0.0.1:PORT and times,
// on the server's own clock, the first frame of a watched output port that reaches the level; COUNT
// times, PAUSE seconds apart, each after the port has been quiet.
//   jack_onset SERVER PORT ADDRESS COUNT WATCHED [PAUSE]
// Prints "osc to sound: n=.. of .. p50=.. ms p95=.. ms max=.. ms". The time is the frame's place on the
// server's clock (when the period holding it starts being played).
#include <jack/jack.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kLevel = 0.05f;

struct State {
    jack_client_t *client = nullptr;
    jack_port_t *port = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<jack_time_t> onset{0};
    std::atomic<jack_time_t> lastLoud{0};
};

int Process(jack_nframes_t frames, void *arg)
{
    auto *s = static_cast<State *>(arg);
    const auto *in = static_cast<const float *>(jack_port_get_buffer(s->port, frames));
    const jack_nframes_t start = jack_last_frame_time(s->client);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        if (std::fabs(in[i]) < kLevel)
            continue;
        const jack_time_t at = jack_frames_to_time(s->client, start + i);
        s->lastLoud.store(at);
        if (s->armed.load() && s->onset.load() == 0)
            s->onset.store(at);
    }
    return 0;
}

std::vector<char> OscMessage(const std::string &address)
{
    std::vector<char> m(address.begin(), address.end());
    do
        m.push_back('\0');
    while (m.size() % 4);
    for (const char c : {',', 'f', '\0', '\0'})
        m.push_back(c);
    const float one = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &one, 4);
    bits = htonl(bits);
    const char *b = reinterpret_cast<const char *>(&bits);
    m.insert(m.end(), b, b + 4);
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SERVER PORT ADDRESS COUNT WATCHED [PAUSE]\n", argv[0]);
        return 2;
    }
    const int oscPort = std::atoi(argv[2]);
    const int count = std::atoi(argv[4]);
    const double pause = argc > 6 ? std::atof(argv[6]) : 1.0;
    State s;
    jack_status_t status;
    s.client = jack_client_open("onset", JackServerName, &status, argv[1]);
    if (!s.client) {
        std::fprintf(stderr, "no JACK server %s\n", argv[1]);
        return 1;
    }
    s.port = jack_port_register(s.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(s.client, &Process, &s);
    if (jack_activate(s.client) || jack_connect(s.client, argv[5], jack_port_name(s.port))) {
        std::fprintf(stderr, "cannot listen to %s\n", argv[5]);
        return 1;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(oscPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<char> message = OscMessage(argv[3]);
    std::vector<double> results;
    for (int trial = 0; trial < count; ++trial) {
        // Quiet for PAUSE seconds before each trigger.
        for (;;) {
            const jack_time_t now = jack_get_time();
            const jack_time_t loud = s.lastLoud.load();
            if (loud + jack_time_t(pause * 1e6) <= now)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        s.onset.store(0);
        s.armed.store(true);
        const jack_time_t sent = jack_get_time();
        sendto(sock, message.data(), message.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        while (s.onset.load() == 0 && jack_get_time() - sent < 2000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.armed.store(false);
        const jack_time_t onset = s.onset.load();
        if (onset != 0)
            results.push_back(onset > sent ? double(onset - sent) / 1000.0 : 0.0);
    }
    jack_client_close(s.client);
    close(sock);
    if (results.empty()) {
        std::printf("osc to sound: no sound\n");
        return 0;
    }
    std::sort(results.begin(), results.end());
    const auto pct = [&](double p) {
        return results[std::min(results.size() - 1, size_t(std::lround(p / 100 * double(results.size() - 1))))];
    };
    std::printf("osc to sound: n=%zu of %d p50=%.1f ms p95=%.1f ms max=%.1f ms\n", results.size(), count, pct(50),
                pct(95), results.back());
    return 0;
}
