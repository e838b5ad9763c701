// Real keys and clicks (XTest under Xvfb) on a page of the web browser module inside the main window.
#include "info/WebBrowser.h"

#include "Eventset.h"
#include "GuiTestSupport.h"
#include "InfoFixtures.h"
#include "MainFrame.h"
#include "QuenbarApp.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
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
    "<a href='/popup' target='_blank' style='position:absolute;left:0;top:100px;width:300px;height:100px;"
    "display:block'>open</a></body></html>";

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

    auto* view = wxDynamicCast(browser->notebook->GetPage(0), wxWebView);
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

    // A click on a link to a new window opens it in a tab at the end, not selected.
    sim.MouseMove(origin + wxPoint(40, 150));
    RunFor(std::chrono::milliseconds(100));
    sim.MouseClick();
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageCount() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(browser->notebook->GetSelection(), 0);
    auto* opened = wxDynamicCast(browser->notebook->GetPage(1), wxWebView);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(RunUntil([&] { return opened->GetCurrentURL() == U(server.Address() + "/popup"); },
                         std::chrono::seconds(10)));

    // Outside the page the hotkey still works.
    recorder->SetFocus();
    RunFor(std::chrono::milliseconds(200));
    sim.MouseMove(recorder->GetScreenRect().GetTopLeft() + wxPoint(5, 5));
    sim.Char('a');
    EXPECT_TRUE(RunUntil([&] { return recorder->commands.size() == 1; }));

    frame->Hide();
    DestroyMainWindow(frame);
    app.m_eventsetDatabase.Close();
}
