// The main window: module adding and removal, menus, OSC dispatch, title and geometry.
#include "window/ArtProvider.h"
#include "audio/AudioFormats.h"
#include "GuiTestSupport.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "remote/OSCCommand.h"
#include "remote/OSCEvent.h"
#include "app/ModuleFactory.h"
#include "remote/udp.h"
#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "midi/MidiEvent.h"
#include "midi/MidiTrigger.h"
#include "preferences/PreferencesDialog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/fileconf.h>
#include <wx/infobar.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/wxsqlite3.h>

#include <memory>

using guitest::RecordingModule;

namespace {

// Each test gets a window of its own, with message boxes and title questions recorded in
// `messages` and `prompts` instead of waiting for a user. The application object behind `app` is
// shared and outlives the test, so a test that changes its settings puts them back.
class MainWindow : public ::testing::Test {
protected:
    // The log is emptied before the window is built, so lines written during construction still
    // count for the test while those of an earlier test cannot satisfy a LogContains check.
    void SetUp() override
    {
        guitest::LogLines().clear();
        frame = guitest::MakeMainWindow(&messages, &prompts);
    }
    void TearDown() override { guitest::DestroyMainWindow(frame); }

    // Adds a recording module the way the program does and hands back a pointer the test does not
    // own. The last argument of AddModule stays false here, so the title is taken as given and
    // nothing is asked. After the module's Remove command the returned pointer must not be used
    // again.
    RecordingModule* Add(const wxString& type, int instance, const wxString& title = wxString(),
                         const wxString& accelerator = wxString(), bool show = true)
    {
        // The module panel is the parent window, and in wxWidgets a parent deletes its children,
        // so there is no delete for the module in the test.
        auto* module = new RecordingModule(frame->modulePanel, type, instance);
        frame->AddModule(module, title, accelerator, show, true, false);
        return module;
    }

    // Labels of the Display menu's items, top to bottom.
    std::vector<wxString> DisplayLabels() const
    {
        // GetItemLabel keeps the tab and the accelerator text, so an entry reads "mixer\tALT+M"
        // here and not just "mixer".
        std::vector<wxString> labels;
        for (wxMenuItem* item : frame->menuDisplay->GetMenuItems())
            labels.push_back(item->GetItemLabel());
        return labels;
    }
    std::vector<wxString> RemoveLabels() const
    {
        std::vector<wxString> labels;
        for (wxMenuItem* item : frame->menuRemoveModule->GetMenuItems())
            labels.push_back(item->GetItemLabel());
        return labels;
    }
    // Calls the menu handler directly instead of queueing the event, so the command has run to its
    // end when this returns and the checks can follow on the next line.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->OnMenu(event);
    }

    PellwickWXframeMain* frame = nullptr;
    // The window is given the addresses of this list and of `prompts`. Both are fixture members,
    // so they are still alive when TearDown destroys the window.
    std::vector<guitest::RecordedMessage> messages;
    // Holds the title proposed in each question, not the answer given to it.
    std::vector<wxString> prompts;
    PellwickWXApp& app = wxGetApp();
};

} // namespace

TEST_F(MainWindow, MenusAtConstruction)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Quenbar");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Display");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");

    EXPECT_TRUE(bar->IsEnabled(frame->idOpenEventset));
    EXPECT_TRUE(bar->IsEnabled(frame->idNewEventset));
    // A new window has no show loaded, so there is nothing to save and no place for modules: the
    // two save entries and both module submenus start out disabled.
    EXPECT_FALSE(bar->IsEnabled(frame->idSaveEventsetAs));
    EXPECT_FALSE(bar->IsEnabled(frame->idSaveEventsetWithFiles));
    EXPECT_FALSE(frame->itemAddModule->IsEnabled());
    EXPECT_FALSE(frame->itemRemoveModule->IsEnabled());
    EXPECT_EQ(frame->menuRemoveModule->GetMenuItemCount(), 0u);

    // The lambda is called on the spot so that the finished list can be const. GetItemLabelText
    // drops mnemonics and accelerators, so the expected names are plain text.
    const std::vector<wxString> addLabels = [&] {
        std::vector<wxString> labels;
        for (wxMenuItem* item : frame->itemAddModule->GetSubMenu()->GetMenuItems())
            labels.push_back(item->GetItemLabelText());
        return labels;
    }();
    EXPECT_EQ(addLabels, (std::vector<wxString>{"List player", "Button player", "Stream player", "Broadcaster",
                                                "Clock", "Talkover", "Panic", "Fader", "Webbrowser", "Notepad"}));
    // These four are the menu's fixed entries. Module entries come on top of them, which is why
    // four added modules give eight items in the docking test further down.
    EXPECT_EQ(DisplayLabels().size(), 4u);
    EXPECT_FALSE(bar->IsChecked(frame->idFullscreen));
    EXPECT_EQ(frame->GetMinSize(), wxSize(800, 600));
    EXPECT_EQ(frame->GetName(), "frameMain");
}

TEST_F(MainWindow, AccelaratorsAreReadFromTheLabels)
{
    // The entries are gathered before the mixer is added, so this first list holds the fixed
    // menus' accelerators and not the mixer's ALT+M.
    std::vector<MenuAccelerator> entries;
    for (size_t i = 0; i < frame->GetMenuBar()->GetMenuCount(); ++i)
        PellwickWXframeMain::CollectMenuAccelerators(entries, frame->GetMenuBar()->GetMenu(i));
    Add("mixer", 1, "Mixer", "ALT+M");

    // Returns a pointer into `entries`, valid until that vector changes, or null when no
    // accelerator was collected for the command. Its last use comes before the clear below.
    auto find = [&](int id) -> const MenuAccelerator* {
        for (const MenuAccelerator& entry : entries)
            if (entry.commandId == id)
                return &entry;
        return nullptr;
    };
    struct Case {
        const char* name;
        int id;
        int flags;
        int keyCode;
    };
    // Flags are combined bits, so the preferences entry needs Shift and Ctrl together. Letter keys
    // are compared as capital letters, and function keys by their WXK codes.
    const Case cases[] = {
        {"preferences", wxID_PREFERENCES, wxACCEL_SHIFT | wxACCEL_CTRL, 'S'},
        {"exit", wxID_EXIT, wxACCEL_ALT, WXK_F4},
        {"fullscreen", frame->idFullscreen, wxACCEL_NORMAL, WXK_F11},
        {"help", wxID_HELP, wxACCEL_SHIFT, WXK_F1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MenuAccelerator* entry = find(c.id);
        // A null entry ends the test here, before the two checks below would dereference it.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->flags, c.flags);
        EXPECT_EQ(entry->keyCode, c.keyCode);
    }
    // A menu item without an accelerator yields no entry at all, rather than one with key code 0.
    EXPECT_EQ(find(frame->idShowLog), nullptr);

    // Starts over with the Display menu alone. New modules are listed at its top, so the mixer's
    // ALT+M has to be the first entry collected.
    entries.clear();
    PellwickWXframeMain::CollectMenuAccelerators(entries, frame->menuDisplay);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().flags, wxACCEL_ALT);
    EXPECT_EQ(entries.front().keyCode, 'M');
}

TEST_F(MainWindow, AddModuleDocksAndListsTheModule)
{
    RecordingModule* first = Add("pplayer", 1);
    RecordingModule* second = Add("pplayer", 2);
    // Built by hand rather than through Add, because the pane has to be hidden between
    // construction and AddModule.
    auto* mixer = new RecordingModule(frame->modulePanel, "mixer", 1);
    mixer->paneInfo.Hide();
    frame->AddModule(mixer, "", "ALT+M", false, true, false);
    RecordingModule* third = Add("pplayer", 3, "Backup");

    EXPECT_EQ(first->GetTitle(), "List player");
    // The second module of a type gets its number appended to the default title; the first one
    // carries none.
    EXPECT_EQ(second->GetTitle(), "List player (2)");
    EXPECT_EQ(mixer->GetTitle(), "mixer");
    EXPECT_EQ(third->GetTitle(), "Backup");

    wxAuiPaneInfo& pane = frame->auiManager.GetPane(second);
    ASSERT_TRUE(pane.IsOk());
    // The pane name joins type and instance number, here pplayer and 2. The same form identifies a
    // module in the log line below and in the rows of the variables table.
    EXPECT_EQ(pane.name, "pplayer_2");
    EXPECT_EQ(pane.caption, "List player (2)");
    EXPECT_TRUE(pane.IsShown());

    // Newest first in the Display menu; Remove entries in the order of adding, none for the mixer.
    const std::vector<wxString> display = DisplayLabels();
    // Four modules plus the four fixed entries make eight.
    ASSERT_EQ(display.size(), 8u);
    EXPECT_EQ(display[0], "Backup");
    EXPECT_EQ(display[1], "mixer\tALT+M");
    EXPECT_EQ(display[2], "List player (2)");
    EXPECT_EQ(display[3], "List player");
    EXPECT_EQ(RemoveLabels(), (std::vector<wxString>{"List player", "List player (2)", "Backup"}));
    // The value -1 marks a module that has no entry in the Remove menu; callers have to test for
    // it before looking the item up.
    EXPECT_EQ(mixer->removeMenuId, -1);
    EXPECT_TRUE(frame->menuDisplay->IsChecked(first->displayMenuId));
    // The mixer's pane was hidden before it was added, so its entry starts unchecked, while that
    // of the visible list player starts checked.
    EXPECT_FALSE(frame->menuDisplay->IsChecked(mixer->displayMenuId));
    EXPECT_TRUE(guitest::LogContains("Loaded module 'List player (2)' as pplayer_2!"));
}

// In a menu label a single ampersand marks a mnemonic and is dropped from the displayed text. Put
// in as it is, "Desk&Booth" would read back as "DeskBooth"; it comes back whole only if the
// ampersand was doubled on the way in.
TEST_F(MainWindow, TitlesKeepTheirAmpersandInTheMenus)
{
    RecordingModule* show = Add("pplayer", 1, "Rock & Roll");
    auto* mixer = new RecordingModule(frame->modulePanel, "mixer", 1);
    frame->AddModule(mixer, "Desk&Booth", "ALT+M", false, true, false);
    struct Case {
        RecordingModule* module;
        wxString shown;
    };
    for (const Case& c : {Case{show, "Rock & Roll"}, Case{mixer, "Desk&Booth"}}) {
        SCOPED_TRACE(c.shown);
        wxMenuItem* display = frame->menuDisplay->FindItem(c.module->displayMenuId);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->GetItemLabelText(), c.shown);
        // The mixer has no Remove entry, so FindItem would find nothing to ask for a label.
        if (c.module->removeMenuId != -1)
            EXPECT_EQ(frame->menuRemoveModule->FindItem(c.module->removeMenuId)->GetItemLabelText(), c.shown);
    }
    // The accelerator after the title still works.
    std::unique_ptr<wxAcceleratorEntry> accel(frame->menuDisplay->FindItem(mixer->displayMenuId)->GetAccel());
    // GetAccel creates a new object that belongs to the caller, hence the unique_ptr. It returns
    // null when the label holds no accelerator it can parse.
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(accel->GetKeyCode(), 'M');
}

// Three list players are added and the third is removed, which leaves two. The next one is
// therefore proposed as "List player (3)" although its instance number is 4, and the clock does
// not add to the count.
TEST_F(MainWindow, ProposedTitleCountsModulesOfTheType)
{
    Add("pplayer", 1);
    Add("pplayer", 2);
    RecordingModule* third = Add("pplayer", 3);
    Add("clock", 1);
    // Removing one and adding another: the count, not the titles, decides.
    Command(third->removeMenuId);
    RecordingModule* next = new RecordingModule(frame->modulePanel, "pplayer", 4);
    // The last argument is true here, so AddModule asks for the title. The recorded proposal comes
    // back as the answer and becomes the module's title.
    frame->AddModule(next, "", "", true, true, true);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "List player (3)");
    EXPECT_EQ(next->GetTitle(), "List player (3)");
}

// When a module's settings fail, AddModule has to undo all it did: no module in the application's
// list, no menu entry, no pane, and one box naming the module by type and instance.
TEST_F(MainWindow, ModuleWhoseSettingsFailIsReportedAndRemoved)
{
    // The final false makes this module's settings fail. The pointer is not used after AddModule,
    // since the failed module is removed there.
    auto* broken = new RecordingModule(frame->modulePanel, "fader", 7, false);
    // Counted before the attempt, so the check does not depend on how many fixed entries the menu
    // has.
    const size_t displayItems = DisplayLabels().size();
    frame->AddModule(broken, "Fader", "", true, true, false);

    EXPECT_TRUE(app.GetModulesByType("").empty());
    EXPECT_EQ(DisplayLabels().size(), displayItems);
    EXPECT_EQ(frame->menuRemoveModule->GetMenuItemCount(), 0u);
    EXPECT_EQ(frame->auiManager.GetAllPanes().GetCount(), 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Could not load module fader_7!");
    EXPECT_EQ(messages[0].caption, "Message");
    EXPECT_TRUE(guitest::LogContains("Could not load module fader_7!"));
}

TEST_F(MainWindow, DisplayEntryTogglesThePane)
{
    RecordingModule* module = Add("clock", 1, "Clock");
    // The id is kept because the same entry is used for hiding and for showing again; the pane and
    // the check mark have to change together both times.
    const int id = module->displayMenuId;
    Command(id);
    EXPECT_FALSE(frame->auiManager.GetPane(module).IsShown());
    EXPECT_FALSE(frame->menuDisplay->IsChecked(id));
    Command(id);
    EXPECT_TRUE(frame->auiManager.GetPane(module).IsShown());
    EXPECT_TRUE(frame->menuDisplay->IsChecked(id));

    // RefreshModuleMenus follows the panes.
    frame->auiManager.GetPane(module).Hide();
    // The pane was hidden directly through the manager, without passing through the menu handler,
    // so it takes this call to bring the check mark into line.
    frame->RefreshModuleMenus();
    EXPECT_FALSE(frame->menuDisplay->IsChecked(id));
}

// Removal has to reach five places: the application's module list, the hotkey registry, both
// menus, the docking manager and the module's rows in the show's database. The second talkover
// stays, to show that a removal does not spread to others of the same type.
TEST_F(MainWindow, RemoveEntryDeletesModuleMenusHotkeysAndRows)
{
    testsupport::TempDir dir;
    // The database has to be open before the removal, because the module's rows are deleted
    // through this connection.
    app.m_eventsetDatabase.Open(wxString(dir / "show.eventset"));
    app.m_eventsetDatabase.ExecuteUpdate("CREATE TABLE variables (module TEXT, name TEXT, value TEXT);");
    // The row's module column holds "talkover_5", type and instance of the module that goes. It is
    // the table's one row, so a count of zero at the end means it was deleted.
    app.m_eventsetDatabase.ExecuteUpdate("INSERT INTO variables VALUES ('talkover_5', 'hotkey_toggle_talkover', "
                                         "'84,0,0,0');");
    RecordingModule* keep = Add("talkover", 4, "Keep");
    RecordingModule* gone = Add("talkover", 5, "Gone");
    app.SetHotkey("toggle_talkover", "84,0,0,0", gone);

    Command(gone->removeMenuId);
    // Closed so that the file can be opened again below through a connection of its own. What that
    // one reads is what really reached the file.
    app.m_eventsetDatabase.Close();

    EXPECT_EQ(app.GetModulesByType(""), (std::vector<QuenbarModule*>{keep}));
    EXPECT_TRUE(app.hotkeyRegistry.empty());
    // After the removal `gone` points to a deleted module, so the checks go through the menus and
    // lists and touch `keep` alone.
    EXPECT_EQ(RemoveLabels(), (std::vector<wxString>{"Keep"}));
    EXPECT_EQ(DisplayLabels()[0], "Keep");
    EXPECT_EQ(frame->auiManager.GetAllPanes().GetCount(), 1u);

    wxSQLite3Database db;
    db.Open(wxString(dir / "show.eventset"));
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM variables;"), 0);
}

// With no database open the module's rows cannot be deleted. The module goes all the same, and the
// failure shows up as a single box with the caption "Error".
TEST_F(MainWindow, RemovalWithoutAnEventsetIsReportedNotFatal)
{
    RecordingModule* module = Add("clock", 1, "Clock");
    Command(module->removeMenuId);
    EXPECT_TRUE(app.GetModulesByType("").empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Error");
}

TEST_F(MainWindow, ClosingAPaneUnchecksItsEntry)
{
    RecordingModule* module = Add("clock", 1, "Clock");
    // The close event is built by hand and processed at once, so no real click is needed. The
    // handler has to let it through without a veto and clear the check mark.
    wxAuiManagerEvent close(wxEVT_AUI_PANE_CLOSE);
    close.SetManager(&frame->auiManager);
    close.SetPane(&frame->auiManager.GetPane(module));
    frame->auiManager.ProcessEvent(close);
    EXPECT_FALSE(close.GetVeto());
    EXPECT_FALSE(frame->menuDisplay->IsChecked(module->displayMenuId));
}

TEST_F(MainWindow, LoadDefaultViewDocksPanesStoredDocked)
{
    RecordingModule* docked = Add("clock", 1, "Clock");
    auto* floater = new RecordingModule(frame->modulePanel, "fader", 1);
    // Floating and hidden is set on the module's own pane description before it is added, which
    // makes that its stored state. The clock is left docked.
    floater->paneInfo.Float().Hide();
    frame->AddModule(floater, "Fader", "", false, true, false);

    // Floats the clock in the manager only. LoadDefaultView then goes by the stored states: the
    // clock docks again, while the fader stays floating and hidden.
    frame->auiManager.GetPane(docked).Float();
    frame->auiManager.Update();
    frame->LoadDefaultView();
    EXPECT_FALSE(frame->auiManager.GetPane(docked).IsFloating());
    EXPECT_TRUE(frame->auiManager.GetPane(floater).IsFloating());
    EXPECT_FALSE(frame->auiManager.GetPane(floater).IsShown());
}

TEST_F(MainWindow, RememberedFloatingPanesAreFloatedOnShow)
{
    RecordingModule* shown = Add("clock", 1, "Clock");
    RecordingModule* hidden = Add("fader", 1, "Fader");
    frame->auiManager.GetPane(shown).Hide();
    frame->auiManager.GetPane(hidden).Hide();
    // The two lists are filled directly, one pane to float and show, the other to float but keep
    // hidden. Both panes start hidden, so visibility afterwards comes from the list a pane was in.
    frame->floatingPanesToShow.push_back(shown);
    frame->floatingPanesHidden.push_back(hidden);

    frame->Show();
    // Runs the event loop for a moment, so that work left pending by Show is done before the panes
    // are checked.
    guitest::RunFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(frame->auiManager.GetPane(shown).IsShown());
    EXPECT_TRUE(frame->auiManager.GetPane(shown).IsFloating());
    EXPECT_FALSE(frame->auiManager.GetPane(hidden).IsShown());
    EXPECT_TRUE(frame->auiManager.GetPane(hidden).IsFloating());
    // The lists have to be empty afterwards, or the next Show would float the same panes again.
    EXPECT_TRUE(frame->floatingPanesToShow.empty());
    EXPECT_TRUE(frame->floatingPanesHidden.empty());
    frame->Hide();
}

// The add-module commands build their module and ask for its title, proposing the default title, with
// " (n)" once n modules of the type are there; the answer becomes the title.
TEST_F(MainWindow, AddModuleCommandAsksForTheTitle)
{
    // One row for each add command: the menu id, the module type it has to build and the title it
    // has to propose.
    struct Kind {
        int id;
        const char* type;
        const char* title;
    };
    const Kind kinds[] = {{frame->idAddListPlayer, "pplayer", "List player"},
                          {frame->idAddButtonPlayer, "jplayer", "Button player"},
                          {frame->idAddStreamPlayer, "radio", "Stream player"},
                          {frame->idAddBroadcaster, "caster", "Broadcaster"},
                          {frame->idAddClock, "clock", "Clock"},
                          {frame->idAddTalkover, "talkover", "Talkover"},
                          {frame->idAddPanic, "stopallsounds", "Panic"},
                          {frame->idAddFader, "fader", "Fader"},
                          {frame->idAddWebbrowser, "webbrowser", "Webbrowser"},
                          {frame->idAddNotepad, "notepad", "Notepad"}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.title);
        // Cleared for each kind, so the comparison with a one-element list shows that this command
        // asked exactly once.
        prompts.clear();
        Command(kind.id);
        // The streamed text is evaluated only when the check fails, that is when a message exists,
        // so front() is not called on an empty list.
        EXPECT_TRUE(messages.empty()) << messages.front().text;
        // Ends the test unless there is exactly one module, which also makes the index 0 on the
        // next line valid.
        ASSERT_EQ(app.GetModulesByType(kind.type).size(), 1u);
        QuenbarModule* module = app.GetModulesByType(kind.type)[0];
        EXPECT_TRUE(module->IsShown());
        EXPECT_EQ(prompts, std::vector<wxString>{kind.title});
        EXPECT_EQ(module->GetTitle(), kind.title);
        EXPECT_EQ(frame->auiManager.GetPane(module).caption, kind.title);
    }

    // A second list player: the proposal counts it; what the user types is its title.
    frame->askText = [this](const wxString&, const wxString&, const wxString& value) {
        // The third argument is the proposed title. It is recorded, while the fixed answer
        // "Evening" differs from it so that proposal and final title can be told apart.
        prompts.push_back(value);
        return wxString("Evening");
    };
    prompts.clear();
    Command(frame->idAddListPlayer);
    EXPECT_EQ(prompts, std::vector<wxString>{"List player (2)"});
    ASSERT_EQ(app.GetModulesByType("pplayer").size(), 2u);
    // Counts matching titles instead of looking at a fixed position, so the order in which modules
    // are returned does not matter. Each comparison adds 0 or 1.
    int evening = 0;
    for (QuenbarModule* module : app.GetModulesByType("pplayer"))
        evening += module->GetTitle() == "Evening";
    EXPECT_EQ(evening, 1);
    EXPECT_EQ(DisplayLabels().front(), "Evening");
    EXPECT_TRUE(messages.empty());
}

// The number in an address is the module's place among those of its type, counted from 1, not its
// instance number. With instances 11 and 12 loaded, "/pplayer_1" reaches 11 and "/pplayer_2"
// reaches 12.
TEST_F(MainWindow, OscAddressesReachTheModuleTheyName)
{
    RecordingModule* first = Add("pplayer", 11);
    RecordingModule* second = Add("pplayer", 12);
    RecordingModule* buttons = Add("jplayer", 1);
    RecordingModule* mixer = Add("mixer", 1);

    struct Case {
        const char* address;
        RecordingModule* target;
        const char* command;
    };
    // Digits are read up to the first other character, so "2x" still means 2. What follows the
    // module part is passed on whole, slashes included, and is empty for "/pplayer_1". Place 3
    // with two players, place 0, a negative place, no place at all and a type that is not loaded
    // reach nobody.
    const Case cases[] = {
        {"/pplayer_1/next", first, "next"},
        {"/pplayer_2/next", second, "next"},
        {"/pplayer_2x/next", second, "next"},
        {"/jplayer_1/trigger/2/5", buttons, "trigger/2/5"},
        {"/mixer_1/volume_output/1", mixer, "volume_output/1"},
        {"/pplayer_1", first, ""},
        {"/pplayer_3/next", nullptr, nullptr},
        {"/pplayer_0/next", nullptr, nullptr},
        {"/pplayer/next", nullptr, nullptr},
        {"/pplayer_-1/next", nullptr, nullptr},
        {"/fader_1/x", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // The four modules live through all the cases, so their records and the log are emptied
        // each time; otherwise an earlier delivery would be taken for one of this case.
        for (RecordingModule* m : {first, second, buttons, mixer})
            m->commands.clear();
        guitest::LogLines().clear();
        qbrModuleCommand command;
        // A value other than the default shows that dispatching fills in the command name and
        // leaves the rest of the command as it was.
        command.floatValue = 0.5f;
        frame->DispatchOSCCommand(c.address, command);
        for (RecordingModule* m : {first, second, buttons, mixer}) {
            // Every module but the target must have received nothing. For an address without a
            // target this holds for all four.
            if (m != c.target) {
                EXPECT_TRUE(m->commands.empty());
                continue;
            }
            ASSERT_EQ(m->commands.size(), 1u);
            EXPECT_EQ(m->commands[0].command, c.command);
            EXPECT_EQ(m->commands[0].floatValue, 0.5f);
        }
        if (!c.target) {
            EXPECT_TRUE(guitest::LogContains(wxString("app: ould not execute OSC command '") + c.address +
                                             "' because no suitable module found"));
        }
    }
}

TEST_F(MainWindow, QueuedOscEventReachesTheModuleAsACommand)
{
    Add("pplayer", 11);
    RecordingModule* second = Add("pplayer", 12);

    // QueueEvent takes ownership of the event, so it has to be on the heap and must not be deleted
    // here.
    auto* event = new wxOSCThreadEvent(EVT_OSC_THREAD, -1);
    // One argument of each kind: the string has to arrive as textValue and the float as
    // floatValue. The value 0.25 is exact in binary, so comparing with == is sound.
    event->message.Init("/pplayer_2/volume").PushString("loud").PushFloat(0.25f);
    frame->GetEventHandler()->QueueEvent(event);
    // Delivers the queued event now, on this thread, so the command has been recorded before the
    // next check.
    wxTheApp->ProcessPendingEvents();

    ASSERT_EQ(second->commands.size(), 1u);
    EXPECT_EQ(second->commands[0].command, "volume");
    EXPECT_EQ(second->commands[0].textValue, "loud");
    EXPECT_EQ(second->commands[0].floatValue, 0.25f);
    EXPECT_TRUE(second->commands[0].flag);
}

// Commands from OSC, MIDI and hotkeys are handled as remote input (at most one box at a time comes
// from it); the same command from the module's own controls is not.
TEST_F(MainWindow, OscMidiAndHotkeyCommandsAreRemoteInput)
{
    // Besides the commands, this module notes whether remote input was being handled at the moment
    // each command arrived.
    struct Module : RecordingModule {
        using RecordingModule::RecordingModule;
        // The state has to be read inside the handler: it lasts only while the command is being
        // handled and is gone once the sender returns.
        void HandleCommand(qbrModuleCommand command) override
        {
            RecordingModule::HandleCommand(command);
            remote.push_back(HandlingRemoteInput());
        }
        std::vector<bool> remote;
    };
    auto* module = new Module(frame->modulePanel, "radio", 1);
    frame->AddModule(module, wxString(), wxString(), true, true, false);

    // Each case sends one command along its own path. The lambdas capture by reference and run
    // within this test, while `module` and the locals are alive.
    const struct {
        const char* name;
        std::function<void()> send;
        bool remote;
    } cases[] = {
        {"OSC",
         [&] {
             auto* event = new wxOSCThreadEvent(EVT_OSC_THREAD, -1);
             event->message.Init("/radio_1/stopstream");
             frame->GetEventHandler()->QueueEvent(event);
             wxTheApp->ProcessPendingEvents();
         },
         true},
        {"MIDI",
         [&] {
             midiTriggerSpec spec;
             spec.FromString("note_on;1;60");
             // The trigger is not handed to OnMidiEvent, so constructing it is what lets the
             // application find it. As a named local it stays alive until the event has been
             // handled.
             midiTrigger trigger(spec, "stopstream", module, nullptr);
             // Built from the same specification as the trigger, so that the two match.
             qbrMidiEvent event(spec, EVT_MIDI, -1);
             app.OnMidiEvent(event);
         },
         true},
        {"hotkey",
         [&] {
             // The first number of a hotkey string is the key code. It is formatted from WXK_F7,
             // the same constant that goes into the key event below, so the two cannot drift
             // apart.
             app.SetHotkey("stopstream", wxString::Format("%d,0,0,0", WXK_F7), module);
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_F7;
             key.SetEventObject(module);
             frame->ProcessWindowEvent(key);
             // Takes the hotkey back out, since the application's registry outlives this case.
             app.SetHotkey("stopstream", wxString(), module);
         },
         true},
        {"own control", [&] { module->HandleCommand(qbrModuleCommand{}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module->remote.clear();
        c.send();
        // Exactly one command per case: a command delivered twice, or not at all, would make the
        // comparison below meaningless.
        ASSERT_EQ(module->remote.size(), 1u);
        EXPECT_EQ(module->remote[0], c.remote);
        // Checked after each send: a state left switched on would make the module's own control,
        // the last case, look like remote input.
        EXPECT_FALSE(HandlingRemoteInput());
    }
}

// The feedback timer wakes the window only while there is feedback to send.
TEST_F(MainWindow, OscFeedbackTimerRunsOnlyWhileOscIsEnabled)
{
    // The setting belongs to the shared application object and is put back at the end.
    const bool saved = app.m_oscEnabled;
    // Off, on and off again covers both changes: the timer has to start when OSC is switched on
    // and stop when it is switched off.
    for (const bool enabled : {false, true, false}) {
        app.m_oscEnabled = enabled;
        // Changing the setting alone is not relied on to move the timer; this call brings the
        // timer into line with it.
        frame->FollowOscSetting();
        EXPECT_EQ(frame->IsOscTimerRunning(), enabled) << enabled;
    }
    app.m_oscEnabled = saved;
}

TEST(OscArguments, AddressParts)
{
    const OSCCommandAddress a = ParseOSCCommandAddress("/jplayer_1/trigger/2/5");
    EXPECT_EQ(a.moduleType, "jplayer");
    // Addresses count from 1 and the parsed index from 0, so "_1" becomes 0. An address that does
    // not parse gives -1, which cannot be mistaken for the first module.
    EXPECT_EQ(a.moduleIndex, 0);
    // Only the first part is split off; later slashes stay in the command for the module to
    // interpret.
    EXPECT_EQ(a.command, "trigger/2/5");
    const OSCCommandAddress b = ParseOSCCommandAddress("no slash");
    EXPECT_EQ(b.moduleType, "");
    EXPECT_EQ(b.moduleIndex, -1);
    EXPECT_EQ(b.command, "");
}

TEST_F(MainWindow, TitleFollowsTheOpenEventset)
{
    frame->UpdateTitle();
    EXPECT_EQ(frame->GetTitle(), "Quenbar | no eventset file loaded");

    testsupport::TempDir dir;
    // File name and database are both set before the title is updated. The title then shows the
    // bare file name, without the temporary folder's path.
    app.m_eventsetFile = wxString(dir / "sample.eventset");
    app.m_eventsetDatabase.Open(app.m_eventsetFile);
    frame->UpdateTitle();
    // Closed before the temporary folder goes out of scope, and the file name is cleared because
    // the application outlives the test.
    app.m_eventsetDatabase.Close();
    app.m_eventsetFile.clear();
    EXPECT_EQ(frame->GetTitle(), "Quenbar | sample.eventset");
}

TEST_F(MainWindow, InfoBarShowsAndKeepsMessages)
{
    frame->Show();
    app.ShowInfo("Loaded");
    EXPECT_TRUE(frame->infoBar->IsShown());
    app.ShowInfo("");
    // The second call must not take the bar down, so a message stays until something else closes
    // it.
    EXPECT_TRUE(frame->infoBar->IsShown());
    frame->Hide();
}

TEST_F(MainWindow, PreferencesOpenModallyOverTheMainWindow)
{
    // Starts without a preferences dialog, so the one found below is the one this command opened.
    app.DismissPreferences();
    wxWindow* parent = nullptr;
    bool modal = false;
    // The command below blocks in the dialog's own event loop, so this has to be queued first; it
    // then runs inside that loop. The captured locals stay valid because the command returns only
    // after the dialog is dismissed.
    wxTheApp->CallAfter([&] {
        // If no dialog is open when this runs, `modal` stays false and the check after the command
        // fails.
        if (qbrPreferencesDialog* dialog = app.GetOpenPreferences()) {
            parent = dialog->GetParent();
            modal = dialog->IsModal();
            // Ends the dialog's loop; without it the command would not return and the test would
            // hang.
            app.DismissPreferences();
        }
    });
    Command(wxID_PREFERENCES);
    EXPECT_TRUE(modal);
    EXPECT_EQ(parent, frame);
    EXPECT_EQ(app.GetOpenPreferences(), nullptr);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, AboutBoxFields)
{
    // Push puts the provider at the head of the chain and hands over ownership; Pop removes and
    // deletes it. The icon stays usable afterwards because `info` holds it.
    wxArtProvider::Push(new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:"));
    const wxAboutDialogInfo info = frame->GetAboutInfo();
    wxArtProvider::Pop();
    EXPECT_EQ(info.GetName(), "Quenbar");
    EXPECT_EQ(info.GetVersion(), "5.3.1 for Linux");
    // Resets the format list to the built-in ones, so the expected text does not depend on formats
    // registered earlier in the process.
    ClearAudioFormats();
    AddBuiltinAudioFormats();
    // Asked anew rather than read from `info`, which was filled before the format list was reset.
    // The rows have to follow the order in which the formats are registered.
    EXPECT_EQ(frame->GetAboutInfo().GetDescription(),
              "VST is a trademark of Steinberg Media Technologies GmbH\n"
              "ASIO is a trademark of Steinberg Media Technologies GmbH\n"
              "\n"
              "Supported audio file formats:\n"
              "Wave Audio (PCM, Float) (*.wav)\n"
              "Audio Interchange File Format (*.aiff;*.aif)\n"
              "Ogg Vorbis (*.ogg)\n"
              "MPEG-1/2 Audio Layer III (*.mp3)\n");
    EXPECT_TRUE(info.HasWebSite());
    EXPECT_TRUE(info.GetWebSiteURL().StartsWith("https://"));
    ASSERT_TRUE(info.HasIcon());
    EXPECT_EQ(info.GetIcon().GetWidth(), 128);
    EXPECT_EQ(info.GetIcon().GetHeight(), 128);
    EXPECT_FALSE(info.HasDevelopers());
    EXPECT_FALSE(info.HasDocWriters());
    EXPECT_FALSE(info.HasArtists());
    EXPECT_FALSE(info.HasTranslators());
}

TEST_F(MainWindow, AboutBoxListsTheFormatsOfTheAddonBesideTheProgram)
{
    // Registers the formats the program itself would have, the add-on's included. The built-in
    // four are expected as one block, directly after the heading.
    guitest::UseProgramFormats();
    const wxString description = frame->GetAboutInfo().GetDescription();
    EXPECT_NE(description.find("Supported audio file formats:\n"
                               "Wave Audio (PCM, Float) (*.wav)\n"
                               "Audio Interchange File Format (*.aiff;*.aif)\n"
                               "Ogg Vorbis (*.ogg)\n"
                               "MPEG-1/2 Audio Layer III (*.mp3)\n"),
              wxString::npos)
        << description;
    // Each add-on row is looked up separately, so their order among themselves is left open. They
    // differ from built-in rows by the "by plugin" note.
    for (const char* row : {"Free Lossless Audio Codec (*.flac; by plugin)\n", "Opus (*.opus; by plugin)\n",
                            "MPEG-4 audio (AAC, ALAC) (*.m4a;*.mp4;*.aac;*.m4b; by plugin)\n"})
        EXPECT_NE(description.find(row), wxString::npos) << row;
    // The format list is shared by the whole process, so the built-in set is put back for the
    // tests that follow.
    ClearAudioFormats();
    AddBuiltinAudioFormats();
}

TEST(ArtProviders, ArchiveFirstMissingImageLast)
{
    // Push makes the archive the first provider asked and PushBack makes the other the last, so
    // the fallback image appears only when no provider before it knows the name.
    wxArtProvider::Push(new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:"));
    wxArtProvider::PushBack(new QuenbarArtproviderNotFound);
    const wxBitmap found = wxArtProvider::GetBitmap("audio-card-2_128", wxART_OTHER);
    const wxBitmap unknown = wxArtProvider::GetBitmap("no-such-icon", wxART_OTHER);
    const wxBitmap missing = wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER);
    wxArtProvider::Pop();
    EXPECT_TRUE(found.IsOk());
    EXPECT_EQ(found.GetWidth(), 128);
    ASSERT_TRUE(unknown.IsOk());
    ASSERT_TRUE(missing.IsOk());
    // An unknown name gives a bitmap of the same size as the one for wxART_MISSING_IMAGE, a sign
    // that the fallback answered both.
    EXPECT_EQ(unknown.GetSize(), missing.GetSize());
}

// Geometry in the configuration store.
class Geometry : public ::testing::Test {
protected:
    // A store of its own for each case, in a temporary folder.
    void SetUp() override
    {
        // Bound to a file in the temporary folder, so the user's real settings are neither read
        // nor changed.
        config = new wxFileConfig("Quenbar", "Pellwick", wxString(m_dir / "Quenbar5.conf"), wxString(),
                                  wxCONFIG_USE_LOCAL_FILE);
        // Windows read and write the current global store, so this has to be in place before a
        // test makes one. Set returns the store that was current until now, which TearDown needs.
        m_previous = wxConfigBase::Set(config);
    }
    // Set puts the previous store back and returns this test's store, which is then deleted. In
    // that order the global pointer never refers to a deleted store, and the temporary folder
    // still exists when the store writes its last changes.
    void TearDown() override { delete wxConfigBase::Set(m_previous); }
    // Applies the window's minimum of 800 by 600 to each side separately: 700 by 650 becomes 800
    // by 650.
    static wxSize Fit(wxSize size) { return wxSize(std::max(size.x, 800), std::max(size.y, 600)); }

    testsupport::TempDir m_dir;
    wxConfigBase* m_previous = nullptr;
    wxConfigBase* config = nullptr;
};

// With an empty store the window is 200 smaller than the screen both ways and centred. On a screen
// of 1920 by 1080 that is 1720 by 880 at (100, 100).
TEST_F(Geometry, DefaultsToScreenLessTwoHundredCentred)
{
    PellwickWXframeMain* frame = guitest::MakeMainWindow();
    const wxSize screen(wxSystemSettings::GetMetric(wxSYS_SCREEN_X), wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
    // On a small screen the minimum wins: 900 by 700 less 200 would be 700 by 500, which becomes
    // 800 by 600.
    const wxSize expected = Fit(screen - wxSize(200, 200));
    EXPECT_EQ(frame->GetSize(), expected);
    EXPECT_EQ(frame->GetPosition(), wxPoint((screen.x - expected.x) / 2, (screen.y - expected.y) / 2));
    guitest::DestroyMainWindow(frame);
}

TEST_F(Geometry, StoredPositionAndSizeAreUsedOnlyWithBothCoordinates)
{
    // One coordinate without the other: the position is ignored and the window centred, but the
    // stored size still counts. On a screen of 1920 by 1080 it lands at (510, 190).
    config->Write("posx", 100L);
    config->Write("width", 900L);
    config->Write("height", 700L);
    PellwickWXframeMain* centred = guitest::MakeMainWindow();
    const wxSize screen(wxSystemSettings::GetMetric(wxSYS_SCREEN_X), wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
    EXPECT_EQ(centred->GetSize(), wxSize(900, 700));
    EXPECT_EQ(centred->GetPosition(), wxPoint((screen.x - 900) / 2, (screen.y - 700) / 2));
    guitest::DestroyMainWindow(centred);

    // Completes the pair, so the next window opens at (100, 50). This also relies on destroying
    // the first window not writing its centred position over posx.
    config->Write("posy", 50L);
    PellwickWXframeMain* placed = guitest::MakeMainWindow();
    EXPECT_EQ(placed->GetPosition(), wxPoint(100, 50));
    guitest::DestroyMainWindow(placed);
}

TEST_F(Geometry, FullScreenStoresTheWindowedStateFirst)
{
    config->Write("posx", 30L);
    config->Write("posy", 40L);
    config->Write("width", 850L);
    config->Write("height", 650L);
    PellwickWXframeMain* frame = guitest::MakeMainWindow();
    frame->Show();
    guitest::RunFor(std::chrono::milliseconds(100));
    // Moves away from the stored (30, 40), so finding 60 and 70 in the store proves that the
    // current position was written and not the one the window opened with.
    frame->Move(60, 70);
    // Gives the window system time to carry out the move; until then the window may still report
    // its old position.
    guitest::RunFor(std::chrono::milliseconds(100));
    frame->SetFullscreen(true);
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(frame->idFullscreen));
    // Keys are read relative to the store's current path, which the window's code may have
    // changed, so the reads start from the root.
    config->SetPath("/");
    // The default -1 is none of the expected values, so a key that was not written fails the
    // check. The four values have to be those of the window before it filled the screen.
    EXPECT_EQ(config->ReadLong("posx", -1), 60);
    EXPECT_EQ(config->ReadLong("posy", -1), 70);
    EXPECT_EQ(config->ReadLong("width", -1), 850);
    EXPECT_EQ(config->ReadLong("height", -1), 650);

    frame->SetFullscreen(false);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(frame->idFullscreen));

    guitest::DestroyMainWindow(frame);
}

TEST_F(Geometry, StoredStateOpensTheNextWindowWhereTheLastWas)
{
    PellwickWXframeMain* frame = guitest::MakeMainWindow();
    frame->Show();
    frame->SetSize(850, 650);
    frame->Move(80, 90);
    guitest::RunFor(std::chrono::milliseconds(100));
    frame->StoreWindowState();
    // The first window is gone before the second is made, so the store is the one link between
    // them.
    guitest::DestroyMainWindow(frame);
    ASSERT_TRUE(config->Flush());
    const std::string stored = testsupport::ReadFile(m_dir / "Quenbar5.conf");
    // Looks in the file's text as well, so a value held only in memory would not pass.
    EXPECT_NE(stored.find("posx=80"), std::string::npos) << stored;
    EXPECT_NE(stored.find("height=650"), std::string::npos) << stored;

    PellwickWXframeMain* again = guitest::MakeMainWindow();
    EXPECT_EQ(again->GetPosition(), wxPoint(80, 90));
    EXPECT_EQ(again->GetSize(), wxSize(850, 650));
    // The default is true, so these two checks fail if the key was not written as well as if it
    // holds the wrong value.
    EXPECT_FALSE(config->ReadBool("fullscreen", true));
    EXPECT_FALSE(config->ReadBool("maximized", true));
    guitest::DestroyMainWindow(again);
}

TEST_F(Geometry, WindowStateReachesTheFileAtOnce)
{
    // Read from the file without flushing: a crash right after must not lose the state.
    PellwickWXframeMain* frame = guitest::MakeMainWindow();
    frame->Show();
    frame->SetSize(860, 640);
    frame->Move(70, 80);
    guitest::RunFor(std::chrono::milliseconds(100));
    frame->StoreWindowState();
    // Another round of the same check without Flush: StoreWindowState itself has to get the values
    // onto the disk.
    std::string stored = testsupport::ReadFile(m_dir / "Quenbar5.conf");
    EXPECT_NE(stored.find("posx=70"), std::string::npos) << stored;
    EXPECT_NE(stored.find("fullscreen=0"), std::string::npos) << stored;

    // A new position, so that "posx=75" in the file can come only from the write SetFullscreen
    // makes, not from the earlier one.
    frame->Move(75, 85);
    guitest::RunFor(std::chrono::milliseconds(100));
    frame->SetFullscreen(true);
    stored = testsupport::ReadFile(m_dir / "Quenbar5.conf");
    EXPECT_NE(stored.find("posx=75"), std::string::npos) << stored;
    frame->SetFullscreen(false);
    guitest::DestroyMainWindow(frame);
}

// The feedback timer sends the modules' feedback only while OSC is on and a show is open.
TEST_F(MainWindow, OscFeedbackTimerIsSilentWhileOscIsOff)
{
    // A real talkover rather than a recording one, because the feedback it sends is what the test
    // looks for.
    QuenbarModule* talkover = CreateModuleOfType("talkover", frame->modulePanel, 1);
    ASSERT_NE(talkover, nullptr);
    frame->AddModule(talkover, "", "", true, true, false);
    OSCUdpSocket target;
    const int port = testsupport::FreeUdpPort();
    // The socket is bound before anything is sent, so a datagram cannot arrive before there is a
    // receiver for it.
    ASSERT_TRUE(target.BindTo(port, "127.0.0.1"));
    qbrOscTarget entry;
    entry.host = "127.0.0.1";
    entry.port = port;
    entry.active = true;
    // Both OSC settings belong to the shared application object, so they are saved here and put
    // back after the loop.
    const std::vector<qbrOscTarget> targetsBefore = app.m_oscTargets;
    const bool enabledBefore = app.m_oscEnabled;
    app.m_oscTargets = {entry};
    // Hands the window a timer event directly, so the test need not wait for the real interval and
    // the timer need not be running.
    auto tick = [&] {
        wxTimerEvent event(frame->timerOSC);
        frame->ProcessWindowEvent(event);
    };
    struct Case {
        const char* name;
        bool oscOn, showOpen, sends;
    };
    // The case that sends comes last: a datagram that arrived late would otherwise count for the next.
    const Case cases[] = {
        {"OSC off", false, true, false},
        {"no show open", true, false, false},
        {"OSC on with a show open", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.m_oscEnabled = c.oscOn;
        // Setting the flag is enough to count as an open show here; no database is opened.
        frame->eventsetLoaded = c.showOpen;
        tick();
        // For the sending case the wait is an upper limit and ends when the packet arrives.
        // Silence can be confirmed only by waiting the whole time, so those cases get 300 ms
        // rather than 5000.
        const auto wait = testsupport::Scaled(std::chrono::milliseconds(c.sends ? 5000 : 300));
        const bool received = target.ReceiveNextPacket(int(wait.count()));
        EXPECT_EQ(received, c.sends);
        if (received) {
            // OSC data contains zero bytes, so the string is built with its length; built from the
            // pointer alone it would end at the first of them.
            EXPECT_NE(std::string(target.PacketData(), target.PacketSize()).find("/talkover_1/toggle_talkover/color"),
                      std::string::npos);
        }
    }
    frame->eventsetLoaded = false;
    app.m_oscEnabled = enabledBefore;
    app.m_oscTargets = targetsBefore;
}

// A pane button of the only button player docked in the centre is refused with a box; every other pane
// button acts.
TEST_F(MainWindow, PaneButtonsOfTheOnlyCentredButtonPlayerAreRefused)
{
    struct Case {
        const char* name;
        bool buttonPlayer;    // the clicked pane is a button player (else a clock)
        bool centred;         // it is docked in the centre (else on the left)
        bool otherCentred;    // a second pane is docked in the centre
        bool otherShown;      // ... and shown
        bool refused;
    };
    // What counts is whether another centred pane is visible: a hidden one does not help, a shown
    // one does. A button player at the side and a clock in the centre are never refused.
    const Case cases[] = {
        {"the only centred button player", true, true, false, false, true},
        {"beside a hidden centred pane", true, true, true, false, true},
        {"beside a shown centred pane", true, true, true, true, false},
        {"a button player on the left", true, false, false, false, false},
        {"a clock alone in the centre", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuenbarModule* clicked = CreateModuleOfType(c.buttonPlayer ? "jplayer" : "clock", frame->modulePanel, 1);
        ASSERT_NE(clicked, nullptr);
        frame->AddModule(clicked, "", "", true, false, false);
        wxAuiPaneInfo& pane = frame->auiManager.GetPane(clicked);
        // Dock and visibility are set explicitly, so the case does not depend on the state in
        // which the module's pane arrives.
        pane.Dock().Show();
        if (c.centred)
            pane.Centre();
        else
            pane.Left();
        RecordingModule* other = nullptr;
        if (c.otherCentred) {
            other = Add("fader", 1, "Fader");
            frame->auiManager.GetPane(other).Dock().Centre().Show(c.otherShown);
        }
        frame->auiManager.Update();
        // Cleared after the setup, so the count below covers the click alone.
        messages.clear();

        wxAuiManagerEvent click(wxEVT_AUI_PANE_BUTTON);
        click.SetManager(&frame->auiManager);
        // Fetched again instead of using `pane`, because adding the second module may have changed
        // the manager's list of panes since that reference was taken.
        click.SetPane(&frame->auiManager.GetPane(clicked));
        click.SetButton(wxAUI_BUTTON_CLOSE);
        frame->auiManager.ProcessEvent(click);
        // A refusal vetoes the event, which keeps the manager from closing the pane. Veto and
        // visibility afterwards therefore both equal `refused`.
        EXPECT_EQ(click.GetVeto(), c.refused);
        EXPECT_EQ(frame->auiManager.GetPane(clicked).IsShown(), c.refused) << "the close acts unless refused";
        if (c.refused) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "Operation not allowed with the only one centered button player in the system!");
            EXPECT_EQ(messages[0].caption, "Message");
        } else {
            EXPECT_TRUE(messages.empty());
        }

        // Detached before it is destroyed, so the manager keeps no pane for a deleted window. Both
        // modules have to go, or the next case would not start with an empty centre.
        frame->auiManager.DetachPane(clicked);
        clicked->Destroy();
        if (other) {
            frame->auiManager.DetachPane(other);
            other->Destroy();
        }
        frame->auiManager.Update();
        // Lets pending events run, so nothing left over from this case reaches the next.
        guitest::YieldOnce();
    }
}

// The docking manager draws its captions and borders only when a repaint reaches some of them: a repaint
// that lies wholly on docked modules' windows draws nothing of its own.
TEST_F(MainWindow, RepaintsOnlyOnModulesLeaveTheDockFrameAlone)
{
    frame->SetSize(900, 700);
    frame->Show();
    RecordingModule* left = Add("pplayer", 1);
    RecordingModule* right = Add("clock", 1, "Clock");
    RecordingModule* hidden = Add("notepad", 1, "Notes");
    // Placed at opposite sides, so the two modules have dock frame between them and their
    // rectangles cannot overlap.
    frame->auiManager.GetPane(left).Left().Layer(0).Position(0);
    frame->auiManager.GetPane(right).Right().Layer(0).Position(0);
    // Taken while the pane is still visible: once it is hidden, this is the last known place of
    // its window, used at the end to show that it covers nothing.
    const wxRect hiddenRect = hidden->GetRect();
    frame->auiManager.GetPane(hidden).Hide();
    frame->auiManager.Update();
    guitest::YieldOnce();
    const wxRect a = left->GetRect(), b = right->GetRect();
    // The cases below are built from these rectangles and would prove nothing if one were empty or
    // the two overlapped.
    ASSERT_FALSE(a.IsEmpty());
    ASSERT_FALSE(b.IsEmpty());
    ASSERT_FALSE(a.Intersects(b));

    auto region = [](std::initializer_list<wxRect> rects) {
        wxRegion r;
        for (const wxRect& rect : rects)
            r.Union(rect);
        return r;
    };
    // Deflate changes the rectangle it is called on, so it works on copies. Two pixels off each
    // side keeps the regions clearly inside the modules.
    const wxRect aInner = wxRect(a).Deflate(2), bInner = wxRect(b).Deflate(2);
    // One pixel row just above the left module: its caption or border.
    const wxRect aboveA(a.x, a.y - 1, a.width, 1);
    // `covered` is true when the whole region lies on visible modules. One row of pixels outside
    // is enough to make it false: the region across the edge has nine of its ten rows on the
    // module. An empty region counts as not covered.
    struct Case {
        const char* name;
        wxRegion update;
        bool covered;
    } cases[] = {
        {"inside one module", region({aInner}), true},
        {"a whole module", region({a}), true},
        {"inside two modules", region({aInner, bInner}), true},
        {"a module and the frame above it", region({aInner, aboveA}), false},
        {"across a module's edge", region({wxRect(a.x, a.y - 1, 10, 10)}), false},
        {"the whole area", region({wxRect(frame->modulePanel->GetClientSize())}), false},
        {"nothing", wxRegion(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame->auiManager.CoveredByPanes(c.update), c.covered) << c.name;
    // A hidden module's window is no cover.
    if (!hiddenRect.IsEmpty() && !hiddenRect.Intersects(a) && !hiddenRect.Intersects(b))
        EXPECT_FALSE(frame->auiManager.CoveredByPanes(region({wxRect(hiddenRect).Deflate(2)})));
}

// Two modules repainting at once make the toolkit repaint the area beneath both, its update region the
// box around them; the rectangles actually painted leave out the frame between them.
TEST_F(MainWindow, PaintedRegionIsTheRectanglesNotTheirBoundingBox)
{
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "painted", wxDefaultPosition, wxSize(400, 300));
    // The single child of a wxFrame is stretched over its client area, so it needs no size of its
    // own.
    wxWindow* area = new wxWindow(window, wxID_ANY);
    window->Show();
    // Both rectangles end at x = 240 or before, so an area at least 300 wide holds them fully.
    // Waiting also ensures that refreshes lead to real paint events.
    ASSERT_TRUE(guitest::RunUntil([&] { return area->IsShownOnScreen() && area->GetClientSize().x >= 300; },
                                  std::chrono::seconds(10)));
    guitest::YieldOnce();
    const wxRect first(10, 10, 40, 30), second(200, 150, 40, 30);
    // Other tests' windows on the display may cover this one and expose it: a paint whose update region
    // reaches beyond the two rectangles' box took in more than them, and the two are refreshed again.
    const wxRect box = wxRect(first).Union(second);
    wxRegion painted, update;
    int paints = 0;
    bool clean = false;
    area->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
        // A wxPaintDC has to be created in each paint handler, even when it returns early, or the
        // area stays marked as needing a repaint.
        wxPaintDC dc(area);
        ++paints;
        // Keeps the first paint that stayed within the box and ignores later ones, so `painted`
        // and `update` belong to the same event.
        if (clean || !box.Contains(area->GetUpdateRegion().GetBox()))
            return;
        update = area->GetUpdateRegion();
        // Has to be asked while the paint event is being handled, since the region describes that
        // paint.
        painted = PaintedRegion(area);
        clean = true;
    });
    // Up to twenty attempts, each waiting for at least one new paint before it looks at the
    // outcome.
    for (int round = 0; round < 20 && !clean; ++round) {
        const int before = paints;
        // Both refreshes are issued before any event is handled, so the toolkit can merge them
        // into one paint.
        area->RefreshRect(first, false);
        area->RefreshRect(second, false);
        ASSERT_TRUE(guitest::RunUntil([&] { return paints > before; }, std::chrono::seconds(10)));
    }
    ASSERT_TRUE(clean) << "every paint took in more than the two rectangles";
    // Inside the box but in neither rectangle: the first ends at x = 50 and the second begins at x
    // = 200.
    const wxPoint between(120, 90);
    EXPECT_EQ(painted.Contains(first), wxInRegion);
    EXPECT_EQ(painted.Contains(second), wxInRegion);
    EXPECT_EQ(painted.Contains(between), wxOutRegion);
    // Confirms why PaintedRegion is needed: the update region takes in the gap. Should a toolkit
    // report it exactly, this check says so.
    EXPECT_EQ(update.Contains(between), wxInRegion) << "the toolkit's own region was thought to be exact";
    window->Destroy();
    // A frame's Destroy takes effect later, in the event loop. Running it here deletes the window
    // while the locals its paint handler refers to still exist.
    guitest::YieldOnce();
}

// A GUI wake-up sends idle events only to windows that ask for them: a floating pane's frame does (it ends
// a drag of itself from its idle handler), a docked module's window does not.
TEST_F(MainWindow, IdleEventsReachOnlyTheWindowsThatAskForThem)
{
    frame->SetSize(900, 700);
    frame->Show();
    RecordingModule* docked = Add("clock", 1, "Clock");
    RecordingModule* floating = Add("fader", 1, "Fader");
    frame->auiManager.GetPane(floating).Float();
    // The floating frame is created by this update, so its pointer can be fetched only afterwards.
    frame->auiManager.Update();
    wxWindow* floatingFrame = frame->auiManager.GetPane(floating).frame;
    ASSERT_NE(floatingFrame, nullptr);
    EXPECT_TRUE(floatingFrame->HasExtraStyle(wxWS_EX_PROCESS_IDLE));

    int dockedIdle = 0, floatingIdle = 0, mainIdle = 0;
    // Skip passes the event on, so the counters watch without taking it from the handlers that do
    // the work.
    docked->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) { ++dockedIdle; event.Skip(); });
    frame->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) { ++mainIdle; event.Skip(); });
    floatingFrame->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) { ++floatingIdle; event.Skip(); });
    wxWakeUpIdle();
    // Waiting for the floating frame's event proves that an idle round took place; without that,
    // the two zero counts below would show nothing.
    EXPECT_TRUE(guitest::RunUntil([&] { return floatingIdle > 0; }));
    EXPECT_EQ(dockedIdle, 0);
    EXPECT_EQ(mainIdle, 0);
    // Both modes are global to the process: idle and update events go only to windows with the
    // matching extra style, so the cost of a wake-up does not grow with the number of windows.
    EXPECT_EQ(wxIdleEvent::GetMode(), wxIDLE_PROCESS_SPECIFIED);
    EXPECT_EQ(wxUpdateUIEvent::GetMode(), wxUPDATE_UI_PROCESS_SPECIFIED);
    frame->Hide();
}

// The main window answers the toolkit's defaults for a top-level window, asked once and again after a theme
// change; a module's repaint reads them.
TEST_F(MainWindow, DefaultAttributesAreThoseOfAPlainFrame)
{
    wxFrame* plain = new wxFrame(nullptr, wxID_ANY, "plain");
    // Taken from a plain frame before it is destroyed, and used as the reference for both rounds.
    const wxVisualAttributes toolkit = plain->GetDefaultAttributes();
    plain->Destroy();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "asked again");
        const wxVisualAttributes ours = frame->GetDefaultAttributes();
        EXPECT_EQ(ours.font, toolkit.font);
        EXPECT_EQ(ours.colFg, toolkit.colFg);
        EXPECT_EQ(ours.colBg, toolkit.colBg);
        // Sent after the first round, so the second asks after a colour change. The real theme is
        // untouched, so the answers still have to equal the reference.
        wxSysColourChangedEvent changed;
        changed.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(changed);
    }
    EXPECT_EQ(frame->GetFont(), toolkit.font);
}
