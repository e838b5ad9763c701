// Hotkey records: the stored text form and the names shown to the user.
#include "GuiTestSupport.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>

// Each row goes from text to record, to stored text and display name, and back to a record.
TEST(HotkeyText, ParsesWritesAndShows)
{
    struct Case {
        const char* text;
        int keyCode;
        bool ctrl, alt, shift;
        const char* written;
        const char* shown;
    };
    // The fields are key code, Ctrl, Alt and Shift. Numbers are read leniently: " +66x" gives 66,
    // "yes" and "abc" give 0, and a missing field counts as 0. With the escaped comma the first
    // field still yields 44, so the next two fields, 1 and nothing, become Ctrl on and Alt off.
    const Case cases[] = {
        {"65,1,0,1", 65, true, false, true, "65,1,0,1", "Ctrl-Shift-A"},
        {"340,0,1,0", 340, false, true, false, "340,0,1,0", "Alt-F1"},
        {"351,0,0,0", 351, false, false, false, "351,0,0,0", "F12"},
        {"352,0,0,0", 352, false, false, false, "352,0,0,0", "\xc5\xa0"}, // F13: the character 352
        {"127,0,0,0", 127, false, false, false, "127,0,0,0", "DEL"},
        {"13,0,0,0", 13, false, false, false, "13,0,0,0", "ENTER"},
        {"380,0,0,0", 380, false, false, false, "380,0,0,0", "KP_PRIOR"},
        {"308,0,0,0", 308, false, false, false, "308,0,0,0", "COMMAND"},
        {"324,0,0,0", 324, false, false, false, "324,0,0,0", "KP_0"},
        {"333,0,0,0", 333, false, false, false, "333,0,0,0", "KP_9"},
        {"397,0,0,0", 397, false, false, false, "397,0,0,0", "SPECIAL1"},
        {"416,0,0,0", 416, false, false, false, "416,0,0,0", "SPECIAL20"},
        {"65,yes,1,1", 65, false, true, true, "65,0,1,1", "Alt-Shift-A"},
        {"65", 65, false, false, false, "65,0,0,0", "A"},
        {" +66x,1", 66, true, false, false, "66,1,0,0", "Ctrl-B"},
        {"-1", -1, false, false, false, "-1,0,0,0", nullptr},
        {"abc,1,1,1", 0, true, true, true, "0,1,1,1", nullptr},
        {"44\\,1,1", 44, true, false, false, "44,1,0,0", nullptr}, // "\," stays in the first field
    };
    PellwickWXApp& app = wxGetApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hotkey key(wxString::FromUTF8(c.text), "next", nullptr, nullptr);
        EXPECT_EQ(key.keyCode, c.keyCode);
        EXPECT_EQ(key.modifiers.ControlDown(), c.ctrl);
        EXPECT_EQ(key.modifiers.AltDown(), c.alt);
        EXPECT_EQ(key.modifiers.ShiftDown(), c.shift);
        // The text has no field for the Meta key, so a parsed record never has it set.
        EXPECT_FALSE(key.modifiers.MetaDown());
        EXPECT_EQ(HotkeyToString(key), c.written);
        // Rows with a null name check parsing and writing only.
        if (c.shown) {
            EXPECT_EQ(HotkeyDisplayName(key), wxString::FromUTF8(c.shown));
        }
        // The written form reads back to the same key.
        hotkey again(HotkeyToString(key), "next", nullptr, nullptr);
        EXPECT_EQ(HotkeyToString(again), HotkeyToString(key));
        // Just key and again are alive here. A higher count in a later row would mean that a
        // record of an earlier row had stayed in the registry.
        EXPECT_EQ(app.hotkeyRegistry.size(), 2u);
    }
    EXPECT_TRUE(app.hotkeyRegistry.empty());
}

TEST(HotkeyText, NamesOfKeysAndPrefixes)
{
    struct Case {
        int keyCode;
        int mask;
        const char* shown;
    };
    // The mask joins wxMOD bits: 15 is Alt 1, Ctrl 2, Shift 4 and Meta 8 together. The prefixes
    // come in the fixed order Ctrl, Alt, Shift, Win, whatever the bit order.
    const Case cases[] = {
        {127, 0, "DEL"},           {8, 0, "BACK"},         {322, 0, "INS"},          {366, 0, "PGUP"},
        {367, 0, "PGDN"},          {27, 0, "ESC"},         {32, 0, "SPACE"},         {381, 0, "KP_NEXT"},
        {395, 0, "WINDOWS_MENU"},  {364, 0, "NUM_LOCK"},   {339, 0, "DIVIDE"},       {392, 0, "KP_DIVIDE"},
        {65, 15, "Ctrl-Alt-Shift-Win-A"},                  {340, wxMOD_CONTROL | wxMOD_SHIFT, "Ctrl-Shift-F1"},
        {49, wxMOD_META, "Win-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(KeyDisplayName(c.keyCode, c.mask), c.shown);
    }
}

TEST(HotkeyRegistry, RecordsListThemselvesWhileTheyExist)
{
    PellwickWXApp& app = wxGetApp();
    // Made on the heap so that it outlives the local record and can be deleted at a chosen moment.
    auto* first = new hotkey("65,0,0,0", "next", nullptr, nullptr);
    {
        hotkey local("66,0,0,0", "jplayer", nullptr, nullptr);
        // The registry holds plain pointers in order of creation, which is also the order in which
        // a key press looks for a match.
        EXPECT_EQ(app.hotkeyRegistry, (std::vector<hotkey*>{first, &local}));
    }
    // Leaving the block destroyed local, which took out its own entry and left the other in place.
    EXPECT_EQ(app.hotkeyRegistry, (std::vector<hotkey*>{first}));
    delete first;
    EXPECT_TRUE(app.hotkeyRegistry.empty());
}
