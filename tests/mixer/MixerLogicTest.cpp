// What the mixer's windows decide, without windows: commands, balance and the channels offered.
#include "mixer/MixerLogic.h"
#include "AudioTestEnvironment.h"
#include "window/ModuleCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs tables of cases through the functions the mixer's windows rely on: parsing a volume
// command, converting between balance slider and pan, and listing the channels to offer for a
// device. They are called with plain values, without app, audio device or fixture, so each row
// stands alone and SCOPED_TRACE names the one that failed.
TEST(MixerLogic, VolumeOutputCommands)
{
    // outputs is how many outputs exist; index and percent are the expected results and are
    // compared only where applies is true.
    struct Case {
        const char *name;
        wxString command;
        float value;
        size_t outputs;
        bool applies;
        size_t index;
        int percent;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Commands count outputs from one and the result from zero, so volume_output/2 gives index 1
    // with two outputs and is refused with one. Finite values are cut to whole percents and held
    // within 0 to 100: 99.99 gives 99 and 1e9 gives 100. Infinity is refused, not held at 100.
    const Case cases[] = {
        {"first output", "volume_output/1", 75.0f, 2, true, 0, 75},
        {"second output", "volume_output/2", 50.0f, 2, true, 1, 50},
        {"truncated, not rounded", "volume_output/1", 99.99f, 1, true, 0, 99},
        {"80.9 is 80", "volume_output/1", 80.9f, 1, true, 0, 80},
        {"leading blanks and sign", "volume_output/ +1", 10.0f, 1, true, 0, 10},
        {"digits up to the first other character", "volume_output/1abc", 10.0f, 1, true, 0, 10},
        {"output 0", "volume_output/0", 50.0f, 2, false, 0, 0},
        {"negative output", "volume_output/-1", 50.0f, 2, false, 0, 0},
        {"no number", "volume_output/x", 50.0f, 2, false, 0, 0},
        {"missing output", "volume_output/2", 50.0f, 1, false, 0, 0},
        {"another command", "volume_input/1", 50.0f, 2, false, 0, 0},
        {"no slash", "volume_output", 50.0f, 2, false, 0, 0},
        {"NaN dropped", "volume_output/1", std::nanf(""), 1, false, 0, 0},
        {"infinity dropped", "volume_output/1", inf, 1, false, 0, 0},
        {"above 100 held", "volume_output/1", 1e9f, 1, true, 0, 100},
        {"below 0 held", "volume_output/1", -5.0f, 1, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qbrModuleCommand command;
        command.command = c.command;
        command.floatValue = c.value;
        // 99 and -1 are results no row expects, so a value the parser forgot to set is noticed.
        size_t index = 99;
        int percent = -1;
        ASSERT_EQ(ParseVolumeOutputCommand(command, c.outputs, index, percent), c.applies);
        if (c.applies) {
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(percent, c.percent);
        }
    }
}

TEST(MixerLogic, Balance)
{
    struct Case {
        int position;
        float pan;
        const char *text;
    };
    // The slider runs against the pan: 0 is fully right, 100 fully left, and a step is 0.02.
    // Position 25 gives (50 - 25) / 50 = 0.5.
    const Case cases[] = {
        {100, -1.0f, "100% Left"}, {0, 1.0f, "100% Right"}, {50, 0.0f, "centered"},
        {49, 0.02f, "2% Right"},   {51, -0.02f, "2% Left"}, {25, 0.5f, "50% Right"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_FLOAT_EQ(PanFromBalance(c.position), c.pan);
        EXPECT_EQ(BalanceText(PanFromBalance(c.position)), c.text);
        // The way back has to hit the same position exactly, or a slider set from its own pan
        // would move.
        EXPECT_EQ(BalanceFromPan(PanFromBalance(c.position)), c.position);
    }
    // A stored pan between two steps: halves go away from zero.
    EXPECT_EQ(BalanceFromPan(0.25f), 38);
    // The text takes its percentage from the pan and not from the rounded slider position, so 0.25
    // reads 25% although the slider stands at 38.
    EXPECT_EQ(BalanceText(0.25f), "25% Right");
    // 50 + 12.5 = 62.5 becomes 63, while the same pan to the right gives 37.5 and 38, so the two
    // positions are not mirror images around 50.
    EXPECT_EQ(BalanceFromPan(-0.25f), 63);
}

TEST(MixerLogic, ChannelsOffered)
{
    struct Case {
        const char *name;
        int count;
        bool asio, mono;
        std::vector<int> left, right;
        bool leftEnabled, rightEnabled;
    };
    // Without asio, channels go in pairs: even numbers on the left, odd ones on the right. The
    // last of an odd count is offered only for mono, so three channels give 0 and 2 on the left,
    // but just 0 for stereo. The left list is enabled once it holds a real choice, and the right
    // one stays disabled because it follows the pair. With asio both lists hold every channel.
    const Case cases[] = {
        {"one channel", 1, false, true, {0}, {}, false, false},
        {"a pair", 2, false, false, {0}, {1}, false, false},
        {"a pair, mono", 2, false, true, {0}, {1}, false, false},
        {"three, stereo: the last has no partner", 3, false, false, {0}, {1}, false, false},
        {"three, mono: the last can be had alone", 3, false, true, {0, 2}, {1}, true, false},
        {"eight", 8, false, false, {0, 2, 4, 6}, {1, 3, 5, 7}, true, false},
        {"multi-channel device: every channel on both sides", 3, true, false, {0, 1, 2}, {0, 1, 2}, true, true},
        {"nothing", 0, false, false, {}, {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelOffer offer = OfferChannels(c.count, c.asio, c.mono);
        EXPECT_EQ(offer.left, c.left);
        EXPECT_EQ(offer.right, c.right);
        EXPECT_EQ(offer.leftEnabled, c.leftEnabled);
        EXPECT_EQ(offer.rightEnabled, c.rightEnabled);
    }
}

} // namespace
