#pragma once

#include <array>
#include <cstdint>
#include <functional>

// Tells a key's first press from the presses the keyboard's auto-repeat adds while the key stays down.
// Keys are hardware key codes, times the X server's milliseconds (they wrap).
class HeldKeys {
public:
    // Whether the press of `key` at `time` repeats one already counted. `longestRepeatGap`: the most
    // time a held key may leave between two of its presses (the server's repeat delay and then some).
    bool Press(unsigned key, uint32_t time, uint32_t longestRepeatGap);
    void Release(unsigned key, uint32_t time);
    // The keyboard comes back from another window: the keys `down` names are held (the next press of one
    // is a repeat), every other key is up.
    void Resync(const std::function<bool(unsigned key)>& down);
    // What Press said about the press of `key` at `time`; false for a press it did not see.
    bool WasRepeat(unsigned key, uint32_t time) const;

private:
    struct Key {
        bool down = false;
        bool pressSeen = false; // lastPress holds a time (not so for a key found down by Resync)
        uint32_t lastPress = 0;
        bool lastWasRepeat = false;
        bool releaseSeen = false;
        uint32_t lastRelease = 0;
    };
    std::array<Key, 256> m_keys{};
};
