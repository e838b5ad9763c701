/*
 * Drives a page of jingle buttons through its menu commands, file imports, drops and drags, then
 * reads the outcome from the grid, the button list and the notebook. Commands go straight into the
 * page's handler, so their results are there when the call returns. Questions are answered from
 * the fixture's prompt, which means an answer has to be set before the command that asks for it,
 * and messages to the user are collected there too. Imports call the page's reportProgress hook,
 * which the import tests replace; its return value decides whether the import goes on.
 */
#include "JingleFixture.h"

#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"
#include "tracks/Import.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/sizer.h>

using namespace jingletest;

namespace {

class ButtonPage : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        notebook = module->notebook;
        page = notebook->GetGroup(0);
        // Removes the greeting button but leaves the grid's row and column counts alone. Tests
        // that depend on the shape therefore set it themselves.
        page->grid->Clear(true);
    }
    void TearDown() override
    {
        // The chooser is set through a free function and not held by the fixture, so it is cleared
        // here to keep one test's chooser from reaching the next.
        SetImportFileChooser(nullptr);
        JingleTest::TearDown();
    }
    // Titles count from B1 on each call, so a second call in the same test would repeat them.
    std::vector<qbrButtonController*> EmptyButtons(int n)
    {
        std::vector<qbrButtonController*> made;
        for (int i = 0; i < n; ++i) {
            qbrJingleData record;
            record.description = wxString::Format("B%d", i + 1);
            made.push_back(AddButton(page, record));
        }
        return made;
    }
    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        page->OnCommand(event);
    }
    std::vector<wxString> Order() const
    {
        std::vector<wxString> order;
        // GetButtons lists the buttons in grid order and leaves out the drag marker.
        for (qbrButtonController* button : page->GetButtons())
            order.push_back(button->GetData().description);
        return order;
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerNotebook* notebook = nullptr;
    samplerPanelButtons* page = nullptr;
};

TEST_F(ButtonPage, NewPageHasAutomaticRowsAndTwoColumns)
{
    prompt.answers = {"New"};
    notebook->CreateGroup();
    samplerPanelButtons* fresh = notebook->GetGroup(1);
    // In a wxGridSizer, 0 rows means that the number of rows is worked out from the items.
    EXPECT_EQ(fresh->grid->GetRows(), 0);
    EXPECT_EQ(fresh->grid->GetCols(), 2);
    EXPECT_TRUE(fresh->menu->IsChecked(fresh->rowIds[0]));
    // Row ids start with the automatic choice at 0, column ids with one column at 0. Two columns
    // is therefore entry 1.
    EXPECT_TRUE(fresh->menu->IsChecked(fresh->columnIds[1]));
    EXPECT_FALSE(fresh->customLayout);
}

// With fixed rows a shape is accepted only if rows times columns holds all the buttons. Automatic
// rows fit any number. A refusal tells the user and changes neither the grid nor the menu marks.
TEST_F(ButtonPage, LayoutChoicesAreRefusedWhenTheButtonsDoNotFit)
{
    page->grid->SetRows(0);
    page->grid->SetCols(2);
    // The grid was changed behind the menu's back, so the marks have to be brought in line by
    // hand.
    page->UpdateLayoutMenu();
    EmptyButtons(7);
    struct Case {
        const char* name;
        int menuId;
        bool refused;
        int rows;
        int cols;
    };
    // The cases build on each other, so their order matters. With 7 buttons, 3 x 2 = 6 is refused
    // and 4 x 2 = 8 accepted; then 4 x 1 = 4 is refused, 4 x 5 = 20 accepted and 1 x 5 = 5
    // refused.
    const Case cases[] = {
        {"rows 3 for 7 buttons in 2 columns", page->rowIds[3], true, 0, 2},
        {"rows 4", page->rowIds[4], false, 4, 2},
        {"columns 1 with 4 rows", page->columnIds[0], true, 4, 2},
        {"columns 5 with 4 rows", page->columnIds[4], false, 4, 5},
        {"rows 1 with 5 columns", page->rowIds[1], true, 4, 5},
        {"rows automatic", page->rowIds[0], false, 0, 5},
        {"columns 1 with automatic rows", page->columnIds[0], false, 0, 1},
    };
    for (const Case& c : cases) {
        // Emptied for each case, otherwise one refusal would make the later cases look refused
        // too.
        prompt.told.clear();
        Menu(c.menuId);
        EXPECT_EQ(!prompt.told.empty(), c.refused) << c.name;
        if (c.refused)
            EXPECT_EQ(prompt.told.front(), "Message: Could not apply choosed layout. Too many items?") << c.name;
        EXPECT_EQ(page->grid->GetRows(), c.rows) << c.name;
        EXPECT_EQ(page->grid->GetCols(), c.cols) << c.name;
        // After a refusal the marks must still name the old shape: asking for 3 rows in the first
        // case leaves the automatic entry checked.
        EXPECT_TRUE(page->menu->IsChecked(page->rowIds[c.rows])) << c.name;
        EXPECT_TRUE(page->menu->IsChecked(page->columnIds[c.cols - 1])) << c.name;
        EXPECT_EQ(page->GetButtons().size(), 7u) << c.name;
    }
}

// A 2 x 2 grid with 4 buttons has no cell for a fifth. Instead of refusing the button, the page
// switches to automatic rows.
TEST_F(ButtonPage, FullFixedGridTurnsAutomatic)
{
    page->grid->SetRows(2);
    page->grid->SetCols(2);
    EmptyButtons(4);
    prompt.answers = {"Fifth"};
    Menu(page->addEmptyId);
    EXPECT_EQ(page->grid->GetRows(), 0);
    ASSERT_EQ(page->GetButtons().size(), 5u);
    EXPECT_EQ(page->GetButtons().back()->GetData().description, "Fifth");
    EXPECT_FALSE(page->GetButtons().back()->loaded);

    prompt.answers = {""};
    Menu(page->addEmptyId);
    EXPECT_EQ(page->GetButtons().size(), 5u) << "an empty title adds nothing";
}

// At most 100 files are taken in one go, the first ones in list order. Buttons already on the page
// do not count towards this, so 1 + 100 = 101 are expected.
TEST_F(ButtonPage, AddingManyFilesStopsAtOneHundred)
{
    wxArrayString files;
    for (int i = 0; i < 150; ++i) {
        const std::string path = dir / wxString::Format("t%03d.wav", i).utf8_string();
        testsupport::WriteToneWav(path, 0.02, 8000);
        files.Add(W(path));
    }
    std::vector<std::pair<int, wxString>> progress;
    page->reportProgress = [&](int value, const wxString& message) {
        // Checked at each report: the warning must already have been given when the first button
        // is announced.
        EXPECT_EQ(prompt.told.size(), 1u) << "the warning comes first";
        progress.emplace_back(value, message);
        return true;
    };
    EmptyButtons(1);
    page->AddFiles(files);
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Warning: Only importing the first 100 items. No more is allowed here at once!");
    const std::vector<qbrButtonController*> buttons = page->GetButtons();
    ASSERT_EQ(buttons.size(), 101u);
    // The old button keeps index 0, so file 0 is at index 1 and file 99 at index 100.
    EXPECT_EQ(buttons[1]->GetData().path, files[0]);
    EXPECT_EQ(buttons[100]->GetData().path, files[99]);
    for (size_t i = 1; i < buttons.size(); ++i)
        EXPECT_TRUE(buttons[i]->loaded);
    ASSERT_FALSE(progress.empty());
    // The value counts from 0 and the text from 1, so value 2 goes with "button 3". Two buttons
    // exist by the time of the first report.
    EXPECT_EQ(progress[0].first, 2);
    EXPECT_EQ(progress[0].second, "Creating button 3 of 100");
    EXPECT_EQ(progress.back().second, "Creating button 99 of 100") << "no update after the last button";
}

TEST_F(ButtonPage, CancelStopsTheImportAndKeepsWhatWasMade)
{
    wxArrayString files;
    for (int i = 0; i < 10; ++i) {
        const std::string path = dir / wxString::Format("c%d.wav", i).utf8_string();
        testsupport::WriteToneWav(path, 0.02, 8000);
        files.Add(W(path));
    }
    files.Add(W(dir / "missing.wav"));
    // Returning false cancels at the first report. That one comes before the third button, so two
    // buttons are left and they are kept.
    page->reportProgress = [&](int, const wxString&) { return false; };
    page->AddFiles(files);
    EXPECT_EQ(page->GetButtons().size(), 2u);
}

// A dropped folder is searched through its subfolders, and files that are not audio are passed
// over.
TEST_F(ButtonPage, DroppedFolderBecomesButtons)
{
    wxFileName::Mkdir(W(dir / "drop/inner"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    testsupport::WriteToneWav(dir / "drop/a.wav", 0.02, 8000);
    testsupport::WriteToneWav(dir / "drop/inner/b.wav", 0.02, 8000);
    testsupport::WriteFile(dir / "drop/notes.txt", "not audio");
    page->reportProgress = [](int, const wxString&) { return true; };
    auto* target = dynamic_cast<samplerPanelButtonsDropTarget*>(page->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->OnDragOver(1, 1, wxDragCopy), wxDragLink);
    wxArrayString dropped;
    dropped.Add(W(dir / "drop"));
    EXPECT_TRUE(target->OnDropFiles(5, 5, dropped));
    std::vector<wxString> paths;
    for (qbrButtonController* button : page->GetButtons())
        paths.push_back(button->GetData().path);
    // Sorted because the order in which a folder is read is not part of what this test promises.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<wxString>{W(dir / "drop/a.wav"), W(dir / "drop/inner/b.wav")}));
}

TEST_F(ButtonPage, DroppedFlacAndOpusFilesBecomeButtons)
{
    // Comes before the files are written and dropped, so that the formats the program uses are in
    // place for both.
    guitest::UseProgramFormats();
    const std::string flac = dir / "dropped.flac";
    const std::string opus = dir / "dropped.opus";
    ASSERT_TRUE(testsupport::WriteEncodedTone(flac, 0.3));
    ASSERT_TRUE(testsupport::WriteEncodedTone(opus, 0.3));
    page->reportProgress = [](int, const wxString&) { return true; };
    auto* target = dynamic_cast<samplerPanelButtonsDropTarget*>(page->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString dropped;
    dropped.Add(W(flac));
    dropped.Add(W(opus));
    EXPECT_TRUE(target->OnDropFiles(5, 5, dropped));
    std::vector<wxString> paths;
    for (qbrButtonController* button : page->GetButtons()) {
        paths.push_back(button->GetData().path);
        EXPECT_TRUE(button->loaded) << button->GetData().path;
    }
    // Compared without sorting: files dropped one by one keep the order of the drop.
    EXPECT_EQ(paths, (std::vector<wxString>{W(flac), W(opus)}));
}

// While a button is dragged, the marker takes its cell. The sizer still has four items, but
// GetButtons returns three.
TEST_F(ButtonPage, MovingAButtonShiftsTheOthers)
{
    page->grid->SetCols(4);
    std::vector<qbrButtonController*> buttons = EmptyButtons(4);
    page->SetSize(400, 100);
    page->Layout();
    qbrButtonController* first = buttons[0];
    page->StartMoveButton(first);
    EXPECT_TRUE(page->marker->IsShown());
    EXPECT_EQ(page->grid->GetItemCount(), 4u);
    EXPECT_EQ(page->GetButtons().size(), 3u);

    // The dragged button's corner over the third cell.
    const wxRect third = page->grid->GetItem(size_t(2))->GetRect();
    // A few pixels inside the cell, so that the hit does not hang on the cell's edge.
    first->SetPosition(third.GetTopLeft() + wxPoint(3, 3));
    // GetDropIndex does more than look: on a hit it also moves the marker to that cell, which
    // gives B2, B3, marker, B4.
    const int index = page->GetDropIndex(first);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(page->grid->GetItem(size_t(2))->GetWindow(), page->marker);
    EXPECT_EQ(page->GetDropIndex(first), 2) << "over the marker itself nothing changes";
    // The button takes the marker's place at index 2, and the marker leaves the grid again.
    page->MoveButton(first, index);
    EXPECT_FALSE(page->marker->IsShown());
    EXPECT_EQ(Order(), (std::vector<wxString>{"B2", "B3", "B1", "B4"}));

    // Far outside every cell: no index; a drag without a hit ends at the end of the grid.
    page->StartMoveButton(buttons[1]);
    buttons[1]->SetPosition(wxPoint(5000, 5000));
    EXPECT_EQ(page->GetDropIndex(buttons[1]), -1);
    // Index -1 appends, so B2, B3, B1, B4 becomes B3, B1, B4, B2.
    page->MoveButton(buttons[1], -1);
    EXPECT_EQ(Order(), (std::vector<wxString>{"B3", "B1", "B4", "B2"}));
    EXPECT_EQ(page->grid->GetItemCount(), 4u);
}

TEST_F(ButtonPage, TabHeightGoesToTheStore)
{
    const int heights[5] = {-1, 50, 80, 100, 120};
    for (int i = 4; i >= 0; --i) {
        Menu(page->tabHeightIds[i]);
        // The fallback 12345 is none of the five heights, so a missing key cannot pass for a
        // stored value. The running program's copy is checked next to it.
        EXPECT_EQ(wxConfigBase::Get()->ReadLong("jplayer_tabheight", 12345), heights[i]) << i;
        EXPECT_EQ(wxGetApp().m_buttonTabHeight, heights[i]) << i;
    }
    Menu(page->tabHeightIds[1]);
    // Asked first because the height of an invalid bitmap means nothing. A tab height of 50 leaves
    // 34 for the bitmap.
    ASSERT_TRUE(notebook->idleBitmap.IsOk());
    EXPECT_EQ(notebook->idleBitmap.GetHeight(), 34);
}

// A title already used by another group is refused with a message, and an empty answer leaves the
// title as it was. Only the last answer, unused and not empty, is taken.
TEST_F(ButtonPage, RenameRefusesAnotherGroupsTitle)
{
    prompt.answers = {"Other"};
    notebook->CreateGroup();
    notebook->SetSelection(0);
    prompt.answers = {"Other"};
    Menu(page->renameId);
    EXPECT_EQ(notebook->GetPageText(0), "Buttons");
    EXPECT_TRUE(prompt.ToldCaption("Group exists"));

    prompt.answers = {""};
    Menu(page->renameId);
    EXPECT_EQ(notebook->GetPageText(0), "Buttons");

    prompt.answers = {"Renamed"};
    Menu(page->renameId);
    EXPECT_EQ(notebook->GetPageText(0), "Renamed");
}

TEST_F(ButtonPage, BlinkingTouchesOnlyLoadedButtons)
{
    const std::string tone = Tone("blink.wav", 2.0);
    qbrButtonController* loaded = AddButton(page, Record(tone, "L"));
    qbrButtonController* empty = EmptyButtons(1)[0];
    loaded->Trigger(false);
    // A colour that blinking does not use, so any repaint of the empty button would show.
    empty->SetBackgroundColour(*wxGREEN);
    // The ticks are delivered by hand, which makes the phase go 0, 1, 0 without waiting for the
    // timer.
    wxTimerEvent tick(page->timer);
    page->OnTimer(tick);
    EXPECT_EQ(page->blinkPhase, 1);
    // Phase 1 paints a playing button in its play colour, phase 0 in its normal one.
    EXPECT_EQ(loaded->GetBackgroundColour(), loaded->playColour);
    page->OnTimer(tick);
    EXPECT_EQ(page->blinkPhase, 0);
    EXPECT_EQ(loaded->GetBackgroundColour(), loaded->NormalColour());
    EXPECT_EQ(empty->GetBackgroundColour(), *wxGREEN);
}

} // namespace
