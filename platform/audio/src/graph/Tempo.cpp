/*
 * Plays another node's audio at a changed speed by passing it through SoundTouch. Produce pulls
 * blocks from the inner node into the processor until enough output waits there or the inner node
 * is done. Seeks go to the inner node, and the reported position is the inner node's less what the
 * processor still holds.
 */
#include "graph/Nodes.h"
#include "bass_fx.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace qbaudio {

TempoNode::TempoNode(const NodePtr &inner, DWORD flags)
    : Node(NodeKind::Tempo, inner->rate, inner->chans, flags | (inner->flags & BASS_SAMPLE_FLOAT)), inner(inner),
      freeSource((flags & BASS_FX_FREESOURCE) != 0), m_touch(std::make_unique<soundtouch::SoundTouch>()),
      m_in(kBlockFrames * size_t(inner->chans))
{
    m_touch->setSampleRate(unsigned(rate));
    m_touch->setChannels(unsigned(chans));
    m_touch->setTempo(1.0);
}

TempoNode::~TempoNode() = default;

void TempoNode::SetTempo(float percent)
{
    m_tempo = percent;
    // A change of 50 percent gives tempo 1.5; at -95 and below it is held at 0.05, though m_tempo
    // keeps the percent as given.
    m_touch->setTempo(std::max(0.05, 1.0 + percent / 100.0));
}

int64_t TempoNode::LengthFrames()
{
    return inner->LengthFrames();
}

std::string TempoNode::FileName()
{
    return inner->FileName();
}

int64_t TempoNode::ReportedPosition()
{
    // Positions are those of the source, less what is still inside the tempo processor.
    const double buffered = m_touch->numUnprocessedSamples() + m_touch->numSamples() * RateRatio();
    return std::max<int64_t>(0, inner->PositionFrames() - int64_t(std::lround(buffered)));
}

bool TempoNode::ReadyFor(size_t frames)
{
    return inner->ReadyFor(size_t(double(frames) * RateRatio()) + kBlockFrames);
}

bool TempoNode::Seek(int64_t frame, bool fromPull)
{
    if (!inner->SetPosition(frame))
        return false;
    // A seek from a sync callback continues the signal (a loop): keep what is buffered.
    if (!fromPull)
        m_touch->clear();
    // Otherwise Produce would not pull again after the inner node had ended.
    m_innerDone = false;
    return true;
}

size_t TempoNode::Produce(float *out, size_t frames)
{
    while (m_touch->numSamples() < frames && !m_innerDone) {
        const size_t got = inner->Pull(m_in.data(), kBlockFrames);
        if (got > 0)
            m_touch->putSamples(m_in.data(), unsigned(got));
        if (got < kBlockFrames) {
            if (inner->Active())
                break; // a live source without data for now
            // A short block from an inactive node is its end: flush pushes out what the processor
            // still holds, once.
            m_innerDone = true;
            m_touch->flush();
        }
    }
    return m_touch->receiveSamples(out, unsigned(frames));
}

} // namespace qbaudio
