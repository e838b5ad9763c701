// The application's progress window.
#include "window/ArtProvider.h"
#include "window/DialogProgress.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "WidgetTestSupport.h"
#include "widgets/PanelImage.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/statline.h>
#include <wx/stattext.h>

using widgettest::ChildrenOf;

namespace {

// A progress window made as start-up makes it, with the icons of the built archive.
class Progress : public ::testing::Test {
protected:
    // The provider goes in before the dialog is made, so that the dialog can find its picture. The
    // main window is set to null, so each test starts with a window that has no parent.
    void SetUp() override
    {
        m_icons = new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:");
        wxArtProvider::Push(m_icons);
        wxGetApp().SetMainWindow(nullptr);
        dialog = new qbrDialogProgress(nullptr);
    }
    void TearDown() override
    {
        // As the main window's destructor does with the application's progress window.
        dialog->Destroy();
        // Only a test that made a main window has one to destroy.
        if (frame)
            guitest::DestroyMainWindow(frame);
        // Destroy on a top-level window only queues the deletion, so the event loop gets a turn to
        // carry it out before the icons are removed.
        guitest::YieldOnce();
        wxArtProvider::Delete(m_icons);
    }

    // A plain pointer, because the toolkit frees the window after Destroy; deleting it here as
    // well would free it twice.
    qbrDialogProgress* dialog = nullptr;
    PellwickWXframeMain* frame = nullptr;

private:
    wxArtProvider* m_icons = nullptr;
};

} // namespace

TEST_F(Progress, BorderlessAboveOthersWithPictureLineGaugeAndText)
{
    EXPECT_TRUE(dialog->HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(dialog->HasFlag(wxBORDER_NONE));
    EXPECT_FALSE(dialog->HasFlag(wxCAPTION));
    EXPECT_EQ(dialog->GetTitle(), wxTheApp->GetAppDisplayName());
    const auto panels = ChildrenOf<wxPanel>(dialog);
    // The counts are asserted before any element is used, as indexing an empty list would be
    // undefined behaviour.
    ASSERT_EQ(panels.size(), 1u);
    wxPanel* panel = panels[0];
    EXPECT_TRUE(panel->HasFlag(wxBORDER_SIMPLE));
    const auto pictures = ChildrenOf<qbrPanelImage>(panel);
    const auto lines = ChildrenOf<wxStaticLine>(panel);
    const auto gauges = ChildrenOf<wxGauge>(panel);
    const auto texts = ChildrenOf<wxStaticText>(panel);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(gauges.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(pictures[0]->GetBitmap().GetSize(), wxSize(64, 64)); // "start" of the archive
    EXPECT_EQ(gauges[0]->GetRange(), 100);
    EXPECT_EQ(dialog->GetText(), " \n ");
    // Top to bottom: picture, line, gauge, text; 10 pixels beside the gauge and the text.
    EXPECT_LT(pictures[0]->GetPosition().y, lines[0]->GetPosition().y);
    EXPECT_LT(lines[0]->GetPosition().y, gauges[0]->GetPosition().y);
    EXPECT_LT(gauges[0]->GetPosition().y, texts[0]->GetPosition().y);
    EXPECT_EQ(gauges[0]->GetPosition().x, 10);
    EXPECT_EQ(texts[0]->GetPosition().x, 10);
}

TEST_F(Progress, UpdateSteps)
{
    // Showing starts the gauge at 0 of 1, the state the first row below builds on.
    dialog->ShowProgress();
    EXPECT_EQ(dialog->GetGaugeRange(), 1);
    EXPECT_EQ(dialog->GetGaugeValue(), 0);
    struct Case {
        int value, range;
        const char* text;
        int expectedRange, expectedValue;
        const char* expectedText;
    };
    // The rows run in order on one dialog, so each builds on the one before. A range of -1 keeps
    // the current range, as with 4 of 10 in the third row. A value above the range lifts it: 5
    // turns the first range of 1 into 5, and 12 of 10 becomes 12 of 12. In the third and fifth
    // rows the expected text is carried over from the row before.
    const Case cases[] = {
        {5, -1, "", 5, 5, " \n "},
        {3, 10, "Saving Buttons", 10, 3, "Saving Buttons"},
        {4, -1, "", 10, 4, "Saving Buttons"},
        {0, 0, "Initializing audio hardware ...", 0, 0, "Initializing audio hardware ..."},
        {12, 10, "", 12, 12, "Initializing audio hardware ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dialog->Update(c.value, c.range, c.text);
        EXPECT_EQ(dialog->GetGaugeRange(), c.expectedRange);
        EXPECT_EQ(dialog->GetGaugeValue(), c.expectedValue);
        EXPECT_EQ(dialog->GetText(), c.expectedText);
    }
    // Hidden, it still takes the steps.
    dialog->HideProgress();
    dialog->Update(2, 8, "later");
    EXPECT_EQ(dialog->GetGaugeRange(), 8);
    EXPECT_EQ(dialog->GetText(), "later");
    // Showing again resets gauge and text.
    dialog->ShowProgress();
    EXPECT_EQ(dialog->GetGaugeRange(), 1);
    EXPECT_EQ(dialog->GetGaugeValue(), 0);
    EXPECT_EQ(dialog->GetText(), " \n ");
}

TEST_F(Progress, LongTextIsWrappedAndTheSizeKept)
{
    dialog->ShowProgress();
    // Measured while the blank text shows, to prove later that a long text does not stretch the
    // window.
    const wxSize size = dialog->GetSize();
    const wxString text =
        "Loading the buttons of the second button player, which holds a great many jingles and takes its time";
    dialog->Update(1, 10, text);
    guitest::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(dialog->GetSize(), size);
    const wxString shown = dialog->GetText();
    EXPECT_NE(shown.Find('\n'), wxNOT_FOUND);
    // Wrapping may only turn blanks into line breaks. Turning them back must give the original
    // text, so a word cut in two or a lost blank would show up here.
    wxString joined = shown;
    joined.Replace("\n", " ");
    EXPECT_EQ(joined, text);
    // The label itself measures the lines, so the widths are those of its own font.
    auto* label = ChildrenOf<wxStaticText>(ChildrenOf<wxPanel>(dialog).at(0)).at(0);
    // The 20 pixels are the 10 pixel margins on both sides: a client width of 300 leaves 280 for
    // each line.
    for (const wxString& line : wxSplit(shown, '\n'))
        EXPECT_LE(label->GetTextExtent(line).GetWidth(), dialog->GetClientSize().GetWidth() - 20) << line;
    // A window can only be captured once it is on the screen, and the wait after this gives it
    // time to be painted.
    ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsShownOnScreen(); }));
    guitest::RunFor(std::chrono::milliseconds(300));
    widgettest::SaveArtifact(widgettest::CaptureWindow(dialog), "progress-dialog.png");
}

TEST_F(Progress, ShownBeforeTheMainWindowStaysCentredOnTheScreen)
{
    // Taken before showing, to prove that ShowProgress does not move the window when there is no
    // main window.
    const wxPoint centred = dialog->GetPosition();
    const wxRect screen = wxDisplay(0u).GetGeometry();
    // Halving whole numbers drops fractions, so the two centres may differ slightly; 2 pixels are
    // allowed.
    EXPECT_NEAR(centred.x + dialog->GetSize().x / 2, screen.GetWidth() / 2, 2);
    EXPECT_NEAR(centred.y + dialog->GetSize().y / 2, screen.GetHeight() / 2, 2);
    EXPECT_TRUE(dialog->ShowProgress());
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetPosition(), centred);
    EXPECT_EQ(dialog->GetParent(), nullptr);
    dialog->HideProgress();
    EXPECT_FALSE(dialog->IsShown());
}

TEST_F(Progress, MainWindowDisabledWhileShown)
{
    // Made after the dialog, which was built without a parent, so the parent checked below must
    // have been given to it later.
    frame = guitest::MakeMainWindow();
    frame->SetSize(100, 100, 800, 600);
    frame->Show();
    guitest::RunFor(std::chrono::milliseconds(100));
    dialog->ShowProgress();
    EXPECT_EQ(dialog->GetParent(), frame);
    EXPECT_FALSE(frame->IsEnabled());
    const wxSize client = frame->GetClientSize();
    const wxSize size = dialog->GetSize();
    // Each half is rounded down on its own, so the sum here has to be written the same way. A
    // client area of 800 by 600 and a dialog of 301 by 101 give 400 - 150 = 250 and 300 - 50 =
    // 250.
    EXPECT_EQ(dialog->GetPosition(), wxPoint(client.x / 2 - size.x / 2, client.y / 2 - size.y / 2));
    // Shows are not counted: after two of them a single HideProgress must enable the main window
    // again.
    dialog->ShowProgress();
    EXPECT_FALSE(frame->IsEnabled());
    dialog->HideProgress();
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_FALSE(dialog->IsShown());
    // Hiding a window that is already hidden must leave the main window enabled.
    dialog->HideProgress();
    EXPECT_TRUE(frame->IsEnabled());
}

TEST_F(Progress, BoxOpenedMeanwhileComesAboveIt)
{
    dialog->ShowProgress();
    wxDialog box(nullptr, wxID_ANY, "Message");
    // Starts as true, so the false expected at the end can only come from the callback.
    bool onTopWhileBoxShows = true;
    {
        widgettest::ModalAction close([&](wxDialog* open) {
            if (open != &box)
                return false;
            // Sampled inside the box's modal loop, the only time the flag should be off. Staying
            // on top would let the progress window cover the box.
            onTopWhileBoxShows = dialog->HasFlag(wxSTAY_ON_TOP);
            box.EndModal(wxID_OK);
            return true;
        });
        EXPECT_EQ(box.ShowModal(), wxID_OK);
        EXPECT_TRUE(close.done);
    }
    EXPECT_FALSE(onTopWhileBoxShows);
    // Once the box has closed the flag has to be back, with the progress window still showing.
    EXPECT_TRUE(dialog->HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(dialog->IsShown());
}
