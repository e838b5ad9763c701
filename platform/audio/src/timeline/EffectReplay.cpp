/*
 * Runs a chain of effects so that its latest frames can be processed again with a changed input.
 * Process works in place, keeping input and output in rings while Run saves the effects' states at
 * every 256th frame. Replay loads such a state, runs from there up to the newest frame, and brings
 * rings, saved states and effects up to date with the change.
 */
#include "timeline/EffectReplay.h"

#include <algorithm>
#include <cstring>

namespace qbaudio {

namespace {
// States are saved this often: a change is processed again from at most this far before it.
constexpr uint64_t kCheckpointFrames = 256;
} // namespace

EffectReplay::EffectReplay(const std::vector<std::shared_ptr<Effect>> &effects, int rate, int chans)
    : m_chans(chans), m_cap(size_t(kEffectReplaySeconds * rate)), m_block(kBlockFrames * size_t(chans))
{
    m_in.assign(m_cap * size_t(chans), 0.0f);
    m_out.assign(m_cap * size_t(chans), 0.0f);
    // Enough that a state the rings still reach back to is not overwritten: 48000 frames kept give
    // 187 + 2.
    m_checkpoints.resize(m_cap / kCheckpointFrames + 2);
    for (Checkpoint &cp : m_checkpoints)
        for (const auto &fx : effects) {
            cp.states.push_back(fx->NewState());
            m_possible = m_possible && cp.states.back();
        }
}

size_t EffectReplay::KeptFrames() const
{
    // Back to a checkpoint no older than what the rings keep.
    return size_t(std::min<uint64_t>(m_processed, m_cap - kCheckpointFrames));
}

EffectReplay::Checkpoint *EffectReplay::CheckpointAt(uint64_t frame)
{
    // Slots are reused in turn, so the frame must match too; `valid` tells an unused slot from one
    // saved at frame 0.
    Checkpoint &cp = m_checkpoints[size_t(frame / kCheckpointFrames % m_checkpoints.size())];
    return cp.valid && cp.frame == frame ? &cp : nullptr;
}

void EffectReplay::Save(const std::vector<std::shared_ptr<Effect>> &effects, Checkpoint &at, uint64_t frame)
{
    for (size_t i = 0; i < effects.size(); ++i)
        effects[i]->SaveState(*at.states[i]);
    at.frame = frame;
    at.valid = true;
}

void EffectReplay::Run(const std::vector<std::shared_ptr<Effect>> &effects, float *data, size_t frames, uint64_t from)
{
    const size_t c = size_t(m_chans);
    for (size_t done = 0; done < frames;) {
        const uint64_t at = from + done;
        if (at % kCheckpointFrames == 0)
            Save(effects, m_checkpoints[size_t(at / kCheckpointFrames % m_checkpoints.size())], at);
        // Each run stops at the next multiple of 256, so states are saved exactly there: 500
        // frames from 700 run as 68, 256 and 176, with saves at 768 and 1024.
        const size_t n = std::min<size_t>(frames - done, size_t(kCheckpointFrames - at % kCheckpointFrames));
        for (auto &fx : effects)
            fx->Process(data + done * c, n, m_chans);
        done += n;
    }
}

void EffectReplay::Process(const std::vector<std::shared_ptr<Effect>> &effects, float *data, size_t frames)
{
    // Runs on the pulling thread: nothing here allocates.
    const size_t c = size_t(m_chans);
    for (size_t done = 0; done < frames;) {
        const size_t slot = size_t((m_processed + done) % m_cap);
        const size_t n = std::min(frames - done, m_cap - slot);
        // Kept before Run, which overwrites `data` with the output.
        std::memcpy(&m_in[slot * c], data + done * c, n * c * sizeof(float));
        Run(effects, data + done * c, n, m_processed + done);
        std::memcpy(&m_out[slot * c], data + done * c, n * c * sizeof(float));
        done += n;
    }
    m_processed += frames;
}

bool EffectReplay::Replay(const std::vector<std::shared_ptr<Effect>> &effects, float *delta, size_t frames)
{
    // Each refusal comes before a state is loaded, so on false the effects, the rings and `delta`
    // are unchanged.
    if (!m_possible || frames > KeptFrames())
        return false;
    const size_t c = size_t(m_chans);
    const uint64_t first = m_processed - frames;
    // With 10000 frames processed and 1000 to change, `first` is 9000 and `from` 8960: the 40
    // frames between only bring the effects to the right state.
    const uint64_t from = first / kCheckpointFrames * kCheckpointFrames;
    Checkpoint *start = CheckpointAt(from);
    if (!start || from + m_cap < m_processed)
        return false;
    for (size_t i = 0; i < effects.size(); ++i)
        effects[i]->LoadState(*start->states[i]);
    for (uint64_t at = from; at < m_processed;) {
        const size_t slot = size_t(at % m_cap);
        const size_t n = size_t(std::min<uint64_t>({m_processed - at, m_cap - slot, kBlockFrames}));
        float *block = m_block.data();
        std::memcpy(block, &m_in[slot * c], n * c * sizeof(float));
        for (size_t i = 0; i < n; ++i)
            if (at + i >= first)
                for (size_t k = 0; k < c; ++k)
                    block[i * c + k] += delta[(at + i - first) * c + k];
        // The input is kept with the change in it, so a later replay builds on it.
        std::memcpy(&m_in[slot * c], block, n * c * sizeof(float));
        Run(effects, block, n, at);
        // The part of `delta` already added to the input now takes the difference in output, which
        // needs the old m_out before it is replaced below.
        for (size_t i = 0; i < n; ++i)
            if (at + i >= first)
                for (size_t k = 0; k < c; ++k)
                    delta[(at + i - first) * c + k] = block[i * c + k] - m_out[(slot + i) * c + k];
        std::memcpy(&m_out[slot * c], block, n * c * sizeof(float));
        at += n;
    }
    return true;
}

} // namespace qbaudio
