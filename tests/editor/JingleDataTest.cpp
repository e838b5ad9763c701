/*
 * Checks the record that describes one jingle button and the text forms of its font and colour.
 * The record tests compare a new qbrJingleData with literal defaults, then compare copies with a
 * source whose fields differ from those defaults. The font tests pass fonts and texts through
 * FontToText and ParseFontText, and the colour tests do the same with ColourToText and
 * ColourFromText. Most cases sit in tables, and a failing row reports its name or text. No test
 * leaves data for another, so their order does not matter.
 */
#include "JingleFixture.h"

#include "editor/JingleData.h"

#include <wx/settings.h>

using jingletest::W;

namespace {

// Asks the toolkit at the time of the call. A constant at namespace scope would be initialised
// before main, when no toolkit is running yet.
const wxFont kGuiFont() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT); }

TEST(JingleData, DefaultsAreThoseOfANewButton)
{
    const qbrJingleData record;
    EXPECT_TRUE(record.path.empty());
    EXPECT_TRUE(record.description.empty());
    EXPECT_TRUE(record.comment.empty());
    EXPECT_TRUE(record.hotkey.empty());
    EXPECT_TRUE(record.midiTrigger.empty());
    EXPECT_TRUE(record.actions.empty());
    EXPECT_FALSE(record.shouldStopOthers);
    EXPECT_TRUE(record.canBeStopped);
    EXPECT_EQ(record.color, wxColour(192, 192, 192));
    EXPECT_EQ(record.colorLabel, wxColour(0, 0, 0));
    EXPECT_EQ(record.fadeIn, 0);
    EXPECT_EQ(record.fadeOut, 500);
    EXPECT_FALSE(record.loop);
    EXPECT_FLOAT_EQ(record.gain, 1.0f);
    EXPECT_FLOAT_EQ(record.tempo, 0.0f);
    EXPECT_EQ(record.pointStart, 0);
    EXPECT_EQ(record.pointEnd, 0);
    EXPECT_EQ(record.font, kGuiFont());
    EXPECT_FALSE(record.customLayout);
    EXPECT_EQ(record.triggerMode, 0);
}

// The source differs from the defaults in every field: canBeStopped is false, for example, and
// fadeOut is 22 instead of 500. A copy that skips a field keeps the default there and fails the
// comparison. A new member needs both a value and a comparison here, or it goes unchecked.
TEST(JingleData, CopiesCarryEveryField)
{
    qbrJingleData source;
    source.path = "/a/b.wav";
    source.shouldStopOthers = true;
    source.canBeStopped = false;
    source.description = "desc";
    source.comment = "comment";
    source.color = wxColour(1, 2, 3);
    source.colorLabel = wxColour(4, 5, 6);
    source.fadeIn = 11;
    source.fadeOut = 22;
    source.loop = true;
    source.gain = 1.5f;
    source.tempo = -3.0f;
    // Larger than 4294967295, so a copy that passes through 32 bits changes the number: 5000000000
    // would arrive as 705032704.
    source.pointStart = 5000000000LL;
    source.pointEnd = 6000000000LL;
    source.font = wxFontInfo(17).Bold().FaceName("Serif");
    source.customLayout = true;
    source.hotkey = "65,1,0,0";
    source.midiTrigger = "note_on;1;60";
    source.actions = "1;0;0;UserMessage;hi";
    source.triggerMode = 2;

    // Built empty first, because an initialiser with '=' would call the copy constructor and not
    // the assignment operator.
    qbrJingleData assigned;
    assigned = source;
    // The braced list holds copies, so its second entry has passed through the assignment and then
    // the copy constructor.
    for (const qbrJingleData& copy : {qbrJingleData(source), assigned}) {
        EXPECT_EQ(copy.path, source.path);
        EXPECT_EQ(copy.shouldStopOthers, source.shouldStopOthers);
        EXPECT_EQ(copy.canBeStopped, source.canBeStopped);
        EXPECT_EQ(copy.description, source.description);
        EXPECT_EQ(copy.comment, source.comment);
        EXPECT_EQ(copy.color, source.color);
        EXPECT_EQ(copy.colorLabel, source.colorLabel);
        EXPECT_EQ(copy.fadeIn, source.fadeIn);
        EXPECT_EQ(copy.fadeOut, source.fadeOut);
        EXPECT_EQ(copy.loop, source.loop);
        EXPECT_EQ(copy.gain, source.gain);
        EXPECT_EQ(copy.tempo, source.tempo);
        EXPECT_EQ(copy.pointStart, source.pointStart);
        EXPECT_EQ(copy.pointEnd, source.pointEnd);
        EXPECT_EQ(copy.font, source.font);
        EXPECT_EQ(copy.customLayout, source.customLayout);
        EXPECT_EQ(copy.hotkey, source.hotkey);
        EXPECT_EQ(copy.midiTrigger, source.midiTrigger);
        EXPECT_EQ(copy.actions, source.actions);
        EXPECT_EQ(copy.triggerMode, source.triggerMode);
    }
}

// The style code adds 1 for bold and 2 for italic, so bold italic gives 3. A weight counts as bold
// at exactly wxFONTWEIGHT_BOLD: semibold gives 0 and extra bold italic gives 2. A slanted font is
// not taken as italic, and an unset font gives empty text.
TEST(FontText, WritesSizeStyleCodeAndFace)
{
    struct Case {
        const char* name;
        wxFont font;
        wxString text;
    };
    const Case cases[] = {
        {"italic 10", wxFontInfo(10).Italic().FaceName("Sans"), "#qbrFont;10;2;Sans"},
        {"bold italic 14", wxFontInfo(14).Bold().Italic().FaceName("Sans"), "#qbrFont;14;3;Sans"},
        {"bold 12", wxFontInfo(12).Bold().FaceName("Arial"), "#qbrFont;12;1;Arial"},
        {"semibold 9", wxFontInfo(9).Weight(wxFONTWEIGHT_SEMIBOLD).FaceName("Sans"), "#qbrFont;9;0;Sans"},
        {"extra bold italic", wxFontInfo(9).Weight(wxFONTWEIGHT_EXTRABOLD).Italic().FaceName("Sans"),
         "#qbrFont;9;2;Sans"},
        {"slanted bold", wxFontInfo(9).Bold().Slant().FaceName("Sans"), "#qbrFont;9;1;Sans"},
        {"unset font", wxFont(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontToText(c.font), c.text) << c.name;
}

TEST(FontText, ReadsWhatItWroteAndOddTexts)
{
    struct Case {
        const char* name;
        wxString text;
        bool valid;
        int size;
        bool bold;
        bool italic;
        wxString face;
    };
    // The first field has to begin with the marker, and a number ends at the first character that
    // does not belong to it: " 13pt" is 13 and "1b" is 1. Code 7 is not read as bits, although
    // both low bits are set, and gives neither bold nor italic.
    const Case cases[] = {
        {"italic 10", "#qbrFont;10;2;Sans", true, 10, false, true, "Sans"},
        {"bold italic 14", "#qbrFont;14;3;Sans", true, 14, true, true, "Sans"},
        {"bold 12 Arial", "#qbrFont;12;1;Arial", true, 12, true, false, "Arial"},
        {"style code 7 is normal", "#qbrFont;12;7;Sans", true, 12, false, false, "Sans"},
        {"longer first field", "#qbrFontX;11;1;Sans", true, 11, true, false, "Sans"},
        {"blanks and trailing text in numbers", "#qbrFont; 13pt;1b;Sans", true, 13, true, false, "Sans"},
        {"';' in the face splits it", "#qbrFont;10;0;Foo;Bar", true, 10, false, false, "Foo"},
        {"escaped ';' stays in the face", "#qbrFont;10;0;Foo\\;Bar", true, 10, false, false, "Foo;Bar"},
        {"empty text", "", false, 0, false, false, ""},
        {"neither form", "certainly not a font", false, 0, false, false, ""},
        {"case matters in the marker", "#QBRFONT;10;0;Sans", false, 0, false, false, ""},
    };
    for (const Case& c : cases) {
        const wxFont font = ParseFontText(c.text);
        ASSERT_EQ(font.IsOk(), c.valid) << c.name;
        // The zeros and empty faces in the invalid rows are fillers, since an unset font has no
        // properties to compare.
        if (!c.valid)
            continue;
        EXPECT_EQ(font.GetPointSize(), c.size) << c.name;
        EXPECT_EQ(font.GetNumericWeight() == wxFONTWEIGHT_BOLD, c.bold) << c.name;
        EXPECT_EQ(font.GetStyle() == wxFONTSTYLE_ITALIC, c.italic) << c.name;
        EXPECT_EQ(font.GetFaceName(), c.face) << c.name;
    }
}

// With the marker present, missing fields or a size out of range still yield a font. Zero,
// negative, empty and oversized numbers are replaced by a size from 1 to kMaxFontPoints.
TEST(FontText, ShortTextsAndBadSizesDoNotFail)
{
    for (const wxString text : {"#qbrFont", "#qbrFont;", "#qbrFont;0;1", "#qbrFont;-4;3;Sans", "#qbrFont;;;",
                                "#qbrFont;1001;0;Sans", "#qbrFont;3000000;1;Sans", "#qbrFont;99999999999;0;Sans"}) {
        const wxFont font = ParseFontText(text);
        EXPECT_TRUE(font.IsOk()) << text;
        EXPECT_GT(font.GetPointSize(), 0) << text;
        EXPECT_LE(font.GetPointSize(), kMaxFontPoints) << text;
    }
    EXPECT_EQ(ParseFontText("#qbrFont;1000;0;Sans").GetPointSize(), 1000);
    // A native description with a size beyond that is no font the program can show.
    for (const wxString text : {"Sans 3000000", "Sans Bold 1001", "Serif 99999999999"})
        EXPECT_FALSE(ParseFontText(text).IsOk()) << text;
    // The limit is inclusive in this form too. One step beyond it the result is an unset font,
    // where the marked form still gives a usable one.
    EXPECT_EQ(ParseFontText("Sans 1000").GetPointSize(), 1000);
}

TEST(FontText, NativeDescriptionIsRead)
{
    const wxFont original = wxFontInfo(15).Bold().FaceName("Serif");
    const wxFont read = ParseFontText(original.GetNativeFontInfoDesc());
    ASSERT_TRUE(read.IsOk());
    EXPECT_EQ(read.GetPointSize(), 15);
    EXPECT_EQ(read.GetNumericWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(read.GetFaceName(), "Serif");
}

TEST(ColourText, NamesRgbAndUnreadableTexts)
{
    EXPECT_EQ(ColourToText(*wxBLACK), "black");
    EXPECT_EQ(ColourToText(wxColour(192, 192, 192)), "light grey") << "a colour with a name is stored by it";
    EXPECT_EQ(ColourToText(wxColour(1, 2, 3)), "rgb(1, 2, 3)");
    // 128 of 255 is about 0.502, so the check stops after the first decimal.
    EXPECT_TRUE(ColourToText(wxColour(1, 2, 3, 128)).StartsWith("rgba(1, 2, 3, 0.5")) << ColourToText(wxColour(1, 2, 3, 128));
    EXPECT_EQ(ColourToText(wxColour()), "");

    struct Case {
        const char* text;
        wxColour expected;
    };
    const Case cases[] = {{"black", *wxBLACK},
                          {"light grey", wxColour(192, 192, 192)},
                          {"rgb(10, 20, 30)", wxColour(10, 20, 30)},
                          {"#0A141E", wxColour(10, 20, 30)},
                          {"", wxColour(7, 7, 7)},
                          {"no colour", wxColour(7, 7, 7)}};
    for (const Case& c : cases) {
        // Set anew for each case to a colour that no text in the table names, so an unreadable
        // text shows as 7, 7, 7 left untouched.
        wxColour colour(7, 7, 7);
        ColourFromText(c.text, colour);
        EXPECT_EQ(colour, c.expected) << c.text;
    }
}

} // namespace
