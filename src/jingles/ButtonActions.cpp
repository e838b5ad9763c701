/*
 * Carries out the actions stored in a button's data: text lines whose first three fields say on
 * which occasions a line runs, the fourth which command, the rest its arguments. ExecuteActions
 * splits the text with SplitEscaped, first into lines and then into fields, and hands each line
 * that is due to a sender: a key press through Xlib, a MIDI message, an HTTP GET, an OSC event for
 * a window further up, or a message box. Key sending maps a code to an X11 keysym, finds the
 * window by its title and posts a press and a release. Key, MIDI and HTTP sending consult
 * ButtonActionHooks() for a replacement.
 */
#include "jingles/ButtonActions.h"
#include "remote/HttpRequestThread.h"
#include "remote/OSCEvent.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "midi/MidiManager.h"
#include "midi/MidiTrigger.h"

#include <wx/defs.h>
#include <wx/intl.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// One instance for the whole program, built on the first call. Callers get a reference, so a hook
// set through it stays in force until it is emptied again.
qbrButtonActionHooks& ButtonActionHooks()
{
    static qbrButtonActionHooks hooks;
    return hooks;
}

namespace {

// Looked up anew on each call, so a prompt installed in the application later is used from then
// on.
qbrUserPrompt& Prompt()
{
    PellwickWXApp& app = wxGetApp();
    return app.userPrompt ? *app.userPrompt : MessageBoxPrompt();
}

// Reads a decimal integer from the start like strtol (blanks and a sign accepted, 0 without a number).
long LeadingInteger(const wxString& text)
{
    const std::string bytes = text.ToStdString();
    return std::strtol(bytes.c_str(), nullptr, 10);
}

} // namespace

// With separator ',' the text "a,b\,c," gives "a", "b,c" and "". A backslash before another
// character stays, so "\;" survives a split at newlines and still works in a following split at
// ';'.
wxArrayString SplitEscaped(const wxString& text, wxUniChar separator)
{
    wxArrayString pieces;
    wxString current;
    wxUniChar previous = 0;
    bool any = false;
    for (wxUniChar c : text) {
        any = true;
        if (c != separator) {
            current += c;
        } else if (previous == '\\') {
            // The backslash was appended as an ordinary character one step earlier, so it is the
            // last one in the piece and has to go before the separator is added.
            current.RemoveLast();
            current += c;
        } else {
            pieces.Add(current);
            current.clear();
        }
        previous = c;
    }
    // The last piece has no separator after it to close it. Text ending in an unescaped separator
    // gets its empty last piece here, while empty text never sets `any` and gives none.
    if (any && (!current.empty() || previous == separator))
        pieces.Add(current);
    return pieces;
}

// Letters, digits, keypad digits and F1 to F24 are consecutive in both numberings, so an offset is
// enough: 0x42 is one past 0x41 and gives XK_b, 0x71 gives XK_F2. Letters map to the lower-case
// keysyms; the remaining keys need the table.
unsigned long KeysymForVirtualKey(int code)
{
    if (code >= 0x41 && code <= 0x5A)
        return XK_a + (code - 0x41);
    if (code >= 0x30 && code <= 0x39)
        return XK_0 + (code - 0x30);
    if (code >= 0x60 && code <= 0x69)
        return XK_KP_0 + (code - 0x60);
    if (code >= 0x70 && code <= 0x87)
        return XK_F1 + (code - 0x70);
    static const std::pair<int, unsigned long> table[] = {
        {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},     {0x1B, XK_Escape},
        {0x20, XK_space},     {0x21, XK_Prior},     {0x22, XK_Next},       {0x23, XK_End},
        {0x24, XK_Home},      {0x25, XK_Left},      {0x26, XK_Up},         {0x27, XK_Right},
        {0x28, XK_Down},      {0x2D, XK_Insert},    {0x2E, XK_Delete},     {0x6A, XK_KP_Multiply},
        {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    };
    for (const auto& entry : table)
        if (entry.first == code)
            return entry.second;
    return 0;
}

// Unlike virtual-key codes, toolkit codes may carry a letter in either case; both end at the same
// lower-case keysym, so 'B' and 'b' give XK_b.
unsigned long KeysymForToolkitKey(int code)
{
    if (code >= 'A' && code <= 'Z')
        return XK_a + (code - 'A');
    if (code >= 'a' && code <= 'z')
        return XK_a + (code - 'a');
    if (code >= '0' && code <= '9')
        return XK_0 + (code - '0');
    if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9)
        return XK_KP_0 + (code - WXK_NUMPAD0);
    if (code >= WXK_F1 && code <= WXK_F24)
        return XK_F1 + (code - WXK_F1);
    static const std::pair<int, unsigned long> table[] = {
        {WXK_BACK, XK_BackSpace},  {WXK_TAB, XK_Tab},     {WXK_RETURN, XK_Return},  {WXK_ESCAPE, XK_Escape},
        {WXK_SPACE, XK_space},     {WXK_PAGEUP, XK_Prior}, {WXK_PAGEDOWN, XK_Next}, {WXK_END, XK_End},
        {WXK_HOME, XK_Home},       {WXK_LEFT, XK_Left},   {WXK_UP, XK_Up},          {WXK_RIGHT, XK_Right},
        {WXK_DOWN, XK_Down},       {WXK_INSERT, XK_Insert}, {WXK_DELETE, XK_Delete},
        {WXK_NUMPAD_MULTIPLY, XK_KP_Multiply}, {WXK_NUMPAD_ADD, XK_KP_Add},
        {WXK_NUMPAD_SUBTRACT, XK_KP_Subtract}, {WXK_NUMPAD_DECIMAL, XK_KP_Decimal},
        {WXK_NUMPAD_DIVIDE, XK_KP_Divide}, {WXK_NUMPAD_ENTER, XK_KP_Enter},
    };
    for (const auto& entry : table)
        if (entry.first == code)
            return entry.second;
    return 0;
}

namespace {

// The window's title: _NET_WM_NAME, else WM_NAME; empty when it has none.
wxString WindowTitle(Display* display, ::Window window)
{
    // Atoms belong to the X server and not to the connection, so the values from the first call
    // serve later connections to the same server.
    static Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    static Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    wxString title;
    // The length counts 32-bit units, so at most 16384 bytes of the title are read.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &value) ==
            Success &&
        value) {
        if (type == utf8 && format == 8)
            title = wxString::FromUTF8(reinterpret_cast<const char*>(value), count);
        // Xlib allocates the value whatever its type, so it is freed even when the title was not
        // usable.
        XFree(value);
    }
    if (!title.empty())
        return title;
    XTextProperty property;
    if (XGetWMName(display, window, &property) && property.value) {
        char** list = nullptr;
        int pieces = 0;
        // Negative results are errors; a positive one counts characters that could not be
        // converted, and the list is still usable then.
        if (Xutf8TextPropertyToTextList(display, &property, &list, &pieces) >= Success && list) {
            if (pieces > 0)
                title = wxString::FromUTF8(list[0]);
            XFreeStringList(list);
        }
        XFree(property.value);
    }
    return title;
}

// Appends every titled window under `parent`, topmost first, descending into frames a window
// manager puts around the clients.
void CollectTopLevelWindow(Display* display, ::Window parent, int depth,
                           std::vector<std::pair<::Window, wxString>>& list)
{
    ::Window root = 0, up = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    // XQueryTree lists children from the bottom of the stack to the top, so the walk runs
    // backwards. The test before the decrement also copes with a count of 0. A titled window is
    // taken and not entered; an untitled one is entered down to the third level below the root.
    for (unsigned int k = count; k-- > 0;) {
        const wxString title = WindowTitle(display, children[k]);
        if (!title.empty())
            list.emplace_back(children[k], title);
        else if (depth < 2)
            CollectTopLevelWindow(display, children[k], depth + 1, list);
    }
    if (children)
        XFree(children);
}

// While a walk runs, X errors of its display (a window that closed meanwhile) are swallowed: Xlib's
// default handler would end the program. Errors of other displays go to the handler that was set.
Display* walkedDisplay = nullptr;
XErrorHandler handlerBeforeWalk = nullptr;

// The handler is set for the whole process, so it has to tell displays apart. The return value is
// ignored by Xlib.
int SkipVanishedWindow(Display* display, XErrorEvent* error)
{
    if (display == walkedDisplay || !handlerBeforeWalk)
        return 0;
    return handlerBeforeWalk(display, error);
}

::Window FindWindowOn(Display* display, const wxString& text)
{
    std::vector<std::pair<::Window, wxString>> list;
    // Errors of earlier requests on this connection still go to the handler that was set before.
    XSync(display, False);
    walkedDisplay = display;
    handlerBeforeWalk = XSetErrorHandler(SkipVanishedWindow);
    CollectTopLevelWindow(display, DefaultRootWindow(display), 0, list);
    // Xlib reports errors late. The round trip brings in those of the walk while
    // SkipVanishedWindow is still installed; after the next line they would reach the former
    // handler.
    XSync(display, False);
    XSetErrorHandler(handlerBeforeWalk);
    handlerBeforeWalk = nullptr;
    walkedDisplay = nullptr;
    // The list is in stacking order, so the first match is the topmost one. Contains is true for
    // empty text, which therefore picks the first titled window.
    for (const auto& entry : list)
        if (entry.second.Contains(text))
            return entry.first;
    return 0;
}

// Swallows X errors of a window that vanished between the search and the send.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

unsigned long FindWindowByTitle(const wxString& text)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    // The window id belongs to the server and remains meaningful after this connection is closed,
    // though the window itself may go at any time.
    const ::Window window = FindWindowOn(display, text);
    XCloseDisplay(display);
    return window;
}

// Opens its own display connection for each key. Nothing is sent when no title matches, when
// keysym is 0, or when the keyboard has no key for it.
void SendKeysymToWindow(const wxString& titlePart, unsigned long keysym)
{
    if (ButtonActionHooks().sendKey) {
        ButtonActionHooks().sendKey(titlePart, keysym);
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const ::Window window = FindWindowOn(display, titlePart);
    // XKeysymToKeycode gives 0 for a keysym that is on no key, so one test of keycode covers both
    // that and an unknown key code.
    const KeyCode keycode = keysym ? XKeysymToKeycode(display, keysym) : 0;
    if (window && keycode) {
        // FindWindowOn has put the former handler back by now, so the sends need one of their own
        // in case the window closes meanwhile.
        auto* previous = XSetErrorHandler(IgnoreXError);
        XKeyEvent key{};
        key.display = display;
        key.window = window;
        key.root = DefaultRootWindow(display);
        key.subwindow = 0;
        key.time = CurrentTime;
        key.x = key.y = key.x_root = key.y_root = 1;
        key.same_screen = True;
        // No modifiers: the key arrives plain, even when it comes from a hotkey that has some.
        key.state = 0;
        key.keycode = keycode;
        key.type = KeyPress;
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
        key.type = KeyRelease;
        XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
        // Waits until the server has handled both events, so that their errors arrive before the
        // former handler returns.
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    XCloseDisplay(display);
}

void SendKeyToWindow(const wxString& titlePart, int keyCode)
{
    SendKeysymToWindow(titlePart, KeysymForVirtualKey(keyCode));
}

void SendMidiOut(const wxString& spec)
{
    if (ButtonActionHooks().midiOut) {
        ButtonActionHooks().midiOut(spec);
        return;
    }
    midiManager* manager = wxGetApp().midiPortManager;
    if (!manager || manager->GetStatus() <= 0)
        return;
    // The text is parsed into the same spec type that a button's MIDI trigger uses.
    midiTriggerSpec message;
    message.FromString(spec);
    manager->SendMessage(message);
}

void StartHttpRequest(const wxString& url)
{
    auto* thread = new qbrHttpRequestThread(url);
    const wxThreadError started =
        ButtonActionHooks().runHttpThread ? ButtonActionHooks().runHttpThread(thread, url) : thread->Run();
    // After a successful start the detached thread deletes itself when done, so the pointer must
    // not be used beyond this test. A hook that returns an error leaves the thread to be deleted
    // here.
    if (started != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is not deleted by itself.
        delete thread;
        wxGetApp().Log(wxString::Format("Error on starting qbrHttpRequestThread for request '%s'",
                                        RedactUrlCredentials(url)),
                       0);
    }
}

void ShowUserMessage(const wxString& text)
{
    Prompt().Tell(text, "Message", wxOK | wxCENTRE);
}

// Sends the button's own hotkey on to another window. Of the stored text just the first
// comma-separated field, the key code, is used: 65 there sends the A key, whatever the later
// fields say.
void qbrButtonController::ForwardHotKey(const wxString& titlePart)
{
    if (data.hotkey.empty())
        return;
    const wxArrayString fields = SplitEscaped(data.hotkey, ',');
    // Text that does not start with a number reads as 0, which ends the call below.
    const long code = fields.empty() ? 0 : LeadingInteger(fields[0]);
    if (code == 0)
        return;
    SendKeysymToWindow(titlePart, KeysymForToolkitKey(static_cast<int>(code)));
}

// Addresses the window two levels up, the parent of the button's parent; without one nothing is
// sent.
void qbrButtonController::SendInternalOSC(const wxString& address, float value)
{
    wxWindow* parent = GetParent();
    wxWindow* target = parent ? parent->GetParent() : nullptr;
    if (!target)
        return;
    auto* event = new wxOSCThreadEvent(EVT_OSC_THREAD, -1);
    const wxScopedCharBuffer bytes = address.mb_str();
    event->message.Init(std::string(bytes.data(), bytes.length()), 1);
    event->message.PushFloat(value);
    // QueueEvent takes ownership of the event and returns at once; the target handles it later
    // from the event loop.
    target->GetEventHandler()->QueueEvent(event);
}

// A line such as "1;0;0;UserMessage;Hello" shows its message on a start click only. A line that
// fails appends its reason to `errors` and the next lines still run; the result is false when at
// least one failed.
bool qbrButtonController::ExecuteActions(int occasion, wxString& errors)
{
    bool result = true;
    if (data.actions.empty())
        return true;
    const wxArrayString lines = SplitEscaped(data.actions, '\n');
    for (const wxString& line : lines) {
        const wxArrayString fields = SplitEscaped(line, ';');
        auto isFlag = [](const wxString& field) { return field == "1" || field == "0"; };
        // Checked before the occasion, so a malformed line is reported whenever actions run, while
        // an unknown command is reported just when its line is due. An empty line has no fields
        // and counts as malformed.
        if (fields.size() < 4 || !isFlag(fields[0]) || !isFlag(fields[1]) || !isFlag(fields[2])) {
            errors += _("Format error on executing action") + ": " + line + "\n";
            result = false;
            continue;
        }
        const bool runs = (fields[0] == "1" && occasion == occasionStartClick) ||
                          (fields[1] == "1" && occasion == occasionStopClick) ||
                          (fields[2] == "1" && occasion == occasionTrackEnd);
        if (!runs)
            continue;
        // An argument the line does not have is read as empty.
        auto field = [&fields](size_t number) { return number <= fields.size() ? fields[number - 1] : wxString(); };
        const wxString& command = fields[3];
        if (command == "SendKey") {
            // The first character's code is taken as a virtual-key code: "A" is 0x41, the A key,
            // while "a" is 0x61, keypad 1. Without a key the code is 0 and nothing is sent.
            const wxString key = field(6);
            SendKeyToWindow(field(5), key.empty() ? 0 : static_cast<int>(key[0].GetValue()));
        } else if (command == "HttpRequest") {
            StartHttpRequest(field(5));
        } else if (command == "ForwardHotKey") {
            ForwardHotKey(field(5));
        } else if (command == "InternalOSC") {
            float value = 1.0f;
            // Without a sixth field the value is 1; a field that is there but holds no number
            // reads as 0.
            if (fields.size() >= 6) {
                const wxScopedCharBuffer bytes = fields[5].mb_str();
                value = static_cast<float>(std::strtod(bytes.data() ? bytes.data() : "", nullptr));
            }
            SendInternalOSC(field(5), value);
        } else if (command == "MidiOut") {
            // The spec uses ';' itself and was split along with the line, so it is joined again:
            // "1;0;0;MidiOut;note_on;1;C3;100" gives "note_on;1;C3;100". The eighth field is
            // optional.
            if (fields.size() >= 7) {
                wxString spec = fields[4] + ";" + fields[5] + ";" + fields[6];
                if (fields.size() >= 8)
                    spec += ";" + fields[7];
                SendMidiOut(spec);
            } else {
                Prompt().Tell(wxString::Format("Parameters: %u", static_cast<unsigned>(fields.size())), "Message",
                              wxOK | wxCENTRE);
                errors += _("Not enough parameters for MidiOut action") + "\n";
                result = false;
            }
        } else if (command == "UserMessage") {
            ShowUserMessage(field(5));
        } else {
            errors += _("Unknown command (parameter 4) on executing action") + ": " + line + "\n";
            result = false;
        }
    }
    return result;
}
