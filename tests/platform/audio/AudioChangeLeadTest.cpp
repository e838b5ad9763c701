// How far ahead of what is played a device writes a late change: by what making changes takes and how late
// writes reach the server, without one slow moment holding the changes after it back.
#include "devices/ChangeLead.h"

#include <gtest/gtest.h>

#include <vector>

using qbaudio::ChangeLead;

namespace {

constexpr double kMs = 0.001;
constexpr double kMargin = ChangeLead::kMarginSeconds;

// Makes the changes of `makings` (ms) at the lead of the moment, each arriving `late` ms late (<= 0: in time).
void MakeChanges(ChangeLead &lead, const std::vector<double> &makings, double late = -5)
{
    for (double making : makings) {
        lead.Made(lead.Seconds(), making * kMs);
        lead.Landed(late * kMs);
    }
}

} // namespace

TEST(ChangeLead, GoesByWhatMakingTheLastChangesTookWithoutOneSlowMomentHoldingTheNextBack)
{
    struct Case {
        const char *what;
        std::vector<double> makings; // ms, in order
        double lead;                 // ms, for the next change
    };
    const std::vector<Case> cases = {
        {"none made yet: the first making is guessed", {}, kMargin / kMs + ChangeLead::kFirstMakingSeconds / kMs},
        {"one made: it goes by that one", {15}, kMargin / kMs + 15},
        {"the first one's setting up is not carried on", {15, 1.5}, kMargin / kMs + 1.5},
        {"one slow making among quick ones", {1.5, 1.2, 40, 1.4}, kMargin / kMs + 1.5},
        {"the slow one is the last", {1.5, 1.2, 1.4, 40}, kMargin / kMs + 1.5},
        {"two slow ones among the last eight", {1.5, 30, 1.2, 40, 1.4, 1.3}, kMargin / kMs + 30},
        {"slow ones older than the last eight", {30, 40, 1, 1, 1, 1, 1, 1, 1, 2}, kMargin / kMs + 1},
        {"a machine slow throughout", {22, 25, 18, 27, 20}, kMargin / kMs + 25},
        {"at most the longest lead", {200, 300}, ChangeLead::kMaxSeconds / kMs},
    };
    for (const Case &c : cases) {
        ChangeLead lead;
        MakeChanges(lead, c.makings);
        EXPECT_NEAR(lead.Seconds() / kMs, c.lead, 1e-9) << c.what;
    }
}

TEST(ChangeLead, AllowsForWritesThatReachTheServerLateButNotTwiceForAMakingThatWasSlow)
{
    // A change made in 1.5 ms whose write still came 3 ms late: the way to the server takes 3 ms more than the
    // margin allows for, and a little more is allowed for the next.
    ChangeLead slowWay;
    MakeChanges(slowWay, {1.5, 1.5, 1.5});
    const double planned = slowWay.Seconds();
    slowWay.Made(planned, 1.5 * kMs);
    slowWay.Landed(3 * kMs);
    EXPECT_NEAR(slowWay.Seconds(), planned + 3 * kMs + 0.005, 1e-9);
    // Changes that come in time bring the allowance down again.
    const double raised = slowWay.Seconds();
    MakeChanges(slowWay, {1.5, 1.5, 1.5, 1.5, 1.5});
    EXPECT_LT(slowWay.Seconds(), raised - 3 * kMs);
    EXPECT_GT(slowWay.Seconds(), planned);

    // A change whose making took 40 ms against the 1.5 planned came late by what that overran: the way to the
    // server was quick, and the next change goes as before.
    ChangeLead slowMaking;
    MakeChanges(slowMaking, {1.5, 1.5, 1.5});
    const double before = slowMaking.Seconds();
    slowMaking.Made(before, 40 * kMs);
    slowMaking.Landed(40 * kMs - before + 1 * kMs);
    EXPECT_NEAR(slowMaking.Seconds(), before, 1e-9);
}
