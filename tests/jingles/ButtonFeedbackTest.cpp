// OSC feedback of button players: the batch by grid cell with its blanking, and what oscdump receives.
#include "JingleFixture.h"

#include "audio/BassPlayer.h"
#include "remote/OscTarget.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"
#include "remote/oscpkt.h"

#include <wx/sizer.h>
#include <wx/utils.h>

#include <csignal>
#include <utility>

using namespace jingletest;
using Messages = std::vector<std::pair<std::string, std::string>>;

namespace {

// Turns a batch into pairs of address and text in sending order, so whole batches can be compared
// with one check. It uses EXPECT because gtest's ASSERT macros return without a value and do not
// compile in a function that returns one.
Messages Decode(const std::vector<OSCMessage>& batch)
{
    Messages result;
    for (const OSCMessage& message : batch) {
        EXPECT_EQ(message.TypeTags(), "s") << message.Address();
        const auto [offset, size] = message.Arguments().at(0);
        std::string text(message.Storage().data() + offset, size);
        // OSC pads strings with zero bytes to a multiple of four, so "red" takes four bytes and
        // "blue" eight. If there is nothing but zeros, find_last_not_of gives npos, adding 1 wraps
        // to 0 and the text becomes empty. Blanks of one space are kept.
        text.erase(text.find_last_not_of('\0') + 1);
        result.emplace_back(message.Address(), text);
    }
    return result;
}

// Asks the module for its batch directly, so most tests need no network. The helpers below build
// the expected batch in the exact order of sending, because the comparison covers order as well as
// content.
class ButtonFeedback : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        page = module->notebook->GetGroup(0);
        page->grid->Clear(true);
        tone = Tone("tone.wav", 3.0);
    }
    Messages Feedback() const
    {
        std::vector<OSCMessage> batch;
        module->AppendOSCFeedback("/jplayer_1", batch);
        return Decode(batch);
    }
    // What one button sends at `cell` of group `group`.
    static void Button(Messages& out, const std::string& cell, const std::string& desc, const std::string& time,
                       const std::string& colour)
    {
        out.emplace_back("/jplayer_1/label_desc/" + cell, desc);
        out.emplace_back("/jplayer_1/label_time/" + cell, time);
        out.emplace_back("/jplayer_1/trigger/" + cell + "/color", colour);
    }
    // Expected blanking of the cells from `from` up to and including 25, three messages a cell.
    // From 4 that makes 22 cells and 66 messages; a start above 25 adds none.
    static void Blanks(Messages& out, const std::string& group, int from)
    {
        for (int i = from; i <= 25; ++i) {
            const std::string cell = group + "/" + std::to_string(i);
            out.emplace_back("/jplayer_1/trigger/" + cell + "/visible", "0");
            out.emplace_back("/jplayer_1/label_desc/" + cell, " ");
            out.emplace_back("/jplayer_1/label_time/" + cell, " ");
        }
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerPanelButtons* page = nullptr;
    std::string tone;
};

TEST_F(ButtonFeedback, PageOfThreeButtonsWithOnePlaying)
{
    qbrButtonController* a = AddButton(page, Record(tone, "Intro"));
    AddButton(page, Record(tone, W("Bühne")));
    qbrJingleData empty;
    empty.description = "Nothing";
    AddButton(page, empty);
    ASSERT_EQ(page->GetChildren().GetCount(), 4u) << "the marker and three buttons";
    a->Play();
    ASSERT_TRUE(a->player->IsPlaying());
    // The time texts are taken from the players instead of being written out. No output is pulled
    // between here and the batch, so the playing button's text should still match.
    const std::string playingTime = a->player->GetRemainingTimeText().utf8_string();
    // The cast picks the overload of GetItem that takes an index; a plain integer would not match
    // it exactly.
    const std::string stoppedTime = static_cast<qbrButtonController*>(page->grid->GetItem(size_t(1))->GetWindow())
                                        ->player->GetRemainingTimeText()
                                        .utf8_string();
    const std::string emptyTime = static_cast<qbrButtonController*>(page->grid->GetItem(size_t(2))->GetWindow())
                                      ->player->GetRemainingTimeText()
                                      .utf8_string();
    // The order is the page's name, three messages for each button, the playing light, and last
    // the blanks for the cells after the third.
    Messages expected = {{"/jplayer_1/label_group/1", "Buttons"}};
    Button(expected, "1/1", "Intro", playingTime, "red");
    Button(expected, "1/2", "Bühne", stoppedTime, "blue");
    Button(expected, "1/3", "Nothing", emptyTime, "blue");
    expected.emplace_back("/jplayer_1/led_playing/1", "1");
    Blanks(expected, "1", 4);
    EXPECT_EQ(Feedback(), expected);

    a->Stop(0);
    ASSERT_TRUE(guitest::RunUntil([&] { return !a->player->IsPlaying(); }));
    const Messages stopped = Feedback();
    // Index 3 follows from the order above: 0 is the page's name, 1 and 2 are the first button's
    // description and time, 3 its colour. The light comes after three buttons, at 1 + 3 * 3 = 10.
    EXPECT_EQ(stopped[3], (std::pair<std::string, std::string>{"/jplayer_1/trigger/1/1/color", "blue"}));
    EXPECT_EQ(stopped[10], (std::pair<std::string, std::string>{"/jplayer_1/led_playing/1", "0"}));
}

TEST_F(ButtonFeedback, TwoPagesAndAFullPageWithoutBlanks)
{
    AddButton(page, Record(tone, "One"));
    // The answer must be queued before CreateGroup, which asks for the new page's name.
    prompt.answers = {"Second"};
    module->notebook->CreateGroup();
    ASSERT_EQ(module->notebook->GetPageCount(), 2u);
    samplerPanelButtons* second = module->notebook->GetGroup(1);
    second->grid->Clear(true);
    qbrJingleData record;
    for (int i = 1; i <= 23; ++i) {
        record.description = wxString::Format("B%d", i);
        AddButton(second, record);
    }
    ASSERT_EQ(second->GetChildren().GetCount(), 24u);
    const Messages got = Feedback();
    Messages labels;
    // Searching backwards from position 0 can match only at the start, so this picks the addresses
    // that begin with the prefix.
    for (const auto& message : got)
        if (message.first.rfind("/jplayer_1/label_group/", 0) == 0)
            labels.push_back(message);
    EXPECT_EQ(labels, (Messages{{"/jplayer_1/label_group/1", "Buttons"}, {"/jplayer_1/label_group/2", "Second"}}));
    // Page 1: group, one button, led, blanks for positions 2 to 25 (the marker and one button are 2 children);
    // page 2 has 24 children and no blanks.
    EXPECT_EQ(got.size(), size_t(1 + 3 + 1 + 3 * 24) + size_t(1 + 23 * 3 + 1));
    // The sum above is 77 messages for the first page and 71 for the second, 148 in all. With no
    // blanks after it, the second page's light is the very last.
    EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"/jplayer_1/led_playing/2", "0"}));
    // Counting back from the end: the light, then colour, time and description of button 23, which
    // puts the description fourth from last.
    EXPECT_EQ(got[got.size() - 4], (std::pair<std::string, std::string>{"/jplayer_1/label_desc/2/23", "B23"}));
}

TEST_F(ButtonFeedback, NumbersFollowTheGridAfterADrag)
{
    qbrJingleData record;
    std::vector<qbrButtonController*> buttons;
    for (const char* name : {"B1", "B2", "B3"}) {
        record.description = name;
        buttons.push_back(AddButton(page, record));
    }
    // B1 moves to the end: the surface's button 1 must now show B2, as "trigger/1/1" plays B2.
    page->StartMoveButton(buttons[0]);
    // An index of -1 puts the button at the end. The order in the grid changes but not the order
    // of creation, so the numbers in the batch must come from the grid.
    page->MoveButton(buttons[0], -1);
    Messages descs;
    // Descriptions of one space belong to blanked cells and are left out, so only the three
    // buttons remain.
    for (const auto& message : Feedback())
        if (message.first.rfind("/jplayer_1/label_desc/1/", 0) == 0 && message.second != " ")
            descs.push_back(message);
    EXPECT_EQ(descs, (Messages{{"/jplayer_1/label_desc/1/1", "B2"},
                               {"/jplayer_1/label_desc/1/2", "B3"},
                               {"/jplayer_1/label_desc/1/3", "B1"}}));
}

TEST_F(ButtonFeedback, OscdumpReceivesTheLabelAndRedWhilePlaying)
{
    PellwickWXApp& app = wxGetApp();
    // SendOSCFeedback works on the app's registered modules, so this one has to be entered first
    // and removed again before the test ends.
    app.RegisterModule(module);
    qbrButtonController* a = AddButton(page, Record(tone, "Jingle"));
    a->Play();
    const int port = testsupport::FreeUdpPort();
    testsupport::TempDir out;
    // The -L option makes oscdump flush line by line, so its output file can be read while it
    // still runs.
    testsupport::BackgroundProcess dump({"oscdump", "-L", std::to_string(port)}, {}, out.path());
    // The targets belong to the app object and not to this test, so they are put back afterwards.
    const std::vector<qbrOscTarget> saved = app.m_oscTargets;
    qbrOscTarget target;
    target.host = "127.0.0.1";
    target.port = port;
    target.active = true;
    app.m_oscTargets = {target};
    std::string received;
    const bool got = testsupport::WaitFor([&] {
        // Sent again on each try, since UDP datagrams that go out before oscdump listens are lost.
        // The two addresses looked for are the first button's description and the last blank of
        // the batch; the space after them keeps 1/1 from matching 1/10.
        app.SendOSCFeedback();
        wxMilliSleep(100);
        received = testsupport::ReadFile(out / "stdout.txt");
        // oscdump may start listening in the middle of a batch: wait for one that arrived whole.
        for (const char* line : {"/jplayer_1/label_desc/1/1 ", "/jplayer_1/label_time/1/25 "})
            if (received.find(line) == std::string::npos)
                return false;
        return true;
    });
    // Stopping the process and restoring the app come before the assertion, because a failed
    // ASSERT returns at once and would skip them.
    dump.Stop(SIGTERM);
    app.m_oscTargets = saved;
    app.UnregisterModule(module);
    ASSERT_TRUE(got) << received << testsupport::ReadFile(out / "stderr.txt");
    EXPECT_NE(received.find("/jplayer_1/label_desc/1/1 s \"Jingle\""), std::string::npos) << received;
    EXPECT_NE(received.find("/jplayer_1/trigger/1/1/color s \"red\""), std::string::npos) << received;
    EXPECT_NE(received.find("/jplayer_1/led_playing/1 s \"1\""), std::string::npos) << received;
}

} // namespace
