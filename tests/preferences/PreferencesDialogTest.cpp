// The preferences dialog: pages built at every opening, applied in order on OK up to the first
// refusal, nothing applied on Cancel; and the dialog the application opens from its menu.
#include "preferences/PreferencesDialog.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "PreferencesTestSupport.h"
#include "app/QuenbarApp.h"
#include "WidgetTestSupport.h"
#include "preferences/PreferencesPanel.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/notebook.h>
#include <wx/preferences.h>
#include <wx/textctrl.h>

#include <memory>

using prefstest::Click;
using prefstest::Type;

namespace {

// A page that records its applications in a shared journal and refuses as often as told.
class JournalPage : public preferencesPanel {
public:
    // The page does not own the journal; the fixture's vector has to outlive it. Typing into
    // `field` is how the tests mark the page as modified.
    JournalPage(wxWindow* parent, std::string name, std::vector<std::string>* journal, int refusals, bool ownApply)
        : preferencesPanel(parent), field(new wxTextCtrl(this, wxID_ANY)), m_name(std::move(name)), m_journal(journal),
          m_refusals(refusals), m_ownApply(ownApply)
    {
    }
    // The name goes into the journal before the refusal is decided, so refused attempts are
    // recorded as well. With one refusal, two calls add the name twice and return false, then
    // true. Without ownApply the base class does the work and the journal stays untouched.
    bool Apply() override
    {
        if (!m_ownApply)
            return preferencesPanel::Apply();
        m_journal->push_back(m_name);
        if (m_refusals > 0) {
            --m_refusals;
            return false;
        }
        return true;
    }
    wxTextCtrl* field;

private:
    std::string m_name;
    std::vector<std::string>* m_journal;
    int m_refusals;
    bool m_ownApply;
};

class JournalDescriptor : public wxPreferencesPage {
public:
    JournalDescriptor(std::string name, std::vector<std::string>* journal, int refusals = 0, bool ownApply = true)
        : m_name(std::move(name)), m_journal(journal), m_refusals(refusals), m_ownApply(ownApply)
    {
    }
    wxString GetName() const override { return m_name; }
    // The parent window owns the new page and destroys it. `created` lives in the descriptor, so
    // it goes on counting across several dialogs.
    wxWindow* CreateWindow(wxWindow* parent) override
    {
        ++created;
        return new JournalPage(parent, m_name, m_journal, m_refusals, m_ownApply);
    }
    int created = 0;

private:
    std::string m_name;
    std::vector<std::string>* m_journal;
    int m_refusals;
    bool m_ownApply;
};

// Shows the dialog modally; `during` runs inside its loop, a dialog left open is cancelled. The result of ShowModal.
int RunModal(qbrPreferencesDialog& dialog, const std::function<void()>& during, bool* leftOpen = nullptr)
{
    // Has to be queued before ShowModal, which does not return until the dialog ends; the call
    // then runs inside its loop. The captures by reference hold because this function is still
    // waiting in ShowModal at that time.
    wxTheApp->CallAfter([&] {
        during();
        if (leftOpen)
            *leftOpen = dialog.IsModal();
        // wxID_ABORT is neither OK nor Cancel, so a dialog that had to be ended here cannot pass
        // for one that was closed by a button.
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    return dialog.ShowModal();
}

JournalPage* PageAt(qbrPreferencesDialog& dialog, size_t index)
{
    return dynamic_cast<JournalPage*>(dialog.GetPageWindow(index));
}

class PreferencesDialog : public ::testing::Test {
protected:
    void SetUp() override { frame = guitest::MakeMainWindow(); }
    void TearDown() override { guitest::DestroyMainWindow(frame); }

    PellwickWXframeMain* frame = nullptr;
    std::vector<std::string> journal;
};

} // namespace

TEST_F(PreferencesDialog, PagesAreTabsInOrderWithOkAndCancel)
{
    JournalDescriptor a("First", &journal), b("Second", &journal);
    // The dialog is never shown here: pages and tabs must be there as soon as it is constructed.
    // It is declared after its descriptors, so they outlive it.
    qbrPreferencesDialog dialog(frame, {&a, &b});
    EXPECT_EQ(dialog.GetTitle(), "Quenbar Preferences");
    ASSERT_EQ(dialog.GetNotebook()->GetPageCount(), 2u);
    EXPECT_EQ(dialog.GetNotebook()->GetPageText(0), "First");
    EXPECT_EQ(dialog.GetNotebook()->GetPageText(1), "Second");
    EXPECT_EQ(dialog.GetNotebook()->GetPage(1), dialog.GetPageWindow(1));
    EXPECT_NE(dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK)), nullptr);
    EXPECT_NE(dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL)), nullptr);
}

// The second page would refuse if it were asked, so an OK that applied unchanged pages would show
// both in the journal and as a dialog left open.
TEST_F(PreferencesDialog, OkWithoutChangesAppliesNothingAndCloses)
{
    JournalDescriptor a("First", &journal), b("Second", &journal, 1);
    qbrPreferencesDialog dialog(frame, {&a, &b});
    bool leftOpen = true;
    EXPECT_EQ(RunModal(
                  dialog, [&] { Click(&dialog, wxID_OK); }, &leftOpen),
              wxID_OK);
    EXPECT_FALSE(leftOpen);
    EXPECT_TRUE(journal.empty());
}

// First OK: A is applied, B refuses, C is not reached, so the journal holds A, B. Second OK: A is
// done and B has lost its mark, so only C is added. D never appears, as it was not edited.
TEST_F(PreferencesDialog, OkAppliesModifiedPagesInOrderAndStopsAtTheFirstRefusal)
{
    JournalDescriptor a("A", &journal), b("B", &journal, 1), c("C", &journal), d("D", &journal);
    qbrPreferencesDialog dialog(frame, {&a, &b, &c, &d});
    bool leftOpen = false;
    std::vector<std::string> afterFirstOk;
    bool openAfterFirstOk = false;
    const int result = RunModal(
        dialog,
        [&] {
            // D is left alone; a page changed and changed back still counts as changed.
            for (size_t i : {0u, 1u, 2u})
                Type(PageAt(dialog, i)->field, "x");
            Type(PageAt(dialog, 2)->field, "");
            Click(&dialog, wxID_OK);
            afterFirstOk = journal;
            openAfterFirstOk = dialog.IsModal();
            // The refusing page is no longer marked: a second OK applies only what was left.
            Click(&dialog, wxID_OK);
        },
        &leftOpen);
    EXPECT_EQ(afterFirstOk, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(openAfterFirstOk);
    EXPECT_EQ(journal, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(result, wxID_OK);
}

// The first OK uses up the one refusal and clears the mark. Typing again sets the mark anew, so
// the second OK calls Apply once more and now succeeds; without the edit the page would be
// skipped.
TEST_F(PreferencesDialog, AnEditAfterARefusalRetriesThatPage)
{
    JournalDescriptor a("A", &journal, 1);
    qbrPreferencesDialog dialog(frame, {&a});
    RunModal(dialog, [&] {
        Type(PageAt(dialog, 0)->field, "1");
        Click(&dialog, wxID_OK);
        Type(PageAt(dialog, 0)->field, "2");
        Click(&dialog, wxID_OK);
    });
    EXPECT_EQ(journal, (std::vector<std::string>{"A", "A"}));
}

TEST_F(PreferencesDialog, CancelEscapeAndCloseBoxApplyNothing)
{
    struct Case {
        const char* name;
        std::function<void(qbrPreferencesDialog&)> end;
    };
    const Case cases[] = {
        {"Cancel", [](qbrPreferencesDialog& d) { Click(&d, wxID_CANCEL); }},
        {"Escape",
         [](qbrPreferencesDialog& d) {
             // The dialog gets Escape as a wxEVT_CHAR_HOOK event, handed to it directly, so the
             // test needs neither keyboard focus nor a real key press.
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_ESCAPE;
             key.SetEventObject(&d);
             d.ProcessWindowEvent(key);
         }},
        {"close box", [](qbrPreferencesDialog& d) { d.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        JournalDescriptor a("A", &journal);
        qbrPreferencesDialog dialog(frame, {&a});
        bool leftOpen = true;
        const int result = RunModal(
            dialog,
            [&] {
                Type(PageAt(dialog, 0)->field, "changed");
                c.end(dialog);
            },
            &leftOpen);
        EXPECT_FALSE(leftOpen);
        // wxID_CANCEL has to come from the tested way out, as RunModal itself ends a dialog with
        // wxID_ABORT.
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_TRUE(journal.empty());
    }
}

TEST_F(PreferencesDialog, APageWithTheBaseApplyOnlyWritesItsLogLine)
{
    // The false for ownApply sends Apply to preferencesPanel, so the proof is its log line and a
    // journal without entries.
    JournalDescriptor a("A", &journal, 0, false);
    qbrPreferencesDialog dialog(frame, {&a});
    guitest::LogLines().clear();
    RunModal(dialog, [&] {
        Type(PageAt(dialog, 0)->field, "x");
        Click(&dialog, wxID_OK);
    });
    EXPECT_TRUE(guitest::LogContains("Panel does not support any changes!"));
    EXPECT_TRUE(journal.empty());
}

TEST_F(PreferencesDialog, EveryOpeningBuildsFreshPages)
{
    JournalDescriptor a("A", &journal);
    for (int opening = 1; opening <= 2; ++opening) {
        // The same descriptor serves both dialogs. Text typed and cancelled in the first would
        // turn up in the second if the page were kept, and `created` would stay at 1.
        qbrPreferencesDialog dialog(frame, {&a});
        RunModal(dialog, [&] {
            EXPECT_FALSE(PageAt(dialog, 0)->IsModified());
            EXPECT_TRUE(PageAt(dialog, 0)->field->GetValue().empty());
            Type(PageAt(dialog, 0)->field, "abandoned");
            Click(&dialog, wxID_CANCEL);
        });
        EXPECT_EQ(a.created, opening);
    }
}

// The dialog of the application's menu.
TEST_F(PreferencesDialog, TheMenuOpensTheFourPagesModally)
{
    wxArrayString names;
    bool modal = false;
    wxWindow* parent = nullptr;
    const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        modal = dialog.IsModal();
        parent = dialog.GetParent();
        for (size_t i = 0; i < dialog.GetNotebook()->GetPageCount(); ++i)
            names.push_back(dialog.GetNotebook()->GetPageText(i));
        Click(&dialog, wxID_CANCEL);
    });
    EXPECT_TRUE(opening.opened);
    EXPECT_FALSE(opening.leftOpen);
    EXPECT_TRUE(modal);
    EXPECT_EQ(parent, frame);
    EXPECT_EQ(wxJoin(names, ','), "General,VST plugins,OSC,MIDI");
    // A closed dialog must no longer be handed out as the open one, as OpenPreferences relies on
    // this pointer to find the dialog.
    EXPECT_EQ(wxGetApp().GetOpenPreferences(), nullptr);
}

TEST_F(PreferencesDialog, DismissEndsAnOpenDialogAsCancelWould)
{
    // Before any dialog was shown it does nothing.
    wxGetApp().DismissPreferences();
    const wxString bitrate = wxGetApp().m_recordingMp3Bitrate;
    const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        // Changes something on the first page, so that a dismissal which applied pages would have
        // an edit to write.
        prefstest::Choose(prefstest::Find<wxChoice>(dialog.GetPageWindow(0)), 0);
        wxGetApp().DismissPreferences();
    });
    EXPECT_TRUE(opening.opened);
    // OpenPreferences would cancel a dialog that is still modal and report it here; false means
    // that DismissPreferences ended it.
    EXPECT_FALSE(opening.leftOpen);
    EXPECT_EQ(wxGetApp().m_recordingMp3Bitrate, bitrate);
}

TEST_F(PreferencesDialog, EveryPageFitsTheDialog)
{
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        wxNotebook* notebook = dialog.GetNotebook();
        for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
            SCOPED_TRACE(notebook->GetPageText(i).ToStdString());
            wxWindow* page = notebook->GetPage(i);
            // The sizes are compared inside the modal loop, where the dialog is shown and laid
            // out. A page smaller than its best size in either direction could have controls cut
            // off.
            const wxSize needed = page->GetBestSize();
            const wxSize shown = page->GetSize();
            EXPECT_GE(shown.x, needed.x);
            EXPECT_GE(shown.y, needed.y);
        }
        widgettest::SaveArtifact(widgettest::CaptureWindow(&dialog), "preferences.png");
        Click(&dialog, wxID_CANCEL);
    });
}
