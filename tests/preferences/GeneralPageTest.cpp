// The General page: the MP3 recording bitrate, in the application and the configuration store.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "PreferencesTestSupport.h"
#include "app/QuenbarApp.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesGeneral.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/config.h>

using prefstest::Click;

namespace {

// Starts each test with an empty configuration and puts the application's bitrate back afterwards,
// since both outlive the single test.
class GeneralPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = guitest::MakeMainWindow();
        saved = wxGetApp().m_recordingMp3Bitrate;
        wxConfigBase::Get()->DeleteAll();
    }
    void TearDown() override
    {
        wxGetApp().m_recordingMp3Bitrate = saved;
        wxConfigBase::Get()->DeleteAll();
        guitest::DestroyMainWindow(frame);
    }
    // The default "(none)" tells a missing entry from one that was stored as an empty string.
    static wxString Stored() { return wxConfigBase::Get()->Read("/recording_mp3_bitrate", "(none)"); }

    PellwickWXframeMain* frame = nullptr;
    wxString saved;
};

// Expects the General page to be the first one; a page of another type gives null.
wxChoice* Chooser(qbrPreferencesDialog& dialog)
{
    auto* page = dynamic_cast<preferencesPanelGeneral*>(dialog.GetPageWindow(0));
    return page ? page->bitrateChoice : nullptr;
}

} // namespace

TEST_F(GeneralPage, ShowsTheFourteenBitratesWithTheLiveOneSelected)
{
    struct Case {
        const char* live;
        wxString selected;
    };
    // A bitrate that is not offered leaves the chooser without a selection.
    const Case cases[] = {{"192", "192"}, {"32", "32"}, {"320", "320"}, {"100", ""}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.live);
        wxGetApp().m_recordingMp3Bitrate = c.live;
        prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            wxChoice* chooser = Chooser(dialog);
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(wxJoin(chooser->GetStrings(), ','), "32,40,48,56,64,80,96,112,128,160,192,224,256,320");
            EXPECT_EQ(chooser->GetStringSelection(), c.selected);
            Click(&dialog, wxID_CANCEL);
        });
    }
}

// OK on an untouched page neither replaces the bitrate that the list lacks nor writes an entry.
TEST_F(GeneralPage, AnUnlistedBitrateSurvivesOkWithoutATouch)
{
    wxGetApp().m_recordingMp3Bitrate = "100";
    const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) { Click(&dialog, wxID_OK); });
    EXPECT_FALSE(opening.leftOpen);
    EXPECT_EQ(wxGetApp().m_recordingMp3Bitrate, "100");
    EXPECT_EQ(Stored(), "(none)");
}

TEST_F(GeneralPage, AChosenBitrateIsAppliedOnOkOnly)
{
    struct Case {
        const char* name;
        int button;
        wxString live;
        wxString stored;
    };
    // Cancel has to stay the last row: it leaves the live value at 100, on which the reopening
    // after the loop relies.
    const Case cases[] = {{"OK", wxID_OK, "320", "320"}, {"Cancel", wxID_CANCEL, "100", "(none)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the "320" stored by the OK row, which would otherwise be found in the Cancel
        // row.
        wxConfigBase::Get()->DeleteAll();
        wxGetApp().m_recordingMp3Bitrate = "100";
        const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            prefstest::Choose(Chooser(dialog), Chooser(dialog)->FindString("320"));
            Click(&dialog, c.button);
        });
        EXPECT_FALSE(opening.leftOpen);
        EXPECT_EQ(wxGetApp().m_recordingMp3Bitrate, c.live);
        EXPECT_EQ(Stored(), c.stored);
    }
    // Reopened after Cancel, the page shows the live value again, not the abandoned choice.
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        // The live value 100 is not in the list, so nothing is selected; a kept choice would show
        // 320 here.
        EXPECT_EQ(Chooser(dialog)->GetSelection(), wxNOT_FOUND);
        Click(&dialog, wxID_CANCEL);
    });
}

// Calls Apply directly with nothing selected: the live 100 is replaced by 192, which is also
// stored. An untouched page keeps its 100 on OK, so the fallback shows only through this direct
// call.
TEST_F(GeneralPage, WithoutASelectionApplyStores192)
{
    wxGetApp().m_recordingMp3Bitrate = "100";
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        auto* page = dynamic_cast<preferencesPanelGeneral*>(dialog.GetPageWindow(0));
        EXPECT_TRUE(page->Apply());
        // Cancel closes the dialog but does not take back what Apply has already done.
        Click(&dialog, wxID_CANCEL);
    });
    EXPECT_EQ(wxGetApp().m_recordingMp3Bitrate, "192");
    EXPECT_EQ(Stored(), "192");
}
