/*
 * Checks what a new default button style does to groups and buttons. The shared setup builds one
 * player with three groups whose styles differ in colour, so a button's background tells which
 * style it took. Most tests pass ApplyDefaultLayout a style, a group choice and a button choice,
 * then compare stored styles, own-layout flags and shown colours. The last one reads the dialog's
 * starting values instead.
 */
#include "JingleFixture.h"

#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/DefaultLayoutDialog.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>

using namespace jingletest;

namespace {

// The number sets both colours: 20 gives the background (20, 20, 20) and the label (235, 0, 0). It
// has to stay within 0 to 255 to be a valid colour part.
qbrButtonStyle Style(int grey)
{
    return qbrButtonStyle{wxFontInfo(8 + grey % 5).FaceName("Sans"), wxColour(grey, grey, grey),
                          wxColour(255 - grey, 0, 0)};
}

// Groups P (the opening group), Q (own layout) and R (following the default), each with one button
// that follows its group and one with a look of its own.
class DefaultLayout : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        notebook = module->notebook;
        notebook->defaultStyle = kDefault;
        for (const char* title : {"Q", "R"}) {
            // CreateGroup asks the scripted prompt for its title, so one answer is queued before
            // each call.
            prompt.answers = {title};
            notebook->CreateGroup();
        }
        notebook->SetPageText(0, "P");
        P = notebook->GetGroup(0);
        Q = notebook->GetGroup(1);
        R = notebook->GetGroup(2);
        P->grid->Clear(true);
        // P itself has no own layout, so this style is stored but not shown: its following button
        // appears in grey 10, the notebook's default, not in grey 20.
        P->style = kStoredP;
        Q->style = kOwnQ;
        Q->customLayout = true;
        R->style = Style(60);
        for (samplerPanelButtons* page : {P, Q, R}) {
            follows[page] = AddButton(page, qbrJingleData());
            qbrJingleData own;
            own.customLayout = true;
            own.color = kOwnButton.colour;
            own.colorLabel = kOwnButton.labelColour;
            own.font = kOwnButton.font;
            owns[page] = AddButton(page, own);
        }
    }
    wxColour Shown(qbrButtonController* button) const { return button->GetBackgroundColour(); }

    const qbrButtonStyle kDefault = Style(10);
    const qbrButtonStyle kStoredP = Style(20);
    const qbrButtonStyle kOwnQ = Style(30);
    const qbrButtonStyle kOwnButton = Style(40);
    const qbrButtonStyle kNew = Style(50);
    QuenbarModuleJinglePlayer* module = nullptr;
    samplerNotebook* notebook = nullptr;
    samplerPanelButtons *P = nullptr, *Q = nullptr, *R = nullptr;
    std::map<samplerPanelButtons*, qbrButtonController*> follows, owns;
};

TEST_F(DefaultLayout, OnlyThisGroupAndOnlyFutureButtons)
{
    // Group choice 0 and button choice 0 are the narrowest pair. The existing follower goes from
    // the default's grey 10 to P's stored grey 20, while the group itself takes grey 50.
    P->ApplyDefaultLayout(kNew, 0, 0);
    EXPECT_TRUE(P->customLayout);
    EXPECT_EQ(P->style.colour, kNew.colour);
    EXPECT_TRUE(follows[P]->data.customLayout) << "the existing button keeps the group's previous look as its own";
    EXPECT_EQ(follows[P]->data.color, kStoredP.colour);
    EXPECT_EQ(Shown(follows[P]), kStoredP.colour);
    EXPECT_EQ(owns[P]->data.color, kOwnButton.colour);
    EXPECT_EQ(notebook->defaultStyle.colour, kDefault.colour);
    EXPECT_EQ(Q->style.colour, kOwnQ.colour);
    EXPECT_FALSE(R->customLayout);
    EXPECT_FALSE(follows[R]->data.customLayout);
    qbrButtonController* later = AddButton(P, qbrJingleData());
    EXPECT_EQ(Shown(later), kNew.colour);
}

TEST_F(DefaultLayout, AllGroupsAndAllButtons)
{
    // Choice 2 for both clears the own-layout flags of Q and of the buttons with their own look,
    // so the new default reaches them too.
    P->ApplyDefaultLayout(kNew, 2, 2);
    EXPECT_EQ(notebook->defaultStyle.colour, kNew.colour);
    for (samplerPanelButtons* page : {P, Q, R}) {
        EXPECT_FALSE(page->customLayout);
        for (qbrButtonController* button : page->GetButtons()) {
            EXPECT_FALSE(button->data.customLayout);
            EXPECT_EQ(Shown(button), kNew.colour);
        }
    }
    // A group made afterwards must take the replaced notebook default, not the grey 10 from the
    // setup.
    prompt.answers = {"Later"};
    notebook->CreateGroup();
    EXPECT_EQ(notebook->GetGroup(3)->GetButtonStyle().colour, kNew.colour);
}

TEST_F(DefaultLayout, GroupsWithoutOwnLayoutLeaveOwnGroupsAlone)
{
    // Group choice 1 spares groups with their own layout, as Q shows. P gets the flag here to
    // prove that the group the call is made on is not spared.
    P->customLayout = true;
    P->ApplyDefaultLayout(kNew, 1, 1);
    EXPECT_FALSE(P->customLayout) << "the opening group changes even with its own layout";
    EXPECT_EQ(Shown(follows[P]), kNew.colour);
    EXPECT_EQ(Shown(follows[R]), kNew.colour);
    EXPECT_TRUE(Q->customLayout);
    EXPECT_EQ(Q->style.colour, kOwnQ.colour);
    EXPECT_EQ(Shown(follows[Q]), kOwnQ.colour);
    EXPECT_EQ(notebook->defaultStyle.colour, kNew.colour);
}

TEST_F(DefaultLayout, FutureButtonsOnlyFreezeEveryChangedGroupToTheOpeningGroupsStyle)
{
    for (int groupChoice : {1, 2}) {
        SCOPED_TRACE(groupChoice);
        // The framework has already run SetUp once, so each round first takes that state down. The
        // state of the last round is left for the framework's own TearDown.
        TearDown();
        SetUp();
        EXPECT_EQ(Shown(follows[R]), kDefault.colour);
        P->ApplyDefaultLayout(kNew, groupChoice, 0);
        EXPECT_TRUE(follows[R]->data.customLayout);
        // R's button takes P's stored grey 20, neither the grey 10 it showed before nor R's own
        // stored grey 60.
        EXPECT_EQ(follows[R]->data.color, kStoredP.colour);
        EXPECT_EQ(Shown(follows[R]), kStoredP.colour);
        EXPECT_EQ(Shown(follows[Q]), groupChoice == 2 ? kStoredP.colour : kOwnQ.colour);
    }
}

TEST_F(DefaultLayout, ButtonsChangedByHandKeepTheirLook)
{
    for (int groupChoice : {0, 1, 2}) {
        SCOPED_TRACE(groupChoice);
        TearDown();
        SetUp();
        // Button choice 1 restyles following buttons but keeps grey 40 on the one with its own
        // look, whichever groups are chosen.
        P->ApplyDefaultLayout(kNew, groupChoice, 1);
        EXPECT_TRUE(owns[P]->data.customLayout);
        EXPECT_EQ(Shown(owns[P]), kOwnButton.colour);
        EXPECT_EQ(Shown(follows[P]), kNew.colour);
    }
}

TEST_F(DefaultLayout, DialogStartsFromTheGroupsStoredStyle)
{
    // P follows the default, so its buttons show the default; the dialog offers P's stored style.
    EXPECT_EQ(Shown(follows[P]), kDefault.colour);
    qbrModuleJinglePlayerDialogDefaultLayout dialog(frame, P->style);
    EXPECT_EQ(dialog.GetLayout().colour, kStoredP.colour);
    EXPECT_EQ(dialog.GetLayout().labelColour, kStoredP.labelColour);
    EXPECT_EQ(dialog.groupChoice->GetSelection(), 0);
    EXPECT_EQ(dialog.buttonChoice->GetSelection(), 0);
    EXPECT_EQ(dialog.groupChoice->GetCount(), 3u);
    EXPECT_EQ(dialog.buttonChoice->GetString(2), "All existing and future buttons");
    EXPECT_EQ(dialog.GetTitle(), "Default jingle button layout");
}

} // namespace
