#include "bassmix.h"
#include "graph/MixMath.h"
#include "graph/Nodes.h"
#include "timeline/Heard.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qbaudio {

namespace {
// Input frames a resampler of a live chain takes at once.
constexpr size_t kLiveInputFrames = 256;
} // namespace

soxr *MakeSoxr(double inRate, double outRate, int chans, bool live)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, live ? SOXR_VR : 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    return soxr_create(inRate, outRate, unsigned(chans), &error, &io, &quality, &runtime);
}

// soxr over libsamplerate: several times faster at the same pass-band quality (see bench/). Its usual
// engine filters whole blocks and reads up to 20 ms of input ahead of what it gives; on a live chain
// (a bus that something may join at any moment) that delays what joins. There the variable-rate engine,
// which reads under 3 ms ahead at the same stop-band, takes small blocks instead.
Resampler::Resampler(double inRate, double outRate, int chans, Input input, void *state, bool live)
    : m_input(input), m_state(state), m_chans(chans), m_maxInput(live ? kLiveInputFrames : kBlockFrames),
      m_inBuffer(kBlockFrames * size_t(chans))
{
    // A live chain at twice the rate it is mixed at (a 96 kHz bus into a 48 kHz output): a filter of our own,
    // cheaper than soxr's variable-rate engine and reading a tenth as far ahead (see Halfband.h).
    if (live && inRate == 2 * outRate) {
        m_half = std::make_unique<HalfbandDecimator>(chans, kBlockFrames);
        return;
    }
    m_soxr = MakeSoxr(inRate, outRate, chans, live);
    if (m_soxr)
        soxr_set_input_fn(m_soxr, reinterpret_cast<soxr_input_fn_t>(&Resampler::Feed), this, m_maxInput);
    if (live)
        m_whole = MakeSoxr(inRate, outRate, chans, true);
}

Resampler::~Resampler()
{
    if (m_soxr)
        soxr_delete(m_soxr);
    if (m_whole)
        soxr_delete(m_whole);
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
    if (m_half)
        return m_half->Output(out, frames, m_input, m_state);
    if (!m_soxr)
        return 0;
    return soxr_output(m_soxr, out, frames);
}

void Resampler::Reset()
{
    if (m_half)
        m_half->Reset();
    if (!m_soxr)
        return;
    soxr_clear(m_soxr);
    soxr_set_input_fn(m_soxr, reinterpret_cast<soxr_input_fn_t>(&Resampler::Feed), this, m_maxInput);
}

size_t Resampler::Whole(const float *in, size_t frames, float *out, size_t room)
{
    if (m_half)
        return m_half->Whole(in, frames, out, room);
    if (!m_whole)
        return 0;
    soxr_clear(m_whole);
    size_t used = 0, made = 0;
    // The zeros after it bring the filter's tail out.
    soxr_process(m_whole, in, frames + kLateFlushFrames, &used, out, room, &made);
    // The end of the input: what the filter still holds comes out.
    for (size_t more = 1; more > 0 && made < room; made += more)
        soxr_process(m_whole, nullptr, 0, nullptr, out + made * size_t(m_chans), room - made, &more);
    return made;
}

namespace {
// Samples over which a source fades in when it starts or is seeked without NORAMPIN.
constexpr size_t kRampFrames = 128;
} // namespace

MixerInput::MixerInput(const NodePtr &source, int outRate, int outChans, int dstOffset, int dstChans, DWORD flags)
    : source(source), flags(flags), m_outRate(outRate), m_dstOffset(dstOffset), m_dstChans(dstChans),
      m_srcBuffer(kBlockFrames * size_t(source->chans)), m_mapBuffer(kBlockFrames * size_t(dstChans)),
      m_volBuffer(kBlockFrames), m_panBuffer(kBlockFrames), m_seenSeek(source->seekCount.load()),
      m_rampFrames(kRampFrames), m_rampDone((flags & BASS_MIXER_CHAN_NORAMPIN) ? kRampFrames : 0)
{
    // The history is made when it is started (TakeHistory).
    m_histCap = size_t(kLateHorizonSeconds * outRate) + kBlockFrames;
    if (source->rate != outRate) {
        // A file's data is fixed however far ahead it is read; what a mixer, a split or a live input gives
        // may change at any moment.
        const bool live =
            source->kind == NodeKind::Mixer || source->kind == NodeKind::Split || source->kind == NodeKind::Push;
        m_resampler =
            std::make_unique<Resampler>(source->rate, outRate, source->chans, &MixerInput::PullSource, this, live);
        const size_t restFrames =
            kBlockFrames * size_t(source->rate) / size_t(outRate) + 2 + 2 * size_t(m_resampler->Reach());
        m_pending.resize(restFrames * size_t(source->chans));
        // Only what a chain gives is ever changed late below an input (files are leaves).
        if (live) {
            const size_t tailFrames = size_t(double(kLateFlushFrames + 2 * kBlockFrames) * outRate / source->rate);
            m_lateTail.assign(tailFrames * size_t(source->chans), 0.0f);
        }
    }
}

MixerInput::~MixerInput() = default;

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
    HeardScope heard(in->SourceHeard());
    const uint32_t endings = in->source->endings.load(std::memory_order_acquire);
    size_t got = in->source->Pull(buffer, frames);
    if (in->source->endings.load(std::memory_order_acquire) != endings)
        in->m_endSource = in->m_srcTaken + uint64_t(in->source->endingAt.load(std::memory_order_relaxed));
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

HeardTime MixerInput::SourceHeard() const
{
    if (m_heard.perFrame <= 0)
        return m_heard;
    if (!m_resampler)
        return {m_heard.at, 1.0 / source->rate};
    // The source frame taken next comes out of the resampler as this output frame (counted as it counts them);
    // the block being mixed began with output frame m_outGiven.
    const double out = double(m_srcTaken) * m_outRate / source->rate;
    return {m_heard.at + (out - double(m_outGiven)) / m_outRate, 1.0 / source->rate};
}

bool MixerInput::RestingPull(size_t frames)
{
    const size_t c = size_t(source->chans);
    // The source frames these output frames come from, one for the other as the resampler counts them (what
    // it took ahead before it began to rest is taken first), and as far ahead as the resampler reads: when it
    // wakes, what it gives before the sound is then whole, and so is a late change made across the rest.
    const size_t reach = m_resampler->Reach();
    const uint64_t at = m_outGiven * uint64_t(source->rate) / uint64_t(m_outRate);
    const uint64_t until = (m_outGiven + frames) * uint64_t(source->rate) / uint64_t(m_outRate) + reach;
    // The silence it took ahead of the first of these frames, which it is fed again when it wakes.
    const size_t ahead = reach > 0 && m_srcTaken > at ? size_t(std::min<uint64_t>(m_srcTaken - at, reach)) : 0;
    const size_t need = std::min(size_t(until > m_srcTaken ? until - m_srcTaken : 0), m_pending.size() / c - ahead);
    if (need == 0)
        return true;
    HeardScope heard(SourceHeard());
    const uint32_t endings = source->endings.load(std::memory_order_acquire);
    float *pending = m_pending.data() + ahead * c;
    size_t got = source->Pull(pending, need);
    if (source->endings.load(std::memory_order_acquire) != endings)
        m_endSource = m_srcTaken + uint64_t(source->endingAt.load(std::memory_order_relaxed));
    const bool quiet = source->silentOut;
    if (got < need && source->Active()) {
        std::fill(pending + got * c, pending + need * c, 0.0f);
        got = need;
    }
    m_srcTaken += got;
    if (quiet && got == need)
        return true;
    // Sound (or the end): the resampler runs again from its clean state, fed this data first.
    m_resting = false;
    m_silentFed = 0;
    m_resampler->Reset();
    std::fill(m_pending.data(), pending, 0.0f);
    m_pendingFrames = ahead + got;
    m_pendingRead = 0;
    // While resting, source and output frames were counted one for the other: the reset resampler goes on
    // from there, so a late change can still reach back across the rest.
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

size_t MixerInput::MixInto(float *out, size_t frames, int outChans, const HeardTime &heard, bool *silent)
{
    Node &src = *source;
    const uint64_t histFrom = m_histWritten;
    const bool meter = (flags & BASS_MIXER_CHAN_BUFFER) != 0;
    // What the source gives now is heard with these frames (see SourceHeard).
    m_heard = heard;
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
        if (!(flags & BASS_MIXER_CHAN_NORAMPIN)) {
            m_rampFrames = kRampFrames;
            m_rampDone = 0;
        }
    }
    const uint32_t endings = src.endings.load(std::memory_order_acquire);
    const uint64_t takenBefore = m_srcTaken, givenBefore = m_outGiven;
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
        if (m_silentFed >= kRestAfterFrames && m_pendingRead >= m_pendingFrames)
            m_resting = true;
    }
    if (m_resampler)
        m_outGiven += got;
    // The first end since it was last seeked (what its player does about an end is about that one).
    const uint32_t seekNow = src.seekCount.load(std::memory_order_relaxed);
    if (src.endings.load(std::memory_order_acquire) != endings && !draining &&
        (endedAt == ~uint64_t(0) || seekNow != endSeek)) {
        // The frame of this block that the source's end came out as.
        const double at = m_resampler ? double(m_endSource) * m_outRate / src.rate - double(givenBefore)
                                      : double(m_endSource - takenBefore);
        endedAt = histFrom + uint64_t(std::clamp(std::llround(at), 0LL, (long long)frames));
        endSeek = seekNow;
        endedOver = src.ended;
    }
    float v0 = m_lastVolume, v1 = m_lastVolume, p0 = m_lastPan, p1 = m_lastPan;
    if (!draining) {
        // Slides advance with mixing time, whether or not the source had data.
        std::lock_guard lock(src.mutex);
        const double seconds = double(frames) / m_outRate;
        const bool volumeSliding = src.volume.Sliding(), panSliding = src.pan.Sliding();
        v0 = src.volume.Advance(seconds, &v1);
        p0 = src.pan.Advance(seconds, &p1);
        if (volumeSliding && !src.volume.Sliding()) {
            src.FireSyncs(BASS_SYNC_SLIDE, BASS_ATTRIB_VOL);
            if (src.volume.value == 0)
                fadedOutAt = histFrom + frames;
        }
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
    // The volume and pan of each frame, unless they hold for the whole block (the usual case, and every
    // silent input's).
    const size_t rampBefore = m_rampDone;
    const bool steady = v0 == v1 && p0 == p1 && (m_rampDone >= m_rampFrames || got == 0);
    if (!steady) {
        const float step = 1.0f / float(frames);
        for (size_t f = 0; f < frames; ++f) {
            const float t = float(f) * step;
            float volume = v0 + (v1 - v0) * t;
            if (m_rampDone < m_rampFrames && f < got)
                volume *= float(m_rampDone++) / float(m_rampFrames);
            m_volBuffer[f] = volume;
            m_panBuffer[f] = p0 + (p1 - p0) * t;
        }
    }
    const float *volumes = steady ? nullptr : m_volBuffer.data();
    const float *pans = steady ? nullptr : m_panBuffer.data();
    // A late change's tail reaches into what is given now.
    const size_t c = size_t(src.chans);
    const size_t tail = std::min(frames, m_lateTailFrames - m_lateTailRead);
    if (silent)
        *silent = quiet && tail == 0;
    if ((got == 0 || quiet) && tail == 0) {
        if (!draining)
            Record(nullptr, 0, frames, volumes, pans, v0, p0);
        if (meter)
            m_meter.Add(histFrom, frames, 0, 0, heard.at);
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
        Record(mapped, given, frames, volumes, pans, v0, p0);
    const int d = m_dstChans;
    float peakL = 0, peakR = 0;
    size_t f = 0;
    if (rampBefore >= m_rampFrames && v0 == v1 && p0 == p1 && d == outChans && m_dstOffset == 0 && d % 2 == 0) {
        // Steady gains into a target of the same layout (the usual case).
        float gl, gr;
        PanGains(v0, p0, gl, gr);
        float peaks[2] = {};
        AddSteady<true>(mapped, given, d, gl, gr, out, outChans, peaks);
        if (meter) {
            peakL = peaks[0];
            peakR = peaks[1];
        }
        f = given;
    }
    for (; f < given; ++f) {
        const float gain = steady ? v0 : m_volBuffer[f];
        float gl, gr;
        PanGains(gain, steady ? p0 : m_panBuffer[f], gl, gr);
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
    if (meter)
        m_meter.Add(histFrom, frames, peakL, peakR, heard.at);
    return got;
}

DWORD MixerInput::Level()
{
    return m_meter.Level();
}

MixerNode::MixerNode(int rate, int chans, DWORD flags) : Node(NodeKind::Mixer, rate, chans, flags)
{
    inputs.reserve(64);
}

void MixerNode::NoteEnd(const Node &source, int64_t frame)
{
    // Its own slot, else the oldest.
    End *slot = &m_ends[0];
    for (End &end : m_ends) {
        if (end.source == source.handle) {
            slot = &end;
            break;
        }
        if (end.at < slot->at)
            slot = &end;
    }
    *slot = {source.handle, frame, SteadySeconds()};
}

const MixerNode::End *MixerNode::EndOf(DWORD source) const
{
    for (const End &end : m_ends)
        if (source && end.source == source)
            return &end;
    return nullptr;
}

bool MixerNode::AddInput(const std::shared_ptr<MixerInput> &input)
{
    inputs.push_back(input);
    if (m_retired.capacity() < inputs.size() + m_retired.size())
        m_retired.reserve(2 * (inputs.size() + m_retired.size()));
    if (!m_kept) {
        m_kept = true;
        KeepMixer(weak_from_this());
    }
    WakeRestingDevices();
    return true;
}

void MixerNode::DropRemoved()
{
    const bool device = InPullThread() || InRealtimeThread();
    size_t kept = 0, retired = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i]->removed) {
            if (kept != i)
                inputs[kept] = std::move(inputs[i]);
            ++kept;
        } else if (device && m_retired.size() < m_retired.capacity()) {
            m_retired.push_back(std::move(inputs[i]));
            ++retired;
        }
    }
    inputs.resize(kept);
    if (retired > 0)
        WakeHistoryKeeper();
}

void MixerNode::KeepHistories()
{
    std::vector<std::shared_ptr<MixerInput>> gone, wanting;
    std::vector<std::vector<float>> given;
    {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<MixerInput>> room;
        room.reserve(m_retired.capacity());
        gone.swap(m_retired);
        m_retired.swap(room);
        for (const auto &in : inputs) {
            std::vector<float> signal, gain;
            if (in->GiveBackHistory(signal, gain)) {
                given.push_back(std::move(signal));
                given.push_back(std::move(gain));
            } else if (in->WantsHistory()) {
                wanting.push_back(in);
            }
        }
    }
    // Freed here, off the device threads.
    gone.clear();
    given.clear();
    for (const auto &in : wanting) {
        std::vector<float> signal, gain;
        in->NewHistory(signal, gain);
        std::lock_guard lock(mutex);
        in->AdoptHistory(signal, gain);
    }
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
        const int waiting = input->late.load(std::memory_order_acquire);
        // Taken out where a device makes it: what it gave up to its end (if it reached one) is kept.
        if (late && !input->draining && !(waiting & MixerInput::kLateStart)) {
            input->MarkLate(MixerInput::kLateStop, true);
            std::lock_guard lock(input->source->mutex);
            if (!(waiting & MixerInput::kLateStop)) {
                input->stopKeepsEnd = true;
                input->KeepToItsEnd();
            }
            input->TakeGainChanges();
            RequestLateChange();
            return;
        }
        // The last frames of a source that reached its end are still heard, whoever takes it out: what it
        // gave is all queued, and what its resampler holds is given out yet.
        if (ended && (input->draining || input->StartDraining()))
            return;
        // One that waited to start was never heard, one that ended is silent; anything else stops where the
        // mixer gives next.
        if (!ended && !(waiting & MixerInput::kLateStart)) {
            NoteMixChange();
            std::lock_guard lock(input->source->mutex);
            input->source->NoteSilentFrom(this, position);
        }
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

size_t MixerNode::Produce(float *out, size_t frames)
{
    // Runs on device callbacks: no allocation, no waiting on anything but source locks.
    std::fill(out, out + frames * size_t(chans), 0.0f);
    const bool outerMixing = m_mixing;
    m_mixing = true;
    bool silence = true; // no input added anything: an idle mixer says so to what pulls it
    const bool nonstop = (flags & BASS_MIXER_NONSTOP) != 0;
    const HeardTime heard = CurrentHeard();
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
                    in->ReleaseLate(this, position + int64_t(done));
                    m_pendingRemoval = m_pendingRemoval || in->removed;
                } else if (late & MixerInput::kLateStart) {
                    continue; // left out until a device starts it in what it has queued
                } else if ((late & MixerInput::kLateStop) && !in->MixedWhileStopWaits()) {
                    in->RecordSilence(n); // silent from here; a device takes out what it gave before
                    continue;
                }
            }
            if (!in->removed) {
                const uint64_t endedAt = in->endedAt;
                const size_t got =
                    in->MixInto(out + done * size_t(chans), n, chans, {heard.At(done), heard.perFrame}, &quiet);
                if (in->endedAt != endedAt)
                    NoteEnd(*in->source, position + int64_t(done) + int64_t(in->endedAt - in->HistoryFrames() + n));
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
        DropRemoved();
    }
    producedSilence = silence;
    return done;
}

} // namespace qbaudio
