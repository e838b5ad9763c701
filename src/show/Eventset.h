#pragma once

#include "show/PlaylistsAndNotes.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxSQLite3Database;
class wxSQLite3Exception;
class wxSQLite3ResultSet;
class wxSQLite3Statement;

// The eventset file: one SQLite database per show. Every value from outside (names, titles,
// notes, layout, paths) goes through bound parameters; tables and stored text keep their format.

constexpr int kEventsetVersion = 17;

// Text keeps its bytes: valid UTF-8 reads as usual, and every byte that is not part of valid UTF-8
// becomes the private-use character kRawByteBase + byte, which writing turns back into that byte.
// (Valid UTF-8 of those characters reads byte by byte too, so any byte string comes back unchanged.)
constexpr wxUint32 kRawByteBase = 0x100000;
wxString TextFromBytes(const char* bytes, size_t length);
std::string BytesFromText(const wxString& text);

// Makes the toolkit's file names follow the same rule, so names that are not UTF-8 still open their
// files. Called once at start, before any file name is converted.
void UseLosslessFileNames();

// A text column as stored: NULL reads as "", and a value holding a NUL raises wxSQLite3Exception
// (the text would be cut there, and a save would write the cut text back).
wxString ReadStoredText(wxSQLite3ResultSet& rows, const wxString& column);
wxString ReadStoredText(wxSQLite3ResultSet& rows, int column);
// Binds text so that exactly the bytes it was read from are stored.
void BindStoredText(wxSQLite3Statement& statement, int index, const wxString& text);

// Progress of a long step: value, range (-1 keeps it) and text (empty keeps it).
using qbrProgressFunction = std::function<void(int value, int range, const wxString& text)>;

// The path with ".eventset" appended unless its extension is exactly "eventset".
wxString EventsetPathWithExtension(const wxString& file);

// True when `chosen`, with the extension added as creation adds it, names the same file as `openFile`
// (folders, "." and ".." and links resolved). False when no file is open.
bool IsSameEventsetFile(const wxString& chosen, const wxString& openFile);

// Creates a new, empty eventset with the default modules and returns the path used. An existing
// file there is first copied to the path plus ".old"; when that copy fails nothing is touched and
// the result is empty. Database errors raise wxSQLite3Exception.
wxString CreateEventsetFile(const wxString& file);

// Writes a new, empty eventset with the default modules at exactly `path`, which must not exist or be empty.
// Database errors raise wxSQLite3Exception.
void WriteNewEventset(const wxString& path);

// Whether the open database's file is no longer at the path it was opened at (removed, or renamed).
bool EventsetFileHasMoved(wxSQLite3Database& db);
// Copies the whole open database into the new file `path` (absent or empty). Raises wxSQLite3Exception.
void CopyEventsetInto(wxSQLite3Database& db, const wxString& path);
// A new, empty file in the folder of `file` for writing a show that takes the name `file` once complete;
// empty when none can be made there, with the system's reason in `reason`.
wxString MakeEventsetStagingFile(const wxString& file, wxString* reason = nullptr);
// Removes an eventset file and the journal SQLite may have left beside it.
void RemoveEventsetFile(const wxString& path);
// The reason a failed write gives, a full disk named as such.
wxString EventsetWriteFailure(const wxString& error);

// The schema version stored in the file; 0 without a `variables` table or version row.
int ReadEventsetVersion(wxSQLite3Database& db);

// Brings the open database from `version` to the current version in one transaction and returns
// the new version. On failure the transaction is rolled back and wxSQLite3Exception is raised.
int UpgradeEventsetDatabase(wxSQLite3Database& db, int version, const wxString& buttonPlayerTitle);

// Refuses (wxSQLite3Exception) a file any of whose values in the show's tables holds a NUL character:
// every reader would cut the text there, and the next save would store the cut text. The exception
// names the table, the row and the column.
void CheckStoredTexts(wxSQLite3Database& db);

// How long a statement on an eventset waits for a lock that another program holds before it fails.
constexpr int kEventsetLockWaitMs = 2000;

// Opens (or creates) the eventset `file` for reading and writing, at any path the system opens.
// Database errors raise wxSQLite3Exception.
void OpenEventsetDatabase(wxSQLite3Database& db, const wxString& file, bool readOnly = false);

// Opens `file` for loading (read-write): checks its texts, reads its version and upgrades an older file. A successful
// upgrade leaves the file as it was at the path plus ".old"; a failed one leaves an existing ".old"
// alone. Returns the version afterwards; only kEventsetVersion may be loaded.
// Database errors (a damaged file, a failed upgrade) raise wxSQLite3Exception.
// Opened `readOnly`, the file is never written: an older file is not upgraded, and the result is its own version.
int OpenEventsetForLoading(wxSQLite3Database& db, const wxString& file, const wxString& buttonPlayerTitle,
                           const qbrProgressFunction& progress = {}, bool readOnly = false);
// The texts of a refused and of a damaged file.
wxString IncompatibleEventsetMessage(const wxString& file);
wxString DamagedEventsetMessage(const wxString& file);

// Why the system cannot open `file` for reading (its error text, as "File name too long"); empty when it can,
// and when there is simply no such file.
wxString EventsetOpenFailure(const wxString& file);
wxString EventsetCannotOpenMessage(const wxString& file, const wxString& reason);

// Whether a database error says that another program holds the file (an SQLite lock).
bool IsEventsetInUse(const wxSQLite3Exception& error);
wxString EventsetInUseMessage(const wxString& file);
// The reason a database error gives, without its code.
wxString EventsetErrorReason(const wxSQLite3Exception& error);
// Why changes to the open eventset `file` cannot be saved into it (the file or its folder is read-only, or
// the folder was removed or renamed); empty when they can.
wxString EventsetReadOnlyReason(wxSQLite3Database& db, const wxString& file);

// Track paths: stored relative to the eventset's folder when the track lies in it or below it.
wxString MakeStoredTrackPath(const wxString& trackPath, const wxString& eventsetFile);
wxString MakeLoadedTrackPath(const wxString& storedPath, const wxString& eventsetFile);

// Playlists with their tracks, appended to `lists`; a second playlist of a name already held is
// skipped. Text holding a NUL raises wxSQLite3Exception (the file is refused); an end action an int
// cannot hold restarts the playlist; negative cue points read as 0; a tempo the engine cannot play as 0. Failure texts of tracks whose files cannot be opened are collected in `trackErrors`.
// Adds "Default playlist" when the list is still empty afterwards.
void LoadEventsetPlaylists(wxSQLite3Database& db, const wxString& eventsetFile, qbrPlaylistsAndNotes& lists,
                           wxString& trackErrors, const qbrProgressFunction& progress = {});
// Notes in table order; one empty note "A note" when the file has none.
void LoadEventsetNotes(wxSQLite3Database& db, qbrPlaylistsAndNotes& lists);

// One row of the `modules` table; an absent value is SQL NULL.
struct qbrModuleRow {
    std::optional<wxString> type;
    std::optional<wxString> path;
    std::optional<wxString> title;
};
std::vector<qbrModuleRow> ReadEventsetModules(wxSQLite3Database& db);
// The docking layout, empty when none is stored.
wxString ReadEventsetLayout(wxSQLite3Database& db);

// The docking layout reduced to what the window can use: the header, the panes named in `knownPanes`
// (in their order) and the first occurrence of each dock size. A layout naming many panes that do not
// exist thus costs the docking manager nothing. An unrecognised layout comes back unchanged.
wxString KeepKnownLayoutPanes(const wxString& layout, const std::vector<wxString>& knownPanes);

// The writers below run inside the caller's transaction (RunEventsetTransaction).
void WriteEventsetModules(wxSQLite3Database& db, const std::vector<qbrModuleRow>& rows);
// Ordinary playlists only; audio CD playlists are never stored.
// The end rule each playlist is saved with: the position its target will have once the file is read
// back (saved playlists by name, each name once, CD playlists after them), -1 for a target not saved;
// a rule that names no playlist stays as it is.
std::vector<int> StoredEndRules(const std::vector<qbrPlaylist*>& playlists);
void WriteEventsetPlaylists(wxSQLite3Database& db, const wxString& eventsetFile, const qbrPlaylistsAndNotes& lists,
                            const qbrProgressFunction& progress = {});
void WriteEventsetNotes(wxSQLite3Database& db, const qbrPlaylistsAndNotes& lists);
void WriteEventsetLayout(wxSQLite3Database& db, const wxString& layout);

// Runs `body` in one transaction. Any failure rolls everything back; the reason goes to `error`.
bool RunEventsetTransaction(wxSQLite3Database& db, const std::function<void()>& body, wxString* error);

// One file to copy beside a saved eventset; `result` is the copy's path, or `source` when not copied.
struct qbrCopiedFile {
    wxString source;
    wxString result;
    bool copied = false;
};

// The files of one playlist or button group, copied to <folder>/<area>/<name>/.
struct qbrCopyGroup {
    wxString area;
    wxString name;
    std::vector<qbrCopiedFile> files;
};

// The name as one harmless folder or file name: no separators, no "." or "..", no control characters.
wxString SafePathComponent(const wxString& name);

// Copies every group's files below `folder`, never outside it. Files of the same name from different
// sources get distinct copies; a file never overwrites another source of this run. Returns one text per
// failure; a failed file keeps its source as result.
wxArrayString CopyGroupsBesideEventset(const wxString& folder, std::vector<qbrCopyGroup>& groups);

// Copies the files of every ordinary playlist to <folder>/paylists/<name>/ and points the tracks at
// the copies; tracks whose copy failed keep their paths. Returns the failure texts.
wxArrayString CopyPlaylistFilesBesideEventset(const wxString& folder, qbrPlaylistsAndNotes& lists);
