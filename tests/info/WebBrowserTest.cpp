// The web browser module with pages from a loopback server: tabs, titles, zoom, rows and the menu.
#include "info/WebBrowser.h"

#include "show/Eventset.h"
#include "GuiTestSupport.h"
#include "InfoFixtures.h"
#include "app/QuenbarApp.h"
#include "widgets/TabArt.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/webview.h>
#include <wx/wxsqlite3.h>

using namespace guitest;
using namespace infotest;
using namespace testsupport;

namespace {

// Pages and their titles come from the web process, which a busy machine starts late.
constexpr std::chrono::milliseconds kPageLimit = std::chrono::seconds(20);

wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}

Route Page(const std::string& match, const std::string& html)
{
    Route route = Reply(match, 200, html);
    route.type = "text/html; charset=utf-8";
    return route;
}

class WebBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new CatalogueServer;
        server->SetRoutes({
            Page("/start", "<html><head><title>Start</title></head><body>start</body></html>"),
            Page("/twentyone", "<html><head><title>Twenty-one characters</title></head></html>"),
            Page("/twenty", "<html><head><title>Exactly twenty chars</title></head></html>"),
            Page("/", "<html><head><title>Any page</title></head><body>page</body></html>"),
        });
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "browser", wxDefaultPosition, wxSize(800, 600));
        browser = New();
        frame->Show();
        messages.clear();
    }
    void TearDown() override
    {
        frame->Destroy();
        YieldOnce();
        if (wxGetApp().m_eventsetDatabase.IsOpen())
            wxGetApp().m_eventsetDatabase.Close();
    }
    QuenbarModuleWebbrowser* New()
    {
        auto* module = new QuenbarModuleWebbrowser(frame, 3);
        module->startPage = U(Url("/start"));
        module->showMessage = [this](const wxString& text) { messages.push_back(text); };
        module->SetSize(780, 560);
        module->Show();
        return module;
    }
    static std::string Url(const std::string& path) { return server->Address() + path; }
    static wxWebView* View(QuenbarModuleWebbrowser* module, size_t i)
    {
        return dynamic_cast<wxWebView*>(module->notebook->GetPage(i));
    }
    static bool Loaded(wxWebView* view, const std::string& url)
    {
        return RunUntil([&] { return view->GetCurrentURL() == U(url) && !view->IsBusy(); }, kPageLimit);
    }
    void Menu(QuenbarModuleWebbrowser* module, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        module->ProcessWindowEvent(event);
    }
    void OpenShow()
    {
        const wxString file = CreateEventsetFile(U(dir / "show"));
        wxGetApp().m_eventsetDatabase.Open(file);
    }
    std::vector<std::pair<wxString, wxString>> Rows()
    {
        wxSQLite3ResultSet rows = wxGetApp().m_eventsetDatabase.ExecuteQuery(
            "SELECT name, value FROM variables WHERE module='webbrowser_3' ORDER BY rowid;");
        std::vector<std::pair<wxString, wxString>> stored;
        while (rows.NextRow())
            stored.push_back({rows.GetAsString(0), rows.GetAsString(1)});
        return stored;
    }
    void Insert(const wxString& name, const wxString& value)
    {
        wxSQLite3Statement insert = wxGetApp().m_eventsetDatabase.PrepareStatement(
            "INSERT INTO variables (module, name, value) VALUES ('webbrowser_3', ?, ?);");
        insert.Bind(1, name);
        insert.Bind(2, value);
        insert.ExecuteUpdate();
    }

    static CatalogueServer* server;
    TempDir dir;
    wxFrame* frame = nullptr;
    QuenbarModuleWebbrowser* browser = nullptr;
    std::vector<wxString> messages;
};

CatalogueServer* WebBrowser::server = nullptr;

} // namespace

TEST(WebBrowserTabText, TitlesAreCutAfterTwentyCharacters)
{
    EXPECT_EQ(QuenbarModuleWebbrowser::TabText("Exactly twenty chars"), "Exactly twenty chars");
    EXPECT_EQ(QuenbarModuleWebbrowser::TabText("Twenty-one characters"), "Twenty-one character ...");
    EXPECT_EQ(QuenbarModuleWebbrowser::TabText(""), "");
}

TEST_F(WebBrowser, RowsMakeTabsWithTheirZoomAndComeBackFromTheSave)
{
    OpenShow();
    const std::string apostrophe = Url("/it's/page");
    Insert("page", U("4|" + Url("/a")));
    Insert("page", U("7|" + Url("/b")));
    Insert("page", U(apostrophe));
    Insert("selected", "1");
    Insert("selected", "2tabs");
    ASSERT_TRUE(browser->LoadSettings());
    ASSERT_EQ(browser->notebook->GetPageCount(), 3u);
    EXPECT_EQ(browser->notebook->GetSelection(), 2);
    ASSERT_TRUE(Loaded(View(browser, 0), Url("/a")));
    ASSERT_TRUE(Loaded(View(browser, 1), Url("/b")));
    ASSERT_TRUE(Loaded(View(browser, 2), apostrophe));
    EXPECT_EQ(View(browser, 0)->GetZoom(), wxWEBVIEW_ZOOM_LARGEST);
    EXPECT_EQ(View(browser, 1)->GetZoom(), wxWEBVIEW_ZOOM_MEDIUM);
    EXPECT_EQ(View(browser, 2)->GetZoom(), wxWEBVIEW_ZOOM_MEDIUM);
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageText(0) == "Any page"; }, kPageLimit));

    // The zoom menu acts on the selected tab; a page change marks its level.
    Menu(browser, browser->zoomSmallId);
    EXPECT_EQ(View(browser, 2)->GetZoom(), wxWEBVIEW_ZOOM_SMALL);
    browser->notebook->SetSelection(0);
    EXPECT_TRUE(browser->menu->IsChecked(browser->zoomLargestId));

    ASSERT_TRUE(browser->SaveSettings(false));
    EXPECT_EQ(Rows(), (std::vector<std::pair<wxString, wxString>>{{"page", U("4|" + Url("/a"))},
                                                                   {"page", U("2|" + Url("/b"))},
                                                                   {"page", U("1|" + apostrophe)},
                                                                   {"selected", "0"}}));
    auto* again = New();
    ASSERT_TRUE(again->LoadSettings());
    ASSERT_EQ(again->notebook->GetPageCount(), 3u);
    ASSERT_TRUE(Loaded(View(again, 2), apostrophe));
    EXPECT_EQ(View(again, 2)->GetZoom(), wxWEBVIEW_ZOOM_SMALL);
    EXPECT_EQ(again->notebook->GetSelection(), 0);

    ASSERT_TRUE(again->SaveSettings(true));
    EXPECT_TRUE(Rows().empty());
}

TEST_F(WebBrowser, WithoutRowsOneTabOpensTheStartPage)
{
    OpenShow();
    ASSERT_TRUE(browser->LoadSettings());
    ASSERT_EQ(browser->notebook->GetPageCount(), 1u);
    EXPECT_EQ(browser->notebook->GetSelection(), 0);
    EXPECT_NE(dynamic_cast<qbrTabArt*>(browser->notebook->GetArtProvider()), nullptr);
    ASSERT_TRUE(Loaded(View(browser, 0), Url("/start")));
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageText(0) == "Start"; }, kPageLimit));
}

TEST_F(WebBrowser, PageTitlesNameTheirTabs)
{
    wxWebView* twenty = browser->AddTab(U(Url("/twenty")), false);
    wxWebView* longer = browser->AddTab(U(Url("/twentyone")), false);
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageText(1) == "Twenty-one character ..."; }, kPageLimit));
    ASSERT_TRUE(RunUntil([&] { return browser->notebook->GetPageText(0) == "Exactly twenty chars"; }, kPageLimit));
    EXPECT_EQ(browser->notebook->GetPageToolTip(1), "Twenty-one characters");
    EXPECT_EQ(browser->notebook->GetPage(0), twenty);
    EXPECT_EQ(browser->notebook->GetPage(1), longer);
}

TEST_F(WebBrowser, TheLastTabStays)
{
    browser->AddTab(U(Url("/a")), true);
    Menu(browser, browser->closeTabId);
    EXPECT_EQ(browser->notebook->GetPageCount(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "You cannot close the last tab of the browser.");

    wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, browser->notebook->GetId());
    close.SetSelection(0);
    close.SetEventObject(browser->notebook);
    browser->notebook->GetEventHandler()->ProcessEvent(close);
    EXPECT_FALSE(close.IsAllowed());
    EXPECT_EQ(messages.size(), 2u);

    // With two tabs the menu closes the selected one and destroys its page.
    Menu(browser, browser->addTabId);
    ASSERT_EQ(browser->notebook->GetPageCount(), 2u);
    EXPECT_EQ(browser->notebook->GetSelection(), 1);
    wxWebView* added = View(browser, 1);
    bool destroyed = false;
    added->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        destroyed = destroyed || event.GetEventObject() == added;
        event.Skip();
    });
    Menu(browser, browser->closeTabId);
    EXPECT_EQ(browser->notebook->GetPageCount(), 1u);
    EXPECT_TRUE(destroyed);
    wxAuiNotebookEvent allowed(wxEVT_AUINOTEBOOK_PAGE_CLOSE, browser->notebook->GetId());
    Menu(browser, browser->addTabId);
    browser->notebook->GetEventHandler()->ProcessEvent(allowed);
    EXPECT_TRUE(allowed.IsAllowed());
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(WebBrowser, GotoUrlPutsHttpsBeforeABareHost)
{
    wxWebView* view = browser->AddTab(U(Url("/a")), true);
    ASSERT_TRUE(Loaded(view, Url("/a")));
    struct Case {
        const char* name;
        std::string answer;
        std::string loaded;
    };
    const std::string hostAndPath = "localhost/bare";
    const Case cases[] = {
        {"a scheme of its own", Url("/b"), Url("/b")},
        {"a bare host", hostAndPath, "https://" + hostAndPath},
        {"an emptied field", "", "https://" + hostAndPath},
    };
    for (const Case& c : cases) {
        wxString offered;
        browser->askUrl = [&](const wxString& current) {
            offered = current;
            return U(c.answer);
        };
        const wxString before = view->GetCurrentURL();
        Menu(browser, browser->gotoUrlId);
        EXPECT_EQ(offered, before) << c.name;
        EXPECT_TRUE(RunUntil([&] { return view->GetCurrentURL() == U(c.loaded); }, std::chrono::seconds(20)))
            << c.name << ": " << view->GetCurrentURL();
        RunUntil([&] { return !view->IsBusy(); }, std::chrono::seconds(20));
    }
}
