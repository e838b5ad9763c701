// BoxKeys fed from the X server. Raw input events tell the keyboard's own presses and releases: the server
// sends none for its repeats, and sends them during another client's grab, such as a window manager's key
// binding. Events are looked at as the connection reads them, in the server's order (the toolkit turns a
// close request into its own event before any filter of ours would see it); key events are dropped by a
// filter ahead of the toolkit, as decided when they were read.
#include "window/BoxKeys.h"

#include <wx/modalhook.h>

#include <array>
#include <deque>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using WireToCookie = Bool (*)(Display*, XGenericEventCookie*, xEvent*);

// A key event read while its key was to be kept out of a box.
struct DroppedKey {
    int type;
    int key;
    Time time;
};

class BoxWatch : public wxModalDialogHook {
public:
    BoxWatch(Display* display, int inputOpcode)
        : display(display), inputOpcode(inputOpcode), protocols(XInternAtom(display, "WM_PROTOCOLS", False)),
          deleteWindow(XInternAtom(display, "WM_DELETE_WINDOW", False))
    {
    }

    Display* const display;
    const int inputOpcode;
    const Atom protocols;
    const Atom deleteWindow;
    WireToEvent clientMessageFromWire = nullptr;
    WireToCookie inputFromWire = nullptr;
    BoxKeys keys;
    std::deque<DroppedKey> dropped;

protected:
    int Enter(wxDialog* box) override
    {
        std::array<char, 32> down{};
        XQueryKeymap(display, down.data());
        keys.Opened(box, [&](unsigned key) {
            return key < 256 && (static_cast<unsigned char>(down[key / 8]) >> (key % 8)) & 1;
        });
        return wxID_NONE;
    }
    void Exit(wxDialog* box) override { keys.Closed(box); }
};

BoxWatch* g_watch = nullptr;

// Both run inside the connection's reading, which makes no other call on the connection.
Bool ClientMessageFromWire(Display* display, XEvent* event, xEvent* wire)
{
    if (!g_watch->clientMessageFromWire || !g_watch->clientMessageFromWire(display, event, wire))
        return False;
    const XClientMessageEvent& message = event->xclient;
    return !(message.message_type == g_watch->protocols && message.format == 32 &&
             static_cast<Atom>(message.data.l[0]) == g_watch->deleteWindow && g_watch->keys.DropsCloseRequest());
}

Bool InputFromWire(Display* display, XGenericEventCookie* cookie, xEvent* wire)
{
    const Bool kept = g_watch->inputFromWire && g_watch->inputFromWire(display, cookie, wire);
    if (!cookie->data)
        return kept;
    switch (cookie->evtype) {
    case XI_RawKeyPress:
        g_watch->keys.Pressed(static_cast<const XIRawEvent*>(cookie->data)->detail);
        break;
    case XI_RawKeyRelease:
        g_watch->keys.Released(static_cast<const XIRawEvent*>(cookie->data)->detail);
        break;
    case XI_RawButtonPress:
        g_watch->keys.Clicked();
        break;
    case XI_KeyPress:
    case XI_KeyRelease: {
        const auto* key = static_cast<const XIDeviceEvent*>(cookie->data);
        if (g_watch->keys.DropsKey(key->detail)) {
            g_watch->dropped.push_back({cookie->evtype, key->detail, key->time});
            // Only a lost filter pass leaves one behind.
            if (g_watch->dropped.size() > 256)
                g_watch->dropped.pop_front();
        }
        break;
    }
    default:
        break;
    }
    return kept;
}

bool TakeDropped(int type, int key, Time time)
{
    for (auto at = g_watch->dropped.begin(); at != g_watch->dropped.end(); ++at) {
        if (at->type == type && at->key == key && at->time == time) {
            g_watch->dropped.erase(at);
            return true;
        }
    }
    return false;
}

GdkFilterReturn FilterKeys(GdkXEvent* native, GdkEvent*, gpointer)
{
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type == KeyPress || event->type == KeyRelease)
        return g_watch->keys.DropsKey(event->xkey.keycode) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    const XGenericEventCookie& cookie = event->xcookie;
    if (event->type != GenericEvent || cookie.extension != g_watch->inputOpcode || !cookie.data ||
        (cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease) || g_watch->dropped.empty())
        return GDK_FILTER_CONTINUE;
    const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
    return TakeDropped(cookie.evtype, key->detail, key->time) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

// Adds the raw key and button events to what the connection takes from the root window, keeping what
// the toolkit chose there for the same devices.
bool SelectRawInput(Display* display)
{
    const Window root = DefaultRootWindow(display);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    int count = 0;
    if (XIEventMask* selected = XIGetSelectedEvents(display, root, &count)) {
        for (int i = 0; i < count; ++i) {
            if (selected[i].deviceid != XIAllMasterDevices)
                continue;
            for (int b = 0; b < selected[i].mask_len && b < static_cast<int>(bits.size()); ++b)
                bits[b] |= selected[i].mask[b];
        }
        XFree(selected);
    }
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    return XISelectEvents(display, root, &mask, 1) == Success;
}

} // namespace

void KeepHeldKeysOutOfBoxes()
{
    static bool tried = false;
    if (tried)
        return;
    tried = true;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    int opcode = 0, firstEvent = 0, firstError = 0;
    // Raw events reach a client during other clients' grabs from input version 2.1 on; the toolkit asked
    // for its version already.
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return;
    // Lives as long as the process: the connection reads through it until it closes.
    g_watch = new BoxWatch(display, opcode);
    g_watch->inputFromWire = XESetWireToEventCookie(display, opcode, &InputFromWire);
    g_watch->clientMessageFromWire = XESetWireToEvent(display, ClientMessage, &ClientMessageFromWire);
    // Without raw input nothing tells a key's release: no key is kept out of a box.
    if (!SelectRawInput(display))
        return;
    g_watch->Register();
    gdk_window_add_filter(nullptr, &FilterKeys, nullptr);
}
