// The jingle button's popup menu and its commands, the Ctrl-drag to another cell and files dropped on a button.
#include "JingleFixture.h"

#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/stattext.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>

using namespace jingletest;

namespace {

// Each test starts from a fresh module whose first page holds no buttons, so grid orders and menu
// positions count from the test's own first button.
class ButtonMenus : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        page = module->notebook->GetGroup(0);
        // A new module comes with a greeting button. Clearing with true destroys that window as
        // well, otherwise it would lead each order checked below.
        page->grid->Clear(true);
        tone = Tone("tone.wav", 3.0);
    }
    qbrButtonController* Loaded(const wxString& description)
    {
        return AddButton(page, Record(tone, description));
    }
    // The record has a title but no path, which leaves the button unloaded and gives it the
    // shorter menu.
    qbrButtonController* Empty(const wxString& description)
    {
        qbrJingleData record;
        record.description = description;
        return AddButton(page, record);
    }
    // Labels of a menu's entries, "-" for separators and "[x]" / "(off)" for checked and disabled entries.
    static std::vector<wxString> Entries(wxMenu* menu)
    {
        std::vector<wxString> labels;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator()) {
                labels.push_back("-");
                continue;
            }
            // GetItemLabelText drops mnemonic markers and accelerators, so a label stored as "Rock
            // && Roll" reads "Rock & Roll" here.
            wxString label = item->GetItemLabelText();
            if (item->IsCheckable() && item->IsChecked())
                label += " [x]";
            // The state marks are appended in a fixed order, so a checked entry that is also
            // disabled would read "name [x] (off)".
            if (!item->IsEnabled())
                label += " (off)";
            labels.push_back(label);
        }
        return labels;
    }
    // Calls the handler directly instead of queueing the event. Its effects can be checked on the
    // next line, except for work that the handler itself puts off.
    static void Command(qbrButtonController* button, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        button->OnMenu(event);
    }
    std::vector<wxString> GridOrder(samplerPanelButtons* group) const
    {
        std::vector<wxString> order;
        for (qbrButtonController* button : group->GetButtons())
            order.push_back(button->data.description);
        return order;
    }
    // Expects the module to have exactly one group, since the new page is fetched at index 1. The
    // title must be in prompt.answers before CreateGroup asks for it.
    samplerPanelButtons* SecondGroup()
    {
        prompt.answers = {"Second"};
        module->notebook->CreateGroup();
        samplerPanelButtons* second = module->notebook->GetGroup(1);
        second->grid->Clear(true);
        return second;
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerPanelButtons* page = nullptr;
    // Path of the audio file that the loaded buttons share, written anew for each test.
    std::string tone;
};

// An unloaded button is offered neither trigger mode, the two stop flags nor the gain entries,
// because these act on a sound. The remaining entries and their order are the same in both menus.
TEST_F(ButtonMenus, EntriesForLoadedAndEmptyButtons)
{
    qbrButtonController* empty = Empty("Quiet");
    qbrButtonController* loaded = Loaded("Tone");
    empty->BuildMenu();
    EXPECT_EQ(Entries(empty->menu),
              (std::vector<wxString>{"Select file ...", "-", "Move button to group", "Delete button ...", "-",
                                     "Copy layout from", "Reset layout to groups default", "-", "Edit ..."}));
    loaded->data.shouldStopOthers = true;
    // This entry shows the opposite of its field: canBeStopped false puts the check mark on
    // "Prevent stopping by other sounds".
    loaded->data.canBeStopped = false;
    // The mode is also the position in the submenu, so 1 marks the second entry, "Scratch".
    loaded->data.triggerMode = 1;
    loaded->BuildMenu();
    EXPECT_EQ(Entries(loaded->menu),
              (std::vector<wxString>{"Select file ...", "-", "Trigger mode", "Stop other sounds on play [x]",
                                     "Prevent stopping by other sounds [x]", "-", "Apply auto gain", "Reset gain", "-",
                                     "Move button to group", "Delete button ...", "-", "Copy layout from",
                                     "Reset layout to groups default", "-", "Edit ..."}));
    EXPECT_EQ(Entries(loaded->triggerModeMenu),
              (std::vector<wxString>{"Normal (play/stop)", "Scratch (play/play from start) [x]",
                                     "Punch (play while pressed)"}));
    loaded->data.shouldStopOthers = false;
    loaded->data.canBeStopped = true;
    // The marks are taken from the record while the menu is built, so changed flags show only
    // after another BuildMenu.
    loaded->BuildMenu();
    // Positions count separators too: 0 is "Select file ...", 1 the separator, 2 "Trigger mode",
    // then the two flags at 3 and 4.
    EXPECT_EQ(Entries(loaded->menu)[3], "Stop other sounds on play");
    EXPECT_EQ(Entries(loaded->menu)[4], "Prevent stopping by other sounds");
}

// A button can neither move to the group it is in nor copy its own layout. Those entries stay
// visible but disabled, which keeps the positions in step with the groups and buttons.
TEST_F(ButtonMenus, GroupAndLayoutSubmenusDisableTheButtonsOwn)
{
    qbrButtonController* first = Loaded("First");
    // A button without a title is listed as "empty", so that its entry can still be seen and
    // picked.
    Empty("");
    SecondGroup();
    first->BuildMenu();
    EXPECT_EQ(Entries(first->groupMenu), (std::vector<wxString>{"Buttons (off)", "Second"}));
    EXPECT_EQ(Entries(first->copyLayoutMenu), (std::vector<wxString>{"First (off)", "empty"}));
    // A second popup builds them anew.
    first->BuildMenu();
    // Two groups and two buttons must still give two entries each. Appending to the old submenus
    // would make it four.
    EXPECT_EQ(first->groupMenu->GetMenuItemCount(), 2u);
    EXPECT_EQ(first->copyLayoutIds.size(), 2u);
}

// wxWidgets reads a single "&" in a label as a mnemonic marker, so names have to be escaped
// wherever they become labels. Title, both submenus and the drag marker are checked, as each sets
// its own text.
TEST_F(ButtonMenus, AmpersandsInNamesAreShownAsTyped)
{
    qbrButtonController* salt = Empty("Salt & Pepper");
    Empty("Other");
    prompt.answers = {"Rock & Roll"};
    module->notebook->CreateGroup();
    page->Layout();
    EXPECT_EQ(salt->titleLabel->GetLabelText(), "Salt & Pepper");
    salt->BuildMenu();
    EXPECT_EQ(Entries(salt->groupMenu), (std::vector<wxString>{"Buttons (off)", "Rock & Roll"}));
    EXPECT_EQ(Entries(salt->copyLayoutMenu), (std::vector<wxString>{"Salt & Pepper (off)", "Other"}));
    // The drag marker shows the dragged button's name as typed.
    page->StartMoveButton(salt);
    // Only the start and the ampersand are checked, which leaves the marker free to wrap or
    // shorten the rest of the name.
    EXPECT_TRUE(page->marker->markerText->GetLabelText().StartsWith("Salt"));
    EXPECT_TRUE(page->marker->markerText->GetLabelText().Contains("&"));
    // Ends the drag that StartMoveButton began and puts the button back at index 0, where it came
    // from.
    page->MoveButton(salt, 0);
}

// Each command changes the record and applies it again to a button that is playing. This must
// neither stop the sound nor leave a second hotkey registration behind.
TEST_F(ButtonMenus, ModeAndFlagsAreReappliedWhilePlaying)
{
    qbrButtonController* button = Loaded("Tone");
    button->data.hotkey = "65,0,0,0";
    // Writing the field alone registers nothing; the hotkey takes effect when the record is
    // loaded. A copy is passed so that LoadFile does not read from the record it is replacing.
    qbrJingleData copy = button->data;
    button->LoadFile(copy);
    PellwickWXApp& app = wxGetApp();
    // Counted after the button's own hotkey is registered. An equal count later means that the old
    // registration went when the new one came.
    const size_t hotkeys = app.hotkeyRegistry.size();
    button->Play();
    ASSERT_TRUE(button->player->IsPlaying());

    // The order 1, 2, 0 makes each of the later commands change the value, so one that did nothing
    // would be noticed.
    Command(button, button->scratchModeId);
    EXPECT_EQ(button->data.triggerMode, 1);
    Command(button, button->punchModeId);
    EXPECT_EQ(button->data.triggerMode, 2);
    Command(button, button->normalModeId);
    EXPECT_EQ(button->data.triggerMode, 0);
    Command(button, button->stopOthersId);
    EXPECT_TRUE(button->data.shouldStopOthers);
    Command(button, button->preventStopId);
    EXPECT_FALSE(button->data.canBeStopped);
    // The player keeps its own copy of the flag, which has to follow the record while the sound
    // runs.
    EXPECT_FALSE(button->player->canBeStopped);
    EXPECT_TRUE(button->player->IsPlaying()) << "re-applying the record keeps the sound going";
    EXPECT_EQ(app.hotkeyRegistry.size(), hotkeys) << "the hotkey is registered anew, once";
    // An equal count could still hide a stale pointer, so the button's registration is looked up
    // in the registry itself.
    EXPECT_TRUE(std::find(app.hotkeyRegistry.begin(), app.hotkeyRegistry.end(), button->hotkeyRegistration) !=
                app.hotkeyRegistry.end());
}

// The reset must reach three places: the record, the running player and the record that
// GetJingleData hands out.
TEST_F(ButtonMenus, ResetGainActsAtOnce)
{
    qbrJingleData record = Record(tone, "Loud");
    record.gain = 0.5f;
    qbrButtonController* button = AddButton(page, record);
    button->Play();
    // Shows that the player really started at 0.5, without which the change to 1.0 below would
    // prove nothing.
    ASSERT_FLOAT_EQ(button->player->GetGain(), 0.5f);
    Command(button, button->resetGainId);
    EXPECT_FLOAT_EQ(button->data.gain, 1.0f);
    EXPECT_FLOAT_EQ(button->player->GetGain(), 1.0f);
    EXPECT_FLOAT_EQ(button->GetJingleData().gain, 1.0f);
}

TEST_F(ButtonMenus, MoveToGroupAppendsThereAndSelectsIt)
{
    qbrButtonController* a = Loaded("A");
    Loaded("B");
    samplerPanelButtons* second = SecondGroup();
    qbrJingleData record;
    record.description = "C";
    AddButton(second, record);
    // Selects the first page again, so that selection 1 at the end can only come from the move.
    module->notebook->SetSelection(0);
    a->BuildMenu();
    // BuildMenu fills the id list in group order, so entry 1 belongs to "Second". The first member
    // of the pair is the command id, and at() throws if the entry was not built.
    Command(a, a->groupMenuIds.at(1).first);
    // The same button window gets a new parent. The pointer therefore stays valid and the file
    // stays loaded.
    EXPECT_EQ(a->GetParent(), second);
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"B"}));
    EXPECT_EQ(GridOrder(second), (std::vector<wxString>{"C", "A"}));
    EXPECT_EQ(module->notebook->GetSelection(), 1);
    EXPECT_TRUE(a->loaded);
    // The moved button still plays on the module's bus.
    a->Play();
    EXPECT_TRUE(a->player->IsPlaying());
}

TEST_F(ButtonMenus, CopyLayoutTakesTheSourcesOwnLayoutOrExplains)
{
    qbrButtonController* target = Loaded("Target");
    qbrJingleData styled = Record(tone, "Styled");
    styled.customLayout = true;
    styled.color = wxColour(10, 20, 30);
    styled.colorLabel = wxColour(200, 100, 50);
    AddButton(page, styled);
    Loaded("Plain");
    target->BuildMenu();
    // The ids follow grid order: 0 is "Target" itself, 1 "Styled" and 2 "Plain".
    Command(target, target->copyLayoutIds.at(1).first);
    EXPECT_TRUE(target->data.customLayout);
    EXPECT_EQ(target->data.color, wxColour(10, 20, 30));
    EXPECT_EQ(target->data.colorLabel, wxColour(200, 100, 50));
    // The colour has to reach the window too, not just the record.
    EXPECT_EQ(target->GetBackgroundColour(), wxColour(10, 20, 30));

    // A colour that no other button has, so that an unwanted copy from "Plain" would show.
    target->data.color = wxColour(1, 2, 3);
    Command(target, target->copyLayoutIds.at(2).first);
    EXPECT_EQ(target->data.color, wxColour(1, 2, 3)) << "nothing changes";
    EXPECT_EQ(prompt.told.back(), "Message: Choosen source \"Plain\" has no custom layout.\nSo we cannot copy it.");

    Command(target, target->resetLayoutId);
    EXPECT_FALSE(target->data.customLayout);
}

// The handler belongs to the button being deleted, so the removal waits until the handler has
// returned. The test sees this as two buttons right after the command and one after the event loop
// has run.
TEST_F(ButtonMenus, DeleteAsksAndRemovesTheButtonAfterTheHandler)
{
    qbrButtonController* button = Loaded("Gone");
    button->data.hotkey = "66,0,0,0";
    qbrJingleData copy = button->data;
    button->LoadFile(copy);
    Loaded("Stays");
    PellwickWXApp& app = wxGetApp();
    // Includes the hotkey of the button to be deleted, hence the expected count of one less at the
    // end.
    const size_t hotkeys = app.hotkeyRegistry.size();

    prompt.yes = false;
    Command(button, button->deleteId);
    EXPECT_EQ(prompt.asked.back(), "Delete jingle ...: Do you really want to delete the jingle button?");
    // The condition is never true, so this just runs the event loop for 50 ms. A removal queued in
    // spite of the "no" would get its chance to happen.
    guitest::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"Gone", "Stays"}));

    prompt.yes = true;
    Command(button, button->deleteId);
    EXPECT_EQ(GridOrder(page).size(), 2u) << "still there while its handler runs";
    // From here on the button pointer may dangle; only the page is asked.
    ASSERT_TRUE(guitest::RunUntil([&] { return GridOrder(page).size() == 1; }));
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"Stays"}));
    EXPECT_EQ(app.hotkeyRegistry.size(), hotkeys - 1);
}

// An unloaded button takes a dropped file at once, a loaded one asks first. Accepting replaces the
// whole record, so settings of the old sound do not carry over to the new one.
TEST_F(ButtonMenus, DroppedFilesReplaceTheRecord)
{
    const std::string other = Tone("other.wav", 1.0);
    qbrButtonController* empty = Empty("Empty");
    qbrButtonControllerDropTarget emptyTarget(empty);
    wxArrayString one;
    one.Add(W(other));
    EXPECT_TRUE(emptyTarget.OnDropFiles(1, 1, one));
    EXPECT_TRUE(prompt.asked.empty()) << "an empty button takes the file without a question";
    EXPECT_TRUE(empty->loaded);
    EXPECT_EQ(empty->data.path, W(other));
    // The drop is shown as a link although a copy was suggested, as the button just refers to the
    // file where it lies.
    EXPECT_EQ(emptyTarget.OnDragOver(0, 0, wxDragCopy), wxDragLink);

    qbrJingleData record = Record(tone, "Styled");
    // These fields are set to values a new record does not have, so that any left over after the
    // drop can be told apart.
    record.customLayout = true;
    record.fadeIn = 900;
    record.hotkey = "67,0,0,0";
    record.actions = "1;0;0;UserMessage;x";
    qbrButtonController* loaded = AddButton(page, record);
    qbrButtonControllerDropTarget target(loaded);
    wxArrayString files;
    files.Add(W(other));
    files.Add(W(tone));

    prompt.yes = false;
    // The refused drop returns false and leaves the old path in place.
    EXPECT_FALSE(target.OnDropFiles(1, 1, files));
    EXPECT_EQ(loaded->data.path, W(tone));
    EXPECT_EQ(prompt.asked.back(),
              "Really?: Panel is not empty. Do you really want to load the new file you dropped here?");

    prompt.yes = true;
    EXPECT_TRUE(target.OnDropFiles(1, 1, files));
    EXPECT_EQ(prompt.told.back(),
              "Message: Cannot add more than one file to this panel. Using the first file in selection.");
    // Comparing with a default record keeps the test right if the default fade changes.
    const qbrJingleData defaults;
    EXPECT_EQ(loaded->data.path, W(other));
    EXPECT_EQ(loaded->data.description, "other.wav");
    EXPECT_FALSE(loaded->data.customLayout);
    EXPECT_EQ(loaded->data.fadeIn, defaults.fadeIn);
    EXPECT_TRUE(loaded->data.hotkey.empty());
    EXPECT_TRUE(loaded->data.actions.empty());
    // Clearing the hotkey text is not enough; the registration has to be given up as well.
    EXPECT_EQ(loaded->hotkeyRegistration, nullptr);
}

TEST_F(ButtonMenus, CtrlClickWithoutMovingPutsTheButtonLast)
{
    qbrButtonController* first = Loaded("B1");
    Loaded("B2");
    Loaded("B3");
    first->BeginDrag();
    EXPECT_TRUE(first->dragging);
    EXPECT_FALSE(first->IsShown());
    EXPECT_TRUE(page->marker->IsShown());
    // -1 means that no cell has been hit yet, since DragTo was not called.
    EXPECT_EQ(first->dropIndex, -1);
    EXPECT_FALSE(first->player->IsPlaying()) << "a Ctrl-click does not trigger";
    // With drop index -1 the button goes to the end, so B1, B2, B3 becomes B2, B3, B1.
    first->EndDrag();
    EXPECT_FALSE(first->dragging);
    EXPECT_TRUE(first->IsShown());
    EXPECT_FALSE(page->marker->IsShown());
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"B2", "B3", "B1"}));
}

TEST_F(ButtonMenus, LostCaptureEndsTheDragAtTheLastHitCell)
{
    qbrButtonController* last = Loaded("B1");
    Loaded("B2");
    last = Loaded("B3");
    // Gives the cells their places; the position read next and the hit test both depend on it.
    page->Layout();
    const wxPoint firstCell = page->GetButtons().front()->GetPosition();
    last->BeginDrag();
    // The button hovers over the first cell; the next move hit-tests there.
    last->Move(firstCell);
    // Finds the cell under the button's present position and remembers it in dropIndex, which the
    // end of the drag then uses.
    last->DragTo();
    EXPECT_EQ(last->dropIndex, 0);
    // The toolkit has taken the capture away when it reports the loss.
    if (last->HasCapture())
        last->ReleaseMouse();
    wxMouseCaptureLostEvent lost(last->GetId());
    // Losing the capture finishes the drag like a normal drop: index 0 puts B3 ahead of B1 and B2
    // instead of sending it back or to the end.
    last->OnMouseCaptureLost(lost);
    EXPECT_FALSE(last->dragging);
    EXPECT_TRUE(last->IsShown());
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"B3", "B1", "B2"}));
    // Without a drag the event is ignored.
    last->OnMouseCaptureLost(lost);
    EXPECT_EQ(GridOrder(page), (std::vector<wxString>{"B3", "B1", "B2"}));
}

} // namespace
