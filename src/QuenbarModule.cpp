/*
 * Gives each module a number as its path, registers it with the application and stores its
 * settings and hotkeys in the eventset database. Settings and hotkeys share the table "variables"
 * under the module's key. WriteSettingRows clears every row of that key, so SaveHotkeyRows has to
 * run after it or the hotkeys are lost. The destructor takes back what the module left elsewhere:
 * hotkeys, menu items and its registration.
 */
#include "QuenbarModule.h"

#include "Hotkey.h"
#include "MainFrame.h"
#include "QuenbarApp.h"

#include <wx/menu.h>
#include <wx/wxsqlite3.h>

#include <chrono>
#include <random>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModule, wxPanel);

namespace {

// Seeded once: reseeding from the clock per module gave modules added within one second the same id.
int DrawInstanceNumber()
{
    static std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> range(0, 32767);
    const std::vector<QuenbarModule*> modules = wxGetApp().GetModulesByType(wxString());
    // Draws again until no listed module has the number as its path.
    for (;;) {
        const int candidate = range(generator);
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
    if (!menu || id == -1)
        return;
    // Destroy deletes the item as well, where Remove would only detach it.
    if (wxMenuItem* item = menu->FindChildItem(id))
        menu->Destroy(item);
}

} // namespace

// Dynamic creation needs a constructor without arguments; this one neither sets a path nor
// registers the module.
QuenbarModule::QuenbarModule() = default;

QuenbarModule::QuenbarModule(wxWindow* parent, int instance)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    Hide();
    // An instance of 7 gives the path "7"; below 1 a free number is drawn. This comes before
    // registration, so the new module is not compared with itself.
    path = wxString::Format("%d", instance < 1 ? DrawInstanceNumber() : instance);
    wxGetApp().RegisterModule(this);
}

QuenbarModule::~QuenbarModule()
{
    // Without an application object wxGetApp would have nothing to refer to.
    if (!wxApp::GetInstance())
        return;
    PellwickWXApp& app = wxGetApp();
    // Hotkeys are gathered first, so that a deletion that changes the registry cannot upset the
    // loop over it.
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

bool QuenbarModule::LoadSettings()
{
    return true;
}

bool QuenbarModule::SaveSettings(bool deleteOnly)
{
    // The base class stores only hotkeys; with deleteOnly their rows are removed and not written
    // again.
    SaveHotkeyRows(wxGetApp().m_eventsetDatabase, deleteOnly);
    return true;
}

QuenbarModule::SettingRows QuenbarModule::ReadSettingRows() const
{
    SettingRows rows;
    wxSQLite3Database& database = wxGetApp().m_eventsetDatabase;
    // A closed database gives the same empty result as a module without settings. The query sets
    // no order, so callers must not rely on one.
    if (!database.IsOpen())
        return rows;
    wxSQLite3Statement query = database.PrepareStatement("SELECT name, value FROM variables WHERE module=?;");
    query.Bind(1, GetKey());
    wxSQLite3ResultSet result = query.ExecuteQuery();
    while (result.NextRow())
        rows.emplace_back(result.GetAsString(0), result.GetAsString(1));
    return rows;
}

void QuenbarModule::WriteSettingRows(const SettingRows& rows, bool deleteOnly) const
{
    // The database must be open here. The old rows go first, so a setting missing from `rows` does
    // not linger.
    wxSQLite3Database& database = wxGetApp().m_eventsetDatabase;
    wxSQLite3Statement remove = database.PrepareStatement("DELETE FROM variables WHERE module=?;");
    remove.Bind(1, GetKey());
    remove.ExecuteUpdate();
    if (deleteOnly)
        return;
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    for (const auto& row : rows) {
        insert.Bind(1, GetKey());
        insert.Bind(2, row.first);
        insert.Bind(3, row.second);
        insert.ExecuteUpdate();
        // Reset readies the prepared statement for the values of the next row.
        insert.Reset();
    }
}

void QuenbarModule::SaveHotkeyRows(wxSQLite3Database& database, bool deleteOnly) const
{
    // Values are bound, never pasted into the statement: titles and actions come from users and files.
    wxSQLite3Statement remove =
        database.PrepareStatement("DELETE FROM variables WHERE module=? AND name LIKE 'hotkey_%';");
    // Only hotkey rows of this module go, so settings written just before stay.
    remove.Bind(1, GetKey());
    remove.ExecuteUpdate();
    if (deleteOnly)
        return;
    wxSQLite3Statement insert = database.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
    for (const hotkey* key : wxGetApp().hotkeyRegistry) {
        if (key->module != this)
            continue;
        insert.Bind(1, GetKey());
        insert.Bind(2, "hotkey_" + key->name);
        insert.Bind(3, HotkeyToString(*key));
        insert.ExecuteUpdate();
        insert.Reset();
    }
}
