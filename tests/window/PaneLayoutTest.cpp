// The main window's panes and floating windows as an operator sees them on a 1920x1080 desktop with a
// window manager: every added module gets a place of its own, floating windows open over the window.
#include "window/ArtProvider.h"
#include "show/Eventset.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "mixer/AudioMixer.h"
#include "app/QuenbarApp.h"
#include "window/QuenbarModule.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/aui/framemanager.h>
#include <wx/menu.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Panes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The audio library and the art provider belong to the process and not to a window, so
        // they are set up once although SetUp runs for each test. Pushing the provider again would
        // stack another copy, as wxArtProvider keeps and owns what it is given.
        static bool started = false;
        if (!started) {
            wxGetApp().InitBass();
            wxArtProvider::Push(new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:"));
            started = true;
        }
        frame = guitest::MakeMainWindow(&messages, &prompts);
        // Each test loads a fresh eventset from its own temporary directory, so no stored layout
        // of another test can affect where the panes go.
        const wxString file = CreateEventsetFile(wxString::FromUTF8(dir / "show"));
        ASSERT_FALSE(file.empty());
        ASSERT_TRUE(frame->LoadEventset(file));
    }
    // Shown as start-up shows it, then maximised as an operator would on a desktop.
    void ShowMaximized()
    {
        frame->ShowMainWindow();
        frame->Maximize();
        // The window manager maps and maximises the window on its own time, so the state is waited
        // for and not assumed after the call.
        ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen() && frame->IsMaximized(); }));
        // The maximised state can be reported before the panes have been laid out in the new size,
        // so events run for another half second.
        guitest::RunFor(std::chrono::milliseconds(500));
    }
    void TearDown() override
    {
        frame->closeEventset();
        guitest::DestroyMainWindow(frame);
    }
    // Calls the frame's handler directly with the menu id, so no menu has to be opened and the
    // command is done on return.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->OnMenu(event);
    }
    // Takes the picture from the root window, so floating frames and overlaps appear as on the
    // screen. The crop is written as width x height + x + y in screen coordinates, and +repage
    // drops the offset of the crop from the saved picture.
    void Screenshot(const wxRect& rect, const std::string& name)
    {
        testsupport::RunProcess({"import", "-window", "root", "-crop",
                                 wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(),
                                 "+repage", testsupport::ArtifactsDir() + "/" + name});
    }

    testsupport::TempDir dir;
    PellwickWXframeMain* frame = nullptr;
    std::vector<guitest::RecordedMessage> messages;
    std::vector<wxString> prompts;
};

std::string Text(const wxRect& r)
{
    return wxString::Format("%d,%d %dx%d", r.x, r.y, r.width, r.height).ToStdString();
}

std::string Text(const wxSize& s)
{
    return wxString::Format("%dx%d", s.x, s.y).ToStdString();
}

// The least size at which a module shows all of its content: what its own layout asks for, and no less
// than the minimum its pane declares.
wxSize ContentMinimum(const wxAuiPaneInfo& pane)
{
    // IncTo raises width and height separately: a best size of 200x50 with a pane minimum of
    // 100x80 gives 200x80.
    wxSize least = pane.window->GetBestSize();
    least.IncTo(pane.min_size);
    return least;
}

// Adds ten kinds of modules, checks the layout, then adds the same ten again. The second round is
// the hard one, since the docks fill up and the rest has to float without covering each other.
TEST_F(Panes, EveryModuleAddedTwiceGetsAUsablePlaceOfItsOwn)
{
    ShowMaximized();
    // The loaded eventset may bring modules of its own. They are remembered here so that only
    // those added by the commands are counted.
    const std::vector<QuenbarModule*> before = wxGetApp().GetModulesByType(wxString());
    // The client area in screen coordinates. It begins below the menu bar, so its top serves as
    // the limit for floating frames.
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    const wxRect screen = wxDisplay(frame).GetGeometry();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (int id : {frame->idAddListPlayer, frame->idAddButtonPlayer, frame->idAddStreamPlayer,
                       frame->idAddBroadcaster, frame->idAddClock, frame->idAddTalkover, frame->idAddPanic,
                       frame->idAddFader, frame->idAddWebbrowser, frame->idAddNotepad})
            Command(id);
        std::vector<QuenbarModule*> added;
        for (QuenbarModule* module : wxGetApp().GetModulesByType(wxString()))
            if (std::find(before.begin(), before.end(), module) == before.end())
                added.push_back(module);
        // The list is built anew in each round against the state before the first one, so it holds
        // 10 modules and then 20.
        ASSERT_EQ(added.size(), 10u * round);
        // Every module added shows.
        EXPECT_TRUE(guitest::RunUntil([&] {
            return std::all_of(added.begin(), added.end(), [](QuenbarModule* m) { return m->IsShownOnScreen(); });
        }));
        for (QuenbarModule* module : added)
            EXPECT_TRUE(frame->auiManager.GetPane(module).IsShown()) << module->GetKey();
        guitest::YieldOnce();
        Screenshot(screen, "main-window-every-module-added-" + std::to_string(round) + ".png");

        // Docked panes are measured in the panel's own coordinates, so the area starts at 0,0.
        // Floating frames are measured on the screen, and the two lists must not be mixed.
        const wxRect area(wxPoint(0, 0), frame->modulePanel->GetClientSize());
        std::vector<std::pair<wxString, wxRect>> docked;
        std::vector<std::pair<wxString, wxRect>> floating;
        wxAuiPaneInfoArray& panes = frame->auiManager.GetAllPanes();
        for (size_t i = 0; i < panes.GetCount(); ++i) {
            const wxAuiPaneInfo& pane = panes.Item(i);
            // The cast passes over panes whose window is not a module. Hidden panes are passed
            // over as well, as they take no place.
            auto* module = dynamic_cast<QuenbarModule*>(pane.window);
            if (!module || !pane.IsShown())
                continue;
            SCOPED_TRACE(module->GetKey());
            EXPECT_TRUE(module->IsShownOnScreen());
            const wxSize least = ContentMinimum(pane);
            const wxRect shown = module->GetRect();
            // A pane never shows less than its content needs: no squeezed buttons, no cut controls.
            EXPECT_GE(shown.width, least.x) << Text(shown) << " needs " << Text(least);
            EXPECT_GE(shown.height, least.y) << Text(shown) << " needs " << Text(least);
            if (!pane.IsFloating()) {
                EXPECT_EQ(pane.caption, module->GetTitle());
                // The module's own window fills its pane (below the caption), inside the window's area.
                EXPECT_TRUE(pane.rect.Contains(shown)) << "pane " << Text(pane.rect) << " window " << Text(shown);
                EXPECT_TRUE(area.Contains(pane.rect)) << "pane outside the window: " << Text(pane.rect);
                // Each pane is compared with the ones noted before it and only then added, so a
                // pair is compared once and no pane with itself.
                for (const auto& [other, rect] : docked)
                    EXPECT_FALSE(rect.Intersects(pane.rect)) << "drawn over " << other;
                docked.emplace_back(module->GetKey(), pane.rect);
                continue;
            }
            // Modules that found no room in the docks float over the window, below its menu bar, each in a
            // place of its own.
            ASSERT_NE(pane.frame, nullptr);
            EXPECT_EQ(pane.frame->GetTitle(), module->GetTitle());
            // The outer rectangle with the frame's border. Its top left corner must lie in the
            // client area, while the whole of it only has to stay on the screen, so it may reach
            // past the main window's edge.
            const wxRect at = pane.frame->GetScreenRect();
            EXPECT_GE(at.y, client.y) << "over the menu bar: " << Text(at);
            EXPECT_TRUE(client.Contains(at.GetTopLeft())) << "away from the main window: " << Text(at);
            EXPECT_TRUE(screen.Contains(at)) << "off the screen: " << Text(at);
            for (const auto& [other, rect] : floating)
                EXPECT_FALSE(rect.Intersects(at)) << Text(at) << " on top of " << other << " " << Text(rect);
            floating.emplace_back(module->GetKey(), at);
        }
        // Guards against a layout that passes the checks above by letting most modules float.
        EXPECT_GT(docked.size(), floating.size());
    }
}

TEST_F(Panes, WithoutAStoredPlaceTheWindowOpensCentredOnTheScreen)
{
    frame->ShowMainWindow();
    ASSERT_TRUE(guitest::RunUntil([&] { return frame->IsShownOnScreen(); }));
    // Where the window manager put the window, as the X server reports it (frame border included).
    const auto placed = [&] {
        GdkWindow* window = gtk_widget_get_window(frame->GetHandle());
        // There is no GDK window until the frame is realised. The empty rectangle then simply
        // fails the check, and the wait tries again.
        if (!window)
            return wxRect();
        GdkRectangle outer;
        gdk_window_get_frame_extents(window, &outer);
        return wxRect(outer.x, outer.y, outer.width, outer.height);
    };
    const wxRect screen = wxDisplay(frame).GetGeometry();
    const auto centred = [&] {
        const wxRect at = placed();
        // Compares the margin on the left with the one on the right, and the top with the bottom.
        // A window 1000 wide at 460 on a screen of 1920 has 460 on both sides. Moving off centre
        // by 10 changes the difference by 20, so the window may be 10 off across and 30 off down.
        return std::abs((at.x - screen.x) - (screen.GetRight() - at.GetRight())) <= 20 &&
               std::abs((at.y - screen.y) - (screen.GetBottom() - at.GetBottom())) <= 60;
    };
    EXPECT_TRUE(guitest::RunUntil(centred)) << Text(placed()) << " on " << Text(screen);
    Screenshot(screen, "main-window-without-stored-place.png");
    EXPECT_GT(placed().y, screen.y) << "the menu bar at the screen's top";
}

} // namespace

namespace {

TEST_F(Panes, TheMixerOpensOverTheWindowClearOfItsMenuBar)
{
    ShowMaximized();
    const std::vector<QuenbarModule*> mixers = wxGetApp().GetModulesByType("mixer");
    ASSERT_EQ(mixers.size(), 1u);
    QuenbarModule* mixer = mixers[0];
    // The mixer's pane floats before it is shown, so the command below has to open a frame and not
    // a dock.
    ASSERT_TRUE(frame->auiManager.GetPane(mixer).IsFloating());
    Command(mixer->displayMenuId);
    ASSERT_TRUE(guitest::RunUntil([&] { return mixer->IsShownOnScreen(); }));
    // The top level parent of a floating module is the frame that carries it. If it were the main
    // window, the mixer would be docked and the checks below would measure the wrong window.
    wxWindow* floating = wxGetTopLevelParent(mixer);
    ASSERT_NE(floating, frame);
    guitest::RunFor(std::chrono::milliseconds(500));
    const wxRect at = floating->GetScreenRect();
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    Screenshot(frame->GetScreenRect().Union(at), "mixer-opened-over-main-window.png");
    EXPECT_GE(at.y, client.y) << "the mixer covers the menu bar";
    EXPECT_TRUE(client.Contains(at.GetTopLeft())) << "the mixer opens away from the main window";

    // Without a stored size it opens large enough to show every strip whole, and stays on the screen.
    auto* mixerModule = dynamic_cast<audioMixer*>(mixer);
    ASSERT_NE(mixerModule, nullptr);
    // The client area of the floating frame, so a strip hidden under its border or caption counts
    // as cut off.
    const wxRect inside(floating->ClientToScreen(wxPoint(0, 0)), floating->GetClientSize());
    std::vector<wxWindow*> strips = mixerModule->SourceStrips();
    const std::vector<wxWindow*> outputs = mixerModule->OutputStrips();
    strips.insert(strips.end(), outputs.begin(), outputs.end());
    // Keeps the loop from passing on an empty list of strips.
    ASSERT_GE(strips.size(), 2u);
    for (wxWindow* strip : strips) {
        const wxRect shown = strip->GetScreenRect();
        EXPECT_TRUE(inside.Contains(shown)) << "strip " << shown.x << "," << shown.y << " " << shown.width << "x"
                                            << shown.height << " mixer " << inside.x << "," << inside.y << " "
                                            << inside.width << "x" << inside.height;
        EXPECT_GE(shown.width, strip->GetBestSize().x);
    }
    EXPECT_TRUE(wxDisplay(floating).GetGeometry().Contains(at));
}

// The size grows towards the best one, limited by the space between the window's corner and the
// screen's far edges, and never falls below the current one. With the corner at 70,120 the limit
// is 1920 - 70 = 1850 by 1080 - 120 = 960. At 1700,900 only 220x180 is left, less than 400x435, so
// the current size stays.
TEST(UsableFloatingSize, GrowsToTheContentWithinTheScreen)
{
    const wxRect screen(0, 0, 1920, 1080);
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

namespace {

// The search starts 40 inside the room's corner, at 140,190, and goes along a row before moving
// down. The expected places fit steps of 20: a window of width 310 ends at 450, so 440 still
// overlaps and 460 is the first free place. A place must also hold the whole window, whose room
// ends at 1100 and 750.
TEST(FreeFloatingPosition, TakesTheFirstPlaceClearOfOtherWindowsElseTheLeastCovered)
{
    const wxRect room(100, 150, 1000, 600);
    const wxSize size(300, 200);
    struct Case {
        const char* what;
        std::vector<wxRect> taken;
        wxPoint expected;
    } cases[] = {
        {"nothing floats yet", {}, {140, 190}},
        {"one window at the corner", {{140, 190, 300, 200}}, {440, 190}},
        {"a window whose edge is off the step", {{140, 190, 310, 200}}, {460, 190}},
        {"the first row taken", {{140, 190, 960, 200}}, {140, 390}},
        {"free only below and right of two windows", {{140, 190, 500, 560}, {640, 190, 460, 300}}, {640, 490}},
        {"no free place: the least covered", {{140, 190, 960, 460}}, {140, 550}},
        {"covered everywhere alike: not on the other's corner", {{140, 190, 960, 560}}, {160, 190}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // When nothing is free the smallest overlap decides. With windows down to 650, the lowest
        // place that fits is 550, where only 100 of the 200 rows are covered. If all places are
        // covered alike, the corner of the other window is avoided and the next step, 160,190, is
        // taken.
        const wxPoint at = FreeFloatingPosition(room, size, c.taken);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
        EXPECT_TRUE(room.Contains(wxRect(at, size)));
    }
    // A window larger than the room opens at the room's corner.
    const wxPoint at = FreeFloatingPosition(room, wxSize(2000, 1000), {});
    // This size fits nowhere, so the starting corner is returned as it is and the window reaches
    // past the room. That is why the containment check is made only for the cases above.
    EXPECT_EQ(at, wxPoint(140, 190));
}

} // namespace
