// A JACK server of the test's own (dummy backend, 4 capture and 4 playback ports) and a probe client
// that listens to, or plays into, the ports of other clients.
#pragma once

#include "TestSupport.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace testsupport {

class JackTestServer {
public:
    // Starts `jackd -n <unique> -d dummy -r <rate> -P 4 -C 4 -p <period>` and waits until it answers;
    // sets JACK_DEFAULT_SERVER to its name for this process.
    explicit JackTestServer(int rate = 48000, int period = 256);
    ~JackTestServer();
    bool Running() const { return m_ready; }
    const std::string &name() const { return m_name; }
    // What jackd printed, for failure messages.
    std::string Log() const;
    // Stops the server under its clients and starts it again under the same name.
    void Kill();
    bool Restart();

private:
    bool Start();
    TempDir m_dir;
    std::string m_name;
    int m_rate, m_period;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

// A client with `inputs` listening ports and `outputs` ports that play a sine of `toneHz`.
class JackProbe {
public:
    JackProbe(const std::string &server, int inputs, int outputs, float toneHz = 440.0f, float amplitude = 0.5f);
    ~JackProbe();
    bool Open() const { return m_client != nullptr; }
    bool Connect(const std::string &from, const std::string &to);
    std::string InputName(int i) const;
    std::string OutputName(int i) const;
    // Peak heard on input i since the last reset.
    float Peak(int i) const;
    void ResetPeaks();
    long Cycles() const { return m_cycles.load(); }

private:
    static int Process(unsigned frames, void *arg);
    jack_client_t *m_client = nullptr;
    std::vector<jack_port_t *> m_in, m_out;
    std::unique_ptr<std::atomic<float>[]> m_peaks;
    // Set by a reset, taken by the next cycle: a cycle that was under way keeps no peak from before it.
    std::atomic<bool> m_resetPending{false};
    std::atomic<long> m_cycles{0};
    double m_phase = 0;
    float m_tone, m_amplitude;
    unsigned m_rate = 48000;
};

// Waits until the server's graph connects `port` (a full name) to `other`, or to anything when `other` is
// empty; with `connected` false, until it no longer does. A connection changes for the clients' next
// process cycle: what a client sends before then may still go through the graph as it was.
bool WaitForJackConnection(const std::string &server, const std::string &port, const std::string &other = "",
                           bool connected = true);

} // namespace testsupport
