#pragma once

#include "window/ModuleCommand.h"

#include <wx/aboutdlg.h>
#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <vector>

class HeldKeys;
class qbrEventsetLock;
class QuenbarModule;
class wxOSCThreadEvent;
class wxAcceleratorEntry;
class wxInfoBarGeneric;
class wxMenu;
class wxMenuItem;
class wxPanel;

// One accelerator parsed from a menu label, with the command id of its item.
struct MenuAccelerator {
    int flags = 0;
    int keyCode = 0;
    int commandId = 0;
};

// The docking manager of the module area. A floating pane without a position of its own opens over the
// module area (below the menu bar) instead of where the window manager would put it.
class qbrDockManager : public wxAuiManager {
public:
    using wxAuiManager::wxAuiManager;
    wxAuiFloatingFrame* CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane) override;
    // Where a floating window of `size` without a stored position opens: over the module area, clear of the
    // other floating windows but `placing`.
    wxPoint NewFloatingPosition(const wxSize& size, const wxWindow* placing = nullptr) const;
    // Whether every part of `update` (the module area's coordinates) lies on a docked module's window,
    // where the docking manager draws nothing.
    bool CoveredByPanes(const wxRegion& update);

private:
    void OnPaint(wxPaintEvent& event);
    wxDECLARE_EVENT_TABLE();
};

// What `window`'s paint handler repaints: the toolkit's rectangles, where the window's update region is
// only their bounding box.
wxRegion PaintedRegion(const wxWindow* window);

// The client size a floating window without a stored size opens with: `current` grown to the content's `best`
// size, within the `screen` area seen from the window's corner `at`.
wxSize UsableFloatingSize(const wxSize& current, const wxSize& best, const wxRect& screen, const wxPoint& at);

// The top left corner of a window of `size` inside `room` (screen coordinates) where it covers none of the
// `taken` rectangles; without such a place, where it covers least of them.
wxPoint FreeFloatingPosition(const wxRect& room, const wxSize& size, const std::vector<wxRect>& taken);

// The least size at which a pane's window shows all of its content: what its layout asks for, and no less
// than the pane's own minimum.
wxSize PaneContentMinimum(const wxAuiPaneInfo& pane);

// The one main window: menus, the docked modules, the information bar, key and OSC dispatch.
class PellwickWXframeMain : public wxFrame {
public:
    PellwickWXframeMain(wxWindow* parent, const wxString& title);
    ~PellwickWXframeMain() override;

    // The toolkit's defaults, asked once: for a top-level window the toolkit builds a new window to answer,
    // and every repaint of a module asks again.
    wxVisualAttributes GetDefaultAttributes() const override;

    void ShowInfo(const wxString& text);
    // Runs the OSC feedback timer while OSC is enabled, and only then.
    void FollowOscSetting();
    bool IsOscTimerRunning() const { return timerOSC.IsRunning(); }
    void RefreshModuleMenus();
    void ShowMainWindow();
    void LoadDefaultView();
    void RestoreFloatingPanes();
    void UpdateTitle();
    void SetFullscreen(bool fullscreen);
    void RestoreGeometry();
    // Where RestoreGeometry put the window.
    wxPoint InitialPlace() const { return m_initialPlace; }
    wxAboutDialogInfo GetAboutInfo() const;
    void ShowAbout();

    // Takes the module over: docks it and lists it in the menus, or deletes it when its settings fail.
    void AddModule(QuenbarModule* module, const wxString& title, const wxString& accelerator, bool showPane,
                   bool updateLayout, bool askTitle);
    // The shown docked module panes whose window lies inside the module area at no less than its content's
    // minimum in the last layout.
    std::vector<wxWindow*> WholeDockedPanes();
    // Sends an OSC command ("/type_n/command") to the module it names.
    void DispatchOSCCommand(const wxString& address, qbrModuleCommand command);
    static void CollectMenuAccelerators(std::vector<MenuAccelerator>& entries, wxMenu* menu);

    // Eventsets: open, create, save and close (MainFrameEventset.cpp).
    bool LoadEventset(const wxString& path);
    // False when nothing could be written; the file is then left as it was and the user was told (a box,
    // and the information bar, which stays).
    bool saveEventset();
    // Saves and closes the show; true when no show is open afterwards. When the save fails and
    // `mayStayOpen`, the user chooses: save it as another file (then it closes), close it without saving,
    // or cancel (it stays open, nothing lost; the result is false). Otherwise it closes all the same and
    // the log says that its changes were not saved.
    bool closeEventset(bool mayStayOpen = true);

    // Writes "lastset" to the configuration store.
    void RememberLastEventset(const wxString& file);
    // Writes position, size, maximised and full-screen state to the configuration store.
    void StoreWindowState();

    // Loading, saving or closing a show is under way; a close request waits until it is done.
    bool IsEventsetBusy() const { return m_eventsetWork > 0 || m_closing; }
    // A close that may not be refused (a termination signal): a load under way stops without
    // saving anything, then the window closes.
    void RequestForcedClose();
    // A close that may not be refused arrived: work inside a load stops at its next step.
    bool LoadStopRequested() const { return m_closeForced; }

    // Modal questions and messages; tests replace them so that nothing blocks.
    std::function<void(const wxString& text, const wxString& caption)> showMessage;
    std::function<wxString(const wxString& message, const wxString& caption, const wxString& value)> askText;
    // The eventset commands' file selector and yes/no question, and the module creation of loading.
    std::function<wxString(const wxString& message, const wxString& folder, const wxString& name,
                           const wxString& extension, bool save)>
        chooseFile;
    std::function<bool(const wxString& text, const wxString& caption)> askYesNo;
    // What to do with a show whose save failed while it closes.
    enum class UnsavedShowChoice { SaveAs, CloseWithoutSaving, Cancel };
    std::function<UnsavedShowChoice(const wxString& text, const wxString& caption)> askUnsavedShow;
    std::function<QuenbarModule*(const wxString& type, wxWindow* parent, int instance)> createModule;
    // What to do when the show to open is open in another running program.
    enum class OpenElsewhereChoice { ReadOnly, OpenAnother, Cancel };
    std::function<OpenElsewhereChoice(const wxString& text, const wxString& caption)> askShowOpenElsewhere;
    // The open show was opened read-only (another program has it open): closing never writes it.
    bool IsShowReadOnly() const { return m_readOnlyShow; }
    // Fires a jingle button (given as its window) for its hotkey or MIDI trigger; set by the button player.
    static void (*triggerButton)(wxWindow* button);

    // Tells the user that a part of the program is not built yet.
    void ShowNotAvailable(const wxString& what);

    wxPanel* modulePanel = nullptr;
    wxMenu* menuDisplay = nullptr;
    wxMenu* menuRemoveModule = nullptr;
    qbrDockManager auiManager;
    int idOSCTimer, idAddModule, idFullscreen, idOpenEventset, idNewEventset, idSaveEventsetAs,
        idSaveEventsetWithFiles, idAddBroadcaster, idAddNotepad, idAddListPlayer, idAddClock, idAddStreamPlayer,
        idAddPanic, idAddWebbrowser, idAddTalkover, idAddFader, idAddButtonPlayer, idRemoveModule,
        idLoadDefaultView, idShowLog;
    wxMenuItem* itemRemoveModule = nullptr;
    wxMenuItem* itemAddModule = nullptr;
    wxMenu* menuFile = nullptr;
    wxTimer timerOSC;
    bool eventsetLoaded = false;
    wxInfoBarGeneric* infoBar = nullptr;
    // The keys held down in this window and its floating panes.
    std::shared_ptr<HeldKeys> heldKeys;
    std::vector<wxWindow*> floatingPanesToShow;
    std::vector<wxWindow*> floatingPanesHidden;

    void OnMenu(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);

private:
    mutable wxVisualAttributes defaultAttributes;
    mutable bool defaultAttributesKnown = false;

    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnOSCCommand(wxOSCThreadEvent& event);
    void OnShow(wxShowEvent& event);
    void OnMaximize(wxMaximizeEvent& event);
    void OnPaneClose(wxAuiManagerEvent& event);
    void OnPaneButton(wxAuiManagerEvent& event);
    void AddModuleOfCommand(int id);
    void ToggleModulePane(QuenbarModule* module);
    void RemoveModule(QuenbarModule* module);
    bool DispatchMenuAccelerators(const wxKeyEvent& event, int key);

    // File menu commands on eventsets (MainFrameEventset.cpp).
    void OnOpenEventset();
    void OnNewEventset();
    void OnSaveEventsetAs();
    void OnSaveEventsetWithFiles();
    void SetDefaultEventsetHooks();
    // Destroys every module and forgets the playlists and notes, without saving.
    void TearDownShow(const std::function<void(int, int, const wxString&)>& progress);
    // saveEventset without its box: false with the reason when nothing could be written (an empty reason
    // when the user was told already).
    bool SaveShow(wxString& reason);
    // Writes the show into the open database in one transaction; false with the reason when that fails.
    bool WriteShow(wxString& error);
    // Writes the open database, whose file was removed while the show was open, anew at its path and opens
    // it there; false with the reason when that fails.
    bool WriteShowAnew(wxString& error);
    wxString SaveFailedText(const wxString& reason) const;
    wxString CreateNewEventsetFile(const wxString& path);
    // Saves the show as the file `path` and makes it the open one. The show is written into a new file beside
    // it, which takes the name once complete: a failure (said in a box) leaves no partial file, and the open
    // show and its file as they were.
    bool SaveShowAs(const wxString& path);
    // Takes the lock of `file` into `lock`; false, with a box, when another program has the show open.
    bool LockShowToWrite(const wxString& file, qbrEventsetLock& lock);

    friend class EventsetWork;
    int m_eventsetWork = 0;       // nesting depth of load, save and close
    bool m_closing = false;       // OnClose is taking the window down
    bool m_closePending = false;  // a close arrived during eventset work
    bool m_closeForced = false;   // ... and may not be refused
    wxString m_infoText;          // what the information bar was last given
    wxString m_unsavableInfo;     // ... when that said that the open show cannot be saved
    wxString m_interruptedLoad;   // the show to open next time: its load was stopped, refused by a lock, or the
                                  // system could not open the file
    wxPoint m_initialPlace;
    std::unique_ptr<qbrEventsetLock> m_eventsetLock; // held while a show is open for writing
    bool m_readOnlyShow = false;

    wxDECLARE_EVENT_TABLE();
};
