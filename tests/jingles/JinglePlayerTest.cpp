/*
 * Drives a button player from outside, by text commands, notebook events and direct triggers, and
 * checks the sound, the tabs, the groups and the saved files. Most tests start from FourButtons,
 * whose buttons vector follows the grid order, so trigger/1/1 means buttons[0]. Sound is checked
 * by pulling samples from the dummy output, while changes that come with time are awaited by
 * running the event loop. The members page and buttons are plain views of objects that belong to
 * the player and dangle once it is deleted.
 */
#include "JingleFixture.h"

#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <qbaudio_testing.h>

#include <chrono>
#include <thread>

using namespace jingletest;

namespace {

// The defaults suit a plain press; the trigger table below shows that flag and intValue do not
// change the outcome there.
qbrModuleCommand Command(const wxString& text, float floatValue, bool flag = true, int intValue = 0)
{
    qbrModuleCommand command;
    command.command = text;
    command.floatValue = floatValue;
    command.flag = flag;
    command.intValue = intValue;
    return command;
}

class JinglePlayerModule : public JingleTest {
protected:
    // One group "G" with four buttons: three with audio, the fourth without.
    QuenbarModuleJinglePlayer* FourButtons()
    {
        QuenbarModuleJinglePlayer* module = NewModule(1);
        page = module->notebook->GetGroup(0);
        // The group's initial contents go first, so that grid position and index in buttons agree.
        page->grid->Clear(true);
        const std::string tone = Tone("tone.wav", 2.0);
        for (int i = 0; i < 3; ++i) {
            qbrJingleData record = Record(tone, wxString::Format("B%d", i + 1));
            // Without a fade-out a second trigger ends the sound at once, so tests can check for
            // silence without waiting.
            record.fadeOut = 0;
            buttons.push_back(AddButton(page, record));
        }
        buttons.push_back(AddButton(page, qbrJingleData()));
        return module;
    }
    // Gives one flag per button in the order they were added, so a whole row of the group can be
    // compared in one step and a wrong neighbour shows up too.
    std::vector<bool> Playing() const
    {
        std::vector<bool> result;
        for (qbrButtonController* button : buttons)
            result.push_back(button->player->IsPlaying());
        return result;
    }
    samplerPanelButtons* page = nullptr;
    std::vector<qbrButtonController*> buttons;
};

TEST_F(JinglePlayerModule, TriggerCommandPlaysOrStopsOneButton)
{
    struct Case {
        const char* name;
        wxString command;
        float value;
        bool flag;
        int intValue;
        std::vector<bool> playing;
    };
    const std::vector<bool> none = {false, false, false, false};
    // Just a float value of exactly 1.0 triggers. Numbers count from 1 and are read leniently:
    // "trigger/ +1/ 2x" means group 1, button 2, since blanks, a sign and trailing letters are
    // accepted. A number out of range or a part that is no number plays nothing.
    const Case cases[] = {
        {"first of first group", "trigger/1/1", 1.0f, true, 0, {true, false, false, false}},
        {"flag false does not matter", "trigger/1/2", 1.0f, false, 0, {false, true, false, false}},
        {"release 0.0", "trigger/1/1", 0.0f, true, 0, none},
        {"integer 1 with float 0", "trigger/1/1", 0.0f, true, 1, none},
        {"not exactly 1.0", "trigger/1/1", 0.999f, true, 0, none},
        {"group 0", "trigger/0/1", 1.0f, true, 0, none},
        {"button 0", "trigger/1/0", 1.0f, true, 0, none},
        {"group beyond the pages", "trigger/2/1", 1.0f, true, 0, none},
        {"button beyond the cells", "trigger/1/5", 1.0f, true, 0, none},
        {"not numbers", "trigger/a/b", 1.0f, true, 0, none},
        {"other command", "triggers/1/1", 1.0f, true, 0, none},
        {"trailing part ignored", "trigger/1/3/9", 1.0f, true, 0, {false, false, true, false}},
        {"leading blanks and sign", "trigger/ +1/ 2x", 1.0f, true, 0, {false, true, false, false}},
    };
    QuenbarModuleJinglePlayer* module = FourButtons();
    for (const Case& c : cases) {
        module->HandleCommand(Command(c.command, c.value, c.flag, c.intValue));
        // The whole row is compared, so a case fails if another button starts as well. Stopping
        // them afterwards matters because a trigger on a playing button would stop it, and the
        // next case would read the wrong state.
        EXPECT_EQ(Playing(), c.playing) << c.name;
        for (qbrButtonController* button : buttons)
            button->player->Stop(0);
    }
}

TEST_F(JinglePlayerModule, SecondTriggerStopsAlsoInScratchModeAndRunsNoActions)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    buttons[0]->GetData().triggerMode = 1;
    // GetData gives access to the button's live record, so the new fade-out applies without
    // loading the button again. At 300 the stop takes long enough to be seen as stopping before it
    // is over.
    buttons[0]->GetData().fadeOut = 300;
    module->HandleCommand(Command("trigger/1/1", 1.0f));
    ASSERT_TRUE(buttons[0]->player->IsPlaying());
    module->HandleCommand(Command("trigger/1/1", 1.0f));
    EXPECT_TRUE(buttons[0]->player->IsStopping()) << "stopped with the button's own fade-out";
    EXPECT_TRUE(guitest::RunUntil([&] { return !buttons[0]->player->IsPlaying(); }));

    // The button without audio gets Play all the same and comes back to its normal look.
    module->HandleCommand(Command("trigger/1/4", 1.0f));
    // A trigger on a button without audio must leave no trace: nothing plays, the colour is the
    // normal one and no message box appears.
    EXPECT_FALSE(buttons[3]->player->IsPlaying());
    EXPECT_EQ(buttons[3]->GetBackgroundColour(), buttons[3]->NormalColour());
    EXPECT_TRUE(prompt.told.empty());
}

TEST_F(JinglePlayerModule, TriggeredButtonIsHeardOnTheOutput)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    // The lookup counts from 0, although this module was created as instance 1.
    EXPECT_EQ(wxGetApp().GetModule("jplayer", 0), module);
    module->HandleCommand(Command("trigger/1/1", 1.0f));
    EXPECT_TRUE(buttons[0]->player->IsPlaying());
    // Pulls half a second, 22050 frames. A peak above 0.3 shows that the tone really reaches the
    // output and that the player does not merely report itself as playing.
    EXPECT_GT(Peak(44100 / 2), 0.3f) << "the tone is heard on the output through the module's bus";
    module->HandleCommand(Command("trigger/1/1", 1.0f));
    EXPECT_FALSE(buttons[0]->player->IsPlaying());
}

// On an output whose device queues 250 ms and writes changes into that queue: a button started 0.8 s into a 1 s
// sound of another button of the bank (whose end the bus has mixed already) is heard at its own time, the first
// frame the device writes again, not when the other sound ends.
TEST_F(JinglePlayerModule, AButtonStartedInAnotherOnesLastMomentsIsHeardAtItsOwnTime)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    page = module->notebook->GetGroup(0);
    page->grid->Clear(true);
    // The queue is a quarter of a second, 11025 frames.
    constexpr size_t kRate = 44100, kQueued = kRate / 4;
    // Two constant levels make the mix readable from a single sample: 0.1 is the first sound
    // alone, 0.3 the second alone and 0.4 both together.
    for (const float level : {0.1f, 0.3f}) {
        const std::string path = dir / ("level" + std::to_string(level) + ".wav");
        testsupport::WriteWav(path, std::vector<float>(kRate * 2, level), int(kRate));
        qbrJingleData record = Record(path);
        record.fadeOut = 0;
        buttons.push_back(AddButton(page, record));
    }
    // Past the fade-in of the new bus's links.
    Hear(4096);
    module->HandleCommand(Command("trigger/1/1", 1.0f));
    // Pulls 35280 + 11025 = 46305 frames. The first sound lasts 44100, so its end has been mixed
    // already, while the listener is taken to be at frame 35280.
    std::vector<float> heard = Hear(kRate * 8 / 10 + kQueued);
    // Past the window in which a start is kept in its order with a stop that could not wait (earlier tests').
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The switch is on just for this one trigger and is reset before any assertion can leave the
    // test, so it cannot leak into later tests.
    QBAUDIO_SetLateChangeOnDecodeChannels(TRUE);
    module->HandleCommand(Command("trigger/1/2", 1.0f));
    QBAUDIO_SetLateChangeOnDecodeChannels(FALSE);
    ASSERT_TRUE(buttons[1]->player->IsPlaying());
    ASSERT_TRUE(QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count())));
    std::vector<float> again(kQueued * 2, 0.0f);
    ASSERT_TRUE(QBAUDIO_MakeLate(output->GetOutputStream(), again.data(), DWORD(again.size() * sizeof(float))));
    // MakeLate's samples are added to the tail already heard, not put in its place. With the
    // numbers above they begin at frame 35280 of heard.
    for (size_t i = 0; i < again.size(); ++i)
        heard[heard.size() - again.size() + i] += again[i];
    // This is the first frame that could still be changed, 46305 - 11025 = 35280, and so the
    // moment the second button should be heard.
    const size_t written = heard.size() / 2 - kQueued;
    const auto more = Hear(kRate / 2);
    heard.insert(heard.end(), more.begin(), more.end());
    // The samples are interleaved, so index 2 * start reads the left channel. The limit 0.05 lies
    // between silence and the first level of 0.1.
    size_t start = 0;
    while (2 * start < heard.size() && heard[2 * start] < 0.05f)
        ++start;
    ASSERT_LT(start, kRate / 50) << "the first button is heard";
    // Past the resampler's first frames: the first (0.1) alone, then both (0.4).
    size_t change = start + 1000;
    // The limit 0.25 lies between 0.1 and 0.4, so the search stops where the second sound joins
    // in. Had it waited for the first one's end, the step would come near start + 44100.
    while (2 * change < heard.size() && heard[2 * change] < 0.25f)
        ++change;
    EXPECT_NEAR(double(change), double(written), 4.0)
        << "the second button is heard at its time, not at the first one's end (" << start + kRate << ")";
    // About frame 36280, well before the first sound ends, the level must be the sum 0.1 + 0.3.
    EXPECT_NEAR(heard[2 * (change + 1000)], 0.4f, 0.01f) << "both sound together up to the first one's end";
}

TEST_F(JinglePlayerModule, TabIconsArePaddedToTheTabHeight)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    const wxBitmap stop = wxArtProvider::GetBitmap("stop", wxART_OTHER);
    ASSERT_TRUE(stop.IsOk());
    EXPECT_EQ(module->notebook->idleBitmap.GetSize(), stop.GetSize()) << "height -1 keeps the icons as they are";

    // The new height has no effect on the icons until ApplyTabHeight rebuilds both bitmaps.
    wxGetApp().m_buttonTabHeight = 80;
    module->notebook->ApplyTabHeight();
    for (const wxBitmap* bitmap : {&module->notebook->idleBitmap, &module->notebook->playingBitmap}) {
        // Tab height 80 gives a bitmap 64 high. The 16-pixel icon is centred in it, (64 - 16) / 2
        // = 24, and so covers rows 24 to 39.
        ASSERT_EQ(bitmap->GetSize(), wxSize(20, 64));
        const wxImage image = bitmap->ConvertToImage();
        const wxImage icon = stop.ConvertToImage();
        ASSERT_TRUE(image.HasAlpha());
        // Transparent above the icon and beside it; the icon itself starts at y 24.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(image.GetAlpha(x, y), 0) << x << "," << y;
        for (int y = 40; y < 64; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(image.GetAlpha(x, y), 0) << x << "," << y;
        // Guards against a bitmap that is transparent throughout, which would pass the padding
        // checks above.
        int opaque = 0;
        for (int y = 24; y < 40; ++y)
            for (int x = 0; x < 16; ++x)
                opaque += image.GetAlpha(x, y) > 0;
        EXPECT_GT(opaque, 0);
        // The pixel comparison is for the idle bitmap alone, because that is the one made from the
        // "stop" icon loaded here.
        if (bitmap == &module->notebook->idleBitmap && icon.HasAlpha())
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(image.GetAlpha(x, y + 24), icon.GetAlpha(x, y)) << x << "," << y;
    }
}

TEST_F(JinglePlayerModule, GroupsAreCreatedOnceAndTheLastIsKept)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    samplerNotebook* notebook = module->notebook;

    // The first group already bears this title, so the request must end in a message and add no
    // page.
    prompt.answers = {"Buttons"};
    notebook->CreateGroup();
    EXPECT_EQ(notebook->GetPageCount(), 1u);
    EXPECT_TRUE(prompt.ToldCaption("Group exists"));

    // An empty answer, which is also what the scripted prompt gives when its queue is empty, must
    // create nothing.
    prompt.answers = {""};
    notebook->CreateGroup();
    EXPECT_EQ(notebook->GetPageCount(), 1u);

    // Closing the only group is refused.
    wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
    close.SetSelection(0);
    notebook->OnPageClose(close);
    EXPECT_FALSE(close.IsAllowed());
    EXPECT_TRUE(prompt.ToldCaption("Sorry!"));

    prompt.answers = {"Second"};
    notebook->CreateGroup();
    ASSERT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(notebook->GetPageText(1), "Second");
    // A new group is selected straight away; tests that need it in the background have to select
    // another page afterwards.
    EXPECT_EQ(notebook->GetSelection(), 1);
    EXPECT_TRUE(notebook->GetGroup(1)->GetButtons().empty());
    EXPECT_EQ(notebook->GetGroup(1)->grid->GetCols(), 2);
    EXPECT_EQ(notebook->GetGroup(1)->grid->GetRows(), 0);

    // No keeps both; Yes lets the close go on.
    prompt.yes = false;
    wxAuiNotebookEvent refused(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
    notebook->OnPageClose(refused);
    EXPECT_FALSE(refused.IsAllowed());
    EXPECT_EQ(prompt.asked.back(),
              "Delete button group ...: Do you really want to delete this button group?\nAll content will be lost!");
    prompt.yes = true;
    wxAuiNotebookEvent allowed(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
    notebook->OnPageClose(allowed);
    EXPECT_TRUE(allowed.IsAllowed());
    // The page count stays at 2 even though closing was allowed: the handler just gives
    // permission, and the notebook itself, not involved here, would remove the page.
    EXPECT_EQ(notebook->GetPageCount(), 2u);
}

TEST_F(JinglePlayerModule, PlayingGroupShowsThePlayingIconWithinHalfASecond)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    prompt.answers = {"Quiet"};
    module->notebook->CreateGroup();
    samplerNotebook* notebook = module->notebook;
    // Compares sizes first, so the byte count of width * height * 3 holds for both images. The
    // comparison covers the colour bytes and leaves transparency out.
    const auto same = [](const wxBitmap& a, const wxBitmap& b) {
        return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
               a.ConvertToImage().GetData() != nullptr &&
               memcmp(a.ConvertToImage().GetData(), b.ConvertToImage().GetData(),
                      size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
    };
    // Waits for the idle icon first, so that the later change can be put down to the trigger.
    ASSERT_TRUE(guitest::RunUntil([&] { return same(notebook->GetPageBitmap(0), notebook->idleBitmap); },
                                  std::chrono::seconds(2)));
    buttons[1]->Trigger(false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(guitest::RunUntil([&] { return same(notebook->GetPageBitmap(0), notebook->playingBitmap); },
                                  std::chrono::seconds(2)));
    // 800 ms leaves some slack for a slow event loop beyond the half second. The wait itself
    // allows 2 s, so a late icon is reported as late and not as missing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_TRUE(same(notebook->GetPageBitmap(1), notebook->idleBitmap)) << "the other group stays idle";
}

TEST_F(JinglePlayerModule, AllButtonsComeInPageAndGridOrder)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    prompt.answers = {"Empty"};
    module->notebook->CreateGroup();
    page->StartMoveButton(buttons[1]); // the marker takes a cell but is no button
    // Taken in the middle of a move, the list holds three of the four buttons: the one being moved
    // is absent and its marker is not counted. The empty group adds no entry.
    const std::vector<jingleButtonEntry> entries = module->notebook->GetAllButtons();
    // Puts the button back before the assertions, so a failure does not leave the move unfinished.
    page->MoveButton(buttons[1], 1);
    ASSERT_EQ(entries.size(), 3u);
    for (const jingleButtonEntry& entry : entries)
        EXPECT_EQ(entry.group, "Buttons");
    // Addresses are compared, so an entry must point at the button's own record and not at a copy.
    EXPECT_EQ(entries[0].data, &buttons[0]->GetData());
    EXPECT_EQ(entries[1].data, &buttons[2]->GetData());
    EXPECT_EQ(entries[2].data, &buttons[3]->GetData());
}

TEST_F(JinglePlayerModule, RemovingTheModuleReleasesBusAndButtons)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    // One button is playing when the module goes, so removal is tested with live audio as well.
    buttons[0]->Trigger(false);
    // Saved now because the module cannot be asked after its deletion. From then on the pointer
    // serves as an address to search for and is not followed. The buses reference shows the list
    // as it is at each search.
    outputVirtual* bus = module->bus;
    const auto& buses = wxGetApp().GetBuses();
    ASSERT_NE(std::find(buses.begin(), buses.end(), bus), buses.end());
    EXPECT_EQ(bus->routeKey, "jplayer_1");
    EXPECT_EQ(bus->GetCaption(), "Button player");
    DeleteModule(module);
    EXPECT_EQ(std::find(buses.begin(), buses.end(), bus), buses.end());
    EXPECT_TRUE(wxGetApp().players.empty());
    EXPECT_TRUE(wxGetApp().playingPlayers.empty());
}

} // namespace

namespace {

TEST_F(JinglePlayerModule, SavingWithAudioFilesCopiesButtonsIntoSafeFolders)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    samplerNotebook* notebook = module->notebook;
    wxFileName::Mkdir(W(dir / "one"));
    wxFileName::Mkdir(W(dir / "two"));
    // Two different files share one name, so copying both into the same group's folder forces a
    // clash.
    const std::string a = dir / "one/same.wav";
    const std::string b = dir / "two/same.wav";
    testsupport::WriteToneWav(a, 0.05);
    testsupport::WriteToneWav(b, 0.05);
    // Titles that would be harmful as folder names. The groups are created under plain names and
    // then renamed directly.
    const wxString titles[] = {"../../evil", "a/b", "..", "line\nbreak"};
    notebook->SetPageText(0, titles[0]);
    for (size_t i = 1; i < 4; ++i) {
        prompt.answers = {wxString::Format("group %zu", i)};
        notebook->CreateGroup();
        notebook->SetPageText(i, titles[i]);
    }
    qbrButtonController* first = AddButton(notebook->GetGroup(0), Record(a, "A"));
    qbrButtonController* second = AddButton(notebook->GetGroup(0), Record(b, "B"));
    qbrButtonController* slash = AddButton(notebook->GetGroup(1), Record(a, "A again"));
    qbrButtonController* dots = AddButton(notebook->GetGroup(2), Record(b, "B again"));
    qbrJingleData gone = Record(dir / "gone.wav", "Gone");
    qbrButtonController* missing = AddButton(notebook->GetGroup(3), gone);

    testsupport::TempDir target;
    // The call returns one line per file it could not copy and changes the path of each copied
    // button in place. Here only gone.wav, which was never written, fails.
    const wxArrayString failures = CopyButtonFilesBesideEventset(W(target.path()));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].Find("gone.wav"), wxNOT_FOUND);
    EXPECT_EQ(missing->GetData().path, W(dir / "gone.wav")) << "a failed copy keeps its old path";

    const wxString root = W(target.path()) + "/buttons/";
    // Slashes become underscores, so "../../evil" turns into the single folder ".._.._evil", "a/b"
    // into "a_b", and ".." as a whole into "_". The suffix (2) appears just where a name is taken:
    // same.wav in group "a/b" has a folder of its own and keeps its name.
    EXPECT_EQ(first->GetData().path, root + ".._.._evil/same.wav");
    EXPECT_EQ(second->GetData().path, root + ".._.._evil/same (2).wav") << "nothing is overwritten";
    EXPECT_EQ(slash->GetData().path, root + "a_b/same.wav");
    EXPECT_EQ(dots->GetData().path, root + "_/same.wav");
    for (qbrButtonController* button : {first, second, slash, dots})
        EXPECT_TRUE(wxFileName::FileExists(button->GetData().path)) << button->GetData().path;
    // Taken literally, buttons/../../evil would lie beside the target folder, so that is where
    // this looks.
    EXPECT_FALSE(wxFileName::DirExists(W(target.path()) + "/../evil"));
    EXPECT_FALSE(wxFileName::Exists(W(dir / "evil")));
}

} // namespace

namespace {

TEST_F(JinglePlayerModule, GroupFilledInTheBackgroundShowsItsButtonsWhenSelected)
{
    QuenbarModuleJinglePlayer* module = FourButtons();
    prompt.answers = {"Back"};
    module->notebook->CreateGroup();
    // CreateGroup selected the new group, so going back to page 0 makes sure the buttons are added
    // to a hidden page.
    module->notebook->SetSelection(0);
    samplerPanelButtons* back = module->notebook->GetGroup(1);
    std::vector<qbrButtonController*> made;
    for (int i = 0; i < 3; ++i)
        made.push_back(AddButton(back, Record(Tone("back.wav"), wxString::Format("Back %d", i + 1))));
    // Lets pending layout work run while the page is still hidden, so the buttons must get their
    // places on being selected later.
    guitest::RunFor(std::chrono::milliseconds(200));
    module->notebook->SetSelection(1);
    // Being shown is not enough: a window that was never laid out can be visible at a tiny default
    // size, so width and height must exceed 20 and the title label needs a width too.
    EXPECT_TRUE(guitest::RunUntil([&] {
        return std::all_of(made.begin(), made.end(), [](qbrButtonController* b) {
            return b->IsShown() && b->GetSize().x > 20 && b->GetSize().y > 20 && b->titleLabel->IsShown() &&
                   b->titleLabel->GetSize().x > 0;
        });
    }));
    // A new group's grid has two columns, so the first two buttons share a row. Buttons left
    // unplaced would lie on top of each other and intersect.
    const wxRect first = made[0]->GetRect();
    const wxRect second = made[1]->GetRect();
    EXPECT_FALSE(first.Intersects(second)) << "the grid laid the buttons out side by side";
}

} // namespace
