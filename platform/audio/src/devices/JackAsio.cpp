// The multi-channel driver (bassasio.h) over JACK. Device 0 is the server named by JACK_DEFAULT_SERVER
// (else "default"), listed whether it runs or not; Init never starts a server. Our client registers
// one port per physical port, named after it and connected to it in order. The server's rate is the
// only rate. Channel procedures run on JACK's real-time thread.
#include "Core.h"
#include "bassasio.h"

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

namespace qbaudio {

namespace {

// Each thread has its own last error: a call that fails on one thread does not change what another
// thread reads back.
thread_local int t_asioError = BASS_OK;
// -1 until the thread picks a device; Current() treats that like device 0, so a thread that never
// called Init or SetDevice can still use the open device.
thread_local int t_asioDevice = -1;

// Returns FALSE so that a BOOL function can record the error and leave in one statement. Functions
// with another failure value call this and then return their own.
BOOL AsioFail(int code)
{
    t_asioError = code;
    return FALSE;
}
BOOL AsioOk()
{
    t_asioError = BASS_OK;
    return TRUE;
}

// Frames handed to a procedure at once; longer periods are served in several calls.
constexpr size_t kChunkFrames = 2048;

// State of one port of ours. The atomics make it neither copyable nor movable, so the lists build
// it in place. Volume and level cross to the callback without a lock; the other fields change only
// while the callback is kept out or not yet active.
struct AsioChannel {
    jack_port_t *port = nullptr;
    std::string name; // the physical port it is connected to
    bool enabled = false;
    ASIOPROC *proc = nullptr;
    void *user = nullptr;
    int joinedTo = -1;        // this channel follows that one
    std::vector<int> members; // of an enabled channel: itself, then its joined channels
    std::atomic<float> volume{1.0f};
    // Peak of the last period served, after the volume was applied; not a running maximum.
    std::atomic<float> level{0.0f};
};

// What the process callback serves: rebuilt only while the callback is kept out.
struct Group {
    // One call target of the callback: the head's procedure and the channels whose samples are
    // interleaved for it. The procedure and user pointer are copies, so a change to the channel
    // takes effect only through a new plan.
    bool input;
    int head;
    std::vector<AsioChannel *> members;
    ASIOPROC *proc;
    void *user;
};

// `started` is what the caller asked for and is used under g_mutex; `running` is the gate the
// callback looks at. They differ during a pause, and after the server is lost, when `running`
// drops but `started` stays.
struct JackDevice {
    std::string server;
    const char *name = "";
    const char *driver = "";
    jack_client_t *client = nullptr;
    bool joinOrder = false;
    bool started = false;
    std::atomic<bool> running{false};
    std::atomic<int> inCallback{0};
    std::atomic<bool> dead{false};
    // Deques, because the plan keeps pointers to the channels and growing at the end does not move
    // existing elements.
    std::deque<AsioChannel> ins, outs;
    std::vector<Group> plan;
    // Interleaved samples for the procedures, sized in Init so that the callback has nothing to
    // allocate.
    std::vector<float> scratch;

    std::deque<AsioChannel> &Channels(BOOL input) { return input ? ins : outs; }
    // Null when out of range. A negative number cast to DWORD becomes huge and so is out of range
    // too.
    AsioChannel *Channel(BOOL input, DWORD channel)
    {
        auto &list = Channels(input);
        return channel < list.size() ? &list[channel] : nullptr;
    }
};

std::mutex g_mutex; // every call but the callback's
JackDevice *g_device = nullptr;

// The server is named by the environment when the device is looked at while closed. Texts handed out
// stay valid: every name ever used is kept.
JackDevice &Device()
{
    // A deque keeps its strings in place when it grows; in a vector, short texts would move and
    // the pointers handed out would dangle.
    static std::deque<std::string> texts;
    if (!g_device)
        g_device = new JackDevice; // lives for the process: the callback may outlive static destruction
    // While a client is open the names stay as they are, so a changed environment counts only
    // after the device is closed.
    if (!g_device->client) {
        const char *env = std::getenv("JACK_DEFAULT_SERVER");
        const std::string server = env && *env ? env : "default";
        // Texts are added only when the server changed, so repeated queries do not grow the list.
        // A server "studio" gives "JACK studio" and "jack:studio".
        if (server != g_device->server || !*g_device->name) {
            g_device->server = server;
            texts.push_back("JACK " + server);
            g_device->name = texts.back().c_str();
            texts.push_back("jack:" + server);
            g_device->driver = texts.back().c_str();
        }
    }
    return *g_device;
}

// The thread's device, when it is open.
JackDevice *Current()
{
    // Caller holds g_mutex. A client whose server died still counts as open here, so that Free can
    // clean it up; functions that ask libjack something check `dead` themselves.
    JackDevice &dev = Device();
    if (t_asioDevice > 0 || !dev.client)
        return nullptr;
    return &dev;
}

// Keeps the callback out while channels change; restores what ran before.
class CallbackPause {
public:
    // The gate closes first and the wait comes second. The callback counts itself in before it
    // reads the gate, so it either sees the gate closed or is waited for. A channel procedure must
    // not reach this: it would wait for its own callback to end.
    explicit CallbackPause(JackDevice &dev) : m_dev(dev), m_was(dev.running.exchange(false))
    {
        while (m_dev.inCallback.load() > 0)
            std::this_thread::yield();
    }
    // The gate reopens only if it was open before and the server is not marked dead by now.
    ~CallbackPause() { m_dev.running = m_was && !m_dev.dead.load(); }

private:
    JackDevice &m_dev;
    bool m_was;
};

// Called with the callback kept out. Allocates.
void RebuildPlan(JackDevice &dev)
{
    // Makes one group per enabled channel that has a procedure; joined channels get none of their
    // own and are served through their head. With output 1 joined to output 0 there is one group,
    // head 0 with members 0 and 1, and its procedure fills stereo frames.
    dev.plan.clear();
    for (BOOL input : {TRUE, FALSE}) {
        auto &list = dev.Channels(input);
        for (size_t i = 0; i < list.size(); ++i) {
            AsioChannel &c = list[i];
            if (!c.enabled || !c.proc)
                continue;
            Group g{bool(input), int(i), {}, c.proc, c.user};
            // Numbers become pointers here, so the callback needs no lookup. They hold until the
            // channel lists are cleared.
            for (int m : c.members)
                if (m >= 0 && size_t(m) < list.size())
                    g.members.push_back(&list[size_t(m)]);
            dev.plan.push_back(std::move(g));
        }
    }
}

// A joined channel has no procedure and is not enabled itself; it counts as active through its
// head. Looks one step up only.
bool HeadEnabled(JackDevice &dev, BOOL input, const AsioChannel &c)
{
    if (c.enabled)
        return true;
    if (c.joinedTo < 0)
        return false;
    const AsioChannel *head = dev.Channel(input, DWORD(c.joinedTo));
    return head && head->enabled;
}

// Real-time: no allocation, no lock.
int Process(jack_nframes_t frames, void *arg)
{
    auto &dev = *static_cast<JackDevice *>(arg);
    // Must come before `running` is read: whoever closes the gate then waits for this count to
    // reach zero before touching plan or channels.
    dev.inCallback.fetch_add(1);
    SetRealtimeThread(true);
    // Every output starts as silence, even when stopped, because JACK does not clear the buffers;
    // outputs that no group serves would otherwise play leftovers.
    for (AsioChannel &c : dev.outs)
        if (c.port)
            std::memset(jack_port_get_buffer(c.port, frames), 0, frames * sizeof(float));
    if (dev.running.load()) {
        for (Group &g : dev.plan) {
            const size_t k = g.members.size();
            float *buffers[kMaxChannels * 4];
            // The arrays are of fixed size on the stack, so the number of members served is capped
            // to fit them.
            const size_t count = std::min(k, sizeof(buffers) / sizeof(buffers[0]));
            for (size_t m = 0; m < count; ++m)
                buffers[m] = static_cast<float *>(jack_port_get_buffer(g.members[m]->port, frames));
            float peaks[kMaxChannels * 4] = {};
            // Frames per call such that all members fit into scratch. With 8 outputs scratch holds
            // 2048 * 8 = 16384 floats; a stereo group could take 8192 frames and is held to 2048,
            // so a period of 4096 frames makes two calls. The lower bound of 1 keeps the loop
            // advancing.
            const size_t chunk =
                std::max<size_t>(1, std::min(kChunkFrames, dev.scratch.size() / std::max<size_t>(count, 1)));
            for (size_t done = 0; done < frames;) {
                const size_t n = std::min<size_t>(frames - done, chunk);
                float *s = dev.scratch.data();
                // The procedure counts in bytes over all members: 1024 stereo frames are 1024 * 2
                // * 4 = 8192.
                const DWORD bytes = DWORD(n * count * sizeof(float));
                if (g.input) {
                    for (size_t m = 0; m < count; ++m) {
                        const float vol = g.members[m]->volume.load(std::memory_order_relaxed);
                        for (size_t i = 0; i < n; ++i) {
                            const float v = buffers[m][done + i] * vol;
                            // Member m of frame i lies at i * count + m: in stereo, frame 3 of the
                            // second member is at index 7. The volume is applied before the
                            // procedure sees the samples.
                            s[i * count + m] = v;
                            peaks[m] = std::max(peaks[m], std::fabs(v));
                        }
                    }
                    g.proc(TRUE, DWORD(g.head), s, bytes, g.user);
                } else {
                    DWORD got = g.proc(FALSE, DWORD(g.head), s, bytes, g.user);
                    // A return value above the buffer size counts as a full buffer.
                    got = std::min(got, bytes);
                    // What the procedure did not fill becomes silence, as scratch still holds
                    // samples of an earlier chunk or group. If 4096 of 8192 bytes come back in
                    // stereo, frames 512 to 1023 are silent.
                    std::memset(reinterpret_cast<char *>(s) + got, 0, bytes - got);
                    for (size_t m = 0; m < count; ++m) {
                        const float vol = g.members[m]->volume.load(std::memory_order_relaxed);
                        for (size_t i = 0; i < n; ++i) {
                            const float v = s[i * count + m] * vol;
                            buffers[m][done + i] = v;
                            peaks[m] = std::max(peaks[m], std::fabs(v));
                        }
                    }
                }
                done += n;
            }
            // Stored once per period, so a reader gets the peak over all its chunks and not just
            // the last one.
            for (size_t m = 0; m < count; ++m)
                g.members[m]->level.store(peaks[m], std::memory_order_relaxed);
        }
    }
    // Has to stay the last access to the device's state: from here on a waiting thread may change
    // the plan or clear the channels.
    dev.inCallback.fetch_sub(1);
    return 0;
}

// Called by JACK when the server goes away, on a thread of its choosing and without g_mutex. It
// therefore only sets flags; the client and its channels stay until Free or the next Init drops
// them.
void Shutdown(void *arg)
{
    auto &dev = *static_cast<JackDevice *>(arg);
    dev.dead = true;
    dev.running = false;
}

// Replaces libjack's own message handlers, which would print to the console, for instance each
// time no server is running.
void Quiet(const char *) {}

// Caller holds g_mutex. The order matters: gate closed, callback out, client deactivated, and only
// then the plan and the channels it points to are cleared. The server name and texts stay, so the
// device can still be listed.
void CloseClient(JackDevice &dev)
{
    dev.running = false;
    while (dev.inCallback.load() > 0)
        std::this_thread::yield();
    // A client whose server died is dropped, not closed: libjack's own threads may already have freed it
    // while winding down, and closing it then crashed in jack_client_close (about 1 run in 25 under load).
    if (dev.client && !dev.dead) {
        jack_deactivate(dev.client);
        jack_client_close(dev.client);
    }
    dev.client = nullptr;
    dev.started = false;
    dev.plan.clear();
    dev.ins.clear();
    dev.outs.clear();
}

// Registers one port of ours per physical port of `flags` and remembers what to connect.
void AddPorts(JackDevice &dev, BOOL input)
{
    // Directions are seen from the port's side: a physical capture port puts samples out, so it
    // has the output flag and is paired with an input port of ours. Playback is the reverse.
    const unsigned long physicalFlags = JackPortIsPhysical | (input ? JackPortIsOutput : JackPortIsInput);
    const char **ports = jack_get_ports(dev.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, physicalFlags);
    if (!ports)
        return;
    for (size_t i = 0; ports[i]; ++i) {
        const std::string full = ports[i];
        const size_t colon = full.find(':');
        // Port names are "client:port"; ours takes the part after the first colon, so
        // "system:playback_1" becomes "playback_1".
        const std::string shortName = colon == std::string::npos ? full : full.substr(colon + 1);
        jack_port_t *port = jack_port_register(dev.client, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        // A port that cannot be registered, for example because its short name is already taken in
        // our client, gets no channel, and the later ones move up by one number.
        if (!port)
            continue;
        dev.Channels(input).emplace_back();
        AsioChannel &c = dev.Channels(input).back();
        c.port = port;
        c.name = full;
    }
    jack_free(ports);
}

// Needs an activated client, as JACK refuses connections for an inactive one. The source comes
// first in each call: our port for outputs, the physical port for inputs.
void ConnectPorts(JackDevice &dev)
{
    for (AsioChannel &c : dev.outs)
        jack_connect(dev.client, jack_port_name(c.port), c.name.c_str());
    for (AsioChannel &c : dev.ins)
        jack_connect(dev.client, c.name.c_str(), jack_port_name(c.port));
}

} // namespace

} // namespace qbaudio

using namespace qbaudio;

int BASS_ASIO_ErrorGetCode(void)
{
    return t_asioError;
}

// A null `info` only tests the number. Since 0 is the only device, counting up from 0 ends at 1.
BOOL BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO *info)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device != 0)
        return AsioFail(BASS_ERROR_DEVICE);
    JackDevice &dev = Device();
    if (info) {
        info->name = dev.name;
        info->driver = dev.driver;
    }
    return AsioOk();
}

// Opens the client and makes its channels, all disabled; no procedure runs before ChannelEnable
// and Start. The ports are registered before activation, so the callback does not see the lists
// while they grow.
BOOL BASS_ASIO_Init(int device, DWORD flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device == -1)
        device = 0;
    if (device != 0)
        return AsioFail(BASS_ERROR_DEVICE);
    JackDevice &dev = Device();
    if (dev.client) {
        if (!dev.dead)
            return AsioFail(BASS_ERROR_ALREADY);
        // The server went away: its channels are gone with it, so this opens afresh.
        CloseClient(dev);
    }
    // Set before the client is opened, so that a failing attempt is quiet as well.
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    jack_status_t status;
    jack_client_t *client =
        jack_client_open("quenbar", jack_options_t(JackNoStartServer | JackServerName), &status, dev.server.c_str());
    if (!client)
        return AsioFail(BASS_ERROR_DRIVER);
    // AddPorts and CloseClient work on the client stored in the device, so it is set before either
    // can run.
    dev.client = client;
    dev.dead = false;
    dev.started = false;
    dev.joinOrder = (flags & BASS_ASIO_JOINORDER) != 0;
    AddPorts(dev, TRUE);
    AddPorts(dev, FALSE);
    // Sized for the widest possible group, all channels of one side: 2 inputs and 8 outputs give
    // 2048 * 8 floats.
    dev.scratch.assign(kChunkFrames * std::max<size_t>({dev.ins.size(), dev.outs.size(), 2}), 0.0f);
    // Both callbacks have to be set before activation. The device they are given lives as long as
    // the process.
    jack_set_process_callback(client, &Process, &dev);
    jack_on_shutdown(client, &Shutdown, &dev);
    if (jack_activate(client) != 0) {
        CloseClient(dev);
        return AsioFail(BASS_ERROR_START);
    }
    ConnectPorts(dev);
    t_asioDevice = 0;
    return AsioOk();
}

BOOL BASS_ASIO_Free(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    CloseClient(*dev);
    return AsioOk();
}

BOOL BASS_ASIO_SetDevice(DWORD device)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device != 0)
        return AsioFail(BASS_ERROR_DEVICE);
    if (!Device().client)
        return AsioFail(BASS_ERROR_INIT);
    t_asioDevice = 0;
    return AsioOk();
}

DWORD BASS_ASIO_GetDevice(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The failure value is -1 and not AsioFail's FALSE, which would read as device 0.
    if (!Current())
        return AsioFail(BASS_ERROR_INIT), DWORD(-1);
    AsioOk();
    return 0;
}

BOOL BASS_ASIO_GetInfo(BASS_ASIO_INFO *info)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    if (!info)
        return AsioFail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    std::snprintf(info->name, sizeof(info->name), "%s", dev->name);
    info->version = 2;
    info->inputs = DWORD(dev->ins.size());
    info->outputs = DWORD(dev->outs.size());
    // The client is not asked once its server is gone; the period then reads as 0. Otherwise
    // minimum, maximum and preferred size are all the server's current period.
    const DWORD period = dev->dead ? 0 : jack_get_buffer_size(dev->client);
    info->bufmin = info->bufmax = info->bufpref = period;
    info->bufgran = 0;
    return AsioOk();
}

namespace {
// Caller holds g_mutex and has an open client. 0 stands for a server that is gone.
double ServerRate(JackDevice &dev)
{
    return dev.dead ? 0.0 : double(jack_get_sample_rate(dev.client));
}
} // namespace

BOOL BASS_ASIO_CheckRate(double rate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    // Comparing exactly is right here: the server's rate is a whole number, which a double holds
    // without rounding.
    return rate == ServerRate(*dev) ? AsioOk() : AsioFail(BASS_ERROR_NOTAVAIL);
}

double BASS_ASIO_GetRate(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev) {
        AsioFail(BASS_ERROR_INIT);
        return -1.0;
    }
    AsioOk();
    return ServerRate(*dev);
}

BOOL BASS_ASIO_SetRate(double rate)
{
    // Succeeds only for the rate the server already has and changes nothing. The lock is taken
    // inside CheckRate; taking it here as well would deadlock, as g_mutex is not recursive.
    return BASS_ASIO_CheckRate(rate);
}

BOOL BASS_ASIO_ControlPanel(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Current())
        return AsioFail(BASS_ERROR_INIT);
    return AsioFail(BASS_ERROR_NOTAVAIL);
}

// Neither argument has an effect: the server decides the period, and the procedures run on JACK's
// thread.
BOOL BASS_ASIO_Start(DWORD, DWORD)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    if (dev->started)
        return AsioFail(BASS_ERROR_ALREADY);
    if (dev->dead)
        return AsioFail(BASS_ERROR_DRIVER);
    const auto enabled = [](const std::deque<AsioChannel> &list) {
        return std::any_of(list.begin(), list.end(), [](const AsioChannel &c) { return c.enabled; });
    };
    if (!enabled(dev->ins) && !enabled(dev->outs))
        return AsioFail(BASS_ERROR_NOCHAN);
    {
        // The pause has to end before `running` is set below: its destructor puts back the earlier
        // value, false, and would undo the start.
        CallbackPause pause(*dev);
        RebuildPlan(*dev);
    }
    dev->started = true;
    dev->running = true;
    return AsioOk();
}

BOOL BASS_ASIO_Stop(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    if (!dev->started)
        return AsioFail(BASS_ERROR_START);
    dev->started = false;
    // Once this returns, no procedure of the device runs until the next start.
    dev->running = false;
    while (dev->inCallback.load() > 0)
        std::this_thread::yield();
    return AsioOk();
}

BOOL BASS_ASIO_IsStarted(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    AsioOk();
    return dev->started ? TRUE : FALSE;
}

namespace {
// Looks a channel of the current device up, setting the error when there is none.
AsioChannel *FindChannel(JackDevice *&dev, BOOL input, DWORD channel)
{
    // Caller holds g_mutex. `dev` is null when no device is open. On success the error code is
    // left alone, so callers still set it with AsioOk or AsioFail.
    dev = Current();
    if (!dev) {
        AsioFail(BASS_ERROR_INIT);
        return nullptr;
    }
    AsioChannel *c = dev->Channel(input, channel);
    if (!c)
        AsioFail(BASS_ERROR_ILLPARAM);
    return c;
}

// Keeps members and plan in step after a channel change; the callback is kept out.
void Reorganise(JackDevice &dev, BOOL input)
{
    // Member lists are derived afresh from `enabled` and `joinedTo`. The head enters its own list
    // first, so its sample leads each frame; the others follow by number, whatever order they were
    // joined in. Joining 2 and then 1 to head 0 gives 0, 1, 2; joining 0 to head 1 gives 1, 0.
    auto &list = dev.Channels(input);
    for (auto &c : list)
        c.members.clear();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].enabled)
            list[i].members.push_back(int(i));
    // Joined channels follow their head by number.
    std::vector<std::pair<int, int>> joins; // (head, channel)
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].joinedTo >= 0)
            joins.emplace_back(list[i].joinedTo, int(i));
    // A join to a head that is not enabled is kept but not served; it takes effect once the head
    // is enabled, so joining may come before enabling.
    for (auto &[head, channel] : joins)
        if (list[size_t(head)].enabled)
            list[size_t(head)].members.push_back(channel);
    // While stopped the plan may be out of date; Start rebuilds it before the callback reads it.
    if (dev.started)
        RebuildPlan(dev);
}
} // namespace

BOOL BASS_ASIO_ChannelGetInfo(BOOL input, DWORD channel, BASS_ASIO_CHANNELINFO *info)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    AsioChannel *c = FindChannel(dev, input, channel);
    if (!c)
        return FALSE;
    if (!info)
        return AsioFail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    info->group = 0;
    info->format = BASS_ASIO_FORMAT_FLOAT;
    std::snprintf(info->name, sizeof(info->name), "%s", c->name.c_str());
    return AsioOk();
}

// A null procedure disables the channel. Enabling one that is already enabled swaps its procedure
// and keeps the channels joined to it.
BOOL BASS_ASIO_ChannelEnable(BOOL input, DWORD channel, ASIOPROC *proc, void *user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    AsioChannel *c = FindChannel(dev, input, channel);
    if (!c)
        return FALSE;
    CallbackPause pause(*dev);
    c->enabled = proc != nullptr;
    c->proc = proc;
    c->user = user;
    if (c->enabled) {
        // A channel with a procedure of its own is a head and cannot follow another one.
        c->joinedTo = -1;
    } else {
        // Channels joined to a disabled channel are let go with it.
        for (auto &other : dev->Channels(input))
            if (other.joinedTo == int(channel))
                other.joinedTo = -1;
    }
    Reorganise(*dev, input);
    return AsioOk();
}

// A negative `channel2` undoes the join. The arguments are checked before the callback is paused,
// so a refused call changes nothing and does not interrupt the sound.
BOOL BASS_ASIO_ChannelJoin(BOOL input, DWORD channel, int channel2)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    AsioChannel *c = FindChannel(dev, input, channel);
    if (!c)
        return FALSE;
    if (channel2 >= 0) {
        AsioChannel *head = dev->Channel(input, DWORD(channel2));
        if (!head || DWORD(channel2) == channel)
            return AsioFail(BASS_ERROR_ILLPARAM);
        // Joining to a channel that itself follows another goes to that one's head: with 1 joined
        // to 0, joining 2 to 1 makes 2 follow 0.
        if (head->joinedTo >= 0)
            channel2 = head->joinedTo;
    }
    CallbackPause pause(*dev);
    c->joinedTo = channel2 < 0 ? -1 : channel2;
    if (c->joinedTo >= 0) {
        c->enabled = false;
        c->proc = nullptr;
    }
    Reorganise(*dev, input);
    return AsioOk();
}

// A negative `channel` resets all channels of the side. The flags act independently: resetting
// ENABLE alone keeps the joins, and resetting JOIN lets go only of the channel's own join, not of
// those that follow it.
BOOL BASS_ASIO_ChannelReset(BOOL input, int channel, DWORD flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev = Current();
    if (!dev)
        return AsioFail(BASS_ERROR_INIT);
    auto &list = dev->Channels(input);
    if (channel >= 0 && size_t(channel) >= list.size())
        return AsioFail(BASS_ERROR_ILLPARAM);
    CallbackPause pause(*dev);
    for (size_t i = 0; i < list.size(); ++i) {
        if (channel >= 0 && size_t(channel) != i)
            continue;
        AsioChannel &c = list[i];
        if (flags & BASS_ASIO_RESET_ENABLE) {
            c.enabled = false;
            c.proc = nullptr;
            c.user = nullptr;
        }
        if (flags & BASS_ASIO_RESET_JOIN)
            c.joinedTo = -1;
        if (flags & BASS_ASIO_RESET_VOLUME)
            c.volume = 1.0f;
    }
    Reorganise(*dev, input);
    return AsioOk();
}

DWORD BASS_ASIO_ChannelIsActive(BOOL input, DWORD channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    AsioChannel *c = FindChannel(dev, input, channel);
    // An unknown channel also reads as disabled; the error code tells the two cases apart.
    if (!c)
        return BASS_ASIO_ACTIVE_DISABLED;
    AsioOk();
    return HeadEnabled(*dev, input, *c) ? BASS_ASIO_ACTIVE_ENABLED : BASS_ASIO_ACTIVE_DISABLED;
}

BOOL BASS_ASIO_ChannelSetFormat(BOOL input, DWORD channel, DWORD format)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    if (!FindChannel(dev, input, channel))
        return FALSE;
    // JACK's samples are floats and are passed on without conversion, so no other format is
    // accepted.
    return format == BASS_ASIO_FORMAT_FLOAT ? AsioOk() : AsioFail(BASS_ERROR_FORMAT);
}

DWORD BASS_ASIO_ChannelGetFormat(BOOL input, DWORD channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    if (!FindChannel(dev, input, channel))
        return DWORD(-1);
    AsioOk();
    return BASS_ASIO_FORMAT_FLOAT;
}

BOOL BASS_ASIO_ChannelSetRate(BOOL input, DWORD channel, double rate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    if (!FindChannel(dev, input, channel))
        return FALSE;
    // 0 is accepted as no particular rate. Nothing resamples here, so any other value must be the
    // server's rate.
    return rate == 0 || rate == ServerRate(*dev) ? AsioOk() : AsioFail(BASS_ERROR_NOTAVAIL);
}

double BASS_ASIO_ChannelGetRate(BOOL input, DWORD channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    if (!FindChannel(dev, input, channel))
        return -1.0;
    AsioOk();
    return ServerRate(*dev);
}

BOOL BASS_ASIO_ChannelSetVolume(BOOL input, int channel, float volume)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    // The second test catches NaN, which is not below 0, as well as infinity. Values above 1 are
    // accepted and amplify.
    if (volume < 0 || !std::isfinite(volume))
        return AsioFail(BASS_ERROR_ILLPARAM);
    if (channel == -1) { // no master volume: accepted, as there is nothing to set
        if (!Current())
            return AsioFail(BASS_ERROR_INIT);
        return AsioOk();
    }
    // A negative number other than -1 turns into a huge DWORD, is not found and sets the parameter
    // error.
    AsioChannel *c = FindChannel(dev, input, DWORD(channel));
    if (!c || channel < 0)
        return FALSE;
    // Needs no pause: the callback reads the volume anew for each chunk.
    c->volume.store(volume);
    return AsioOk();
}

float BASS_ASIO_ChannelGetVolume(BOOL input, int channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    if (channel == -1)
        return Current() ? (AsioOk(), 1.0f) : (AsioFail(BASS_ERROR_INIT), -1.0f);
    AsioChannel *c = FindChannel(dev, input, DWORD(channel));
    if (!c || channel < 0)
        return -1.0f;
    AsioOk();
    return c->volume.load();
}

float BASS_ASIO_ChannelGetLevel(BOOL input, DWORD channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    JackDevice *dev;
    AsioChannel *c = FindChannel(dev, input, channel);
    if (!c)
        return -1.0f;
    // While stopped or not served, `level` would still hold the peak of the last period played, so
    // an error is returned instead.
    if (!dev->started || !HeadEnabled(*dev, input, *c)) {
        AsioFail(BASS_ERROR_START);
        return -1.0f;
    }
    AsioOk();
    return c->level.load(std::memory_order_relaxed);
}
