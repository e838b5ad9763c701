#include "Nodes.h"
#include "bassmix.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qbaudio {

namespace {
// Input frames a resampler of a live chain takes at once.
constexpr size_t kLiveInputFrames = 256;
// Zeros after a late addition, so that a late resampler gives its filter's whole tail.
constexpr size_t kLateFlushFrames = 2048;

soxr *MakeSoxr(double inRate, double outRate, int chans, bool live)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, live ? SOXR_VR : 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    return soxr_create(inRate, outRate, unsigned(chans), &error, &io, &quality, &runtime);
}
} // namespace

// soxr over libsamplerate: several times faster at the same pass-band quality (see bench/). Its usual
// engine filters whole blocks and reads up to 20 ms of input ahead of what it gives; on a live chain
// (a bus that something may join at any moment) that delays what joins. There the variable-rate engine,
// which reads under 3 ms ahead at the same stop-band, takes small blocks instead.
Resampler::Resampler(double inRate, double outRate, int chans, Input input, void *state, bool live)
    : m_input(input), m_state(state), m_chans(chans), m_maxInput(live ? kLiveInputFrames : kBlockFrames),
      m_inBuffer(kBlockFrames * size_t(chans))
{
    m_soxr = MakeSoxr(inRate, outRate, chans, live);
    if (m_soxr)
        soxr_set_input_fn(m_soxr, reinterpret_cast<soxr_input_fn_t>(&Resampler::Feed), this, m_maxInput);
}

Resampler::~Resampler()
{
    if (m_soxr)
        soxr_delete(m_soxr);
}

size_t Resampler::Feed(void *self, const float **data, size_t requested)
{
    auto *r = static_cast<Resampler *>(self);
    const size_t n = std::min(requested, r->m_maxInput);
    *data = r->m_inBuffer.data();
    return r->m_input(r->m_state, r->m_inBuffer.data(), n);
}

size_t Resampler::Output(float *out, size_t frames)
{
    if (!m_soxr)
        return 0;
    return soxr_output(m_soxr, out, frames);
}

void Resampler::Reset()
{
    if (!m_soxr)
        return;
    soxr_clear(m_soxr);
    soxr_set_input_fn(m_soxr, reinterpret_cast<soxr_input_fn_t>(&Resampler::Feed), this, m_maxInput);
}

namespace {
// Samples over which a source fades in when it starts or is seeked without NORAMPIN.
constexpr size_t kRampFrames = 128;

void RaisePeak(std::atomic<float> &peak, float value)
{
    float current = peak.load(std::memory_order_relaxed);
    while (value > current && !peak.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}
} // namespace

MixerInput::MixerInput(const NodePtr &source, int outRate, int outChans, int dstOffset, int dstChans, DWORD flags)
    : source(source), flags(flags), m_outRate(outRate), m_dstOffset(dstOffset), m_dstChans(dstChans),
      m_srcBuffer(kBlockFrames * size_t(source->chans)), m_mapBuffer(kBlockFrames * size_t(dstChans)),
      m_seenSeek(source->seekCount.load()), m_rampDone((flags & BASS_MIXER_CHAN_NORAMPIN) ? kRampFrames : 0)
{
    if (source->rate != outRate) {
        // A file's data is fixed however far ahead it is read; what a mixer, a split or a live input gives
        // may change at any moment.
        const bool live = source->kind == NodeKind::Mixer || source->kind == NodeKind::Split ||
                          source->kind == NodeKind::Push;
        m_resampler =
            std::make_unique<Resampler>(source->rate, outRate, source->chans, &MixerInput::PullSource, this, live);
        const size_t restFrames = kBlockFrames * size_t(source->rate) / size_t(outRate) + 2;
        m_pending.resize(restFrames * size_t(source->chans));
        // Only what a chain gives is ever corrected late (files are leaves).
        if (live) {
            m_lateSoxr = MakeSoxr(source->rate, outRate, source->chans, true);
            const size_t tailFrames = size_t(double(kLateFlushFrames + 2 * kBlockFrames) * outRate / source->rate);
            m_lateTail.assign(tailFrames * size_t(source->chans), 0.0f);
        }
    }
}

MixerInput::~MixerInput()
{
    if (m_lateSoxr)
        soxr_delete(m_lateSoxr);
}

size_t MixerInput::PullSource(void *self, float *buffer, size_t frames)
{
    auto *in = static_cast<MixerInput *>(self);
    const size_t c = size_t(in->source->chans);
    if (in->m_pendingRead < in->m_pendingFrames) {
        // What was pulled while the resampler rested comes first.
        const size_t n = std::min(frames, in->m_pendingFrames - in->m_pendingRead);
        std::copy(in->m_pending.data() + in->m_pendingRead * c, in->m_pending.data() + (in->m_pendingRead + n) * c,
                  buffer);
        in->m_pendingRead += n;
        in->m_silentFed = 0;
        return n;
    }
    size_t got = in->source->Pull(buffer, frames);
    const bool quiet = in->source->silentOut;
    if (got < frames && in->source->Active()) {
        // A live source without data for now: its gap is silence, not an end.
        std::fill(buffer + got * c, buffer + frames * c, 0.0f);
        got = frames;
    }
    in->m_silentFed = quiet ? in->m_silentFed + got : 0;
    in->m_srcTaken += got;
    return got;
}

namespace {
// Input frames of known silence after which a resampler holds nothing else (far beyond its filter).
constexpr size_t kRestAfterFrames = 8 * kBlockFrames;
} // namespace

bool MixerInput::RestingPull(size_t frames)
{
    const size_t c = size_t(source->chans);
    m_restPhase += uint64_t(frames) * uint64_t(source->rate);
    const size_t need = std::min(size_t(m_restPhase / uint64_t(m_outRate)), m_pending.size() / c);
    m_restPhase -= uint64_t(need) * uint64_t(m_outRate);
    size_t got = source->Pull(m_pending.data(), need);
    const bool quiet = source->silentOut;
    if (got < need && source->Active()) {
        std::fill(m_pending.data() + got * c, m_pending.data() + need * c, 0.0f);
        got = need;
    }
    m_srcTaken += got;
    if (quiet && got == need)
        return true;
    // Sound (or the end): the resampler runs again from its clean state, fed this data first.
    m_resting = false;
    m_silentFed = 0;
    m_resampler->Reset();
    m_pendingFrames = got;
    m_pendingRead = 0;
    m_srcTaken = got;
    m_outGiven = 0;
    return false;
}

void MixerInput::Map(const float *in, float *out, size_t frames)
{
    const int s = source->chans, d = m_dstChans; // differ: equal counts are mixed unmapped
    const bool downmix = (flags & BASS_MIXER_CHAN_DOWNMIX) != 0;
    for (size_t f = 0; f < frames; ++f) {
        const float *i = in + f * size_t(s);
        float *o = out + f * size_t(d);
        if (s == 1) {
            for (int c = 0; c < d; ++c)
                o[c] = c < 2 ? i[0] : 0.0f;
        } else if (s > d && downmix) {
            // Each target channel takes the average of the source channels that fold onto it.
            for (int c = 0; c < d; ++c) {
                float sum = 0;
                int n = 0;
                for (int k = c; k < s; k += d, ++n)
                    sum += i[k];
                o[c] = sum / float(n);
            }
        } else {
            for (int c = 0; c < d; ++c)
                o[c] = c < s ? i[c] : 0.0f;
        }
    }
}

size_t MixerInput::MixInto(float *out, size_t frames, int outChans, bool *silent)
{
    Node &src = *source;
    const uint32_t seek = src.seekCount.load(std::memory_order_acquire);
    if (seek != m_seenSeek) {
        m_seenSeek = seek;
        if (m_resampler) {
            m_resampler->Reset();
            m_srcTaken = m_outGiven = 0;
            m_lateTailFrames = m_lateTailRead = 0;
        }
        if (!(flags & BASS_MIXER_CHAN_NORAMPIN))
            m_rampDone = 0;
    }
    size_t got;
    bool quiet = false; // what was taken is known silence: nothing to convert or add
    if (!m_resampler) {
        got = PullSource(this, m_srcBuffer.data(), frames);
        quiet = src.silentOut;
    } else if (m_resting && RestingPull(frames)) {
        got = frames;
        quiet = true;
    } else {
        got = m_resampler->Output(m_srcBuffer.data(), frames);
        if (m_silentFed >= kRestAfterFrames && m_pendingRead >= m_pendingFrames) {
            m_resting = true;
            m_restPhase = 0;
        }
    }
    if (m_resampler)
        m_outGiven += got;
    // A late addition's tail reaches into what is given now.
    const bool tail = m_lateTailRead < m_lateTailFrames;
    if (tail)
        MixLateTail(out, frames, outChans);
    if (silent)
        *silent = quiet && !tail;
    float v0, v1, p0, p1;
    {
        // Slides advance with mixing time, whether or not the source had data.
        std::lock_guard lock(src.mutex);
        const double seconds = double(frames) / m_outRate;
        const bool volumeSliding = src.volume.Sliding(), panSliding = src.pan.Sliding();
        v0 = src.volume.Advance(seconds, &v1);
        p0 = src.pan.Advance(seconds, &p1);
        if (volumeSliding && !src.volume.Sliding())
            src.FireSyncs(BASS_SYNC_SLIDE, BASS_ATTRIB_VOL);
        if (panSliding && !src.pan.Sliding())
            src.FireSyncs(BASS_SYNC_SLIDE, BASS_ATTRIB_PAN);
    }
    if (got == 0 || quiet) {
        m_lastL.store(0, std::memory_order_relaxed);
        m_lastR.store(0, std::memory_order_relaxed);
        m_rampDone = std::min(kRampFrames, m_rampDone + got);
        return got;
    }
    // Same channel counts need no mapping: the source's data is mixed as it is.
    const float *mapped = m_srcBuffer.data();
    if (source->chans != m_dstChans) {
        Map(m_srcBuffer.data(), m_mapBuffer.data(), got);
        mapped = m_mapBuffer.data();
    }
    const int d = m_dstChans;
    const bool meter = (flags & BASS_MIXER_CHAN_BUFFER) != 0;
    float peakL = 0, peakR = 0;
    const float step = 1.0f / float(frames);
    size_t f = 0;
    if (m_rampDone >= kRampFrames && v0 == v1 && p0 == p1 && d == outChans && m_dstOffset == 0 && d % 2 == 0) {
        // Steady gains into a target of the same layout (the usual case): one flat loop over the samples,
        // lanes alternating left and right, that the compiler turns into vector code.
        const float gl = v0 * (p0 > 0 ? 1.0f - p0 : 1.0f);
        const float gr = v0 * (p0 < 0 ? 1.0f + p0 : 1.0f);
        constexpr size_t kLanes = 8;
        const float gains[kLanes] = {gl, gr, gl, gr, gl, gr, gl, gr};
        float peaks[kLanes] = {};
        const size_t samples = got * size_t(d);
        const float *__restrict in = mapped;
        float *__restrict target = out;
        size_t i = 0;
        for (; i + kLanes <= samples; i += kLanes) {
            float v[kLanes];
            for (size_t k = 0; k < kLanes; ++k)
                v[k] = in[i + k] * gains[k];
            for (size_t k = 0; k < kLanes; ++k)
                target[i + k] += v[k];
            for (size_t k = 0; k < kLanes; ++k) {
                const float a = std::fabs(v[k]);
                peaks[k] = peaks[k] < a ? a : peaks[k];
            }
        }
        for (; i < samples; ++i) {
            const float v = mapped[i] * gains[i % kLanes];
            out[i] += v;
            const float a = std::fabs(v);
            peaks[i % kLanes] = peaks[i % kLanes] < a ? a : peaks[i % kLanes];
        }
        if (meter)
            for (size_t k = 0; k < kLanes; k += 2) {
                peakL = std::max(peakL, peaks[k]);
                peakR = std::max(peakR, peaks[k + 1]);
            }
        f = got;
    }
    for (; f < got; ++f) {
        const float t = float(f) * step;
        float gain = v0 + (v1 - v0) * t;
        if (m_rampDone < kRampFrames)
            gain *= float(m_rampDone++) / kRampFrames;
        const float p = p0 + (p1 - p0) * t;
        const float gl = gain * (p > 0 ? 1.0f - p : 1.0f);
        const float gr = gain * (p < 0 ? 1.0f + p : 1.0f);
        const float *m = mapped + f * size_t(d);
        float *o = out + f * size_t(outChans) + m_dstOffset;
        if (d == 1) {
            const float v = m[0] * gain;
            o[0] += v;
            if (meter)
                peakL = peakR = std::max(peakL, std::fabs(v));
            continue;
        }
        for (int c = 0; c < d; c += 2) {
            const float l = m[c] * gl;
            o[c] += l;
            if (meter)
                peakL = std::max(peakL, std::fabs(l));
            if (c + 1 < d) {
                const float r = m[c + 1] * gr;
                o[c + 1] += r;
                if (meter)
                    peakR = std::max(peakR, std::fabs(r));
            }
        }
    }
    if (meter) {
        RaisePeak(m_peakL, peakL);
        RaisePeak(m_peakR, peakR);
        m_lastL.store(peakL, std::memory_order_relaxed);
        m_lastR.store(peakR, std::memory_order_relaxed);
    }
    return got;
}

bool MixerInput::MayWaitLate(double now) const
{
    return now < addedAt + kLateWaitSeconds;
}

void MixerInput::AddScaled(const float *in, float *out, size_t frames, int outChans)
{
    float v, p;
    {
        std::lock_guard lock(source->mutex);
        v = source->volume.value;
        p = source->pan.value;
    }
    const float gl = v * (p > 0 ? 1.0f - p : 1.0f);
    const float gr = v * (p < 0 ? 1.0f + p : 1.0f);
    const int d = m_dstChans;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kBlockFrames, frames - done);
        const float *mapped = in + done * size_t(source->chans);
        if (source->chans != d) {
            Map(mapped, m_mapBuffer.data(), n);
            mapped = m_mapBuffer.data();
        }
        for (size_t f = 0; f < n; ++f) {
            const float *m = mapped + f * size_t(d);
            float *o = out + (done + f) * size_t(outChans) + m_dstOffset;
            if (d == 1) {
                o[0] += m[0] * v;
                continue;
            }
            for (int c = 0; c < d; ++c)
                o[c] += m[c] * (c % 2 == 0 ? gl : gr);
        }
        done += n;
    }
}

void MixerInput::MixLateTail(float *out, size_t frames, int outChans)
{
    const size_t n = std::min(frames, m_lateTailFrames - m_lateTailRead);
    AddScaled(m_lateTail.data() + m_lateTailRead * size_t(source->chans), out, n, outChans);
    m_lateTailRead += n;
}

bool MixerInput::AddLate(float *out, size_t frames, int outChans, LatePlan &plan)
{
    if (removed || frames == 0)
        return false;
    Node &src = *source;
    if (awaitingLate.load(std::memory_order_acquire)) {
        switch (plan.mode) {
        case LatePlan::Mode::Find: {
            ++plan.waiting;
            const double now = SteadySeconds();
            // A cut from one sound to another stays a cut: both are heard where the queue ends. So does a
            // start after an end that is still queued.
            if (std::fabs(LastMixChange() - addedAt) < kLateChangeGapSeconds ||
                addedAt - LastMixEnd() < plan.queuedSeconds)
                plan.blocked = true;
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
        case LatePlan::Mode::Release:
            awaitingLate.store(false, std::memory_order_release);
            return true;
        case LatePlan::Mode::Add:
            awaitingLate.store(false, std::memory_order_release);
            for (size_t done = 0; done < frames;) {
                const size_t n = std::min(kBlockFrames, frames - done);
                MixInto(out + done * size_t(outChans), n, outChans);
                done += n;
            }
            return true;
        }
    }
    if (!m_resampler) {
        if (plan.mode != LatePlan::Mode::Add)
            return src.AddLate(nullptr, frames, plan);
        float *corr = plan.Scratch(frames * size_t(src.chans));
        if (!src.AddLate(corr, frames, plan))
            return false;
        AddScaled(corr, out, frames, outChans);
        return true;
    }
    if (!m_lateSoxr)
        return false; // a file's resampler: nothing below it waits
    // The last frames given since the resampler started came from the source frames from `start` on; the
    // source has given more than those already (the resampler's look-ahead).
    const size_t given = size_t(std::min<uint64_t>(frames, m_outGiven));
    const double ratio = double(src.rate) / double(m_outRate);
    const uint64_t start = uint64_t(std::llround(double(m_outGiven - given) * ratio));
    const size_t taken = m_srcTaken > start ? size_t(m_srcTaken - start) : 0;
    if (given == 0 || taken == 0)
        return false;
    if (plan.mode != LatePlan::Mode::Add)
        return src.AddLate(nullptr, taken, plan);
    const size_t c = size_t(src.chans);
    float *corr = plan.Scratch((taken + kLateFlushFrames) * c);
    if (!src.AddLate(corr, taken, plan))
        return false;
    // Resampled on its own from silence: the resampler is linear, so its output adds to what the usual one
    // gave and will give. The zeros after it bring the filter's tail out.
    const size_t room = size_t(double(taken + 2 * kLateFlushFrames) / ratio) + 64;
    float *res = plan.Scratch(room * c);
    soxr_clear(m_lateSoxr);
    size_t used = 0, made = 0;
    soxr_process(m_lateSoxr, corr, taken + kLateFlushFrames, &used, res, room, &made);
    // The end of the input: what the filter still holds comes out.
    for (size_t more = 1; more > 0 && made < room; made += more)
        soxr_process(m_lateSoxr, nullptr, 0, nullptr, res + made * c, room - made, &more);
    const size_t head = std::min(given, made);
    AddScaled(res, out + (frames - given) * size_t(outChans), head, outChans);
    // The rest belongs to what this input gives next, on top of any tail still waiting.
    const size_t rest = made - head;
    const size_t pending = m_lateTailFrames - m_lateTailRead;
    const size_t keep = std::min(std::max(rest, pending), m_lateTail.size() / c);
    std::move(m_lateTail.begin() + long(m_lateTailRead * c), m_lateTail.begin() + long(m_lateTailFrames * c),
              m_lateTail.begin());
    std::fill(m_lateTail.begin() + long(pending * c), m_lateTail.begin() + long(keep * c), 0.0f);
    for (size_t i = 0; i < std::min(rest, keep) * c; ++i)
        m_lateTail[i] += res[head * c + i];
    m_lateTailRead = 0;
    m_lateTailFrames = keep;
    return true;
}

DWORD MixerInput::Level()
{
    const float l = std::max(m_peakL.exchange(0), m_lastL.load());
    const float r = std::max(m_peakR.exchange(0), m_lastR.load());
    return LevelWord(l, r);
}

MixerNode::MixerNode(int rate, int chans, DWORD flags) : Node(NodeKind::Mixer, rate, chans, flags)
{
    inputs.reserve(64);
}

bool MixerNode::AddInput(const std::shared_ptr<MixerInput> &input)
{
    inputs.push_back(input);
    WakeRestingDevices();
    return true;
}

void MixerNode::RemoveInput(MixerInput *input)
{
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].get() != input)
            continue;
        if (m_mixing) {
            // Removed from a sync callback while mixing: dropped after the current block.
            input->removed = true;
            m_pendingRemoval = true;
        } else {
            inputs.erase(inputs.begin() + long(i));
        }
        return;
    }
}

bool MixerNode::AddLate(float *out, size_t frames, LatePlan &plan)
{
    std::lock_guard lock(mutex);
    const size_t before = plan.waiting;
    bool any = false;
    for (size_t i = 0; i < inputs.size(); ++i)
        any = inputs[i]->AddLate(out, frames, chans, plan) || any;
    // What an effect or a tap of this mixer saw cannot be corrected afterwards.
    if (plan.waiting > before && (!effects.empty() || !taps.empty()))
        plan.blocked = true;
    return any;
}

size_t MixerNode::Produce(float *out, size_t frames)
{
    // Runs on device callbacks: no allocation, no waiting on anything but source locks.
    std::fill(out, out + frames * size_t(chans), 0.0f);
    const bool outerMixing = m_mixing;
    m_mixing = true;
    bool silence = true; // no input added anything: an idle mixer says so to what pulls it
    const bool nonstop = (flags & BASS_MIXER_NONSTOP) != 0;
    size_t done = 0;
    while (done < frames) {
        const size_t n = std::min(kBlockFrames, frames - done);
        size_t mixed = 0; // the most any source gave
        for (size_t i = 0; i < inputs.size(); ++i) {
            MixerInput *in = inputs[i].get();
            bool quiet = false;
            if (in->awaitingLate.load(std::memory_order_acquire)) {
                // A device starts it late, in what it has queued; unless none did in time.
                if (in->MayWaitLate(SteadySeconds()))
                    continue;
                in->awaitingLate.store(false, std::memory_order_release);
            }
            if (!in->removed) {
                mixed = std::max(mixed, in->MixInto(out + done * size_t(chans), n, chans, &quiet));
                silence = silence && quiet;
            }
        }
        if (nonstop) {
            done += n;
        } else {
            done += mixed;
            if (mixed < n)
                break; // every source has ended (or there are none)
        }
    }
    m_mixing = outerMixing;
    if (m_pendingRemoval && !m_mixing) {
        m_pendingRemoval = false;
        inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [](const auto &in) { return in->removed; }),
                     inputs.end());
    }
    producedSilence = silence;
    return done;
}

} // namespace qbaudio
