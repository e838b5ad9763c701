// The reference for trigger latency on a sound server: a client that plays a 0.3 s click of 880 Hz as a
// stream of its own for each OSC message it gets on 127.0.0.1:PORT, as a sound-effect player does: the
// server's default buffering, the whole click written at once and started without waiting for more.
//   click_client PORT
#include <pulse/pulseaudio.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 48000;

void Drained(pa_stream *stream, int, void *)
{
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void Play(pa_context *context, const std::vector<float> &click)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_stream *stream = pa_stream_new(context, "click", &spec, nullptr);
    if (!stream)
        return;
    pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream *s, void *data) {
            if (pa_stream_get_state(s) != PA_STREAM_READY)
                return;
            const auto *c = static_cast<const std::vector<float> *>(data);
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_write(s, c->data(), c->size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            pa_operation_unref(pa_stream_trigger(s, nullptr, nullptr));
            pa_operation_unref(pa_stream_drain(s, &Drained, nullptr));
        },
        const_cast<std::vector<float> *>(&click));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    std::vector<float> click(size_t(kRate * 0.3) * 2);
    for (size_t i = 0; i < click.size() / 2; ++i)
        click[2 * i] = click[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 880.0 * double(i) / kRate));
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "click client");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_start(loop);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(std::atoi(argv[1])));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        std::perror("bind");
        return 1;
    }
    char buffer[512];
    while (recv(sock, buffer, sizeof buffer, 0) >= 0) {
        pa_threaded_mainloop_lock(loop);
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            Play(context, click);
        pa_threaded_mainloop_unlock(loop);
    }
    return 0;
}
