// The application's registries of modules, players and hotkeys, and the small
// services that forward to the main window, the progress dialog and the preferences.
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "window/QuenbarModule.h"
#include "preferences/PreferencesDialog.h"
#include "preferences/PreferencesGeneral.h"
#include "preferences/PreferencesMidi.h"
#include "preferences/PreferencesOSC.h"
#include "preferences/PreferencesVST.h"

#include <wx/preferences.h>

#include <algorithm>

// Appended at the end, so registration order is the order that IndexOfModule, GetModule and
// DumpModules count in. Nothing here checks for duplicates: register a module once.
void PellwickWXApp::RegisterModule(QuenbarModule* module)
{
    m_modules.push_back(module);
}

void PellwickWXApp::UnregisterModule(QuenbarModule* module)
{
    // A module that is not listed changes nothing. Removing one moves the index of every later
    // module down by one, so indexes must not be kept across this call.
    const auto found = std::find(m_modules.begin(), m_modules.end(), module);
    if (found != m_modules.end())
        m_modules.erase(found);
}

int PellwickWXApp::IndexOfModule(QuenbarModule* module, bool amongSameType) const
{
    // A null module has no type to read, so the search then covers the whole list and ends in -1
    // unless a null was registered. With mixer, pplayer, pplayer registered, the last one has
    // index 2 overall and 1 among its type, which is the index GetModule expects.
    const std::vector<QuenbarModule*> list = amongSameType && module ? GetModulesByType(module->type) : m_modules;
    const auto found = std::find(list.begin(), list.end(), module);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

std::vector<QuenbarModule*> PellwickWXApp::GetModulesByType(const wxString& type) const
{
    // An empty type means no filter; DeletePlaylist and the other broadcasts use it to reach every
    // module. The result is a copy, so a module that registers or leaves meanwhile does not
    // disturb the caller's loop.
    if (type.empty())
        return m_modules;
    std::vector<QuenbarModule*> result;
    for (QuenbarModule* module : m_modules) {
        if (module->type == type)
            result.push_back(module);
    }
    return result;
}

QuenbarModule* PellwickWXApp::GetModule(const wxString& type, int index) const
{
    const std::vector<QuenbarModule*> list = GetModulesByType(type);
    if (index < 0 || index >= static_cast<int>(list.size()))
        return nullptr;
    return list[index];
}

wxString PellwickWXApp::DumpModules() const
{
    wxString text = "Aktuell im System geladene Module:\n";
    for (size_t i = 0; i < m_modules.size(); ++i)
        text += wxString::Format("%d: ", static_cast<int>(i)) + m_modules[i]->GetTitle() + "\n";
    return text;
}

void PellwickWXApp::AnnounceTrack(const wxString& artist, const wxString& title)
{
    trackListeners.TellEach([&](qbrTrackListener& listener) { listener.OnTrackStarted(artist, title); });
}

void PellwickWXApp::AddExitTask(void (*task)())
{
    // A task added twice still runs once. OnExit calls the tasks in the order they were added.
    if (task && std::find(m_exitTasks.begin(), m_exitTasks.end(), task) == m_exitTasks.end())
        m_exitTasks.push_back(task);
}

void PellwickWXApp::AddShowFileCopier(ShowFileCopier copier)
{
    if (copier && std::find(m_showFileCopiers.begin(), m_showFileCopiers.end(), copier) == m_showFileCopiers.end())
        m_showFileCopiers.push_back(copier);
}

bool PellwickWXApp::AddPlayingPlayer(bassplayer* player)
{
    playingPlayers.push_back(player);
    return true;
}

bool PellwickWXApp::RemovePlayingPlayer(bassplayer* player)
{
    // Takes out every entry of this player, however often it was added; a player that is not
    // listed is no error.
    playingPlayers.erase(std::remove(playingPlayers.begin(), playingPlayers.end(), player), playingPlayers.end());
    return true;
}

void PellwickWXApp::SetHotkey(const wxString& action, const wxString& keyText, QuenbarModule* module)
{
    // A key code of -1 stands for "no key": an empty text keeps it and so clears the hotkey.
    HotkeyKey key;
    key.keyCode = -1;
    if (!keyText.empty())
        key = ParseHotkeyText(keyText);

    for (hotkey* existing : hotkeyRegistry) {
        // Action and module together identify a hotkey, so several modules can each have a key for
        // one action.
        if (existing->name == action && existing->module == module) {
            existing->SetKeyCode(key.keyCode);
            existing->SetModifiers(key.modifiers);
            if (key.keyCode == -1)
                delete existing;
            // Returning right after the delete matters: the loop must not step on through a
            // registry that the hotkey's destructor may have changed.
            return;
        }
    }
    if (key.keyCode != -1)
        new hotkey(keyText, action, module, nullptr);
}

wxString PellwickWXApp::GetHotkey(const wxString& action, QuenbarModule* module) const
{
    for (const hotkey* existing : hotkeyRegistry) {
        // An entry without a key reads the same as no entry at all: an empty text.
        if (existing->name == action && existing->module == module)
            return existing->keyCode == -1 ? wxString() : HotkeyDisplayName(*existing);
    }
    return wxString();
}

void PellwickWXApp::ShowInfo(const wxString& text)
{
    if (m_mainWindow)
        m_mainWindow->ShowInfo(text);
}

void PellwickWXApp::ShowPreferences()
{
    // ShowModal below runs a nested event loop, so a second request can arrive while the dialog is
    // open; it brings that dialog forward instead of stacking another.
    if (m_openPreferences) {
        m_openPreferences->Raise();
        return;
    }
    // The pages are made on the first call and stay with the application. The dialog gets plain
    // pointers to them, and later calls use the same pages again.
    if (m_preferencePages.empty()) {
        m_preferencePages.push_back(std::make_unique<PrefsPageGeneral>());
        m_preferencePages.push_back(std::make_unique<PrefsPageVST>());
        m_preferencePages.push_back(std::make_unique<PrefsPageOSC>());
        m_preferencePages.push_back(std::make_unique<PrefsPageMidi>());
    }
    std::vector<wxPreferencesPage*> pages;
    for (const auto& page : m_preferencePages)
        pages.push_back(page.get());
    qbrPreferencesDialog dialog(m_mainWindow, pages);
    // The dialog lives on the stack, so this pointer is valid only until the function returns and
    // is cleared once ShowModal ends.
    m_openPreferences = &dialog;
    dialog.ShowModal();
    m_openPreferences = nullptr;
}

void PellwickWXApp::DismissPreferences()
{
    // Ending the modal loop lets ShowPreferences go on and clear the pointer itself. The IsModal
    // check covers the moments when the pointer is set but the loop is not running.
    if (m_openPreferences && m_openPreferences->IsModal())
        m_openPreferences->EndModal(wxID_CANCEL);
}
