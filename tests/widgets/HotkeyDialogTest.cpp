// The hotkey dialog with real key presses: they go to whatever window has the keyboard, so these run alone.
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"
#include "widgets/DialogHotkeySelect.h"

#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <vector>

namespace {

// Runs the hotkey dialog through its own modal loop, presses simulated keys and checks the modal
// result and the hotkey string left behind. A table of cases hands Press lists to RunWithKeys,
// which types from inside the loop and returns what ShowModal gave. In each list the last key has
// to be the one that closes the dialog, because the flag sampled just before it must still say
// open. A second test builds dialogs without showing them and checks only their parent.
struct Press {
    int key;
    int modifiers;
};

// Opens the dialog and, once it is up, presses `keys` in order into its entry field.
int RunWithKeys(qbrDialogHotkeySelect& dialog, const std::vector<Press>& keys, bool& stillOpenBeforeLast)
{
    wxUIActionSimulator sim;
    wxTextCtrl* field = widgettest::ChildrenOf<wxTextCtrl>(&dialog).at(0);
    int step = 0;
    // Called repeatedly while a dialog is open; false asks for another call, true marks the typing
    // as done. Calls for another dialog leave step alone.
    widgettest::ModalAction typing([&](wxDialog* open) {
        if (open != &dialog)
            return false;
        // Without a window manager the keyboard follows the pointer.
        if (step++ == 0) {
            sim.MouseMove(field->GetScreenRect().GetLeftTop() + wxPoint(5, 5));
            return false;
        }
        // The first call only moves the pointer, the second to fourth leave step at 2 to 4 and
        // wait, and the fifth types. The pause gives the keyboard time to follow the pointer.
        if (step < 5)
            return false;
        field->SetFocus();
        for (size_t i = 0; i < keys.size(); ++i) {
            // The earlier presses need time to be handled, or IsModal would say nothing about
            // them. With a single key the sample is taken before any key.
            if (i + 1 == keys.size()) {
                guitest::RunFor(std::chrono::milliseconds(200));
                stillOpenBeforeLast = dialog.IsModal();
            }
            sim.Char(keys[i].key, keys[i].modifiers);
        }
        return true;
    });
    const int result = dialog.ShowModal();
    EXPECT_TRUE(typing.done);
    // A captured key must not also end up as text in the field.
    EXPECT_TRUE(field->GetValue().empty());
    return result;
}

} // namespace

TEST(HotkeyDialog, CapturesKeysWithModifiers)
{
    widgettest::TestFrame frame;
    auto* page = new wxPanel(frame.get());
    auto* opener = new wxPanel(page);
    struct Case {
        const char* name;
        std::vector<Press> keys;
        int result;
        const char* hotkey;
    };
    // The hotkey string is the key code, then 1 or 0 for ctrl, alt and shift. Ctrl with 'a' gives
    // "65,1,0,0", so letters are stored by their upper-case code, and shift with 'b' gives
    // "66,0,0,1".
    const Case cases[] = {
        {"ctrl+a", {{'a', wxMOD_CONTROL}}, wxID_OK, "65,1,0,0"},
        {"alt+shift+f5", {{WXK_F5, wxMOD_ALT | wxMOD_SHIFT}}, wxID_OK, "344,0,1,1"},
        {"plain key", {{'7', wxMOD_NONE}}, wxID_OK, "55,0,0,0"},
        {"tab is a key", {{WXK_TAB, wxMOD_NONE}}, wxID_OK, "9,0,0,0"},
        {"modifiers alone and enter are ignored",
         {{WXK_CONTROL, wxMOD_NONE},
          {WXK_SHIFT, wxMOD_NONE},
          {WXK_ALT, wxMOD_NONE},
          {WXK_RETURN, wxMOD_NONE},
          {WXK_RETURN, wxMOD_CONTROL},
          {'b', wxMOD_SHIFT}},
         wxID_OK,
         "66,0,0,1"},
        {"escape cancels", {{WXK_ESCAPE, wxMOD_NONE}}, wxID_CANCEL, ""},
        {"shift+escape cancels", {{WXK_ESCAPE, wxMOD_SHIFT}}, wxID_CANCEL, ""},
        {"backspace deletes", {{WXK_BACK, wxMOD_NONE}}, wxID_OK, ""},
        {"ctrl+backspace deletes", {{WXK_BACK, wxMOD_CONTROL}}, wxID_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbrDialogHotkeySelect dialog(opener);
        // The page's parent is two levels above the opener.
        EXPECT_EQ(dialog.GetParent(), page->GetParent());
        EXPECT_EQ(dialog.GetTitle(), "Select a hotkey");
        EXPECT_EQ(dialog.GetHotkey(), "");
        bool openBeforeLast = false;
        EXPECT_EQ(RunWithKeys(dialog, c.keys, openBeforeLast), c.result);
        EXPECT_TRUE(openBeforeLast);
        EXPECT_EQ(dialog.GetHotkey(), c.hotkey);
    }
}

TEST(HotkeyDialog, ParentIsTheOpenersGrandparent)
{
    widgettest::TestFrame frame;
    // The opener sits directly on the frame here, so its grandparent is the frame's parent, which
    // is null.
    auto* opener = new wxPanel(frame.get());
    {
        qbrDialogHotkeySelect dialog(opener); // the frame has no parent
        EXPECT_EQ(dialog.GetParent(), nullptr);
    }
    {
        qbrDialogHotkeySelect dialog(nullptr);
        EXPECT_EQ(dialog.GetParent(), nullptr);
    }
}
