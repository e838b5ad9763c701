// Real keys and clicks (XTest under Xvfb) on a page of the web browser module inside the main window.
#include "info/MetaCollector.h"
#include "info/Notepad.h"
#include "info/WebBrowser.h"

#include "window/ArtProvider.h"
#include "show/Eventset.h"
#include "GuiTestSupport.h"
#include "InfoFixtures.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

using namespace guitest;
using namespace infotest;
using namespace testsupport;

namespace {

wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}

const char* const kPage =
    "<html><head><title>Input</title></head><body style='margin:0'>"
    "<input id='i' style='position:absolute;left:0;top:0;width:300px;height:60px' "
    "oninput=\"document.title='typed:'+this.value\">"
    "<a href='#' onclick=\"window.open('/popup'); return false\" "
    "style='position:absolute;left:0;top:100px;width:300px;height:100px;display:block'>open</a>"
    "<a href='/blank' target='_blank' "
    "style='position:absolute;left:0;top:220px;width:300px;height:100px;display:block'>blank</a></body></html>";

} // namespace

TEST(WebPageInput, TypedKeysReachThePageAndFireNoHotkeyAndLinksOpenTabs)
{
    CatalogueServer server;
    Route page = Reply("/input", 200, kPage);
    page.type = "text/html; charset=utf-8";
    Route popup = Reply("/popup", 200, "<html><head><title>Popup</title></head></html>");
    popup.type = page.type;
    server.SetRoutes({page, popup});

    TempDir dir;
    PellwickWXApp& app = wxGetApp();
    app.m_eventsetDatabase.Open(CreateEventsetFile(U(dir / "show")));
    PellwickWXframeMain* frame = MakeMainWindow();
    frame->SetSize(900, 700);
    frame->Move(0, 0);
    auto* recorder = new RecordingModule(frame->modulePanel, "pplayer", 1);
    frame->AddModule(recorder, "Player", wxString(), true, false, false);
    app.SetHotkey("next", "65,0,0,0", recorder); // the key A
    auto* browser = new QuenbarModuleWebbrowser(frame->modulePanel, 1);
    browser->startPage = U(server.Address() + "/input");
    browser->paneInfo.Centre();
    frame->AddModule(browser, "Web", wxString(), true, true, false);
    frame->Show();
    frame->auiManager.Update();

    auto* view = dynamic_cast<wxWebView*>(browser->notebook->GetPage(0));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(RunUntil([&] { return view->GetCurrentTitle() == "Input" && view->IsShownOnScreen(); },
                         std::chrono::seconds(20)));
    RunFor(std::chrono::milliseconds(300));

    wxUIActionSimulator sim;
    const wxPoint origin = view->GetScreenRect().GetTopLeft();
    sim.MouseMove(origin + wxPoint(40, 30));
    RunFor(std::chrono::milliseconds(100));
    sim.MouseClick();
    RunFor(std::chrono::milliseconds(300));
    for (int key : {'a', 'b', 'a'}) {
        sim.Char(key);
        RunFor(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(RunUntil([&] { return view->GetCurrentTitle() == "typed:aba"; }, std::chrono::seconds(10)))
        << view->GetCurrentTitle();
    EXPECT_TRUE(recorder->commands.empty());

    // A page's window.open (here on a click) opens the address in a tab at the end, not selected.
    sim.MouseMove(origin + wxPoint(40, 150));
    RunFor(std::chrono::milliseconds(100));
    sim.MouseClick();
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageCount() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(browser->notebook->GetSelection(), 0);
    auto* opened = dynamic_cast<wxWebView*>(browser->notebook->GetPage(1));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(RunUntil([&] { return opened->GetCurrentURL() == U(server.Address() + "/popup"); },
                         std::chrono::seconds(10)));

    // So does a link to a new window.
    sim.MouseMove(origin + wxPoint(40, 270));
    RunFor(std::chrono::milliseconds(100));
    sim.MouseClick();
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageCount() == 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(browser->notebook->GetSelection(), 0);
    auto* blank = dynamic_cast<wxWebView*>(browser->notebook->GetPage(2));
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(RunUntil([&] { return blank->GetCurrentURL() == U(server.Address() + "/blank"); },
                         std::chrono::seconds(10)));

    // Outside the page the hotkey still works.
    recorder->SetFocus();
    RunFor(std::chrono::milliseconds(200));
    sim.MouseMove(recorder->GetScreenRect().GetTopLeft() + wxPoint(5, 5));
    sim.Char('a');
    EXPECT_TRUE(RunUntil([&] { return recorder->commands.size() == 1; }));

    // A look at the three information modules docked together, with the program's icons.
    auto* icons = new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:");
    wxArtProvider::Push(icons);
    auto* collector = new QuenbarModuleMetaCollector(frame->modulePanel, 1);
    frame->AddModule(collector, wxString(), wxString(), true, false, false);
    collector->useItunes = false;
    collector->SetCurrentTrack("The Artist", "A title long enough to be cut off at the end of the label");
    app.GetNotes() = {{"A note", wxString()}};
    auto* notepad = new QuenbarModuleNotepad(frame->modulePanel, 1);
    frame->AddModule(notepad, wxString(), wxString(), true, true, false);
    notepad->richText->WriteText("Doors open at 19:00");
    ASSERT_TRUE(RunUntil([&] { return collector->artistText->GetLabel() == "The Artist"; }));
    RunFor(std::chrono::milliseconds(500));
    const wxRect rect = frame->GetScreenRect();
    const std::string shot = ArtifactsDir() + "/info-modules.png";
    const ProcessResult taken = RunProcess(
        {"import", "-window", "root", "-crop",
         wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(), "+repage", shot});
    EXPECT_EQ(taken.exitCode, 0) << taken.err;

    frame->Hide();
    DestroyMainWindow(frame);
    wxArtProvider::Delete(icons);
    app.GetShowLists().Clear();
    app.m_eventsetDatabase.Close();
}
