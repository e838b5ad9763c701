#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

namespace testsupport {

// The keyboard of an X display ($DISPLAY) as a test that holds keys down meets it: the server's
// auto-repeat and its clock, through a connection of its own.
class XKeyboard {
public:
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool Open() const { return m_display != nullptr; }
    // Turns the server's auto-repeat on (as a desktop has it); false when it stays off.
    bool RepeatOn();
    // The server's repeat delay and interval in ms; 0 when unknown.
    unsigned RepeatDelay() const { return m_delay; }
    unsigned RepeatInterval() const { return m_interval; }
    // The server's time now, in ms, as its key events carry it.
    uint32_t ServerTime();
    // Whether the server has had time to repeat a key pressed at `pressedAt` `repeats` times.
    bool RepeatedSince(uint32_t pressedAt, unsigned repeats);

private:
    ::_XDisplay* m_display = nullptr;
    unsigned long m_clockWindow = 0;
    unsigned m_delay = 0;
    unsigned m_interval = 0;
};

} // namespace testsupport
