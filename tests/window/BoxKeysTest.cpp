// Keys held down when a modal box opens, on the sequences the keyboard and the window manager send.
#include "window/BoxKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Replays short scripts of keyboard, mouse and box events against a BoxKeys object and checks, at
// chosen points, whether it would drop a given key and a close request. The small builder
// functions make the steps, a table groups them into named cases, and one loop turns each step
// into a BoxKeys call. Order within a script matters, since a check sees the state left by the
// steps before it.
constexpr unsigned kAlt = 64, kF4 = 70, kReturn = 36, kEscape = 9;

// The builders fill this by position, so reordering or inserting a field means changing their
// initializer lists too.
struct Step {
    enum Kind { Open, Close, Press, Release, Click, Check } kind;
    unsigned key = 0;             // Press, Release; Check: the key looked at
    std::set<unsigned> down = {}; // Open: the keys down
    int box = 1;                  // Open, Close
    bool dropsKey = false;        // Check
    bool dropsClose = false;      // Check
};

Step Open(std::set<unsigned> down, int box = 1)
{
    return {Step::Open, 0, std::move(down), box};
}
Step Close(int box = 1)
{
    return {Step::Close, 0, {}, box};
}
Step Press(unsigned key)
{
    return {Step::Press, key};
}
Step Release(unsigned key)
{
    return {Step::Release, key};
}
Step Click()
{
    return {Step::Click};
}
// The close expectation isn't tied to the key: after Open({kAlt, kF4}), Check(kReturn, false,
// true) says Return passes while a close request is still dropped.
Step Check(unsigned key, bool dropsKey, bool dropsClose)
{
    return {Step::Check, key, {}, 1, dropsKey, dropsClose};
}

} // namespace

TEST(BoxKeys, KeepsKeysHeldWhenABoxOpensOutOfIt)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Releasing a held key frees that key alone: with Alt and F4 held, letting go of F4 still
    // drops close requests until Alt goes up too. A fresh press ends that sooner, but Alt itself
    // stays dropped.
    const Case cases[] = {
        {"no box: nothing is dropped", {Press(kAlt), Press(kF4), Check(kF4, false, false)}},
        {"Alt+F4 held into the box, then let go and pressed again",
         {Press(kAlt), Press(kF4), Open({kAlt, kF4}), Check(kF4, true, true), Check(kAlt, true, true),
          Check(kReturn, false, true), Release(kF4), Check(kF4, false, true), Release(kAlt), Check(kAlt, false, false),
          Press(kAlt), Press(kF4), Check(kF4, false, false)}},
        {"F4 pressed anew while Alt stays held",
         {Open({kAlt, kF4}), Release(kF4), Press(kF4), Check(kF4, false, false), Check(kAlt, true, false)}},
        {"a press read only after the box opened is the held key's own",
         {Open({kF4}), Press(kF4), Check(kF4, true, true)}},
        {"another key pressed in the box takes close requests again",
         {Open({kF4}), Press(kEscape), Check(kEscape, false, false), Check(kF4, true, false)}},
        {"a click takes close requests again", {Open({kF4}), Click(), Check(kF4, true, false)}},
        {"a box opened with no key down", {Open({}), Check(kReturn, false, false)}},
        {"the box closes: nothing is dropped", {Open({kReturn}), Close(), Check(kReturn, false, false)}},
        {"a box over a box: the keys down when the upper one opened",
         {Open({kF4}, 1), Release(kF4), Press(kReturn), Open({kReturn}, 2), Check(kReturn, true, true),
          Check(kF4, false, true), Close(2), Check(kReturn, true, true), Close(1), Check(kReturn, false, false)}},
        {"a box closed that never opened changes nothing", {Open({kF4}, 1), Close(2), Check(kF4, true, true)}},
        {"key codes beyond the keyboard's", {Open({kF4}), Press(300), Release(300), Check(300, false, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no held key or open box carries over.
        BoxKeys keys;
        // Only the addresses matter, as distinct box identities. Cases use indexes 1 and 2; a
        // higher one needs a larger array.
        int boxes[3] = {};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            switch (step.kind) {
            case Step::Open:
                // Answers from the step's own set, not from earlier Press steps, so a script can
                // open a box with F4 down before its press is delivered.
                keys.Opened(&boxes[step.box], [&](unsigned key) { return step.down.count(key) > 0; });
                break;
            case Step::Close:
                keys.Closed(&boxes[step.box]);
                break;
            case Step::Press:
                keys.Pressed(step.key);
                break;
            case Step::Release:
                keys.Released(step.key);
                break;
            case Step::Click:
                keys.Clicked();
                break;
            case Step::Check:
                EXPECT_EQ(keys.DropsKey(step.key), step.dropsKey);
                EXPECT_EQ(keys.DropsCloseRequest(), step.dropsClose);
                break;
            }
        }
    }
}
