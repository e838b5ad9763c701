// The main window's eventset commands: opening, creating, saving and closing a show.
#include "window/MainFrame.h"

#include "window/DialogProgress.h"
#include "show/Eventset.h"
#include "show/EventsetLock.h"
#include "app/ModuleFactory.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "window/QuenbarModule.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/infobar.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stdpaths.h>
#include <wx/wxsqlite3.h>

namespace {

const char* const kEventsetWildcard = "Eventsets|*.eventset";

// Shows the progress dialog for the time of one operation unless it is already up.
class ProgressScope {
public:
    ProgressScope() : m_dialog(wxGetApp().GetProgressDialog())
    {
        if (m_dialog && !m_dialog->IsShown()) {
            m_dialog->ShowProgress();
            m_shown = true;
        }
    }
    ~ProgressScope() { Hide(); }
    void Hide()
    {
        if (m_shown && m_dialog)
            m_dialog->HideProgress();
        m_shown = false;
    }
    void Update(int value, int range, const wxString& text)
    {
        if (m_dialog)
            m_dialog->Update(value, range, text);
    }
    qbrProgressFunction Function()
    {
        return [this](int value, int range, const wxString& text) { Update(value, range, text); };
    }

private:
    qbrDialogProgress* m_dialog;
    bool m_shown = false;
};

// The modules docked in the window, in the docking manager's order.
std::vector<QuenbarModule*> DockedModules(wxAuiManager& manager)
{
    std::vector<QuenbarModule*> modules;
    wxAuiPaneInfoArray& panes = manager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        if (QuenbarModule* module = dynamic_cast<QuenbarModule*>(panes[i].window))
            modules.push_back(module);
    return modules;
}

wxString FolderOf(const wxString& file)
{
    wxFileName name(file);
    name.MakeAbsolute();
    return name.GetPath(wxPATH_GET_VOLUME);
}

// Raised by the load's progress when a close that may not be refused arrives: the load stops.
struct LoadCancelled {};

// The information bar's text for a show whose changes cannot be saved into its file.
wxString UnsavableText(const wxString& file, const wxString& reason)
{
    return wxString::Format(_("Changes to this eventset cannot be saved into %s: %s. Use \"Save eventset as\" to "
                              "keep them."),
                            file, reason);
}

} // namespace

// Marks eventset work (loading, saving, closing) for its lifetime. When the outermost work ends and a
// close arrived meanwhile, the close is carried out then.
class EventsetWork {
public:
    explicit EventsetWork(PellwickWXframeMain* frame) : m_frame(frame) { ++m_frame->m_eventsetWork; }
    ~EventsetWork()
    {
        if (--m_frame->m_eventsetWork > 0 || !m_frame->m_closePending || m_frame->m_closing)
            return;
        const bool force = m_frame->m_closeForced;
        m_frame->m_closePending = false;
        PellwickWXframeMain* frame = m_frame;
        frame->CallAfter([frame, force] {
            if (!frame->IsEventsetBusy())
                frame->Close(force);
        });
    }
    EventsetWork(const EventsetWork&) = delete;
    EventsetWork& operator=(const EventsetWork&) = delete;

private:
    PellwickWXframeMain* m_frame;
};

void PellwickWXframeMain::RequestForcedClose()
{
    if (m_closing)
        return;
    m_closePending = true;
    m_closeForced = true;
}

namespace {
// A box with two ways on and Cancel, the default: wxID_YES for the first way, wxID_NO for the second.
int TwoWaysOrCancel(wxWindow* parent, const wxString& text, const wxString& caption, long icon, const wxString& first,
                    const wxString& second)
{
    wxMessageDialog box(parent, text, caption, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | icon | wxCENTRE);
    box.SetYesNoCancelLabels(first, second, _("Cancel"));
    return box.ShowModal();
}
} // namespace

void PellwickWXframeMain::SetDefaultEventsetHooks()
{
    if (!chooseFile) {
        chooseFile = [this](const wxString& message, const wxString& folder, const wxString& name,
                            const wxString& extension, bool save) {
            const int style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN;
            return wxFileSelector(message, folder, name, extension, kEventsetWildcard, style, this);
        };
    }
    if (!askYesNo) {
        askYesNo = [this](const wxString& text, const wxString& caption) {
            return wxMessageBox(text, caption, wxYES_NO | wxICON_EXCLAMATION, this) == wxYES;
        };
    }
    if (!createModule)
        createModule = &CreateModuleOfType;
    if (!askShowOpenElsewhere) {
        askShowOpenElsewhere = [this](const wxString& text, const wxString& caption) {
            switch (TwoWaysOrCancel(this, text, caption, wxICON_WARNING, _("Open &read-only"),
                                    _("Open &another eventset ..."))) {
            case wxID_YES:
                return OpenElsewhereChoice::ReadOnly;
            case wxID_NO:
                return OpenElsewhereChoice::OpenAnother;
            default:
                return OpenElsewhereChoice::Cancel;
            }
        };
    }
    if (!askUnsavedShow) {
        askUnsavedShow = [this](const wxString& text, const wxString& caption) {
            switch (TwoWaysOrCancel(this, text, caption, wxICON_ERROR, _("&Save as ..."), _("Close &without saving"))) {
            case wxID_YES:
                return UnsavedShowChoice::SaveAs;
            case wxID_NO:
                return UnsavedShowChoice::CloseWithoutSaving;
            default:
                return UnsavedShowChoice::Cancel;
            }
        };
    }
}

bool PellwickWXframeMain::LoadEventset(const wxString& requested)
{
    SetDefaultEventsetHooks();
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    qbrDialogProgress* progressDialog = app.GetProgressDialog();

    // A show open in another running program is never opened for writing here: the operator opens it
    // read-only, or another one.
    wxString file = requested;
    auto lock = std::make_unique<qbrEventsetLock>();
    bool readOnly = false;
    bool declined = false;
    while (!m_closeForced && wxFileName::FileExists(file)) {
        qbrEventsetLock::Holder holder;
        wxString why;
        const qbrEventsetLock::Result taken = lock->Take(file, &holder, &why);
        if (taken == qbrEventsetLock::Result::Unavailable)
            Log("main::LoadEventset: no lock file beside " + file + " (" + why + "); opened without one");
        if (taken != qbrEventsetLock::Result::HeldElsewhere)
            break;
        const wxString text = EventsetOpenElsewhereMessage(file, holder);
        Log("main::LoadEventset: " + text);
        const bool progressShown = progressDialog && progressDialog->IsShown();
        if (progressShown)
            progressDialog->HideProgress();
        const OpenElsewhereChoice choice = askShowOpenElsewhere(text, _("Eventset open in another Quenbar"));
        if (progressShown)
            progressDialog->ShowProgress();
        if (choice == OpenElsewhereChoice::ReadOnly) {
            Log("main::LoadEventset: " + file + " is opened read-only, as the user chose");
            readOnly = true;
            break;
        }
        const wxString other = choice == OpenElsewhereChoice::OpenAnother
                                   ? chooseFile(_("Open event set ..."), wxFileName(file).GetPath(), wxString(),
                                                wxString(), false)
                                   : wxString();
        if (other.empty()) {
            declined = true;
            break;
        }
        file = other;
    }
    Freeze();
    modulePanel->Hide();
    if (progressDialog && !progressDialog->IsShown())
        progressDialog->ShowProgress();
    // The progress lets events run, a termination signal among them: a close that may not be refused
    // stops the load there, so that no half-built show is ever saved.
    const qbrProgressFunction progress = [this, progressDialog](int value, int range, const wxString& text) {
        if (m_closeForced)
            throw LoadCancelled();
        if (progressDialog)
            progressDialog->Update(value, range, text);
        if (m_closeForced)
            throw LoadCancelled();
    };

    wxString errorMessage;
    wxString trackErrors;
    bool ok = false;
    bool cancelled = false;
    bool inUse = false;
    bool unopenable = false;
    try {
        progress(0, 5, wxString(_("Loading eventset file at")) + " " + file);
    } catch (const LoadCancelled&) {
        cancelled = true;
    }
    const wxString openFailure = cancelled || declined ? wxString() : EventsetOpenFailure(file);
    if (cancelled) {
        // Nothing was opened.
    } else if (declined) {
        Log("main::LoadEventset: " + file + " is not opened: another Quenbar has it open");
    } else if (!openFailure.empty()) {
        errorMessage = EventsetCannotOpenMessage(file, openFailure);
        unopenable = true;
    } else if (!wxFileName::FileExists(file)) {
        errorMessage = "File " + file + " not found.";
    } else {
        SetTitle(wxTheApp->GetAppDisplayName() + " | " + _("Loading:") + " " + file);
        try {
            progress(1, -1, wxString());
            app.m_eventsetFile = file;
            const int version = OpenEventsetForLoading(db, file, _("Button player"), progress, readOnly);
            if (readOnly && version < kEventsetVersion) {
                errorMessage = wxString::Format(_("The eventset file %s is of an older version: it cannot be opened "
                                                  "read-only."),
                                                file);
            } else if (version != kEventsetVersion) {
                errorMessage = IncompatibleEventsetMessage(file);
            } else {
                progress(3, 5, _("Loading playlists"));
                LoadEventsetPlaylists(db, file, app.GetShowLists(), trackErrors, progress);
                LoadEventsetNotes(db, app.GetShowLists());
                app.CreateCDPlaylists();

                progress(4, 5, _("Loading modules"));
                app.m_keptModuleRows.clear();
                const std::vector<qbrModuleRow> rows = ReadEventsetModules(db);
                for (size_t i = 0; i < rows.size(); ++i) {
                    const qbrModuleRow& row = rows[i];
                    const wxString type = row.type.value_or(wxString());
                    const wxString title = row.title.value_or(wxString());
                    long instance = 0;
                    if (row.path && !row.path->ToLong(&instance))
                        instance = 0;
                    progress(static_cast<int>(i), static_cast<int>(rows.size()),
                             wxString(_("Loading module")) + " " + type);
                    // Both are added below for every eventset.
                    if (type == "mixer" || type == "metacollector")
                        continue;
                    QuenbarModule* module = createModule(type, modulePanel, static_cast<int>(instance));
                    if (!module) {
                        // Not part of this program yet: its row and settings stay in the file.
                        Log("Could not load module " + type + "_" + row.path.value_or(wxString()) + "!", 0);
                        app.m_keptModuleRows.push_back(row);
                        continue;
                    }
                    AddModule(module, title, wxString(), false, false, false);
                    // A module's own load (the button player's) may have stopped for the close.
                    if (m_closeForced)
                        throw LoadCancelled();
                }
                if (QuenbarModule* mixer = createModule("mixer", modulePanel, 1))
                    AddModule(mixer, wxString(), "ALT+M", false, false, false);
                if (QuenbarModule* collector = createModule("metacollector", modulePanel, 1))
                    AddModule(collector, wxString(), wxString(), false, false, false);

                const wxString layout = ReadEventsetLayout(db);
                if (!layout.empty()) {
                    std::vector<wxString> panes;
                    for (QuenbarModule* module : DockedModules(auiManager))
                        panes.push_back(auiManager.GetPane(module).name);
                    auiManager.LoadPerspective(KeepKnownLayoutPanes(layout, panes), false);
                }
                wxAuiPaneInfoArray& panes = auiManager.GetAllPanes();
                for (size_t i = 0; i < panes.GetCount(); ++i) {
                    if (panes[i].IsFloating() && panes[i].IsShown()) {
                        floatingPanesToShow.push_back(panes[i].window);
                        panes[i].Hide();
                    }
                    if (panes[i].IsFloating() && !panes[i].IsShown()) {
                        floatingPanesHidden.push_back(panes[i].window);
                        panes[i].Hide();
                    }
                }
                ok = true;
            }
        } catch (const LoadCancelled&) {
            cancelled = true;
        } catch (const wxSQLite3Exception& e) {
            Log("main::LoadEventset: " + e.GetMessage(), 0);
            inUse = IsEventsetInUse(e);
            // The reason names what is wrong (a NUL character names its table and row).
            errorMessage = inUse ? EventsetInUseMessage(app.m_eventsetFile)
                                 : DamagedEventsetMessage(app.m_eventsetFile) + EventsetErrorReason(e);
        } catch (const std::exception& e) {
            Log("main::LoadEventset: " + wxString(e.what()), 0);
            errorMessage = DamagedEventsetMessage(app.m_eventsetFile);
        } catch (...) {
            errorMessage = DamagedEventsetMessage(app.m_eventsetFile);
        }
    }

    if (cancelled) {
        Log("main::LoadEventset: loading " + file + " stopped because the program closes; the file is left as it was");
        m_interruptedLoad = file;
    } else if (inUse || unopenable || declined) {
        // Nothing is wrong with the show itself: it stays the one to open next time.
        m_interruptedLoad = file;
    } else {
        m_interruptedLoad.clear();
    }
    if (!ok) {
        // Nothing of a show that failed to load may leak into the next one, nor be saved anywhere.
        TearDownShow(nullptr);
        if (db.IsOpen())
            db.Close();
        app.m_eventsetFile.clear();
        lock.reset();
        readOnly = false;
    }
    m_eventsetLock = readOnly ? nullptr : std::move(lock);
    m_readOnlyShow = readOnly;
    RefreshModuleMenus();
    UpdateTitle();
    Layout();
    modulePanel->Show();
    eventsetLoaded = ok;
    if (progressDialog)
        progressDialog->HideProgress();
    if (IsShown())
        RestoreFloatingPanes();
    bool unsavable = false;
    if (ok && m_readOnlyShow) {
        const wxString text = wxString::Format(_("This eventset is open in another Quenbar and was opened read-only: "
                                                 "closing it saves nothing into %s. Use \"Save eventset as\" to keep "
                                                 "your changes."),
                                               app.m_eventsetFile);
        unsavable = true;
        trackErrors = trackErrors.empty() ? text : text + "\n" + trackErrors;
    } else if (ok) {
        const wxString readOnly = EventsetReadOnlyReason(db, app.m_eventsetFile);
        if (!readOnly.empty()) {
            const wxString text = UnsavableText(app.m_eventsetFile, readOnly);
            Log("main::LoadEventset: " + text);
            unsavable = true;
            trackErrors = trackErrors.empty() ? text : text + "\n" + trackErrors;
        }
    }
    if (!trackErrors.empty())
        ShowInfo(trackErrors);
    m_unsavableInfo = unsavable ? trackErrors : wxString();
    if (!errorMessage.empty())
        Log(errorMessage, 1);
    if (ok) {
        itemAddModule->Enable(true);
        itemRemoveModule->Enable(true);
        menuFile->Enable(idSaveEventsetAs, true);
        menuFile->Enable(idSaveEventsetWithFiles, true);
    }
    // Remembered as soon as it has loaded, so that a crash does not make the next start open another
    // show; a show that failed to load is never remembered.
    if (ok)
        RememberLastEventset(app.m_eventsetFile);
    modulePanel->Show();
    Thaw();
    auiManager.Update();
    return ok;
}

void PellwickWXframeMain::RememberLastEventset(const wxString& file)
{
    wxConfigBase* config = wxConfigBase::Get(false);
    if (!config)
        return;
    const wxString previousPath = config->GetPath();
    config->SetPath("/");
    config->Write("lastset", file);
    config->Flush();
    config->SetPath(previousPath);
}

bool PellwickWXframeMain::saveEventset()
{
    wxString reason;
    if (SaveShow(reason))
        return true;
    if (!reason.empty())
        showMessage(SaveFailedText(reason), _("Error"));
    return false;
}

wxString PellwickWXframeMain::SaveFailedText(const wxString& reason) const
{
    PellwickWXApp& app = wxGetApp();
    const bool there = wxFileName::FileExists(app.m_eventsetFile) && !EventsetFileHasMoved(app.m_eventsetDatabase);
    const wxString what = there ? _("The eventset could not be saved. The file is left as it was.")
                                : _("The eventset could not be saved, and its file no longer exists: closing it "
                                    "without saving loses the whole show.");
    return what + "\n" + app.m_eventsetFile + "\n" + reason;
}

bool PellwickWXframeMain::SaveShow(wxString& reason)
{
    SetDefaultEventsetHooks();
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    Log("SaveEventSet");
    ProgressScope progress;
    if (app.m_eventsetFile.empty())
        return true;
    if (m_readOnlyShow) {
        Log("SaveEventSet: " + app.m_eventsetFile + " is open read-only; nothing is written into it");
        return true;
    }

    if (!db.IsOpen()) {
        progress.Hide();
        showMessage("DB not open!?", "Message");
        reason.clear();
        return false;
    }

    // Removed while the show was open (its folder kept, or made again): the open connection still holds the
    // whole file, which is written anew at its path.
    wxString error;
    wxString writtenAnew;
    bool saved = true;
    if (EventsetFileHasMoved(db) && !wxFileName::Exists(app.m_eventsetFile) &&
        EventsetReadOnlyReason(db, app.m_eventsetFile).empty()) {
        Log("main::saveEventset: " + app.m_eventsetFile + " no longer exists; the show is written anew there");
        saved = WriteShowAnew(error);
        if (saved)
            writtenAnew = wxString::Format(_("The eventset file %s no longer existed. The whole show has been written "
                                             "anew there."),
                                           app.m_eventsetFile);
        else
            error = wxString(_("the file no longer exists")) + " (" + error + ")";
    }
    if (saved)
        saved = WriteShow(error);
    if (!writtenAnew.empty()) {
        Log("main::saveEventset: " + writtenAnew);
        progress.Hide();
        showMessage(writtenAnew, _("Warning"));
    }
    if (!saved) {
        Log("main::saveEventset: could not save " + app.m_eventsetFile + ": " + error, 0);
        progress.Hide();
        // A file or folder that became read-only says so; the database's own words follow.
        const wxString readOnly = EventsetReadOnlyReason(db, app.m_eventsetFile);
        reason = readOnly.empty() ? error : readOnly + " (" + error + ")";
        // From the first failing save on, the window says so until the show closes.
        const wxString text = UnsavableText(app.m_eventsetFile, reason);
        Log("main::saveEventset: " + text);
        ShowInfo(text);
        m_unsavableInfo = text;
    }
    return saved;
}

bool PellwickWXframeMain::WriteShow(wxString& error)
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    ProgressScope progress;
    const wxString perspective = auiManager.SavePerspective();
    progress.Update(1, 2, _("Writing module config to database"));
    std::vector<QuenbarModule*> modules;
    for (QuenbarModule* module : DockedModules(auiManager))
        if (module->type != "mixer")
            modules.push_back(module);
    // One transaction for everything, the modules' own rows included: a failure leaves the file as it was.
    const bool saved = RunEventsetTransaction(
        db,
        [&] {
            std::vector<qbrModuleRow> rows;
            for (QuenbarModule* module : modules) {
                Log("SaveEventSet: SaveModuleData for " + module->GetKey());
                module->SaveSettings(false);
                rows.push_back({module->type, module->path, module->GetTitle()});
            }
            rows.insert(rows.end(), app.m_keptModuleRows.begin(), app.m_keptModuleRows.end());
            WriteEventsetModules(db, rows);
            WriteEventsetPlaylists(db, app.m_eventsetFile, app.GetShowLists(), progress.Function());
            WriteEventsetNotes(db, app.GetShowLists());
            WriteEventsetLayout(db, perspective);
        },
        &error);
    return saved;
}

bool PellwickWXframeMain::WriteShowAnew(wxString& error)
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    const wxString file = app.m_eventsetFile;
    const wxString staging = MakeEventsetStagingFile(file, &error);
    if (staging.empty())
        return false;
    try {
        CopyEventsetInto(db, staging);
    } catch (const wxSQLite3Exception& e) {
        error = EventsetWriteFailure(EventsetErrorReason(e));
        RemoveEventsetFile(staging);
        return false;
    }
    // Never over a file that has taken the name meanwhile.
    if (wxFileName::Exists(file) || ::rename(staging.fn_str(), file.fn_str()) != 0) {
        error = wxFileName::Exists(file) ? wxString(_("another file has taken its place")) : wxSysErrorMsgStr(errno);
        RemoveEventsetFile(staging);
        return false;
    }
    db.Close();
    try {
        OpenEventsetDatabase(db, file);
    } catch (const wxSQLite3Exception& e) {
        error = EventsetErrorReason(e);
        return false;
    }
    // Taken again: the lock file may have gone with a removed folder.
    if (m_eventsetLock)
        m_eventsetLock->Take(file);
    return true;
}

void PellwickWXframeMain::TearDownShow(const std::function<void(int, int, const wxString&)>& progress)
{
    PellwickWXApp& app = wxGetApp();
    std::vector<QuenbarModule*> modules;
    QuenbarModule* mixer = nullptr;
    for (QuenbarModule* module : DockedModules(auiManager)) {
        if (module->type == "mixer")
            mixer = module;
        else
            modules.push_back(module);
    }
    if (mixer) {
        if (progress)
            progress(0, 1, wxString(_("Closing module")) + " " + mixer->GetTitle());
        Log("main::closeEventset: Detach and destroy module " + mixer->GetKey());
        auiManager.DetachPane(mixer);
        mixer->Destroy();
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        if (progress)
            progress(static_cast<int>(i), static_cast<int>(auiManager.GetAllPanes().GetCount()),
                     wxString(_("Closing module")) + " " + modules[i]->GetTitle());
        Log("main::closeEventset: Detach and destroy module " + modules[i]->GetKey());
        auiManager.DetachPane(modules[i]);
        modules[i]->Destroy();
    }
    // Modules that failed before they were docked are registered all the same.
    for (QuenbarModule* module : app.GetModulesByType(wxString()))
        if (module->GetParent() == modulePanel)
            module->Destroy();
    app.GetShowLists().Clear();
    app.m_keptModuleRows.clear();
    floatingPanesToShow.clear();
    floatingPanesHidden.clear();
    auiManager.Update();
    Layout();
}

bool PellwickWXframeMain::closeEventset(bool mayStayOpen)
{
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    Freeze();
    modulePanel->Hide();
    ProgressScope progress;
    if (app.m_eventsetFile.empty()) {
        progress.Hide();
        Thaw();
        return true;
    }
    eventsetLoaded = false;
    itemRemoveModule->Enable(false);
    itemAddModule->Enable(false);
    menuFile->Enable(idSaveEventsetAs, false);
    menuFile->Enable(idSaveEventsetWithFiles, false);

    wxString reason;
    bool saved = SaveShow(reason);
    // A show that cannot be saved is closed only as the user chooses: saved elsewhere, or its changes given up.
    qbrDialogProgress* progressDialog = app.GetProgressDialog();
    const bool progressShown = progressDialog && progressDialog->IsShown();
    while (!saved && mayStayOpen) {
        if (progressDialog && progressDialog->IsShown())
            progressDialog->HideProgress();
        const UnsavedShowChoice choice =
            askUnsavedShow(SaveFailedText(reason) + "\n\n" +
                               _("Save the eventset as another file, close it without saving the changes, or cancel?"),
                           _("Error"));
        if (choice == UnsavedShowChoice::Cancel) {
            Log("main::closeEventset: " + app.m_eventsetFile + " stays open because it could not be saved");
            eventsetLoaded = true;
            itemRemoveModule->Enable(true);
            itemAddModule->Enable(true);
            menuFile->Enable(idSaveEventsetAs, true);
            menuFile->Enable(idSaveEventsetWithFiles, true);
            modulePanel->Show();
            // The information bar may have come meanwhile.
            Layout();
            progress.Hide();
            Thaw();
            return false;
        }
        if (choice == UnsavedShowChoice::CloseWithoutSaving) {
            Log("main::closeEventset: the changes to " + app.m_eventsetFile + " were not saved, as the user chose");
            break;
        }
        const wxFileName current(app.m_eventsetFile);
        const wxString path =
            chooseFile(_("Save eventset as ..."), current.GetPath(), current.GetName(), "eventset", true);
        if (path.empty())
            continue;
        saved = SaveShowAs(path);
        if (saved) {
            // The show now lives in that file: it is the one to open next time.
            Log("main::closeEventset: saved as " + app.m_eventsetFile);
            RememberLastEventset(app.m_eventsetFile);
        }
    }
    if (progressShown && !progressDialog->IsShown())
        progressDialog->ShowProgress();
    if (!saved && !mayStayOpen)
        Log("main::closeEventset: the changes to " + app.m_eventsetFile + " were not saved");
    TearDownShow(progress.Function());
    if (app.m_eventsetDatabase.IsOpen()) {
        Log("main::closeEventset: close database");
        app.m_eventsetDatabase.Close();
    }
    app.m_eventsetFile.clear();
    m_eventsetLock.reset();
    m_readOnlyShow = false;
    // What the information bar says about the show's file no longer holds.
    if (!m_unsavableInfo.empty() && m_infoText == m_unsavableInfo && infoBar->IsShown())
        infoBar->Dismiss();
    m_unsavableInfo.clear();
    progress.Hide();
    Thaw();
    return true;
}

void PellwickWXframeMain::OnOpenEventset()
{
    SetDefaultEventsetHooks();
    // A show being loaded or saved is never replaced halfway; the menu is disabled then anyway.
    if (IsEventsetBusy())
        return;
    EventsetWork work(this);
    const wxString folder = wxStandardPaths::Get().GetDocumentsDir() + "/" + wxTheApp->GetAppName();
    const wxString path = chooseFile(_("Open event set ..."), folder, wxString(), wxString(), false);
    if (path.empty())
        return;
    // A show that could not be saved stays open, so it can still be saved elsewhere.
    if (!closeEventset())
        return;
    LoadEventset(path);
}

void PellwickWXframeMain::OnNewEventset()
{
    SetDefaultEventsetHooks();
    // A show being loaded or saved is never replaced halfway; the menu is disabled then anyway.
    if (IsEventsetBusy())
        return;
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    const wxString path = chooseFile(_("Create new eventset ..."), "../data", wxString(), "eventset", true);
    if (path.empty())
        return;
    // Compared as the file it would become, so the open show is never replaced under itself.
    if (IsSameEventsetFile(path, app.m_eventsetFile)) {
        showMessage(_("You cannot overwrite the actually opened eventset file!"), _("Not allowed!"));
        return;
    }
    const wxString newPath = CreateNewEventsetFile(path);
    if (newPath.empty())
        return;
    if (!closeEventset())
        return;
    LoadEventset(newPath);
}

bool PellwickWXframeMain::LockShowToWrite(const wxString& file, qbrEventsetLock& lock)
{
    qbrEventsetLock::Holder holder;
    wxString why;
    const qbrEventsetLock::Result taken = lock.Take(file, &holder, &why);
    if (taken == qbrEventsetLock::Result::Unavailable)
        Log("main: no lock file beside " + file + " (" + why + ")");
    if (taken != qbrEventsetLock::Result::HeldElsewhere)
        return true;
    const wxString text = wxString::Format(_("The eventset %s is open in another Quenbar and is not written over."),
                                           file);
    Log("main: " + text);
    showMessage(text + "\n" + EventsetOpenElsewhereMessage(file, holder).BeforeFirst('\n'),
                _("Eventset open in another Quenbar"));
    return false;
}

wxString PellwickWXframeMain::CreateNewEventsetFile(const wxString& path)
{
    // The file of a show open in another program is never replaced.
    qbrEventsetLock lock;
    if (!LockShowToWrite(EventsetPathWithExtension(path), lock))
        return wxString();
    wxString newPath;
    try {
        newPath = wxGetApp().CreateEventset(path);
    } catch (const wxSQLite3Exception& e) {
        Log("main: could not create eventset " + path + ": " + e.GetMessage(), 0);
    }
    if (newPath.empty())
        showMessage(wxString(_("Could not create the eventset file")) + " " + EventsetPathWithExtension(path),
                    _("Error"));
    return newPath;
}

bool PellwickWXframeMain::SaveShowAs(const wxString& path)
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    if (IsSameEventsetFile(path, app.m_eventsetFile) && !m_readOnlyShow) {
        // Saved over itself: the file keeps its connection; a copy of the state on disk goes to ".old".
        {
            wxLogNull quiet;
            wxCopyFile(app.m_eventsetFile, app.m_eventsetFile + ".old", true);
        }
        return saveEventset();
    }
    const wxString target = EventsetPathWithExtension(path);
    // The file of a show open in another program is never written over.
    auto lock = std::make_unique<qbrEventsetLock>();
    if (!LockShowToWrite(target, *lock))
        return false;

    wxString error;
    const wxString staging = MakeEventsetStagingFile(target, &error);
    bool saved = false;
    if (!staging.empty()) {
        try {
            WriteNewEventset(staging);
            saved = true;
        } catch (const wxSQLite3Exception& e) {
            error = EventsetErrorReason(e);
        }
    }
    const wxString previous = app.m_eventsetFile;
    const bool previousMoved = EventsetFileHasMoved(db);
    if (saved) {
        // Written through the show's one connection, which opens the file it came from again on failure.
        if (db.IsOpen())
            db.Close();
        app.m_eventsetFile = target;
        try {
            OpenEventsetDatabase(db, staging);
            saved = WriteShow(error);
        } catch (const wxSQLite3Exception& e) {
            error = EventsetErrorReason(e);
            saved = false;
        }
        if (db.IsOpen())
            db.Close();
        if (saved && wxFileName::FileExists(target)) {
            wxLogNull quiet;
            if (!wxCopyFile(target, target + ".old", true)) {
                error = wxString::Format(_("the file already there could not be kept as %s"), target + ".old");
                saved = false;
            }
        }
        if (saved && ::rename(staging.fn_str(), target.fn_str()) != 0) {
            error = wxSysErrorMsgStr(errno);
            saved = false;
        }
    }
    if (!staging.empty() && !saved)
        RemoveEventsetFile(staging);

    app.m_eventsetFile = saved ? target : previous;
    // A file removed meanwhile is not made again empty: the show stays in memory, for another "Save as".
    if (!db.IsOpen() && (saved || wxFileName::FileExists(app.m_eventsetFile))) {
        try {
            OpenEventsetDatabase(db, app.m_eventsetFile, !saved && m_readOnlyShow);
        } catch (const wxSQLite3Exception& e) {
            Log("main: could not open eventset " + app.m_eventsetFile + ": " + e.GetMessage(), 0);
        }
    }
    if (saved) {
        m_eventsetLock = std::move(lock);
        m_readOnlyShow = false;
        // What the information bar said about the file the show came from no longer holds.
        if (!m_unsavableInfo.empty() && m_infoText == m_unsavableInfo && infoBar->IsShown())
            infoBar->Dismiss();
        m_unsavableInfo.clear();
    }
    UpdateTitle();
    if (saved)
        return true;
    if (previousMoved)
        Log("main: " + previous + " had been removed while the show was open; the show is kept only in memory");
    const wxString text = wxString::Format(_("The eventset could not be saved as %s: %s."), target,
                                           EventsetWriteFailure(error)) +
                          "\n" + _("The open eventset and its file are as they were.");
    Log("main: " + text, 0);
    showMessage(text, _("Error"));
    return false;
}

void PellwickWXframeMain::OnSaveEventsetAs()
{
    SetDefaultEventsetHooks();
    // A show being loaded or saved is never replaced halfway; the menu is disabled then anyway.
    if (IsEventsetBusy())
        return;
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    const wxFileName current(app.m_eventsetFile);
    const wxString path = chooseFile(_("Save eventset as ..."), current.GetPath(), current.GetName(), "eventset", true);
    // The show now lives in that file: it is the one to open next time, after a crash too.
    if (!path.empty() && SaveShowAs(path))
        RememberLastEventset(app.m_eventsetFile);
}

void PellwickWXframeMain::OnSaveEventsetWithFiles()
{
    SetDefaultEventsetHooks();
    // A show being loaded or saved is never replaced halfway; the menu is disabled then anyway.
    if (IsEventsetBusy())
        return;
    EventsetWork work(this);
    PellwickWXApp& app = wxGetApp();
    const wxFileName current(app.m_eventsetFile);
    const wxString path = chooseFile(_("Save eventset as ..."), current.GetPath(), current.GetName(), "eventset", true);
    if (path.empty() || !SaveShowAs(path))
        return;
    const wxString file = app.m_eventsetFile;
    wxArrayString failures = CopyPlaylistFilesBesideEventset(FolderOf(file), app.GetShowLists());
    for (PellwickWXApp::ShowFileCopier copier : app.GetShowFileCopiers())
        for (const wxString& failure : copier(FolderOf(file)))
            failures.Add(failure);
    if (!failures.empty()) {
        wxString text = _("These files could not be copied; their tracks keep their old paths:");
        for (const wxString& failure : failures)
            text += "\n" + failure;
        showMessage(text, _("Warning"));
    }
    if (!closeEventset())
        return;
    LoadEventset(file);
}

void PellwickWXframeMain::OnClose(wxCloseEvent& event)
{
    SetDefaultEventsetHooks();
    // A close already under way completes; another request changes nothing.
    if (m_closing) {
        if (event.CanVeto())
            event.Veto();
        return;
    }
    // Never in the middle of loading or saving a show: the close follows once that is done
    // (a close that may not be refused stops a load without saving it).
    if (m_eventsetWork > 0) {
        m_closePending = true;
        if (!event.CanVeto())
            m_closeForced = true;
        else
            event.Veto();
        Log("main: close requested while an eventset is loaded or saved; the window closes when that is done");
        return;
    }
    if (event.CanVeto() && !askYesNo(_("Do you really want to quit application?"), _("Really?"))) {
        event.Veto();
        return;
    }
    // The question lets events run: a close may have begun meanwhile.
    if (m_closing)
        return;
    m_closing = true;
    PellwickWXApp& app = wxGetApp();
    app.DismissPreferences();
    Freeze();
    modulePanel->Hide();
    if (qbrDialogProgress* progress = app.GetProgressDialog()) {
        progress->ShowProgress();
        progress->Update(1, 20, _("Cleaning up"));
    }
    timerOSC.Stop();
    StoreWindowState();
    wxConfigBase* config = wxConfigBase::Get();
    config->SetPath("/");
    // A show whose load a termination stopped is still the one to open next time.
    config->Write("lastset", app.m_eventsetFile.empty() ? m_interruptedLoad : app.m_eventsetFile);
    config->Flush();
    if (!closeEventset(event.CanVeto())) {
        // The show could not be saved: the window stays, so that it can be saved elsewhere.
        event.Veto();
        m_closing = false;
        if (qbrDialogProgress* progress = app.GetProgressDialog())
            progress->HideProgress();
        timerOSC.Start();
        modulePanel->Show();
        Thaw();
        return;
    }
    app.ShutDownAudio();
    Thaw();
    event.Skip();
}
