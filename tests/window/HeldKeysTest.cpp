// Telling a key's first press from the keyboard's repeats, on the event sequences an X server sends.
#include "window/HeldKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Longest gap in milliseconds, passed to Press, at which another press of a key still down counts
// as a repeat. It runs from the key's latest press, not its first: 1160 ms later is a repeat, 1161
// ms later is a new press.
constexpr uint32_t kGap = 1160; // a 660 ms repeat delay and a busy server's lateness

// One input to HeldKeys. The loop reads only the fields its kind needs, so repeat means nothing on
// a Release and time means nothing on a Resync.
struct Step {
    enum Kind { Press, Release, Resync } kind;
    unsigned key;
    uint32_t time;
    bool repeat = false;          // what a Press should say
    std::set<unsigned> down = {}; // the keys down at a Resync
};

Step P(unsigned key, uint32_t time, bool repeat)
{
    return {Step::Press, key, time, repeat};
}
Step R(unsigned key, uint32_t time)
{
    return {Step::Release, key, time};
}
// The zero key and time only fill their places; the Resync branch reads nothing but the set.
Step Back(std::set<unsigned> down)
{
    return {Step::Resync, 0, 0, false, std::move(down)};
}

} // namespace

TEST(HeldKeys, TellsRepeatsFromPresses)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Timing decides the close cases. A press 12 ms after a release is new (1050, then 1062),
    // while one 1 ms after it still belongs to the hold (1741, then 1742). Across the clock's
    // wrap, 0xffffff00 to 0x100 is an unsigned difference of 512 ms, well under kGap, so it
    // repeats.
    const Case cases[] = {
        {"taps", {P(10, 1000, false), R(10, 1050), P(10, 1062, false), R(10, 1100), P(10, 9000, false)}},
        {"a hold with detectable repeat (no releases between)",
         {P(10, 1000, false), P(10, 1660, true), P(10, 1700, true), P(10, 1740, true), R(10, 1750),
          P(10, 1900, false)}},
        {"a hold without detectable repeat (a release and a press at one time)",
         {P(10, 1000, false), R(10, 1660), P(10, 1660, true), R(10, 1701), P(10, 1701, true), R(10, 1741),
          P(10, 1742, true), R(10, 1800), P(10, 1900, false)}},
        {"two keys held together",
         {P(10, 1000, false), P(11, 1100, false), P(11, 1760, true), R(10, 1780), P(11, 1800, true), P(10, 1900, false),
          R(11, 1950), R(10, 1990)}},
        {"a release that never arrived: a press long after is a new one",
         {P(10, 1000, false), P(10, 1000 + kGap, true), P(10, 1000 + 2 * kGap + 1, false)}},
        {"the same press seen twice", {P(10, 1000, false), P(10, 1000, false), P(10, 1660, true), P(10, 1660, true)}},
        {"presses without a time are never repeats", {P(10, 0, false), P(10, 0, false), R(10, 0), P(10, 0, false)}},
        {"the server's clock wraps",
         {P(10, 0xffffff00u, false), P(10, 0x100, true), R(10, 0x120), P(10, 0x200, false)}},
        {"key codes beyond the keyboard's", {P(300, 1000, false), P(300, 1040, false)}},
        {"back from another window: keys still down repeat, however late; keys let go elsewhere are new",
         {P(10, 1000, false), P(11, 1100, false), Back({10, 12}), P(10, 60000, true), P(10, 60040, true),
          P(11, 60100, false), P(12, 60200, true), R(12, 60300), P(12, 60400, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so no key stays down from the case before.
        HeldKeys keys;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            switch (step.kind) {
            case Step::Press:
                EXPECT_EQ(keys.Press(step.key, step.time, kGap), step.repeat);
                // Asking afterwards with the same key and time must give the answer Press gave,
                // also for time 0 and for key 300.
                EXPECT_EQ(keys.WasRepeat(step.key, step.time), step.repeat);
                break;
            case Step::Release:
                keys.Release(step.key, step.time);
                break;
            case Step::Resync:
                // The callback is asked which keys are down now. Key 12 was never pressed here but
                // is in the set, so its next press is a repeat; key 11 is missing from it, so its
                // next press is new.
                keys.Resync([&](unsigned key) { return step.down.count(key) > 0; });
                break;
            }
        }
    }
}

TEST(HeldKeys, AnswersOnlyForThePressItSaw)
{
    HeldKeys keys;
    EXPECT_FALSE(keys.WasRepeat(10, 1000)) << "a press it never saw (a key event a test made up)";
    keys.Press(10, 1000, kGap);
    // 660 ms after the first press with no release between, so within kGap.
    EXPECT_TRUE(keys.Press(10, 1660, kGap));
    EXPECT_TRUE(keys.WasRepeat(10, 1660));
    EXPECT_FALSE(keys.WasRepeat(10, 1000)) << "an earlier press of the key";
    EXPECT_FALSE(keys.WasRepeat(11, 1660)) << "another key";
    EXPECT_FALSE(keys.WasRepeat(10, 0)) << "no time";
}
