/*
 * Shows web pages in a notebook with one web view per tab. Saved pages, menu commands, double
 * clicks on the tab bar and pages asking for a new window all open their tabs through AddTab. A
 * single context menu serves every tab and acts on the selected view, so a right click selects its
 * tab first and each page change moves the zoom mark. The tabs are kept as setting rows of zoom
 * level and address, plus the index of the selected tab, which LoadSettings can apply only after
 * the tabs exist.
 */
#include "info/WebBrowser.h"

#include "app/QuenbarApp.h"
#include "widgets/TabArt.h"

#include <wx/aui/auibook.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/uri.h>
#include <wx/webview.h>
#include <wx/wxsqlite3.h>

#ifdef __WXGTK__
#include <glib-object.h>

#include <dlfcn.h>
#endif

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleWebbrowser, QuenbarModule);

namespace {

#ifdef __WXGTK__
// The toolkit answers WebKit's request for a new view (a page's window.open) with the requesting view
// itself, which current WebKit aborts the whole program on. The request is answered here instead:
// the address goes to the module as a new-window event and WebKit gets no view.
void* OnCreateViewRequest(void* /*webView*/, void* navigationAction, gpointer data)
{
    using GetRequest = void* (*)(void*);
    using GetUri = const char* (*)(void*);
    // Both functions are looked up by name at run time, once, on the first request. If either is
    // not found, `uri` stays null and the request is dropped without an event.
    static const auto getRequest =
        reinterpret_cast<GetRequest>(dlsym(RTLD_DEFAULT, "webkit_navigation_action_get_request"));
    static const auto getUri = reinterpret_cast<GetUri>(dlsym(RTLD_DEFAULT, "webkit_uri_request_get_uri"));
    auto* view = static_cast<wxWebView*>(data);
    void* request = getRequest && navigationAction ? getRequest(navigationAction) : nullptr;
    const char* uri = request && getUri ? getUri(request) : nullptr;
    if (uri && *uri) {
        // The event starts at the view and travels up its parents to the module's OnNewWindow,
        // which opens the tab before this call returns.
        wxWebViewEvent event(wxEVT_WEBVIEW_NEWWINDOW, view->GetId(), wxString::FromUTF8(uri), wxString());
        event.SetEventObject(view);
        view->HandleWindowEvent(event);
    }
    // A null answer tells WebKit that no view was created.
    return nullptr;
}

void AnswerNewViewRequests(wxWebView* view)
{
    auto* native = static_cast<GObject*>(view->GetNativeBackend());
    if (!native)
        return;
    const guint signal = g_signal_lookup("create", G_OBJECT_TYPE(native));
    if (!signal)
        return;
    // Removes the toolkit's own "create" handler, recognised by the view passed as its data. This
    // must come before the connect below: the new handler carries the same data and would be
    // removed with it.
    g_signal_handlers_disconnect_matched(native, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), signal, 0,
                                         nullptr, nullptr, view);
    g_signal_connect(native, "create", G_CALLBACK(OnCreateViewRequest), view);
}
#else
// Elsewhere the toolkit's own new-window event reaches OnNewWindow, so nothing has to be replaced.
void AnswerNewViewRequests(wxWebView*)
{
}
#endif

} // namespace

// Copied into `startPage` by the constructor, so a change affects only browsers built afterwards.
wxString QuenbarModuleWebbrowser::defaultStartPage = "https://duckduckgo.com/";

QuenbarModuleWebbrowser::QuenbarModuleWebbrowser() = default;

QuenbarModuleWebbrowser::QuenbarModuleWebbrowser(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    title = _("Webbrowser");
    type = "webbrowser";
    startPage = defaultStartPage;
    gotoUrlId = wxNewId();
    addTabId = wxNewId();
    zoomTinyId = wxNewId();
    zoomSmallId = wxNewId();
    zoomMediumId = wxNewId();
    zoomLargeId = wxNewId();
    zoomLargestId = wxNewId();
    closeTabId = wxNewId();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(350, 200),
                                 wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                     wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_MIDDLE_CLICK_CLOSE);
    // The notebook takes ownership of the art provider.
    notebook->SetArtProvider(new qbrTabArt);
    sizer->Add(notebook, 1, wxEXPAND | wxALL, 5);
    Layout();
    const wxSize best = GetBestSize();
    paneInfo.DefaultPane().Right().Position(1).Caption(title).CloseButton(true).MinSize(best).FloatingSize(best);

    menu = std::make_unique<wxMenu>();
    menu->Append(gotoUrlId, _("Goto URL ..."));
    menu->Append(addTabId, _("Add tab"));
    // The items stand in the order of wxWebViewZoom, tiny being 0 and largest 4. The id arrays in
    // OnMenu and MarkZoomOfSelectedView rely on the same order.
    auto* zoom = new wxMenu;
    zoom->AppendRadioItem(zoomTinyId, _("tiny"));
    zoom->AppendRadioItem(zoomSmallId, _("small"));
    zoom->AppendRadioItem(zoomMediumId, _("medium"));
    zoom->AppendRadioItem(zoomLargeId, _("large"));
    zoom->AppendRadioItem(zoomLargestId, _("largest"));
    menu->AppendSubMenu(zoom, _("Zoom"));
    menu->Append(closeTabId, _("Close tab"));
    menu->Check(zoomMediumId, true);

    // Cancel and an empty entry both give an empty string, which OnMenu takes as no change.
    askUrl = [](const wxString& current) {
        wxTextEntryDialog dialog(nullptr, _("Where do you want to go to?"), _("URL"), current,
                                 wxOK | wxCANCEL | wxCENTRE);
        dialog.CentreOnScreen();
        return dialog.ShowModal() == wxID_OK ? dialog.GetValue() : wxString();
    };
    showMessage = [](const wxString& text) { wxMessageBox(text, "Message", wxOK | wxCENTRE); };

    // Events from the views and the notebook propagate up to the module, so tabs added later need
    // no bindings of their own.
    Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &QuenbarModuleWebbrowser::OnTitleChanged, this);
    Bind(wxEVT_WEBVIEW_NEWWINDOW, &QuenbarModuleWebbrowser::OnNewWindow, this);
    Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_DOWN, &QuenbarModuleWebbrowser::OnTabRightDown, this);
    Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &QuenbarModuleWebbrowser::OnPageClose, this);
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &QuenbarModuleWebbrowser::OnPageChanged, this);
    Bind(wxEVT_AUINOTEBOOK_BG_DCLICK, &QuenbarModuleWebbrowser::OnBackgroundDoubleClick, this);
    Bind(wxEVT_MENU, &QuenbarModuleWebbrowser::OnMenu, this);
}

// Deleting `menu` needs the complete wxMenu type, which is included here.
QuenbarModuleWebbrowser::~QuenbarModuleWebbrowser() = default;

// The tab reads "Loading ..." until OnTitleChanged brings the page's title. The notebook is the
// view's parent and destroys it, so callers must not delete the returned pointer.
wxWebView* QuenbarModuleWebbrowser::AddTab(const wxString& url, bool select)
{
    wxWebView* view = wxWebView::New(notebook, wxID_ANY, url, wxDefaultPosition, wxDefaultSize,
                                     wxWebViewBackendDefault, 0, "wxWebView");
    AnswerNewViewRequests(view);
    notebook->AddPage(view, _("Loading ..."), select);
    return view;
}

wxWebView* QuenbarModuleWebbrowser::SelectedView() const
{
    const int selection = notebook->GetSelection();
    return selection == wxNOT_FOUND ? nullptr : dynamic_cast<wxWebView*>(notebook->GetPage(size_t(selection)));
}

// Titles of up to 20 characters stay whole. One of 25 is cut to its first 20 plus " ...", 24 in
// all.
wxString QuenbarModuleWebbrowser::TabText(const wxString& pageTitle)
{
    return pageTitle.length() > 20 ? pageTitle.Left(20) + " ..." : pageTitle;
}

void QuenbarModuleWebbrowser::HandleCommand(qbrModuleCommand)
{
}

void QuenbarModuleWebbrowser::OnTitleChanged(wxWebViewEvent& event)
{
    // The page is found by window id because a tab in the background can change its title too. The
    // tooltip keeps the full title that TabText may cut.
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPage(i)->GetId() != event.GetId())
            continue;
        notebook->SetPageText(i, TabText(event.GetString()));
        notebook->SetPageToolTip(i, event.GetString());
        return;
    }
}

void QuenbarModuleWebbrowser::OnNewWindow(wxWebViewEvent& event)
{
    // The new tab opens in the background, so the page being read stays in front.
    AddTab(event.GetURL(), false);
}

void QuenbarModuleWebbrowser::OnTabRightDown(wxAuiNotebookEvent& event)
{
    // Must precede the popup: OnMenu works on the selected view, and selecting raises the
    // page-changed event that sets the zoom mark for this tab.
    if (event.GetSelection() != wxNOT_FOUND)
        notebook->SetSelection(size_t(event.GetSelection()));
    notebook->PopupMenu(menu.get(), notebook->ScreenToClient(wxGetMousePosition()));
}

// Covers the close button and the middle click. The menu's close command uses DeletePage, which
// does not send this event, and therefore checks the page count itself.
void QuenbarModuleWebbrowser::OnPageClose(wxAuiNotebookEvent& event)
{
    if (notebook->GetPageCount() < 2) {
        showMessage(_("You cannot close the last tab of the browser."));
        event.Veto();
        return;
    }
    event.Skip();
}

void QuenbarModuleWebbrowser::OnPageChanged(wxAuiNotebookEvent& event)
{
    MarkZoomOfSelectedView();
    event.Skip();
}

void QuenbarModuleWebbrowser::MarkZoomOfSelectedView()
{
    const wxWebView* view = SelectedView();
    if (!view)
        return;
    const int ids[] = {zoomTinyId, zoomSmallId, zoomMediumId, zoomLargeId, zoomLargestId};
    const int level = static_cast<int>(view->GetZoom());
    // Checking one radio item unchecks the others and sends no menu event, so this cannot change a
    // page's zoom.
    if (level >= 0 && level <= 4)
        menu->Check(ids[level], true);
}

void QuenbarModuleWebbrowser::OnBackgroundDoubleClick(wxAuiNotebookEvent&)
{
    AddTab(startPage, true);
}

void QuenbarModuleWebbrowser::OnMenu(wxCommandEvent& event)
{
    wxWebView* view = SelectedView();
    // The kind of zoom is set before a level is applied: scaling the whole layout where the
    // backend can do it, else only the text.
    if (view)
        view->SetZoomType(view->CanSetZoomType(wxWEBVIEW_ZOOM_TYPE_LAYOUT) ? wxWEBVIEW_ZOOM_TYPE_LAYOUT
                                                                          : wxWEBVIEW_ZOOM_TYPE_TEXT);
    const int id = event.GetId();
    const int zoomIds[] = {zoomTinyId, zoomSmallId, zoomMediumId, zoomLargeId, zoomLargestId};
    // The index is the zoom level: zoomLargeId stands at 3, which is wxWEBVIEW_ZOOM_LARGE. The
    // menu has already moved its radio mark.
    for (int level = 0; level < 5; ++level) {
        if (id == zoomIds[level]) {
            if (view)
                view->SetZoom(static_cast<wxWebViewZoom>(level));
            return;
        }
    }
    if (id == gotoUrlId) {
        if (!view)
            return;
        const wxString answer = askUrl(view->GetCurrentURL());
        if (answer.empty())
            return;
        wxURI uri(answer);
        // An address typed without a scheme gets https in front; one that has a scheme is kept.
        if (!uri.HasScheme())
            uri = wxURI("https://" + answer);
        notebook->SetPageText(size_t(notebook->GetSelection()), _("Loading ..."));
        view->LoadURL(uri.BuildURI());
    } else if (id == addTabId) {
        AddTab(startPage, true);
    } else if (id == closeTabId) {
        // At least one tab must remain, the same rule that OnPageClose keeps.
        if (notebook->GetPageCount() > 1)
            notebook->DeletePage(size_t(notebook->GetSelection())); // a page kept alive would keep playing
        else
            showMessage(_("You cannot close the last tab of the browser."));
    }
}

bool QuenbarModuleWebbrowser::LoadSettings()
{
    long selected = 0;
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "page") {
            // A value such as "3|abc" means level 3 and address "abc". Without a bar as second
            // character the whole value is the address, and the view keeps its default zoom or is
            // set to level 2, medium.
            wxString zoom = "2";
            wxString address = value;
            if (value.length() >= 2 && value[1] == '|') {
                zoom = value.Left(1);
                address = value.Mid(2);
            }
            wxWebView* view = AddTab(address, false);
            if (zoom.length() == 1 && zoom[0] >= '0' && zoom[0] <= '4')
                view->SetZoom(static_cast<wxWebViewZoom>(zoom[0] - '0'));
        } else if (name == "selected") {
            selected = 0;
            // Only leading digits count: "2x" gives 2, while "-1" or "x" leaves no digits, so the
            // conversion fails and the first tab is taken. A number too large for long also ends
            // as 0.
            wxString digits;
            for (wxUniChar c : value) {
                if (c < '0' || c > '9')
                    break;
                digits += c;
            }
            if (!digits.ToLong(&selected))
                selected = 0;
        }
    }
    // Without any saved page the start page is opened, so the browser has a tab.
    if (notebook->GetPageCount() == 0)
        AddTab(startPage, false);
    // An index beyond the last tab is ignored.
    if (selected >= 0 && size_t(selected) < notebook->GetPageCount())
        notebook->SetSelection(size_t(selected));
    return true;
}

bool QuenbarModuleWebbrowser::SaveSettings(bool deleteOnly)
{
    SettingRows rows;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        const wxWebView* view = dynamic_cast<wxWebView*>(notebook->GetPage(i));
        if (!view)
            continue;
        int level = static_cast<int>(view->GetZoom());
        if (level < 0 || level > 4)
            level = 2;
        // The level must be a single digit, since LoadSettings looks for the bar at the second
        // character. That is why levels outside 0 to 4 are saved as 2. Rows follow the tab order,
        // which the selected index refers to.
        rows.emplace_back("page", wxString::Format("%d|", level) + view->GetCurrentURL());
    }
    // With no tab selected this writes -1, which LoadSettings reads as 0.
    rows.emplace_back("selected", wxString::Format("%d", notebook->GetSelection()));
    WriteSettingRows(rows, deleteOnly);
    return QuenbarModule::SaveSettings(deleteOnly);
}
