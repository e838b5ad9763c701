// The C interface of bass.h, bassmix.h and bass_fx.h over the engine's nodes.
#include "bass.h"
#include "bass_fx.h"
#include "bassmix.h"
#include "qbaudio_mixer.h"
#include "devices/Device.h"
#include "graph/Nodes.h"
#include "timeline/EffectReplay.h"
#include "timeline/TapDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

using namespace qbaudio;

namespace {

// Marks a node's input on a device, as opposed to one in a mixer stream.

constexpr int kConfigCount = 64;
// Frames converted at once between 16-bit and float data.
constexpr size_t kConvertFrames = 16384;
// How long a seek waits for a busy file reader to deliver the new position's first data.
constexpr std::chrono::milliseconds kSeekSettleWait{20};
std::atomic<DWORD> g_config[kConfigCount];

bool ValidFormat(DWORD freq, DWORD chans)
{
    return PlayableFormat(freq, chans);
}

// Gives a fully built node its handle; from here on other threads can reach it.
HSTREAM Publish(const NodePtr &node)
{
    node->handle = Handles::Get().Add(node);
    if (!node->handle)
        return Fail(BASS_ERROR_MEM, HSTREAM(0));
    SetError(BASS_OK);
    return node->handle;
}

// A stream that plays (not decoding) belongs to the thread's current device, which must be open.
bool AssignDevice(const NodePtr &node)
{
    if (node->Decoding()) {
        node->device = 0;
        return true;
    }
    const int device = Devices::Current();
    auto out = Devices::Get().Output(device);
    if (!out) {
        SetError(BASS_ERROR_INIT);
        return false;
    }
    int offset, count;
    if (!SpeakerRoute(node->flags, node->chans, out->chans, offset, count)) {
        SetError(BASS_ERROR_SPEAKER);
        return false;
    }
    node->device = device;
    return true;
}

thread_local std::vector<float> t_scratch;

float *Scratch(size_t samples)
{
    if (t_scratch.size() < samples)
        t_scratch.resize(samples);
    return t_scratch.data();
}

// A change to a stream that is mixed now and is made at once (lock held): a start that comes with it is not
// moved before it.
void NoteChangeOfMixed(const Node &node)
{
    // One that ended gives nothing more to change.
    if (node.input && !node.ended && !(node.input->late.load() & MixerInput::kLateStart))
        NoteMixChange();
}

// The input of `node` in its mixer, and the mixer, where a change of it may be made late.
struct LateTarget {
    std::shared_ptr<MixerInput> input;
    NodePtr mixer;
};
LateTarget FindLateTarget(const NodePtr &node)
{
    LateTarget target;
    {
        std::lock_guard lock(node->mutex);
        target.input = node->input;
        target.mixer = node->mixer.lock();
    }
    if (!target.input || !target.mixer || (target.input->flags & kDeviceInput) || !LateChangePossible(target.mixer))
        return {};
    return target;
}

// Whether the input found for `node` still mixes it, heard already and not ended: a change of it may be made
// late. Both locks held.
bool HeardInMixer(const Node &node, const LateTarget &target)
{
    return node.input == target.input && !target.input->removed && !target.input->draining &&
           !(target.input->late.load() & MixerInput::kLateStart);
}

// A volume or pan change of a stream that is mixed now, made late where its ways to the devices allow
// (see LatePlan). `value` is brought into its range first. False: it is to be made at once.
bool ChangeGainLate(const NodePtr &node, DWORD attrib, float &value, double seconds)
{
    if (attrib != BASS_ATTRIB_VOL && attrib != BASS_ATTRIB_PAN)
        return false;
    value = attrib == BASS_ATTRIB_VOL ? std::max(0.0f, value) : std::clamp(value, -1.0f, 1.0f);
    const LateTarget target = FindLateTarget(node);
    if (!target.input)
        return false;
    std::lock_guard mixerLock(target.mixer->mutex);
    std::lock_guard lock(node->mutex);
    MixerInput &input = *target.input;
    // One not heard yet takes it with its start; one falling silent or ended has no use for it (its last
    // frames sound as they were given).
    if (!HeardInMixer(*node, target) || (input.late.load() & MixerInput::kLateStop))
        return false;
    const SlidingValue &now = attrib == BASS_ATTRIB_VOL ? node->volume : node->pan;
    MixerInput::GainChange &change = attrib == BASS_ATTRIB_VOL ? input.lateVolume : input.latePan;
    if (!change.pending && !now.Sliding() && seconds <= 0 && now.value == value)
        return true; // no change
    change = {true, value, seconds};
    input.MarkLate(MixerInput::kLateGain);
    input.KeepToItsEnd();
    RequestLateChange();
    return true;
}

void DetachInput(const NodePtr &node, bool mayWait = true)
{
    std::shared_ptr<MixerInput> input;
    NodePtr mixer;
    {
        std::lock_guard lock(node->mutex);
        input = node->input;
        mixer = node->mixer.lock();
    }
    if (!input)
        return;
    if (mixer) {
        // A stop waits to be made late where the mixer's ways to its devices allow.
        const bool late = mayWait && !(input->flags & kDeviceInput) && LateChangePossible(mixer);
        std::lock_guard mixerLock(mixer->mutex);
        static_cast<MixerNode &>(*mixer).RemoveInput(input.get(), late);
    }
    std::lock_guard lock(node->mutex);
    if (node->input == input) {
        node->input.reset();
        node->mixer.reset();
    }
}

// Changes a node's effects with `change` (false: nothing to change). What a late change needs of the new list
// is made outside the node's lock; a list changed meanwhile by another thread is changed again.
template <class Change> bool ChangeEffects(const NodePtr &node, Change &&change)
{
    for (;;) {
        std::vector<std::shared_ptr<Effect>> before;
        {
            std::lock_guard lock(node->mutex);
            before = node->effects;
        }
        std::vector<std::shared_ptr<Effect>> after = before;
        if (!change(after))
            return false;
        auto replay = after.empty() || !ChangesComeThrough(*node)
                          ? nullptr
                          : std::make_shared<EffectReplay>(after, node->rate, node->chans);
        std::lock_guard lock(node->mutex);
        if (node->effects == before) {
            node->SetEffects(std::move(after), std::move(replay));
            return true;
        }
    }
}

// A file about to be mixed (directly or under a tempo stream) starts decoding ahead.
void PrepareForMixing(const NodePtr &node)
{
    for (NodePtr n = node; n;) {
        if (n->kind == NodeKind::File)
            static_cast<FileNode &>(*n).EnableReadAhead();
        n = n->kind == NodeKind::Tempo ? static_cast<TempoNode &>(*n).inner : nullptr;
    }
}

// The input of `node` (if any) gets a history where it has none (it gave it back while it did not play).
void MakeHistoryOf(const NodePtr &node)
{
    std::shared_ptr<MixerInput> input;
    NodePtr mixer;
    {
        std::lock_guard lock(node->mutex);
        input = node->input;
        mixer = node->mixer.lock();
    }
    if (!input || !mixer)
        return;
    {
        std::lock_guard lock(mixer->mutex);
        if (input->HasHistory())
            return;
    }
    std::vector<float> signal, gain;
    input->NewHistory(signal, gain);
    std::lock_guard lock(mixer->mutex);
    input->AdoptHistory(signal, gain);
}

// Starts a stream on its device: its input is built before any lock is taken.
BOOL PlayOnDevice(const NodePtr &node)
{
    auto out = Devices::Get().Output(node->device);
    if (!out)
        return Fail(BASS_ERROR_INIT);
    int offset, count;
    if (!SpeakerRoute(node->flags, node->chans, out->chans, offset, count))
        return Fail(BASS_ERROR_SPEAKER);
    PrepareForMixing(node);
    auto input = std::make_shared<MixerInput>(node, out->rate, out->chans, offset, count,
                                              BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | kDeviceInput);
    input->TakeHistory();
    std::lock_guard mixerLock(out->mixer->mutex);
    std::lock_guard lock(node->mutex);
    if (node->input)
        return Ok();
    out->mixer->AddInput(input);
    node->input = input;
    node->mixer = out->mixer;
    node->playState = Node::PlayState::Playing;
    node->stopped = false;
    return Ok();
}

int64_t BytesToFrames(const NodePtr &node, QWORD bytes)
{
    return int64_t(bytes / QWORD(node->BytesPerFrame()));
}

} // namespace

namespace qbaudio {

HSTREAM PublishStream(const NodePtr &node)
{
    if (!AssignDevice(node))
        return 0;
    return Publish(node);
}

void FreeNode(const NodePtr &node)
{
    DetachInput(node);
    std::vector<std::shared_ptr<Effect>> effects;
    std::vector<std::shared_ptr<Tap>> taps;
    std::shared_ptr<SplitShared> shared;
    std::vector<Sync> freeSyncs;
    {
        std::lock_guard lock(node->mutex);
        for (const Sync &s : node->syncs)
            if ((s.type & 0xffff) == BASS_SYNC_FREE)
                freeSyncs.push_back(s);
        effects.swap(node->effects);
        node->effectReplay.reset();
        // The taps get what was held back from them first.
        if (node->tapDelay)
            for (const auto &tap : node->taps)
                node->tapDelay->Flush(*tap);
        taps.swap(node->taps);
        shared = std::move(node->splitShared);
        node->playState = Node::PlayState::Stopped;
    }
    for (auto &fx : effects)
        UnregisterEffect(fx->id);
    if (!taps.empty())
        TapsChanged(-int(taps.size()));
    for (auto &tap : taps)
        tap->SourceFreed();
    if (shared) {
        std::vector<std::weak_ptr<Node>> splits;
        {
            std::lock_guard lock(shared->mutex);
            splits.swap(shared->splits);
        }
        for (auto &weak : splits)
            if (NodePtr split = weak.lock())
                if (Handles::Get().Remove(split->handle))
                    FreeNode(split);
    }
    if (node->kind == NodeKind::Mixer) {
        auto &mixer = static_cast<MixerNode &>(*node);
        std::vector<std::shared_ptr<MixerInput>> inputs;
        {
            std::lock_guard lock(mixer.mutex);
            inputs.swap(mixer.inputs);
        }
        for (auto &in : inputs) {
            std::lock_guard lock(in->source->mutex);
            if (in->source->input == in) {
                in->source->input.reset();
                in->source->mixer.reset();
            }
        }
    }
    if (node->kind == NodeKind::Tempo) {
        auto &tempo = static_cast<TempoNode &>(*node);
        if (tempo.freeSource && Handles::Get().Remove(tempo.inner->handle))
            FreeNode(tempo.inner);
    }
    // Free syncs run once the stream is gone: mix-time ones here, the others on the sync thread.
    for (const Sync &s : freeSyncs) {
        if (s.type & BASS_SYNC_MIXTIME)
            s.proc(s.id, s.channel, 0, s.user);
        else
            PostSync(s.proc, s.id, s.channel, 0, s.user);
    }
}

} // namespace qbaudio

extern "C" {

BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    if (option >= kConfigCount)
        return Fail(BASS_ERROR_ILLTYPE);
    g_config[option] = value;
    return Ok();
}

DWORD BASS_GetConfig(DWORD option)
{
    if (option >= kConfigCount)
        return Fail(BASS_ERROR_ILLTYPE, DWORD(-1));
    SetError(BASS_OK);
    return g_config[option];
}

DWORD BASS_GetVersion(void)
{
    return 0x02040000;
}

int BASS_ErrorGetCode(void)
{
    return GetError();
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO *info)
{
    if (!Devices::Get().Info(device, info))
        return Fail(BASS_ERROR_DEVICE);
    return Ok();
}

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *clsid)
{
    const int error = Devices::Get().Init(device, freq);
    if (error != BASS_OK)
        return Fail(error);
    return Ok();
}

BOOL BASS_SetDevice(DWORD device)
{
    if (!Devices::Get().Initialised(int(device)))
        return Fail(BASS_ERROR_INIT);
    Devices::SetCurrent(int(device));
    return Ok();
}

DWORD BASS_GetDevice(void)
{
    const int device = Devices::Current();
    if (!Devices::Get().Initialised(device))
        return Fail(BASS_ERROR_INIT, DWORD(-1));
    SetError(BASS_OK);
    return DWORD(device);
}

BOOL BASS_Free(void)
{
    const int error = Devices::Get().Free(Devices::Current());
    if (error != BASS_OK)
        return Fail(error);
    return Ok();
}

BOOL BASS_GetInfo(BASS_INFO *info)
{
    auto out = Devices::Get().Output(Devices::Current());
    if (!out)
        return Fail(BASS_ERROR_INIT);
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    info->speakers = DWORD(out->chans);
    info->freq = DWORD(out->rate);
    info->minrate = 1000;
    info->maxrate = 384000;
    return Ok();
}

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC *proc, void *user)
{
    if (!proc)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    if (!ValidFormat(freq, chans))
        return Fail(BASS_ERROR_FORMAT, HSTREAM(0));
    auto node =
        std::make_shared<PushNode>(int(freq), int(chans), flags, proc == STREAMPROC_PUSH ? nullptr : proc, user);
    if (!AssignDevice(node))
        return 0;
    return Publish(node);
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags)
{
    if (mem || !file || offset != 0)
        return Fail(BASS_ERROR_NOTAVAIL, HSTREAM(0));
    std::string path;
    if (flags & BASS_UNICODE) {
        const wchar_t *wide = static_cast<const wchar_t *>(file);
        std::mbstate_t state{};
        const size_t n = std::wcsrtombs(nullptr, &wide, 0, &state);
        if (n == size_t(-1))
            return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
        path.resize(n);
        std::wcsrtombs(path.data(), &wide, n, &state);
    } else {
        path = static_cast<const char *>(file);
    }
    // Opening and scanning happen before the node exists: no other thread can wait on them.
    int error = BASS_OK;
    std::unique_ptr<Decoder> decoder = OpenSndfile(path, error, (flags & BASS_STREAM_PRESCAN) != 0);
    if (!decoder && error == BASS_ERROR_FILEFORM) {
        int addonError = BASS_ERROR_FILEFORM;
        decoder = OpenWithAddons(path, flags, addonError);
        error = addonError;
    }
    if (!decoder)
        return Fail(error, HSTREAM(0));
    auto node = std::make_shared<FileNode>(std::move(decoder), path, flags & ~BASS_UNICODE);
    if (!AssignDevice(node))
        return 0;
    return Publish(node);
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    NodePtr node = Handles::Get().Remove(handle);
    if (!node)
        return Fail(BASS_ERROR_HANDLE);
    FreeNode(node);
    return Ok();
}

DWORD BASS_StreamPutData(HSTREAM handle, const void *buffer, DWORD length)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    if (node->kind != NodeKind::Push)
        return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
    auto &push = static_cast<PushNode &>(*node);
    const bool end = (length & BASS_STREAMPROC_END) != 0;
    length &= ~BASS_STREAMPROC_END;
    const size_t frames = buffer ? length / DWORD(node->BytesPerFrame()) : 0;
    const size_t c = size_t(node->chans);
    int64_t queued;
    if (node->FloatOut()) {
        queued = push.Put(static_cast<const float *>(buffer), frames, end);
    } else {
        // 16-bit data goes through a bounded float buffer, a block at a time.
        float *converted = Scratch(kConvertFrames * c);
        const int16_t *in = static_cast<const int16_t *>(buffer);
        size_t done = 0;
        do {
            const size_t n = std::min(kConvertFrames, frames - done);
            for (size_t i = 0; i < n * c; ++i)
                converted[i] = in[done * c + i] / 32768.0f;
            done += n;
            queued = push.Put(converted, n, end && done == frames, done == n);
        } while (done < frames && queued >= 0);
    }
    if (queued < 0)
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    SetError(BASS_OK);
    return DWORD(queued * node->BytesPerFrame());
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info)
{
    static thread_local std::string fileName;
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    info->freq = DWORD(node->rate);
    info->chans = DWORD(node->chans);
    info->flags = node->flags;
    info->ctype = node->ChannelType();
    info->origres = node->FloatOut() ? 32 : 16;
    info->plugin = node->Plugin();
    fileName = node->FileName();
    info->filename = fileName.empty() ? nullptr : fileName.c_str();
    return Ok();
}

BOOL BASS_ChannelSetDevice(DWORD handle, DWORD device)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!Devices::Get().Initialised(int(device)))
        return Fail(BASS_ERROR_INIT);
    bool replay;
    {
        std::lock_guard lock(node->mutex);
        replay = !node->Decoding() && node->playState == Node::PlayState::Playing && node->device != int(device);
    }
    if (replay)
        DetachInput(node);
    {
        std::lock_guard lock(node->mutex);
        node->device = int(device);
    }
    if (replay)
        return PlayOnDevice(node);
    return Ok();
}

DWORD BASS_ChannelGetDevice(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    SetError(BASS_OK);
    return DWORD(node->device);
}

DWORD BASS_ChannelIsActive(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return BASS_ACTIVE_STOPPED;
    SetError(BASS_OK);
    std::lock_guard lock(node->mutex);
    if (node->Decoding())
        return node->Active() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    switch (node->playState) {
    case Node::PlayState::Playing:
        return node->Active() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    case Node::PlayState::Paused:
        return BASS_ACTIVE_PAUSED;
    default:
        return BASS_ACTIVE_STOPPED;
    }
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (node->Decoding())
        return Fail(BASS_ERROR_DECODE);
    if (restart && node->kind != NodeKind::Mixer && !node->SetPosition(0))
        return Fail(BASS_ERROR_NOTAVAIL);
    {
        std::lock_guard lock(node->mutex);
        node->stopped = false;
    }
    return PlayOnDevice(node);
}

BOOL BASS_ChannelStop(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!node->Decoding()) {
        DetachInput(node);
        std::lock_guard lock(node->mutex);
        node->playState = Node::PlayState::Stopped;
        if (node->kind == NodeKind::Push)
            node->Stop();
        return Ok();
    }
    // A stream stopped in its mixer falls silent where a device makes the stop late, where it can.
    const LateTarget target = FindLateTarget(node);
    if (target.input) {
        std::lock_guard mixerLock(target.mixer->mutex);
        std::lock_guard lock(node->mutex);
        if (HeardInMixer(*node, target)) {
            node->Stop();
            // Stopped: from where the device names, its end or not.
            target.input->stopKeepsEnd = false;
            target.input->MarkLate(MixerInput::kLateStop);
            target.input->TakeGainChanges();
            RequestLateChange();
            return Ok();
        }
    }
    std::lock_guard lock(node->mutex);
    NoteChangeOfMixed(*node);
    node->Stop();
    return Ok();
}

BOOL BASS_ChannelPause(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    // A decode stream has no playback to pause; its position stays.
    if (node->Decoding())
        return Fail(BASS_ERROR_DECODE);
    {
        std::lock_guard lock(node->mutex);
        if (node->playState != Node::PlayState::Playing)
            return Fail(BASS_ERROR_NOPLAY);
    }
    DetachInput(node);
    std::lock_guard lock(node->mutex);
    node->playState = Node::PlayState::Paused;
    return Ok();
}

DWORD BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    if (!node->Decoding())
        return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
    const bool asFloat = node->FloatOut() || (length & BASS_DATA_FLOAT);
    length &= 0x0fffffff;
    if (length == 0) {
        SetError(BASS_OK);
        return 0;
    }
    if (!buffer)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    const size_t samplesPerFrame = size_t(node->chans);
    const size_t frames = length / (samplesPerFrame * (asFloat ? 4 : 2));
    size_t got = 0;
    if (asFloat) {
        got = node->Pull(static_cast<float *>(buffer), frames);
    } else {
        // 16-bit data goes through a bounded float buffer, a block at a time.
        float *scratch = Scratch(kConvertFrames * samplesPerFrame);
        auto *out = static_cast<int16_t *>(buffer);
        while (got < frames) {
            const size_t n = node->Pull(scratch, std::min(kConvertFrames, frames - got));
            FloatToShort(scratch, out + got * samplesPerFrame, n * samplesPerFrame);
            got += n;
            if (n == 0)
                break;
        }
    }
    // A mixer without BASS_MIXER_NONSTOP has nothing to give once its sources have ended.
    if (got == 0 && frames > 0 &&
        (!node->Active() || (node->kind == NodeKind::Mixer && !(node->flags & BASS_MIXER_NONSTOP))))
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    SetError(BASS_OK);
    return DWORD(got * samplesPerFrame * (asFloat ? 4 : 2));
}

DWORD BASS_ChannelGetLevel(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    if (!node->Decoding()) {
        std::shared_ptr<MixerInput> input;
        {
            std::lock_guard lock(node->mutex);
            input = node->input;
        }
        if (!input)
            return Fail(BASS_ERROR_NOPLAY, DWORD(-1));
        SetError(BASS_OK);
        return input->Level();
    }
    // A decode stream's level takes the next 20 ms of its data.
    const size_t frames = size_t(node->rate) / 50;
    const size_t c = size_t(node->chans);
    float *data = Scratch(frames * c);
    const size_t got = node->Pull(data, frames);
    if (got == 0)
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    float left = 0, right = 0;
    const bool asShort = !node->FloatOut();
    for (size_t f = 0; f < got; ++f) {
        for (size_t k = 0; k < c; ++k) {
            float v = std::fabs(data[f * c + k]);
            if (asShort)
                v = std::min(v, 1.0f); // 16-bit data tops out at full scale
            if (k % 2 == 0)
                left = std::max(left, v);
            if (k % 2 == 1 || c == 1)
                right = std::max(right, v);
        }
    }
    SetError(BASS_OK);
    return LevelWord(left, right);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return QWORD(-1);
    if (mode != BASS_POS_BYTE)
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    std::lock_guard lock(node->mutex);
    const int64_t frames = node->LengthFrames();
    if (frames < 0)
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    SetError(BASS_OK);
    return QWORD(frames) * QWORD(node->BytesPerFrame());
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return QWORD(-1);
    if (mode != BASS_POS_BYTE)
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    SetError(BASS_OK);
    return QWORD(node->PositionFrames()) * QWORD(node->BytesPerFrame());
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (mode != BASS_POS_BYTE)
        return Fail(BASS_ERROR_NOTAVAIL);
    if (node->kind == NodeKind::Mixer)
        return Fail(BASS_ERROR_NOTAVAIL);
    const int64_t frame = BytesToFrames(node, pos);
    int64_t length;
    {
        std::lock_guard lock(node->mutex);
        length = node->LengthFrames();
    }
    if (length >= 0 && frame > length)
        return Fail(BASS_ERROR_POSITION);
    {
        std::lock_guard lock(node->mutex);
        NoteChangeOfMixed(*node);
    }
    // Set going in its mixer: it is kept again from here.
    if (!InRealtimeThread() && !InPullThread())
        MakeHistoryOf(node);
    if (!node->SetPosition(frame))
        return Fail(BASS_ERROR_POSITION);
    // A caller that may wait (not a device thread) gets the new position's data decoded before the
    // next pull, unless the disk is slow; no lock is held meanwhile.
    if (!InRealtimeThread() && !InPullThread())
        node->SettleSeek(kSeekSettleWait);
    return Ok();
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return QWORD(-1);
    SetError(BASS_OK);
    if (!(pos > 0))
        return 0;
    return QWORD(pos * node->rate) * QWORD(node->BytesPerFrame());
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return -1;
    SetError(BASS_OK);
    return double(pos / QWORD(node->BytesPerFrame())) / node->rate;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!std::isfinite(value))
        return Fail(BASS_ERROR_ILLPARAM);
    if (ChangeGainLate(node, attrib, value, 0))
        return Ok();
    std::lock_guard lock(node->mutex);
    switch (attrib) {
    case BASS_ATTRIB_VOL:
        if (node->volume.value != value || node->volume.Sliding())
            NoteChangeOfMixed(*node);
        node->volume.Set(value);
        return Ok();
    case BASS_ATTRIB_PAN:
        if (node->pan.value != value || node->pan.Sliding())
            NoteChangeOfMixed(*node);
        node->pan.Set(value);
        return Ok();
    case BASS_ATTRIB_TEMPO:
        if (node->kind != NodeKind::Tempo)
            return Fail(BASS_ERROR_ILLTYPE);
        if (value <= -95.0f || value > 5000.0f)
            return Fail(BASS_ERROR_ILLPARAM);
        static_cast<TempoNode &>(*node).SetTempo(value);
        return Ok();
    default:
        return Fail(BASS_ERROR_ILLTYPE);
    }
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float *value)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!value)
        return Fail(BASS_ERROR_ILLPARAM);
    std::lock_guard lock(node->mutex);
    // A value set that waits to be made late is the stream's value already.
    const MixerInput *input = node->input.get();
    switch (attrib) {
    case BASS_ATTRIB_VOL:
        *value = input && input->lateVolume.pending && input->lateVolume.seconds <= 0 ? input->lateVolume.target
                                                                                      : node->volume.value;
        return Ok();
    case BASS_ATTRIB_PAN:
        *value =
            input && input->latePan.pending && input->latePan.seconds <= 0 ? input->latePan.target : node->pan.value;
        return Ok();
    case BASS_ATTRIB_FREQ:
        *value = float(node->rate);
        return Ok();
    case BASS_ATTRIB_BITRATE: {
        const float kbps = node->BitrateKbps();
        if (kbps < 0)
            return Fail(BASS_ERROR_ILLTYPE);
        *value = kbps;
        return Ok();
    }
    case BASS_ATTRIB_TEMPO:
        if (node->kind != NodeKind::Tempo)
            return Fail(BASS_ERROR_ILLTYPE);
        *value = static_cast<TempoNode &>(*node).Tempo();
        return Ok();
    default:
        return Fail(BASS_ERROR_ILLTYPE);
    }
}

BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    if (!std::isfinite(value))
        return Fail(BASS_ERROR_ILLPARAM);
    if (ChangeGainLate(node, attrib, value, time / 1000.0))
        return Ok();
    std::lock_guard lock(node->mutex);
    SlidingValue *target;
    if (attrib == BASS_ATTRIB_VOL)
        target = &node->volume;
    else if (attrib == BASS_ATTRIB_PAN)
        target = &node->pan;
    else
        return Fail(BASS_ERROR_ILLTYPE);
    if (target->target != value || target->value != value)
        NoteChangeOfMixed(*node);
    if (time == 0) {
        target->Set(value);
    } else {
        target->target = value;
        target->remaining = time / 1000.0;
    }
    return Ok();
}

BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    SetError(BASS_OK);
    std::lock_guard lock(node->mutex);
    // A slide that waits to be made late slides already.
    const MixerInput *input = node->input.get();
    const bool volume = node->volume.Sliding() || (input && input->lateVolume.pending && input->lateVolume.seconds > 0);
    const bool pan = node->pan.Sliding() || (input && input->latePan.pending && input->latePan.seconds > 0);
    if (attrib == BASS_ATTRIB_VOL)
        return volume;
    if (attrib == BASS_ATTRIB_PAN)
        return pan;
    if (attrib == 0)
        return volume || pan;
    return FALSE;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc, void *user)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return 0;
    if (!proc)
        return Fail(BASS_ERROR_ILLPARAM, HSYNC(0));
    const DWORD base = type & 0xffff;
    if (base != BASS_SYNC_POS && base != BASS_SYNC_END && base != BASS_SYNC_FREE && base != BASS_SYNC_META &&
        base != BASS_SYNC_SLIDE)
        return Fail(BASS_ERROR_ILLTYPE, HSYNC(0));
    Sync sync;
    sync.id = NextSyncId();
    sync.type = type;
    sync.proc = proc;
    sync.user = user;
    sync.channel = handle;
    sync.frame = BytesToFrames(node, param);
    // Positions of a tempo stream are those of its source, so its position syncs live there.
    NodePtr holder = node;
    if (node->kind == NodeKind::Tempo && base == BASS_SYNC_POS)
        holder = static_cast<TempoNode &>(*node).inner;
    std::lock_guard lock(holder->mutex);
    holder->syncs.push_back(sync);
    SetError(BASS_OK);
    return sync.id;
}

const char *BASS_ChannelGetTags(DWORD handle, DWORD tags)
{
    thread_local std::string text;
    NodePtr node = FindNode(handle);
    if (!node)
        return nullptr;
    std::string got;
    if (!node->Tag(tags, got))
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
    text.swap(got);
    SetError(BASS_OK);
    return text.c_str();
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    // A sync set before a tempo stream wrapped this one stays on the source.
    for (NodePtr n = node; n;) {
        {
            std::lock_guard lock(n->mutex);
            auto it = std::find_if(n->syncs.begin(), n->syncs.end(), [&](const Sync &s) { return s.id == sync; });
            if (it != n->syncs.end()) {
                n->syncs.erase(it);
                return Ok();
            }
        }
        n = n->kind == NodeKind::Tempo ? static_cast<TempoNode &>(*n).inner : nullptr;
    }
    return Fail(BASS_ERROR_HANDLE);
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return 0;
    std::shared_ptr<Effect> fx = CreateEffect(type);
    if (!fx)
        return Fail(BASS_ERROR_ILLTYPE, HFX(0));
    fx->id = NextEffectId();
    fx->type = type;
    fx->priority = priority;
    fx->owner = node;
    fx->replayable = ChangesComeThrough(*node);
    fx->Prepare(node->rate, node->chans);
    ChangeEffects(node, [&](std::vector<std::shared_ptr<Effect>> &list) {
        list.insert(std::find_if(list.begin(), list.end(), [&](const auto &e) { return e->priority < priority; }), fx);
        return true;
    });
    RegisterEffect(fx);
    WakeRestingDevices(); // an effect may make sound of silence
    SetError(BASS_OK);
    return fx->id;
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    const bool found = ChangeEffects(node, [&](std::vector<std::shared_ptr<Effect>> &list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e->id == fx; });
        if (it == list.end())
            return false;
        list.erase(it);
        return true;
    });
    if (!found)
        return Fail(BASS_ERROR_HANDLE);
    UnregisterEffect(fx);
    return Ok();
}

BOOL BASS_FXSetParameters(HFX handle, const void *params)
{
    std::shared_ptr<Effect> fx = FindEffect(handle);
    if (!fx)
        return Fail(BASS_ERROR_HANDLE);
    if (!fx->SetParameters(params))
        return Fail(BASS_ERROR_ILLPARAM);
    return Ok();
}

BOOL BASS_FXGetParameters(HFX handle, void *params)
{
    std::shared_ptr<Effect> fx = FindEffect(handle);
    if (!fx)
        return Fail(BASS_ERROR_HANDLE);
    if (!fx->GetParameters(params))
        return Fail(BASS_ERROR_ILLPARAM);
    return Ok();
}

// Mixer streams.

DWORD BASS_Mixer_GetVersion(void)
{
    return 0x02040000;
}

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags)
{
    if (!ValidFormat(freq, chans))
        return Fail(BASS_ERROR_FORMAT, HSTREAM(0));
    auto node = std::make_shared<MixerNode>(int(freq), int(chans), flags);
    if (!AssignDevice(node))
        return 0;
    return Publish(node);
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags)
{
    return QBAUDIO_Mixer_StreamAddChannelAfter(handle, channel, flags, 0);
}

namespace {
// `mayWait`: a start may wait to be made in what the mixer's devices have queued.
BOOL AddChannel(HSTREAM handle, DWORD channel, DWORD flags, DWORD ended, bool mayWait)
{
    NodePtr mixer = FindNode(handle);
    if (!mixer)
        return FALSE;
    if (mixer->kind != NodeKind::Mixer)
        return Fail(BASS_ERROR_HANDLE);
    NodePtr source = FindNode(channel);
    if (!source)
        return FALSE;
    if (source == mixer)
        return Fail(BASS_ERROR_ILLPARAM);
    if (!source->Decoding())
        return Fail(BASS_ERROR_DECODE);
    {
        std::lock_guard lock(source->mutex);
        if (source->input)
            return Fail(BASS_ERROR_ALREADY);
    }
    // The input (with its resampler) and the source's read-ahead are made before the mixer is locked.
    PrepareForMixing(source);
    auto input =
        std::make_shared<MixerInput>(source, mixer->rate, mixer->chans, 0, mixer->chans, flags & ~kDeviceInput);
    // A source that plays is kept from its first frame; a stopped one (or a file at its end) keeps nothing until it
    // is set going.
    bool plays;
    {
        std::lock_guard lock(source->mutex);
        plays = !source->stopped && !source->ended;
    }
    if (plays)
        input->TakeHistory();
    // Heard from a few milliseconds ahead of what its devices play, not behind what they have queued.
    const bool late = mayWait && !JustAfterMixChange() && LateChangePossible(mixer);
    if (late)
        input->MarkLate(MixerInput::kLateStart);
    {
        std::lock_guard mixerLock(mixer->mutex);
        std::lock_guard lock(source->mutex);
        if (source->input)
            return Fail(BASS_ERROR_ALREADY);
        // Played again before its pause was made in what the devices queued: it goes on as it was, with nothing
        // of it skipped.
        if (auto paused = static_cast<MixerNode &>(*mixer).PausedInput(*source, flags & ~kDeviceInput)) {
            paused->Resume();
            source->input = paused;
            source->mixer = mixer;
            return Ok();
        }
        // A split that joins (a new route, an output started again) plays in step with its source's other
        // readers, not from where it stopped.
        if (source->kind == NodeKind::Split)
            static_cast<SplitNode &>(*source).RealignNow();
        auto &mixerNode = static_cast<MixerNode &>(*mixer);
        if (const MixerNode::End *end = mixerNode.EndOf(ended))
            input->followsFrame = end->frame;
        mixerNode.AddInput(input);
        source->input = input;
        source->mixer = mixer;
    }
    if (late)
        RequestLateChange();
    return Ok();
}
} // namespace

BOOL QBAUDIO_Mixer_StreamAddChannelAfter(HSTREAM handle, DWORD channel, DWORD flags, DWORD ended)
{
    return AddChannel(handle, channel, flags, ended, true);
}

BOOL QBAUDIO_Mixer_StreamAddChannelNow(HSTREAM handle, DWORD channel, DWORD flags)
{
    return AddChannel(handle, channel, flags, 0, false);
}

namespace {
BOOL RemoveChannel(DWORD handle, bool mayWait)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return FALSE;
    {
        std::lock_guard lock(node->mutex);
        if (!node->input || (node->input->flags & kDeviceInput))
            return Fail(BASS_ERROR_HANDLE);
    }
    DetachInput(node, mayWait);
    return Ok();
}
} // namespace

BOOL QBAUDIO_Mixer_ChannelRemoveNow(DWORD handle)
{
    return RemoveChannel(handle, false);
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle)
{
    return RemoveChannel(handle, true);
}

HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return 0;
    std::lock_guard lock(node->mutex);
    NodePtr mixer = node->mixer.lock();
    if (!mixer || !node->input || (node->input->flags & kDeviceInput))
        return Fail(BASS_ERROR_HANDLE, HSTREAM(0));
    SetError(BASS_OK);
    return mixer->handle;
}

DWORD BASS_Mixer_ChannelGetLevel(DWORD handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return DWORD(-1);
    std::shared_ptr<MixerInput> input;
    {
        std::lock_guard lock(node->mutex);
        input = node->input;
    }
    if (!input || (input->flags & kDeviceInput))
        return Fail(BASS_ERROR_HANDLE, DWORD(-1));
    if (!(input->flags & BASS_MIXER_CHAN_BUFFER))
        return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
    SetError(BASS_OK);
    return input->Level();
}

HSTREAM BASS_Split_StreamCreate(DWORD channel, DWORD flags, const int *chanmap)
{
    NodePtr source = FindNode(channel);
    if (!source)
        return 0;
    if (!source->Decoding())
        return Fail(BASS_ERROR_DECODE, HSTREAM(0));
    if (chanmap)
        return Fail(BASS_ERROR_NOTAVAIL, HSTREAM(0));
    std::shared_ptr<SplitShared> shared;
    {
        std::lock_guard lock(source->mutex);
        shared = source->splitShared;
    }
    if (!shared) {
        // The shared buffer is allocated before the source is locked.
        auto fresh = std::make_shared<SplitShared>(source);
        std::lock_guard lock(source->mutex);
        if (!source->splitShared)
            source->splitShared = fresh;
        shared = source->splitShared;
    }
    auto split = std::make_shared<SplitNode>(shared, flags);
    if (!AssignDevice(split))
        return 0;
    {
        std::lock_guard lock(shared->mutex);
        shared->splits.push_back(split);
    }
    return Publish(split);
}

HSTREAM BASS_Split_StreamGetSource(HSTREAM handle)
{
    NodePtr node = FindNode(handle);
    if (!node)
        return 0;
    if (node->kind != NodeKind::Split)
        return Fail(BASS_ERROR_HANDLE, HSTREAM(0));
    SetError(BASS_OK);
    return static_cast<SplitNode &>(*node).shared->source->handle;
}

// Tempo streams.

DWORD BASS_FX_GetVersion(void)
{
    return 0x02040000;
}

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags)
{
    NodePtr inner = FindNode(chan);
    if (!inner)
        return 0;
    if (!inner->Decoding())
        return Fail(BASS_ERROR_DECODE, HSTREAM(0));
    auto node = std::make_shared<TempoNode>(inner, flags);
    if (!AssignDevice(node))
        return 0;
    return Publish(node);
}

DWORD BASS_FX_TempoGetSource(HSTREAM chan)
{
    NodePtr node = FindNode(chan);
    if (!node)
        return 0;
    if (node->kind != NodeKind::Tempo)
        return Fail(BASS_ERROR_HANDLE, DWORD(0));
    SetError(BASS_OK);
    return static_cast<TempoNode &>(*node).inner->handle;
}

float BASS_FX_TempoGetRateRatio(HSTREAM chan)
{
    NodePtr node = FindNode(chan);
    if (!node)
        return 0;
    if (node->kind != NodeKind::Tempo)
        return Fail(BASS_ERROR_HANDLE, 0.0f);
    SetError(BASS_OK);
    std::lock_guard lock(node->mutex);
    return static_cast<TempoNode &>(*node).RateRatio();
}

} // extern "C"
