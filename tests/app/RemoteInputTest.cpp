// The rule for boxes that remote input raises: at most one open at a time, the others logged and
// answered "cancel" without opening, so that commands handled inside a box's loop cannot stack boxes.
// The queue of remote commands: order of arrival, room for the event loop, and what a Panic drops.
#include "GuiTestSupport.h"

#include "app/RemoteInput.h"
#include "jingles/JinglePlayer.h"
#include "listplayer/PlaylistPlayer.h"
#include "live/StopAll.h"
#include "live/Talkover.h"
#include "mixer/AudioMixer.h"
#include "streaming/Radio.h"
#include "window/ModuleCommand.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Stands in for the modal loop of the boxes: what a box would run while it is open.
struct Boxes {
    int open = 0;
    int mostOpen = 0;
    int shown = 0;
    int refused = 0;

    // Opens a box as the program's hook does; `during` runs inside its loop. The answer it got.
    int Show(const wxString& text, const std::function<void()>& during = {})
    {
        wxMessageDialog box(nullptr, text, "Message");
        const int refusedAnswer = EnterModalBox(&box);
        if (refusedAnswer != wxID_NONE) {
            ++refused;
            return refusedAnswer;
        }
        ++shown;
        mostOpen = std::max(mostOpen, ++open);
        if (during)
            during();
        --open;
        ExitModalBox(&box);
        return wxID_OK;
    }
};

} // namespace

TEST(RemoteInput, AFloodOfCommandsThatEachOpenABoxKeepsOneOpen)
{
    guitest::LogLines().clear();
    Boxes boxes;
    int handled = 0;
    // Each command opens a box, and the commands that arrive meanwhile are handled inside its loop, as
    // OSC messages are: 4000 of them would otherwise nest 4000 loops.
    std::function<void()> command;
    command = [&] {
        RemoteInputScope remote;
        ++handled;
        boxes.Show("No stream playing!", [&] {
            while (handled < 4000)
                command();
        });
    };
    command();
    EXPECT_EQ(handled, 4000);
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_EQ(boxes.mostOpen, 1);
    EXPECT_EQ(boxes.refused, 3999);
    EXPECT_FALSE(HandlingRemoteInput());
    EXPECT_TRUE(guitest::LogContains(
        "app: a box from remote input was not shown because another one is open: Message: No stream playing!"));

    // Once the box is answered, the next command may open one again.
    {
        RemoteInputScope remote;
        EXPECT_EQ(boxes.Show("again"), wxID_OK);
    }
    EXPECT_EQ(boxes.shown, 2);
}

TEST(RemoteInput, WhatRunsInsideARemoteBoxIsRemoteOnlyIfItComesFromThere)
{
    Boxes boxes;
    EXPECT_FALSE(HandlingRemoteInput());
    EXPECT_EQ(boxes.Show("local"), wxID_OK) << "a box of the operator's own is no remote box";
    {
        RemoteInputScope remote;
        EXPECT_TRUE(HandlingRemoteInput());
        boxes.Show("remote", [&] {
            // A timer or a thread's news inside the remote box: its box opens (one more level, no more).
            EXPECT_FALSE(HandlingRemoteInput());
            EXPECT_EQ(boxes.Show("local inside", [&] {
                // A remote command inside that local box: the remote box is still open.
                RemoteInputScope inner;
                EXPECT_EQ(boxes.Show("remote inside"), wxID_CANCEL);
            }),
                      wxID_OK);
        });
        EXPECT_TRUE(HandlingRemoteInput()) << "back in the command that opened the box";
        // A scope that marks nothing (a connect that was not asked for remotely) changes nothing.
        RemoteInputScope notRemote(false);
        EXPECT_TRUE(HandlingRemoteInput());
    }
    EXPECT_FALSE(HandlingRemoteInput());
    {
        RemoteInputScope notRemote(false);
        EXPECT_FALSE(HandlingRemoteInput());
    }
    EXPECT_EQ(boxes.shown, 3);
    EXPECT_EQ(boxes.refused, 1);
    EXPECT_EQ(boxes.mostOpen, 2);
}

namespace {

// Hands `count` commands to the queue as a flood leaves them (more behind each); each adds its number to `ran`.
void Queue(std::vector<RemoteArrival>& arrivals, std::vector<int>& ran, int first)
{
    int n = first;
    for (RemoteArrival& arrival : arrivals) {
        const int mine = n++;
        RunRemoteCommand(std::move(arrival), true, false, [&ran, mine] { ran.push_back(mine); });
    }
    arrivals.clear();
}

bool RunWaiting()
{
    return guitest::RunUntil([] { return WaitingRemoteCommands() == 0; });
}

// The last line that tells what a Panic dropped.
wxString DropLine()
{
    wxString found;
    for (const wxString& line : guitest::LogLines())
        if (line.Contains("Panic dropped"))
            found = line;
    return found;
}

size_t DropLines()
{
    return static_cast<size_t>(std::count_if(guitest::LogLines().begin(), guitest::LogLines().end(),
                                             [](const wxString& line) { return line.Contains("Panic dropped"); }));
}

} // namespace

// A Panic drops the commands that arrived before it and still wait, wherever they wait: queued here, or
// still on their way (stamped, not yet handed over). What arrives after it runs. The count is logged once.
TEST(RemoteInput, PanicDropsWhatArrivedBeforeItAndNotWhatCameAfter)
{
    const struct {
        const char* name;
        bool fromRemote; // the Panic is itself a queued command, else a click
    } cases[] = {{"a queued Panic", true}, {"a click", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::LogLines().clear();
        std::vector<int> ran;
        std::vector<RemoteArrival> before(5);
        RemoteArrival onTheWay;
        // A click has no arrival of its own.
        auto panic = c.fromRemote ? std::make_unique<RemoteArrival>() : nullptr;
        std::vector<RemoteArrival> after(2);
        Queue(before, ran, 1);
        ASSERT_EQ(WaitingRemoteCommands(), 5u);

        size_t dropped = 0;
        if (c.fromRemote) {
            // Commands that arrive after it are still on their way: it runs ahead of what waits.
            RunRemoteCommand(std::move(*panic), true, true, [&] {
                ran.push_back(0);
                dropped = DropRemoteInputBeforePanic();
            });
        } else {
            dropped = DropRemoteInputBeforePanic();
            ran.push_back(0);
        }
        // A click comes after everything stamped so far; a queued Panic after what came before it only.
        EXPECT_EQ(dropped, c.fromRemote ? 6u : 8u);
        EXPECT_TRUE(onTheWay.Dropped());
        RunRemoteCommand(std::move(onTheWay), false, false, [&] { ran.push_back(-1); });
        Queue(after, ran, 6);
        std::vector<RemoteArrival> later(1);
        Queue(later, ran, 8);
        ASSERT_TRUE(RunWaiting());
        EXPECT_EQ(ran, c.fromRemote ? std::vector<int>({0, 6, 7, 8}) : std::vector<int>({0, 8}));
        EXPECT_EQ(DropLines(), 1u);
        EXPECT_TRUE(guitest::LogContains(wxString::Format(
            "app: Panic dropped %zu remote commands that had arrived before it and would start sound; 0 that set "
            "state run after it",
            dropped)));

        // A second Panic with nothing left waiting drops nothing and says nothing.
        EXPECT_EQ(DropRemoteInputBeforePanic(), 0u);
        EXPECT_EQ(DropLines(), 1u);
    }
}

// A Panic drops only what would start sound: the commands that set state and came before it (queued, or
// still on their way and handed over after it) run after it, in their order, and know they came before it
// (a MIDI note that also starts a button leaves that out then). The line with both counts is logged once,
// when nothing before the Panic is on its way any more.
TEST(RemoteInput, PanicKeepsTheCommandsThatSetStateInTheirOrder)
{
    const auto sound = RemoteCommandKind::StartsSound;
    const auto state = RemoteCommandKind::SetsState;
    for (const bool fromRemote : {true, false}) {
        SCOPED_TRACE(fromRemote ? "a queued Panic" : "a click");
        guitest::LogLines().clear();
        std::vector<int> ran;
        std::vector<bool> beforePanic;
        const auto command = [&](int n) {
            return [&ran, &beforePanic, n] {
                ran.push_back(n);
                beforePanic.push_back(RemoteCommandBeforePanic());
            };
        };
        // Talkover on, three button triggers, talkover off, a volume; then one of each still on its way.
        const RemoteCommandKind queued[] = {state, sound, sound, sound, state, state};
        std::vector<RemoteArrival> before(6);
        for (size_t i = 0; i < before.size(); ++i)
            RunRemoteCommand(std::move(before[i]), true, false, queued[i], command(static_cast<int>(i + 1)));
        RemoteArrival soundOnTheWay;
        RemoteArrival stateOnTheWay;
        ASSERT_EQ(WaitingRemoteCommands(), 6u);

        size_t waited = 0;
        if (fromRemote) {
            RunRemoteCommand(RemoteArrival(), true, true, state, [&] {
                ran.push_back(0);
                EXPECT_FALSE(RemoteCommandBeforePanic()) << "the Panic itself";
                waited = DropRemoteInputBeforePanic();
            });
        } else {
            waited = DropRemoteInputBeforePanic();
            ran.push_back(0);
        }
        EXPECT_EQ(waited, 8u);
        EXPECT_EQ(DropLines(), 0u) << "told before the two on their way are known";
        EXPECT_TRUE(soundOnTheWay.Dropped()) << "of no known kind yet";
        RunRemoteCommand(std::move(soundOnTheWay), true, false, sound, command(7));
        RunRemoteCommand(std::move(stateOnTheWay), true, false, state, command(8));
        EXPECT_EQ(DropLines(), 1u);
        EXPECT_EQ(DropLine().ToStdString(), "app: Panic dropped 4 remote commands that had arrived before it and would start "
                              "sound; 4 that set state run after it");
        // After the Panic: both kinds run.
        RunRemoteCommand(RemoteArrival(), true, false, sound, command(9));
        RunRemoteCommand(RemoteArrival(), false, false, state, command(10));
        ASSERT_TRUE(RunWaiting());
        EXPECT_EQ(ran, std::vector<int>({0, 1, 5, 6, 8, 9, 10}));
        EXPECT_EQ(beforePanic, std::vector<bool>({true, true, true, true, false, false}));
        EXPECT_FALSE(RemoteCommandBeforePanic());
        EXPECT_EQ(DropLines(), 1u);

        // Only state before the next Panic: nothing is dropped, and the line says so.
        guitest::LogLines().clear();
        std::vector<RemoteArrival> onlyState(2);
        for (RemoteArrival& arrival : onlyState)
            RunRemoteCommand(std::move(arrival), true, false, state, command(11));
        EXPECT_EQ(DropRemoteInputBeforePanic(), 2u);
        ASSERT_TRUE(RunWaiting());
        EXPECT_EQ(ran.size(), 9u);
        EXPECT_EQ(DropLine().ToStdString(), "app: Panic dropped 0 remote commands that had arrived before it and would start "
                              "sound; 2 that set state run after it");
    }
}

// Which module commands a Panic drops (they start or resume sound) and which it keeps (they set state).
TEST(RemoteInput, ModuleCommandsThatStartSound)
{
    QuenbarModuleJinglePlayer buttons;
    QuenbarModulePlaylistPlayer list;
    QuenbarModuleRadio stream;
    QuenbarModuleTalkover talkover;
    audioMixer mixer;
    QuenbarModuleStopAll panic;
    const struct {
        const QuenbarModule* module;
        const char* command;
        bool startsSound;
    } cases[] = {
        {&buttons, "trigger/1/3", true},     {&list, "next", true},
        {&list, "pauseplay", true},          {&stream, "startstream", true},
        {&list, "stop", false},              {&list, "switchplaylist", false},
        {&stream, "stopstream", false},      {&talkover, "toggle_talkover", false},
        {&mixer, "volume_output/1", false},  {&panic, "stopall", false},
    };
    for (const auto& c : cases) {
        qbrModuleCommand command;
        command.command = c.command;
        command.flag = true;
        command.floatValue = 1.0f;
        EXPECT_EQ(c.module->StartsSound(command), c.startsSound) << c.command;
    }
}

// A Panic in a full queue: what it dropped makes room at once, so a command right after it is not lost as one
// that came faster than commands are handled.
TEST(RemoteInput, ACommandRightAfterAPanicInAFullQueueRuns)
{
    guitest::LogLines().clear();
    std::vector<int> ran;
    std::vector<RemoteArrival> flood(kMaxWaitingRemoteCommands);
    Queue(flood, ran, 1);
    ASSERT_EQ(WaitingRemoteCommands(), kMaxWaitingRemoteCommands);
    EXPECT_EQ(DropRemoteInputBeforePanic(), kMaxWaitingRemoteCommands);
    RunRemoteCommand(RemoteArrival(), false, false, [&] { ran.push_back(0); });
    ASSERT_TRUE(RunWaiting());
    EXPECT_EQ(ran, std::vector<int>({0}));
    EXPECT_FALSE(guitest::LogContains("they arrive faster than they are handled"));
}

// Queued commands keep their order; one with nothing before it and nothing behind runs at once.
TEST(RemoteInput, CommandsRunInOrderOfArrival)
{
    std::vector<int> ran;
    RunRemoteCommand(RemoteArrival(), false, false, [&] { ran.push_back(1); });
    EXPECT_EQ(ran, std::vector<int>({1})) << "ran at once";
    EXPECT_FALSE(HandlingRemoteInput());

    std::vector<RemoteArrival> flood(3);
    Queue(flood, ran, 2);
    // The last of a flood (nothing behind it) still waits for those before it.
    RunRemoteCommand(RemoteArrival(), false, false, [&] {
        EXPECT_TRUE(HandlingRemoteInput());
        ran.push_back(5);
    });
    EXPECT_EQ(ran, std::vector<int>({1}));
    ASSERT_TRUE(RunWaiting());
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3, 4, 5}));
}

// Waiting commands run a few at a time: the toolkit's input and timers get their turn in between, so a
// click on Panic is taken while a flood still waits.
TEST(RemoteInput, WaitingCommandsLetTheEventLoopIn)
{
    size_t ran = 0;
    size_t ranWhenTimerFired = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ranWhenTimerFired = ran; });
    // Each command takes a millisecond, as starting a button may; the first one starts the timer.
    for (int i = 0; i < 200; ++i)
        RunRemoteCommand(RemoteArrival(), true, false, [&] {
            if (ran++ == 0)
                timer.StartOnce(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_TRUE(RunWaiting());
    EXPECT_EQ(ran, 200u);
    EXPECT_GT(ranWhenTimerFired, 0u);
    EXPECT_LT(ranWhenTimerFired, 100u) << "the timer waited for the flood";
}
