// The button labels of the stop-all and talkover modules, composed without a window.
#include "LiveFixture.h"

#include "app/QuenbarApp.h"
#include "live/ModuleFrame.h"
#include "midi/MidiTrigger.h"

namespace {

// The caller owns the result, and the two null pointers are accepted because these tests read the
// trigger's name and never fire it.
std::unique_ptr<midiTrigger> Trigger(const char* text)
{
    midiTriggerSpec spec;
    spec.FromString(text);
    return std::make_unique<midiTrigger>(spec, "stopall", nullptr, nullptr);
}

} // namespace

TEST(Labels, KeyPartAndBothLabels)
{
    // Each row pins both labels for the same keys. With hotkey F5 and note_on;1;60 the key part is
    // "F5 | C3", and each label puts it first inside the parentheses, followed by a comma.
    struct Case {
        const char* name;
        const char* hotkey;
        const char* trigger; // nullptr: no trigger
        const char* stopAll;
        const char* talkover;
    };
    const Case cases[] = {
        {"no keys", "", nullptr, "Stop all players\n(fade time 500 ms)", "Talkover\n(lowering 50%, fade time 100 ms)"},
        {"hotkey only", "Ctrl-F1", nullptr, "Stop all players\n(Ctrl-F1, fade time 500 ms)",
         "Talkover\n(Ctrl-F1, lowering 50%, fade time 100 ms)"},
        {"trigger only", "", "note_on;1;60", "Stop all players\n(C3, fade time 500 ms)",
         "Talkover\n(C3, lowering 50%, fade time 100 ms)"},
        {"both", "F5", "note_on;1;60", "Stop all players\n(F5 | C3, fade time 500 ms)",
         "Talkover\n(F5 | C3, lowering 50%, fade time 100 ms)"},
        {"a note-off trigger has no name but keeps the separator", "F5", "note_off;1;60",
         "Stop all players\n(F5 | , fade time 500 ms)", "Talkover\n(F5 | , lowering 50%, fade time 100 ms)"},
        {"a note-off trigger alone adds nothing", "", "note_off;1;60", "Stop all players\n(fade time 500 ms)",
         "Talkover\n(lowering 50%, fade time 100 ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null trigger and a note-off trigger are different cases: with F5 the first leaves no
        // separator, the second leaves "F5 | ". The pointer keeps the trigger alive while
        // ComposeKeyPart uses it.
        std::unique_ptr<midiTrigger> trigger = c.trigger ? Trigger(c.trigger) : nullptr;
        const wxString keys = ComposeKeyPart(c.hotkey, trigger.get());
        EXPECT_EQ(ComposeStopAllLabel(keys, 500), wxString(c.stopAll));
        EXPECT_EQ(ComposeTalkoverLabel(keys, 50, 100), wxString(c.talkover));
    }
    // Building triggers just for their names must leave no entry behind in the application's
    // registry.
    EXPECT_TRUE(wxGetApp().midiTriggerRegistry.empty());
}

TEST(Labels, NumbersAreShownAsStored)
{
    // 1500 stays "1500 ms" and is not turned into seconds.
    EXPECT_EQ(ComposeStopAllLabel("", 1500), "Stop all players\n(fade time 1500 ms)");
    EXPECT_EQ(ComposeTalkoverLabel("", 35, 250), "Talkover\n(lowering 35%, fade time 250 ms)");
}
