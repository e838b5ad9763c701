// The modules' rows in the eventset: what loading makes of them and what saving writes.
#include "LiveFixture.h"

#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "live/Fader.h"
#include "live/StopAll.h"
#include "live/Talkover.h"
#include "midi/MidiTrigger.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/menu.h>

using namespace livetest;
using Strings = std::vector<std::string>;

namespace {

// The text of the one checked item among `ids`; "" when none or several are checked.
template <size_t N>
wxString Checked(wxMenu& menu, const int (&ids)[N])
{
    // The array is taken by reference so that N follows from it, which lets one helper serve menus
    // with different numbers of presets. Two checked items return the same "" as none, so a broken
    // radio group fails the comparison instead of passing on the last match.
    wxString found;
    int count = 0;
    for (int id : ids) {
        wxMenuItem* item = menu.FindItem(id);
        if (item && item->IsChecked()) {
            found = item->GetItemLabelText();
            ++count;
        }
    }
    return count == 1 ? found : wxString();
}

// One name and value pair as stored. The pointers refer to string literals in the tests, so
// nothing here owns or frees them.
struct Row {
    const char* name;
    const char* value;
};

} // namespace

class Settings : public LiveTest {
protected:
    // Adds the rows in the order given, which matters because a later duplicate wins on loading.
    // Call it before NewModule: the module has read its rows by the time that returns.
    void Store(const wxString& key, std::initializer_list<Row> rows)
    {
        for (const Row& row : rows)
            AddRow(key, row.name, row.value);
    }
};

TEST_F(Settings, StopAllLoadsItsRows)
{
    struct Case {
        const char* name;
        std::vector<Row> rows;
        int fadeTime;
        const char* checked;
        const char* label;
        const char* trigger; // "" for none
    };
    // Traced for the duplicate: 100 is read first, 750 replaces it, and both the menu and the
    // label follow 750. The value 1500 matches no preset, so the mark falls on "user defined ..."
    // while the label still shows the real number.
    const Case cases[] = {
        {"no rows keep the defaults", {}, 500, "500 ms", "Stop all players\n(fade time 500 ms)", ""},
        {"a later duplicate wins", {{"fadetime", "100"}, {"fadetime", "750"}}, 750, "750 ms",
         "Stop all players\n(fade time 750 ms)", ""},
        {"a value that is no number reads 0", {{"fadetime", "soon"}}, 0, "0 ms", "Stop all players\n(fade time 0 ms)",
         ""},
        {"a value that is no preset checks user defined", {{"fadetime", "1500"}}, 1500, "user defined ...",
         "Stop all players\n(fade time 1500 ms)", ""},
        {"the trigger row makes a trigger", {{"midi_trigger_stopall", "note_on;1;60"}}, 500, "500 ms",
         "Stop all players\n(C3, fade time 500 ms)", "note_on;1;60"},
        {"an empty trigger row makes none", {{"midi_trigger_stopall", ""}}, 500, "500 ms",
         "Stop all players\n(fade time 500 ms)", ""},
        {"a hotkey row registers the hotkey", {{"hotkey_stopall", "341,1,0,0"}, {"other", "1"}}, 500, "500 ms",
         "Stop all players\n(Ctrl-F2, fade time 500 ms)", ""},
    };
    // A new instance number gives each case a key of its own, so rows left by one case cannot
    // reach the next. The key is built before instance++ because the rows and the module must
    // share the same number.
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString key = wxString::Format("stopallsounds_%d", instance);
        for (const Row& row : c.rows)
            AddRow(key, row.name, row.value);
        auto* module = NewModule<QuenbarModuleStopAll>(instance++);
        EXPECT_EQ(module->fadeTime, c.fadeTime);
        EXPECT_EQ(Checked(module->menu, module->fadeMenuIds), c.checked);
        EXPECT_EQ(module->button->GetLabel(), c.label);
        // The module holds a null trigger when no usable row was found, which is mapped to "" to
        // match the table. Otherwise the parsed spec is turned back into text, so both directions
        // of the conversion are covered.
        EXPECT_EQ(module->trigger ? MidiTriggerToString(module->trigger->spec) : wxString(), c.trigger);
        DeleteModule(module);
    }
    // Both registries belong to the application and outlive the modules, so an entry left behind
    // would still point to a deleted module.
    EXPECT_TRUE(wxGetApp().midiTriggerRegistry.empty()) << "a module's trigger goes with it";
    EXPECT_TRUE(wxGetApp().hotkeyRegistry.empty()) << "a module's hotkey goes with it";
}

TEST_F(Settings, StopAllSavesItsRows)
{
    // The module is created before the stale row is added, so the row is unknown to it in both
    // senses: never loaded and not one of its names. Saving has to work around it.
    auto* module = NewModule<QuenbarModuleStopAll>(3);
    AddRow("stopallsounds_3", "stale", "x");
    module->SetFadeTime(250);
    module->SaveSettings(false);
    EXPECT_EQ(Rows("stopallsounds_3"), Strings({"stale=x", "fadetime=250"}))
        << "no trigger, no hotkey; a row the module does not know stays";

    // FromString fills an existing spec, hence the lambda that builds one in place for the
    // constructor. The trigger is handed to the module, which takes it along when it is deleted.
    module->trigger = new midiTrigger([] {
        midiTriggerSpec spec;
        spec.FromString("note_on;2;61");
        return spec;
    }(), "stopall", module, nullptr);
    // The hotkey is registered with the application under the command's name and the module, not
    // set in a field of the module, yet SaveSettings has to write it as a row.
    wxGetApp().SetHotkey("stopall", "341,1,0,0", module);
    module->SaveSettings(false);
    // The trigger row now stands before fadetime although fadetime was saved first: a save
    // replaces the module's own rows in a fixed order and leaves the foreign row where it was.
    EXPECT_EQ(Rows("stopallsounds_3"),
              Strings({"stale=x", "midi_trigger_stopall=note_on;2;61", "fadetime=250", "hotkey_stopall=341,1,0,0"}));

    // What was saved loads back into a module of the same key.
    DeleteModule(module);
    // Instance 3 is needed again, since the key made from it is what finds the saved rows. In the
    // label the hotkey comes before the trigger.
    auto* again = NewModule<QuenbarModuleStopAll>(3);
    EXPECT_EQ(again->button->GetLabel(), "Stop all players\n(Ctrl-F2 | C#3, fade time 250 ms)");

    // Unlike a normal save, this also removes the stale row that the module does not know.
    again->SaveSettings(true);
    EXPECT_TRUE(Rows("stopallsounds_3").empty()) << "deleteOnly leaves no row, hotkey rows included";
}

TEST_F(Settings, TalkoverLoadsItsRows)
{
    struct Case {
        const char* name;
        std::vector<Row> rows;
        int lowering;
        const char* loweringChecked;
        int fadeTime;
        const char* fadeChecked;
        const char* label;
    };
    // The two menus treat odd values differently. Lowering falls back to the 50% mark, so 0 and 35
    // both check it while the field keeps the real value; the fade time has a "user defined ..."
    // item for that, as 250 and 1500 show.
    const Case cases[] = {
        {"no rows keep the defaults", {}, 50, "50%", 100, "100 ms", "Talkover\n(lowering 50%, fade time 100 ms)"},
        {"a later duplicate wins", {{"lowering", "20"}, {"lowering", "70"}, {"fadetime", "0"}}, 70, "70%", 0, "0 ms",
         "Talkover\n(lowering 70%, fade time 0 ms)"},
        {"values that are no numbers read 0", {{"lowering", "half"}, {"fadetime", "-"}}, 0, "50%", 0, "0 ms",
         "Talkover\n(lowering 0%, fade time 0 ms)"},
        {"35 checks 50% yet stays 35; 250 checks user defined", {{"lowering", "35"}, {"fadetime", "250"}}, 35, "50%",
         250, "user defined ...", "Talkover\n(lowering 35%, fade time 250 ms)"},
        {"the fade time 1500 checks user defined", {{"fadetime", "1500"}}, 50, "50%", 1500, "user defined ...",
         "Talkover\n(lowering 50%, fade time 1500 ms)"},
        {"hotkey and trigger", {{"hotkey_toggle_talkover", "344,0,0,0"}, {"midi_trigger_toggle_talkover", "note_on;1;60"}},
         50, "50%", 100, "100 ms", "Talkover\n(F5 | C3, lowering 50%, fade time 100 ms)"},
    };
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString key = wxString::Format("talkover_%d", instance);
        for (const Row& row : c.rows)
            AddRow(key, row.name, row.value);
        auto* module = NewModule<QuenbarModuleTalkover>(instance++);
        EXPECT_EQ(module->lowering, c.lowering);
        EXPECT_EQ(Checked(module->menu, module->loweringMenuIds), c.loweringChecked);
        EXPECT_EQ(module->fadeTime, c.fadeTime);
        EXPECT_EQ(Checked(module->menu, module->fadeMenuIds), c.fadeChecked);
        EXPECT_EQ(module->button->GetLabel(), c.label);
        EXPECT_FALSE(module->active) << "talkover always starts off";
        DeleteModule(module);
    }
    EXPECT_TRUE(wxGetApp().midiTriggerRegistry.empty());
}

TEST_F(Settings, TalkoverSavesItsRows)
{
    Store("talkover_1", {{"midi_trigger_toggle_talkover", "note_on;1;60"}, {"hotkey_toggle_talkover", "344,0,0,0"}});
    auto* module = NewModule<QuenbarModuleTalkover>(1);
    module->SetLowering(35);
    module->SetFadeTime(500);
    module->SaveSettings(false);
    // The hotkey row was stored second but comes back last, behind lowering and fadetime, because
    // saving writes the rows anew.
    EXPECT_EQ(Rows("talkover_1"), Strings({"midi_trigger_toggle_talkover=note_on;1;60", "lowering=35", "fadetime=500",
                                           "hotkey_toggle_talkover=344,0,0,0"}));
    // The pointer must be cleared after the delete, because SaveSettings looks at it to decide
    // whether to write a trigger row.
    delete module->trigger;
    module->trigger = nullptr;
    module->SaveSettings(false);
    EXPECT_EQ(Rows("talkover_1"), Strings({"lowering=35", "fadetime=500", "hotkey_toggle_talkover=344,0,0,0"}))
        << "the trigger row only with a trigger";
    module->SaveSettings(true);
    EXPECT_TRUE(Rows("talkover_1").empty());
}

TEST_F(Settings, FaderSelectsTheStoredPosition)
{
    // The buses must exist before the module, which builds its channel list from them. They come
    // first in the list, so First is 0, Second is 1 and the output Dummy is 2.
    AddBus("First", 0, 0);
    AddBus("Second", 0, 0);
    struct Case {
        const char* name;
        const char* stored; // nullptr: no row
        const char* selected;
    };
    const Case cases[] = {
        {"no row", nullptr, "First"},
        {"a position within the list", "1", "Second"},
        {"the first hardware output after the buses", "2", "Dummy"},
        {"-1", "-1", "First"},
        {"too large", "99", "First"},
        {"not a number", "second", "First"},
    };
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString key = wxString::Format("fader_%d", instance);
        // A null pointer stands for a missing row, which is not the same as a row with an empty
        // value.
        if (c.stored)
            AddRow(key, "selected_channel", c.stored);
        auto* module = NewModule<QuenbarModuleFader>(instance++);
        EXPECT_EQ(module->channelChoice->GetStringSelection(), c.selected);
        // Fatal on null, since the next line calls through the pointer.
        ASSERT_NE(module->GetChannel(), nullptr);
        EXPECT_EQ(module->GetChannel()->GetCaption(), c.selected);
        EXPECT_EQ(module->channel, module->GetChannel());
        DeleteModule(module);
    }
}

TEST_F(Settings, FaderSavesThePosition)
{
    AddBus("First", 0, 0);
    AddBus("Second", 0, 0);
    auto* module = NewModule<QuenbarModuleFader>(4);
    // SetSelection sends no event in wxWidgets, so no choice handler runs here and the saved
    // position has to come from the control itself.
    module->channelChoice->SetSelection(1);
    module->SaveSettings(false);
    EXPECT_EQ(Rows("fader_4"), Strings({"selected_channel=1"}));
    module->SaveSettings(true);
    EXPECT_TRUE(Rows("fader_4").empty());
}
