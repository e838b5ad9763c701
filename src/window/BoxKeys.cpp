/*
 * Tracks the keys held when a box opens: Opened takes a snapshot of the keyboard, Released clears
 * single keys in it, and the two Drops queries answer from it while a box remains open.
 */
#include "window/BoxKeys.h"

#include <algorithm>

void BoxKeys::Opened(const void* box, const std::function<bool(unsigned key)>& down)
{
    m_open.push_back(box);
    m_held.reset();
    for (unsigned key = 0; key < m_held.size(); ++key)
        m_held[key] = down(key);
    m_pressedSinceOpen = false;
}

void BoxKeys::Closed(const void* box)
{
    const auto at = std::find(m_open.rbegin(), m_open.rend(), box);
    if (at == m_open.rend())
        return;
    // std::next(at).base() turns the reverse iterator into a forward one to the same element; of
    // two entries for one box, the later goes first.
    m_open.erase(std::next(at).base());
    if (m_open.empty())
        m_held.reset();
}

void BoxKeys::Pressed(unsigned key)
{
    // A key already held was pressed before the box opened: its press is only read now.
    if (key < m_held.size() && m_held[key])
        return;
    m_pressedSinceOpen = true;
}

void BoxKeys::Released(unsigned key)
{
    if (key < m_held.size())
        m_held[key] = false;
}

void BoxKeys::Clicked()
{
    m_pressedSinceOpen = true;
}

bool BoxKeys::DropsKey(unsigned key) const
{
    return !m_open.empty() && key < m_held.size() && m_held[key];
}

bool BoxKeys::DropsCloseRequest() const
{
    return !m_open.empty() && m_held.any() && !m_pressedSinceOpen;
}
