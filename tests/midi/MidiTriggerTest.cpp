// MIDI note patterns: the text form, raw message bytes, note names and the trigger registry.
#include "GuiTestSupport.h"
#include "app/QuenbarApp.h"
#include "midi/MidiTrigger.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fixes how a MIDI note pattern is read from text and from raw message bytes, how it is written
// back, how notes are named and how triggers enter and leave the application's list. Most tests
// are tables that pair an input with its whole outcome, rejected inputs included, so the values
// left behind in an invalid pattern are settled too. Both ways of reading end in the same five
// fields and are compared by one helper. The registry test works on the application's own list and
// leaves it empty.
struct Expected {
    int type;
    int channel;
    int note;
    int velocity;
    bool valid;
};

// In the tables type 1 is a note on, 2 a note off and 0 neither. A failure is reported at the
// lines of this helper, which is why the table loops name the current case with SCOPED_TRACE.
void ExpectSpec(const midiTriggerSpec& spec, const Expected& e)
{
    EXPECT_EQ(spec.type, e.type);
    EXPECT_EQ(spec.channel, e.channel);
    EXPECT_EQ(spec.note, e.note);
    EXPECT_EQ(spec.velocity, e.velocity);
    EXPECT_EQ(spec.valid, e.valid);
}

} // namespace

TEST(MidiTriggerText, ReadsAndWrites)
{
    struct Case {
        const char* text;
        Expected expected;
        const char* written;
    };
    // Validity needs a known type, a channel of at least 1 and a readable note; 17 as a channel
    // and 200 as a note pass. The channel is read leniently (" +3x" gives 3), the note strictly
    // ("060" gives -1). An unknown type ends the reading, so channel and note keep their defaults.
    const Case cases[] = {
        {"note_on;1;60", {1, 1, 60, 127, true}, "note_on;1;60"},
        {"note_on;1;C3", {1, 1, 60, 127, true}, "note_on;1;60"},
        {"note_on;2;D#3;100", {1, 2, 63, 100, true}, "note_on;2;63"},
        {"note_off;16;0", {2, 16, 0, 127, true}, "note_off;16;0"},
        {"note_on;17;60", {1, 17, 60, 127, true}, "note_on;17;60"},
        {"note_on;1;200", {1, 1, 200, 127, true}, "note_on;1;200"},
        {"note_on; +3x;60;  -5", {1, 3, 60, -5, true}, "note_on;3;60"},
        {"note_on;1;60;100;extra;fields", {1, 1, 60, 100, true}, "note_on;1;60"},
        {"note_on;1;60;", {1, 1, 60, 0, true}, "note_on;1;60"}, // an empty fourth field reads as 0
        {"note_on;0;60", {1, 0, 60, 127, false}, ""},
        {"note_on;-1;60", {1, -1, 60, 127, false}, ""},
        {"note_on;1", {1, 1, -1, 127, false}, ""},
        {"note_on;1;", {1, 1, -1, 127, false}, ""},
        {"note_on;1;c3", {1, 1, -1, 127, false}, ""},
        {"note_on;1;060", {1, 1, -1, 127, false}, ""},
        {"note_on", {1, 0, -1, 127, false}, ""},
        {"Note_On;1;60", {0, -1, -1, 127, false}, ""},
        {"control;1;60", {0, -1, -1, 127, false}, ""},
        {"", {0, -1, -1, 127, false}, ""},
        // "\;" keeps the separator inside the field: the channel field reads "1;60".
        {"note_on;1\\;60;61", {1, 1, 61, 127, true}, "note_on;1;61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        midiTriggerSpec spec;
        spec.FromString(c.text);
        ExpectSpec(spec, c.expected);
        EXPECT_EQ(MidiTriggerToString(spec), c.written);

        // A written text reads back to the same note with the default velocity.
        if (spec.valid) {
            midiTriggerSpec again;
            again.FromString(MidiTriggerToString(spec));
            // Velocity is not part of the written form: "note_on;2;D#3;100" is written as
            // "note_on;2;63" and reads back with 127.
            ExpectSpec(again, {spec.type, spec.channel, spec.note, 127, true});
        }
    }
}

TEST(MidiTriggerText, ReadingStartsFromTheDefaults)
{
    midiTriggerSpec spec;
    spec.FromString("note_on;2;D#3;100");
    ASSERT_TRUE(spec.valid);
    // The same object is read into again, so a channel 2 or velocity 100 left over from the first
    // text would show here.
    spec.FromString("rubbish");
    ExpectSpec(spec, {0, -1, -1, 127, false});

    spec.FromString("note_off;5;7;1");
    // A control change is no note message, and it too must clear what the text before it had set.
    spec.SetFromMessage({0xB0, 7, 100});
    ExpectSpec(spec, {0, -1, -1, 127, false});
}

TEST(MidiTriggerText, OnlyNoteTypesAreWritten)
{
    midiTriggerSpec spec;
    // The two halves test one condition each: a valid pattern without a note type, then a note on
    // that is not valid. Either is enough for an empty text.
    spec.type = midiTriggerSpec::typeNone;
    spec.channel = 1;
    spec.note = 60;
    spec.valid = true;
    EXPECT_EQ(MidiTriggerToString(spec), "");
    spec.type = midiTriggerSpec::typeNoteOn;
    spec.valid = false;
    EXPECT_EQ(MidiTriggerToString(spec), "");
}

TEST(MidiTriggerBytes, DecodesNoteMessages)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        Expected expected;
    };
    // The upper half of the status byte gives the type and the lower half plus one the channel:
    // 0x9F is a note on for channel 15 + 1 = 16. Bytes that are missing read as -1, yet the
    // message stays valid. 0xA0 and 0x7F lie just outside the two note ranges.
    const Case cases[] = {
        {"note on, channel 1", {0x90, 60, 100}, {1, 1, 60, 100, true}},
        {"note on with velocity 0 is a note off", {0x9F, 60, 0}, {2, 16, 60, 0, true}},
        {"note off, channel 1", {0x80, 60, 64}, {2, 1, 60, 64, true}},
        {"note off, channel 16", {0x8F, 60, 64}, {2, 16, 60, 64, true}},
        {"bytes after the third are ignored", {0x91, 61, 1, 0x90, 0}, {1, 2, 61, 1, true}},
        {"status byte only", {0x90}, {1, 1, -1, -1, true}},
        {"no velocity byte", {0x85, 127}, {2, 6, 127, -1, true}},
        {"control change", {0xB0, 7, 100}, {0, -1, -1, 127, false}},
        {"aftertouch just above note on", {0xA0, 60, 1}, {0, -1, -1, 127, false}},
        {"data byte below note off", {0x7F, 60, 1}, {0, -1, -1, 127, false}},
        {"empty message", {}, {0, -1, -1, 127, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        midiTriggerSpec spec;
        spec.SetFromMessage(c.bytes);
        ExpectSpec(spec, c.expected);
    }
}

TEST(MidiTriggerNames, NoteNamesAndNumbers)
{
    struct Named {
        int note;
        const char* name;
    };
    // The octave is note / 12 - 2, so 60 gives 5 - 2 = 3, "C3". Notes above MIDI's 127 are named
    // by the same rule: 139 = 11 * 12 + 7 is "G9".
    const Named names[] = {{60, "C3"}, {61, "C#3"}, {0, "C-2"}, {11, "B-2"}, {12, "C-1"},
                           {24, "C0"}, {127, "G8"}, {139, "G9"}};
    for (const Named& n : names) {
        EXPECT_EQ(NoteName(n.note), n.name) << n.note;
    }

    struct Number {
        const char* text;
        int note;
    };
    // A name without an octave means octave 0, so "C" is 24. Flats are not read: "Db3" stops after
    // the D and gives 26. "B-3" would come to 11 - 12 = -1, the value that also stands for no
    // note.
    const Number numbers[] = {
        {"C-2", 0},  {"A#4", 82}, {"B3", 71},  {"C", 24},   {"C3", 60},   {"D#3", 63},  {"Db3", 26},
        {"G9", 139}, {"60", 60},  {"-1", -1},  {"0", 0},    {"C#", 25},   {"B-3", -1},  {"E3x", 64},
        {"060", -1}, {"H3", -1},  {"", -1},    {" 60", -1}, {"+60", -1},  {"c3", -1},   {"#3", -1},
        // A huge octave stays within int rather than overflowing.
        {"C99999999999", 2147483647},
    };
    for (const Number& n : numbers) {
        EXPECT_EQ(NoteNumberFromName(n.text), n.note) << n.text;
    }

    // Each name must lead back to its own number, well past the MIDI range. The assertion ends the
    // loop at the first mismatch.
    for (int note = 0; note < 400; ++note) {
        ASSERT_EQ(NoteNumberFromName(NoteName(note)), note) << NoteName(note);
    }
}

TEST(MidiTriggerNames, DisplayTextShowsNoteOnsOnly)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"note_on;1;60", "C3"}, {"note_on;16;A#4", "A#4"}, {"note_off;1;60", ""}, {"note_on;0;60", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        midiTriggerSpec spec;
        spec.FromString(c.text);
        EXPECT_EQ(MidiTriggerDisplayText(spec), c.shown) << c.text;
    }

    // A note on cut short after its status byte has no note to name.
    midiTriggerSpec cut;
    // Such a message is valid although its note is -1, so the display text has to check the note
    // as well as the valid flag.
    cut.SetFromMessage({0x90});
    ASSERT_TRUE(cut.valid);
    EXPECT_EQ(MidiTriggerDisplayText(cut), "");
    EXPECT_EQ(NoteName(-1), "");
}

TEST(MidiTriggerRegistry, TriggersListThemselvesInOrder)
{
    auto& registry = wxGetApp().midiTriggerRegistry;
    // The list belongs to the application and is shared, so the indexes below hold only if it
    // starts empty.
    ASSERT_TRUE(registry.empty());
    midiTriggerSpec spec;
    spec.FromString("note_on;1;60");

    // Constructing a trigger adds it to the list and deleting it takes it out. The list holds
    // plain pointers, so the test owns the three objects and can choose the order of deletion.
    auto* first = new midiTrigger(spec, "next", nullptr, nullptr);
    auto* second = new midiTrigger(spec, "pauseplay", nullptr, nullptr);
    auto* third = new midiTrigger(spec, "trigger", nullptr, nullptr);
    ASSERT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry[0], first);
    EXPECT_EQ(registry[1], second);
    EXPECT_EQ(registry[2], third);
    EXPECT_EQ(first->name, "next");
    EXPECT_EQ(MidiTriggerToString(first->spec), "note_on;1;60");

    // Removing the first and then the last checks that the others keep their order, wherever the
    // gap falls.
    delete first;
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0], second);
    EXPECT_EQ(registry[1], third);

    delete third;
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0], second);
    delete second;
    EXPECT_TRUE(registry.empty());
}
