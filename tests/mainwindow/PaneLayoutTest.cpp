// The main window's panes and floating windows as an operator sees them on a 1920x1080 desktop with a
// window manager: every added module gets a place of its own, floating windows open over the window.
#include "ArtProvider.h"
#include "Eventset.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "mixer/AudioMixer.h"
#include "QuenbarApp.h"
#include "QuenbarModule.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/aui/framemanager.h>
#include <wx/menu.h>

#include <algorithm>
#include <vector>

namespace {

// Starts every test with a new eventset loaded into a maximized main window, and closes both
// afterwards.
class Panes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Audio and the art provider belong to the process and not to one window, so they are set
        // up once. wxArtProvider keeps a stack and owns what is pushed; a push for every test
        // would pile up providers.
        static bool started = false;
        if (!started) {
            wxGetApp().InitBass();
            wxArtProvider::Push(new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:"));
            started = true;
        }
        // The window gets pointers to the two lists, which are members so that they still exist
        // when TearDown destroys it.
        frame = guitest::MakeMainWindow(&messages, &prompts);
        const wxString file = CreateEventsetFile(wxString::FromUTF8(dir / "show"));
        ASSERT_FALSE(file.empty());
        // A fatal failure in here skips the test body, but TearDown still runs, and by now it has
        // a frame to work on.
        ASSERT_TRUE(frame->LoadEventset(file));
        frame->ShowMainWindow();
        frame->Maximize();
        ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen(); }));
        // Maximizing is carried out by the window manager, so the new size arrives later as an
        // event. Measuring without this wait could see the old layout.
        guitest::RunFor(std::chrono::milliseconds(500));
    }
    void TearDown() override
    {
        // The eventset is closed while the window that holds its modules still exists.
        frame->closeEventset();
        guitest::DestroyMainWindow(frame);
    }
    void Command(int id)
    {
        // Calls the handler directly instead of queueing the event, so its work is done when this
        // returns.
        wxCommandEvent event(wxEVT_MENU, id);
        frame->OnMenu(event);
    }
    void Screenshot(const wxRect& rect, const std::string& name)
    {
        // Crops the root window instead of capturing one window, so that floating windows lying
        // above it are in the picture. The result is not checked: a missing import tool does not
        // fail a test.
        testsupport::RunProcess({"import", "-window", "root", "-crop",
                                 wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(),
                                 "+repage", testsupport::ArtifactsDir() + "/" + name});
    }

    testsupport::TempDir dir;
    PellwickWXframeMain* frame = nullptr;
    std::vector<guitest::RecordedMessage> messages;
    std::vector<wxString> prompts;
};

TEST_F(Panes, OneMoreOfEveryModuleGetsAVisiblePlaceOfItsOwn)
{
    // An empty type selects modules of all types. This snapshot lets the end of the test tell the
    // added modules from those the new eventset brought along.
    const std::vector<QuenbarModule*> before = wxGetApp().GetModulesByType(wxString());
    for (int id : {frame->idAddListPlayer, frame->idAddButtonPlayer, frame->idAddStreamPlayer,
                   frame->idAddBroadcaster, frame->idAddClock, frame->idAddTalkover, frame->idAddPanic,
                   frame->idAddFader, frame->idAddWebbrowser, frame->idAddNotepad})
        Command(id);
    // Lays out the panes after all ten commands; the event loop then has to run before sizes and
    // visibility can be trusted.
    frame->auiManager.Update();
    guitest::RunFor(std::chrono::milliseconds(800));
    Screenshot(frame->GetScreenRect(), "main-window-every-module-twice.png");

    // Pane rectangles are relative to the panel that holds the docks, so the area starts at 0,0
    // and not at the window's place on the screen.
    const wxRect area(wxPoint(0, 0), frame->modulePanel->GetClientSize());
    std::vector<std::pair<wxString, wxRect>> placed;
    wxAuiPaneInfoArray& panes = frame->auiManager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        const wxAuiPaneInfo& pane = panes.Item(i);
        // Null for a pane whose window is not a module; such panes are skipped, as are hidden and
        // floating ones.
        auto* module = dynamic_cast<QuenbarModule*>(pane.window);
        if (!module || !pane.IsShown() || pane.IsFloating())
            continue;
        SCOPED_TRACE(module->GetKey());
        EXPECT_EQ(pane.caption, module->GetTitle());
        EXPECT_TRUE(module->IsShownOnScreen());
        // The module's own window fills its pane (below the caption), inside the window's area.
        const wxRect shown = module->GetRect();
        EXPECT_TRUE(pane.rect.Contains(shown)) << "pane " << pane.rect.x << "," << pane.rect.y << " "
                                               << pane.rect.width << "x" << pane.rect.height << " window "
                                               << shown.x << "," << shown.y << " " << shown.width << "x"
                                               << shown.height;
        EXPECT_GE(shown.width, 100);
        EXPECT_GE(shown.height, 60);
        EXPECT_TRUE(area.Contains(pane.rect)) << "pane outside the window: " << pane.rect.x << "," << pane.rect.y
                                              << " " << pane.rect.width << "x" << pane.rect.height;
        // Comparing with the panes placed so far covers each pair once. Panes that merely share an
        // edge do not intersect.
        for (const auto& [other, rect] : placed)
            EXPECT_FALSE(rect.Intersects(pane.rect)) << "drawn over " << other;
        placed.emplace_back(module->GetKey(), pane.rect);
    }
    // Modules that found no room in the docks float over the window, each in a place of its own.
    std::vector<wxPoint> corners;
    size_t floating = 0;
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        const wxAuiPaneInfo& pane = panes.Item(i);
        auto* module = dynamic_cast<QuenbarModule*>(pane.window);
        // The mixer is left out because it floats by default, not for lack of room in the docks.
        if (!module || !pane.IsShown() || !pane.IsFloating() || module->type == "mixer")
            continue;
        SCOPED_TRACE(module->GetKey());
        ++floating;
        EXPECT_TRUE(module->IsShownOnScreen());
        // Fatal on null, because the title and the position are read through the frame next.
        ASSERT_NE(pane.frame, nullptr);
        EXPECT_EQ(pane.frame->GetTitle(), module->GetTitle());
        // Compares the top left corners alone: floating windows may overlap, but two must not open
        // at the same spot, where one would hide the other's caption.
        const wxPoint corner = pane.frame->GetScreenPosition();
        EXPECT_TRUE(std::find(corners.begin(), corners.end(), corner) == corners.end()) << "on top of another";
        corners.push_back(corner);
    }
    // Floating is the exception: more modules must have found a place in the docks than outside
    // them.
    EXPECT_GT(placed.size(), floating);
    // Every module added shows.
    size_t added = 0;
    for (QuenbarModule* module : wxGetApp().GetModulesByType(wxString())) {
        if (std::find(before.begin(), before.end(), module) != before.end())
            continue;
        ++added;
        EXPECT_TRUE(frame->auiManager.GetPane(module).IsShown()) << module->GetKey();
        EXPECT_TRUE(module->IsShownOnScreen()) << module->GetKey();
    }
    // One for each of the ten commands above; a command that adds nothing would otherwise pass the
    // loop unnoticed.
    EXPECT_EQ(added, 10u);
}

} // namespace

namespace {

TEST_F(Panes, TheMixerOpensOverTheWindowClearOfItsMenuBar)
{
    const std::vector<QuenbarModule*> mixers = wxGetApp().GetModulesByType("mixer");
    // A new eventset comes with exactly one mixer, and the lines below rely on it being there.
    ASSERT_EQ(mixers.size(), 1u);
    QuenbarModule* mixer = mixers[0];
    ASSERT_TRUE(frame->auiManager.GetPane(mixer).IsFloating());
    Command(mixer->displayMenuId);
    ASSERT_TRUE(guitest::RunUntil([&] { return mixer->IsShownOnScreen(); }));
    // A floating pane lives in a top-level frame of its own. Were this the main window, the mixer
    // would be docked and the position checks would mean nothing.
    wxWindow* floating = wxGetTopLevelParent(mixer);
    ASSERT_NE(floating, frame);
    guitest::RunFor(std::chrono::milliseconds(500));
    // This rectangle includes the title bar and borders, while the main window's client area
    // starts below its menu bar. Comparing the two keeps even the mixer's caption off the menus.
    const wxRect at = floating->GetScreenRect();
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    Screenshot(frame->GetScreenRect().Union(at), "mixer-opened-over-main-window.png");
    EXPECT_GE(at.y, client.y) << "the mixer covers the menu bar";
    EXPECT_TRUE(client.Contains(at.GetTopLeft())) << "the mixer opens away from the main window";

    // Without a stored size it opens large enough to show every strip whole, and stays on the screen.
    auto* mixerModule = dynamic_cast<audioMixer*>(mixer);
    ASSERT_NE(mixerModule, nullptr);
    // The client area without the frame's borders, in screen coordinates like the strips, since
    // that is where strips can be seen.
    const wxRect inside(floating->ClientToScreen(wxPoint(0, 0)), floating->GetClientSize());
    std::vector<wxWindow*> strips = mixerModule->SourceStrips();
    const std::vector<wxWindow*> outputs = mixerModule->OutputStrips();
    strips.insert(strips.end(), outputs.begin(), outputs.end());
    ASSERT_GE(strips.size(), 2u);
    for (wxWindow* strip : strips) {
        const wxRect shown = strip->GetScreenRect();
        EXPECT_TRUE(inside.Contains(shown)) << "strip " << shown.x << "," << shown.y << " " << shown.width << "x"
                                            << shown.height << " mixer " << inside.x << "," << inside.y << " "
                                            << inside.width << "x" << inside.height;
        // Lying inside is not enough: a strip squeezed below its best width would also fit.
        EXPECT_GE(shown.width, strip->GetBestSize().x);
    }
    EXPECT_TRUE(wxDisplay(floating).GetGeometry().Contains(at));
}

TEST(UsableFloatingSize, GrowsToTheContentWithinTheScreen)
{
    const wxRect screen(0, 0, 1920, 1080);
    // Traced: from 70,120 the screen leaves 1920 - 70 = 1850 by 1080 - 120 = 960, which caps the
    // wanted 2500x1500. From 1700,900 just 220x180 remain, less than the current size, so that is
    // kept. A corner at -50 counts as 0 and leaves the full width for 850.
    struct Case {
        wxSize current, best;
        wxPoint at;
        wxSize expected;
    } cases[] = {
        {{400, 435}, {850, 435}, {70, 120}, {850, 435}},    // grows to what the strips need
        {{400, 435}, {300, 200}, {70, 120}, {400, 435}},    // never shrinks
        {{400, 435}, {2500, 1500}, {70, 120}, {1850, 960}}, // ends at the screen's edge
        {{400, 435}, {850, 435}, {1700, 900}, {400, 435}},  // no room left: stays as it was
        {{400, 435}, {850, 435}, {-50, -50}, {850, 435}},   // a corner off the screen counts from its edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.best.x << "x" << c.best.y << " at " << c.at.x << "," << c.at.y);
        const wxSize size = UsableFloatingSize(c.current, c.best, screen, c.at);
        EXPECT_EQ(size.x, c.expected.x);
        EXPECT_EQ(size.y, c.expected.y);
    }
}

} // namespace
