// The fade-time drop-down: its items, selection and the "user defined ..." prompt.
#include "widgets/FadeTimeChoice.h"
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>
#include <wx/panel.h>

#include <vector>

namespace {

// The order matters, as the tests expect fixed indices: "500 ms" is 3, "4000 ms" is 6, and the
// entry that opens the prompt comes last.
const std::vector<wxString> kPresets = {"0 ms",    "100 ms",  "250 ms",  "500 ms",
                                        "1000 ms", "2000 ms", "4000 ms", "user defined ..."};

std::vector<wxString> Items(const wxChoice* choice)
{
    std::vector<wxString> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        items.push_back(choice->GetString(i));
    return items;
}

// The expected list with one extra entry in front. It moves each preset down by one, so "100 ms"
// goes from index 1 to 2.
std::vector<wxString> WithFirst(const wxString& first)
{
    std::vector<wxString> items = {first};
    items.insert(items.end(), kPresets.begin(), kPresets.end());
    return items;
}

// Holds the prompt's arguments except the second string, which the tests do not check.
struct PromptCall {
    wxString message, caption;
    long value, min, max;
};

// A prompt stub answering `answer`, recording its calls.
class StubPrompt {
public:
    explicit StubPrompt(long answer)
    {
        // The hook is global and captures this, so the stub has to stay in place and alive while a
        // prompt can open.
        FadeTimePromptHook() = [this, answer](const wxString& message, const wxString&, const wxString& caption,
                                              long value, long min, long max) {
            calls.push_back({message, caption, value, min, max});
            return answer;
        };
    }
    // Clears the hook instead of restoring an earlier one, so stubs must not be nested.
    ~StubPrompt() { FadeTimePromptHook() = nullptr; }
    std::vector<PromptCall> calls;
};

// Chooses the item at `index` as the user would: the selection changes, then the event goes out.
void Choose(qbrFadeTimeChoice* choice, int index)
{
    // SetSelection sends no event in wxWidgets, so the event is built and sent by hand below.
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(choice->GetString(index));
    choice->ProcessWindowEvent(event);
}

} // namespace

TEST(FadeTimeChoice, SetFadeTimeSelectsOrAddsItsEntry)
{
    widgettest::TestFrame frame;
    struct Step {
        // After setting the value, both the selected index and the whole list are checked, so each
        // step builds on the list left by the one before.
        unsigned set;
        int selected;
        std::vector<wxString> items;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // An extra value takes index 0 and stays there when a preset is chosen: after 300, the preset
    // 100 is at 2 and 0 at 1. Setting 700 then replaces "300 ms", so the list never holds two
    // extra entries.
    const Case cases[] = {
        {"preset", {{500, 3, kPresets}}},
        {"no preset goes first", {{300, 0, WithFirst("300 ms")}}},
        {"preset after an extra entry keeps it",
         {{300, 0, WithFirst("300 ms")}, {100, 2, WithFirst("300 ms")}, {0, 1, WithFirst("300 ms")}}},
        {"a second extra value replaces the first", {{300, 0, WithFirst("300 ms")}, {700, 0, WithFirst("700 ms")}}},
        {"extra value set twice", {{60000, 0, WithFirst("60000 ms")}, {60000, 0, WithFirst("60000 ms")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new control for each case, so no extra entry carries over. The parent window owns it.
        auto* choice = new qbrFadeTimeChoice(frame.get(), wxID_ANY);
        EXPECT_EQ(Items(choice), kPresets);
        EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.set);
            choice->SetFadeTime(step.set);
            EXPECT_EQ(choice->GetSelection(), step.selected);
            EXPECT_EQ(Items(choice), step.items);
            EXPECT_EQ(choice->GetFadeTime(), static_cast<int>(step.set));
        }
        choice->Destroy();
    }
}

TEST(FadeTimeChoice, FillFadeTimesReturnsTheIndex)
{
    widgettest::TestFrame frame;
    auto* choice = new qbrFadeTimeChoice(frame.get(), wxID_ANY);
    // A negative time adds no entry and returns index 0.
    EXPECT_EQ(choice->FillFadeTimes(-1), 0);
    EXPECT_EQ(Items(choice), kPresets);
    EXPECT_EQ(choice->FillFadeTimes(2000), 5);
    // 1 is no preset, so it is put in front and its index is 0.
    EXPECT_EQ(choice->FillFadeTimes(1), 0);
    EXPECT_EQ(Items(choice), WithFirst("1 ms"));
    // Filling only builds the list and reports the index; selecting is left to the caller.
    EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
}

TEST(FadeTimeChoice, GetFadeTimeReadsTheSelectedText)
{
    widgettest::TestFrame frame;
    auto* choice = new qbrFadeTimeChoice(frame.get(), wxID_ANY);
    EXPECT_EQ(choice->GetFadeTime(), 0); // nothing selected
    // The prompt entry holds no number and reads as 0, the same as no selection.
    choice->SetSelection(choice->GetCount() - 1);
    EXPECT_EQ(choice->GetFadeTime(), 0); // "user defined ..."
    choice->SetSelection(6);
    EXPECT_EQ(choice->GetFadeTime(), 4000);
}

TEST(FadeTimeChoice, UserDefinedAsksForTheValue)
{
    struct Case {
        const char* name;
        unsigned before;
        long answer;
        int selected;
        std::vector<wxString> items;
        int result;
    };
    // An answer of -1 stands for cancel. An answer of 0 is a real value and selects the "0 ms"
    // preset.
    const Case cases[] = {
        {"zero is the preset", 500, 0, 0, kPresets, 0},
        {"largest value goes first", 500, 60000, 0, WithFirst("60000 ms"), 60000},
        {"cancel keeps a preset", 250, -1, 2, kPresets, 250},
        {"cancel keeps an extra value", 300, -1, 0, WithFirst("300 ms"), 300},
    };
    widgettest::TestFrame frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Command events travel up to the parent, so a panel of its own plays the owner for each
        // case.
        auto* panel = new wxPanel(frame.get());
        auto* choice = new qbrFadeTimeChoice(panel, wxID_ANY);
        choice->SetFadeTime(c.before);
        // The owner's handler runs after the chooser's and sees the replaced selection.
        std::vector<int> seen;
        panel->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) { seen.push_back(choice->GetFadeTime()); });
        StubPrompt prompt(c.answer);
        Choose(choice, choice->GetCount() - 1);
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].message, "Please give a time for the fade in ms:");
        EXPECT_EQ(prompt.calls[0].caption, "Set fade time");
        // The prompt starts from the time set before, although the selection has already moved to
        // the prompt entry.
        EXPECT_EQ(prompt.calls[0].value, static_cast<long>(c.before));
        EXPECT_EQ(prompt.calls[0].min, 0);
        EXPECT_EQ(prompt.calls[0].max, 60000);
        EXPECT_EQ(choice->GetSelection(), c.selected);
        EXPECT_EQ(Items(choice), c.items);
        // Exactly one event reaches the owner, even after a cancel, and by then the final value
        // can be read.
        EXPECT_EQ(seen, std::vector<int>{c.result});
        panel->Destroy();
    }
}

TEST(FadeTimeChoice, OtherItemsDoNotAsk)
{
    widgettest::TestFrame frame;
    auto* choice = new qbrFadeTimeChoice(frame.get(), wxID_ANY);
    choice->SetFadeTime(300);
    StubPrompt prompt(1234);
    // With "300 ms" in front, index 3 is "250 ms" and not "500 ms".
    Choose(choice, 3);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(choice->GetFadeTime(), 250);
    // Choosing a preset by hand leaves the extra entry in the list.
    EXPECT_EQ(Items(choice), WithFirst("300 ms"));
    // The prompt's default is the value last read back.
    Choose(choice, choice->GetCount() - 1);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].value, 250);
    // The stub's answer is no preset, so it becomes the selected extra entry.
    EXPECT_EQ(choice->GetFadeTime(), 1234);
}

TEST(AskFadeTime, CancelReturnsTheCurrentValue)
{
    {
        // A cancel gives back the value passed in, so callers cannot tell it from confirming the
        // same time.
        StubPrompt prompt(-1);
        EXPECT_EQ(AskFadeTime(777), 777);
    }
    {
        StubPrompt prompt(60000);
        EXPECT_EQ(AskFadeTime(0), 60000);
    }
}
