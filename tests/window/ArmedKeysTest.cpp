// Hotkeys as an operator meets them on a desktop: the window manager gives the main window (or a floating
// pane) the keyboard, and the keys go in with xdotool to the active window, with no click before them and
// whatever has, or nothing has, the keyboard focus inside the window.
#include "GuiTestSupport.h"
#include "app/QuenbarApp.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "TestSupport.h"
#include "XKeyboard.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using guitest::RecordingModule;

namespace {

std::vector<wxWindow*> g_triggered;

wxWindow* FakeButton()
{
    static char storage;
    return reinterpret_cast<wxWindow*>(&storage);
}

// A module with a button that, like the transport and jingle buttons, takes no keyboard focus.
class ButtonModule : public RecordingModule {
public:
    ButtonModule(wxWindow* parent, const wxString& type, int instance) : RecordingModule(parent, type, instance)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        button = new wxButton(this, wxID_ANY, "Play " + type, wxDefaultPosition, wxSize(160, 60));
        button->SetCanFocus(false);
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++clicks; });
        sizer->Add(button, 0, wxALL, 10);
        SetSizer(sizer);
    }
    wxButton* button = nullptr;
    int clicks = 0;
};

unsigned long XidOf(wxWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(window->GetHandle());
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

std::string ActiveWindow()
{
    std::string id = testsupport::RunProcess({"xdotool", "getactivewindow"}).out;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

class ArmedKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = guitest::MakeMainWindow(&messages);
        g_triggered.clear();
        PellwickWXframeMain::triggerButton = [](wxWindow* button) { g_triggered.push_back(button); };
        player = new ButtonModule(frame->modulePanel, "pplayer", 1);
        frame->AddModule(player, "pplayer", wxString(), true, true, false);
        hotkeyF5 = std::make_unique<hotkey>(wxString::Format("%d,0,0,0", WXK_F5), "jplayer", nullptr, FakeButton());
        wxGetApp().SetHotkey("next", "78,1,0,0", player); // Ctrl+N
        // Every press that reaches the key hook, the keyboard's repeats included.
        frame->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            ++presses[event.GetKeyCode()];
            event.Skip();
        });
    }
    void TearDown() override
    {
        hotkeyF5.reset();
        PellwickWXframeMain::triggerButton = nullptr;
        guitest::DestroyMainWindow(frame);
    }

    // Shown as start-up shows it; the window manager makes it the active window.
    void ShowAsAtStart()
    {
        frame->SetSize(900, 600);
        frame->ShowMainWindow();
        frame->auiManager.Update();
        ASSERT_TRUE(guitest::RunUntil([&] { return player->button->IsShownOnScreen(); }));
        ASSERT_TRUE(WaitUntilActive(frame));
    }
    bool WaitUntilActive(wxWindow* window)
    {
        return guitest::RunUntil([&] { return ActiveWindow() == std::to_string(XidOf(window)); },
                                 std::chrono::seconds(10));
    }
    // Keys as a user types them: to whatever window is active.
    void Key(const std::string& keys)
    {
        guitest::YieldOnce();
        testsupport::RunProcess({"xdotool", "key", keys});
    }
    bool F5Fires()
    {
        const size_t before = g_triggered.size();
        Key("F5");
        return guitest::RunUntil([&] { return g_triggered.size() > before; }, std::chrono::seconds(3));
    }
    // Shows `box` modally and answers it with `keys` once the window manager has made another window than
    // the main window active, as an operator would (`how` "keydown": and keeps them down); true when it
    // closed and the main window is active again.
    bool AnswerBox(wxDialog* box, const std::string& keys, const std::string& how = "key")
    {
        bool closed = false, answered = false;
        const std::string main = std::to_string(XidOf(frame));
        wxTimer answer;
        answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const std::string active = ActiveWindow();
            if (!answered && !active.empty() && active != main) {
                answered = true;
                testsupport::RunProcess({"xdotool", how, keys});
            }
        });
        frame->CallAfter([&] {
            answer.Start(100);
            box->ShowModal();
            answer.Stop();
            box->Destroy();
            closed = true;
        });
        guitest::RunUntil([&] { return closed; }, std::chrono::seconds(20));
        return closed && answered && WaitUntilActive(frame);
    }
    // When a box held down keys answered it: while they were held, after their release, after a new
    // press of them, or not even then (Escape closed it).
    enum Phase { Held, Released, PressedAgain, GaveUp };
    static const char* PhaseName(Phase phase)
    {
        static const char* const names[] = {"answered while the key that opened it was held",
                                            "answered after the release, before a new press", "answered",
                                            "not answered by a new press"};
        return names[phase];
    }
    // Runs `showBox`, which shows a modal box while `keys` are down, and steps through the phases from a
    // timer: once the box has the keyboard and the server has repeated the keys a few times, they go up;
    // a while after, they are pressed again. Returns the phase the box closed in.
    Phase AnswerHeldIntoBox(const std::string& keys, const std::function<void()>& showBox)
    {
        const std::string main = std::to_string(XidOf(frame));
        Phase phase = Held;
        uint32_t since = keyboard.ServerTime();
        wxTimer step;
        step.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const uint32_t now = keyboard.ServerTime();
            if (phase == Held) {
                const std::string active = ActiveWindow();
                if (active.empty() || active == main || !keyboard.RepeatedSince(since, 8))
                    return;
                testsupport::RunProcess({"xdotool", "keyup", keys});
                phase = Released;
            } else if (phase == Released && now - since > 300) {
                testsupport::RunProcess({"xdotool", "key", keys});
                phase = PressedAgain;
            } else if (phase == PressedAgain && now - since > 10000) {
                testsupport::RunProcess({"xdotool", "key", "Escape"});
                phase = GaveUp;
            } else {
                return;
            }
            since = now;
        });
        step.Start(50);
        showBox();
        step.Stop();
        return phase;
    }
    // Clicks the middle of `window` where the X server shows it.
    void Click(wxWindow* window)
    {
        guitest::YieldOnce();
        GtkWidget* widget = window->GetHandle();
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        int x = 0, y = 0, originX = 0, originY = 0;
        gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
        GtkAllocation size;
        gtk_widget_get_allocation(widget, &size);
        testsupport::RunProcess({"xdotool", "mousemove", "--sync", std::to_string(originX + x + size.width / 2),
                                 std::to_string(originY + y + size.height / 2), "click", "1"});
    }

    // Holds `keys` down until the window has seen the server repeat the last of them (`keyCode`) a few
    // times, then lets go; `fired` counts what the key set off. True when it set off one thing, and a tap
    // after the release one more. `heldState`, when given, is what the hold leaves behind and the tap undoes.
    ::testing::AssertionResult HeldCountsOnce(const std::string& keys, int keyCode,
                                              const std::function<size_t()>& fired,
                                              const std::function<bool()>& heldState = nullptr)
    {
        const size_t before = fired();
        const int pressesBefore = presses[keyCode];
        guitest::YieldOnce();
        testsupport::RunProcess({"xdotool", "keydown", keys});
        const bool repeated =
            guitest::RunUntil([&] { return presses[keyCode] >= pressesBefore + 4; }, std::chrono::seconds(10));
        testsupport::RunProcess({"xdotool", "keyup", keys});
        if (!repeated)
            return ::testing::AssertionFailure() << "the key was not repeated while held";
        if (heldState && !guitest::RunUntil(heldState, std::chrono::seconds(3)))
            return ::testing::AssertionFailure()
                   << "the hold did not leave its state behind (" << fired() - before << " actions)";
        // A tap, and a key that sets off nothing: once that is seen, so is everything before it.
        const int markers = presses[WXK_F12];
        Key(keys);
        Key("F12");
        if (!guitest::RunUntil([&] { return presses[WXK_F12] > markers; }, std::chrono::seconds(5)))
            return ::testing::AssertionFailure() << "F12 after the tap did not arrive";
        if (fired() != before + 2)
            return ::testing::AssertionFailure() << "a hold and a tap set off " << fired() - before << " instead of 2 ("
                                                 << presses[keyCode] - pressesBefore << " presses)";
        if (heldState && !guitest::RunUntil([&] { return !heldState(); }, std::chrono::seconds(3)))
            return ::testing::AssertionFailure() << "the tap did not undo the hold";
        return ::testing::AssertionSuccess();
    }

    PellwickWXframeMain* frame = nullptr;
    ButtonModule* player = nullptr;
    std::unique_ptr<hotkey> hotkeyF5;
    std::vector<guitest::RecordedMessage> messages;
    std::map<int, int> presses;
    testsupport::XKeyboard keyboard;
};

TEST_F(ArmedKeys, HotkeysFireFromTheFirstSecondWithoutAClick)
{
    ShowAsAtStart();
    EXPECT_TRUE(F5Fires()) << "F5 right after start";
    EXPECT_TRUE(F5Fires()) << "F5 pressed again";
    Key("ctrl+n");
    ASSERT_TRUE(guitest::RunUntil([&] { return !player->commands.empty(); }, std::chrono::seconds(3)))
        << "Ctrl+N after start reached no module";
    EXPECT_EQ(player->commands[0].command, "next");
    EXPECT_EQ(player->commands[0].intValue, 1);
}

TEST_F(ArmedKeys, AHeldHotkeyCountsOnceAndAgainAfterItsRelease)
{
    ASSERT_TRUE(keyboard.RepeatOn());
    ShowAsAtStart();
    EXPECT_TRUE(HeldCountsOnce("F5", WXK_F5, [&] { return g_triggered.size(); })) << "a button's F5";
    EXPECT_TRUE(HeldCountsOnce("ctrl+n", 'N', [&] { return player->commands.size(); })) << "a module's Ctrl+N";
    for (const qbrModuleCommand& command : player->commands)
        EXPECT_EQ(command.command, "next");
}

TEST_F(ArmedKeys, AHeldMenuAcceleratorActsOnceAndAgainAfterItsRelease)
{
    auto* mixer = new ButtonModule(frame->modulePanel, "mixer", 1);
    frame->AddModule(mixer, "mixer", "ALT+M", true, true, false);
    std::map<int, size_t> commands;
    frame->Bind(wxEVT_MENU, [&](wxCommandEvent& event) {
        ++commands[event.GetId()];
        event.Skip();
    });
    ASSERT_TRUE(keyboard.RepeatOn());
    ShowAsAtStart();
    struct Case {
        const char* name;
        std::string keys;
        int keyCode;
        int command;
        std::function<bool()> heldState;
    };
    const Case cases[] = {
        {"Alt+M hides the mixer pane", "alt+m", 'M', mixer->displayMenuId,
         [&] { return !frame->auiManager.GetPane(mixer).IsShown(); }},
        {"F11 switches to full screen", "F11", WXK_F11, frame->idFullscreen, [&] { return frame->IsFullScreen(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HeldCountsOnce(
            c.keys, c.keyCode, [&] { return commands[c.command]; }, c.heldState));
    }
}

TEST_F(ArmedKeys, AKeyHeldWhenABoxOpensActsInItOnlyAfterANewPress)
{
    ASSERT_TRUE(keyboard.RepeatOn());
    ShowAsAtStart();
    // Alt+F4 held down asks "Really?" once (the window manager closes the active window on every repeat).
    {
        SCOPED_TRACE("Alt+F4");
        int asked = 0;
        std::vector<Phase> answers;
        frame->askYesNo = [&](const wxString& text, const wxString& caption) {
            ++asked;
            int answer = wxID_NONE;
            answers.push_back(AnswerHeldIntoBox(
                "alt+F4", [&] { answer = wxMessageBox(text, caption, wxYES_NO | wxICON_EXCLAMATION, frame); }));
            return answer == wxYES;
        };
        guitest::YieldOnce();
        testsupport::RunProcess({"xdotool", "keydown", "alt+F4"});
        guitest::RunUntil([&] { return !answers.empty(); }, std::chrono::seconds(20));
        testsupport::RunProcess({"xdotool", "keyup", "alt+F4"});
        ASSERT_EQ(answers.size(), 1u) << "Alt+F4 held did not ask";
        EXPECT_EQ(answers[0], PressedAgain) << PhaseName(answers[0]);
        // The new press answered the box (as no): the window stays, and has the keyboard again.
        ASSERT_TRUE(WaitUntilActive(frame));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(F5Fires());
    }
    // Return held when a box with an OK button opens.
    {
        SCOPED_TRACE("Return");
        const int returns = presses[WXK_RETURN];
        std::vector<Phase> answers;
        guitest::YieldOnce();
        testsupport::RunProcess({"xdotool", "keydown", "Return"});
        if (guitest::RunUntil([&] { return presses[WXK_RETURN] >= returns + 3; }, std::chrono::seconds(10))) {
            frame->CallAfter([&] {
                answers.push_back(
                    AnswerHeldIntoBox("Return", [&] { wxMessageBox("A box", "Message", wxOK | wxCENTRE, frame); }));
            });
            guitest::RunUntil([&] { return !answers.empty(); }, std::chrono::seconds(20));
        }
        testsupport::RunProcess({"xdotool", "keyup", "Return"});
        ASSERT_EQ(answers.size(), 1u) << "Return was not repeated in the window";
        EXPECT_EQ(answers[0], PressedAgain) << PhaseName(answers[0]);
        ASSERT_TRUE(WaitUntilActive(frame));
        EXPECT_TRUE(F5Fires());
    }
}

TEST_F(ArmedKeys, AKeyHeldOnFromABoxIntoTheWindowSetsNothingOff)
{
    ASSERT_TRUE(keyboard.RepeatOn());
    static char returnButton;
    hotkey onReturn(wxString::Format("%d,0,0,0", WXK_RETURN), "jplayer", nullptr,
                    reinterpret_cast<wxWindow*>(&returnButton));
    const auto returnFired = [] {
        return std::count(g_triggered.begin(), g_triggered.end(), reinterpret_cast<wxWindow*>(&returnButton));
    };
    ShowAsAtStart();
    // Return answers the box, and the operator keeps it down: the window sees only its repeats.
    ASSERT_TRUE(AnswerBox(new wxMessageDialog(frame, "A box", "Message"), "Return", "keydown"));
    const bool repeated = guitest::RunUntil([&] { return presses[WXK_RETURN] >= 3; }, std::chrono::seconds(10));
    testsupport::RunProcess({"xdotool", "keyup", "Return"});
    ASSERT_TRUE(repeated) << "Return was not repeated in the window";
    Key("F12");
    ASSERT_TRUE(guitest::RunUntil([&] { return presses[WXK_F12] > 0; }));
    EXPECT_EQ(returnFired(), 0) << "the repeats of the key that answered the box";
    // Let go, it counts again.
    Key("Return");
    EXPECT_TRUE(guitest::RunUntil([&] { return returnFired() == 1; }, std::chrono::seconds(3)));
}

TEST_F(ArmedKeys, HotkeysStayArmedAfterAClickAndAfterABoxCloses)
{
    ShowAsAtStart();
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"a click on a button that takes no focus",
         [&] {
             const int clicks = player->clicks;
             Click(player->button);
             ASSERT_TRUE(guitest::RunUntil([&] { return player->clicks > clicks; }));
         }},
        {"a modal box answered with the keyboard",
         [&] {
             ASSERT_TRUE(AnswerBox(new wxMessageDialog(frame, "A box", "Message"), "Return"));
         }},
        {"a modal box closed by the window manager",
         [&] {
             ASSERT_TRUE(AnswerBox(new wxDialog(frame, wxID_ANY, "Another box", wxDefaultPosition, wxSize(300, 120)),
                                   "alt+F4"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        EXPECT_TRUE(F5Fires()) << "F5 after " << c.name;
    }
}

TEST_F(ArmedKeys, AFloatingPaneWithoutFocusTakesAcceleratorsAndHotkeys)
{
    auto* mixer = new ButtonModule(frame->modulePanel, "mixer", 1);
    frame->AddModule(mixer, "mixer", "ALT+M", true, true, false);
    auto* floating = new ButtonModule(frame->modulePanel, "talkover", 1);
    floating->paneInfo.Float().FloatingPosition(1000, 200).FloatingSize(320, 200);
    frame->AddModule(floating, "talkover", wxString(), true, true, false);
    wxGetApp().SetHotkey("toggle_talkover", "84,1,0,0", floating); // Ctrl+T
    ShowAsAtStart();
    wxWindow* pane = wxGetTopLevelParent(floating);
    ASSERT_NE(pane, frame);
    ASSERT_TRUE(guitest::RunUntil([&] { return floating->button->IsShownOnScreen(); }));

    // The operator clicks the pane's button (which takes no focus): the pane becomes the active window.
    Click(floating->button);
    ASSERT_TRUE(WaitUntilActive(pane));
    EXPECT_TRUE(F5Fires()) << "F5 in the floating pane";
    ASSERT_TRUE(keyboard.RepeatOn());
    EXPECT_TRUE(HeldCountsOnce("F5", WXK_F5, [&] { return g_triggered.size(); })) << "F5 held in the floating pane";
    Key("ctrl+t");
    ASSERT_TRUE(guitest::RunUntil([&] { return !floating->commands.empty(); }, std::chrono::seconds(3)))
        << "Ctrl+T in the floating pane reached no module";
    EXPECT_EQ(floating->commands[0].command, "toggle_talkover");
    // Alt+M toggles the mixer pane through the menu's Display entry.
    Key("alt+m");
    EXPECT_TRUE(guitest::RunUntil([&] { return !frame->auiManager.GetPane(mixer).IsShown(); }, std::chrono::seconds(3)));
    // Held, it shows the pane again once; a tap hides it.
    size_t mixerShown = 0;
    mixer->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
        ++mixerShown;
        event.Skip();
    });
    const auto mixerPaneShown = [&] { return frame->auiManager.GetPane(mixer).IsShown(); };
    EXPECT_TRUE(HeldCountsOnce("alt+m", 'M', [&] { return mixerShown; }, mixerPaneShown))
        << "Alt+M held in the floating pane";
}

} // namespace
