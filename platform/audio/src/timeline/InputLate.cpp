// A mixer input's history and the changes made in it late: what the input gave its mixer over the last
// kLateHorizonSeconds, from which a device writes a start, a stop or a new volume into what it has queued.
#include "graph/MixMath.h"
#include "graph/Nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace qbaudio {

void MixerInput::Record(const float *mapped, size_t given, size_t frames, const float *volume, const float *pan,
                        float steadyVolume, float steadyPan)
{
    const bool quiet = given == 0 && !volume && !pan;
    if (!quiet) {
        m_quietFrames = 0;
    } else if (m_quietFrames > 0 && m_quietVolume == steadyVolume && m_quietPan == steadyPan) {
        // The slots these frames take hold the same already.
        if (m_quietFrames >= m_histCap) {
            m_histWritten += frames;
            return;
        }
        m_quietFrames += frames;
    } else {
        m_quietFrames = frames;
        m_quietVolume = steadyVolume;
        m_quietPan = steadyPan;
    }
    // Without a history only whether it was silence is kept (see AdoptHistory).
    if (!HasHistory()) {
        m_histWritten += frames;
        return;
    }
    const size_t d = size_t(m_dstChans);
    for (size_t done = 0; done < frames;) {
        const size_t slot = HistSlot(m_histWritten + done);
        const size_t n = std::min(frames - done, m_histCap - slot);
        float *signal = &m_histSignal[slot * d];
        const size_t withData = done < given ? std::min(n, given - done) : 0;
        if (withData > 0)
            std::memcpy(signal, mapped + done * d, withData * d * sizeof(float));
        if (n > withData)
            std::memset(signal + withData * d, 0, (n - withData) * d * sizeof(float));
        float *gain = &m_histGain[slot * 2];
        for (size_t i = 0; i < n; ++i) {
            gain[2 * i] = volume ? volume[done + i] : steadyVolume;
            gain[2 * i + 1] = pan ? pan[done + i] : steadyPan;
        }
        done += n;
    }
    m_histWritten += frames;
}

void MixerInput::RecordSilence(size_t frames)
{
    Record(nullptr, 0, frames, nullptr, nullptr);
}

void MixerInput::NewHistory(std::vector<float> &signal, std::vector<float> &gain) const
{
    signal.assign(m_histCap * size_t(m_dstChans), 0.0f);
    gain.assign(m_histCap * 2, 0.0f);
}

void MixerInput::TakeHistory()
{
    std::vector<float> signal, gain;
    NewHistory(signal, gain);
    AdoptHistory(signal, gain);
}

void MixerInput::AdoptHistory(std::vector<float> &signal, std::vector<float> &gain)
{
    if (HasHistory() || signal.size() != m_histCap * size_t(m_dstChans) || gain.size() != m_histCap * 2)
        return;
    m_histSignal.swap(signal);
    m_histGain.swap(gain);
    // What it gave lately is known where that was silence at steady gains: the history holds it from there.
    for (size_t slot = 0; slot < m_histCap; ++slot) {
        m_histGain[slot * 2] = m_quietVolume;
        m_histGain[slot * 2 + 1] = m_quietPan;
    }
    m_histKnownFrom = m_histWritten - std::min<uint64_t>({m_quietFrames, m_histCap, m_histWritten});
}

bool MixerInput::GiveBackHistory(std::vector<float> &signal, std::vector<float> &gain)
{
    // Silent at steady gains for longer than the horizon, with nothing waiting: nothing in it can change.
    if (!HasHistory() || late.load(std::memory_order_acquire) || removed || draining || m_quietFrames < m_histCap ||
        m_lateTailRead < m_lateTailFrames)
        return false;
    {
        // And silent until it is set going again, off the device threads (which makes its history again).
        std::lock_guard lock(source->mutex);
        const bool setGoing =
            source->stopped || (source->ended && (source->kind == NodeKind::File || source->kind == NodeKind::Tempo));
        if (!setGoing)
            return false;
    }
    m_histSignal.swap(signal);
    m_histGain.swap(gain);
    m_histSignal.clear();
    m_histSignal.shrink_to_fit();
    m_histGain.clear();
    m_histGain.shrink_to_fit();
    return true;
}

bool MixerInput::WantsHistory() const
{
    if (HasHistory() || removed || draining)
        return false;
    std::lock_guard lock(source->mutex);
    return !source->stopped && !source->ended;
}

bool MixerInput::HistoryHolds(size_t frames) const
{
    return HasHistory() && m_histWritten - std::min<uint64_t>(frames, m_histWritten) >= m_histKnownFrom;
}

bool MixerInput::KnownSilent(size_t frames) const
{
    return m_quietFrames >= std::min<uint64_t>(frames, m_histWritten);
}

void MixerInput::MarkLate(int kind, bool leave)
{
    if (!late.load(std::memory_order_acquire)) {
        lateSince = SteadySeconds();
        lateWithMixChange = JustAfterMixChange();
    }
    if (kind == kLateStop) {
        if (!(late.load(std::memory_order_acquire) & kLateStop))
            m_stoppedAt = m_histWritten;
        leaving = leaving || leave;
        leftAtSeek = source->seekCount.load();
    }
    late.fetch_or(kind, std::memory_order_acq_rel);
}

void MixerInput::ReleaseLate(const Node *mixer, int64_t next)
{
    const int pending = late.exchange(0, std::memory_order_acq_rel);
    keepFrom = 0;
    keepAll = false;
    if (pending & kLateStop) {
        // What it gave before the stop came (to its end, where it was mixed on) stays queued: a start of its source
        // made late after this is not heard over it.
        const uint64_t last = std::min(m_histWritten, MixedWhileStopWaits() ? endedAt : m_stoppedAt);
        std::lock_guard lock(source->mutex);
        source->NoteSilentFrom(mixer, next - int64_t(m_histWritten - last));
    }
    // Taken out after its end: what its resampler holds is given out first.
    if ((pending & kLateStop) && leaving && !(MixedWhileStopWaits() && StartDraining()))
        removed = true;
    if (pending & kLateGain) {
        std::lock_guard lock(source->mutex);
        TakeGainChanges();
    }
}

void MixerInput::TakeGainChanges()
{
    for (auto [change, value] : {std::pair{&lateVolume, &source->volume}, std::pair{&latePan, &source->pan}}) {
        if (!change->pending)
            continue;
        if (change->seconds > 0) {
            value->target = change->target;
            value->remaining = change->seconds;
        } else {
            value->Set(change->target);
        }
        change->pending = false;
    }
}

void MixerInput::AddToHistory(const float *in, uint64_t first, size_t frames, float *out, int outChans)
{
    m_quietFrames = 0;
    const int s = source->chans, d = m_dstChans;
    for (size_t block = 0; block < frames;) {
        const size_t n = std::min(kBlockFrames, frames - block);
        const float *mapped = in + block * size_t(s);
        if (s != d) {
            Map(mapped, m_mapBuffer.data(), n);
            mapped = m_mapBuffer.data();
        }
        ForEachRingRun(m_histCap, first + block, n, [&](size_t slot, size_t done, size_t run) {
            float *signal = &m_histSignal[slot * size_t(d)];
            const float *gain = &m_histGain[slot * 2];
            const float *data = mapped + done * size_t(d);
            float *o = out + (block + done) * size_t(outChans) + m_dstOffset;
            for (size_t k = 0; k < run * size_t(d); ++k)
                signal[k] += data[k];
            ForEachSteadyRun(gain, run, d, [&](size_t i, size_t k, float left, float right) {
                AddSteady(data + i * size_t(d), k, d, left, right, o + i * size_t(outChans), outChans);
            });
        });
        block += n;
    }
    MeterFrom(first);
}

void MixerInput::MeterFrom(uint64_t first)
{
    if (!(flags & BASS_MIXER_CHAN_BUFFER) || !HasHistory())
        return;
    m_meter.Redo(first, [&](uint64_t from, size_t frames, float &left, float &right) {
        // Blocks older than what the history keeps stay as they were mixed.
        if (from + m_histCap < m_histWritten)
            return;
        const int d = m_dstChans;
        ForEachRingRun(m_histCap, from, frames, [&](size_t slot, size_t, size_t run) {
            const float *signal = &m_histSignal[slot * size_t(d)];
            ForEachSteadyRun(&m_histGain[slot * 2], run, d, [&](size_t i, size_t k, float gainLeft, float gainRight) {
                PeaksSteady(signal + i * size_t(d), k, d, gainLeft, gainRight, left, right);
            });
        });
    });
}

void MixerInput::MakeGainChange(uint64_t first, size_t frames, float *out, int outChans)
{
    const int d = m_dstChans;
    GainChange volume, pan;
    {
        std::lock_guard lock(source->mutex);
        volume = lateVolume;
        pan = latePan;
        lateVolume.pending = latePan.pending = false;
    }
    // Each slides from what it was at the first frame, over its time from there.
    const size_t firstSlot = HistSlot(first);
    const float v0 = m_histGain[firstSlot * 2], p0 = m_histGain[firstSlot * 2 + 1];
    auto along = [&](const GainChange &change, float from, size_t frame) {
        if (change.seconds <= 0)
            return change.target;
        const double done = std::min(1.0, double(frame) / (change.seconds * m_outRate));
        return float(from + (change.target - from) * done);
    };
    m_quietFrames = 0;
    for (size_t i = 0; i < frames; ++i) {
        const size_t slot = HistSlot(first + i);
        float *gain = &m_histGain[slot * 2];
        const float oldVolume = gain[0], oldPan = gain[1];
        const float newVolume = volume.pending ? along(volume, v0, i) : oldVolume;
        const float newPan = pan.pending ? along(pan, p0, i) : oldPan;
        const float *signal = &m_histSignal[slot * size_t(d)];
        float *o = out + i * size_t(outChans) + m_dstOffset;
        AddFrame(signal, d, newVolume, newPan, 1.0f, o);
        AddFrame(signal, d, oldVolume, oldPan, -1.0f, o);
        gain[0] = newVolume;
        gain[1] = newPan;
    }
    MeterFrom(first);
    // The attributes go on from where the change has brought them by the last frame.
    std::lock_guard lock(source->mutex);
    const double elapsed = double(frames) / m_outRate;
    for (auto [change, value, from, attrib] : {std::tuple{&volume, &source->volume, v0, DWORD(BASS_ATTRIB_VOL)},
                                               std::tuple{&pan, &source->pan, p0, DWORD(BASS_ATTRIB_PAN)}}) {
        if (!change->pending)
            continue;
        const float now = along(*change, from, frames);
        value->value = now;
        value->target = change->target;
        value->remaining = std::max(0.0, change->seconds - elapsed);
        if (change->seconds > 0 && value->remaining <= 0) {
            value->Set(change->target);
            source->FireSyncs(BASS_SYNC_SLIDE, attrib);
            if (attrib == BASS_ATTRIB_VOL && change->target == 0)
                fadedOutAt = first + std::min<uint64_t>(frames, uint64_t(std::ceil(change->seconds * m_outRate)));
        }
        if (attrib == BASS_ATTRIB_VOL)
            m_lastVolume = value->value;
        else
            m_lastPan = value->value;
    }
}

void MixerInput::KeepToItsEnd()
{
    if (endedAt == ~uint64_t(0) || source->seekCount.load() != endSeek)
        return;
    if (endedOver)
        keepAll = true;
    else
        keepFrom = std::max(keepFrom, endedAt);
}

size_t MixerInput::DeclickFrames() const
{
    return std::max<size_t>(1, size_t(kDeclickSeconds * m_outRate));
}

uint64_t MixerInput::SilentSince(uint64_t from, uint64_t end) const
{
    uint64_t quiet = end;
    while (quiet > from && m_histGain[HistSlot(quiet - 1) * 2] == 0.0f)
        --quiet;
    return quiet;
}

int64_t MixerInput::SourceFrameAt(uint64_t frame) const
{
    // Frames given after `frame` while the input sounded, in source frames, and what the resampler took
    // ahead of what it gave.
    const uint64_t after = m_stoppedAt > frame ? m_stoppedAt - frame : 0;
    const double ratio = double(source->rate) / double(m_outRate);
    double back = double(after) * ratio;
    if (m_resampler)
        back += std::max(0.0, double(m_srcTaken) - double(m_outGiven) * ratio);
    return int64_t(std::llround(back));
}

bool MixerInput::Late(float *out, size_t frames, int outChans, LatePlan &plan)
{
    if (removed || draining || frames == 0)
        return false;
    Node &src = *source;
    const int pending = late.load(std::memory_order_acquire);
    if (!pending)
        return LateBelow(out, frames, outChans, plan);
    switch (plan.mode) {
    case LatePlan::Mode::Find: {
        ++plan.waiting;
        const double now = SteadySeconds();
        // What could not wait near it stays in its order with it (a cut stays a cut).
        if (lateWithMixChange || std::fabs(LastMixChange() - lateSince) < kLateChangeGapSeconds)
            plan.blocked = true;
        if (pending & kLateStart) {
            // Frames of the source for those of the mixer, and a block of the resampler's look-ahead.
            const size_t need = size_t(double(frames) * src.rate / m_outRate) + kBlockFrames;
            if (!src.ReadyFor(need)) {
                if (MayWaitLate(now))
                    plan.unready = true;
                else
                    plan.blocked = true;
            }
            return true;
        }
        if (frames > m_histCap)
            plan.blocked = true;
        // What it gave there is not kept (it sounded without a history): unless that was silence, which the change
        // leaves silent, it cannot be made there.
        if (!HistoryHolds(frames) && !KnownSilent(frames))
            plan.blocked = true;
        LateBelow(nullptr, frames, outChans, plan);
        return true;
    }
    case LatePlan::Mode::Release:
        ReleaseLate(plan.mixer, plan.mixerFrame + int64_t(frames));
        LateBelow(nullptr, frames, outChans, plan);
        return true;
    case LatePlan::Mode::Apply:
        break;
    }
    if (!HasHistory()) {
        // Silent throughout (see Find): made from the next frame mixed, it is the same.
        ReleaseLate(plan.mixer, plan.mixerFrame + int64_t(frames));
        return true;
    }
    if (pending & kLateStart) {
        late.fetch_and(~kLateStart, std::memory_order_acq_rel);
        // A start said to follow the end of another sound still queued (the next track of a list) begins there;
        // any other start begins at its own time.
        size_t from = 0;
        if (followsFrame >= 0)
            from = size_t(std::clamp<int64_t>(followsFrame - plan.mixerFrame, 0, int64_t(frames)));
        // The same source, stopped in this mixer a moment before (a flood of starts and stops), is not heard twice:
        // the start begins where what it gave before fell silent at the earliest (a stop that could not be made late
        // left all of it queued), and fades in as a stop fades out.
        {
            std::lock_guard lock(src.mutex);
            if (src.lateStopIn == plan.mixer) {
                from = size_t(std::clamp<int64_t>(src.lateStopAt - plan.mixerFrame, int64_t(from), int64_t(frames)));
                const int64_t since = plan.mixerFrame + int64_t(from) - src.lateStopAt;
                if (since >= 0 && since < int64_t(DeclickFrames())) {
                    m_rampFrames = DeclickFrames();
                    m_rampDone = size_t(since);
                }
            }
        }
        if (from > 0)
            RecordSilence(from);
        for (size_t done = from; done < frames;) {
            const size_t n = std::min(kBlockFrames, frames - done);
            const uint64_t endedAtBefore = endedAt;
            MixInto(out + done * size_t(outChans), n, outChans, {plan.heard.At(done), plan.heard.perFrame});
            done += n;
            // Ending within what is written again, it ends there for what follows it.
            if (endedAt != endedAtBefore)
                plan.mixer->NoteEnd(src, plan.mixerFrame + int64_t(done) - int64_t(m_histWritten - endedAt));
        }
        return true;
    }
    // The input's own frames among the mixer's last ones (it may have joined within them).
    size_t mine = size_t(std::min<uint64_t>(frames, m_histWritten));
    uint64_t first = m_histWritten - mine;
    // A change that silences what a slide silenced already (a fade that ended, then its stop) is made where the
    // slide ended: the fade is heard whole.
    // What its player does about its end is made from there.
    if (!(pending & kLateStop) || stopKeepsEnd) {
        const uint64_t keep = keepAll ? m_histWritten : std::min(keepFrom, m_histWritten);
        if (keep > first) {
            mine -= size_t(keep - first);
            first = keep;
        }
    }
    keepFrom = 0;
    keepAll = false;
    if ((pending & kLateStop) || (lateVolume.pending && lateVolume.target == 0 && lateVolume.seconds <= 0)) {
        // A stop that waits leaves the input out of the mix: what it was mixed at ends where it came.
        const uint64_t mixed =
            (pending & kLateStop) && !MixedWhileStopWaits() ? std::min(m_histWritten, m_stoppedAt) : m_histWritten;
        // Where a slide brought it to silence and it stayed silent since.
        if (fadedOutAt > first && fadedOutAt <= mixed && SilentSince(fadedOutAt, mixed) == fadedOutAt) {
            mine -= size_t(fadedOutAt - first);
            first = fadedOutAt;
        }
    }
    float *target = out + (frames - mine) * size_t(outChans);
    if (!(pending & kLateStop)) {
        late.fetch_and(~kLateGain, std::memory_order_acq_rel);
        // What changes below comes through at the gains it had; then the gains change.
        LateBelow(out, frames, outChans, plan);
        MakeGainChange(first, mine, target, outChans);
        return true;
    }
    // A stop (a new volume with it does not matter): its part goes from the first frame on, faded out over the first
    // milliseconds. What waits below it is not heard through it any more and takes effect as usual.
    LatePlan below;
    below.mode = LatePlan::Mode::Release;
    LateBelow(nullptr, frames, outChans, below);
    // One stopped before it was heard is not heard at all; one that sounded fades out, so that it does not click.
    const size_t fade = std::min(mine, first == 0 ? size_t(0) : DeclickFrames());
    const int d = m_dstChans;
    m_quietFrames = 0;
    for (size_t i = 0; i < fade; ++i) {
        const size_t slot = HistSlot(first + i);
        const float gone = float(i) / float(fade);
        AddFrame(&m_histSignal[slot * size_t(d)], d, m_histGain[slot * 2], m_histGain[slot * 2 + 1], -gone,
                 target + i * size_t(outChans) + m_dstOffset);
        m_histGain[slot * 2] *= 1.0f - gone;
    }
    // Then all of it goes.
    ForEachRingRun(m_histCap, first + fade, mine - fade, [&](size_t slot, size_t done, size_t run) {
        float *gain = &m_histGain[slot * 2];
        const float *signal = &m_histSignal[slot * size_t(d)];
        float *o = target + (fade + done) * size_t(outChans) + m_dstOffset;
        ForEachSteadyRun(gain, run, d, [&](size_t i, size_t k, float left, float right) {
            AddSteady(signal + i * size_t(d), k, d, -left, -right, o + i * size_t(outChans), outChans);
        });
        for (size_t i = 0; i < run; ++i)
            gain[2 * i] = 0.0f;
    });
    MeterFrom(first);
    late.store(0, std::memory_order_release);
    std::lock_guard lock(src.mutex);
    src.NoteSilentFrom(plan.mixer, plan.mixerFrame + int64_t(frames - mine));
    if (leaving) {
        // Taken out after its end: what its resampler holds is given out first.
        if (!(MixedWhileStopWaits() && StartDraining()))
            removed = true;
        // A source taken out and left alone since goes on, when it is played again, from what was heard.
        if (!src.input && src.seekCount.load() == leftAtSeek) {
            const bool wasStopped = src.stopped;
            const double back = double(SourceFrameAt(first)) * src.SourceFramesPerFrame();
            if (src.SetPosition(std::max<int64_t>(0, src.PositionFrames() - std::llround(back))))
                src.stopped = wasStopped;
        }
    }
    return true;
}

namespace {
// While it lives, the plan tells when the frames from `skip` frames into the stretch asked about are heard, each
// lasting `perFrame`: what is below an input that joined within the stretch begins there.
class HeardFrom {
public:
    HeardFrom(LatePlan &plan, size_t skip, double perFrame) : m_plan(plan), m_saved(plan.heard)
    {
        if (plan.heard.perFrame > 0)
            plan.heard = {plan.heard.At(skip), perFrame};
    }
    ~HeardFrom() { m_plan.heard = m_saved; }
    HeardFrom(const HeardFrom &) = delete;
    HeardFrom &operator=(const HeardFrom &) = delete;

private:
    LatePlan &m_plan;
    const HeardTime m_saved;
};
} // namespace

bool MixerInput::LateBelow(float *out, size_t frames, int outChans, LatePlan &plan)
{
    Node &src = *source;
    const size_t mine = size_t(std::min<uint64_t>(frames, m_histWritten));
    if (mine == 0)
        return false;
    if (plan.mode == LatePlan::Mode::Find && mine > m_histCap)
        plan.blocked = true;
    if (!HistoryHolds(mine)) {
        // What it gave there is not kept: what changes below cannot come through it.
        if (plan.mode == LatePlan::Mode::Apply)
            return false;
        const size_t before = plan.waiting;
        const bool found = src.Late(nullptr, mine, plan);
        if (plan.mode == LatePlan::Mode::Find && plan.waiting > before)
            plan.blocked = true;
        return found;
    }
    if (!m_resampler) {
        HeardFrom heard(plan, frames - mine, plan.heard.perFrame);
        if (plan.mode != LatePlan::Mode::Apply) {
            const size_t before = plan.waiting;
            const bool found = src.Late(nullptr, mine, plan);
            if (plan.waiting > before)
                plan.scratchNeed += mine * size_t(src.chans);
            return found;
        }
        if (!plan.WaitsBelow(src, mine))
            return false;
        float *corr = plan.Scratch(mine * size_t(src.chans));
        if (!corr || !src.Late(corr, mine, plan))
            return false;
        AddToHistory(corr, m_histWritten - mine, mine, out + (frames - mine) * size_t(outChans), outChans);
        return true;
    }
    if (!m_resampler->Live())
        return false; // a file's resampler: nothing below it changes
    // The last frames given since the resampler started came from the source frames from `start` on; the
    // source has given more than those already (the resampler's look-ahead).
    const size_t given = size_t(std::min<uint64_t>(mine, m_outGiven));
    const double ratio = double(src.rate) / double(m_outRate);
    const uint64_t start = uint64_t(std::llround(double(m_outGiven - given) * ratio));
    const size_t taken = m_srcTaken > start ? size_t(m_srcTaken - start) : 0;
    if (given == 0 || taken == 0)
        return false;
    HeardFrom heard(plan, frames - given, 1.0 / src.rate);
    const size_t c = size_t(src.chans);
    // What changes below, and that resampled on its own.
    const size_t room = size_t(double(taken + 2 * kLateFlushFrames) / ratio) + 64;
    const size_t scratch = (taken + kLateFlushFrames) * c + room * c;
    if (plan.mode != LatePlan::Mode::Apply) {
        const size_t before = plan.waiting;
        const bool found = src.Late(nullptr, taken, plan);
        if (plan.waiting > before)
            plan.scratchNeed += scratch;
        return found;
    }
    if (!plan.WaitsBelow(src, taken))
        return false;
    float *corr = plan.Scratch((taken + kLateFlushFrames) * c);
    float *res = corr ? plan.Scratch(room * c) : nullptr;
    if (!res || !src.Late(corr, taken, plan))
        return false;
    // Made, and nothing changes here (a silent bus's volume): resampling silence would cost the most of all.
    if (std::all_of(corr, corr + taken * c, [](float v) { return v == 0.0f; }))
        return true;
    // Resampled on its own from silence: the resampler is linear, so its output adds to what the usual one
    // gave and will give.
    const size_t made = m_resampler->Whole(corr, taken, res, room);
    const size_t head = std::min(given, made);
    AddToHistory(res, m_histWritten - given, head, out + (frames - given) * size_t(outChans), outChans);
    // The rest belongs to what this input gives next, on top of any tail still waiting.
    const size_t rest = made - head;
    const size_t waiting = m_lateTailFrames - m_lateTailRead;
    const size_t keep = std::min(std::max(rest, waiting), m_lateTail.size() / c);
    std::move(m_lateTail.begin() + long(m_lateTailRead * c), m_lateTail.begin() + long(m_lateTailFrames * c),
              m_lateTail.begin());
    std::fill(m_lateTail.begin() + long(waiting * c), m_lateTail.begin() + long(keep * c), 0.0f);
    for (size_t i = 0; i < std::min(rest, keep) * c; ++i)
        m_lateTail[i] += res[head * c + i];
    m_lateTailRead = 0;
    m_lateTailFrames = keep;
    return true;
}

bool MixerInput::Paused(const Node &src) const
{
    return leaving && !removed && !draining && (late.load(std::memory_order_acquire) & kLateStop) &&
           src.seekCount.load() == leftAtSeek && !src.stopped && !src.ended;
}

void MixerInput::Resume()
{
    late.fetch_and(~kLateStop, std::memory_order_acq_rel);
    leaving = false;
}

std::shared_ptr<MixerInput> MixerNode::PausedInput(const Node &source, DWORD flags)
{
    for (const auto &in : inputs)
        if (in->source.get() == &source && in->flags == flags && in->Paused(source))
            return in;
    return nullptr;
}

bool MixerNode::LateProduced(float *out, size_t frames, LatePlan &plan)
{
    std::lock_guard lock(mutex);
    const size_t before = plan.waiting;
    bool any = false;
    MixerNode *outerMixer = plan.mixer;
    const int64_t outerFrame = plan.mixerFrame;
    const HeardTime outerHeard = plan.heard;
    plan.mixer = this;
    plan.mixerFrame = position - int64_t(frames);
    plan.heard.perFrame = plan.heard.perFrame > 0 ? 1.0 / rate : 0.0;
    for (size_t i = 0; i < inputs.size(); ++i)
        any = inputs[i]->Late(out, frames, chans, plan) || any;
    plan.mixer = outerMixer;
    plan.mixerFrame = outerFrame;
    plan.heard = outerHeard;
    // A mixer that may end does not give every frame to every input.
    if (plan.waiting > before && !(flags & BASS_MIXER_NONSTOP))
        plan.blocked = true;
    // Inputs that left with their stop go now.
    if (!m_mixing)
        DropRemoved();
    else if (plan.mode != LatePlan::Mode::Find)
        m_pendingRemoval = true;
    return any;
}

} // namespace qbaudio
