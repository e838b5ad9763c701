#include "graph/Nodes.h"
#include "bassmix.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qbaudio {

namespace {
// Input frames a resampler of a live chain takes at once.
constexpr size_t kLiveInputFrames = 256;
// Zeros after a late change, so that a late resampler gives its filter's whole tail.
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
      m_volBuffer(kBlockFrames), m_panBuffer(kBlockFrames), m_seenSeek(source->seekCount.load()),
      m_rampDone((flags & BASS_MIXER_CHAN_NORAMPIN) ? kRampFrames : 0)
{
    m_histCap = size_t(kLateHorizonSeconds * outRate) + kBlockFrames;
    m_histSignal.assign(m_histCap * size_t(dstChans), 0.0f);
    m_histGain.assign(m_histCap * 2, 0.0f);
    if (source->rate != outRate) {
        // A file's data is fixed however far ahead it is read; what a mixer, a split or a live input gives
        // may change at any moment.
        const bool live =
            source->kind == NodeKind::Mixer || source->kind == NodeKind::Split || source->kind == NodeKind::Push;
        m_resampler =
            std::make_unique<Resampler>(source->rate, outRate, source->chans, &MixerInput::PullSource, this, live);
        const size_t restFrames = kBlockFrames * size_t(source->rate) / size_t(outRate) + 2;
        m_pending.resize(restFrames * size_t(source->chans));
        // Only what a chain gives is ever changed late below an input (files are leaves).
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
    if (in->draining)
        return 0; // the end of the input: the resampler gives what it holds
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

bool MixerInput::StartDraining()
{
    if (!m_resampler || m_resting)
        return false;
    draining = true;
    return true;
}

namespace {
// A frame's gains for its left and right channels (odd and even channels), as the input mixes it.
inline void PanGains(float volume, float pan, float &left, float &right)
{
    left = volume * (pan > 0 ? 1.0f - pan : 1.0f);
    right = volume * (pan < 0 ? 1.0f + pan : 1.0f);
}

// Adds `scale` times a frame of `chans` channels (mapped data) at `volume` and `pan` to `out`.
inline void AddFrame(const float *data, int chans, float volume, float pan, float scale, float *out)
{
    if (chans == 1) {
        out[0] += data[0] * volume * scale;
        return;
    }
    float left, right;
    PanGains(volume, pan, left, right);
    for (int c = 0; c < chans; ++c)
        out[c] += data[c] * (c % 2 == 0 ? left : right) * scale;
}
} // namespace

void MixerInput::Record(const float *mapped, size_t given, size_t frames, const float *volume, const float *pan)
{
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
            gain[2 * i] = volume ? volume[done + i] : 0.0f;
            gain[2 * i + 1] = pan ? pan[done + i] : 0.0f;
        }
        done += n;
    }
    m_histWritten += frames;
}

void MixerInput::RecordSilence(size_t frames)
{
    Record(nullptr, 0, frames, nullptr, nullptr);
}

size_t MixerInput::MixInto(float *out, size_t frames, int outChans, bool *silent)
{
    Node &src = *source;
    if (draining && m_resting)
        return 0;
    const uint32_t seek = src.seekCount.load(std::memory_order_acquire);
    if (seek != m_seenSeek && !draining) {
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
    bool beganResting = false;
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
            beganResting = true;
        }
    }
    if (m_resampler)
        m_outGiven += got;
    // What the resampler took ahead of what it gave is dropped as it begins to rest: from the next frames
    // on, source and output frames count anew, one for the other.
    if (beganResting)
        m_srcTaken = m_outGiven = 0;
    float v0 = m_lastVolume, v1 = m_lastVolume, p0 = m_lastPan, p1 = m_lastPan;
    if (!draining) {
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
        if (src.ended) {
            // What the resampler still gives of an ended source sounds as the source did at its end,
            // whatever is done to the source afterwards (its player silences and rewinds it).
            v0 = v1 = m_lastVolume;
            p0 = p1 = m_lastPan;
        } else {
            m_lastVolume = v1;
            m_lastPan = p1;
        }
    }
    // The volume and pan of each frame.
    const float step = 1.0f / float(frames);
    const size_t rampBefore = m_rampDone;
    for (size_t f = 0; f < frames; ++f) {
        const float t = float(f) * step;
        float volume = v0 + (v1 - v0) * t;
        if (m_rampDone < kRampFrames && f < got)
            volume *= float(m_rampDone++) / kRampFrames;
        m_volBuffer[f] = volume;
        m_panBuffer[f] = p0 + (p1 - p0) * t;
    }
    // A late change's tail reaches into what is given now.
    const size_t c = size_t(src.chans);
    const size_t tail = std::min(frames, m_lateTailFrames - m_lateTailRead);
    if (silent)
        *silent = quiet && tail == 0;
    if ((got == 0 || quiet) && tail == 0) {
        if (!draining)
            Record(nullptr, 0, frames, m_volBuffer.data(), m_panBuffer.data());
        m_lastL.store(0, std::memory_order_relaxed);
        m_lastR.store(0, std::memory_order_relaxed);
        return got;
    }
    size_t given = got;
    if (tail > 0) {
        if (quiet)
            std::fill(m_srcBuffer.begin(), m_srcBuffer.begin() + long(frames * c), 0.0f);
        else if (got < frames)
            std::fill(m_srcBuffer.begin() + long(got * c), m_srcBuffer.begin() + long(frames * c), 0.0f);
        const float *t = m_lateTail.data() + m_lateTailRead * c;
        for (size_t i = 0; i < tail * c; ++i)
            m_srcBuffer[i] += t[i];
        m_lateTailRead += tail;
        given = std::max(given, tail);
    }
    // Same channel counts need no mapping: the source's data is mixed as it is.
    const float *mapped = m_srcBuffer.data();
    if (source->chans != m_dstChans) {
        Map(m_srcBuffer.data(), m_mapBuffer.data(), given);
        mapped = m_mapBuffer.data();
    }
    if (!draining)
        Record(mapped, given, frames, m_volBuffer.data(), m_panBuffer.data());
    const int d = m_dstChans;
    const bool meter = (flags & BASS_MIXER_CHAN_BUFFER) != 0;
    float peakL = 0, peakR = 0;
    size_t f = 0;
    if (rampBefore >= kRampFrames && v0 == v1 && p0 == p1 && d == outChans && m_dstOffset == 0 && d % 2 == 0) {
        // Steady gains into a target of the same layout (the usual case): one flat loop over the samples,
        // lanes alternating left and right, that the compiler turns into vector code.
        float gl, gr;
        PanGains(v0, p0, gl, gr);
        constexpr size_t kLanes = 8;
        const float gains[kLanes] = {gl, gr, gl, gr, gl, gr, gl, gr};
        float peaks[kLanes] = {};
        const size_t samples = given * size_t(d);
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
        f = given;
    }
    for (; f < given; ++f) {
        const float gain = m_volBuffer[f];
        float gl, gr;
        PanGains(gain, m_panBuffer[f], gl, gr);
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

void MixerInput::MarkLate(int kind, bool leave)
{
    if (!late.load(std::memory_order_acquire))
        lateSince = SteadySeconds();
    if (kind == kLateStop) {
        m_stoppedAt = m_histWritten;
        leaving = leaving || leave;
        leftAtSeek = source->seekCount.load();
    }
    late.fetch_or(kind, std::memory_order_acq_rel);
}

void MixerInput::ReleaseLate()
{
    const int pending = late.exchange(0, std::memory_order_acq_rel);
    if ((pending & kLateStop) && leaving)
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
    const int s = source->chans, d = m_dstChans;
    float peakL = 0, peakR = 0;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kBlockFrames, frames - done);
        const float *mapped = in + done * size_t(s);
        if (s != d) {
            Map(mapped, m_mapBuffer.data(), n);
            mapped = m_mapBuffer.data();
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t slot = HistSlot(first + done + i);
            float *signal = &m_histSignal[slot * size_t(d)];
            const float *data = mapped + i * size_t(d);
            for (int c = 0; c < d; ++c)
                signal[c] += data[c];
            AddFrame(data, d, m_histGain[slot * 2], m_histGain[slot * 2 + 1], 1.0f,
                     out + (done + i) * size_t(outChans) + m_dstOffset);
            Peaks(signal, m_histGain[slot * 2], m_histGain[slot * 2 + 1], peakL, peakR);
        }
        done += n;
    }
    // The meter shows what the input gives with the change in it.
    MeterPeaks(peakL, peakR);
}

void MixerInput::MeterPeaks(float left, float right)
{
    if (flags & BASS_MIXER_CHAN_BUFFER) {
        RaisePeak(m_peakL, left);
        RaisePeak(m_peakR, right);
    }
}

void MixerInput::Peaks(const float *signal, float volume, float pan, float &left, float &right) const
{
    const int d = m_dstChans;
    if (d == 1) {
        left = right = std::max(left, std::fabs(signal[0] * volume));
        return;
    }
    float gl, gr;
    PanGains(volume, pan, gl, gr);
    for (int c = 0; c < d; ++c) {
        if (c % 2 == 0)
            left = std::max(left, std::fabs(signal[c] * gl));
        else
            right = std::max(right, std::fabs(signal[c] * gr));
    }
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
    float peakL = 0, peakR = 0;
    auto along = [&](const GainChange &change, float from, size_t frame) {
        if (change.seconds <= 0)
            return change.target;
        const double done = std::min(1.0, double(frame) / (change.seconds * m_outRate));
        return float(from + (change.target - from) * done);
    };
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
        Peaks(signal, newVolume, newPan, peakL, peakR);
    }
    MeterPeaks(peakL, peakR);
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
        }
        if (attrib == BASS_ATTRIB_VOL)
            m_lastVolume = value->value;
        else
            m_lastPan = value->value;
    }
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
        if (std::fabs(LastMixChange() - lateSince) < kLateChangeGapSeconds)
            plan.blocked = true;
        if (pending & kLateStart) {
            // A start after an end that is still queued follows it.
            if (lateSince - LastMixEnd() < plan.queuedSeconds || LastLateEnd() > now + plan.leadSeconds)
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
        if (frames > m_histCap)
            plan.blocked = true;
        LateBelow(nullptr, frames, outChans, plan);
        return true;
    }
    case LatePlan::Mode::Release:
        ReleaseLate();
        LateBelow(nullptr, frames, outChans, plan);
        return true;
    case LatePlan::Mode::Apply:
        break;
    }
    if (pending & kLateStart) {
        late.fetch_and(~kLateStart, std::memory_order_acq_rel);
        bool ended = src.ended;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kBlockFrames, frames - done);
            MixInto(out + done * size_t(outChans), n, outChans);
            done += n;
            // Ending within what is written again, it is heard ending there.
            if (!ended && src.ended) {
                ended = true;
                NoteLateEnd(SteadySeconds() + plan.leadSeconds + double(done) / m_outRate);
            }
        }
        return true;
    }
    // The input's own frames among the mixer's last ones (it may have joined within them).
    const size_t mine = size_t(std::min<uint64_t>(frames, m_histWritten));
    const uint64_t first = m_histWritten - mine;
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
    const size_t fade = std::max<size_t>(1, size_t(kDeclickSeconds * m_outRate));
    for (size_t i = 0; i < mine; ++i) {
        const size_t slot = HistSlot(first + i);
        AddFrame(&m_histSignal[slot * size_t(m_dstChans)], m_dstChans, m_histGain[slot * 2], m_histGain[slot * 2 + 1],
                 -std::min(1.0f, float(i) / float(fade)), target + i * size_t(outChans) + m_dstOffset);
    }
    late.store(0, std::memory_order_release);
    std::lock_guard lock(src.mutex);
    if (leaving) {
        removed = true;
        // A source taken out and left alone since goes on, when it is played again, from what was heard.
        if (!src.input && src.seekCount.load() == leftAtSeek) {
            const bool wasStopped = src.stopped;
            if (src.SetPosition(std::max<int64_t>(0, src.PositionFrames() - SourceFrameAt(first))))
                src.stopped = wasStopped;
        }
    }
    return true;
}

bool MixerInput::LateBelow(float *out, size_t frames, int outChans, LatePlan &plan)
{
    Node &src = *source;
    const size_t mine = size_t(std::min<uint64_t>(frames, m_histWritten));
    if (mine == 0)
        return false;
    if (plan.mode == LatePlan::Mode::Find && mine > m_histCap)
        plan.blocked = true;
    if (!m_resampler) {
        if (plan.mode != LatePlan::Mode::Apply)
            return src.Late(nullptr, mine, plan);
        float *corr = plan.Scratch(mine * size_t(src.chans));
        if (!src.Late(corr, mine, plan))
            return false;
        AddToHistory(corr, m_histWritten - mine, mine, out + (frames - mine) * size_t(outChans), outChans);
        return true;
    }
    if (!m_lateSoxr)
        return false; // a file's resampler: nothing below it changes
    // The last frames given since the resampler started came from the source frames from `start` on; the
    // source has given more than those already (the resampler's look-ahead).
    const size_t given = size_t(std::min<uint64_t>(mine, m_outGiven));
    const double ratio = double(src.rate) / double(m_outRate);
    const uint64_t start = uint64_t(std::llround(double(m_outGiven - given) * ratio));
    const size_t taken = m_srcTaken > start ? size_t(m_srcTaken - start) : 0;
    if (given == 0 || taken == 0)
        return false;
    if (plan.mode != LatePlan::Mode::Apply)
        return src.Late(nullptr, taken, plan);
    const size_t c = size_t(src.chans);
    float *corr = plan.Scratch((taken + kLateFlushFrames) * c);
    if (!src.Late(corr, taken, plan))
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

void MixerNode::RemoveInput(MixerInput *input, bool late)
{
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].get() != input)
            continue;
        bool ended;
        {
            std::lock_guard lock(input->source->mutex);
            ended = input->source->ended;
        }
        // The last frames of a source that reached its end are still heard, whoever takes it out: what it
        // gave is all queued, and what its resampler holds is given out yet.
        if (ended && (input->draining || input->StartDraining()))
            return;
        const int waiting = input->late.load(std::memory_order_acquire);
        if (late && !ended && !(waiting & MixerInput::kLateStart)) {
            input->MarkLate(MixerInput::kLateStop, true);
            std::lock_guard lock(input->source->mutex);
            input->TakeGainChanges();
            RequestLateChange();
            return;
        }
        // One that waited to start was never heard, one that ended is silent; anything else stops where the
        // mixer gives next.
        if (!ended && !(waiting & MixerInput::kLateStart))
            NoteMixChange();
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

bool MixerNode::Late(float *out, size_t frames, LatePlan &plan)
{
    std::lock_guard lock(mutex);
    const size_t before = plan.waiting;
    bool any = false;
    for (size_t i = 0; i < inputs.size(); ++i)
        any = inputs[i]->Late(out, frames, chans, plan) || any;
    // What an effect or a tap of this mixer saw cannot be corrected afterwards; a mixer that may end does not
    // give every frame to every input.
    if (plan.waiting > before && (!effects.empty() || !taps.empty() || !(flags & BASS_MIXER_NONSTOP)))
        plan.blocked = true;
    // Inputs that left with their stop go now.
    if (!m_mixing)
        inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [](const auto &in) { return in->removed; }),
                     inputs.end());
    else if (plan.mode != LatePlan::Mode::Find)
        m_pendingRemoval = true;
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
            if (const int late = in->late.load(std::memory_order_acquire)) {
                if (!in->MayWaitLate(SteadySeconds())) {
                    // No device made it late in time: it takes effect here.
                    in->ReleaseLate();
                    m_pendingRemoval = m_pendingRemoval || in->removed;
                } else if (late & MixerInput::kLateStart) {
                    continue; // left out until a device starts it in what it has queued
                } else if (late & MixerInput::kLateStop) {
                    in->RecordSilence(n); // silent from here; a device takes out what it gave before
                    continue;
                }
            }
            if (!in->removed) {
                const size_t got = in->MixInto(out + done * size_t(chans), n, chans, &quiet);
                mixed = std::max(mixed, got);
                silence = silence && quiet;
                if (in->draining && got < n) {
                    in->removed = true;
                    m_pendingRemoval = true;
                }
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
