// The panels: creation by type, popup menu entries, blinking, commands and the OSC feedback.
#include "LiveFixture.h"

#include "audio/BassPlayer.h"
#include "app/ModuleFactory.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/Clock.h"
#include "live/Fader.h"
#include "live/StopAll.h"
#include "live/Talkover.h"
#include "remote/oscpkt.h"
#include "widgets/FadeTimeChoice.h"

#include <wx/button.h>
#include <wx/menu.h>

using namespace livetest;

namespace {

// The event is handled before this returns, so callers can check the result at once. Unlike a real
// click, it does not touch the check marks itself; the module has to move them.
void Menu(QuenbarModule* module, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(module);
    module->ProcessWindowEvent(event);
}

// Takes the id array by reference so that its length comes from the module's own declaration. The
// result is in id order, ready to compare with Only.
template <size_t N>
std::vector<bool> Checks(wxMenu& menu, const int (&ids)[N])
{
    std::vector<bool> checks;
    for (int id : ids)
        checks.push_back(menu.FindItem(id)->IsChecked());
    return checks;
}

// Only(4, 1) gives false, true, false, false. Comparing whole vectors also catches an old mark
// that was not cleared. An index out of range throws.
std::vector<bool> Only(size_t count, size_t index)
{
    std::vector<bool> checks(count, false);
    checks.at(index) = true;
    return checks;
}

// Answers the fade-time question with `answer` (-1: cancelled) while it lives.
class FadeAnswer {
public:
    // The hook is global and captures this object, so one instance at a time should live, each in
    // its own block.
    explicit FadeAnswer(long answer)
    {
        FadeTimePromptHook() = [this, answer](const wxString&, const wxString&, const wxString&, long, long, long) {
            ++asked;
            return answer;
        };
    }
    // Without this the hook would keep a pointer to a dead object and the next prompt would write
    // through it.
    ~FadeAnswer() { FadeTimePromptHook() = nullptr; }
    // Lets a test tell that the prompt was really reached, and just once.
    int asked = 0;
};

qbrModuleCommand Command(const wxString& name, bool flag, int intValue, float floatValue)
{
    qbrModuleCommand command;
    command.command = name;
    command.flag = flag;
    command.intValue = intValue;
    command.floatValue = floatValue;
    return command;
}

} // namespace

using Panels = LiveTest;

TEST_F(Panels, CreatedByType)
{
    // The title is listed apart from the type because it does not follow from it: "stopallsounds"
    // is shown as "Panic".
    struct Case {
        const char* type;
        const char* title;
        const wxClassInfo* info;
    };
    const Case cases[] = {
        {"stopallsounds", "Panic", wxCLASSINFO(QuenbarModuleStopAll)},
        {"clock", "Clock", wxCLASSINFO(QuenbarModuleClock)},
        {"talkover", "Talkover", wxCLASSINFO(QuenbarModuleTalkover)},
        {"fader", "Fader", wxCLASSINFO(QuenbarModuleFader)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QuenbarModule* module = CreateModuleOfType(c.type, host, 7);
        // Checked before the pointer is stored, so the list that TearDown deletes holds no null.
        ASSERT_NE(module, nullptr);
        // CreateModuleOfType bypasses NewModule, so the module is handed to the fixture here to be
        // deleted. Its settings are not loaded.
        modules.push_back(module);
        EXPECT_TRUE(module->IsKindOf(c.info));
        EXPECT_EQ(module->type, c.type);
        EXPECT_EQ(module->GetTitle(), c.title);
        // The key joins type and instance, as in "clock_7", and is the name under which a module's
        // rows are stored.
        EXPECT_EQ(module->GetKey(), wxString(c.type) + "_7");
        EXPECT_TRUE(module->GetPaneInfo().HasCloseButton());
    }
}

TEST_F(Panels, StopAllFadeEntriesMoveTheCheckMark)
{
    auto* module = NewModule<QuenbarModuleStopAll>();
    // Seven presets are followed by the user-defined entry at index 7.
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(8, 4)) << "500 ms after construction";
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        Menu(module, module->fadeMenuIds[i]);
        EXPECT_EQ(module->fadeTime, QuenbarModuleStopAll::fadePresets[i]);
        EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(8, i));
        // The label has to be rebuilt on each choice, not just when the settings are loaded.
        EXPECT_EQ(module->button->GetLabel(),
                  wxString::Format("Stop all players\n(fade time %d ms)", QuenbarModuleStopAll::fadePresets[i]));
    }
    {
        FadeAnswer answer(1234);
        Menu(module, module->fadeMenuIds[7]);
        EXPECT_EQ(answer.asked, 1);
    }
    // 1234 matches no preset, so the mark goes to the user-defined entry.
    EXPECT_EQ(module->fadeTime, 1234);
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(8, 7));
    {
        // The prompt's -1 must not be taken for a fade time; value, mark and label all stay as the
        // previous answer left them.
        FadeAnswer cancel(-1);
        Menu(module, module->fadeMenuIds[7]);
    }
    EXPECT_EQ(module->fadeTime, 1234) << "a cancel keeps the fade time";
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(8, 7));
    EXPECT_EQ(module->button->GetLabel(), "Stop all players\n(fade time 1234 ms)");
}

TEST_F(Panels, TalkoverMenuEntriesMoveTheCheckMarks)
{
    auto* module = NewModule<QuenbarModuleTalkover>();
    // Nine lowering presets without a user-defined entry; the fade entries are five presets and
    // the user-defined one. The two groups keep separate marks.
    EXPECT_EQ(Checks(module->menu, module->loweringMenuIds), Only(9, 4));
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(6, 2));
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        Menu(module, module->loweringMenuIds[i]);
        EXPECT_EQ(module->lowering, QuenbarModuleTalkover::loweringPresets[i]);
        EXPECT_EQ(Checks(module->menu, module->loweringMenuIds), Only(9, i));
    }
    // The last lowering preset stays in force, and the fade time has not moved with it.
    EXPECT_EQ(module->button->GetLabel(), "Talkover\n(lowering 90%, fade time 100 ms)");
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Menu(module, module->fadeMenuIds[i]);
        EXPECT_EQ(module->fadeTime, QuenbarModuleTalkover::fadePresets[i]);
        EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(6, i));
    }
    {
        // The loop above left the mark at index 4, so finding it at index 3 shows that the typed
        // value was matched against the presets.
        FadeAnswer answer(500);
        Menu(module, module->fadeMenuIds[5]);
    }
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(6, 3)) << "user defined 500 checks \"500 ms\"";
    {
        // 250 is no preset, so this time the user-defined entry itself gets the mark.
        FadeAnswer answer(250);
        Menu(module, module->fadeMenuIds[5]);
    }
    EXPECT_EQ(Checks(module->menu, module->fadeMenuIds), Only(6, 5));
    EXPECT_EQ(module->button->GetLabel(), "Talkover\n(lowering 90%, fade time 250 ms)");
}

TEST_F(Panels, TalkoverBlinksWhileOn)
{
    auto* module = NewModule<QuenbarModuleTalkover>();
    const wxColour normal = host->GetBackgroundColour();
    const wxColour red(255, 0, 0);
    // A button event is a command event and travels from the button up to its parents, the way a
    // real click reaches the panel.
    wxCommandEvent click(wxEVT_BUTTON, QuenbarModuleTalkover::buttonId);
    click.SetEventObject(module->button);
    module->button->ProcessWindowEvent(click);
    ASSERT_TRUE(module->active);
    // Red must show at once on switching on, without waiting for the first tick.
    EXPECT_EQ(module->GetBackgroundColour(), red);
    EXPECT_EQ(module->button->GetForegroundColour(), red);
    EXPECT_TRUE(module->blinkTimer.IsRunning());
    // The panel alternates on the 500 ms ticks; the button text stays red.
    EXPECT_TRUE(guitest::RunUntil([&] { return module->GetBackgroundColour() == normal; }));
    // RunUntil keeps events flowing so the timer can fire. Waiting for normal and then red proves
    // a full cycle, and leaves the panel red for the next step.
    EXPECT_TRUE(guitest::RunUntil([&] { return module->GetBackgroundColour() == red; }));
    EXPECT_EQ(module->button->GetForegroundColour(), red);

    module->button->ProcessWindowEvent(click);
    EXPECT_FALSE(module->active);
    EXPECT_FALSE(module->blinkTimer.IsRunning());
    // The panel was red just before the click, so this colour comes from switching off and not
    // from a lucky blink phase.
    EXPECT_EQ(module->GetBackgroundColour(), normal);
    EXPECT_EQ(module->button->GetForegroundColour(), host->GetForegroundColour());
}

TEST_F(Panels, StopAllStopsWithItsFadeTime)
{
    testsupport::TempDir dir;
    const std::string file = dir / "tone.wav";
    testsupport::WriteWav(file, std::vector<float>(2 * kRate, 0.25f), kRate);
    // A silent bus: it is here just to give the players somewhere to play.
    outputVirtual* bus = AddBus("Players", 0, 0);
    auto* module = NewModule<QuenbarModuleStopAll>();
    struct Case {
        const char* name;
        qbrModuleCommand command;
        bool stops;
    };
    // The flag and the exact command name decide. The third row stops with both numbers at zero,
    // and the last one does nothing although its flag is set, since case counts.
    const Case cases[] = {
        {"a hotkey", Command("stopall", true, 1, 0), true},
        {"a MIDI trigger", Command("stopall", true, 0, 1.0f), true},
        {"OSC without argument", Command("stopall", true, 0, 0), true},
        {"OSC with False", Command("stopall", false, 0, 0), false},
        {"another case", Command("StopAll", true, 1, 1.0f), false},
    };
    for (const Case& c : cases) {
        for (const int fade : {0, 1000}) {
            SCOPED_TRACE(std::string(c.name) + ", fade " + std::to_string(fade));
            // New players for each pass, because the previous pass may have stopped the old ones.
            std::vector<std::unique_ptr<bassplayer>> players;
            for (int i = 0; i < 2; ++i) {
                players.push_back(std::make_unique<bassplayer>(host, bus));
                ASSERT_TRUE(players.back()->LoadFile(wxString::FromUTF8(file), "tone", false, false, false, 0, 0));
                ASSERT_TRUE(players.back()->Play(0));
            }
            players[0]->canBeStopped = false; // stop-all stops these as well
            // The module is shared by all passes, so the fade time is set again each time.
            module->SetFadeTime(fade);
            module->HandleCommand(c.command);
            for (const auto& player : players) {
                // Without a fade a player ends at once; with one it fades out, still playing.
                EXPECT_EQ(player->IsPlaying(), !c.stops || fade > 0);
                // Nothing pulls the output between the command and these checks, so a 1000 ms fade
                // cannot have finished. A stopping command with fade 0 gives not playing and not
                // stopping, with 1000 both are true, and an ignored command leaves the player
                // playing and not stopping.
                EXPECT_EQ(player->IsStopping(), c.stops && fade > 0);
            }
        }
    }
}

TEST_F(Panels, TalkoverColourInTheOSCFeedback)
{
    // Present to show that a stop-all module adds no message: the expected batches list the
    // talkovers alone.
    auto* stop = NewModule<QuenbarModuleStopAll>();
    auto* one = NewModule<QuenbarModuleTalkover>(1);
    auto* two = NewModule<QuenbarModuleTalkover>(2);
    (void)stop;
    // Builds the feedback anew on each call and reduces it to address and text, so the order of
    // the messages is compared too.
    auto batch = [] {
        std::vector<std::pair<std::string, std::string>> result;
        for (const OSCMessage& message : wxGetApp().BuildOSCFeedback()) {
            // An argument is an offset and a size into the message's storage; at(0) throws if a
            // message has none.
            const auto [offset, size] = message.Arguments().at(0);
            std::string text(message.Storage().data() + offset, size);
            // OSC strings end in NUL and are padded to a multiple of four bytes: "blue" takes 8
            // and "red" takes 4. If nothing but NULs is found, npos + 1 wraps to 0 and the text
            // becomes empty.
            text.erase(text.find_last_not_of('\0') + 1);
            result.emplace_back(message.Address(), text);
        }
        return result;
    };
    using Batch = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(batch(), (Batch{{"/talkover_1/toggle_talkover/color", "blue"}, {"/talkover_2/toggle_talkover/color", "blue"}}));
    one->Toggle();
    EXPECT_EQ(batch(), (Batch{{"/talkover_1/toggle_talkover/color", "red"}, {"/talkover_2/toggle_talkover/color", "blue"}}));
    one->Toggle();
    two->Toggle();
    // Both were toggled since the last batch, so each colour must follow its own module's state.
    EXPECT_EQ(batch(), (Batch{{"/talkover_1/toggle_talkover/color", "blue"}, {"/talkover_2/toggle_talkover/color", "red"}}));
}
