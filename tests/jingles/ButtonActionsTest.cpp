// Action lines of jingle buttons: the split rule, the occasions and errors, and each command against a
// real peer (an X window, the loopback HTTP recorder, the notebook's OSC handling).
#include "JingleFixture.h"

#include "remote/HttpRequestThread.h"
#include "remote/OSCEvent.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonActions.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using namespace jingletest;
namespace fs = std::filesystem;

namespace {

std::vector<wxString> Pieces(const wxArrayString& array)
{
    return std::vector<wxString>(array.begin(), array.end());
}

TEST(SplitEscaped, PiecesAndEscapes)
{
    struct Case {
        const char* text;
        std::vector<wxString> pieces;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a;b", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}},
        {";", {"", ""}},
        {"a\\;b", {"a;b"}},
        {"a\\\\;b", {"a\\;b"}},
        {"a\\b", {"a\\b"}},
        {"a\\;", {"a;"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pieces(SplitEscaped(c.text, ';')), c.pieces) << c.text;
}

TEST(KeysymTables, VirtualAndToolkitCodes)
{
    EXPECT_EQ(KeysymForVirtualKey('A'), unsigned(XK_a));
    EXPECT_EQ(KeysymForVirtualKey('a'), unsigned(XK_KP_1));
    EXPECT_EQ(KeysymForVirtualKey('7'), unsigned(XK_7));
    EXPECT_EQ(KeysymForVirtualKey(0x70), unsigned(XK_F1));
    EXPECT_EQ(KeysymForVirtualKey(0x0D), unsigned(XK_Return));
    EXPECT_EQ(KeysymForVirtualKey(0), 0u);
    EXPECT_EQ(KeysymForToolkitKey('A'), unsigned(XK_a));
    EXPECT_EQ(KeysymForToolkitKey(WXK_F5), unsigned(XK_F5));
    EXPECT_EQ(KeysymForToolkitKey(WXK_NUMPAD3), unsigned(XK_KP_3));
    EXPECT_EQ(KeysymForToolkitKey(WXK_RETURN), unsigned(XK_Return));
}

// Buttons whose commands are caught by the hooks; boxes land in the fixture's prompt.
class ButtonActions : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        page = module->notebook->GetGroup(0);
        page->grid->Clear(true);
        ButtonActionHooks().sendKey = [this](const wxString& title, unsigned long keysym) {
            ran.push_back(wxString::Format("key %s %lx", title, keysym));
        };
        ButtonActionHooks().midiOut = [this](const wxString& spec) { ran.push_back("midi " + spec); };
        ButtonActionHooks().runHttpThread = [this](qbrHttpRequestThread* thread, const wxString& url) {
            ran.push_back("http " + url);
            delete thread;
            return wxTHREAD_NO_ERROR;
        };
    }
    void TearDown() override
    {
        ButtonActionHooks() = qbrButtonActionHooks();
        JingleTest::TearDown();
    }
    qbrButtonController* Button(const wxString& actions, const wxString& hotkey = wxString())
    {
        qbrJingleData record;
        record.description = "Actions";
        record.actions = actions;
        record.hotkey = hotkey;
        return AddButton(page, record);
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerPanelButtons* page = nullptr;
    std::vector<wxString> ran;
};

TEST_F(ButtonActions, OccasionsCommandsAndErrors)
{
    const wxString format = "Format error on executing action: ";
    const wxString unknown = "Unknown command (parameter 4) on executing action: ";
    struct Case {
        const char* actions;
        int occasion;
        std::vector<wxString> ran;  // commands and boxes in order
        wxString errors;
    } cases[] = {
        {"", 0, {}, ""},
        {"1;0;0;UserMessage;Hello", 0, {"box Message: Hello"}, ""},
        {"1;0;0;UserMessage;Hello", 1, {}, ""},
        {"1;0;0;UserMessage;Hello", 2, {}, ""},
        {"0;0;1;UserMessage;End", 2, {"box Message: End"}, ""},
        {"0;1;0;UserMessage;Stopped", 1, {"box Message: Stopped"}, ""},
        {"1;0;0;UserMessage;Hi\n", 0, {"box Message: Hi"}, format + "\n"},
        {"1;0;0;UserMessage;Hi\n", 2, {}, format + "\n"},
        {"2;0;0;UserMessage;x", 1, {}, format + "2;0;0;UserMessage;x\n"},
        {" 1;0;0;UserMessage;x", 0, {}, format + " 1;0;0;UserMessage;x\n"},
        {"1;0;0", 0, {}, format + "1;0;0\n"},
        {"1;0;0;usermessage;x", 0, {}, unknown + "1;0;0;usermessage;x\n"},
        {"1;0;0;usermessage;x", 1, {}, ""},
        {"1;0;0;UserMessage;a\\;b", 0, {"box Message: a;b"}, ""},
        {"1;0;0;UserMessage;a\\\\;b", 0, {"box Message: a\\;b"}, ""},
        {"1;0;0;UserMessage;one\\\ntwo", 0, {"box Message: one\ntwo"}, ""},
        {"1;0;0;MidiOut;note_on;1", 0, {"box Message: Parameters: 6"}, "Not enough parameters for MidiOut action\n"},
        {"1;0;0;MidiOut;note_on;1;C3", 0, {"midi note_on;1;C3"}, ""},
        {"1;0;0;MidiOut;note_off;2;84;0;extra", 0, {"midi note_off;2;84;0"}, ""},
        {"1;0;0;SendKey;Editor;a", 0, {wxString::Format("key Editor %lx", (unsigned long)XK_KP_1)}, ""},
        {"1;0;0;SendKey;Editor;A", 0, {wxString::Format("key Editor %lx", (unsigned long)XK_a)}, ""},
        {"1;0;0;SendKey;Editor;7", 0, {wxString::Format("key Editor %lx", (unsigned long)XK_7)}, ""},
        {"1;0;0;SendKey;Editor;", 0, {"key Editor 0"}, ""},
        {"1;1;1;HttpRequest;http://127.0.0.1:9/go?x=1", 1, {"http http://127.0.0.1:9/go?x=1"}, ""},
        {"x\n1;0;0;UserMessage;one\n1;0;0;Nope;z\n1;0;0;UserMessage;two\n1;1", 0,
         {"box Message: one", "box Message: two"}, format + "x\n" + unknown + "1;0;0;Nope;z\n" + format + "1;1\n"},
    };
    for (const Case& c : cases) {
        qbrButtonController* button = Button(W(c.actions));
        ran.clear();
        prompt.told.clear();
        wxString errors;
        // Boxes and hooked commands share one record of what ran, in order.
        ButtonActionHooks().midiOut = [this](const wxString& spec) {
            for (const wxString& box : prompt.told)
                ran.push_back("box " + box);
            prompt.told.clear();
            ran.push_back("midi " + spec);
        };
        const bool ok = button->ExecuteActions(c.occasion, errors);
        for (const wxString& box : prompt.told)
            ran.push_back("box " + box);
        std::vector<wxString> seen = ran;
        // Boxes are recorded after hooked commands of the same line set; compare as recorded.
        EXPECT_EQ(seen, c.ran) << c.actions << " @" << c.occasion;
        EXPECT_EQ(errors, c.errors) << c.actions << " @" << c.occasion;
        EXPECT_EQ(ok, c.errors.empty()) << c.actions;
    }
}

TEST_F(ButtonActions, ForwardHotKeySendsTheHotkeysKey)
{
    struct Case {
        const char* hotkey;
        std::vector<wxString> ran;
    } cases[] = {
        {"65,0,0,0", {wxString::Format("key Player %lx", (unsigned long)XK_a)}},
        {"342,1,0,0", {wxString::Format("key Player %lx", (unsigned long)XK_F3)}},
        {"", {}},
        {"0,0,0,0", {}},
    };
    static_assert(WXK_F3 == 342, "toolkit key code of F3");
    for (const Case& c : cases) {
        qbrButtonController* button = Button("1;0;0;ForwardHotKey;Player", W(c.hotkey));
        ran.clear();
        wxString errors;
        EXPECT_TRUE(button->ExecuteActions(0, errors)) << errors;
        EXPECT_EQ(ran, c.ran) << c.hotkey;
    }
}

TEST_F(ButtonActions, FailedHttpStartIsLoggedWithoutThePassword)
{
    ButtonActionHooks().runHttpThread = [](qbrHttpRequestThread*, const wxString&) { return wxTHREAD_NO_RESOURCE; };
    wxLogBuffer* buffer = new wxLogBuffer;
    wxLog* previous = wxLog::SetActiveTarget(buffer);
    wxLog::SetLogLevel(wxLOG_Max);
    qbrButtonController* button = Button("1;0;0;HttpRequest;http://operator:hunter2@127.0.0.1:9/go");
    wxString errors;
    EXPECT_TRUE(button->ExecuteActions(0, errors));
    const wxString logged = buffer->GetBuffer();
    wxLog::SetActiveTarget(previous);
    delete buffer;
    EXPECT_TRUE(logged.Contains("Error on starting qbrHttpRequestThread for request 'http://operator:***@127.0.0.1:9/go'"))
        << logged;
    EXPECT_FALSE(logged.Contains("hunter2")) << logged;
}

TEST_F(ButtonActions, HttpRequestReachesTheLoopbackRecorder)
{
    ButtonActionHooks() = qbrButtonActionHooks();
    testsupport::TempDir recorderDir;
    const std::string script = (fs::path(__FILE__).parent_path().parent_path() / "remote" / "http_recorder.py").string();
    testsupport::BackgroundProcess recorder({"python3", script, recorderDir / "port", recorderDir / "requests"},
                                            testsupport::Environment{}, recorderDir.path());
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::FileExists(recorderDir / "port"); }));
    const std::string port = testsupport::ReadFile(recorderDir / "port");
    qbrButtonController* button = Button(W("1;0;0;HttpRequest;http://127.0.0.1:" + std::to_string(std::stoi(port)) +
                                           "/go?x=1"));
    wxString errors;
    EXPECT_TRUE(button->ExecuteActions(0, errors));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return testsupport::FileExists(recorderDir / "requests") &&
               testsupport::ReadFile(recorderDir / "requests").find("GET /go?x=1 HTTP/1.1") != std::string::npos;
    })) << (testsupport::FileExists(recorderDir / "requests") ? testsupport::ReadFile(recorderDir / "requests") : "");
    recorder.Stop(SIGTERM);
}

float FirstFloat(const OSCMessage& message)
{
    if (message.TypeTags() != "f" || message.Arguments().empty())
        return -99.0f;
    const char* bytes = message.Storage().data() + message.Arguments()[0].first;
    uint32_t word = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
                    (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

TEST_F(ButtonActions, InternalOSCIsQueuedAtTheNotebookAndBubblesUp)
{
    std::vector<OSCMessage> reached;
    auto handler = [&](wxOSCThreadEvent& event) { reached.push_back(event.message); };
    frame->Bind(EVT_OSC_THREAD, handler);
    struct Case {
        const char* line;
        const char* address;
        float value;
        bool ok;
    } cases[] = {
        {"1;0;0;InternalOSC;/pplayer_1/next", "/pplayer_1/next", 1.0f, true},
        {"1;0;0;InternalOSC;/pplayer_1/next;0", "/pplayer_1/next", 0.0f, true},
        {"1;0;0;InternalOSC;/pplayer_1/next;x", "/pplayer_1/next", 0.0f, true},
        {"1;0;0;InternalOSC;/jplayer_1/trigger/1/1;1", "/jplayer_1/trigger/1/1", 1.0f, true},
        {"1;0;0;InternalOSC;pplayer_1/next", "pplayer_1/next", 1.0f, false},
    };
    for (const Case& c : cases) {
        reached.clear();
        qbrButtonController* button = Button(c.line);
        wxString errors;
        EXPECT_TRUE(button->ExecuteActions(0, errors));
        EXPECT_TRUE(reached.empty()) << "queued, not processed at once";
        ASSERT_TRUE(guitest::RunUntil([&] { return !reached.empty(); })) << c.line;
        EXPECT_EQ(reached[0].Address(), c.address);
        EXPECT_EQ(reached[0].IsOk(), c.ok) << c.line;
        EXPECT_EQ(FirstFloat(reached[0]), c.value) << c.line;
        EXPECT_EQ(reached[0].TimeTag(), 1u);
    }
    frame->Unbind(EVT_OSC_THREAD, handler);
    // A button whose parent has no parent queues nothing (and does not crash).
    auto* bare = new wxFrame(nullptr, wxID_ANY, "Bare");
    qbrJingleData record;
    record.actions = "1;0;0;InternalOSC;/pplayer_1/next";
    auto* loose = new qbrButtonController(bare, wxID_ANY, module->notebook->bus);
    loose->LoadFile(record);
    wxString errors;
    EXPECT_TRUE(loose->ExecuteActions(0, errors));
    delete bare;
}

// A plain X window named `title` that collects the keys sent to it.
class KeyWindow {
public:
    KeyWindow(Display* display, const char* title) : display(display)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        XStoreName(display, window, title);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
    }
    ~KeyWindow() { XDestroyWindow(display, window); }
    Display* display;
    ::Window window;
};

// Key presses delivered to each window, as keycodes, until the deadline or `count` presses.
std::vector<std::pair<::Window, int>> Presses(Display* display, size_t count)
{
    std::vector<std::pair<::Window, int>> presses;
    testsupport::WaitFor(
        [&] {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress)
                    presses.emplace_back(event.xkey.window, event.xkey.keycode);
            }
            return presses.size() >= count;
        },
        std::chrono::seconds(5));
    return presses;
}

TEST_F(ButtonActions, KeysReachTheTopmostMatchingXWindow)
{
    ButtonActionHooks() = qbrButtonActionHooks();
    // Closed after the windows on it are destroyed.
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    Display* display = connection.get();
    ASSERT_NE(display, nullptr);
    KeyWindow lower(display, "Key target lower");
    KeyWindow upper(display, "Key target upper");
    XMapWindow(display, lower.window);
    XMapWindow(display, upper.window);
    XRaiseWindow(display, upper.window);
    XSync(display, False);
    EXPECT_EQ(FindWindowByTitle("Key target"), upper.window);
    EXPECT_EQ(FindWindowByTitle("target lower"), lower.window);
    EXPECT_EQ(FindWindowByTitle("key target"), 0u) << "case matters";

    struct Case {
        const char* line;
        const char* hotkey;
        KeySym keysym;
        ::Window target;
    } cases[] = {
        {"1;0;0;SendKey;Key target;A", "", XK_a, upper.window},
        {"1;0;0;SendKey;Key target;a", "", XK_KP_1, upper.window},
        {"1;0;0;SendKey;target lower;5", "", XK_5, lower.window},
        {"1;0;0;ForwardHotKey;target lower", "66,0,0,0", XK_b, lower.window},
        {"1;0;0;ForwardHotKey;Key target", "", 0, 0},
        {"1;0;0;SendKey;No such window;A", "", 0, 0},
    };
    for (const Case& c : cases) {
        qbrButtonController* button = Button(c.line, c.hotkey);
        wxString errors;
        EXPECT_TRUE(button->ExecuteActions(0, errors));
        if (!c.target) {
            // Nothing was sent when the next key sent is the first to arrive.
            SendKeysymToWindow("target lower", XK_z);
            const auto presses = Presses(display, 1);
            ASSERT_EQ(presses.size(), 1u) << c.line;
            EXPECT_EQ(presses[0].second, XKeysymToKeycode(display, XK_z)) << c.line;
            continue;
        }
        const auto presses = Presses(display, 1);
        ASSERT_EQ(presses.size(), 1u) << c.line;
        EXPECT_EQ(presses[0].first, c.target) << c.line;
        EXPECT_EQ(presses[0].second, XKeysymToKeycode(display, c.keysym)) << c.line;
    }
}

// Another connection that keeps opening and closing windows (untitled frames with a titled client
// inside, as a window manager makes them) until it is dropped; counts its rounds. It speaks XCB, which
// is safe beside Xlib on another thread.
class ClosingWindows {
public:
    ClosingWindows()
    {
        connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection))
            thread = std::thread([this] { Run(); });
    }
    ~ClosingWindows()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        xcb_disconnect(connection);
    }
    bool Connected() const { return thread.joinable(); }
    std::atomic<int> rounds{0};

private:
    void RoundTrip() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
    void Run()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const char title[] = "Closing window";
        while (!stop) {
            std::vector<xcb_window_t> frames;
            for (int i = 0; i < 100; ++i) {
                const xcb_window_t frame = xcb_generate_id(connection);
                xcb_create_window(connection, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 20, 20, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
                const xcb_window_t client = xcb_generate_id(connection);
                xcb_create_window(connection, XCB_COPY_FROM_PARENT, client, frame, 0, 0, 10, 10, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                    sizeof title - 1, title);
                frames.push_back(frame);
            }
            RoundTrip();
            for (xcb_window_t frame : frames) {
                xcb_destroy_window(connection, frame);
                RoundTrip();
            }
            ++rounds;
        }
    }
    xcb_connection_t* connection = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(WindowSearch, WindowsClosingDuringTheSearchAreSkipped)
{
    QB_REQUIRE_DISPLAY();
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    KeyWindow steady(display.get(), "Steady search target");
    XSync(display.get(), False);
    // Xlib's own handler, which ends the program on any error (the toolkit's handler, where it has one
    // for X, ignores displays it did not open).
    const XErrorHandler toolkit = XSetErrorHandler(nullptr);
    const XErrorHandler xlib = XSetErrorHandler(nullptr);
    {
        ClosingWindows closing;
        ASSERT_TRUE(closing.Connected());
        // Searches run while whole rounds of windows open and close; an X error about a window that went
        // away must neither end the program nor lose the window that stays.
        for (int searches = 0; searches < 30 || closing.rounds < 30; ++searches)
            ASSERT_EQ(FindWindowByTitle("Steady search target"), steady.window);
    }
    EXPECT_EQ(FindWindowByTitle("Closing window"), 0u);
    EXPECT_EQ(XSetErrorHandler(toolkit), xlib) << "the search puts back the handler it found";
}

} // namespace
