#include "window/HeldKeys.h"

namespace {

// Without detectable auto-repeat the server sends a release and a press at one time for every repeat.
constexpr uint32_t kRepeatPairGap = 1;

} // namespace

bool HeldKeys::Press(unsigned key, uint32_t time, uint32_t longestRepeatGap)
{
    // Time 0 is no time: such a press (one another program sent) is never a repeat.
    if (key >= m_keys.size() || time == 0)
        return false;
    Key& k = m_keys[key];
    if (k.down && k.pressSeen && k.lastPress == time)
        return k.lastWasRepeat; // the same press again
    bool repeat;
    if (k.down)
        repeat = !k.pressSeen || time - k.lastPress <= longestRepeatGap;
    else
        repeat = k.releaseSeen && k.pressSeen && time - k.lastRelease <= kRepeatPairGap;
    k.down = true;
    k.pressSeen = true;
    k.lastPress = time;
    k.lastWasRepeat = repeat;
    return repeat;
}

void HeldKeys::Release(unsigned key, uint32_t time)
{
    if (key >= m_keys.size() || time == 0)
        return;
    Key& k = m_keys[key];
    k.down = false;
    k.releaseSeen = true;
    k.lastRelease = time;
}

void HeldKeys::Resync(const std::function<bool(unsigned key)>& down)
{
    for (unsigned key = 0; key < m_keys.size(); ++key) {
        Key& k = m_keys[key];
        if (down(key)) {
            // Its next press, however late, comes from the same hold.
            k.down = true;
            k.pressSeen = false;
        } else {
            k = Key{};
        }
    }
}

bool HeldKeys::WasRepeat(unsigned key, uint32_t time) const
{
    if (key >= m_keys.size() || time == 0)
        return false;
    const Key& k = m_keys[key];
    return k.pressSeen && k.lastPress == time && k.lastWasRepeat;
}
