// The OSC page: the port check, the two peer lists, and the running server it restarts and hands
// the new allowed senders to.
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "PreferencesTestSupport.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesOSC.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using prefstest::Click;
using prefstest::Type;

namespace {

// Both texts have to equal a whole log line, since Count compares entire lines with them.
// kNoModule shows that a message passed the sender check and got as far as the search for its
// module; kRefused shows that it was stopped at the sender check.
const wxString kNoModule = "app: ould not execute OSC command '/none_1/x' because no suitable module found";
const wxString kRefused = "app: OSC message from sender which is not in the list of allowed senders";

// One OSC message "/none_1/x" without arguments, from `source` to `destination`:`port`.
void SendFrom(const char* source, int port, const char* destination = "127.0.0.1")
{
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. OSC pads strings with zeros to a multiple of four: the address has 9 characters plus 3
    // zeros, the empty type tag list "," has 1 plus 3, which makes 16.
    std::string bytes("/none_1/x\0\0\0,\0\0\0", 16);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    // Binding the sender sets the source address that the server sees, so one machine can play
    // several peers from the 127.x.x.x range. The source port stays 0, so the system picks a free
    // one.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, destination, &to.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

// Lines of other threads reach the log when the GUI thread flushes it.
bool Logged(const wxString& line)
{
    wxLog::FlushActive();
    return guitest::LogContains(line);
}

int Count(const wxString& line)
{
    wxLog::FlushActive();
    return static_cast<int>(std::count(guitest::LogLines().begin(), guitest::LogLines().end(), line));
}

bool ServerRunning()
{
    PellwickWXApp& app = wxGetApp();
    wxCriticalSectionLocker lock(app.m_criticalSection);
    return app.m_oscServer != nullptr;
}

// The application object outlives a single test, so the fixture keeps its OSC settings, starts
// each test with OSC off, port 8000, one default target and no allowed senders, and puts the old
// values back at the end.
class OscPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        PellwickWXApp& app = wxGetApp();
        frame = guitest::MakeMainWindow();
        saved = {app.m_oscEnabled, app.m_oscPort, app.m_oscTargets, app.m_oscAllowedSenders};
        app.m_oscEnabled = false;
        app.m_oscPort = 8000;
        app.m_oscTargets = {qbrOscTarget{}};
        app.m_oscAllowedSenders.clear();
        wxConfigBase::Get()->DeleteAll();
        guitest::LogLines().clear();
    }
    void TearDown() override
    {
        PellwickWXApp& app = wxGetApp();
        // The server is stopped before the settings change back and before the main window, which
        // receives its messages, is destroyed.
        app.StopOSCServer();
        app.m_oscEnabled = saved.enabled;
        app.m_oscPort = saved.port;
        app.m_oscTargets = saved.targets;
        app.m_oscAllowedSenders = saved.allowed;
        wxConfigBase::Get()->DeleteAll();
        guitest::DestroyMainWindow(frame);
    }

    // Starts the server as the program does when OSC is on, and waits until it listens.
    void StartServer(int port)
    {
        PellwickWXApp& app = wxGetApp();
        app.m_oscEnabled = true;
        app.m_oscPort = port;
        ASSERT_TRUE(app.StartOSCServer());
        // A true result above does not yet mean that the port is open; the log line is the sign
        // waited for, and a message sent earlier could be lost.
        ASSERT_TRUE(guitest::RunUntil([&] { return Logged(wxString::Format("OSC Server started on port %d", port)); }));
    }

    // Sends until the main window's dispatch or the refusal shows in the log.
    bool Reaches(const char* source, int port, const wxString& line, const char* destination = "127.0.0.1")
    {
        // Only lines added from here on count. If the log holds 2 such lines already, the loop
        // ends at the third, so one that was already there proves nothing.
        const int before = Count(line);
        return guitest::RunUntil(
            [&] {
                SendFrom(source, port, destination);
                guitest::RunFor(std::chrono::milliseconds(50));
                return Count(line) > before;
            },
            std::chrono::seconds(10));
    }

    // The order of the fields must follow the braces in SetUp, which fill them by position. Both
    // lists have the same type, so swapping targets and allowed would still compile.
    struct Saved {
        bool enabled;
        int port;
        std::vector<qbrOscTarget> targets;
        std::vector<qbrOscTarget> allowed;
    } saved;
    PellwickWXframeMain* frame = nullptr;
    // Lives as long as the fixture, so the messages of the pages are recorded during SetUp and
    // TearDown too instead of waiting for someone to close them.
    prefstest::RecordedBoxes boxes;
};

preferencesPanelOSC* Page(qbrPreferencesDialog& dialog)
{
    for (size_t i = 0; i < dialog.GetPageCount(); ++i)
        if (auto* page = dynamic_cast<preferencesPanelOSC*>(dialog.GetPageWindow(i)))
            return page;
    return nullptr;
}

// A cell edited as the user does it: the new value goes through the model, which reports the change.
void EditCell(wxDataViewListCtrl* list, int row, int column, const wxVariant& value)
{
    list->SetValue(value, row, column);
}

} // namespace

// Validity and number are checked apart: OSCPortNumber gives a number even for text that is
// refused. "08000" and "8000x" both read as 8000 but are not the exact way to write it; "70000" is
// written correctly but lies above 65535; "99999999999" is held at 2147483647, the largest int,
// and empty text gives 0.
TEST(OscPortText, OnlyTheExactDecimalFormOfAUdpPortPasses)
{
    struct Case {
        const char* text;
        bool valid;
        int number;
    };
    const Case cases[] = {
        {"8000", true, 8000},
        {"1", true, 1},
        {"65535", true, 65535},
        {"0", false, 0},
        {"-1", false, -1},
        {"65536", false, 65536},
        {"70000", false, 70000},
        {"08000", false, 8000},
        {" 8000", false, 8000},
        {"8000 ", false, 8000},
        {"+8000", false, 8000},
        {"8000x", false, 8000},
        {"", false, 0},
        {"abc", false, 0},
        {"-0", false, 0},
        {"99999999999", false, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OSCPortTextValid(c.text), c.valid);
        EXPECT_EQ(OSCPortNumber(c.text), c.number);
    }
}

// Seven senders and two targets are set against five rows in each list. Senders past the fifth are
// not shown, while the target list is filled up with rows that have an empty host and no tick.
TEST_F(OscPage, ShowsTheLiveSettingsInFiveRowsEach)
{
    PellwickWXApp& app = wxGetApp();
    app.m_oscEnabled = true;
    app.m_oscPort = 9001;
    app.m_oscTargets = {{"localhost", 8001, true}, {"10.0.0.9", 9999, false}};
    for (int i = 0; i < 7; ++i)
        app.m_oscAllowedSenders.push_back({wxString::Format("127.0.0.%d", i + 1), 0, i % 2 == 0});
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelOSC* page = Page(dialog);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->enableCheck->GetValue());
        EXPECT_EQ(page->portText->GetValue(), "9001");
        ASSERT_EQ(page->allowedList->GetItemCount(), 5);
        ASSERT_EQ(page->targetList->GetItemCount(), 5);
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(page->allowedList->GetTextValue(row, 1), wxString::Format("127.0.0.%d", row + 1));
            EXPECT_EQ(page->allowedList->GetToggleValue(row, 0), row % 2 == 0);
        }
        EXPECT_EQ(page->targetList->GetTextValue(0, 1), "localhost");
        EXPECT_EQ(page->targetList->GetTextValue(0, 2), "8001");
        EXPECT_TRUE(page->targetList->GetToggleValue(0, 0));
        EXPECT_EQ(page->targetList->GetTextValue(1, 2), "9999");
        EXPECT_FALSE(page->targetList->GetToggleValue(1, 0));
        EXPECT_EQ(page->targetList->GetTextValue(2, 1), "");
        EXPECT_FALSE(page->targetList->GetToggleValue(2, 0));
        // Filling the lists and fields while the page is built must not count as a change, or a
        // plain OK would apply the page.
        EXPECT_FALSE(page->IsModified());
        Click(&dialog, wxID_CANCEL);
    });
}

// Each case edits row 0 of a newly opened dialog and ends with Cancel, so the mark or value of one
// case cannot carry over to the next. In the allowed list that row is a blank one; in the target
// list it holds the default target.
TEST_F(OscPage, ACellEditOrATickMarksThePage)
{
    struct Case {
        const char* name;
        bool targets;
        int column;
        wxVariant value;
    };
    const Case cases[] = {
        {"allowed host", false, 1, wxVariant(wxString("127.0.0.2"))},
        {"allowed tick", false, 0, wxVariant(true)},
        {"target host", true, 1, wxVariant(wxString("127.0.0.3"))},
        {"target port", true, 2, wxVariant(wxString("9000"))},
        {"target untick", true, 0, wxVariant(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            preferencesPanelOSC* page = Page(dialog);
            EditCell(c.targets ? page->targetList : page->allowedList, 0, c.column, c.value);
            EXPECT_TRUE(page->IsModified());
            Click(&dialog, wxID_CANCEL);
        });
    }
}

// Of the five sender rows, row 1 goes and rows 0, 2, 3 and 4 stay, which leaves 4; the sixth and
// seventh entry are not among them. Of the targets, rows 1 and 2 lack a part and go, which leaves
// rows 0, 3 and 4.
TEST_F(OscPage, ApplyKeepsTheRowsThatHoldAHostAndAPort)
{
    PellwickWXApp& app = wxGetApp();
    for (int i = 0; i < 7; ++i)
        app.m_oscAllowedSenders.push_back({wxString::Format("127.0.0.%d", i + 1), 0, true});
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelOSC* page = Page(dialog);
        wxDataViewListCtrl* allowed = page->allowedList;
        EditCell(allowed, 1, 1, wxString());     // an empty host is dropped
        EditCell(allowed, 2, 1, wxString("  ")); // blanks are a host
        EditCell(allowed, 3, 0, false);
        wxDataViewListCtrl* targets = page->targetList;
        EditCell(targets, 1, 1, wxString("10.0.0.1")); // no port: dropped
        EditCell(targets, 2, 2, wxString("9000"));     // no host: dropped
        EditCell(targets, 3, 1, wxString("host-a"));
        EditCell(targets, 3, 2, wxString("letters")); // gives port 0 and stays
        EditCell(targets, 4, 0, true);
        EditCell(targets, 4, 1, wxString("host-b"));
        EditCell(targets, 4, 2, wxString("9002"));
        Click(&dialog, wxID_OK);
    });
    ASSERT_EQ(app.m_oscAllowedSenders.size(), 4u);
    const char* hosts[] = {"127.0.0.1", "  ", "127.0.0.4", "127.0.0.5"};
    const bool active[] = {true, true, false, true};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(app.m_oscAllowedSenders[i].host, hosts[i]);
        EXPECT_EQ(app.m_oscAllowedSenders[i].active, active[i]);
    }
    ASSERT_EQ(app.m_oscTargets.size(), 3u);
    EXPECT_EQ(app.m_oscTargets[0].host, "localhost");
    EXPECT_EQ(app.m_oscTargets[0].port, 8001);
    EXPECT_EQ(app.m_oscTargets[1].host, "host-a");
    EXPECT_EQ(app.m_oscTargets[1].port, 0);
    EXPECT_FALSE(app.m_oscTargets[1].active);
    EXPECT_EQ(app.m_oscTargets[2].host, "host-b");
    EXPECT_EQ(app.m_oscTargets[2].port, 9002);
    EXPECT_TRUE(app.m_oscTargets[2].active);
}

// The first OK brings the message and leaves the dialog open, and it also clears the page's mark.
// The second OK therefore does not check the port again, so exactly one box is recorded for each
// text.
TEST_F(OscPage, AnInvalidPortIsRefusedAndKeepsTheDialogOpen)
{
    PellwickWXApp& app = wxGetApp();
    for (const char* text : {"08000", " 8000", "8000 ", "+8000", "8000x", "", "-1", "0", "70000"}) {
        SCOPED_TRACE(text);
        boxes.boxes.clear();
        app.m_oscEnabled = true;
        app.m_oscPort = 8000;
        bool open = false;
        const auto opening = prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            preferencesPanelOSC* page = Page(dialog);
            Type(page->portText, text);
            prefstest::Tick(page->enableCheck, false);
            Click(&dialog, wxID_OK);
            open = dialog.IsModal();
            // No longer marked: a second OK closes.
            Click(&dialog, wxID_OK);
        });
        EXPECT_TRUE(open);
        EXPECT_FALSE(opening.leftOpen);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].first, "OSC server port invalid!");
        EXPECT_EQ(boxes.boxes[0].second, "Message");
        EXPECT_EQ(app.m_oscPort, 8000);
        // The switch is taken even so; port and switch are not stored.
        EXPECT_FALSE(app.m_oscEnabled);
        EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/osc_port"));
        EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/osc_enable"));
    }
}

TEST_F(OscPage, OkWithoutChangesNeitherWritesNorRestarts)
{
    const int port = testsupport::FreeUdpPort();
    StartServer(port);
    guitest::LogLines().clear();
    OSCServerThread* server = wxGetApp().m_oscServer;
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) { Click(&dialog, wxID_OK); });
    guitest::RunFor(std::chrono::milliseconds(100));
    wxLog::FlushActive();
    // A restart on the same port would not show in m_oscPort; it would show here as another thread
    // object or, below, as new log lines.
    EXPECT_EQ(wxGetApp().m_oscServer, server);
    EXPECT_TRUE(guitest::LogLines().empty()) << guitest::LogLines().front();
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/osc_port"));
}

TEST_F(OscPage, OkOnANewPortMovesTheServerThere)
{
    const int port = testsupport::FreeUdpPort();
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelOSC* page = Page(dialog);
        prefstest::Tick(page->enableCheck, true);
        Type(page->portText, wxString::Format("%d", port));
        Click(&dialog, wxID_OK);
    });
    EXPECT_EQ(wxGetApp().m_oscPort, port);
    // The fallback values 0 and false differ from what is expected, so a missing entry fails the
    // test too.
    EXPECT_EQ(wxConfigBase::Get()->ReadLong("/osc_port", 0), port);
    EXPECT_TRUE(wxConfigBase::Get()->ReadBool("/osc_enable", false));
    ASSERT_TRUE(ServerRunning());
    ASSERT_TRUE(guitest::RunUntil([&] { return Logged(wxString::Format("OSC Server started on port %d", port)); }));
    // A datagram may be lost on a busy machine: sent again until the main window has it.
    EXPECT_TRUE(guitest::RunUntil(
        [&] {
            // The message comes from a separate program here instead of SendFrom. The allowed list
            // is empty, and a message from this computer is let through; since no module answers
            // to none_1, it ends in the kNoModule line.
            const testsupport::ProcessResult sent =
                testsupport::RunProcess({"oscsend", "127.0.0.1", std::to_string(port), "/none_1/x"});
            EXPECT_EQ(sent.exitCode, 0) << sent.err;
            return guitest::RunUntil([] { return Logged(kNoModule); }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(10)));
}

TEST_F(OscPage, SwitchingOscOffStopsTheServer)
{
    const int port = testsupport::FreeUdpPort();
    StartServer(port);
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        prefstest::Tick(Page(dialog)->enableCheck, false);
        Click(&dialog, wxID_OK);
    });
    EXPECT_FALSE(ServerRunning());
    EXPECT_FALSE(wxGetApp().m_oscEnabled);
    EXPECT_FALSE(wxConfigBase::Get()->ReadBool("/osc_enable", true));
}

// Shows that the list reaches the running server whether or not the port is accepted. With "08000"
// the page refuses and the dialog stays open until OpenPreferences cancels it, yet the unticked
// row is in force and the server goes on at its old port.
TEST_F(OscPage, AnUntickedSenderIsRefusedFromItsNextMessage)
{
    struct Case {
        const char* name;
        const char* portText; // empty: the port stays
    };
    const Case cases[] = {{"valid port", ""}, {"invalid port", "08000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PellwickWXApp& app = wxGetApp();
        app.m_oscAllowedSenders = {{"127.0.0.2", 0, true}};
        const int port = testsupport::FreeUdpPort();
        StartServer(port);
        // First proves that the sender is heard, so that the later refusal can be put down to the
        // tick.
        ASSERT_TRUE(Reaches("127.0.0.2", port, kNoModule));

        prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
            preferencesPanelOSC* page = Page(dialog);
            EditCell(page->allowedList, 0, 0, false);
            if (*c.portText)
                Type(page->portText, c.portText);
            Click(&dialog, wxID_OK);
        });
        EXPECT_TRUE(ServerRunning());
        EXPECT_TRUE(Reaches("127.0.0.2", port, kRefused));
        ASSERT_EQ(app.m_oscAllowedSenders.size(), 1u);
        EXPECT_FALSE(app.m_oscAllowedSenders[0].active);
        app.StopOSCServer();
        guitest::LogLines().clear();
    }
}

TEST_F(OscPage, ASenderListedWhileOnlyThisComputerWasHeardIsHeardAtOnce)
{
    // With an empty list the server listens on 127.0.0.1 alone; a listed sender must reach it
    // on any address, without waiting for the next restart.
    const int port = testsupport::FreeUdpPort();
    StartServer(port);
    prefstest::OpenPreferences([&](qbrPreferencesDialog& dialog) {
        preferencesPanelOSC* page = Page(dialog);
        EditCell(page->allowedList, 0, 1, wxString("127.0.0.2"));
        EditCell(page->allowedList, 0, 0, true);
        Type(page->portText, "bad"); // no restart: the running server takes the list
        Click(&dialog, wxID_OK);
    });
    EXPECT_TRUE(Reaches("127.0.0.2", port, kNoModule, "127.0.0.3"));
}
