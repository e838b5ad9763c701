// Effects on the way of a change made late: what a node's effects were given and gave lately, and their states
// saved every few hundred frames. A change below the node is made in what they gave by setting them back to a
// saved state and processing again from there with the change in it.
#pragma once

#include "Core.h"

namespace qbaudio {

class EffectReplay {
public:
    // For `effects` (in their order) on a node of `rate` and `chans`. Off the pulling thread (allocates).
    EffectReplay(const std::vector<std::shared_ptr<Effect>> &effects, int rate, int chans);
    // Whether every effect can be set back (a plug-in cannot).
    bool Possible() const { return m_possible; }
    // What it keeps, in bytes.
    size_t Bytes() const { return (m_in.capacity() + m_out.capacity() + m_block.capacity()) * sizeof(float); }
    // How many of the last frames a change can be made in.
    size_t KeptFrames() const;
    // The effects process `frames` frames of `data` in place; what they were given and gave is kept. Lock held.
    void Process(const std::vector<std::shared_ptr<Effect>> &effects, float *data, size_t frames);
    // `delta` holds what changes in the last `frames` frames the node gave, before its effects: the effects go
    // through those frames again with it, and `delta` becomes what changes after them. Lock held.
    bool Replay(const std::vector<std::shared_ptr<Effect>> &effects, float *delta, size_t frames);

private:
    struct Checkpoint {
        uint64_t frame = 0;
        bool valid = false;
        std::vector<std::unique_ptr<EffectState>> states;
    };
    void Save(const std::vector<std::shared_ptr<Effect>> &effects, Checkpoint &at, uint64_t frame);
    // Runs `data` through the effects, a checkpoint saved where one is due.
    void Run(const std::vector<std::shared_ptr<Effect>> &effects, float *data, size_t frames, uint64_t from);
    Checkpoint *CheckpointAt(uint64_t frame);

    const int m_chans;
    bool m_possible = true;
    size_t m_cap = 0;                      // frames kept
    std::vector<float> m_in, m_out;        // rings of m_cap frames: what the effects were given and gave
    uint64_t m_processed = 0;              // frames processed in all
    std::vector<Checkpoint> m_checkpoints; // every kCheckpointFrames, the oldest overwritten
    std::vector<float> m_block;
};

} // namespace qbaudio
