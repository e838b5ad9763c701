/*
 * Runs a jackd process with the dummy driver under a name of its own and offers a probe client to
 * look at and feed its graph. Start launches the server and waits until a trial client can open. A
 * JackProbe then registers its ports, and JACK calls Process on it each cycle to measure input
 * peaks and write a sine to the outputs. Peaks pass between that thread and the test through
 * atomics.
 */
#include "JackTestServer.h"

#include <jack/jack.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace testsupport {

namespace {

// JACK binds a client's socket in /dev/shm under the client's name alone, whatever its server: two clients of
// one name opening at once on two servers (tests running side by side) take each other's socket, and one of
// them fails to open. The clients of the tests carry the process id.
std::string ClientName(const std::string &base)
{
    return base + "-" + std::to_string(getpid());
}

} // namespace

// The process id and a counter keep server names apart between processes and within one. The
// environment is set before launching, so clients of this process that name no server reach this
// one. A server that does not come up leaves m_ready false and throws nothing.
JackTestServer::JackTestServer(int rate, int period) : m_rate(rate), m_period(period)
{
    static std::atomic<int> counter{0};
    m_name = "qbtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    Start();
}

JackTestServer::~JackTestServer()
{
    if (m_process)
        m_process->Stop(SIGTERM, std::chrono::seconds(5));
}

bool JackTestServer::Start()
{
    // A separate step because the wait below may have to launch again when the machine has no free
    // server slot.
    const auto launch = [&] {
        m_process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "-n", m_name, "-d", "dummy", "-r",
                                     std::to_string(m_rate), "-p", std::to_string(m_period), "-P", "4", "-C", "4"},
            Environment{{"JACK_NO_AUDIO_RESERVATION", "1"}}, m_dir.path());
    };
    launch();
    // JACK allows a few servers per machine; other test runs may hold them for a while.
    m_ready = WaitFor(
        [&] {
            // Only a lack of slots leads to a new launch; after any other exit the wait runs on to
            // its time limit.
            if (!m_process->Running()) {
                if (Log().find("Too many servers") != std::string::npos)
                    launch();
                return false;
            }
            jack_status_t status;
            // Opening a client proves that the server answers, which a running process alone does
            // not. JackNoStartServer keeps the library from starting a server of its own.
            jack_client_t *c =
                jack_client_open(ClientName("qbtest-wait").c_str(), jack_options_t(JackNoStartServer | JackServerName),
                                 &status, m_name.c_str());
            if (!c)
                return false;
            jack_client_close(c);
            return true;
        },
        std::chrono::seconds(90));
    return m_ready;
}

std::string JackTestServer::Log() const
{
    return ReadFile(m_dir / "stdout.txt") + ReadFile(m_dir / "stderr.txt");
}

void JackTestServer::Kill()
{
    // A terminated server gives its slot back to the machine's server registry; a killed one may not.
    if (m_process)
        m_process->Stop(SIGTERM, std::chrono::seconds(10));
    m_ready = false;
}

// Name, rate and period stay the same, so clients can find the server again under the name they
// used.
bool JackTestServer::Restart()
{
    Kill();
    return Start();
}

// The peak array has at least one element even without inputs, so Peak(0) is valid for an
// output-only probe.
JackProbe::JackProbe(const std::string &server, int inputs, int outputs, float toneHz, float amplitude)
    : m_peaks(new std::atomic<float>[size_t(std::max(inputs, 1))]), m_tone(toneHz), m_amplitude(amplitude)
{
    // The peaks get their start value before the callback can read them.
    for (int i = 0; i < std::max(inputs, 1); ++i)
        m_peaks[size_t(i)] = 0.0f;
    jack_status_t status;
    m_client = jack_client_open(ClientName("probe").c_str(), jack_options_t(JackNoStartServer | JackServerName),
                                &status, server.c_str());
    // The probe stays usable without a client: Connect returns false and the port names are empty.
    if (!m_client)
        return;
    m_rate = jack_get_sample_rate(m_client);
    for (int i = 0; i < inputs; ++i)
        m_in.push_back(jack_port_register(m_client, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0));
    for (int i = 0; i < outputs; ++i)
        m_out.push_back(jack_port_register(m_client, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0));
    // Ports and rate must be in place by now, because Process reads them without a lock once the
    // client is active.
    jack_set_process_callback(m_client, &JackProbe::Process, this);
    jack_activate(m_client);
}

JackProbe::~JackProbe()
{
    if (m_client) {
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
}

// Runs on JACK's own thread, so it shares only atomics with a test that is running and keeps the
// phase to itself.
int JackProbe::Process(unsigned frames, void *arg)
{
    auto *self = static_cast<JackProbe *>(arg);
    // Taking the flag once per cycle resets all inputs together and clears the request in the same
    // step.
    const bool reset = self->m_resetPending.exchange(false);
    for (size_t p = 0; p < self->m_in.size(); ++p) {
        const auto *in = static_cast<const float *>(jack_port_get_buffer(self->m_in[p], frames));
        float peak = reset ? 0.0f : self->m_peaks[p].load();
        for (unsigned i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(in[i]));
        self->m_peaks[p].store(peak);
    }
    // The phase step per sample: a 1000 Hz tone at 48000 Hz moves by about 0.131.
    const double step = 2 * M_PI * self->m_tone / self->m_rate;
    for (jack_port_t *port : self->m_out) {
        auto *out = static_cast<float *>(jack_port_get_buffer(port, frames));
        for (unsigned i = 0; i < frames; ++i)
            out[i] = self->m_amplitude * float(std::sin(self->m_phase + step * i));
    }
    // Moved once after all outputs, so every port carries the same wave and the next period joins
    // without a jump. The remainder keeps the phase small and the sine exact over long runs.
    self->m_phase = std::fmod(self->m_phase + step * frames, 2 * M_PI);
    self->m_cycles++;
    return 0;
}

// Takes full port names of the form client:port. A connection that already exists also gives
// false, since jack_connect reports it with a nonzero code.
bool JackProbe::Connect(const std::string &from, const std::string &to)
{
    return m_client && jack_connect(m_client, from.c_str(), to.c_str()) == 0;
}

// The index counts from 0 but the port names from 1, so InputName(0) is the port ending in "in_1".
std::string JackProbe::InputName(int i) const
{
    return m_client ? jack_port_name(m_in[size_t(i)]) : "";
}

std::string JackProbe::OutputName(int i) const
{
    return m_client ? jack_port_name(m_out[size_t(i)]) : "";
}

float JackProbe::Peak(int i) const
{
    return m_peaks[size_t(i)].load();
}

void JackProbe::ResetPeaks()
{
    // Process may already have loaded an old peak and store it after the zeros below. The flag
    // makes the following cycle start from zero, so an old peak does not survive for good.
    m_resetPending = true;
    for (size_t i = 0; i < std::max<size_t>(m_in.size(), 1); ++i)
        m_peaks[i] = 0.0f;
}

// An empty "other" asks for any connection at all. A failed client open returns false even when
// waiting for a disconnect.
bool WaitForJackConnection(const std::string &server, const std::string &port, const std::string &other, bool connected)
{
    jack_status_t status{};
    jack_client_t *client =
        jack_client_open(ClientName("Quenbar test graph").c_str(), jack_options_t(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (!client)
        return false;
    // The clients' view of the graph is the one their process cycles run with.
    const bool reached = WaitFor([&] {
        jack_port_t *p = jack_port_by_name(client, port.c_str());
        // A port that does not exist counts as not connected, so waiting for a disconnect also
        // succeeds when its client has left.
        if (!p)
            return !connected;
        const bool is = other.empty() ? jack_port_connected(p) > 0 : jack_port_connected_to(p, other.c_str()) != 0;
        return is == connected;
    });
    jack_client_close(client);
    return reached;
}

} // namespace testsupport
