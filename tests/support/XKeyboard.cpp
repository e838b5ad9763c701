/*
 * Asks the X server to repeat held keys and measures elapsed time on the server's own clock,
 * through one connection and a never-mapped window. RepeatOn() has to come first, because
 * RepeatedSince() needs the delay and interval it stores. Without a display the methods return
 * false or 0.
 */
#include "XKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

XKeyboard::XKeyboard()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    m_clockWindow = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_clockWindow, PropertyChangeMask);
}

XKeyboard::~XKeyboard()
{
    if (!m_display)
        return;
    XDestroyWindow(m_display, m_clockWindow);
    XCloseDisplay(m_display);
}

bool XKeyboard::RepeatOn()
{
    if (!m_display)
        return false;
    XAutoRepeatOn(m_display);
    XKeyboardState state;
    XGetKeyboardControl(m_display, &state);
    unsigned delay = 0, interval = 0;
    if (XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval)) {
        m_delay = delay;
        m_interval = interval;
    }
    return state.global_auto_repeat == AutoRepeatModeOn && m_delay > 0;
}

uint32_t XKeyboard::ServerTime()
{
    if (!m_display)
        return 0;
    // A property change comes back with the server's time.
    XChangeProperty(m_display, m_clockWindow, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Flushes the request and blocks until its event arrives.
    XWindowEvent(m_display, m_clockWindow, PropertyChangeMask, &event);
    return static_cast<uint32_t>(event.xproperty.time);
}

bool XKeyboard::RepeatedSince(uint32_t pressedAt, unsigned repeats)
{
    // With a delay of 500 ms, an interval of 30 ms and 3 repeats this holds from 591 ms on. The
    // unsigned subtraction survives a wrap of the server's clock.
    return m_delay > 0 && ServerTime() - pressedAt > m_delay + repeats * m_interval;
}

} // namespace testsupport
