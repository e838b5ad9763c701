// The log viewer opened from the Help menu: what it shows, and what its two buttons do. A stand-in
// file manager on PATH records the folders it is asked to open.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace testsupport;

namespace {

class LogViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::LogLines().clear();
        frame = guitest::MakeMainWindow();
        frame->SetSize(1000, 700);
        logPath = dir / "logs/Quenbar.log";
        std::filesystem::create_directories(dir / "logs");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "empty");
        opened = dir / "opened.txt";
        WriteFile(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n");
        std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir / "bin" + ":" + savedPath).c_str(), 1);
        savedLogPath = wxGetApp().GetLogFilePath();
        wxGetApp().SetLogFilePath(wxString::FromUTF8(logPath));
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        wxGetApp().SetLogFilePath(savedLogPath);
        guitest::DestroyMainWindow(frame);
    }

    static qbrlogLogFileViewer* OpenViewer()
    {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* viewer = dynamic_cast<qbrlogLogFileViewer*>(window); viewer && viewer->IsModal())
                return viewer;
        }
        return nullptr;
    }

    struct Seen {
        bool shown = false;
        bool closed = false; // the modal run ended by the button, not by the test's time limit
        wxString title;
        wxString text;
        wxString folderLabel;
        bool hasOk = false;
    };

    // Chooses Help > Show log file; once the viewer runs modally, `press` (a button id) is clicked.
    Seen ShowAndPress(int press)
    {
        Seen seen;
        bool gaveUp = false;
        std::function<void()> act = [&] {
            qbrlogLogFileViewer* viewer = OpenViewer();
            if (!viewer) {
                wxTheApp->CallAfter(act);
                return;
            }
            seen.shown = true;
            seen.title = viewer->GetTitle();
            for (wxWindow* child : viewer->GetChildren()) {
                if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                    seen.text = text->GetValue();
                if (child->GetId() == qbrlogLogFileViewer::ID_SHOW_FOLDER)
                    seen.folderLabel = child->GetLabel();
                if (child->GetId() == wxID_OK && dynamic_cast<wxButton*>(child))
                    seen.hasOk = true;
            }
            wxWindow* button = viewer->FindWindow(press);
            if (!button)
                return;
            wxCommandEvent click(wxEVT_BUTTON, press);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        };
        wxTheApp->CallAfter(act);
        // A button that does not end the modal run would hold the test here: the limit ends it instead.
        wxTimer limit;
        limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            gaveUp = true;
            if (qbrlogLogFileViewer* viewer = OpenViewer())
                viewer->EndModal(wxID_ABORT);
        });
        limit.StartOnce(int(Scaled(std::chrono::seconds(10)).count()));
        wxCommandEvent menu(wxEVT_MENU, frame->idShowLog);
        frame->GetEventHandler()->ProcessEvent(menu);
        limit.Stop();
        seen.closed = seen.shown && !gaveUp;
        return seen;
    }

    TempDir dir;
    PellwickWXframeMain* frame = nullptr;
    std::string logPath;
    std::string opened;
    std::string savedPath;
    wxString savedLogPath;
};

TEST_F(LogViewer, ShowsTheFileOkClosesAndShowInExplorerOpensItsFolder)
{
    WriteFile(logPath, "12:00:00: first run\n12:00:01: Error: it broke\n");

    const Seen ok = ShowAndPress(wxID_OK);
    ASSERT_TRUE(ok.shown) << "Help > Show log file opened no viewer";
    EXPECT_TRUE(ok.closed) << "OK did not close the viewer";
    EXPECT_EQ(ok.title, "Log file viewer");
    EXPECT_EQ(ok.text, "12:00:00: first run\n12:00:01: Error: it broke\n");
    EXPECT_EQ(ok.folderLabel, "Show in explorer");
    EXPECT_TRUE(ok.hasOk);
    EXPECT_TRUE(guitest::LogContains("Opening log file at " + wxString::FromUTF8(logPath) + " for viewing."));

    const Seen show = ShowAndPress(qbrlogLogFileViewer::ID_SHOW_FOLDER);
    EXPECT_TRUE(show.closed) << "Show in explorer did not close the viewer";
    // The folder is opened by a child of its own; OK, pressed first, opened nothing.
    EXPECT_TRUE(guitest::RunUntil([&] { return FileExists(opened) && !ReadFile(opened).empty(); }))
        << "no folder was opened";
    EXPECT_EQ(ReadFile(opened), dir / "logs\n");
}

// The viewer closes on "Show in explorer" also when no file manager can be started, and says nothing.
TEST_F(LogViewer, ShowInExplorerClosesQuietlyWithoutAFileManager)
{
    WriteFile(logPath, "a line\n");
    setenv("PATH", (dir / "empty").c_str(), 1);
    const Seen show = ShowAndPress(qbrlogLogFileViewer::ID_SHOW_FOLDER);
    ASSERT_TRUE(show.shown);
    EXPECT_TRUE(show.closed);
    for (const wxString& line : guitest::LogLines())
        EXPECT_TRUE(line.StartsWith("Opening log file at ")) << line;
}

// A log file that cannot be read: the toolkit reports it and the text keeps its first content.
TEST_F(LogViewer, UnreadableFileLeavesTheInitialTextAndIsReported)
{
    const Seen ok = ShowAndPress(wxID_OK);
    ASSERT_TRUE(ok.shown);
    EXPECT_TRUE(ok.closed);
    EXPECT_EQ(ok.text, "TUTUT");
    bool reported = false;
    for (const wxString& line : guitest::LogLines())
        reported = reported || (line.Contains(wxString::FromUTF8(logPath)) && !line.StartsWith("Opening log file at "));
    EXPECT_TRUE(reported) << "no failure was logged";
    EXPECT_FALSE(FileExists(opened));
}

} // namespace
