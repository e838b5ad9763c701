// Notepads on the show's shared note list: storing, reloading, sorting, formatting and saving.
#include "info/MetaCollector.h"
#include "info/Notepad.h"

#include "show/Eventset.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <functional>

using namespace guitest;
using namespace testsupport;

namespace {

wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}
// Answers every confirmation with Yes and records what the note operations tell.
class RecordingPrompt : public qbrUserPrompt {
public:
    void Tell(const wxString& text, const wxString&, long) override { told.push_back(text); }
    bool AskYesNo(const wxString& text, const wxString&, long) override
    {
        asked.push_back(text);
        return true;
    }
    std::vector<wxString> told;
    std::vector<wxString> asked;
};

// Reads the titles in the order in which the choice shows them, so comparing the result checks
// both the content and the sorting.
std::vector<wxString> Titles(const QuenbarModuleNotepad* notepad)
{
    std::vector<wxString> titles;
    for (unsigned i = 0; i < notepad->noteChoice->GetCount(); ++i)
        titles.push_back(notepad->noteChoice->GetString(i));
    return titles;
}

// Two notepads in one frame share the application's note list and both start on its first note, "A
// note". The tests change one of them and look at the other.
class Notepads : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "notepads");
        app.GetNotes() = {{"A note", wxString()}, {"alpha", wxString()}};
        // The prompt is in place before any notepad exists, so no question or message opens a real
        // box.
        app.userPrompt = &prompt;
        first = New();
        second = New();
        frame->Show();
    }
    void TearDown() override
    {
        // The notepads must go while the note list and the prompt are still there, because a
        // notepad stores its unsaved text when it is destroyed. The yield completes the frame's
        // delayed deletion before the list is cleared.
        frame->Destroy();
        YieldOnce();
        app.userPrompt = nullptr;
        app.GetShowLists().Clear();
    }
    QuenbarModuleNotepad* New()
    {
        auto* notepad = new QuenbarModuleNotepad(frame, -1);
        // The fatal assertions need a function without a return value, so a failure here is
        // recorded and the notepad is returned all the same.
        EXPECT_TRUE(notepad->LoadSettings());
        return notepad;
    }
    // A character typed into the notepad: inserted, then the control's character event.
    static void Type(QuenbarModuleNotepad* notepad, const wxString& text)
    {
        // Text written by the program raises no character event, so the event that makes the
        // notepad store its text is sent by hand. For a longer text a single event with its last
        // character is enough.
        notepad->richText->WriteText(text);
        wxRichTextEvent event(wxEVT_RICHTEXT_CHARACTER, notepad->textId);
        event.SetEventObject(notepad->richText);
        event.SetCharacter(text.Last());
        notepad->richText->GetEventHandler()->ProcessEvent(event);
    }
    static void Choose(QuenbarModuleNotepad* notepad, const wxString& title)
    {
        // Setting the selection from code sends no event either, so the choice event is built here
        // with the new index.
        notepad->noteChoice->SetStringSelection(title);
        wxCommandEvent event(wxEVT_CHOICE, notepad->noteChoice->GetId());
        event.SetEventObject(notepad->noteChoice);
        event.SetInt(notepad->noteChoice->GetSelection());
        notepad->noteChoice->GetEventHandler()->ProcessEvent(event);
    }
    void Tool(QuenbarModuleNotepad* notepad, int id)
    {
        wxCommandEvent event(wxEVT_TOOL, id);
        event.SetEventObject(notepad->toolbar);
        notepad->ProcessWindowEvent(event);
    }

    PellwickWXApp& app = wxGetApp();
    RecordingPrompt prompt;
    wxFrame* frame = nullptr;
    QuenbarModuleNotepad* first = nullptr;
    QuenbarModuleNotepad* second = nullptr;
};

} // namespace

// A character event stores the note and then reloads the other notepads that show the same title.
// The second notepad follows the first; the third, on "alpha", must stay as it is, and the reverse
// holds when the third is typed into.
TEST_F(Notepads, ATypedCharacterReloadsOtherNotepadsOnTheSameNoteOnly)
{
    auto* third = New();
    Choose(third, "alpha");
    EXPECT_EQ(first->GetCurrentNoteTitle(), "A note");
    EXPECT_EQ(second->GetCurrentNoteTitle(), "A note");

    Type(first, "Hello");
    EXPECT_EQ(second->richText->GetValue(), "Hello");
    EXPECT_EQ(first->richText->GetValue(), "Hello");
    // The flag must be down again once the event has been handled.
    EXPECT_FALSE(first->storing);
    EXPECT_EQ(third->richText->GetValue(), "");
    // Searched and not compared as a whole, because the stored note is a formatted document that
    // contains the typed text.
    EXPECT_NE(app.GetNoteText("A note").Find("Hello"), wxNOT_FOUND);
    EXPECT_TRUE(app.GetNoteText("alpha").empty());

    Type(third, "Other");
    EXPECT_EQ(first->richText->GetValue(), "Hello");
    EXPECT_EQ(second->richText->GetValue(), "Hello");
    EXPECT_NE(app.GetNoteText("alpha").Find("Other"), wxNOT_FOUND);

    // Loading a note shows the stored document, not what the control held before.
    Choose(first, "alpha");
    EXPECT_EQ(first->richText->GetValue(), "Other");
}

TEST_F(Notepads, CreatingAndDeletingSortsAndRefillsEveryNotepad)
{
    Choose(second, "alpha");
    Type(second, "kept");
    // Stands in for the title dialog, so the test supplies the answer without opening a window.
    first->askTitle = [] { return wxString("Beta"); };
    Tool(first, first->createToolId);
    // The order goes by character code, in which capitals precede small letters: "Beta" starts
    // with 66 and "alpha" with 97, so Beta comes first.
    const std::vector<wxString> sorted = {"A note", "Beta", "alpha"};
    EXPECT_EQ(Titles(first), sorted);
    EXPECT_EQ(Titles(second), sorted);
    EXPECT_EQ(first->GetCurrentNoteTitle(), "Beta");
    EXPECT_EQ(first->richText->GetValue(), "");
    // The new note moved "alpha" from index 1 to index 2. A notepad must therefore find its note
    // again by title after the refill; keeping the index would leave it on "Beta".
    EXPECT_EQ(second->GetCurrentNoteTitle(), "alpha");
    EXPECT_EQ(second->richText->GetValue(), "kept");

    // A title that exists: told, nothing changes; an empty answer creates nothing.
    first->askTitle = [] { return wxString("alpha"); };
    Tool(first, first->createToolId);
    ASSERT_EQ(prompt.told.size(), 1u);
    EXPECT_EQ(prompt.told[0], "Cannot create note 'alpha' because a note with this title exists");
    first->askTitle = [] { return wxString(); };
    Tool(first, first->createToolId);
    EXPECT_EQ(Titles(first), sorted);
    EXPECT_EQ(first->GetCurrentNoteTitle(), "Beta");

    // Deleting the note the second shows: it falls to the first note; the first keeps its own.
    Tool(second, second->deleteToolId);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(Titles(first), (std::vector<wxString>{"A note", "Beta"}));
    EXPECT_EQ(second->GetCurrentNoteTitle(), "A note");
    EXPECT_EQ(first->GetCurrentNoteTitle(), "Beta");
}

TEST_F(Notepads, FormattingWithoutASelectionFormatsTheWholeNoteAndStoresIt)
{
    Type(first, "Bold text");
    const wxString before = app.GetNoteText("A note");
    // With nothing selected the format has to cover the whole note, which the positions checked
    // below confirm.
    first->richText->SelectNone();
    first->askFormat = [](wxRichTextAttr& style) {
        style.SetFontWeight(wxFONTWEIGHT_BOLD);
        return true;
    };
    Tool(first, first->formatToolId);
    EXPECT_NE(app.GetNoteText("A note"), before);
    // In the nine characters of "Bold text" these are the first letter, the space and the last
    // letter. They are read from the second notepad, so the format must have been stored and
    // reloaded there as well.
    for (long position : {0L, 4L, 8L}) {
        wxRichTextAttr style;
        ASSERT_TRUE(second->richText->GetStyle(position, style));
        EXPECT_EQ(style.GetFontWeight(), wxFONTWEIGHT_BOLD) << position;
    }

    // Cancelled: nothing changes.
    const wxString formatted = app.GetNoteText("A note");
    // The style is changed although the answer is false, so the test fails if the notepad applies
    // the style without looking at the answer.
    first->askFormat = [](wxRichTextAttr& style) {
        style.SetFontWeight(wxFONTWEIGHT_NORMAL);
        return false;
    };
    Tool(first, first->formatToolId);
    EXPECT_EQ(app.GetNoteText("A note"), formatted);
}

// The text and the formatting dialog lay out and update their previews from idle and update-UI handlers:
// every window of theirs asks for those events, which reach only the windows that ask.
TEST_F(Notepads, RichTextWindowsAskForIdleAndUpdateEvents)
{
    const long wanted = wxWS_EX_PROCESS_IDLE | wxWS_EX_PROCESS_UI_UPDATES;
    // Compared with the whole mask, since a plain test for non-zero would pass with just one of
    // the two flags set.
    EXPECT_EQ(first->richText->GetExtraStyle() & wanted, wanted);
    size_t windows = 0, asking = 0;
    // Walks the dialog and all its descendants; it is a std::function because a lambda stored with
    // auto cannot call itself by name.
    std::function<void(wxWindow*)> count = [&](wxWindow* window) {
        ++windows;
        if ((window->GetExtraStyle() & wanted) == wanted)
            ++asking;
        for (wxWindow* child : window->GetChildren())
            count(child);
    };
    // The formatting dialog blocks its caller, so a timer looks every 20 ms for an open modal
    // dialog, counts its windows and closes it. It is stopped before the counting, so a later tick
    // cannot count twice.
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
                closer.Stop();
                count(dialog);
                dialog->EndModal(wxID_CANCEL);
                return;
            }
    });
    closer.Start(20);
    wxRichTextAttr style;
    EXPECT_FALSE(first->askFormat(style));
    closer.Stop();
    // Without this lower bound the next check would also pass as 0 equals 0 if the dialog had
    // never been found.
    EXPECT_GT(windows, 5u);
    EXPECT_EQ(asking, windows);
}

TEST_F(Notepads, EditsWithoutACharacterAreStoredBeforeTheNoteChangesOrTheNotepadGoes)
{
    // Return and a paste send no character event.
    first->richText->WriteText("line");
    first->richText->Newline();
    ASSERT_TRUE(wxTheClipboard->Open());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject("pasted"));
    wxTheClipboard->Close();
    first->richText->Paste();
    const wxString shown = first->richText->GetValue();
    ASSERT_NE(shown.Find("pasted"), wxNOT_FOUND) << shown;
    // The text is on the screen but not in the note list yet: without a character event nothing
    // has been stored.
    EXPECT_TRUE(app.GetNoteText("A note").empty());

    // The text must be stored under the old title before the new note is loaded; the other way
    // round it would be lost or end up in "alpha".
    Choose(first, "alpha");
    EXPECT_NE(app.GetNoteText("A note").Find("pasted"), wxNOT_FOUND);
    EXPECT_EQ(second->richText->GetValue(), shown);
    EXPECT_EQ(first->richText->GetValue(), "");

    second->richText->WriteText("more ");
    delete second;
    // The pointer is cleared because the notepad is gone; the destructor was its last chance to
    // store the text.
    second = nullptr;
    EXPECT_NE(app.GetNoteText("A note").Find("more "), wxNOT_FOUND);
}

TEST(NotepadInShow, TypedAndPastedNotesAreSavedAndComeBack)
{
    TempDir dir;
    PellwickWXframeMain* frame = MakeMainWindow();
    // Answers the main window's questions with yes, so that closing and loading shows does not
    // wait for a person.
    frame->askYesNo = [](const wxString&, const wxString&) { return true; };
    const std::string file = CreateEventsetFile(U(dir / "show")).utf8_string();
    ASSERT_TRUE(frame->LoadEventset(U(file)));
    // Every loaded show has its collector, which hears the players' tracks through the application.
    ASSERT_EQ(wxGetApp().GetModulesByType("metacollector").size(), 1u);
    QuenbarModule* collector = wxGetApp().GetModulesByType("metacollector")[0];
    EXPECT_EQ(collector->GetKey(), "metacollector_1");
    ASSERT_EQ(wxGetApp().trackListeners.Members().size(), 1u);
    // The list holds listener pointers and the other side is a module pointer. The cast leads from
    // one base class to the other, so that both sides point to the same part of the object.
    EXPECT_EQ(dynamic_cast<QuenbarModule*>(wxGetApp().trackListeners.Members()[0]), collector);
    wxCommandEvent add(wxEVT_MENU, frame->idAddNotepad);
    frame->OnMenu(add);
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetModulesByType("notepad").size(), 1u);
    auto* notepad = dynamic_cast<QuenbarModuleNotepad*>(app.GetModulesByType("notepad")[0]);
    ASSERT_NE(notepad, nullptr);
    // Neither this text nor the paste raises a character event, so saving the show has to collect
    // them from the open notepad itself.
    notepad->richText->WriteText("It's typed ");
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("and pasted"));
    wxTheClipboard->Close();
    notepad->richText->Paste();
    ASSERT_TRUE(frame->saveEventset());
    // Reads the file independently of the application's own database connection, so the note must
    // really have been written; each row comes out as the name, a bar and the value.
    const std::string stored = Sqlite(file, "SELECT name, value FROM variables WHERE module='notepad';");
    EXPECT_NE(stored.find("A note|"), std::string::npos) << stored;
    EXPECT_NE(stored.find("It's typed and pasted"), std::string::npos) << stored;

    frame->closeEventset();
    EXPECT_TRUE(app.trackListeners.Members().empty());
    ASSERT_TRUE(frame->LoadEventset(U(file)));
    ASSERT_EQ(app.GetModulesByType("notepad").size(), 1u);
    // The reloaded show has its own modules, so the notepad is looked up again; the old pointer
    // must not be used after the show was closed.
    notepad = dynamic_cast<QuenbarModuleNotepad*>(app.GetModulesByType("notepad")[0]);
    EXPECT_EQ(notepad->richText->GetValue(), "It's typed and pasted");
    frame->closeEventset();
    DestroyMainWindow(frame);
}
