// The aligned timer: where its ticks fall, and that timers started apart tick in one pass of the main loop.
#include "app/AlignedTimer.h"
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include <chrono>

namespace {

TEST(AlignedTimer, NextTickIsTheFirstMultipleAtLeastHalfAPeriodAway)
{
    struct Case {
        int64_t now;
        int64_t period;
        int64_t next;
    } cases[] = {
        {0, 500, 500},                       // on a tick: the next one
        {1, 500, 500},
        {250, 500, 500},                     // half a period away still counts
        {251, 500, 1000},                    // closer: the one after
        {499, 500, 1000},
        {1000000123, 500, 1000000500},
        {7, 100, 100},
        {60, 100, 200},
        {5, 1, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qbrAlignedTimer::NextTick(c.now, c.period), c.next) << c.now << " " << c.period;
}

TEST(AlignedTimer, ReportsItsPeriodAndState)
{
    wxEvtHandler owner;
    qbrAlignedTimer timer(&owner);
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_TRUE(timer.Start(500));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.GetInterval(), 500);
    EXPECT_FALSE(timer.IsOneShot());
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_TRUE(timer.Start());
    EXPECT_EQ(timer.GetInterval(), 500) << "no period given: the last one";
    ASSERT_TRUE(timer.StartOnce(30));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(timer.IsOneShot());
    EXPECT_EQ(timer.GetInterval(), 30);
}

// One pass of the main loop at a time: each DispatchTimeout dispatches the sources due together once.
class Passes {
public:
    Passes() : activate(&loop) {}
    void RunOne() { loop.DispatchTimeout(1000); }
    // Passes until `ms` have gone by.
    void RunFor(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            loop.DispatchTimeout(10);
    }

private:
    wxEventLoop loop;
    wxEventLoopActivator activate;
};

TEST(AlignedTimer, TimersStartedApartTickInOnePass)
{
    struct Case {
        int first;  // period of the timer started first
        int second; // period of the one started later
    } cases[] = {{200, 200}, {200, 100}, {100, 200}};
    for (const Case &c : cases) {
        wxEvtHandler owner;
        qbrAlignedTimer first(&owner, 1), second(&owner, 2);
        int firstTicks = 0, secondTicks = 0;
        owner.Bind(wxEVT_TIMER, [&](wxTimerEvent &event) { ++(event.GetId() == 1 ? firstTicks : secondTicks); });
        Passes passes;
        first.Start(c.first);
        passes.RunFor(70); // started 70 ms apart: unaligned timers would never tick together
        second.Start(c.second);
        const int longer = std::max(c.first, c.second);
        int shared = 0;
        while (shared < 3) {
            const int firstBefore = firstTicks, secondBefore = secondTicks;
            passes.RunOne();
            const bool firstTicked = firstTicks > firstBefore, secondTicked = secondTicks > secondBefore;
            // In every pass where the timer of the longer period ticks (once both run), the other ticks too.
            const bool longerTicked = c.first == longer ? firstTicked : secondTicked;
            if (longerTicked && secondTicks > 0) {
                EXPECT_TRUE(firstTicked && secondTicked) << c.first << "/" << c.second << " pass " << shared;
                ++shared;
            }
            ASSERT_LT(firstTicks + secondTicks, 60) << "the timers stopped ticking together";
        }
        first.Stop();
        second.Stop();
    }
}

TEST(AlignedTimer, AnOwnerMayStopOrDeleteItInItsTick)
{
    wxEvtHandler owner;
    auto *kept = new qbrAlignedTimer(&owner, 1);
    qbrAlignedTimer stopped(&owner, 2);
    int ticks = 0;
    owner.Bind(wxEVT_TIMER, [&](wxTimerEvent &event) {
        ++ticks;
        if (event.GetId() == 2)
            stopped.Stop();
        else {
            delete kept;
            kept = nullptr;
        }
    });
    kept->Start(50);
    stopped.Start(50);
    Passes passes;
    ASSERT_TRUE(guitest::RunUntil([&] { return ticks >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(kept, nullptr);
    EXPECT_FALSE(stopped.IsRunning());
    EXPECT_EQ(ticks, 2);
}

} // namespace
