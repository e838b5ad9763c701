// Late changes: where a change of a mixer input may wait to be made in the past of a device's queue, and
// the engine-wide facts the devices decide it by (see LatePlan).
#include "devices/Device.h"
#include "graph/Nodes.h"
#include "qbaudio_testing.h"
#include "timeline/EffectReplay.h"
#include "timeline/Heard.h"
#include "timeline/Rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace qbaudio {

namespace {
std::atomic<double> g_lastMixChange{-1e9};
std::atomic<bool> g_lateOnDecodeChannels{false};
// The last change that could not wait made by this thread: when, and how long the thread had waited to run by then.
thread_local double t_mixChangeAt = -1e9;
thread_local double t_mixChangeWaited = -1;

// Seconds the calling thread was ready to run but waited for others, in all; -1 where that is not known.
double WaitedToRun()
{
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[96];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2)
        return -1;
    return double(waited) / 1e9;
}

// Whether every way up from `node` ends at a device that writes its queue again, with nothing on the way
// that a correction would miss.
bool WaysEndAtRewritingDevices(const NodePtr &node, int depth)
{
    if (depth > 16)
        return false;
    std::shared_ptr<MixerInput> input;
    NodePtr mixer;
    std::shared_ptr<SplitShared> shared;
    int device = 0;
    {
        std::lock_guard lock(node->mutex);
        // Effects that cannot be set back (a plug-in) cannot go through a change again.
        if (!node->effects.empty() && !(node->effectReplay && node->effectReplay->Possible()))
            return false;
        // A mixer that may end does not give every frame to every input.
        if (node->kind == NodeKind::Mixer && !(node->flags & BASS_MIXER_NONSTOP))
            return false;
        input = node->input;
        mixer = node->mixer.lock();
        shared = node->splitShared;
        device = node->device;
    }
    size_t ways = 0;
    if (input && (input->flags & kDeviceInput)) {
        const auto out = Devices::Get().Output(device);
        if (!out || !out->server || !out->server->CanRewrite())
            return false;
        ++ways;
    } else if (input && mixer) {
        if (!WaysEndAtRewritingDevices(mixer, depth + 1))
            return false;
        ++ways;
    }
    if (shared) {
        std::vector<NodePtr> splits;
        {
            std::lock_guard lock(shared->mutex);
            for (const auto &split : shared->splits)
                if (NodePtr alive = split.lock())
                    splits.push_back(alive);
        }
        for (const NodePtr &split : splits) {
            if (!WaysEndAtRewritingDevices(split, depth + 1))
                return false;
            ++ways;
        }
    }
    // Pulled by nobody but BASS_ChannelGetData.
    if (ways == 0)
        return g_lateOnDecodeChannels.load() && node->kind == NodeKind::Mixer;
    return true;
}
} // namespace

bool LatePlan::WaitsBelow(Node &node, size_t frames) const
{
    LatePlan find;
    find.queuedSeconds = queuedSeconds;
    find.heard = heard;
    node.Late(nullptr, frames, find);
    return find.waiting > 0;
}

float *LatePlan::Scratch(size_t samples)
{
    if (!arena || samples > arenaSize - used)
        return nullptr;
    float *buffer = arena + used;
    used += samples;
    std::fill(buffer, buffer + samples, 0.0f);
    return buffer;
}

bool ChangesComeThrough(const Node &node)
{
    return node.kind == NodeKind::Mixer || node.kind == NodeKind::Split;
}

bool LateChangePossible(const NodePtr &mixer)
{
    return mixer && mixer->kind == NodeKind::Mixer && WaysEndAtRewritingDevices(mixer, 0);
}

void NoteMixChange()
{
    const double now = SteadySeconds();
    g_lastMixChange.store(now);
    if (InRealtimeThread())
        return;
    t_mixChangeAt = now;
    t_mixChangeWaited = WaitedToRun();
}

bool JustAfterMixChange()
{
    const double now = SteadySeconds();
    if (now - LastMixChange() < kLateChangeGapSeconds)
        return true;
    // This thread made one a moment ago and was held up since (others ran in its place): that time does not part
    // the two.
    if (InRealtimeThread() || t_mixChangeWaited < 0 || now - t_mixChangeAt >= kLateHorizonSeconds)
        return false;
    const double waited = WaitedToRun();
    return waited >= 0 && now - t_mixChangeAt - (waited - t_mixChangeWaited) < kLateChangeGapSeconds;
}

double LastMixChange()
{
    return g_lastMixChange.load();
}

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SetLateChangeOnDecodeChannels(bool on)
{
    g_lateOnDecodeChannels.store(on);
}

} // namespace qbaudio

extern "C" void QBAUDIO_SetLateChangeOnDecodeChannels(BOOL on)
{
    qbaudio::SetLateChangeOnDecodeChannels(on != FALSE);
}

extern "C" BOOL QBAUDIO_MakeLate(DWORD handle, void *buffer, DWORD length)
{
    using namespace qbaudio;
    NodePtr node = FindNode(handle);
    if (!node || node->kind != NodeKind::Mixer || !buffer)
        return FALSE;
    // As a device keeps one for its mixer (the keeper outlives them).
    static const bool keeper = (StartHistoryKeeper(), true);
    (void)keeper;
    static std::mutex mutex;
    static std::map<DWORD, QueueRewrite> rewrites;
    std::lock_guard lock(mutex);
    const size_t asked = length / sizeof(float) / size_t(node->chans);
    size_t frames = asked;
    float *late = nullptr;
    QueueRewrite &rewrite = rewrites[handle];
    QueueRewrite::Outcome made = rewrite.Make(static_cast<MixerNode &>(*node), frames, CurrentHeard(), late);
    // Its scratch is made by the keeper, as a device's is.
    for (int tries = 0; made == QueueRewrite::Outcome::Wait && rewrite.WaitedForScratch() && tries < 100; ++tries) {
        WaitForHistoryKeeper();
        frames = asked;
        made = rewrite.Make(static_cast<MixerNode &>(*node), frames, CurrentHeard(), late);
    }
    if (made != QueueRewrite::Outcome::Made)
        return FALSE;
    float *out = static_cast<float *>(buffer) + (asked - frames) * size_t(node->chans);
    std::copy(late, late + frames * size_t(node->chans), out);
    return TRUE;
}

extern "C" QWORD QBAUDIO_ChangeHistoryBytes(DWORD handle)
{
    using namespace qbaudio;
    NodePtr node = FindNode(handle);
    if (!node)
        return 0;
    std::lock_guard lock(node->mutex);
    QWORD bytes = node->effectReplay ? node->effectReplay->Bytes() : 0;
    if (node->kind == NodeKind::Mixer)
        for (const auto &input : static_cast<MixerNode &>(*node).inputs)
            bytes += input->HistoryBytes();
    return bytes;
}

extern "C" BOOL QBAUDIO_MakeLateHeardIn(DWORD handle, void *buffer, DWORD length, double heardIn)
{
    using namespace qbaudio;
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    HeardScope heard(SteadySeconds() + heardIn, 1.0 / node->rate);
    return QBAUDIO_MakeLate(handle, buffer, length);
}
