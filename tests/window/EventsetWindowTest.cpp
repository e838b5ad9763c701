// The main window's eventset commands with a real window: load, save, close and the File menu.
#include "show/Eventset.h"
#include "show/EventsetLock.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/infobar.h>
#include <wx/menu.h>
#include <wx/wxsqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <csignal>
#include <unistd.h>

using namespace guitest;
using namespace testsupport;

namespace {

wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}
std::vector<wxString> ModuleKeys()
{
    std::vector<wxString> keys;
    for (QuenbarModule* module : wxGetApp().GetModulesByType(wxString()))
        keys.push_back(module->GetKey());
    return keys;
}

// Whether a log line holds `text`; all lines as one text, for failure output.
bool LogMentions(const wxString& text)
{
    for (const wxString& line : LogLines())
        if (line.Find(text) != wxNOT_FOUND)
            return true;
    return false;
}
std::string LogText()
{
    std::string text;
    for (const wxString& line : LogLines())
        text += line.utf8_string() + "\n";
    return text;
}

class EventsetWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = MakeMainWindow(&m_messages);
        m_frame->chooseFile = [this](const wxString&, const wxString&, const wxString&, const wxString&, bool) {
            return m_chosen;
        };
        m_frame->askYesNo = [](const wxString&, const wxString&) { return true; };
        // Modules of these types exist; the others are "not built yet".
        m_frame->createModule = [this](const wxString& type, wxWindow* parent, int instance) -> QuenbarModule* {
            if (type == "boom")
                throw std::runtime_error("module failed");
            if (!m_creatable.count(type))
                return nullptr;
            return new RecordingModule(parent, type, instance);
        };
        m_file = CreateEventsetFile(U(m_dir / "show")).utf8_string();
        LogLines().clear();
    }

    void TearDown() override
    {
        // A test whose window closed itself has nothing left to close.
        if (m_frame)
            m_frame->closeEventset();
        DestroyMainWindow(m_frame);
        EXPECT_TRUE(wxGetApp().GetModulesByType(wxString()).empty());
    }

    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        m_frame->OnMenu(event);
    }

    // Lets a close that the window carried out itself finish; the window is gone afterwards.
    bool WindowClosesItself()
    {
        const bool gone = RunUntil([] { return wxGetApp().GetMainWindow() == nullptr; });
        if (gone)
            m_frame = nullptr;
        return gone;
    }

    TempDir m_dir;
    std::string m_file;
    PellwickWXframeMain* m_frame = nullptr;
    std::vector<RecordedMessage> m_messages;
    wxString m_chosen;
    std::set<wxString> m_creatable = {"pplayer", "clock"};
};

} // namespace

TEST_F(EventsetWindow, AMissingFileIsReportedAndNothingIsOpen)
{
    // Missing itself, or below a file that is no folder.
    for (const wxString& missing : {U(m_dir / "missing.eventset"), U(m_file + "/inside.eventset")}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(m_frame->LoadEventset(missing));
        EXPECT_TRUE(LogContains("File " + missing + " not found."));
        EXPECT_FALSE(m_frame->eventsetLoaded);
        EXPECT_FALSE(wxGetApp().m_eventsetDatabase.IsOpen());
        EXPECT_TRUE(wxGetApp().m_eventsetFile.empty());
        EXPECT_EQ(m_frame->GetTitle(), "Quenbar | no eventset file loaded");
        EXPECT_FALSE(m_frame->itemAddModule->IsEnabled());
    }
}

TEST_F(EventsetWindow, LoadCloseRoundTripKeepsRowsOfModulesThatCannotBeCreated)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_TRUE(m_frame->eventsetLoaded);
    EXPECT_EQ(m_frame->GetTitle(), "Quenbar | show.eventset");
    EXPECT_TRUE(m_frame->itemAddModule->IsEnabled());
    EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(m_frame->idSaveEventsetAs));
    EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));
    EXPECT_TRUE(LogContains("Could not load module caster_1!"));
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetPlaylists().size(), 1u);
    EXPECT_EQ(app.GetPlaylists()[0]->name, "Default playlist");
    ASSERT_EQ(app.GetNotes().size(), 1u);

    // A playlist and a note with quotes, and a module title with one.
    auto* playlist = new qbrPlaylist;
    playlist->name = "Rock 'n' Roll";
    wxString errors;
    playlist->tracks.push_back(new qbrAudioTrack(U(m_dir / "music/a.wav"), "A", &errors, false));
    app.GetPlaylists().push_back(playlist);
    app.GetNotes()[0].text = "it's \"noted\"";
    app.GetModulesByType("clock")[0]->SetTitle("Big 'clock'");

    const size_t liveTracks = LiveAudioTracks().size();
    m_frame->closeEventset();
    EXPECT_FALSE(m_frame->eventsetLoaded);
    EXPECT_TRUE(ModuleKeys().empty());
    EXPECT_TRUE(app.GetPlaylists().empty());
    EXPECT_EQ(LiveAudioTracks().size(), liveTracks - 1);
    EXPECT_FALSE(app.m_eventsetDatabase.IsOpen());
    EXPECT_TRUE(app.m_eventsetFile.empty());
    EXPECT_FALSE(m_frame->itemAddModule->IsEnabled());

    EXPECT_EQ(Sqlite(m_file, "SELECT type, path, quote(title) FROM modules;"),
              "clock|1|'Big ''clock'''\npplayer|1|'List player'\ntalkover|1|NULL\nstopallsounds|1|NULL\n"
              "caster|1|NULL\nradio|1|NULL\njplayer|1|NULL\n");
    EXPECT_EQ(Sqlite(m_file, "SELECT groupname FROM jinglegroups ORDER BY groupname;"
                             "SELECT path FROM jingles;"
                             "SELECT name, value FROM variables WHERE module='notepad';"
                             "SELECT count(*) FROM variables WHERE name='layout' AND module IS NULL;"),
              "Default playlist\nRock 'n' Roll\nmusic/a.wav\nA note|it's \"noted\"\n1\n");

    // Closing again finds nothing to do.
    m_frame->closeEventset();
    EXPECT_FALSE(m_frame->eventsetLoaded);
}

TEST_F(EventsetWindow, AFailedLoadLeavesNothingBehindAndTheNextLoadWorks)
{
    Sqlite(m_file, "INSERT INTO jinglegroups (type, groupname) VALUES ('pplayer', 'From the broken file');"
                   "INSERT INTO modules (type, path) VALUES ('boom', '1');");
    EXPECT_FALSE(m_frame->LoadEventset(U(m_file)));
    EXPECT_TRUE(LogContains(DamagedEventsetMessage(U(m_file))));
    EXPECT_TRUE(ModuleKeys().empty());
    EXPECT_TRUE(wxGetApp().GetPlaylists().empty());
    EXPECT_TRUE(wxGetApp().GetNotes().empty());
    EXPECT_FALSE(wxGetApp().m_eventsetDatabase.IsOpen());
    EXPECT_EQ(m_frame->GetTitle(), "Quenbar | no eventset file loaded");

    const std::string other = CreateEventsetFile(U(m_dir / "other")).utf8_string();
    ASSERT_TRUE(m_frame->LoadEventset(U(other)));
    ASSERT_EQ(wxGetApp().GetPlaylists().size(), 1u);
    EXPECT_EQ(wxGetApp().GetPlaylists()[0]->name, "Default playlist");
    EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));
}

TEST_F(EventsetWindow, DamagedAndNewerFilesAreRefused)
{
    const std::string damaged = m_dir / "damaged.eventset";
    WriteFile(damaged, std::string(2048, 'x'));
    EXPECT_FALSE(m_frame->LoadEventset(U(damaged)));
    // The database's reason follows the text.
    EXPECT_TRUE(LogContains(DamagedEventsetMessage(U(damaged)) + "file is not a database"));
    EXPECT_EQ(ReadFile(damaged), std::string(2048, 'x'));

    Sqlite(m_file, "UPDATE variables SET value='18' WHERE name='db_version';");
    EXPECT_FALSE(m_frame->LoadEventset(U(m_file)));
    EXPECT_TRUE(LogContains("File 'show.eventset' is not compatible with your program version!"));
    EXPECT_FALSE(m_frame->eventsetLoaded);
    EXPECT_TRUE(ModuleKeys().empty());
}

// A show at a path of any length the system opens loads, saves and is the one to open next time; one the
// system cannot open is named with the reason, not called damaged, and stays the one to open next time.
TEST_F(EventsetWindow, AShowAtALongPathOpensAndOneTheSystemCannotOpenIsNamedWithTheReason)
{
    const std::string longPath = EventsetPathOfLength(m_dir.path(), 3865);
    ASSERT_EQ(CreateEventsetFile(U(longPath)), U(longPath));
    ASSERT_TRUE(m_frame->LoadEventset(U(longPath))) << LogText();
    EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + longPath + "\n"), std::string::npos);
    wxGetApp().GetNotes()[0].title = "Kept";
    EXPECT_TRUE(m_frame->closeEventset());
    {
        wxSQLite3Database db;
        OpenEventsetDatabase(db, U(longPath));
        EXPECT_EQ(db.ExecuteQuery("SELECT name FROM variables WHERE module='notepad';").GetAsString(0), "Kept");
    }

    TempDir other;
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a path longer than the system takes", EventsetPathOfLength(other.path(), 4200)},
        {"a name longer than a folder holds", other / (std::string(300, 'n') + ".eventset")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines().clear();
        EXPECT_FALSE(m_frame->LoadEventset(U(c.path)));
        EXPECT_TRUE(LogContains("The eventset file " + U(c.path) + " cannot be opened: File name too long."))
            << LogText();
        EXPECT_FALSE(LogMentions("possibly damaged"));
        EXPECT_FALSE(LogMentions("not found"));
        EXPECT_FALSE(m_frame->eventsetLoaded);
        EXPECT_FALSE(wxGetApp().m_eventsetDatabase.IsOpen());
    }

    EXPECT_TRUE(m_frame->Close(true));
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + cases[1].path + "\n"), std::string::npos);
}

TEST_F(EventsetWindow, ASaveThatFailsOnClosingKeepsTheShowOpenUnlessTheCloseCannotBeRefused)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxGetApp().GetNotes()[0].title = "boom";
    Sqlite(m_file, "CREATE TRIGGER refuse BEFORE INSERT ON variables WHEN NEW.name='boom' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    const std::string before = Sqlite(m_file, ".dump");
    const TempDir other;
    const std::string otherFile = CreateEventsetFile(U(other / "other")).utf8_string();

    // Every close that may be refused stops there: the show stays, so that it can be saved elsewhere.
    const struct {
        const char* name;
        std::function<void()> close;
    } refusable[] = {
        {"close", [&] { EXPECT_FALSE(m_frame->closeEventset()); }},
        {"open", [&] {
             m_chosen = U(otherFile);
             Menu(m_frame->idOpenEventset);
         }},
        {"create new", [&] {
             m_chosen = U(other / "new");
             Menu(m_frame->idNewEventset);
         }},
        {"window close", [&] { EXPECT_FALSE(m_frame->Close(false)); }},
    };
    for (const auto& c : refusable) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        c.close();
        EXPECT_EQ(Sqlite(m_file, ".dump"), before);
        ASSERT_FALSE(m_messages.empty());
        EXPECT_EQ(m_messages.back().caption, "Error");
        EXPECT_NE(m_messages.back().text.Find("refused by test"), wxNOT_FOUND);
        EXPECT_TRUE(m_frame->eventsetLoaded);
        EXPECT_EQ(wxGetApp().m_eventsetFile, U(m_file));
        EXPECT_TRUE(wxGetApp().m_eventsetDatabase.IsOpen());
        EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));
        ASSERT_EQ(wxGetApp().GetNotes().size(), 1u);
        EXPECT_EQ(wxGetApp().GetNotes()[0].title, "boom");
        EXPECT_TRUE(m_frame->itemAddModule->IsEnabled());
        EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(m_frame->idSaveEventsetAs));
        // The information bar says why, above the modules.
        EXPECT_TRUE(m_frame->infoBar->IsShown());
        EXPECT_LE(m_frame->infoBar->GetRect().GetBottom(), m_frame->modulePanel->GetRect().GetTop());
    }
    EXPECT_EQ(Sqlite(otherFile, "SELECT count(*) FROM variables WHERE name='layout';"), "0\n") << "never loaded";

    // A close that cannot be refused (a termination signal) ends as before: nothing written, and the log says so.
    EXPECT_TRUE(m_frame->Close(true));
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);
    EXPECT_TRUE(LogContains("main::closeEventset: the changes to " + U(m_file) + " were not saved"));
    EXPECT_TRUE(ModuleKeys().empty());
}

// A show that cannot be saved while it closes: the user is told why, in a box and in the information bar,
// and chooses: save it as another file (the close goes on), close it without saving, or cancel (above).
TEST_F(EventsetWindow, AShowThatCannotBeSavedIsSavedElsewhereOrClosedWithoutSavingAsTheUserChooses)
{
    using Choice = PellwickWXframeMain::UnsavedShowChoice;
    Sqlite(m_file, "CREATE TRIGGER refuse BEFORE INSERT ON variables WHEN NEW.name='boom' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    const std::string before = Sqlite(m_file, ".dump");
    const TempDir other;
    struct Answer {
        Choice choice;
        std::string file; // chosen for "save as"; empty: the file selector cancelled
    };
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::string savedInto; // empty: closed without saving
    } cases[] = {
        {"saved as another file", {{Choice::SaveAs, other / "elsewhere"}}, other / "elsewhere.eventset"},
        {"save as given up, then closed without saving", {{Choice::SaveAs, ""}, {Choice::CloseWithoutSaving, ""}}, ""},
        {"saved as a file that cannot be made, then as one that can",
         {{Choice::SaveAs, other / "no/such/folder/show"}, {Choice::SaveAs, other / "second"}},
         other / "second.eventset"},
    };
    const wxString unsavable = "main::saveEventset: Changes to this eventset cannot be saved into " + U(m_file) +
                               ": refused by test. Use \"Save eventset as\" to keep them.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
        wxGetApp().GetNotes()[0].title = "boom";
        LogLines().clear();
        m_messages.clear();
        size_t asked = 0;
        m_frame->askUnsavedShow = [&](const wxString& text, const wxString& caption) {
            EXPECT_EQ(caption, "Error");
            EXPECT_NE(text.Find("refused by test"), wxNOT_FOUND) << text;
            EXPECT_TRUE(LogContains(unsavable)) << "told at the first failing save";
            EXPECT_TRUE(m_frame->infoBar->IsShown());
            if (asked >= c.answers.size())
                return Choice::Cancel;
            m_chosen = U(c.answers[asked].file);
            return c.answers[asked++].choice;
        };
        EXPECT_TRUE(m_frame->closeEventset());
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_FALSE(m_frame->eventsetLoaded);
        EXPECT_TRUE(ModuleKeys().empty());
        EXPECT_TRUE(wxGetApp().m_eventsetFile.empty());
        EXPECT_FALSE(m_frame->infoBar->IsShown()) << "nothing is said about a show that is closed";
        EXPECT_EQ(Sqlite(m_file, ".dump"), before);
        if (c.savedInto.empty()) {
            EXPECT_TRUE(
                LogContains("main::closeEventset: the changes to " + U(m_file) + " were not saved, as the user chose"));
        } else {
            EXPECT_EQ(Sqlite(c.savedInto, "SELECT name FROM variables WHERE module='notepad';"), "boom\n");
            EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + c.savedInto + "\n"), std::string::npos);
        }
    }

    // Quitting: the show saved elsewhere, the window closes.
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxGetApp().GetNotes()[0].title = "boom";
    m_frame->askUnsavedShow = [&](const wxString&, const wxString&) {
        m_chosen = U(other / "at-quit");
        return Choice::SaveAs;
    };
    m_frame->Close(false);
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);
    EXPECT_EQ(Sqlite(other / "at-quit.eventset", "SELECT name FROM variables WHERE module='notepad';"), "boom\n");
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + (other / "at-quit.eventset") + "\n"),
              std::string::npos);
}

TEST_F(EventsetWindow, TheLastEventsetIsRememberedOnceItHasLoadedAndOnlyThen)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + m_file + "\n"), std::string::npos);
    m_frame->closeEventset();

    const std::string damaged = m_dir / "damaged.eventset";
    WriteFile(damaged, std::string(2048, 'x'));
    EXPECT_FALSE(m_frame->LoadEventset(U(damaged)));
    EXPECT_FALSE(m_frame->LoadEventset(U(m_dir / "missing.eventset")));
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + m_file + "\n"), std::string::npos);
}

TEST_F(EventsetWindow, CreateNewRefusesTheOpenFileEvenWithoutItsExtension)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    const std::string before = Sqlite(m_file, ".dump");
    m_chosen = U(m_dir / "show");
    Menu(m_frame->idNewEventset);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Not allowed!");
    EXPECT_EQ(m_messages[0].text, "You cannot overwrite the actually opened eventset file!");
    EXPECT_FALSE(FileExists(m_file + ".old"));
    EXPECT_TRUE(m_frame->eventsetLoaded);
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(m_file));
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);

    // Another name creates, closes (saving) and loads the new file.
    m_chosen = U(m_dir / "next");
    Menu(m_frame->idNewEventset);
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(m_dir / "next.eventset"));
    EXPECT_TRUE(m_frame->eventsetLoaded);
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM variables WHERE name='layout';"), "1\n");
}

TEST_F(EventsetWindow, SaveAsWritesTheShowIntoTheNewFileAndKeepsWorkingOnIt)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxGetApp().GetPlaylists()[0]->name = "Renamed";
    m_chosen = U(m_dir / "copy");
    Menu(m_frame->idSaveEventsetAs);
    const std::string copy = m_dir / "copy.eventset";
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(copy));
    EXPECT_EQ(m_frame->GetTitle(), "Quenbar | copy.eventset");
    EXPECT_EQ(Sqlite(copy, "SELECT groupname FROM jinglegroups;"), "Renamed\n");
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM jinglegroups;"), "0\n");
    EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));

    // Onto the open file itself: saved in place, the state on disk kept as ".old".
    wxGetApp().GetPlaylists()[0]->name = "Again";
    m_chosen = U(copy);
    Menu(m_frame->idSaveEventsetAs);
    EXPECT_EQ(Sqlite(copy, "SELECT groupname FROM jinglegroups;"), "Again\n");
    EXPECT_EQ(Sqlite(copy + ".old", "SELECT groupname FROM jinglegroups;"), "Renamed\n");
}

// The show saved under a new name is the one to open next time at once, not only after a clean exit; a
// save into the new file that fails leaves the file it came from as the one to open.
TEST_F(EventsetWindow, SaveAsMakesTheNewFileTheOneToOpenNextTimeOnceItIsSaved)
{
    // A module whose save fails while `refuse` is set. It lives on until the fixture closes the show (and saves).
    struct RefusingModule : RecordingModule {
        RefusingModule(wxWindow* parent, const wxString& type, int instance, std::shared_ptr<const bool> refuse)
            : RecordingModule(parent, type, instance), m_refuse(std::move(refuse))
        {
        }
        bool SaveSettings(bool deleteOnly) override
        {
            if (*m_refuse)
                throw std::runtime_error("refused by test");
            return RecordingModule::SaveSettings(deleteOnly);
        }
        std::shared_ptr<const bool> m_refuse;
    };
    const auto refusing = std::make_shared<bool>(false);
    bool& refuse = *refusing;
    m_frame->createModule = [this, refusing](const wxString& type, wxWindow* parent, int instance) -> QuenbarModule* {
        if (type == "clock")
            return new RefusingModule(parent, type, instance, refusing);
        return m_creatable.count(type) ? new RecordingModule(parent, type, instance) : nullptr;
    };
    const auto remembered = [] {
        const std::string config = ReadFile(ConfigPath().utf8_string());
        const size_t at = config.find("lastset=");
        return at == std::string::npos ? std::string() : config.substr(at + 8, config.find('\n', at) - at - 8);
    };
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_EQ(remembered(), m_file);

    m_chosen = U(m_dir / "copy");
    Menu(m_frame->idSaveEventsetAs);
    ASSERT_EQ(wxGetApp().m_eventsetFile, U(m_dir / "copy.eventset"));
    EXPECT_EQ(remembered(), m_dir / "copy.eventset");

    refuse = true;
    m_messages.clear();
    m_chosen = U(m_dir / "third");
    Menu(m_frame->idSaveEventsetAs);
    // A save as that fails leaves the show in the file it came from, and no file of the new name.
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(m_dir / "copy.eventset"));
    EXPECT_FALSE(FileExists(m_dir / "third.eventset"));
    ASSERT_FALSE(m_messages.empty());
    EXPECT_NE(m_messages.back().text.Find("refused by test"), wxNOT_FOUND);
    EXPECT_EQ(remembered(), m_dir / "copy.eventset");
    refuse = false;
}

// A show whose folder was removed or renamed while it was open says so when it cannot be saved: it is
// not called read-only.
TEST_F(EventsetWindow, AShowWhoseFolderIsGoneSaysSoWhenItCannotBeSaved)
{
    using Choice = PellwickWXframeMain::UnsavedShowChoice;
    for (const auto& c : WaysAFolderGoes()) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string folder = dir / "shows";
        std::filesystem::create_directories(folder);
        const std::string file = CreateEventsetFile(U(folder + "/show")).utf8_string();
        ASSERT_TRUE(m_frame->LoadEventset(U(file)));
        EXPECT_FALSE(m_frame->infoBar->IsShown());
        c.remove(folder);
        LogLines().clear();
        m_messages.clear();
        m_frame->askUnsavedShow = [&](const wxString& text, const wxString&) {
            m_messages.push_back({text, "asked"});
            return Choice::CloseWithoutSaving;
        };
        EXPECT_TRUE(m_frame->closeEventset());
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_NE(m_messages[0].text.Find("\nits folder no longer exists ("), wxNOT_FOUND) << m_messages[0].text;
        EXPECT_EQ(m_messages[0].text.Find("read-only"), wxNOT_FOUND) << m_messages[0].text;
        EXPECT_TRUE(LogMentions("main::saveEventset: Changes to this eventset cannot be saved into " + U(file) +
                                ": its folder no longer exists ("))
            << LogText();
        EXPECT_FALSE(m_frame->eventsetLoaded);
    }
}

TEST_F(EventsetWindow, SaveWithAllAudioFilesCopiesThemBesideTheNewFile)
{
    WriteFile(m_dir / "music/one.wav", "one");
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxString errors;
    wxGetApp().GetPlaylists()[0]->name = "../Party";
    wxGetApp().GetPlaylists()[0]->tracks.push_back(new qbrAudioTrack(U(m_dir / "music/one.wav"), "", &errors, false));
    TempDir target;
    m_chosen = U(target / "moved");
    Menu(m_frame->idSaveEventsetWithFiles);
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(target / "moved.eventset"));
    EXPECT_TRUE(m_frame->eventsetLoaded);
    EXPECT_EQ(ReadFile(target / "paylists/.._Party/one.wav"), "one");
    EXPECT_EQ(Sqlite(target / "moved.eventset", "SELECT path FROM jingles;"), "paylists/.._Party/one.wav\n");
    ASSERT_EQ(wxGetApp().GetPlaylists().size(), 1u);
    EXPECT_EQ(wxGetApp().GetPlaylists()[0]->tracks[0]->path, U(target / "paylists/.._Party/one.wav"));
}

TEST_F(EventsetWindow, QuittingAsksFirst)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    m_frame->askYesNo = [](const wxString& text, const wxString& caption) {
        EXPECT_EQ(text, "Do you really want to quit application?");
        EXPECT_EQ(caption, "Really?");
        return false;
    };
    EXPECT_FALSE(m_frame->Close(false));
    EXPECT_TRUE(m_frame->eventsetLoaded);
    EXPECT_TRUE(wxGetApp().m_eventsetDatabase.IsOpen());
}

TEST_F(EventsetWindow, MixerAndCollectorAreAlwaysAddedOnlyTheCollectorIsStored)
{
    m_creatable = {"pplayer", "mixer", "metacollector"};
    Sqlite(m_file, "INSERT INTO modules (type, path, title) VALUES ('mixer', '7', 'Old mixer');"
                   "INSERT INTO modules (type, path, title) VALUES ('metacollector', '7', 'Old collector');");
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetModulesByType("mixer").size(), 1u);
    ASSERT_EQ(app.GetModulesByType("metacollector").size(), 1u);
    QuenbarModule* mixer = app.GetModulesByType("mixer")[0];
    EXPECT_EQ(mixer->GetKey(), "mixer_1");
    EXPECT_EQ(mixer->removeMenuId, -1);
    EXPECT_EQ(m_frame->menuDisplay->FindItem(mixer->displayMenuId)->GetItemLabel(), "mixer\tALT+M");
    EXPECT_EQ(app.GetModulesByType("metacollector")[0]->removeMenuId, -1);

    LogLines().clear();
    m_frame->closeEventset();
    std::vector<wxString> destroyed;
    for (const wxString& line : LogLines())
        if (line.StartsWith("main::closeEventset: Detach and destroy module "))
            destroyed.push_back(line.AfterLast(' '));
    ASSERT_EQ(destroyed.size(), 3u);
    EXPECT_EQ(destroyed[0], "mixer_1");
    EXPECT_EQ(Sqlite(m_file, "SELECT type, path FROM modules WHERE type IN ('pplayer', 'mixer', 'metacollector');"),
              "pplayer|1\nmetacollector|1\n");
}

TEST_F(EventsetWindow, SavingWithNoEventsetOpenWritesNothing)
{
    EXPECT_TRUE(m_frame->saveEventset());
    m_frame->closeEventset();
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(m_frame->eventsetLoaded);
}

TEST_F(EventsetWindow, AForcedCloseDuringALoadStopsItSavesNothingAndThenCloses)
{
    // Three playlists of tracks and a module list; the close arrives while the modules are built.
    std::string rows;
    for (int p = 0; p < 3; ++p) {
        rows += "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'P" + std::to_string(p) + "', -1);";
        for (int t = 0; t < 40; ++t)
            rows += "INSERT INTO jingles (type, grouping, grouppos, path) VALUES ('pplayer', 'P" + std::to_string(p) +
                    "', " + std::to_string(t) + ", 'missing/" + std::to_string(t) + ".wav');";
    }
    Sqlite(m_file, rows);
    const std::string before = Sqlite(m_file, ".dump");
    int built = 0;
    m_frame->createModule = [&](const wxString& type, wxWindow* parent, int instance) -> QuenbarModule* {
        if (++built == 2)
            m_frame->Close(true); // deferred: the window stays for now
        if (!m_creatable.count(type))
            return nullptr;
        return new RecordingModule(parent, type, instance);
    };

    EXPECT_FALSE(m_frame->LoadEventset(U(m_file)));
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(LogContains("main::LoadEventset: loading " + U(m_file) +
                            " stopped because the program closes; the file is left as it was"));
    EXPECT_FALSE(m_frame->eventsetLoaded);
    EXPECT_TRUE(ModuleKeys().empty());
    EXPECT_TRUE(wxGetApp().GetPlaylists().empty());
    EXPECT_FALSE(wxGetApp().m_eventsetDatabase.IsOpen());

    ASSERT_TRUE(WindowClosesItself());
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);
    // The show that was being loaded is the one to open next time.
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + m_file), std::string::npos);
}

TEST_F(EventsetWindow, AClosingRequestDuringALoadWaitsForItThenAsks)
{
    int asked = 0;
    m_frame->askYesNo = [&](const wxString&, const wxString&) {
        ++asked;
        return true;
    };
    m_frame->createModule = [&](const wxString& type, wxWindow* parent, int instance) -> QuenbarModule* {
        // The close button and the File menu during the load: neither acts now.
        if (type == "clock") {
            EXPECT_FALSE(m_frame->Close(false));
            m_chosen = U(m_dir / "other");
            Menu(m_frame->idNewEventset);
            Menu(m_frame->idOpenEventset);
        }
        if (!m_creatable.count(type))
            return nullptr;
        return new RecordingModule(parent, type, instance);
    };
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(FileExists(m_dir / "other.eventset"));
    EXPECT_EQ(ModuleKeys(), (std::vector<wxString>{"clock_1", "pplayer_1"}));

    // Once loaded, the close goes ahead as usual: asked, saved, gone.
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM variables WHERE name='layout';"), "1\n");
}

TEST_F(EventsetWindow, ASecondCloseWhileClosingChangesNothing)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    int nested = 0;
    // The quit question is the first step of closing; a module's save runs in the middle of it.
    m_frame->askYesNo = [](const wxString&, const wxString&) { return true; };
    wxGetApp().GetModulesByType("clock")[0]->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        if (m_frame) {
            ++nested;
            m_frame->Close(true);
        }
        event.Skip();
    });
    EXPECT_TRUE(m_frame->Close(false));
    EXPECT_EQ(nested, 1);
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM modules;"), "7\n");
}

TEST_F(EventsetWindow, AStoredLayoutNamingManyMissingPanesStillLaysOutTheRealOnes)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    const wxString clock = m_frame->auiManager.GetPane(wxGetApp().GetModulesByType("clock")[0]).name;
    m_frame->closeEventset();

    std::string layout = "layout2|";
    for (int i = 0; i < 50000; ++i)
        layout += "name=missing_" + std::to_string(i) + ";caption=Missing;dir=2|";
    layout += "name=" + clock.utf8_string() + ";caption=From the layout;dir=4|";
    // Too long for a command line: the statement goes through a file.
    WriteFile(m_dir / "layout.sql", "DELETE FROM variables WHERE name='layout';"
                                    "INSERT INTO variables (name, value) VALUES ('layout', '" + layout + "');");
    Sqlite(m_file, ".read " + m_dir / "layout.sql");
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    const wxAuiPaneInfo& pane = m_frame->auiManager.GetPane(wxGetApp().GetModulesByType("clock")[0]);
    EXPECT_EQ(pane.caption, "From the layout");
    EXPECT_EQ(pane.dock_direction, 4);
}

TEST_F(EventsetWindow, AShowWithANulInAnyTextIsRefusedAndNeverWritten)
{
    // The refusal names the table, the row and the column of the first such value.
    const struct {
        const char* sql;
        const char* where;
    } cases[] = {
        {"INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Rock' || char(0) || 'x', -1);"
         "INSERT INTO jingles (type, grouping, grouppos, path) VALUES "
         "('pplayer', 'Rock' || char(0) || 'x', 0, 'a.wav'), ('pplayer', 'Rock' || char(0) || 'x', 1, 'b.wav');",
         "Table jinglegroups, row 1: the value of groupname holds a NUL character."},
        {"INSERT INTO jinglegroups (type, groupname, cols, rows) VALUES ('jplayer_1', 'G', 2, 0),"
         "('jplayer_1', 'G' || char(0) || 'hidden', 2, 0);"
         "INSERT INTO jingles (type, grouping, description) VALUES ('jplayer_1', 'G' || char(0) || 'hidden', 'b');",
         "Table jinglegroups, row 2: the value of groupname holds a NUL character."},
        {"INSERT INTO jingles (type, grouping, description) VALUES ('jplayer_1', 'G', 'fine'), ('jplayer_1', 'G', 'x'),"
         "('jplayer_1', 'G', 'before' || char(0) || 'after');",
         "Table jingles, row 3: the value of description holds a NUL character."},
        {"INSERT INTO variables (module, name, value) VALUES ('clock_1', 'later', 'a' || char(0) || 'b');",
         "Table variables, row 2: the value of value holds a NUL character."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string file = CreateEventsetFile(U(m_dir / "nul")).utf8_string();
        Sqlite(file, c.sql);
        const std::string before = Sqlite(file, ".dump");
        LogLines().clear();
        EXPECT_FALSE(m_frame->LoadEventset(U(file)));
        EXPECT_TRUE(LogContains(DamagedEventsetMessage(U(file)) + c.where));
        EXPECT_TRUE(ModuleKeys().empty());
        m_frame->closeEventset();
        EXPECT_EQ(Sqlite(file, ".dump"), before);
    }
}

// A show that another program holds (an SQLite lock) is named as such within seconds, not called
// damaged after a minute, and it stays the show to open next time.
TEST_F(EventsetWindow, AShowHeldByAnotherProgramIsSaidToBeInUseAndStaysTheOneToOpen)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    m_frame->closeEventset();
    wxSQLite3Database other;
    other.Open(U(m_file));
    other.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    LogLines().clear();
    EXPECT_FALSE(m_frame->LoadEventset(U(m_file)));
    EXPECT_TRUE(LogContains(EventsetInUseMessage(U(m_file)))) << "the log says why";
    EXPECT_FALSE(LogContains("possibly damaged"));
    EXPECT_FALSE(m_frame->eventsetLoaded);
    other.Rollback();
    other.Close();

    EXPECT_TRUE(m_frame->Close(true));
    ASSERT_TRUE(WindowClosesItself());
    EXPECT_NE(ReadFile(ConfigPath().utf8_string()).find("lastset=" + m_file + "\n"), std::string::npos);
}

// Held while it is open: the save at closing says that the file is in use, and the show stays open.
TEST_F(EventsetWindow, AShowHeldByAnotherProgramAtClosingStaysOpenWithTheReason)
{
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxSQLite3Database other;
    other.Open(U(m_file));
    other.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    m_messages.clear();
    EXPECT_FALSE(m_frame->closeEventset());
    ASSERT_FALSE(m_messages.empty());
    EXPECT_EQ(m_messages.back().caption, "Error");
    EXPECT_NE(m_messages.back().text.Find("in use by another program"), wxNOT_FOUND) << m_messages.back().text;
    EXPECT_TRUE(m_frame->eventsetLoaded);
    other.Rollback();
    other.Close();
    EXPECT_TRUE(m_frame->closeEventset());
}

namespace {

// Another program that has the show `file` open: it holds the show's lock file and names itself in it.
struct OtherProgramHolding {
    explicit OtherProgramHolding(const std::string& file)
        : process({"sh", "-c",
                   "exec 9<>\"$1.lock\"; flock -n 9 || exit 1; printf '%s\\nstage.example\\noperator\\n' $$ >&9; "
                   "echo held; exec sleep 600",
                   "sh", file},
                  {}, out.path())
    {
    }
    bool Holds() { return WaitFor([&] { return ReadFile(out / "stdout.txt") == "held\n"; }); }
    TempDir out;
    BackgroundProcess process;
};

} // namespace

// A show that another running program has open is never opened for writing: the operator is told which
// program has it and opens it read-only (closing writes nothing; "Save eventset as" keeps the changes),
// opens another show, or none. Once that program has ended, however it ended, the show opens as usual.
TEST_F(EventsetWindow, AShowOpenInAnotherProgramIsOpenedOnlyReadOnlyOrAnotherOneIsOpened)
{
    using Choice = PellwickWXframeMain::OpenElsewhereChoice;
    const TempDir other;
    const std::string otherFile = CreateEventsetFile(U(other / "other")).utf8_string();
    std::vector<wxString> asked;
    Choice answer = Choice::Cancel;
    m_frame->askShowOpenElsewhere = [&](const wxString& text, const wxString& caption) {
        asked.push_back(caption + ": " + text);
        return answer;
    };
    // The show as the other program left it.
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    m_frame->closeEventset();
    const std::string before = Sqlite(m_file, ".dump");

    auto holding = std::make_unique<OtherProgramHolding>(m_file);
    ASSERT_TRUE(holding->Holds());
    const wxString told = "Eventset open in another Quenbar: The eventset " + U(m_file) +
                          " is open in another Quenbar (process " + std::to_string(holding->process.pid()) +
                          " of user operator on computer stage.example).";

    // Cancelled: nothing is opened, and the show stays the one to open next time.
    EXPECT_FALSE(m_frame->LoadEventset(U(m_file)));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].StartsWith(told)) << asked[0];
    EXPECT_FALSE(m_frame->eventsetLoaded);
    EXPECT_FALSE(wxGetApp().m_eventsetDatabase.IsOpen());

    // Another show, chosen instead.
    asked.clear();
    answer = Choice::OpenAnother;
    m_chosen = U(otherFile);
    EXPECT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(otherFile));
    EXPECT_FALSE(m_frame->IsShowReadOnly());
    m_frame->closeEventset();

    // Read-only: changed and closed, the file stays as the other program has it.
    asked.clear();
    answer = Choice::ReadOnly;
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(m_frame->IsShowReadOnly());
    EXPECT_EQ(m_frame->GetTitle(), "Quenbar | show.eventset (read-only)");
    EXPECT_TRUE(m_frame->infoBar->IsShown());
    wxGetApp().GetPlaylists()[0]->name = "Changed here";
    EXPECT_TRUE(m_frame->closeEventset());
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);

    // Saved as itself, or created anew over it: refused, the file stays.
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    wxGetApp().GetPlaylists()[0]->name = "Changed here";
    m_messages.clear();
    m_chosen = U(m_file);
    Menu(m_frame->idSaveEventsetAs);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Eventset open in another Quenbar");
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);
    // Saved as another file: that one is written and open for writing from then on.
    m_chosen = U(other / "kept");
    Menu(m_frame->idSaveEventsetAs);
    EXPECT_FALSE(m_frame->IsShowReadOnly());
    EXPECT_EQ(Sqlite(other / "kept.eventset", "SELECT groupname FROM jinglegroups;"), "Changed here\n");
    m_frame->closeEventset();
    ASSERT_TRUE(m_frame->LoadEventset(U(otherFile)));
    m_messages.clear();
    m_chosen = U(m_dir / "show");
    Menu(m_frame->idNewEventset);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Eventset open in another Quenbar");
    EXPECT_EQ(Sqlite(m_file, ".dump"), before);
    EXPECT_EQ(wxGetApp().m_eventsetFile, U(otherFile));
    m_frame->closeEventset();

    // The other program killed: its lock file is left, and blocks nothing.
    holding->process.Stop(SIGKILL);
    holding.reset();
    ASSERT_TRUE(FileExists(m_file + ".lock"));
    asked.clear();
    ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(m_frame->IsShowReadOnly());
    EXPECT_EQ(ReadFile(m_file + ".lock").substr(0, std::to_string(getpid()).size() + 1),
              std::to_string(getpid()) + "\n");
    // Open here, the show is refused to a second opener, as another program would be.
    qbrEventsetLock second;
    qbrEventsetLock::Holder holder;
    EXPECT_EQ(second.Take(U(m_file), &holder), qbrEventsetLock::Result::HeldElsewhere);
    EXPECT_EQ(holder.pid, long(getpid()));
    m_frame->closeEventset();
    EXPECT_FALSE(FileExists(m_file + ".lock")) << "removed when the show closes";
    EXPECT_EQ(second.Take(U(m_file)), qbrEventsetLock::Result::Taken);
}

namespace {

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small disk of its own (a tmpfs) at a temporary folder, filled up on request. Mounting takes a superuser;
// scripts/test runs the tests as one, in a mount namespace of their own.
class SmallDisk {
public:
    SmallDisk()
    {
        if (geteuid() != 0)
            return;
        error = RunProcess({"mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", m_dir.path()}).err;
        m_mounted = error.empty();
    }
    ~SmallDisk()
    {
        if (m_mounted)
            RunProcess({"umount", "-l", m_dir.path()});
    }
    bool Mounted() const { return m_mounted; }
    std::string operator/(const std::string& name) const { return m_dir / name; }
    // Fills the disk with one file until no byte more fits.
    bool Fill() const
    {
        RunProcess({"sh", "-c", "cat /dev/zero > \"$1/filler\" 2>/dev/null", "sh", m_dir.path()});
        return std::filesystem::exists(m_dir / "filler") && std::filesystem::file_size(m_dir / "filler") > 0;
    }
    std::string error;

private:
    TempDir m_dir;
    bool m_mounted = false;
};

#define QB_REQUIRE_SMALL_DISK(disk)                                                                                  \
    do {                                                                                                           \
        if (geteuid() != 0 && !ServicesRequired())                                                                 \
            GTEST_SKIP() << "mounting a small disk takes a superuser";                                             \
        ASSERT_TRUE((disk).Mounted()) << (disk).error;                                                             \
    } while (false)

} // namespace

// The show's file removed while the show is open (its folder kept, or removed and made again): the save
// says so and writes the whole show anew at its path, rows that only the file held included; nothing is lost.
TEST_F(EventsetWindow, AShowWhoseFileWasRemovedIsWrittenAnewAtItsPath)
{
    using Choice = PellwickWXframeMain::UnsavedShowChoice;
    const struct {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> remove;
    } cases[] = {
        {"file removed", [](const std::string&, const std::string& file) { std::filesystem::remove(file); }},
        {"folder removed and made again",
         [](const std::string& folder, const std::string&) {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directories(folder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string folder = dir / "shows";
        std::filesystem::create_directories(folder);
        const std::string file = CreateEventsetFile(U(folder + "/show")).utf8_string();
        Sqlite(file, "INSERT INTO variables (module, name, value) VALUES ('later_1', 'kept', 'only in the file');");
        ASSERT_TRUE(m_frame->LoadEventset(U(file)));
        wxGetApp().GetNotes()[0].title = "written anew";
        c.remove(folder, file);
        m_messages.clear();
        // Outlives a failed assertion, for the fixture's close.
        const auto asked = std::make_shared<size_t>(0);
        m_frame->askUnsavedShow = [asked](const wxString&, const wxString&) {
            ++*asked;
            return Choice::CloseWithoutSaving;
        };
        EXPECT_TRUE(m_frame->closeEventset());
        EXPECT_EQ(*asked, 0u);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Warning");
        EXPECT_EQ(m_messages[0].text,
                  "The eventset file " + U(file) + " no longer existed. The whole show has been written anew there.");
        EXPECT_EQ(Sqlite(file, "SELECT name FROM variables WHERE module='notepad';"
                               "SELECT value FROM variables WHERE module='later_1';"
                               "SELECT count(*) FROM variables WHERE name='layout';"),
                  "written anew\nonly in the file\n1\n");
        EXPECT_EQ(Names(folder), std::vector<std::string>{"show.eventset"});
        ASSERT_TRUE(m_frame->LoadEventset(U(file)));
        EXPECT_EQ(wxGetApp().GetNotes()[0].title, "written anew");
        m_frame->closeEventset();
    }
}

// Removed, and its disk full: the show cannot be written anew. The box says that the file no longer exists
// (never that it is left as it was) and what closing without saving means; saved elsewhere, nothing is lost.
TEST_F(EventsetWindow, AShowWhoseFileWasRemovedOnAFullDiskIsNotSaidToBeLeftAsItWas)
{
    using Choice = PellwickWXframeMain::UnsavedShowChoice;
    SmallDisk disk;
    QB_REQUIRE_SMALL_DISK(disk);
    const std::string file = CreateEventsetFile(U(disk / "show")).utf8_string();
    ASSERT_TRUE(m_frame->LoadEventset(U(file)));
    wxGetApp().GetNotes()[0].title = "kept elsewhere";
    std::filesystem::remove(file);
    ASSERT_TRUE(disk.Fill());
    // Outlives a failed assertion, for the fixture's close.
    const auto asked = std::make_shared<std::vector<wxString>>();
    m_frame->askUnsavedShow = [this, asked](const wxString& text, const wxString&) {
        asked->push_back(text);
        m_chosen = U(m_dir / "elsewhere");
        return asked->size() == 1 ? Choice::SaveAs : Choice::CloseWithoutSaving;
    };
    EXPECT_TRUE(m_frame->closeEventset());
    ASSERT_EQ(asked->size(), 1u);
    const wxString text = (*asked)[0];
    EXPECT_TRUE(text.StartsWith("The eventset could not be saved, and its file no longer exists: closing it "
                                    "without saving loses the whole show.\n" +
                                    U(file) + "\nthe file no longer exists (the disk is full"))
        << text;
    EXPECT_EQ(text.Find("left as it was"), wxNOT_FOUND);
    EXPECT_EQ(Sqlite(m_dir / "elsewhere.eventset", "SELECT name FROM variables WHERE module='notepad';"),
              "kept elsewhere\n");
    EXPECT_EQ(Names(disk / ""), std::vector<std::string>{"filler"});
}

// "Save eventset as" onto a full disk, as a new file or over one there: the box names the reason, nothing
// is left on that disk, and the open show and its file stay as they were (the show saves there as before).
TEST_F(EventsetWindow, SaveAsOntoAFullDiskSaysWhyAndLeavesNoFileBehind)
{
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "over a file there" : "a new file");
        SmallDisk disk;
        QB_REQUIRE_SMALL_DISK(disk);
        const std::string target = disk / "copy.eventset";
        if (over)
            CreateEventsetFile(U(target));
        const std::string there = over ? Sqlite(target, ".dump") : std::string();
        ASSERT_TRUE(disk.Fill());
        const std::vector<std::string> onDisk = Names(disk / "");

        m_frame->askUnsavedShow = [](const wxString&, const wxString&) {
            return PellwickWXframeMain::UnsavedShowChoice::CloseWithoutSaving;
        };
        ASSERT_TRUE(m_frame->LoadEventset(U(m_file)));
        wxGetApp().GetPlaylists()[0]->name = "Renamed";
        const std::string before = Sqlite(m_file, ".dump");
        m_messages.clear();
        m_chosen = U(disk / "copy");
        Menu(m_frame->idSaveEventsetAs);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Error");
        EXPECT_EQ(m_messages[0].text, "The eventset could not be saved as " + U(target) +
                                          ": the disk is full (database or disk is full).\nThe open eventset and "
                                          "its file are as they were.");
        EXPECT_EQ(Names(disk / ""), onDisk);
        if (over) {
            EXPECT_EQ(Sqlite(target, ".dump"), there);
        }
        EXPECT_EQ(wxGetApp().m_eventsetFile, U(m_file));
        EXPECT_EQ(m_frame->GetTitle(), "Quenbar | show.eventset");
        EXPECT_TRUE(m_frame->eventsetLoaded);
        EXPECT_EQ(Sqlite(m_file, ".dump"), before);
        EXPECT_EQ(ReadFile(ConfigPath().utf8_string()).find("lastset=" + target), std::string::npos);

        EXPECT_TRUE(m_frame->closeEventset());
        EXPECT_EQ(Sqlite(m_file, "SELECT groupname FROM jinglegroups;"), "Renamed\n");
    }
}
