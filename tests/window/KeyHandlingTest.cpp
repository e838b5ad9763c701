// Real key presses (XTest under Xvfb) through the main window's key hook, and a screenshot.
#include "GuiTestSupport.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "preferences/PreferencesDialog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/menu.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>

using guitest::RecordingModule;

namespace {

// A module with one text field (or rich-text editor) that counts the keys it receives.
class EditorModule : public RecordingModule {
public:
    EditorModule(wxWindow* parent, const wxString& type, int instance, bool richText)
        : RecordingModule(parent, type, instance)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, "Module " + type), 0, wxALL, 6);
        if (richText)
            editor = new wxRichTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(200, 80));
        else
            editor = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(200, 30));
        sizer->Add(editor, 1, wxALL | wxEXPAND, 6);
        SetSizer(sizer);
        // Counting at the editor shows whether the frame's key hook let a key through or consumed
        // it.
        editor->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            // The simulator presses modifiers as keys of their own; only the main key counts.
            const int code = event.GetKeyCode();
            if (code != WXK_ALT && code != WXK_CONTROL && code != WXK_SHIFT && code != WXK_WINDOWS_LEFT)
                ++keysReceived;
            // Without Skip the key would end here and the field would never insert the typed
            // character.
            event.Skip();
        });
    }

    wxWindow* editor = nullptr;
    int keysReceived = 0;
};

// At namespace scope because the lambda that fills it captures nothing; SetUp empties it for each
// test.
std::vector<wxWindow*> g_triggered;

class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::LogLines().clear();
        // The window keeps writing to messages through this pointer. TearDown destroys the window
        // while the fixture's members still exist, so the pointer stays valid for the window's
        // whole life.
        frame = guitest::MakeMainWindow(&messages);
        // A fixed size and place keep the main window left of x = 700, clear of the floating pane
        // that Add puts at x = 760.
        frame->SetSize(700, 520);
        frame->Move(0, 0);
        g_triggered.clear();
        // Replaces the real button action, so the addresses from FakeButton are recorded and never
        // used as windows.
        PellwickWXframeMain::triggerButton = [](wxWindow* button) { g_triggered.push_back(button); };
    }
    void TearDown() override
    {
        // The hook is static and would otherwise outlast this fixture and act in later tests.
        PellwickWXframeMain::triggerButton = nullptr;
        guitest::DestroyMainWindow(frame);
    }

    // Builds a module and hands it to the frame. Its position among the Add calls does not set
    // hotkey priority; the order of the SetHotkey calls does.
    EditorModule* Add(const wxString& type, int instance, bool richText = false, bool floating = false,
                      const wxString& accelerator = wxString())
    {
        auto* module = new EditorModule(frame->modulePanel, type, instance, richText);
        // The pane settings have to be in place before AddModule, which is given the module with
        // its paneInfo.
        if (floating)
            module->paneInfo.Float().FloatingPosition(760, 120).FloatingSize(320, 200);
        frame->AddModule(module, type, accelerator, true, true, false);
        return module;
    }

    // Call this after all modules are added and before the first Press: simulated keys go to
    // whatever holds the real keyboard focus, not to a window named in the call.
    void ShowAndFocus(wxWindow* target)
    {
        frame->Show();
        // Lays out the panes added so far; the wait below then lets the window system map them,
        // since a pointer position taken earlier could be wrong.
        frame->auiManager.Update();
        ASSERT_TRUE(guitest::RunUntil([&] { return target->IsShownOnScreen(); }));
        guitest::RunFor(std::chrono::milliseconds(200));
        // Without a window manager the keyboard follows the pointer.
        sim.MouseMove(target->GetScreenRect().GetLeftTop() + wxPoint(10, 10));
        guitest::RunFor(std::chrono::milliseconds(100));
        target->SetFocus();
        // Focus arrives through events, so it is waited for rather than assumed after SetFocus.
        ASSERT_TRUE(guitest::RunUntil([&] { return wxWindow::FindFocus() == target; }));
    }

    // Sends a press and release with the modifiers held, then runs the event loop for a fixed
    // time. Several tests expect that nothing happens, which leaves no condition to wait for.
    void Press(int key, int modifiers)
    {
        sim.Char(key, modifiers);
        guitest::RunFor(std::chrono::milliseconds(150));
    }

    PellwickWXframeMain* frame = nullptr;
    std::vector<guitest::RecordedMessage> messages;
    wxUIActionSimulator sim;
    PellwickWXApp& app = wxGetApp();
};

// Gives distinct, stable addresses for n from 0 to 7 that serve as identities only; they may be
// compared but not dereferenced.
wxWindow* FakeButton(int n)
{
    static char storage[8];
    return reinterpret_cast<wxWindow*>(&storage[n]);
}

} // namespace

TEST_F(Keys, HotkeyReachesTheFirstMatchingModuleAndTheFocusedControl)
{
    EditorModule* first = Add("pplayer", 1);
    EditorModule* second = Add("pplayer", 2);
    app.SetHotkey("next", "78,1,0,0", first);  // Ctrl+N
    // Both records match Ctrl+N, so only the order of registration decides which module gets the
    // command.
    app.SetHotkey("next", "78,1,0,0", second); // same key, registered later
    ShowAndFocus(first->editor);

    Press('n', wxMOD_CONTROL);
    ASSERT_EQ(first->commands.size(), 1u);
    EXPECT_EQ(first->commands[0].command, "next");
    // A hotkey command carries these fixed values beside its name: 1, true, 0 and an empty text.
    EXPECT_EQ(first->commands[0].intValue, 1);
    EXPECT_TRUE(first->commands[0].flag);
    EXPECT_EQ(first->commands[0].floatValue, 0.0f);
    EXPECT_EQ(first->commands[0].textValue, "");
    EXPECT_TRUE(second->commands.empty());
    // A matching hotkey does not consume the key; the focused control still receives it.
    EXPECT_GE(first->keysReceived, 1);

    struct Case {
        const char* name;
        int key;
        int modifiers;
    };
    // Modifiers must match exactly. The record has Ctrl alone, so Ctrl+Shift+N is as much a miss
    // as plain N.
    const Case others[] = {{"N alone", 'n', wxMOD_NONE},
                           {"Ctrl+Shift+N", 'n', wxMOD_CONTROL | wxMOD_SHIFT},
                           {"Alt+N", 'n', wxMOD_ALT},
                           {"Ctrl+M", 'm', wxMOD_CONTROL}};
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        const int before = first->keysReceived;
        Press(c.key, c.modifiers);
        // Still the single command from the first Ctrl+N; a false match would make it 2.
        EXPECT_EQ(first->commands.size(), 1u);
        EXPECT_GT(first->keysReceived, before);
    }
}

TEST_F(Keys, ButtonsAllTriggerAndTheFirstModuleEndsTheWalk)
{
    EditorModule* module = Add("stopallsounds", 1);
    EditorModule* later = Add("stopallsounds", 2);
    const wxString f5 = wxString::Format("%d,0,0,0", WXK_F5);
    // The registry order is the point of this test: button 0, button 1, module, button 2, later
    // module, shifted button 3. Buttons let the walk go on, a module ends it. The local records
    // remove themselves when the test body returns, before TearDown.
    hotkey first(f5, "jplayer", nullptr, FakeButton(0));
    hotkey second(f5, "jplayer", nullptr, FakeButton(1));
    app.SetHotkey("stopall", f5, module);
    hotkey third(f5, "jplayer", nullptr, FakeButton(2));
    app.SetHotkey("stopall", f5, later);
    hotkey shifted(wxString::Format("%d,0,0,1", WXK_F5), "jplayer", nullptr, FakeButton(3));
    ShowAndFocus(module->editor);

    Press(WXK_F5, wxMOD_NONE);
    // The walk stops at the module: the button registered after it is not reached.
    EXPECT_EQ(g_triggered, (std::vector<wxWindow*>{FakeButton(0), FakeButton(1)}));
    ASSERT_EQ(module->commands.size(), 1u);
    EXPECT_EQ(module->commands[0].command, "stopall");
    EXPECT_TRUE(later->commands.empty());
}

TEST_F(Keys, RichTextEditorKeepsItsKeys)
{
    EditorModule* notes = Add("notepad", 1, true);
    app.SetHotkey("next", "78,1,0,0", notes);
    ShowAndFocus(notes->editor);
    Press('n', wxMOD_CONTROL);
    // The same Ctrl+N record fires from a plain text field, but with a rich-text editor focused
    // the hook leaves the key to the editor.
    EXPECT_TRUE(notes->commands.empty());
    EXPECT_GE(notes->keysReceived, 1);
}

TEST_F(Keys, FloatingPaneRunsMenuAcceleratorsThenHotkeys)
{
    EditorModule* mixer = Add("mixer", 1, false, false, "ALT+M");
    EditorModule* floating = Add("talkover", 1, false, true);
    app.SetHotkey("toggle_talkover", "84,1,0,0", floating); // Ctrl+T: no menu accelerator
    ShowAndFocus(floating->editor);
    // The checks below hold only for a floating pane; a docked one leaves menu accelerators to the
    // menu bar.
    ASSERT_TRUE(frame->auiManager.GetPane(floating).IsFloating());

    // Alt+M toggles the mixer pane through its Display entry; the key is consumed.
    const int keysBefore = floating->keysReceived;
    Press('m', wxMOD_ALT);
    EXPECT_FALSE(frame->auiManager.GetPane(mixer).IsShown());
    // The menu's check mark has to follow the pane, or the next toggle would start from the wrong
    // state.
    EXPECT_FALSE(frame->menuDisplay->IsChecked(mixer->displayMenuId));
    EXPECT_EQ(floating->keysReceived, keysBefore);

    // Shift is not compared: Alt+Shift+M toggles it back.
    Press('m', wxMOD_ALT | wxMOD_SHIFT);
    EXPECT_TRUE(frame->auiManager.GetPane(mixer).IsShown());

    // Ctrl+S matches "SHIFT-CTRL-S" (Preferences): the modal dialog opens; it is cancelled here.
    bool preferencesOpened = false;
    // The dialog runs its own modal loop inside Press, so code after Press cannot close it. The
    // timer keeps firing in that loop and ends it from within.
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (qbrPreferencesDialog* dialog = app.GetOpenPreferences()) {
            preferencesOpened = dialog->IsModal();
            dialog->EndModal(wxID_CANCEL);
        }
    });
    closer.Start(20);
    Press('s', wxMOD_CONTROL);
    // Covers a dialog that opens only after the 150 ms that Press waits; the timer is still
    // running then.
    guitest::RunUntil([&] { return preferencesOpened; });
    closer.Stop();
    EXPECT_TRUE(preferencesOpened);
    EXPECT_TRUE(messages.empty());

    Press('t', wxMOD_CONTROL);
    ASSERT_EQ(floating->commands.size(), 1u);
    EXPECT_EQ(floating->commands[0].command, "toggle_talkover");
    // The count grew, so the hotkey passed its key on, unlike the menu accelerator Alt+M above.
    EXPECT_GT(floating->keysReceived, keysBefore);
}

TEST_F(Keys, DockedPaneLeavesMenuAcceleratorsToTheMenuBar)
{
    EditorModule* mixer = Add("mixer", 1, false, false, "ALT+M");
    EditorModule* docked = Add("clock", 1);
    ShowAndFocus(docked->editor);
    const size_t before = messages.size();
    Press('s', wxMOD_CONTROL); // only Ctrl+Shift+S would open the preferences here
    EXPECT_EQ(messages.size(), before);
    EXPECT_TRUE(frame->auiManager.GetPane(mixer).IsShown());
    EXPECT_GE(docked->keysReceived, 1);
}

TEST_F(Keys, EmptyRegistryPassesKeysOn)
{
    EditorModule* module = Add("clock", 1);
    ShowAndFocus(module->editor);
    Press('x', wxMOD_NONE);
    Press('y', wxMOD_NONE);
    // The text proves more than a key count would: both the key-down and the character that
    // follows it got past the hook.
    EXPECT_EQ(static_cast<wxTextCtrl*>(module->editor)->GetValue(), "xy");
    EXPECT_TRUE(module->commands.empty());
}

TEST_F(Keys, ScreenshotOfTheMainWindow)
{
    EditorModule* first = Add("pplayer", 1);
    EditorModule* second = Add("pplayer", 2);
    EditorModule* clock = Add("clock", 1);
    frame->UpdateTitle();
    ShowAndFocus(clock->editor);
    app.ShowInfo("Eventset loaded");
    // Gives the window time to repaint before an outside program copies the screen.
    guitest::RunFor(std::chrono::milliseconds(500));

    const wxRect rect = frame->GetScreenRect();
    const std::string path = testsupport::ArtifactsDir() + "/main-window.png";
    // Crops the root window to the frame's rectangle, so the picture holds what is really on
    // screen. The +repage option drops the crop's offset from the image.
    const auto result = testsupport::RunProcess(
        {"import", "-window", "root", "-crop",
         wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(), "+repage", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The picture is the window: its size, and every module's label as dark text on a light panel.
    wxImage shot;
    ASSERT_TRUE(shot.LoadFile(path, wxBITMAP_TYPE_PNG));
    EXPECT_EQ(shot.GetSize(), rect.GetSize());
    for (EditorModule* module : {first, second, clock}) {
        SCOPED_TRACE(module->GetTitle().ToStdString());
        // Turns screen coordinates into picture coordinates by subtracting the frame's corner,
        // then clips to the picture so that GetRed and its siblings are not asked for pixels
        // outside it.
        const wxRect area = wxRect(module->GetScreenPosition() - rect.GetPosition(), module->GetSize())
                                .Intersect(wxRect(shot.GetSize()));
        ASSERT_FALSE(area.IsEmpty());
        int dark = 0, light = 0;
        for (int y = area.y; y < area.GetBottom(); ++y)
            for (int x = area.x; x < area.GetRight(); ++x) {
                // Takes the brightest channel, so a pixel is dark only if all three are below 100.
                // Pure blue at 255 counts as light, and levels from 100 to 200, such as smoothed
                // letter edges, count as neither.
                const int level = std::max({shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)});
                dark += level < 100;
                light += level > 200;
            }
        EXPECT_GT(dark, 20);
        // The panel must fill more than half of the area: for 200 by 100 pixels, over 10000 light
        // ones.
        EXPECT_GT(light, area.width * area.height / 2);
    }
}
