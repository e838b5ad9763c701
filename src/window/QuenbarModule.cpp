/*
 * Gives each dockable panel its identity, its place in the application's registry and its storage
 * in the eventset database. A module joins the registry once its path is set, and on destruction
 * takes its hotkeys and menu entries with it before it leaves. Settings live in the `variables`
 * table as (module, name, value) rows keyed by GetKey, so type and path must both be set before
 * anything is read or written. Saving deletes the module's own names and inserts the current
 * values. The event hooks do nothing here, so a derived module overrides just those it needs.
 */
#include "window/QuenbarModule.h"

#include "show/Eventset.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"

#include <wx/menu.h>
#include <wx/wxsqlite3.h>

#include <chrono>
#include <random>
#include <set>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModule, wxPanel);

namespace {

// Seeded once: reseeding from the clock per module gave modules added within one second the same id.
int DrawInstanceNumber()
{
    static std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> range(0, 32767);
    // Read once, before the first draw. The module being built is not in the list yet, because the
    // constructor registers it only after its path is set.
    const std::vector<QuenbarModule*> modules = wxGetApp().GetModulesByType(wxString());
    for (;;) {
        const int candidate = range(generator);
        // Paths are text, so the comparison is too: a draw of 7 collides with "7" but not with
        // "07".
        const wxString text = wxString::Format("%d", candidate);
        bool taken = false;
        for (const QuenbarModule* module : modules)
            taken = taken || module->path == text;
        if (!taken)
            return candidate;
    }
}

void RemoveMenuItem(wxMenu* menu, int id)
{
    // -1 is the initial value of both menu ids, so a module that never got a menu entry passes
    // through here without a search.
    if (!menu || id == -1)
        return;
    // FindChildItem looks at direct entries and not into submenus. Destroy also deletes the item,
    // so the pointer is dead afterwards.
    if (wxMenuItem* item = menu->FindChildItem(id))
        menu->Destroy(item);
}

} // namespace

QuenbarModule::QuenbarModule() = default;

QuenbarModule::QuenbarModule(wxWindow* parent, int instance)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    Hide();
    // An instance of 3 gives path "3", while 0 or a negative number draws one. `type` is still
    // empty at this point, so GetKey returns "_3" until the type is set.
    path = wxString::Format("%d", instance < 1 ? DrawInstanceNumber() : instance);
    wxGetApp().RegisterModule(this);
}

QuenbarModule::~QuenbarModule()
{
    // Without an application object there is no registry, hotkey list or main window to clean up,
    // and wxGetApp must not be used.
    if (!wxApp::GetInstance())
        return;
    PellwickWXApp& app = wxGetApp();
    // The module's hotkeys are collected first and deleted in a second loop, so the registry is
    // not being iterated while a hotkey is destroyed.
    std::vector<hotkey*> own;
    for (hotkey* key : app.hotkeyRegistry) {
        if (key->module == this)
            own.push_back(key);
    }
    for (hotkey* key : own)
        delete key;

    if (PellwickWXframeMain* frame = app.GetMainWindow()) {
        RemoveMenuItem(frame->menuDisplay, displayMenuId);
        RemoveMenuItem(frame->menuRemoveModule, removeMenuId);
    }
    app.UnregisterModule(this);
}

wxString QuenbarModule::GetHotkey(const wxString& action) const
{
    return wxGetApp().GetHotkey(action, const_cast<QuenbarModule*>(this));
}

void QuenbarModule::HandleCommand(qbrModuleCommand)
{
}

void QuenbarModule::AppendOSCFeedback(const wxString&, std::vector<OSCMessage>&) const {}
void QuenbarModule::StopOwnSounds(int) {}
bool QuenbarModule::StopPlayerForStopAll(bassplayer*, int)
{
    return false;
}
void QuenbarModule::OnChannelsChanged() {}
void QuenbarModule::OnOutputsChanged() {}
void QuenbarModule::OnChannelVolumeChanged(mixerChannel*) {}
void QuenbarModule::OnPlaylistsChanged() {}
void QuenbarModule::OnPlaylistChanged(qbrPlaylist*) {}
void QuenbarModule::OnPlaylistDeleted(qbrPlaylist*) {}
void QuenbarModule::ForgetTracks(const std::vector<qbrAudioTrack*>&) {}
void QuenbarModule::OnNoteTextChanged(const wxString&) {}
void QuenbarModule::OnNotesChanged() {}

bool QuenbarModule::LoadSettings()
{
    return true;
}

// An override must write its own rows before it calls this. WriteSettingRows also deletes the
// names in OwnSettingNames, hotkey names included, and would remove hotkey rows saved earlier.
bool QuenbarModule::SaveSettings(bool deleteOnly)
{
    SaveHotkeyRows(wxGetApp().m_eventsetDatabase, deleteOnly);
    return true;
}

QuenbarModule::SettingRows QuenbarModule::ReadSettingRows() const
{
    SettingRows rows;
    wxSQLite3Database& database = wxGetApp().m_eventsetDatabase;
    if (!database.IsOpen())
        return rows;
    wxSQLite3Statement query = database.PrepareStatement("SELECT name, value FROM variables WHERE module=?;");
    BindStoredText(query, 1, GetKey());
    wxSQLite3ResultSet result = query.ExecuteQuery();
    while (result.NextRow())
        rows.emplace_back(ReadStoredText(result, 0), ReadStoredText(result, 1));
    return rows;
}

// Deletes the rows of one module with the given names, and no other row of it.
static void DeleteNamedRows(wxSQLite3Database& database, const wxString& key, const std::set<wxString>& names)
{
    wxSQLite3Statement remove = database.PrepareStatement("DELETE FROM variables WHERE module=? AND name=?;");
    for (const wxString& name : names) {
        BindStoredText(remove, 1, key);
        BindStoredText(remove, 2, name);
        remove.ExecuteUpdate();
        // SQLite accepts new bindings only after a reset, so the one prepared statement is reset
        // after each name.
        remove.Reset();
    }
}

void QuenbarModule::DeleteOwnSettingRows(wxSQLite3Database& database, const SettingRows& rows, bool deleteOnly) const
{
    if (deleteOnly) {
        wxSQLite3Statement remove = database.PrepareStatement("DELETE FROM variables WHERE module=?;");
        BindStoredText(remove, 1, GetKey());
        remove.ExecuteUpdate();
        return;
    }
    std::set<wxString> names;
    for (const auto& row : rows)
        names.insert(row.first);
    // Adding the names a module may write removes settings that no longer have a value. With own
    // names a and b and rows holding only a, the old b is deleted and not inserted again, while a
    // row named c stays.
    for (const wxString& name : OwnSettingNames())
        names.insert(name);
    DeleteNamedRows(database, GetKey(), names);
}

void QuenbarModule::WriteSettingRows(const SettingRows& rows, bool deleteOnly) const
{
    wxSQLite3Database& database = wxGetApp().m_eventsetDatabase;
    DeleteOwnSettingRows(database, rows, deleteOnly);
    if (deleteOnly)
        return;
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    for (const auto& row : rows) {
        BindStoredText(insert, 1, GetKey());
        BindStoredText(insert, 2, row.first);
        BindStoredText(insert, 3, row.second);
        insert.ExecuteUpdate();
        insert.Reset();
    }
}

void QuenbarModule::SaveHotkeyRows(wxSQLite3Database& database, bool deleteOnly) const
{
    // Values are bound, never pasted into the statement: titles and actions come from users and files.
    if (deleteOnly) {
        wxSQLite3Statement remove =
            database.PrepareStatement("DELETE FROM variables WHERE module=? AND name LIKE 'hotkey_%';");
        BindStoredText(remove, 1, GetKey());
        remove.ExecuteUpdate();
        return;
    }
    std::vector<const hotkey*> own;
    std::set<wxString> names;
    for (const hotkey* key : wxGetApp().hotkeyRegistry) {
        if (key->module != this)
            continue;
        own.push_back(key);
        names.insert("hotkey_" + key->name);
    }
    // Only hotkey names are taken from the list, since the other settings are not written back
    // here and would be lost. A hotkey removed since the last save loses its row through this
    // list, as it is no longer in the registry.
    for (const wxString& name : OwnSettingNames())
        if (name.StartsWith("hotkey_"))
            names.insert(name);
    DeleteNamedRows(database, GetKey(), names);
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    for (const hotkey* key : own) {
        BindStoredText(insert, 1, GetKey());
        BindStoredText(insert, 2, "hotkey_" + key->name);
        BindStoredText(insert, 3, HotkeyToString(*key));
        insert.ExecuteUpdate();
        insert.Reset();
    }
}
