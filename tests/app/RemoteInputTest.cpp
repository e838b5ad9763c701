// The rule for boxes that remote input raises: at most one open at a time, the others logged and
// answered "cancel" without opening, so that commands handled inside a box's loop cannot stack boxes.
// The queue of remote commands: order of arrival, room for the event loop, and what a Panic drops.
#include "GuiTestSupport.h"

#include "app/RemoteInput.h"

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
        RemoteArrival panic;
        std::vector<RemoteArrival> after(2);
        Queue(before, ran, 1);
        ASSERT_EQ(WaitingRemoteCommands(), 5u);

        size_t dropped = 0;
        if (c.fromRemote) {
            // Commands that arrive after it are still on their way: it runs ahead of what waits.
            RunRemoteCommand(std::move(panic), true, true, [&] {
                ran.push_back(0);
                dropped = DropRemoteInputBeforePanic();
            });
        } else {
            dropped = DropRemoteInputBeforePanic();
            ran.push_back(0);
        }
        // A click comes after everything stamped so far; a queued Panic after what came before it only.
        EXPECT_EQ(dropped, c.fromRemote ? 6u : 9u);
        EXPECT_TRUE(onTheWay.Dropped());
        RunRemoteCommand(std::move(onTheWay), false, false, [&] { ran.push_back(-1); });
        Queue(after, ran, 6);
        std::vector<RemoteArrival> later(1);
        Queue(later, ran, 8);
        ASSERT_TRUE(RunWaiting());
        EXPECT_EQ(ran, c.fromRemote ? std::vector<int>({0, 6, 7, 8}) : std::vector<int>({0, 8}));
        EXPECT_EQ(DropLines(), 1u);
        EXPECT_TRUE(guitest::LogContains(wxString::Format(
            "app: Panic dropped %zu remote commands that had arrived before it", dropped)));

        // A second Panic with nothing left waiting drops nothing and says nothing.
        EXPECT_EQ(DropRemoteInputBeforePanic(), 0u);
        EXPECT_EQ(DropLines(), 1u);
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
