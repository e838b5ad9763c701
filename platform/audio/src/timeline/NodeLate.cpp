// A node's part in a late change: what changes in what it produced goes through its effects again and into
// what its taps are still to get.
#include "graph/Nodes.h"
#include "timeline/EffectReplay.h"
#include "timeline/TapDelay.h"

#include <algorithm>

namespace qbaudio {

bool Node::Late(float *out, size_t frames, LatePlan &plan)
{
    std::lock_guard lock(mutex);
    const bool onTheWay = !effects.empty() || tapDelay;
    if (plan.mode != LatePlan::Mode::Apply || !onTheWay) {
        const size_t before = plan.waiting;
        const bool found = LateProduced(out, frames, plan);
        // What the effects can go through again and what the taps still hold back.
        if (plan.mode == LatePlan::Mode::Find && plan.waiting > before) {
            // What changes in what it produced, before its effects and taps.
            if (onTheWay)
                plan.scratchNeed += frames * size_t(chans);
            if (!effects.empty() && (!effectReplay || !effectReplay->Possible() || frames > effectReplay->KeptFrames()))
                plan.blocked = true;
            if (tapDelay && frames > tapDelay->Frames())
                plan.blocked = true;
        }
        return found;
    }
    const size_t samples = frames * size_t(chans);
    float *delta = plan.Scratch(samples);
    if (!delta || !LateProduced(delta, frames, plan))
        return false;
    if (!effects.empty() && !effectReplay->Replay(effects, delta, frames))
        return false;
    if (tapDelay)
        tapDelay->Add(delta, frames);
    for (size_t i = 0; i < samples; ++i)
        out[i] += delta[i];
    return true;
}

void Node::SetEffects(std::vector<std::shared_ptr<Effect>> list, std::shared_ptr<EffectReplay> replay)
{
    effects = std::move(list);
    effectReplay = std::move(replay);
}

void Node::AddTap(const std::shared_ptr<Tap> &tap, const std::shared_ptr<TapDelay> &delay)
{
    if (!tapDelay)
        tapDelay = delay;
    tap->fedTo = tapDelay->Written();
    taps.push_back(tap);
}

void Node::RemoveTap(const Tap *tap)
{
    auto it = std::find_if(taps.begin(), taps.end(), [&](const auto &t) { return t.get() == tap; });
    if (it == taps.end())
        return;
    if (tapDelay)
        tapDelay->Flush(**it);
    taps.erase(it);
}

} // namespace qbaudio
