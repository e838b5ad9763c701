// Talkover on real buses: each bus plays a constant level into the dummy output, which the tests pull.
#include "LiveFixture.h"

#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/Talkover.h"

using namespace livetest;

namespace {

// Level a bus plays at volume 100 without talkover; the expected levels are fractions of it.
constexpr float kTone = 0.5f;
constexpr float kTolerance = 1e-3f;

// Sets the three argument forms separately, so a test can choose which of them says "on".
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

class Talkover : public LiveTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before buses and modules can be added. Left sounds in
        // the left channel alone and Right in the right, so the two values of Level() each measure
        // one bus.
        LiveTest::SetUp();
        left = AddBus("Left", kTone, 0);
        right = AddBus("Right", 0, kTone);
        module = NewModule<QuenbarModuleTalkover>();
    }
    // Raw pointers: a test that deletes the module or removes a bus must not use the pointer
    // afterwards.
    outputVirtual* left = nullptr;
    outputVirtual* right = nullptr;
    QuenbarModuleTalkover* module = nullptr;
};

TEST_F(Talkover, LowersEveryEnabledBusAndRestores)
{
    struct Case {
        const char* name;
        int leftVolume, rightVolume, lowering;
        float leftLevel, rightLevel; // of the bus's full level while on
    };
    // The level is the volume times what the lowering leaves: volume 80 with lowering 30 gives 0.8
    // * 0.7 = 0.56. A lowering of 150 would give -0.5, an inverted signal, and has to end at 0
    // instead.
    const Case cases[] = {
        {"volume 100, lowering 50", 100, 80, 50, 0.5f, 0.4f},
        {"volume 80, lowering 30", 80, 100, 30, 0.56f, 0.7f},
        {"lowering 90", 100, 100, 90, 0.1f, 0.1f},
        {"volume 80, lowering 10", 80, 80, 10, 0.72f, 0.72f},
        {"lowering 0 keeps the volume", 100, 50, 0, 1.0f, 0.5f},
        {"a lowering above 100 silences instead of inverting", 100, 100, 150, 0.0f, 0.0f},
    };
    // Without a fade, Level() can be read right after Toggle() and already shows the final level.
    module->SetFadeTime(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        left->SetVolume(c.leftVolume);
        right->SetVolume(c.rightVolume);
        module->SetLowering(c.lowering);
        // Toggle returns the new state: true when talkover is now on, false when it is off. Each
        // case ends switched off, so the next one starts from unlowered buses.
        EXPECT_TRUE(module->Toggle());
        auto [l, r] = Level();
        EXPECT_NEAR(l, kTone * c.leftLevel, kTolerance);
        EXPECT_NEAR(r, kTone * c.rightLevel, kTolerance);
        EXPECT_TRUE(left->talkoverActive);
        EXPECT_TRUE(right->talkoverActive);
        EXPECT_FALSE(module->Toggle());
        std::tie(l, r) = Level();
        EXPECT_NEAR(l, kTone * c.leftVolume / 100, kTolerance);
        EXPECT_NEAR(r, kTone * c.rightVolume / 100, kTolerance);
        EXPECT_FALSE(left->talkoverActive);
        EXPECT_FALSE(right->talkoverActive);
    }
    EXPECT_FLOAT_EQ(LoweredLevel(80, 30), 0.56f);
}

TEST_F(Talkover, FadeTimeZeroActsAtOnceLongerSlides)
{
    struct Case {
        const char* name;
        int fadeTime;
    };
    const Case cases[] = {{"0 ms", 0}, {"1 ms", 1}, {"100 ms", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module->SetFadeTime(c.fadeTime);
        module->Toggle();
        // Pulled straight after the toggle, so the first sample belongs to the start of the fade.
        // The samples are interleaved stereo. For 100 ms, 120 ms are heard and the end level is
        // the mean from 105 to 120 ms, clear of the slide.
        const std::vector<float> samples = Hear(size_t(c.fadeTime + 20) * kMs);
        const float first = samples.at(0);
        const float end = MeanOf(samples, 0, size_t(c.fadeTime + 5) * kMs, size_t(c.fadeTime + 20) * kMs);
        EXPECT_NEAR(end, kTone / 2, kTolerance) << "at the lowered level once the fade is over";
        if (c.fadeTime == 0) {
            EXPECT_NEAR(first, kTone / 2, kTolerance) << "no slide";
        } else {
            EXPECT_GT(first, kTone / 2 + 0.001f) << "the first frame is still on its way down";
            // A window of half a millisecond around the middle of the fade. The mean must lie
            // between 0.27 and 0.48, clearly off both the lowered 0.25 and the full 0.5, which
            // rules out a jump at either end.
            const float middle = MeanOf(samples, 0, size_t(c.fadeTime) * kMs / 2 - kMs / 4,
                                        size_t(c.fadeTime) * kMs / 2 + kMs / 4);
            EXPECT_GT(middle, kTone / 2 + 0.02f);
            EXPECT_LT(middle, kTone - 0.02f);
            // Steps by two to stay in the left channel; the bound is the fade's length in frames
            // times two channels. The small allowance absorbs rounding between neighbouring
            // samples.
            for (size_t i = 2; i < size_t(c.fadeTime) * kMs * 2; i += 2)
                ASSERT_LE(samples[i], samples[i - 2] + 1e-6f) << "falls steadily, frame " << i / 2;
        }
        module->Toggle();
        // Plays past the fade back up, so that the level below and the next case start from a
        // settled bus.
        Hear(size_t(c.fadeTime + 5) * kMs);
        EXPECT_NEAR(Level().first, kTone, kTolerance) << "back at full level";
    }
}

TEST_F(Talkover, MutedAndExcludedBuses)
{
    module->SetFadeTime(0);
    // Mute and the talkover flag are tested together, one on each bus, so each channel shows one
    // of the two rules.
    left->SetMute(true);
    right->talkoverAllowed = false;
    module->Toggle();
    auto [l, r] = Level();
    EXPECT_EQ(l, 0.0f) << "a muted bus stays silent";
    EXPECT_TRUE(left->talkoverActive) << "but is marked";
    EXPECT_NEAR(r, kTone, kTolerance) << "a bus without the flag is untouched";
    EXPECT_FALSE(right->talkoverActive);
    module->Toggle();
    std::tie(l, r) = Level();
    EXPECT_EQ(l, 0.0f);
    EXPECT_FALSE(left->talkoverActive);
    EXPECT_NEAR(r, kTone, kTolerance);
}

TEST_F(Talkover, VolumeSetWhileLoweredPlaysUnlowered)
{
    module->SetFadeTime(0);
    module->Toggle();
    // Setting the volume replaces the lowered level, 0.5 * 0.6 = 0.3, but leaves the mark.
    // Switching off must then keep 60 and not bring back the volume from before talkover.
    left->SetVolume(60);
    EXPECT_NEAR(Level().first, kTone * 0.6f, kTolerance) << "the new volume at once, not lowered";
    EXPECT_TRUE(left->talkoverActive);
    module->SetFadeTime(50);
    right->SetVolume(40);
    module->Toggle();
    // 60 ms outlast the 50 ms fade set above, so Level() measures the end of it.
    Hear(60 * kMs);
    auto [l, r] = Level();
    EXPECT_NEAR(l, kTone * 0.6f, kTolerance);
    EXPECT_NEAR(r, kTone * 0.4f, kTolerance) << "faded to its new volume at off";
    EXPECT_FALSE(left->talkoverActive);
}

TEST_F(Talkover, BusCreatedWhileOnIsNotLowered)
{
    module->SetFadeTime(0);
    module->Toggle();
    // With Right gone, the right channel carries nothing but the new bus.
    RemoveBus(right);
    outputVirtual* late = AddBus("Late", 0, kTone);
    EXPECT_NEAR(Level().second, kTone, kTolerance);
    EXPECT_FALSE(late->talkoverActive);
    // Switching off has to pass over a bus that was never marked as lowered.
    module->Toggle();
    EXPECT_NEAR(Level().second, kTone, kTolerance);
    EXPECT_FALSE(late->talkoverActive);
}

TEST_F(Talkover, ModuleDestroyedWhileOnRestoresAtOnce)
{
    module->SetFadeTime(1000);
    left->SetVolume(90);
    module->Toggle();
    // Longer than the 1000 ms fade, so the bus has settled at 0.5 * 0.9 * 0.5 = 0.225 before the
    // module goes.
    Hear(1100 * kMs);
    EXPECT_NEAR(Level().first, kTone * 0.45f, kTolerance);
    DeleteModule(module);
    module = nullptr;
    // The mean starts at the first frame after the deletion. A fade of 1000 ms would hardly have
    // left 0.225 within these 5 ms, so reaching 0.45 proves that the volume came back at once.
    const std::vector<float> samples = Hear(5 * kMs);
    EXPECT_NEAR(MeanOf(samples, 0, 0, 5 * kMs), kTone * 0.9f, kTolerance) << "its own volume back, no fade";
    EXPECT_FALSE(left->talkoverActive);
    EXPECT_FALSE(right->talkoverActive);
}

TEST_F(Talkover, CommandsThatToggle)
{
    struct Case {
        const char* name;
        qbrModuleCommand command;
        bool toggles;
    };
    // Any one of flag, integer or float is enough to toggle; with all three off the command is
    // ignored. The name must match exactly, case included.
    const Case cases[] = {
        {"a hotkey", Command("toggle_talkover", true, 1, 0), true},
        {"a MIDI trigger", Command("toggle_talkover", true, 0, 1.0f), true},
        {"OSC without argument", Command("toggle_talkover", true, 0, 0), true},
        {"flag off, integer 1", Command("toggle_talkover", false, 1, 0), true},
        {"flag off, float 1.0", Command("toggle_talkover", false, 0, 1.0f), true},
        {"OSC with False", Command("toggle_talkover", false, 0, 0), false},
        {"another case", Command("Toggle_Talkover", true, 1, 1.0f), false},
        {"another command", Command("stopall", true, 1, 1.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state carries over between cases, so it is read afresh. Five toggles from off leave
        // talkover on, which means the last three cases show that it is not switched off by
        // mistake.
        const bool before = module->active;
        module->HandleCommand(c.command);
        EXPECT_EQ(module->active, c.toggles ? !before : before);
    }
}
