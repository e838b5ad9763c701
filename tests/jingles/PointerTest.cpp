// Jingle buttons under the real pointer and keyboard, with a window manager running: the Ctrl-drag to
// another cell, and a click that leaves the keyboard to the hotkeys.
#include "JingleFixture.h"

#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

using namespace jingletest;

namespace {

// Puts four real buttons on screen in two columns, B1 and B2 above B3 and B4, so that simulated
// pointer events land on known cells.
class ButtonPointer : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        page = module->notebook->GetGroup(0);
        page->grid->Clear(true);
        // Zero rows lets the sizer derive the count from its children: four buttons in two columns
        // make two rows.
        page->grid->SetRows(0);
        page->grid->SetCols(2);
        for (const char* name : {"B1", "B2", "B3", "B4"}) {
            qbrJingleData record;
            record.description = name;
            AddButton(page, record);
        }
        module->Show();
        frame->SendSizeEvent();
        frame->Raise();
        page->Layout();
        // The buttons' screen positions are usable only once they are shown; the last one stands
        // for all four, and the pause after it lets the window settle.
        ASSERT_TRUE(guitest::RunUntil([&] { return page->GetButtons().back()->IsShownOnScreen(); }));
        guitest::RunFor(std::chrono::milliseconds(300));
    }
    std::vector<wxString> GridOrder() const
    {
        std::vector<wxString> order;
        for (qbrButtonController* button : page->GetButtons())
            order.push_back(button->data.description);
        return order;
    }
    static wxPoint Centre(wxWindow* window)
    {
        return window->GetScreenRect().GetPosition() + window->GetSize() / 2;
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerPanelButtons* page = nullptr;
    wxUIActionSimulator sim;
};

TEST_F(ButtonPointer, CtrlDragOfTheFirstOverTheThirdPutsItThere)
{
    // A copy in the starting order, so buttons[2] stays B3 whatever the drag does to the page.
    const std::vector<qbrButtonController*> buttons = page->GetButtons();
    qbrButtonController* first = buttons[0];
    sim.MouseMove(first->GetScreenRect().GetPosition() + wxPoint(10, 10));
    guitest::RunFor(std::chrono::milliseconds(100));
    // Read back from the system, so the path starts where the pointer really is.
    const wxPoint start = wxGetMousePosition();
    // The button's top-left corner follows the pointer; bring it over the third cell.
    const wxPoint target = buttons[2]->GetScreenRect().GetPosition() + wxPoint(15, 15);
    sim.KeyDown(WXK_CONTROL);
    sim.MouseDown();
    // The pointer moves only once the button has entered its dragging state; a move made earlier
    // would not belong to the drag.
    ASSERT_TRUE(guitest::RunUntil([&] { return first->dragging; }));
    for (int i = 1; i <= 10; ++i) {
        // Multiplying before dividing keeps the steps even in integer arithmetic: a distance of 50
        // gives 5, 10, 15 and so on, whereas i / 10 alone would be 0 until the last step.
        sim.MouseMove(start + (target - start) * i / 10);
        guitest::RunFor(std::chrono::milliseconds(40));
    }
    // The hit test looks at where the previous move left the button: one more move.
    sim.MouseMove(target + wxPoint(1, 1));
    guitest::RunFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(first->dragging) << "the drag ended before the release";
    sim.MouseUp();
    sim.KeyUp(WXK_CONTROL);
    // The release is handled in the event loop, so the order is read only after the flag has
    // dropped.
    ASSERT_TRUE(guitest::RunUntil([&] { return !first->dragging; }));
    // The drop inserts and does not swap: B2 and B3 move up one place and B4 stays. A swap would
    // have given B3, B2, B1, B4.
    EXPECT_EQ(GridOrder(), (std::vector<wxString>{"B2", "B3", "B1", "B4"}));
    EXPECT_TRUE(first->IsShown());
    EXPECT_FALSE(page->marker->IsShown());
}

TEST_F(ButtonPointer, AClickLeavesTheKeyboardFocusElsewhere)
{
    qbrButtonController* second = page->GetButtons()[1];
    sim.MouseMove(Centre(second));
    sim.MouseClick();
    guitest::RunFor(std::chrono::milliseconds(300));
    wxWindow* focus = wxWindow::FindFocus();
    // Walking up the parents also catches focus held by a child window of the button. With no
    // focus at all the loop does not run and the test passes.
    for (wxWindow* w = focus; w; w = w->GetParent())
        EXPECT_NE(w, second) << "the clicked button (or a part of it) holds the keyboard focus";
}

} // namespace
