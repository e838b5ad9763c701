#pragma once

#include <bitset>
#include <functional>
#include <vector>

// Keeps a key that is down when a modal box opens from acting in the box: the key's events, and the
// window manager's close requests its repeats set off, are dropped until the key is let go; the box's
// close requests are taken again once a key or button is pressed anew. Keys are hardware key codes.
class BoxKeys {
public:
    // `box` opens while the keys `down` names are down.
    void Opened(const void* box, const std::function<bool(unsigned key)>& down);
    void Closed(const void* box);
    // The keyboard and mouse themselves, never the keyboard's repeats.
    void Pressed(unsigned key);
    void Released(unsigned key);
    void Clicked();

    // Whether an event of `key` is dropped.
    bool DropsKey(unsigned key) const;
    // Whether a request to close a window is dropped.
    bool DropsCloseRequest() const;

private:
    std::vector<const void*> m_open;
    std::bitset<256> m_held;
    bool m_pressedSinceOpen = false;
};

// Arms BoxKeys for the program's modal boxes, on an X display with raw input events; elsewhere it does
// nothing. Once per process; later calls do nothing.
void KeepHeldKeysOutOfBoxes();
