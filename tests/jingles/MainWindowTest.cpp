/*
 * Drives a main window built inside the test process: it loads a newly created show file, adds a
 * group and a button through the first button player, and lets the window's own save write them.
 * The SQLite file is then queried directly, so the check covers what reached the disk and not what
 * the window holds in memory.
 */
#include "JingleFixture.h"

#include "show/Eventset.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"

using namespace jingletest;

namespace {
TEST(JinglesInTheMainWindow, TheWindowsSaveCommitsTheButtonSet)
{
    PellwickWXApp& app = wxGetApp();
    ScriptedPrompt prompt;
    app.userPrompt = &prompt;
    std::vector<guitest::RecordedMessage> messages;
    PellwickWXframeMain* frame = guitest::MakeMainWindow(&messages);
    testsupport::TempDir dir;
    const std::string file = CreateEventsetFile(W(dir / "show")).utf8_string();
    ASSERT_TRUE(frame->LoadEventset(W(file)));
    auto* module = dynamic_cast<QuenbarModuleJinglePlayer*>(app.GetModule("jplayer", 0));
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->GetChildren().GetFirst()->GetData(), module->notebook) << "the notebook is the first child";
    // Taken in order: the first answer names the group and the second describes the button, hence
    // the saved row "Encore|0|Late button".
    prompt.answers = {"Encore", "Late button"};
    module->notebook->CreateGroup();
    module->notebook->GetGroup(1)->AddEmptyButton();

    EXPECT_TRUE(frame->saveEventset());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(testsupport::Sqlite(file, "SELECT grouping, grouppos, description FROM jingles WHERE type='jplayer_1' ORDER BY rowid;"),
              "Buttons|0|Because nobody added a button, the software did it for you.\nEncore|0|Late button\n");
    EXPECT_EQ(testsupport::Sqlite(file, "SELECT COUNT(*) FROM variables WHERE name LIKE 'jplayer_default%';"), "3\n");

    frame->closeEventset();
    guitest::DestroyMainWindow(frame);
    // The prompt lives on this stack frame, so the app must not keep its address.
    app.userPrompt = nullptr;
    EXPECT_TRUE(app.players.empty());
}

} // namespace
