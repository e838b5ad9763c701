/*
 * Runs the main window: builds its menus, hosts the modules as docked or floating panes over
 * modulePanel, and routes input to them. Menu commands meet in OnMenu, which
 * DispatchMenuAccelerators also calls; keys pass SeeKeyEvent, which records them in a HeldKeys
 * object shared with the floating frames, before OnCharHook asks that object about repeats and
 * searches the hotkey registry. OSC commands enter at OnOSCCommand and may run later through
 * DispatchOSCCommand. The dock manager and its helper functions decide where panes float, how
 * large they get and when the frame around them is redrawn.
 */
#include "window/MainFrame.h"

#include "show/EventsetLock.h"

#include "remote/OSCCommand.h"
#include "remote/OSCEvent.h"

#include "window/ArtProvider.h"
#include "audio/AudioFormats.h"
#include "window/DialogProgress.h"
#include "window/BoxKeys.h"
#include "window/HeldKeys.h"
#include "window/Hotkey.h"
#include "app/ModuleFactory.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "app/RemoteInput.h"
#include "window/QuenbarModule.h"
#include "widgets/LabelWrapper.h"

#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/aui/floatpane.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/infobar.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

// Stays null until something sets it; OnCharHook tests it before each call.
void (*PellwickWXframeMain::triggerButton)(wxWindow*) = nullptr;

namespace {

// The ten add-module commands: the command id, the module type it creates and its menu label.
struct AddModuleCommand {
    // Names the member that holds the id, not the id itself: the ids come from wxNewId while a
    // frame is being constructed, so this static table cannot contain their values.
    int PellwickWXframeMain::*id;
    const char* type;
    const char* label;
};

const AddModuleCommand kAddModuleCommands[] = {
    {&PellwickWXframeMain::idAddListPlayer, "pplayer", wxTRANSLATE("List player")},
    {&PellwickWXframeMain::idAddButtonPlayer, "jplayer", wxTRANSLATE("Button player")},
    {&PellwickWXframeMain::idAddStreamPlayer, "radio", wxTRANSLATE("Stream player")},
    {&PellwickWXframeMain::idAddBroadcaster, "caster", wxTRANSLATE("Broadcaster")},
    {&PellwickWXframeMain::idAddClock, "clock", wxTRANSLATE("Clock")},
    {&PellwickWXframeMain::idAddTalkover, "talkover", wxTRANSLATE("Talkover")},
    {&PellwickWXframeMain::idAddPanic, "stopallsounds", wxTRANSLATE("Panic")},
    {&PellwickWXframeMain::idAddFader, "fader", wxTRANSLATE("Fader")},
    {&PellwickWXframeMain::idAddWebbrowser, "webbrowser", wxTRANSLATE("Webbrowser")},
    {&PellwickWXframeMain::idAddNotepad, "notepad", wxTRANSLATE("Notepad")},
};

wxString ClassNameOf(const wxWindow* window)
{
    // No window gives an empty name, so OnCharHook can compare class names without testing the
    // pointer first.
    return window ? wxString(window->GetClassInfo()->GetClassName()) : wxString();
}

// The menu bar joins the window once the window is on the screen (unless full screen hid it meanwhile).
void ShowMenuBarWhenMapped(GtkWidget* window, gpointer data)
{
    // Disconnecting itself makes this a one-time step: a later map of the window does not bring
    // the bar back.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&ShowMenuBarWhenMapped), data);
    wxMenuBar* bar = static_cast<wxFrame*>(data)->GetMenuBar();
    // The constructor hid the GTK widget behind the toolkit's back, so IsShown still tells what
    // the toolkit wants. The widget is therefore shown directly too; a Show(true) on the bar would
    // find nothing to change.
    if (bar && bar->IsShown())
        gtk_widget_show(bar->GetHandle());
}

// The first window a program shows waits for the window manager to report its borders before it maps, and
// loses the place it was given meanwhile: the window manager would put it at the screen's top left corner.
void PlaceWhenMapped(GtkWidget* window, gpointer data)
{
    // Once is enough, and more would do harm: at a later map the move would undo wherever the user
    // has put the window since.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&PlaceWhenMapped), data);
    auto* frame = static_cast<PellwickWXframeMain*>(data);
    // The place RestoreGeometry noted after it had sized and positioned the frame.
    const wxPoint place = frame->InitialPlace();
    if (!frame->IsFullScreen() && !frame->IsMaximized())
        gtk_window_move(GTK_WINDOW(window), place.x, place.y);
}

// The most time a held key leaves between two of its presses: the server's repeat delay, and what a busy
// server adds to it.
uint32_t LongestRepeatGap(GdkDisplay* display)
{
    unsigned delay = 660, interval = 40; // the X server's defaults
    if (GDK_IS_X11_DISPLAY(display))
        XkbGetAutoRepeatRate(GDK_DISPLAY_XDISPLAY(display), XkbUseCoreKbd, &delay, &interval);
    // The first repeat follows after the delay and the later ones after the interval, so the
    // larger of the two covers both. With the defaults this is 660 + 500 = 1160 milliseconds.
    return std::max(delay, interval) + 500;
}

// Which keys are down on the keyboard now; without an X display, none.
std::function<bool(unsigned)> KeysDownNow(GdkDisplay* display)
{
    // A snapshot, taken once when the function is made: keys that change later do not show in its
    // answers. The array starts zeroed, which is why every key reads as up without an X display.
    auto keys = std::make_shared<std::array<unsigned char, 32>>();
    if (GDK_IS_X11_DISPLAY(display))
        XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), reinterpret_cast<char*>(keys->data()));
    // One bit per key code, lowest bit first: key 38 is bit 6 of byte 4. The bound has to be
    // tested first, as the 32 bytes end at key 255.
    return [keys](unsigned key) { return key < 256 && ((*keys)[key / 8] >> (key % 8)) & 1; };
}

// What SeeKeyEvent gets as its user data. The signal connection owns it, while heldKeys is shared
// among the windows, so that a key pressed in one and released in another is followed correctly.
struct ArmedWindow {
    wxTopLevelWindow* window;
    std::shared_ptr<HeldKeys> heldKeys;
};

// Every key of the window passes here first: the held keys follow its presses and releases. GTK hands a key
// only to the focused widget of the active window, from where it reaches the toolkit's handlers and the key
// hook. With nothing focused (after start, after a box closed, after a click on a button that takes no focus)
// the key would reach nothing: it goes to the window's own client area instead, which hands it on as a
// focused control would.
gboolean SeeKeyEvent(GtkWidget* widget, GdkEvent* event, gpointer data)
{
    const auto* armed = static_cast<const ArmedWindow*>(data);
    switch (event->type) {
    case GDK_KEY_PRESS:
        // Press is called for first presses as well as repeats, since it also records the press.
        // That record is what OnCharHook reads later through WasRepeat, with the same key code and
        // time.
        if (armed->heldKeys->Press(event->key.hardware_keycode, event->key.time,
                                   LongestRepeatGap(gtk_widget_get_display(widget)))) {
            // A repeat reaches the focused control and the window's key bindings, but no menu accelerator
            // or mnemonic: those act once per press.
            GtkWidget* client = armed->window->m_wxwindow;
            const bool taken = gtk_window_get_focus(GTK_WINDOW(widget))
                                   ? gtk_window_propagate_key_event(GTK_WINDOW(widget), &event->key)
                                   : client && gtk_widget_event(client, event);
            // Stands in for the part of GTK's own key handling that the return below cuts off, the
            // window's key bindings.
            if (!taken)
                gtk_bindings_activate_event(G_OBJECT(widget), &event->key);
            // Stops GTK here. Its default handler would go on to the accelerators and mnemonics
            // and set them off again with each repeat.
            return TRUE;
        }
        break;
    case GDK_KEY_RELEASE:
        armed->heldKeys->Release(event->key.hardware_keycode, event->key.time);
        break;
    case GDK_FOCUS_CHANGE:
        // A key released while the keyboard was elsewhere left no release here.
        if (event->focus_change.in)
            armed->heldKeys->Resync(KeysDownNow(gtk_widget_get_display(widget)));
        // Focus changes are watched but not consumed, so GTK's own focus handling still runs.
        return FALSE;
    default:
        return FALSE;
    }
    // First presses and releases take GTK's normal way when a widget has the focus, menu
    // accelerators included.
    if (gtk_window_get_focus(GTK_WINDOW(widget)))
        return FALSE;
    GtkWidget* client = armed->window->m_wxwindow;
    // If the client area takes the key, GTK is done with it. Otherwise the result is FALSE and GTK
    // still tries the accelerators.
    return client && gtk_widget_event(client, event);
}

void ArmKeys(wxTopLevelWindow* window, std::shared_ptr<HeldKeys> heldKeys)
{
    // The "event" signal comes before the specific key signals, which lets the handler record a
    // press before anything acts on it. The ArmedWindow is deleted by the closure's destroy
    // callback, when the connection ends, so nobody else may free it.
    g_signal_connect_data(
        window->GetHandle(), "event", G_CALLBACK(&SeeKeyEvent), new ArmedWindow{window, std::move(heldKeys)},
        [](gpointer data, GClosure*) { delete static_cast<ArmedWindow*>(data); }, GConnectFlags(0));
}

} // namespace

// Menu and timer entries use wxID_ANY because the ids are not known until the constructor runs;
// OnMenu and OnTimer compare the ids themselves.
wxBEGIN_EVENT_TABLE(PellwickWXframeMain, wxFrame)
    EVT_CLOSE(PellwickWXframeMain::OnClose)
    EVT_MENU(wxID_ANY, PellwickWXframeMain::OnMenu)
    EVT_CHAR_HOOK(PellwickWXframeMain::OnCharHook)
    EVT_TIMER(wxID_ANY, PellwickWXframeMain::OnTimer)
    EVT_OSC_THREAD_EVENT(wxID_ANY, PellwickWXframeMain::OnOSCCommand)
    EVT_SHOW(PellwickWXframeMain::OnShow)
    EVT_MAXIMIZE(PellwickWXframeMain::OnMaximize)
wxEND_EVENT_TABLE()

PellwickWXframeMain::PellwickWXframeMain(wxWindow* parent, const wxString& title)
    : auiManager(nullptr, wxAUI_MGR_DEFAULT)
{
    // The pane manager was constructed without a window, since modulePanel does not exist yet. It
    // is attached further down, once the panel has been made.
    Create(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
               wxRESIZE_BORDER,
           "frame");
    floatingPanesToShow.clear();
    floatingPanesHidden.clear();
    // Every wake-up of the GUI thread ends in an idle pass over all windows; only windows that ask for idle
    // and update-UI events get them, so a pass does not run every button's handlers.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        // A new theme brings new defaults.
        defaultAttributesKnown = false;
        event.Skip();
    });

    // The frame's messages and title questions go through these two function members, so assigning
    // another function changes how all their callers in this class ask or tell.
    showMessage = [](const wxString& text, const wxString& caption) {
        wxMessageBox(text, caption, wxOK | wxCENTRE);
    };
    askText = [this](const wxString& message, const wxString& caption, const wxString& value) {
        wxTextEntryDialog dialog(this, message, caption, value, wxOK | wxCENTRE);
        dialog.ShowModal();
        // The dialog has no Cancel button, so its modal result is not looked at: the text as it
        // stands is the answer.
        return dialog.GetValue();
    };

    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    SetMinSize(wxSize(800, 600));
    RestoreGeometry();
    SetName("frameMain");

    // The ids must exist before the menus are built: Append reads them, for the add-module entries
    // through the member pointers in kAddModuleCommands.
    idOSCTimer = wxNewId();
    idAddModule = wxNewId();
    idFullscreen = wxNewId();
    idOpenEventset = wxNewId();
    idNewEventset = wxNewId();
    idSaveEventsetAs = wxNewId();
    idSaveEventsetWithFiles = wxNewId();
    idAddBroadcaster = wxNewId();
    idAddNotepad = wxNewId();
    idAddListPlayer = wxNewId();
    idAddClock = wxNewId();
    idAddStreamPlayer = wxNewId();
    idAddPanic = wxNewId();
    idAddWebbrowser = wxNewId();
    idAddTalkover = wxNewId();
    idAddFader = wxNewId();
    idAddButtonPlayer = wxNewId();
    idRemoveModule = wxNewId();
    idLoadDefaultView = wxNewId();
    idShowLog = wxNewId();
    eventsetLoaded = false;

    const wxString appName = wxTheApp->GetAppName();
    menuFile = new wxMenu;
    menuFile->Append(idOpenEventset, wxString(_("&Open eventset")) + " ...");
    menuFile->Append(idNewEventset, wxString(_("Create &new eventset")) + " ...");
    menuFile->Append(idSaveEventsetAs, wxString(_("&Save eventset as")) + " ...");
    menuFile->Append(idSaveEventsetWithFiles, wxString(_("S&ave eventset with all audio files as")) + " ...");
    menuFile->AppendSeparator();
    wxMenu* menuAddModule = new wxMenu;
    for (const AddModuleCommand& command : kAddModuleCommands)
        menuAddModule->Append(this->*command.id, wxGetTranslation(command.label));
    itemAddModule = menuFile->Append(idAddModule, _("&Add module"), menuAddModule, _("Add a new module to the system"));
    menuRemoveModule = new wxMenu;
    itemRemoveModule =
        menuFile->Append(idRemoveModule, _("&Remove module"), menuRemoveModule, _("Remove a module from the system"));
    menuFile->AppendSeparator();
    menuFile->Append(wxID_PREFERENCES, wxString(_("&Preferences")) + " ...\t" + "SHIFT-CTRL-S",
                     _("Configure the applications settings"));
    menuFile->AppendSeparator();
    menuFile->Append(wxID_EXIT, wxString(_("E&xit")) + "\t" + "ALT-F4", _("Exit application"));

    menuDisplay = new wxMenu;
    // AddModule inserts module entries at position 0, so they gather above this separator, the
    // newest on top.
    menuDisplay->AppendSeparator();
    menuDisplay->Append(idLoadDefaultView, _("&Load default view"), _("Reset the interface to defaults"));
    menuDisplay->AppendSeparator();
    menuDisplay->AppendCheckItem(idFullscreen, wxString(_("&Fullscreen")) + " \t" + "F11",
                                 _("Set main window in fullscreen mode"));

    wxMenu* menuHelp = new wxMenu;
    menuHelp->Append(wxID_HELP, appName + "-" + _("&Help") + " \t" + "SHIFT-F1", _("Open online help"));
    menuHelp->Append(idShowLog, _("Show &log file"), _("Show log file"));
    menuHelp->Append(wxID_ABOUT, wxString(_("&About")) + " " + appName, _("Show about dialog"));

    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(menuFile, "&" + appName);
    menuBar->Append(menuDisplay, _("&Display"));
    menuBar->Append(menuHelp, _("&Help"));
    // These commands start disabled, in step with eventsetLoaded being false.
    menuFile->Enable(idSaveEventsetAs, false);
    menuFile->Enable(idSaveEventsetWithFiles, false);
    itemAddModule->Enable(false);
    itemRemoveModule->Enable(false);
    SetMenuBar(menuBar);
    // Under a window manager the toolkit holds the first showing back until the frame's borders are known, and
    // then lays the window out once at a width of two pixels: a menu bar in it complains on the terminal.
    gtk_widget_hide(menuBar->GetHandle());
    g_signal_connect(GetHandle(), "map", G_CALLBACK(&ShowMenuBarWhenMapped), this);
    g_signal_connect(GetHandle(), "map", G_CALLBACK(&PlaceWhenMapped), this);
    heldKeys = std::make_shared<HeldKeys>();
    // The HeldKeys object has to exist by now, because the signal handler keeps its own share of
    // it and uses it without a test.
    ArmKeys(this, heldKeys);
    KeepHeldKeysOutOfBoxes();

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    infoBar = new wxInfoBarGeneric(this, wxID_ANY);
    modulePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    sizer->Add(infoBar, 0, wxEXPAND);
    sizer->Add(modulePanel, 1, wxEXPAND);
    SetSizer(sizer);
    Layout();

    auiManager.SetArtProvider(new qbrDockArt);
    // The panel is managed rather than the frame, which keeps the info bar above it out of the
    // docking.
    auiManager.SetManagedWindow(modulePanel);
    auiManager.Bind(wxEVT_AUI_PANE_CLOSE, &PellwickWXframeMain::OnPaneClose, this);
    auiManager.Bind(wxEVT_AUI_PANE_BUTTON, &PellwickWXframeMain::OnPaneButton, this);

    // The owner and id must be set before FollowOscSetting may start the timer, or its ticks would
    // not reach OnTimer.
    timerOSC.SetOwner(this, idOSCTimer);
    FollowOscSetting();
}

void PellwickWXframeMain::FollowOscSetting()
{
    // Can be called again whenever the setting may have changed. A running timer is left alone,
    // because starting it anew would restart its 330 millisecond wait.
    if (wxGetApp().m_oscEnabled && !timerOSC.IsRunning())
        timerOSC.Start(330);
    else if (!wxGetApp().m_oscEnabled)
        timerOSC.Stop();
}

wxVisualAttributes PellwickWXframeMain::GetDefaultAttributes() const
{
    // Asks the toolkit once and answers from the stored copy until the colour change handler set
    // up in the constructor clears the flag.
    if (!defaultAttributesKnown) {
        defaultAttributes = wxFrame::GetDefaultAttributes();
        defaultAttributesKnown = true;
    }
    return defaultAttributes;
}

PellwickWXframeMain::~PellwickWXframeMain()
{
    Log("main: start destructor of main frame", 0);
    // Teardown goes from the outside in: no more ticks, then the manager lets go of the panel,
    // then the modules are destroyed. The base class removes the menus after this body has ended.
    timerOSC.Stop();
    auiManager.UnInit();
    // Modules still open unhook their menu entries while the menus exist.
    if (modulePanel)
        modulePanel->DestroyChildren();
    // The application's pointer is cleared right after Destroy, so that nobody reaches the dialog
    // through it afterwards.
    if (qbrDialogProgress* progress = wxGetApp().GetProgressDialog()) {
        progress->Destroy();
        wxGetApp().ForgetProgressDialog();
    }
    floatingPanesToShow.clear();
    floatingPanesHidden.clear();
    // Another window may be registered by now; its registration must survive the end of this one.
    if (wxGetApp().GetMainWindow() == this)
        wxGetApp().SetMainWindow(nullptr);
}

void PellwickWXframeMain::ShowInfo(const wxString& text)
{
    // The text is remembered in both cases. An empty one blanks the label instead of opening the
    // bar with a message.
    m_infoText = text;
    if (text.empty())
        infoBar->SetLabel(wxString());
    else
        infoBar->ShowMessage(text, wxICON_INFORMATION);
}

void PellwickWXframeMain::RefreshModuleMenus()
{
    wxAuiPaneInfoArray& panes = auiManager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        // Panes that are not modules give null and are passed over. So is a module without an
        // entry in the menu, because Check needs an item that exists.
        QuenbarModule* module = dynamic_cast<QuenbarModule*>(panes[i].window);
        if (module && menuDisplay->FindChildItem(module->displayMenuId))
            menuDisplay->Check(module->displayMenuId, panes[i].IsShown());
    }
}

void PellwickWXframeMain::ShowMainWindow()
{
    Show(true);
    // The layout is brought up to date before the menu ticks are read from the panes.
    auiManager.Update();
    RefreshModuleMenus();
}

void PellwickWXframeMain::LoadDefaultView()
{
    wxAuiPaneInfoArray& panes = auiManager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        QuenbarModule* module = dynamic_cast<QuenbarModule*>(panes[i].window);
        // The module's own pane description decides, not the pane's present state: a pane the user
        // has floated is docked again, while a module described as floating is left as it is.
        if (module && !module->GetPaneInfo().IsFloating())
            panes[i].Dock();
    }
    auiManager.Update();
}

void PellwickWXframeMain::RestoreFloatingPanes()
{
    // Both lists end up floating, but panes from the second keep their hidden state. Clearing the
    // lists makes this a one-time step per load: the next show event finds them empty and changes
    // no pane.
    for (wxWindow* window : floatingPanesToShow)
        auiManager.GetPane(window).Show().Float();
    floatingPanesToShow.clear();
    for (wxWindow* window : floatingPanesHidden)
        auiManager.GetPane(window).Float();
    auiManager.Update();
    floatingPanesHidden.clear();
}

void PellwickWXframeMain::UpdateTitle()
{
    const PellwickWXApp& app = wxGetApp();
    const wxString file = app.m_eventsetDatabase.IsOpen() ? wxFileName(app.m_eventsetFile).GetFullName()
                                                          : wxString(_("no eventset file loaded"));
    SetTitle(wxTheApp->GetAppDisplayName() + " | " + file +
             (m_readOnlyShow && app.m_eventsetDatabase.IsOpen() ? " " + wxString(_("(read-only)")) : wxString()));
}

void PellwickWXframeMain::SetFullscreen(bool fullscreen)
{
    // The geometry is stored before the switch, because afterwards position and size describe the
    // whole screen. StoreWindowState leaves these four values alone while in full screen, so what
    // is written here is what the next start restores.
    if (fullscreen) {
        wxConfigBase* config = wxConfigBase::Get();
        config->SetPath("/");
        config->Write("posx", static_cast<long>(GetPosition().x));
        config->Write("posy", static_cast<long>(GetPosition().y));
        config->Write("width", static_cast<long>(GetSize().GetWidth()));
        config->Write("height", static_cast<long>(GetSize().GetHeight()));
        config->Flush();
    }
    ShowFullScreen(fullscreen, wxFULLSCREEN_ALL);
    // Keeps the tick right when the call did not come from the menu item itself.
    if (wxMenuBar* menuBar = GetMenuBar())
        menuBar->Check(idFullscreen, fullscreen);
}

void PellwickWXframeMain::RestoreGeometry()
{
    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    // -1 stands for "nothing stored", in either coordinate. Without a stored size the window is
    // 200 pixels smaller than the screen each way, 1720 by 880 on a screen of 1920 by 1080.
    const long x = config->ReadLong("posx", -1);
    const long y = config->ReadLong("posy", -1);
    const long width = config->ReadLong("width", wxSystemSettings::GetMetric(wxSYS_SCREEN_X) - 200);
    const long height = config->ReadLong("height", wxSystemSettings::GetMetric(wxSYS_SCREEN_Y) - 200);
    // Sized first, since centring depends on the size.
    SetSize(wxSize(width, height));
    if (x == -1 || y == -1)
        Centre(wxBOTH);
    else
        Move(x, y);
    // Kept for PlaceWhenMapped, which applies it again at the first map.
    m_initialPlace = GetPosition();
}

void PellwickWXframeMain::StoreWindowState()
{
    // Noted before the window is restored below. The restoring is what makes position and size
    // those of the normal window, which are the ones worth storing.
    const bool maximized = IsMaximized();
    if (maximized)
        Maximize(false);
    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    // Tested again, because the window manager may not have carried out the restore yet. In that
    // case, as in full screen, the values stored earlier stay.
    if (!IsFullScreen() && !IsMaximized()) {
        config->Write("posx", static_cast<long>(GetPosition().x));
        config->Write("posy", static_cast<long>(GetPosition().y));
        config->Write("width", static_cast<long>(GetSize().GetWidth()));
        config->Write("height", static_cast<long>(GetSize().GetHeight()));
    }
    config->Write("maximized", maximized);
    config->Write("fullscreen", IsFullScreen());
    // Settings reach the file at once, so that a crash later loses none of them.
    config->Flush();
}

wxBEGIN_EVENT_TABLE(qbrDockManager, wxAuiManager)
    EVT_PAINT(qbrDockManager::OnPaint)
wxEND_EVENT_TABLE()

bool qbrDockManager::CoveredByPanes(const wxRegion& update)
{
    // With no managed window or an empty region the answer is false, which makes the caller draw
    // rather than skip.
    const wxWindow* area = GetManagedWindow();
    if (!area || update.IsEmpty())
        return false;
    std::vector<wxRect> windows;
    const wxAuiPaneInfoArray& panes = GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        const wxAuiPaneInfo& pane = panes.Item(i);
        // The parent must be the managed area, because GetRect is relative to the parent and is
        // compared with a region in the area's coordinates. Floating and hidden panes cover
        // nothing here.
        if (pane.IsDocked() && pane.IsShown() && pane.window && pane.window->IsShown() &&
            pane.window->GetParent() == area)
            windows.push_back(pane.window->GetRect());
    }
    for (wxRegionIterator part(update); part; ++part) {
        const wxRect rect = part.GetRect();
        // Each rectangle has to fit inside one single pane. One that reaches across two panes
        // counts as uncovered, since it also touches whatever lies between them; at worst this
        // costs a redraw that was not needed.
        if (std::none_of(windows.begin(), windows.end(), [&](const wxRect& w) { return w.Contains(rect); }))
            return false;
    }
    return true;
}

wxRegion PaintedRegion(const wxWindow* window)
{
    // The clip of the context GTK is painting with tells what is really being painted. The
    // window's update region serves as the answer when there is no context or its clip cannot be
    // told as rectangles.
    cairo_t* cairo = window->GTKPaintContext();
    cairo_rectangle_list_t* list = cairo ? cairo_copy_clip_rectangle_list(cairo) : nullptr;
    if (!list)
        return window->GetUpdateRegion();
    // Read out now because the list is destroyed before the return. It must be destroyed whatever
    // its status.
    const bool known = list->status == CAIRO_STATUS_SUCCESS;
    wxRegion painted;
    if (known) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            // Rounded outwards so that no partly painted pixel is lost: x 10.4 with width 5.2 runs
            // to 15.6 and becomes left 10, width 6.
            const int left = int(std::floor(r.x)), top = int(std::floor(r.y));
            painted.Union(wxRect(left, top, int(std::ceil(r.x + r.width)) - left, int(std::ceil(r.y + r.height)) - top));
        }
    }
    cairo_rectangle_list_destroy(list);
    return known ? painted : window->GetUpdateRegion();
}

// A module that repaints itself makes the toolkit repaint the module area beneath it too; the whole
// frame of captions and borders is drawn only where some of it is.
void qbrDockManager::OnPaint(wxPaintEvent& event)
{
    wxWindow* area = GetManagedWindow();
    if (!area) {
        wxAuiManager::OnPaint(event);
        return;
    }
    // Everything to be painted lies under panes that draw themselves, so no caption, sash or
    // border needs work.
    if (CoveredByPanes(PaintedRegion(area)))
        return;
    wxPaintDC dc(area);
    Repaint(&dc);
}

wxPoint qbrDockManager::NewFloatingPosition(const wxSize& size, const wxWindow* placing) const
{
    // Screen rectangles of the other floating windows. The one being placed is left out, or it
    // would have to avoid the spot where it happens to be now.
    std::vector<wxRect> taken;
    const wxAuiPaneInfoArray& panes = const_cast<qbrDockManager*>(this)->GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        const wxAuiPaneInfo& pane = panes.Item(i);
        if (pane.IsFloating() && pane.frame && pane.frame != placing && pane.frame->IsShown())
            taken.push_back(pane.frame->GetScreenRect());
    }
    const wxWindow* area = GetManagedWindow();
    // Also in screen coordinates, to match the taken rectangles. Without a managed window the
    // display's client area is searched.
    const wxRect room = area ? wxRect(area->GetScreenPosition(), area->GetSize()) : wxDisplay().GetClientArea();
    return FreeFloatingPosition(room, size, taken);
}

wxPoint FreeFloatingPosition(const wxRect& room, const wxSize& size, const std::vector<wxRect>& taken)
{
    // Row by row over the room, the first place where the window covers no other; with no such place, the
    // one where it covers least of them.
    const int step = 20;
    const wxPoint start = room.GetTopLeft() + wxPoint(40, 40);
    // GetRight is the last pixel inside, hence the + 1: a room of 1000 by 800 at 0,0 and a window
    // of 300 by 200 give x from 40 to 700 and y from 40 to 600. A window too large for the room
    // leaves the start as the single candidate in that direction.
    const int lastX = std::max(start.x, room.GetRight() + 1 - size.x);
    const int lastY = std::max(start.y, room.GetBottom() + 1 - size.y);
    wxPoint best = start;
    // Negative means that no fallback has been found yet, since a covered area cannot be below
    // zero.
    long long leastCovered = -1;
    for (int y = start.y; y <= lastY; y += step) {
        for (int x = start.x; x <= lastX; x += step) {
            const wxRect rect(wxPoint(x, y), size);
            long long covered = 0;
            for (const wxRect& other : taken) {
                const wxRect both = rect.Intersect(other);
                // Areas are summed over the windows, so a spot under two of them counts twice and
                // is the less attractive.
                if (!both.IsEmpty())
                    covered += static_cast<long long>(both.width) * both.height;
            }
            if (covered == 0)
                return rect.GetTopLeft();
            // A place with exactly the same corner as another window would stack the two, so it is
            // not accepted as a fallback. If every candidate is like that, the start position
            // remains.
            const bool stacked = std::any_of(taken.begin(), taken.end(), [&](const wxRect& other) {
                return other.GetTopLeft() == rect.GetTopLeft();
            });
            // The strict comparison keeps the earliest of equally good places, the one nearest the
            // top, then the left.
            if (!stacked && (leastCovered < 0 || covered < leastCovered)) {
                leastCovered = covered;
                best = rect.GetTopLeft();
            }
        }
    }
    return best;
}

wxAuiFloatingFrame* qbrDockManager::CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane)
{
    wxAuiFloatingFrame* frame = wxAuiManager::CreateFloatingFrame(parent, pane);
    // A key held in the main window and let go in a floating pane is let go.
    auto* mainFrame = dynamic_cast<PellwickWXframeMain*>(wxGetTopLevelParent(GetManagedWindow()));
    // The shared object carries the key state between the windows. A manager whose area is not
    // inside a main frame gives the floating frame one of its own.
    ArmKeys(frame, mainFrame ? mainFrame->heldKeys : std::make_shared<HeldKeys>());
    // It ends a drag of itself from its idle handler.
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    // The default position means that nobody chose a place. AddModule sets it on purpose when it
    // floats a pane that found no room.
    const bool placed = pane.floating_pos != wxDefaultPosition;
    // The frame may be made long before it shows (hidden panes of a loaded eventset): it is sized and placed
    // when it first shows, where the module area is then.
    auto shown = std::make_shared<bool>(false);
    // The handler keeps the window pointer rather than the pane, because `pane` is a reference
    // that may no longer be valid at the first show. The record is looked up again from the window
    // there.
    wxWindow* content = pane.window;
    frame->Bind(wxEVT_SHOW, [this, frame, content, placed, shown](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || *shown)
            return;
        *shown = true;
        if (content) {
            // At least as large as the content asks for, whatever size the pane's description gave it.
            const wxWindow* area = GetManagedWindow();
            // The corner the content will start from. An unplaced frame is measured from where the
            // search for a free place begins, as its real position is not known until its size is.
            const wxPoint corner = placed ? frame->ClientToScreen(wxPoint(0, 0))
                                   : area ? area->GetScreenPosition() + wxPoint(40, 40)
                                          : wxPoint(0, 0);
            const wxSize client = UsableFloatingSize(frame->GetClientSize(), content->GetBestSize(),
                                                     wxDisplay(frame).GetClientArea(), corner);
            if (client != frame->GetClientSize()) {
                frame->SetClientSize(client);
                // The next layout update would otherwise size the frame back to the pane's record.
                wxAuiPaneInfo& pane = GetPane(content);
                if (pane.IsOk())
                    pane.FloatingSize(frame->GetSize());
            }
        }
        // Comes after the sizing, because the search needs the final size to tell what the frame
        // would cover.
        if (!placed)
            frame->Move(NewFloatingPosition(frame->GetSize(), frame));
    });
    return frame;
}

wxSize UsableFloatingSize(const wxSize& current, const wxSize& best, const wxRect& screen, const wxPoint& at)
{
    // As large as the content asks for, as far as the screen reaches from where the window opens; never smaller.
    const wxSize room(screen.GetRight() + 1 - std::max(at.x, screen.x),
                      screen.GetBottom() + 1 - std::max(at.y, screen.y));
    // Width and height are handled apart. With a screen of 1920 by 1080 at 0,0 and a window at
    // 1500,300 the room is 420 by 780; a best size of 600 by 500 is cut to 420 by 500, and a
    // current size of 300 by 600 then grows to 420 by 600. With no room left at all, the current
    // size stays.
    wxSize grown = best;
    grown.DecTo(room);
    wxSize size = current;
    size.IncTo(grown);
    return size;
}

wxSize PaneContentMinimum(const wxAuiPaneInfo& pane)
{
    // The larger of best size and pane minimum, each way. A minimum that is not set is -1 and
    // therefore loses.
    wxSize least = pane.window ? pane.window->GetBestSize() : wxSize(0, 0);
    least.IncTo(pane.min_size);
    return least;
}

std::vector<wxWindow*> PellwickWXframeMain::WholeDockedPanes()
{
    std::vector<wxWindow*> whole;
    // Docked panes are children of modulePanel, so their rectangles count from its top left corner
    // and can be compared with this one directly.
    const wxRect area(wxPoint(0, 0), modulePanel->GetClientSize());
    wxAuiPaneInfoArray& panes = auiManager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        const wxAuiPaneInfo& pane = panes.Item(i);
        if (!pane.IsShown() || pane.IsFloating() || !dynamic_cast<QuenbarModule*>(pane.window))
            continue;
        const wxRect rect = pane.window->GetRect();
        const wxSize least = PaneContentMinimum(pane);
        // Whole means entirely inside the panel and no smaller than the content needs. AddModule
        // takes this list before and after inserting a pane to see whether the newcomer has
        // squeezed another.
        if (area.Contains(rect) && rect.width >= least.x && rect.height >= least.y)
            whole.push_back(pane.window);
    }
    return whole;
}

wxAboutDialogInfo PellwickWXframeMain::GetAboutInfo() const
{
    wxAboutDialogInfo info;
    info.SetName(wxTheApp->GetAppDisplayName());
    info.SetVersion(wxGetApp().GetVersionString(true, false));
    info.SetDescription(wxString(_("VST is a trademark of Steinberg Media Technologies GmbH")) + "\n" +
                        _("ASIO is a trademark of Steinberg Media Technologies GmbH") + "\n" + "\n" +
                        GetSupportedFormatsText());
    info.SetWebSite("https://quenbar.example.org");
    const wxBitmap bitmap = wxArtProvider::GetBitmap("audio-card-2_128", wxART_OTHER);
    // If the art provider has no such picture, the box is shown without an icon of its own.
    if (bitmap.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        info.SetIcon(icon);
    }
    return info;
}

void PellwickWXframeMain::ShowAbout()
{
    wxAboutBox(GetAboutInfo(), this);
}

void PellwickWXframeMain::ShowNotAvailable(const wxString& what)
{
    showMessage(wxString::Format(_("%s is not available in this version of the program."), what), "Message");
}

void PellwickWXframeMain::OnTimer(wxTimerEvent& event)
{
    // The event table sends every timer of the frame here, so foreign ids are dropped first.
    if (event.GetId() != idOSCTimer)
        return;
    // The timer ends itself at the first tick after OSC was switched off; FollowOscSetting starts
    // it again.
    if (!wxGetApp().m_oscEnabled) {
        timerOSC.Stop();
        return;
    }
    // The timer keeps running while no eventset is loaded, so feedback begins by itself at a tick
    // after the load.
    if (!eventsetLoaded)
        return;
    wxGetApp().SendOSCFeedback();
}

void PellwickWXframeMain::OnShow(wxShowEvent& event)
{
    // Hiding stays possible; a show re-floats the panes the last eventset load remembered.
    if (!event.IsShown())
        return;
    Show(true);
    RestoreFloatingPanes();
}

void PellwickWXframeMain::OnMaximize(wxMaximizeEvent&)
{
}

void PellwickWXframeMain::OnPaneClose(wxAuiManagerEvent& event)
{
    QuenbarModule* module = event.GetPane() ? dynamic_cast<QuenbarModule*>(event.GetPane()->window) : nullptr;
    // Clears the tick here because closing a pane by its caption does not pass through
    // ToggleModulePane, which otherwise keeps the menu in step.
    if (module && menuDisplay->FindChildItem(module->displayMenuId))
        menuDisplay->Check(module->displayMenuId, false);
    event.Skip();
}

void PellwickWXframeMain::OnPaneButton(wxAuiManagerEvent& event)
{
    wxAuiPaneInfo* pane = event.GetPane();
    QuenbarModule* module = pane ? dynamic_cast<QuenbarModule*>(pane->window) : nullptr;
    if (module && module->KeepsTheCentre() && pane->dock_direction == wxAUI_DOCK_CENTER) {
        // Counts the visible docked panes in the centre, including the one whose button was
        // pressed. A count of 1 thus means that it is the last one there.
        int centred = 0;
        wxAuiPaneInfoArray& panes = auiManager.GetAllPanes();
        for (size_t i = 0; i < panes.GetCount(); ++i) {
            if (panes[i].dock_direction == wxAUI_DOCK_CENTER && !panes[i].IsFloating() && panes[i].IsShown())
                ++centred;
        }
        if (centred < 2) {
            showMessage(_("Operation not allowed with the only one centered button player in the system!"),
                        "Message");
            // Returning without Skip keeps the docking library's own button handler from carrying
            // out the action.
            event.Veto();
            return;
        }
    }
    // Skipping hands the event on to the library, which then does what the button stands for.
    event.Skip();
}

void PellwickWXframeMain::AddModule(QuenbarModule* module, const wxString& title, const wxString& accelerator,
                                    bool showPane, bool updateLayout, bool askTitle)
{
    PellwickWXApp& app = wxGetApp();
    wxString proposed = title;
    if (proposed.empty()) {
        proposed = module->GetTitle();
        // A second module of a type gets a number: with a count of 2, "Clock" is proposed as
        // "Clock (2)". The first keeps the plain title.
        const size_t count = app.GetModulesByType(module->type).size();
        if (count > 1)
            proposed += " (" + wxString::Format("%u", static_cast<unsigned>(count)) + ")";
    }
    if (askTitle)
        proposed = askText(_("Please give the new module a title!"), _("Module title"), proposed);
    module->SetTitle(proposed);

    // Nothing else in this frame refers to the module yet, neither the pane manager nor a menu, so
    // deleting it is all the undoing there is. Callers must not use their pointer after such a
    // failure, and this method does not report it to them.
    if (!module->LoadSettings()) {
        const wxString text = "Could not load module " + module->GetKey() + "!";
        Log(text, 0);
        showMessage(text, "Message");
        delete module;
        return;
    }

    wxAuiPaneInfo info = module->GetPaneInfo();
    if (showPane)
        info.Show();
    // Title and key are read after LoadSettings rather than taken from `proposed`, so what the
    // settings brought in counts.
    info.Name(module->GetKey()).Caption(module->GetTitle());
    // Centre and right docks get a new row for the newcomer; elsewhere it joins the panes already
    // there.
    const bool newRow = info.dock_direction == wxAUI_DOCK_CENTER || info.dock_direction == wxAUI_DOCK_RIGHT;
    const bool onScreen = updateLayout && IsShownOnScreen();
    std::vector<wxWindow*> whole;
    if (onScreen) {
        // The docks make room for all of the new pane's content where they can.
        wxSize best = module->GetBestSize();
        best.IncTo(info.best_size);
        info.BestSize(best);
        whole = WholeDockedPanes();
        // The new module joins the list although it is not laid out yet: it too must be whole
        // afterwards, or it will float.
        whole.push_back(module);
    }
    auiManager.InsertPane(module, info, newRow ? wxAUI_INSERT_ROW : wxAUI_INSERT_PANE);
    if (updateLayout) {
        auiManager.Update();
        // A window full of docked panes has no room for one more: the docking library would squeeze panes
        // below what their content needs, or push them out of the window. The new pane floats over the
        // window instead, placed and sized when it shows.
        wxAuiPaneInfo& added = auiManager.GetPane(module);
        // The pane is looked up again because InsertPane works on a copy of `info`. Off screen,
        // sizes say nothing reliable, so the check is left out there.
        if (onScreen && added.IsShown() && !added.IsFloating()) {
            const std::vector<wxWindow*> after = WholeDockedPanes();
            // A pane that was cut off or too small beforehand is not in `whole`, so it cannot be
            // what makes the new one float.
            const bool squeezed = std::any_of(whole.begin(), whole.end(), [&](wxWindow* pane) {
                return std::find(after.begin(), after.end(), pane) == after.end();
            });
            if (squeezed) {
                // Clearing the position is what makes CreateFloatingFrame search for a free place
                // when the frame shows.
                added.Float().FloatingPosition(wxDefaultPosition);
                auiManager.Update();
                info = added;
            }
        }
    }

    wxString label = EscapeLabel(module->GetTitle());
    // The tab divides the label from the accelerator, both for the menu and for
    // CollectMenuAccelerators, which reads it back from the label.
    if (!accelerator.empty())
        label += "\t" + accelerator;
    const int displayId = wxNewId();
    menuDisplay->InsertCheckItem(0, displayId, label);
    menuDisplay->Check(displayId, info.IsShown());

    // -1 marks a module without a remove entry; modules of these two types are not offered for
    // removal.
    int removeId = -1;
    if (module->type != "mixer" && module->type != "metacollector") {
        removeId = wxNewId();
        menuRemoveModule->Append(removeId, label);
    }
    Log("Loaded module '" + module->GetTitle() + "' as " + module->GetKey() + "!", 0);
    // These two ids are how OnMenu finds its way back from a menu command to the module.
    module->displayMenuId = displayId;
    module->removeMenuId = removeId;
}

void PellwickWXframeMain::AddModuleOfCommand(int id)
{
    for (const AddModuleCommand& command : kAddModuleCommands) {
        if (this->*command.id != id)
            continue;
        // No module comes back for a type that cannot be created; the user is then told by the
        // menu label, and nothing has been added yet.
        QuenbarModule* module = CreateModuleOfType(command.type, modulePanel, -1);
        if (!module) {
            ShowNotAvailable(wxGetTranslation(command.label));
            return;
        }
        AddModule(module, wxString(), wxString(), true, true, true);
        return;
    }
}

void PellwickWXframeMain::ToggleModulePane(QuenbarModule* module)
{
    wxAuiPaneInfo& pane = auiManager.GetPane(module);
    // GetPane answers an unknown window with an empty pane record that is not ok. Changing that
    // record would affect no real pane.
    if (!pane.IsOk())
        return;
    if (!pane.IsShown()) {
        pane.Show();
        module->Show(true);
        menuDisplay->Check(module->displayMenuId, true);
    } else {
        pane.Hide();
        menuDisplay->Check(module->displayMenuId, false);
    }
    auiManager.Update();
}

void PellwickWXframeMain::RemoveModule(QuenbarModule* module)
{
    // Detached first, so that the manager keeps no pointer to a window about to be destroyed. The
    // settings come next, while the module is still there to handle them, and the layout last, to
    // close the gap.
    auiManager.DetachPane(module);
    try {
        module->SaveSettings(true);
    } catch (const wxSQLite3Exception& error) {
        // The module goes all the same; its old rows stay behind in the eventset.
        Log("main::RemoveModule: could not delete the settings of " + module->GetKey() + ": " + error.GetMessage(), 1);
        showMessage(wxString(_("The settings of the module could not be deleted from the eventset:")) + "\n" +
                        error.GetMessage(),
                    "Error");
    }
    module->Destroy();
    auiManager.Update();
}

void PellwickWXframeMain::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    // A chain of comparisons rather than a switch, since most of these ids are assigned at run
    // time.
    if (id == idOpenEventset)
        OnOpenEventset();
    else if (id == idNewEventset)
        OnNewEventset();
    else if (id == idSaveEventsetAs)
        OnSaveEventsetAs();
    else if (id == idSaveEventsetWithFiles)
        OnSaveEventsetWithFiles();
    else if (id == wxID_PREFERENCES)
        wxGetApp().ShowPreferences();
    else if (id == wxID_EXIT)
        Close(false);
    else if (id == idLoadDefaultView)
        LoadDefaultView();
    else if (id == idFullscreen)
        SetFullscreen(!IsFullScreen());
    else if (id == wxID_HELP) {
        if (wxHtmlHelpController* help = wxGetApp().GetHelpController()) {
            // Asked before Display, so the answer is about what was stored before the help opened.
            const bool placed = wxConfigBase::Get() && wxConfigBase::Get()->HasEntry("/helpsystem/hcX");
            help->Display(0);
            // Without a stored place the help opens over the module area, below the menu bar.
            if (!placed && help->GetFrame())
                help->GetFrame()->Move(modulePanel->GetScreenPosition() + wxPoint(40, 40));
        }
    } else if (id == idShowLog) {
        qbrlogLogFileViewer viewer(this);
        viewer.Centre(wxBOTH);
        viewer.ShowModal();
    } else if (id == wxID_ABOUT)
        ShowAbout();
    else {
        for (const AddModuleCommand& command : kAddModuleCommands) {
            if (this->*command.id == id) {
                AddModuleOfCommand(id);
                return;
            }
        }
        // Entries that belong to modules come last. The loop is left at once after a hit:
        // RemoveModule destroys the module, and going on would read its ids. An id that nothing
        // claims is ignored.
        for (QuenbarModule* module : wxGetApp().GetModulesByType(wxString())) {
            if (module->displayMenuId == id) {
                ToggleModulePane(module);
                return;
            }
            if (module->removeMenuId == id) {
                RemoveModule(module);
                return;
            }
        }
    }
}

namespace {

// The module an OSC command address names, `command` given the command text of the address.
QuenbarModule* OSCCommandTarget(const wxString& address, qbrModuleCommand& command)
{
    const OSCCommandAddress target = ParseOSCCommandAddress(address);
    // `command` is changed on success alone; with no module the caller keeps the text it passed
    // in.
    QuenbarModule* module = wxGetApp().GetModule(target.moduleType, target.moduleIndex);
    if (module)
        command.command = target.command;
    return module;
}

} // namespace

void PellwickWXframeMain::OnOSCCommand(wxOSCThreadEvent& event)
{
    // Commands queued behind a termination signal would hold up the close.
    if (TerminationRequested())
        return;
    const wxString address = SplitOSCCommandAddress(event.message).address;
    const qbrModuleCommand command = MakeModuleCommand(event.message);
    // A copy used for sorting the command into its kind. The untouched `command` goes into the
    // closure, because DispatchOSCCommand resolves the address once more when it runs.
    qbrModuleCommand named = command;
    QuenbarModule* module = OSCCommandTarget(address, named);
    const bool panic = module && module->IsPanic(named);
    // An address without a module counts as setting state. It is still handed on, and
    // DispatchOSCCommand logs that no module was found.
    const RemoteCommandKind kind = module && module->StartsSound(named) ? RemoteCommandKind::StartsSound
                                                                        : RemoteCommandKind::SetsState;
    // Waiting commands run later: the window may be gone by then.
    wxWeakRef<PellwickWXframeMain> window(this);
    RunRemoteCommand(std::move(event.arrival), event.ticket.Waiting() > 1, panic, kind,
                     [window, address, command] {
                         // The weak reference turns null when the frame is destroyed, and the
                         // command is then dropped. Address and command are captured by value, as
                         // the event does not live that long.
                         if (window)
                             window->DispatchOSCCommand(address, command);
                     });
}

void PellwickWXframeMain::DispatchOSCCommand(const wxString& address, qbrModuleCommand command)
{
    // The module is looked up afresh, as this may run well after the command arrived. `command` is
    // a copy of the caller's, so the resolved text can be written into it. When
    // RemoteCommandBeforePanic holds, a command that starts sound is dropped, while one that
    // merely sets state still runs.
    QuenbarModule* module = OSCCommandTarget(address, command);
    if (!module) {
        Log("app: ould not execute OSC command '" + address + "' because no suitable module found", 0);
        return;
    }
    // The module at the address may have changed since the command was handed over.
    if (RemoteCommandBeforePanic() && module->StartsSound(command))
        return;
    module->HandleCommand(command);
}

void PellwickWXframeMain::CollectMenuAccelerators(std::vector<MenuAccelerator>& entries, wxMenu* menu)
{
    if (!menu)
        return;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        // Submenus are walked to any depth; the item that opens one contributes no accelerator
        // itself.
        if (item->IsSubMenu()) {
            CollectMenuAccelerators(entries, item->GetSubMenu());
            continue;
        }
        const wxString label = item->GetItemLabel();
        // Separators have no label.
        if (label.empty())
            continue;
        // Create returns a new object that the caller owns, or null when the label has no
        // accelerator. A label ending in a tab and "ALT-F4" gives the Alt flag with the code of
        // F4.
        std::unique_ptr<wxAcceleratorEntry> accelerator(wxAcceleratorEntry::Create(label));
        if (accelerator)
            entries.push_back({accelerator->GetFlags(), accelerator->GetKeyCode(), item->GetId()});
    }
}

bool PellwickWXframeMain::DispatchMenuAccelerators(const wxKeyEvent& event, int key)
{
    // Gathered anew for each key, because AddModule and RemoveModule change the entries. Being a
    // finished list of plain values, it also stays valid when a command run below alters the
    // menus.
    std::vector<MenuAccelerator> entries;
    if (wxMenuBar* menuBar = GetMenuBar()) {
        for (size_t i = 0; i < menuBar->GetMenuCount(); ++i)
            CollectMenuAccelerators(entries, menuBar->GetMenu(i));
    }
    bool matched = false;
    for (const MenuAccelerator& entry : entries) {
        // Shift is deliberately not compared: the labels' accelerators fire with or without it.
        if (entry.keyCode != key || ((entry.flags & wxACCEL_ALT) && !event.AltDown()) ||
            ((entry.flags & wxACCEL_CTRL) && !event.ControlDown()))
            continue;
        // The loop goes on after a match, so every entry with the same accelerator is carried out.
        matched = true;
        wxCommandEvent command(wxEVT_MENU, entry.commandId);
        command.SetEventObject(this);
        OnMenu(command);
    }
    return matched;
}

void PellwickWXframeMain::OnCharHook(wxKeyEvent& event)
{
    // The Unicode value where the key has one, such as 65 for A, otherwise the toolkit's code,
    // such as 340 for F1. Menu accelerators and hotkeys are compared with the same number.
    const int key = event.GetUnicodeKey() != WXK_NONE ? static_cast<int>(event.GetUnicodeKey()) : event.GetKeyCode();
    wxWindow* source = dynamic_cast<wxWindow*>(event.GetEventObject());
    const wxString sourceClass = ClassNameOf(source);
    const QuenbarModule* upperModule = nullptr;
    // Looks exactly three levels up from the control with the focus. A shorter chain of parents
    // leaves the pointer null.
    if (source && source->GetParent() && source->GetParent()->GetParent())
        upperModule = dynamic_cast<const QuenbarModule*>(source->GetParent()->GetParent()->GetParent());

    // Here the keys are text: they go to the control, and neither hotkeys nor the accelerators of
    // the floating panes are tried.
    if (sourceClass == "wxRichTextCtrl" || (upperModule && upperModule->TakesTypedKeys())) {
        event.Skip();
        return;
    }

    const bool inFloatingPane =
        sourceClass == "wxAuiFloatingFrame" ||
        (source && source->GetParent() && source->GetParent()->GetParent() &&
         ClassNameOf(source->GetParent()->GetParent()) == "wxAuiFloatingFrame");
    // A key held down sets off its accelerators and hotkeys once.
    if (heldKeys->WasRepeat(event.GetRawKeyFlags(), static_cast<uint32_t>(event.GetTimestamp()))) {
        // Repeats are passed on rather than swallowed, so a held key still types or scrolls in the
        // focused control.
        event.Skip();
        return;
    }
    // A floating frame has no menu bar, so the main menu's accelerators are tried by hand. After a
    // match the key is used up: the event is not skipped and no hotkey is tried.
    if (inFloatingPane && DispatchMenuAccelerators(event, key))
        return;

    // By position: a triggered button or a command may add or remove hotkeys.
    RemoteInputScope remote;
    std::vector<hotkey*>& registry = wxGetApp().hotkeyRegistry;
    for (size_t i = 0; i < registry.size(); ++i) {
        hotkey* candidate = registry[i];
        // All modifiers must match exactly, unlike for the menu accelerators above: a hotkey for
        // Ctrl-A stays quiet on Ctrl-Shift-A. Hotkeys read from stored text have meta off, so they
        // need that key to be up.
        if (candidate->keyCode != key || candidate->modifiers.ControlDown() != event.ControlDown() ||
            candidate->modifiers.ShiftDown() != event.ShiftDown() ||
            candidate->modifiers.AltDown() != event.AltDown() || candidate->modifiers.MetaDown() != event.MetaDown())
            continue;
        if (candidate->button) {
            if (triggerButton)
                triggerButton(candidate->button);
            // The search goes on after a button, so one key can fire several of them. A module
            // command further down ends the search, and later entries are not reached.
            continue;
        }
        if (candidate->module) {
            qbrModuleCommand command;
            command.command = candidate->name;
            command.intValue = 1;
            candidate->module->HandleCommand(command);
            break;
        }
    }
    // Even after a hotkey has fired, the key goes on to the focused control.
    event.Skip();
}
