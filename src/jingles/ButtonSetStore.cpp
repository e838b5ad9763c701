// The button set's rows in the open eventset: groups in `jinglegroups`, buttons in `jingles`, both
// marked with the module key, and the default style shared by every button player.
#include "jingles/SamplerNotebook.h"

#include "window/DialogProgress.h"
#include "show/Eventset.h"
#include "window/MainFrame.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "editor/JingleData.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/wxsqlite3.h>

#include <exception>
#include <vector>

namespace {

// The order is shared: LoadSampleSet picks the target by index, and SaveSampleSet pairs the names
// with an array of values in the same order. The names must also keep the prefix that the load
// query looks for.
const char* const kDefaultNames[3] = {"jplayer_default_color", "jplayer_default_labelcolor", "jplayer_default_font"};

// Does nothing without a progress dialog, so loading and saving work with or without one.
void Progress(int value, int range, const wxString& text)
{
    if (qbrDialogProgress* progress = wxGetApp().GetProgressDialog())
        progress->Update(value, range, text);
}

// Reads the row the result set stands on. An exception passes on to LoadSampleSet, which stops
// reading rows there. A field added here also needs its column in the INSERT of SaveSampleSet.
qbrJingleData RecordFromRow(wxSQLite3ResultSet& row, const wxString& eventsetFile)
{
    qbrJingleData record;
    record.path = ReadStoredText(row, "path");
    // An empty path is a button without a file and must stay empty instead of being resolved
    // against the eventset's place. Saving makes the same exception.
    if (!record.path.empty())
        record.path = MakeLoadedTrackPath(record.path, eventsetFile);
    record.description = ReadStoredText(row, "description");
    record.loop = row.GetInt("loop") != 0;
    ColourFromText(ReadStoredText(row, "color"), record.color);
    record.fadeIn = row.GetInt("fadein");
    record.fadeOut = row.GetInt("fadeout");
    record.gain = static_cast<float>(row.GetDouble("gain"));
    record.shouldStopOthers = row.GetInt("shouldstopothers") != 0;
    record.canBeStopped = row.GetInt("canbestopped") != 0;
    record.hotkey = ReadStoredText(row, "hotkey");
    // A stored "-1" stands for no hotkey; it becomes empty here, and the next save writes it back
    // as empty.
    if (record.hotkey == "-1")
        record.hotkey.clear();
    // Read in 64 bits, as they are written, so large positions are not cut.
    record.pointStart = row.GetInt64("pointstart").GetValue();
    record.pointEnd = row.GetInt64("pointend").GetValue();
    ColourFromText(ReadStoredText(row, "colorlabel"), record.colorLabel);
    record.font = ParseFontText(ReadStoredText(row, "font"));
    record.comment = ReadStoredText(row, "comment");
    record.customLayout = row.GetInt("customlayout") != 0;
    record.actions = ReadStoredText(row, "actions");
    record.midiTrigger = ReadStoredText(row, "midi_trigger");
    record.triggerMode = row.GetInt("triggermode");
    record.tempo = static_cast<float>(row.GetDouble("tempo"));
    return record;
}

// Without a main window nobody can ask for a stop, so the answer is no.
bool LoadStopRequested()
{
    const PellwickWXframeMain* frame = wxGetApp().GetMainWindow();
    return frame && frame->LoadStopRequested();
}

// Holds a row of `jinglegroups` until the first button of that group makes its page. The sizes
// stay in 64 bits, so SetStoredGrid gets them as stored.
struct GroupRow {
    wxString name;
    int64_t cols = 0;
    int64_t rows = 0;
    qbrButtonStyle style;
    bool customLayout = false;
};

} // namespace

// AppendButton does not lay out, so each way out of LoadSampleSet has to come through here, also
// after a stop or an error, or the buttons already made would stay unplaced.
void samplerNotebook::LayOutPages()
{
    for (size_t i = 0; i < GetPageCount(); ++i)
        if (samplerPanelButtons* page = GetGroup(i))
            page->Layout();
}

// Reads the default style, then the group rows, then the button rows, and builds pages and buttons
// last. Returns false after a stop or an error, with loadFailed set so that SaveSampleSet leaves
// the stored rows alone. A closed database is no failure: the reading is skipped and, if there are
// no pages yet, a starting page is made.
bool samplerNotebook::LoadSampleSet()
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    // Cleared at the start, so that a failure in an earlier load does not block saving after a
    // good one.
    loadFailed = false;
    bool stopped = false;
    try {
        if (db.IsOpen()) {
            // In LIKE an underscore matches any single character, so other names can come back
            // too; the exact comparisons below decide.
            wxSQLite3ResultSet defaults = db.ExecuteQuery("SELECT * FROM variables WHERE name LIKE 'jplayer_default_%'");
            while (defaults.NextRow()) {
                const wxString name = ReadStoredText(defaults, "name");
                const wxString value = ReadStoredText(defaults, "value");
                // An empty value keeps the colour or font that the default style already has.
                if (value.empty())
                    continue;
                if (name == kDefaultNames[0])
                    ColourFromText(value, defaultStyle.colour);
                else if (name == kDefaultNames[1])
                    ColourFromText(value, defaultStyle.labelColour);
                else if (name == kDefaultNames[2])
                    defaultStyle.font = ParseFontText(value);
            }

            std::vector<GroupRow> groups;
            wxSQLite3Statement groupQuery = db.PrepareStatement("SELECT * FROM jinglegroups WHERE type=?;");
            // Groups and buttons are picked by this player's key, whereas the default style above
            // is shared.
            BindStoredText(groupQuery, 1, key);
            wxSQLite3ResultSet groupRows = groupQuery.ExecuteQuery();
            while (groupRows.NextRow()) {
                GroupRow group;
                group.name = ReadStoredText(groupRows, "groupname");
                group.cols = groupRows.GetInt64("cols").GetValue();
                group.rows = groupRows.GetInt64("rows").GetValue();
                ColourFromText(ReadStoredText(groupRows, "default_color"), group.style.colour);
                ColourFromText(ReadStoredText(groupRows, "default_labelcolor"), group.style.labelColour);
                group.style.font = ParseFontText(ReadStoredText(groupRows, "default_font"));
                group.customLayout = groupRows.GetInt("customlayout") != 0;
                groups.push_back(group);
            }
            // Ends the read here, since the result set itself lives on through the whole building
            // of the buttons.
            groupRows.Finalize();

            // The rows first, then every file opened side by side, then the buttons. A row that cannot be read
            // ends the load after the buttons of the rows before it.
            std::vector<wxString> groupings;
            // Runs parallel to groupings: entry r of both comes from the same row.
            std::vector<qbrJingleData> records;
            std::exception_ptr readError;
            try {
                wxSQLite3Statement buttonQuery = db.PrepareStatement("SELECT * FROM jingles WHERE type=?;");
                BindStoredText(buttonQuery, 1, key);
                wxSQLite3ResultSet buttonRows = buttonQuery.ExecuteQuery();
                while (buttonRows.NextRow()) {
                    // Both values are read before the grouping is stored, so a row that throws
                    // adds to neither list. If the third row fails, each list holds two entries.
                    const wxString grouping = ReadStoredText(buttonRows, "grouping");
                    records.push_back(RecordFromRow(buttonRows, app.m_eventsetFile));
                    groupings.push_back(grouping);
                }
            } catch (...) {
                // Held back so that the rows read so far still become buttons; it is thrown again
                // after the loop.
                readError = std::current_exception();
            }
            // The result is used by the same index as the records, so records must not be changed
            // or reordered between here and the loop.
            std::vector<qbrButtonPreload> preloads = qbrButtonController::PreloadFiles(records);
            const int count = static_cast<int>(records.size());
            // Every progress step lets the toolkit run over all windows made so far: a long set refreshes it
            // as seldom as a long playlist does.
            const int step = count <= 100 ? 1 : count <= 1000 ? 10 : count <= 10000 ? 100 : 1000;
            for (size_t r = 0; r < records.size(); ++r) {
                // With 250 records the step is 10, which makes 25 updates, at 0, 10 and so on up
                // to 240.
                if (r % step == 0)
                    Progress(static_cast<int>(r), count, _("Loading jingles"));
                // The progress lets a termination signal in: the load ends here, nothing is saved.
                if (LoadStopRequested()) {
                    // Asked in every round, not just at progress steps, so the load ends before
                    // the next button is made.
                    stopped = true;
                    break;
                }
                const wxString& grouping = groupings[r];
                const qbrJingleData& record = records[r];
                samplerPanelButtons* page = nullptr;
                // The first button of a group makes its page; later ones find it by title. A page
                // that was there before the load is joined in the same way.
                const int existing = FindGroup(grouping);
                if (existing >= 0) {
                    page = GetGroup(static_cast<size_t>(existing));
                } else {
                    page = new samplerPanelButtons(this, bus);
                    // Used when no group row has this name. Should two rows share a name, the
                    // first one counts.
                    int64_t cols = 3, rows = 3;
                    for (const GroupRow& group : groups) {
                        if (group.name != grouping)
                            continue;
                        cols = group.cols;
                        rows = group.rows;
                        page->style = group.style;
                        page->customLayout = group.customLayout;
                        break;
                    }
                    // Comes before any button is appended, since appending to a full fixed grid
                    // turns its rows to automatic: a tenth button in the 3 x 3 fallback does so.
                    // The menu is ticked after it because SetStoredGrid does not do that itself.
                    page->SetStoredGrid(rows, cols);
                    page->UpdateLayoutMenu();
                    AddPage(page, grouping, false);
                }
                if (!page)
                    continue;
                auto* button = new qbrButtonController(page, -1, bus);
                Log("jplayer::LoadSampleSet: control panel initialized .. try load of sample " + record.path + " (" +
                    record.description + ")");
                // Whether the file loaded is not asked. The button goes into the grid either way,
                // and so the next save writes its row again instead of losing it.
                button->LoadFile(record, &preloads[r]);
                page->AppendButton(button);
            }
            // A stop takes precedence over a read error, so no warning box opens while the program
            // closes.
            if (!stopped && readError)
                std::rethrow_exception(readError);
            if (stopped) {
                Log("jplayer::LoadSampleSet: loading buttons stopped because the program closes");
                // A stopped load has only part of the buttons, and saving that part would delete
                // the rest from the eventset.
                loadFailed = true;
                LayOutPages();
                return false;
            }
        }
    } catch (...) {
        Log("jplayer::LoadSampleSet: exception while loading buttons from file");
        // Set before the box opens, as is the layout, so that both are settled while the box waits
        // for an answer.
        loadFailed = true;
        LayOutPages();
        JinglePrompt().Tell(wxString::Format(_("Not all buttons of \"%s\" could be loaded from the eventset. Changes "
                                               "to this button player will not be saved, so its stored buttons stay "
                                               "as they are."),
                                             GetParent() ? GetParent()->GetName() : wxString(key)),
                            _("Warning"), wxOK | wxICON_WARNING);
        return false;
    }

    LayOutPages();
    // No page exists after an empty set or a closed database, so the player starts with one group
    // and one button.
    if (GetPageCount() == 0) {
        auto* page = new samplerPanelButtons(this, bus);
        // Set straight on the grid and not through SetStoredGrid, so StoredRows and StoredCols
        // answer with the grid's own 4 and 4.
        page->grid->SetRows(4);
        page->grid->SetCols(4);
        page->UpdateLayoutMenu();
        AddPage(page, "Buttons", false);
        qbrJingleData record;
        record.description = _("Because nobody added a button, the software did it for you.");
        record.color = defaultStyle.colour;
        record.colorLabel = defaultStyle.labelColour;
        record.font = defaultStyle.font;
        record.customLayout = false;
        record.actions = wxString("1;0;0;UserMessage;") + _("Hello user! Thanks for pushing the button! :)");
        auto* button = new qbrButtonController(page, -1, bus);
        button->LoadFile(record);
        // Lays the page out at once, as the pass over all pages has already run.
        page->AddButton(button);
    }
    return true;
}

// Replaces this player's rows as a whole: the old ones are deleted, then each group and button is
// written anew. With `remove` it only deletes, and the default style stays because other players
// share it. A database error reaches the caller.
void samplerNotebook::SaveSampleSet(bool remove)
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Database& db = app.m_eventsetDatabase;
    if (!db.IsOpen()) {
        Log("jplayer::SaveSampleSet: Could not save because database not open!");
        return;
    }
    auto deleteRows = [&] {
        for (const char* sql : {"DELETE FROM jinglegroups WHERE type=?;", "DELETE FROM jingles WHERE type=?;"}) {
            wxSQLite3Statement statement = db.PrepareStatement(sql);
            BindStoredText(statement, 1, key);
            statement.ExecuteUpdate();
        }
    };
    if (remove) {
        // Comes before the loadFailed test, so removing a player also deletes rows that were never
        // fully loaded.
        deleteRows();
        return;
    }
    // The pages hold only part of the set, and the delete below would take the remaining buttons
    // with it.
    if (loadFailed) {
        Log("jplayer::SaveSampleSet: buttons of " + key +
            " were not all loaded, so their stored rows are kept as they are");
        return;
    }
    // Inside the main window's save the rows join its transaction; alone, they get their own.
    const bool ownTransaction = db.GetAutoCommit();
    // Autocommit is on only while no transaction is open, and SQLite refuses a BEGIN inside
    // another one.
    if (ownTransaction)
        db.Begin();
    try {
        // Runs inside the transaction, so an error in a later insert can bring the old rows back.
        deleteRows();
        // Deleting first leaves one row for each name. As the names carry no key, the player saved
        // last sets the default for all.
        for (const char* name : kDefaultNames) {
            wxSQLite3Statement statement = db.PrepareStatement("DELETE FROM variables WHERE name=?;");
            statement.Bind(1, wxString(name));
            statement.ExecuteUpdate();
        }
        // Has to keep the order of kDefaultNames, as the loop below pairs the two by index.
        const wxString defaults[3] = {ColourToText(defaultStyle.colour), ColourToText(defaultStyle.labelColour),
                                      FontToText(defaultStyle.font)};
        for (int i = 0; i < 3; ++i) {
            wxSQLite3Statement statement = db.PrepareStatement("INSERT INTO variables (name, value) VALUES (?,?);");
            statement.Bind(1, wxString(kDefaultNames[i]));
            BindStoredText(statement, 2, defaults[i]);
            statement.ExecuteUpdate();
        }
        const int pages = static_cast<int>(GetPageCount());
        for (int i = 0; i < pages; ++i) {
            samplerPanelButtons* page = GetGroup(static_cast<size_t>(i));
            if (!page)
                continue;
            const wxString title = GetPageText(static_cast<size_t>(i));
            Log("jplayer::SaveSampleSet: Saving buttons of group \"" + title + "\" in " + app.m_eventsetFile);
            Progress(i, pages, _("Saving Buttons"));
            // A group that follows the default stores the default's look together with a
            // customlayout of 0. After a load, that 0 still makes GetButtonStyle ask the notebook,
            // so the stored look matters only for groups with a style of their own.
            const qbrButtonStyle style = page->GetButtonStyle();
            wxSQLite3Statement group = db.PrepareStatement(
                "INSERT INTO jinglegroups (groupname, cols, rows, type, default_font, default_color, "
                "default_labelcolor, customlayout) VALUES (?,?,?,?,?,?,?,?);");
            BindStoredText(group, 1, title);
            // Columns come before rows here, as in the column list, while SetStoredGrid takes the
            // rows first. Using the stored values means that 500 rows read from a show are written
            // as 500, although the grid was held to 100.
            group.Bind(2, wxLongLong(page->StoredCols()));
            group.Bind(3, wxLongLong(page->StoredRows()));
            BindStoredText(group, 4, key);
            BindStoredText(group, 5, FontToText(style.font));
            BindStoredText(group, 6, ColourToText(style.colour));
            BindStoredText(group, 7, ColourToText(style.labelColour));
            group.Bind(8, page->customLayout ? 1 : 0);
            group.ExecuteUpdate();

            int cell = 0;
            for (wxSizerItem* item : page->grid->GetChildren()) {
                // Counts every cell, also one without a button, so the number is the place in the
                // grid: a button, another window and a button give 0 and 2.
                const int position = cell++;
                auto* button = dynamic_cast<qbrButtonController*>(item->GetWindow());
                if (!button)
                    continue;
                const qbrJingleData record = button->GetJingleData();
                wxSQLite3Statement row = db.PrepareStatement(
                    "INSERT INTO jingles "
                    "(path, description, loop, color, grouping, grouppos, fadein, "
                    "fadeout, gain, shouldstopothers, canbestopped, hotkey, pointstart, "
                    "pointend, colorlabel, font, comment, type, customlayout, actions, midi_trigger, triggermode, "
                    "tempo) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
                // The numbers follow the 23 names of the column list. A new column needs its name,
                // its question mark and its bind here, and its read in RecordFromRow.
                BindStoredText(row, 1, record.path.empty() ? wxString() : MakeStoredTrackPath(record.path, app.m_eventsetFile));
                BindStoredText(row, 2, record.description);
                row.Bind(3, record.loop ? 1 : 0);
                BindStoredText(row, 4, ColourToText(record.color));
                // The title alone ties a button to its group, which is why Rename refuses a title
                // already in use.
                BindStoredText(row, 5, title);
                row.Bind(6, position);
                row.Bind(7, record.fadeIn);
                row.Bind(8, record.fadeOut);
                row.Bind(9, static_cast<double>(record.gain));
                row.Bind(10, record.shouldStopOthers ? 1 : 0);
                row.Bind(11, record.canBeStopped ? 1 : 0);
                BindStoredText(row, 12, record.hotkey);
                row.Bind(13, wxLongLong(record.pointStart));
                row.Bind(14, wxLongLong(record.pointEnd));
                BindStoredText(row, 15, ColourToText(record.colorLabel));
                BindStoredText(row, 16, FontToText(record.font));
                BindStoredText(row, 17, record.comment);
                BindStoredText(row, 18, key);
                row.Bind(19, record.customLayout ? 1 : 0);
                BindStoredText(row, 20, record.actions);
                BindStoredText(row, 21, record.midiTrigger);
                row.Bind(22, record.triggerMode);
                row.Bind(23, static_cast<double>(record.tempo));
                row.ExecuteUpdate();
            }
        }
    } catch (...) {
        // Inside a caller's transaction nothing is undone here; the exception goes on so that the
        // caller can decide about the whole save.
        if (ownTransaction)
            db.Rollback();
        throw;
    }
    // A joined transaction is left open for the caller to commit with the rest of its save.
    if (ownTransaction)
        db.Commit();
}
