#pragma once

#include "window/QuenbarModule.h"

#include <functional>
#include <memory>

class wxAuiNotebook;
class wxAuiNotebookEvent;
class wxMenu;
class wxWebView;
class wxWebViewEvent;

// Web pages in tabs, each with its zoom level; the tabs and the selected one are kept in the eventset.
class QuenbarModuleWebbrowser : public QuenbarModule {
public:
    QuenbarModuleWebbrowser(wxWindow* parent, int instance);
    QuenbarModuleWebbrowser();
    ~QuenbarModuleWebbrowser() override;

    void HandleCommand(qbrModuleCommand command) override;
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;
    // Keys typed into a page are the page's.
    bool TakesTypedKeys() const override { return true; }
    std::vector<wxString> OwnSettingNames() const override
    {
        return {"page", "selected"};
    }

    // A new tab on `url` at the end of the notebook.
    wxWebView* AddTab(const wxString& url, bool select);
    wxWebView* SelectedView() const;
    // What a tab shows for a page title: at most 20 characters, then " ...".
    static wxString TabText(const wxString& pageTitle);

    // The start page new modules take (a search engine's); tests point it at a page of their own.
    static wxString defaultStartPage;

    // The address prompt of "Goto URL ..." (given the current address, "" when cancelled) and the
    // message box; tests replace them.
    std::function<wxString(const wxString& current)> askUrl;
    std::function<void(const wxString& text)> showMessage;

    wxAuiNotebook* notebook = nullptr;
    std::unique_ptr<wxMenu> menu;
    wxString startPage;
    int gotoUrlId = -1;
    int addTabId = -1;
    int zoomTinyId = -1;
    int zoomSmallId = -1;
    int zoomMediumId = -1;
    int zoomLargeId = -1;
    int zoomLargestId = -1;
    int closeTabId = -1;

private:
    void OnTitleChanged(wxWebViewEvent& event);
    void OnNewWindow(wxWebViewEvent& event);
    void OnTabRightDown(wxAuiNotebookEvent& event);
    void OnPageClose(wxAuiNotebookEvent& event);
    void OnPageChanged(wxAuiNotebookEvent& event);
    void OnBackgroundDoubleClick(wxAuiNotebookEvent& event);
    void OnMenu(wxCommandEvent& event);
    void MarkZoomOfSelectedView();

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleWebbrowser);
};
