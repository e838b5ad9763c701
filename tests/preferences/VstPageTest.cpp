// The VST page over a folder of test plug-ins: the rows of the application's list, the rescan that
// stays after Cancel, the blacklist, and test results that arrive after the dialog has gone.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "PreferencesTestSupport.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"
#include "effects/VstScan.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesVST.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/filepicker.h>
#include <wx/notebook.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using prefstest::Click;

namespace {

preferencesPanelVST* Page(qbrPreferencesDialog& dialog)
{
    for (size_t i = 0; i < dialog.GetPageCount(); ++i)
        if (auto* page = dynamic_cast<preferencesPanelVST*>(dialog.GetPageWindow(i)))
            return page;
    return nullptr;
}

class VstPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = guitest::MakeMainWindow();
        SetVstProbeProgram(QUENBAR_VST_PROBE);
        // A probe of a loaded machine (or a sanitized build) takes longer: the limit grows with the
        // tests' time scale.
        SetVstProbeTimeout(int(testsupport::Scaled(std::chrono::milliseconds(3000)).count()));
        wxTheApp->Bind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
        wxTheApp->Bind(EVT_VST_LIST_UPDATE, &PellwickWXApp::OnVstListUpdate, &app);
        savedFolder = app.m_vstFolder;
        folder = fs::path(dir.path()) / "vst";
        fs::create_directories(folder / "sub");
        Copy("gain", "gain.so");
        Copy("synth", "sub/synth.so");
        Copy("noentry", "noentry.so");
        app.m_vstFolder = "/nonexistent-vst-folder";
        wxConfigBase::Get()->DeleteAll();
    }
    void TearDown() override
    {
        WaitForTests();
        wxTheApp->Unbind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
        wxTheApp->Unbind(EVT_VST_LIST_UPDATE, &PellwickWXApp::OnVstListUpdate, &app);
        app.m_vstPlugins.clear();
        app.SetVstListWindow(nullptr);
        app.m_vstFolder = savedFolder;
        wxConfigBase::Get()->DeleteAll();
        guitest::DestroyMainWindow(frame);
    }
    void Copy(const char* variant, const std::string& to)
    {
        fs::copy_file(std::string(QUENBAR_VST_FIXTURES) + "/fixture_" + variant + ".so", folder / to);
    }
    wxString Folder() const { return wxString::FromUTF8(folder.string()); }
    // Until no test of the list is pending; each result is handled on this thread.
    bool WaitForTests()
    {
        return guitest::RunUntil(
            [&] {
                wxTheApp->ProcessPendingEvents();
                for (const availablePlugin& entry : app.m_vstPlugins)
                    if (entry.status == "Test not completed")
                        return false;
                return true;
            },
            std::chrono::seconds(60));
    }

    PellwickWXApp& app = wxGetApp();
    PellwickWXframeMain* frame = nullptr;
    testsupport::TempDir dir;
    fs::path folder;
    wxString savedFolder;
    prefstest::RecordedBoxes boxes;
};

} // namespace

TEST_F(VstPage, IsTheSecondPage)
{
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        EXPECT_EQ(dialog.GetNotebook()->GetPageText(1), "VST plugins");
        EXPECT_NE(Page(dialog), nullptr);
        Click(&dialog, wxID_CANCEL);
    });
}

TEST_F(VstPage, RowsShowTheApplicationsListAndErrorBeyondIt)
{
    app.m_vstPlugins = {
        {1, "Gain (VST 2.4)", "/p/gain.so", "No known error (Test returned correctly)", true, ""},
        {1, "???", "/p/bad.so", "Blacklisted by prior scan (Test not performed)", false, ""},
    };
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        VSTlistCtrl* list = Page(dialog)->pluginList;
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetColumnCount(), 4);
        const char* rows[][4] = {
            {"Ok", "/p/gain.so", "No known error (Test returned correctly)", "Gain (VST 2.4)"},
            {"Error", "/p/bad.so", "Blacklisted by prior scan (Test not performed)", "???"},
            {"#error", "#error", "#error", "#error"},
            {"#error", "#error", "#error", "#error"},
        };
        // The list shrinks under the page, as it does while a rescan runs.
        list->SetItemCount(4);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(list->GetItemText(row, column), rows[row][column]) << row << "," << column;
        Click(&dialog, wxID_CANCEL);
    });
}

TEST_F(VstPage, RescanStoresTheFolderAndScansEvenWhenCancelled)
{
    long rows = -1;
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelVST* page = Page(dialog);
        page->pathPicker->SetPath(Folder());
        Click(page, page->rescanId);
        rows = page->pluginList->GetItemCount();
        EXPECT_FALSE(page->IsModified());
        Click(&dialog, wxID_CANCEL);
    });
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(app.m_vstFolder, Folder());
    EXPECT_EQ(wxConfigBase::Get()->Read("/path_vst", ""), Folder());
    EXPECT_EQ(app.m_vstPlugins.size(), 3u);
    EXPECT_TRUE(WaitForTests());
}

TEST_F(VstPage, ClearBlacklistDeletesTheGroupAndMarksThePage)
{
    wxConfigBase::Get()->Write("/BlacklistVST/entry", "/p/bad.so");
    wxConfigBase::Get()->SetPath("/");
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelVST* page = Page(dialog);
        Click(page, page->clearBlacklistId);
        EXPECT_FALSE(wxConfigBase::Get()->HasGroup("/BlacklistVST"));
        EXPECT_TRUE(page->IsModified());
        // A second time is harmless and says so again.
        Click(page, page->clearBlacklistId);
        Click(&dialog, wxID_CANCEL);
    });
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].first, "Blacklist cleared. You can rescan for plugins now.");
    EXPECT_EQ(boxes.boxes[0].second, "Message");
    // Cancel: the folder was not scanned or stored.
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/path_vst"));
    EXPECT_TRUE(app.m_vstPlugins.empty());
}

TEST_F(VstPage, OkAfterAChangeStoresAndScans)
{
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelVST* page = Page(dialog);
        page->pathPicker->SetPath(Folder());
        wxFileDirPickerEvent changed(wxEVT_DIRPICKER_CHANGED, page->pathPicker, page->pathPicker->GetId(), Folder());
        page->pathPicker->ProcessWindowEvent(changed);
        EXPECT_TRUE(page->IsModified());
        Click(&dialog, wxID_OK);
    });
    EXPECT_EQ(wxConfigBase::Get()->Read("/path_vst", ""), Folder());
    EXPECT_EQ(app.m_vstPlugins.size(), 3u);
    EXPECT_TRUE(WaitForTests());
}

TEST_F(VstPage, TestsEndingAfterTheDialogClosedTouchNothing)
{
    Copy("hang", "hang.so");
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelVST* page = Page(dialog);
        page->pathPicker->SetPath(Folder());
        Click(page, page->rescanId);
        Click(&dialog, wxID_CANCEL);
    });
    // The results, the slowest after the probe's time limit, arrive with the list gone.
    EXPECT_TRUE(WaitForTests());
    for (const availablePlugin& entry : app.m_vstPlugins)
        EXPECT_NE(entry.status, "Test not completed") << entry.path;
}

TEST_F(VstPage, OkWithoutChangesNeitherStoresNorScans)
{
    app.m_vstFolder = Folder();
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        EXPECT_FALSE(Page(dialog)->IsModified());
        Click(&dialog, wxID_OK);
    });
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/path_vst"));
    EXPECT_TRUE(app.m_vstPlugins.empty());
}
