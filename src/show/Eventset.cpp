/*
 * Reads and writes eventset files, SQLite databases that hold modules, playlists with their
 * tracks, notes and the window layout. Loading opens the file, refuses texts with NUL characters,
 * upgrades an older file in one transaction and then reads the rows into lists. The Write
 * functions replace stored rows by the current ones, and RunEventsetTransaction can run them so
 * that a failure undoes everything. Stored text passes through a conversion that keeps bytes which
 * are not valid UTF-8; file names share it after UseLosslessFileNames. Further functions convert
 * track paths, word error messages and copy audio files beside the eventset.
 */
#include "show/Eventset.h"

#include "app/QuenbarLog.h"
#include "show/LongPathFiles.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/wxsqlite3.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <set>
#include <string>

namespace {

// A new file gets its columns in another order than an upgraded one, where ALTER TABLE appended
// them, so statements have to name columns instead of relying on their position. An upgraded file
// also has hotkey_to_atstart and hotkey_to_atend, which are absent here.
const char* const kCreateJingles =
    "CREATE TABLE jingles "
    "(type TEXT, grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, "
    "color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, "
    "shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, "
    "pointend NUMERIC, colorlabel TEXT, font TEXT, comment TEXT, customlayout INTEGER DEFAULT 0, "
    "actions TEXT, midi_trigger TEXT, triggermode INTEGER DEFAULT 0, tempo NUMERIC DEFAULT 0);";

// The modules a new (and an upgraded version-7) file starts with; the button player comes last.
const char* const kDefaultModules[] = {
    "INSERT INTO modules (type, path) VALUES ('clock', '1');",
    "INSERT INTO modules (type, path) VALUES ('talkover', '1');",
    "INSERT INTO modules (type, path) VALUES ('stopallsounds', '1');",
    "INSERT INTO modules (type, path) VALUES ('pplayer', '1');",
    "INSERT INTO modules (type, path) VALUES ('caster', '1');",
    "INSERT INTO modules (type, path) VALUES ('radio', '1');",
    "INSERT INTO modules (type, path) VALUES ('jplayer', '1');",
};

// Marks the one statement of the upgrade that takes a value: the translated button player title.
const char* const kInsertButtonPlayer = "INSERT INTO modules (type, path, title) VALUES ('jplayer', '1', ?);";

// One version step. Its statements run in list order, and the last of them stores the new
// db_version.
struct UpgradeStep {
    bool logStatements;
    std::vector<const char*> statements;
};

// Step i brings version i (below 1 counts as 0) to version i + 1.
const std::vector<UpgradeStep>& UpgradeSteps()
{
    // The position in this list is the version a step starts from, so new steps go at the end and
    // existing ones keep their place. The 17 steps lead to version 17; a file at version 15 runs
    // the entries with index 15 and 16. The step from version 7 leaves out the button player,
    // whose row needs the title column that arrives with the step from version 13.
    static const std::vector<UpgradeStep> steps = {
        {true,
         {"CREATE TABLE variables (name TEXT, value TEXT);",
          "INSERT INTO variables (name, value) VALUES ('db_version', '1');"}},
        {true,
         {"ALTER TABLE jingles ADD gain NUMERIC;", "UPDATE jingles SET gain=1;",
          "UPDATE variables SET value=2 WHERE name='db_version';"}},
        {true,
         {"ALTER TABLE jingles ADD shouldstopothers NUMERIC;", "UPDATE jingles SET shouldstopothers=0;",
          "ALTER TABLE jingles ADD canbestopped NUMERIC;", "UPDATE jingles SET canbestopped=1;",
          "UPDATE variables SET value=3 WHERE name='db_version';"}},
        {true, {"ALTER TABLE jingles ADD hotkey TEXT;", "UPDATE variables SET value=4 WHERE name='db_version';"}},
        {true,
         {"ALTER TABLE jingles ADD pointstart NUMERIC;", "ALTER TABLE jingles ADD pointend NUMERIC;",
          "UPDATE variables SET value=5 WHERE name='db_version';"}},
        {true,
         {"ALTER TABLE jingles ADD font TEXT;", "ALTER TABLE jingles ADD colorlabel TEXT;",
          "UPDATE variables SET value=6 WHERE name='db_version';"}},
        {true, {"ALTER TABLE jingles ADD comment TEXT;", "UPDATE variables SET value=7 WHERE name='db_version';"}},
        {false,
         {"CREATE TABLE modules (type TEXT, path TEXT);", kDefaultModules[0], kDefaultModules[1], kDefaultModules[2],
          kDefaultModules[3], kDefaultModules[4], kDefaultModules[5], "ALTER TABLE variables ADD module TEXT;",
          "UPDATE variables SET module='app' WHERE name='db_version';", "ALTER TABLE jingles ADD type TEXT;",
          "UPDATE jingles SET type='jplayer'", "ALTER TABLE jinglegroups ADD type TEXT;",
          "UPDATE jinglegroups SET type='jplayer'", "UPDATE variables SET value=8 WHERE name='db_version';"}},
        {false,
         {"ALTER TABLE jinglegroups ADD onEnd INTEGER DEFAULT -1;", "UPDATE jinglegroups SET onEnd=-1;",
          "UPDATE variables SET value=9 WHERE name='db_version';"}},
        {false,
         {"ALTER TABLE jinglegroups ADD default_font TEXT", "ALTER TABLE jinglegroups ADD default_color TEXT",
          "ALTER TABLE jinglegroups ADD default_labelcolor TEXT",
          "ALTER TABLE jingles ADD customlayout INTEGER DEFAULT 0",
          "ALTER TABLE jinglegroups ADD customlayout INTEGER DEFAULT 0", "UPDATE jingles SET customlayout=1;",
          "UPDATE variables SET value=10 WHERE name='db_version';"}},
        {false,
         {"ALTER TABLE jingles ADD hotkey_to_atstart TEXT", "ALTER TABLE jingles ADD hotkey_to_atend TEXT",
          "UPDATE variables SET value=11 WHERE name='db_version';"}},
        {false, {"ALTER TABLE jingles ADD midi_trigger TEXT", "UPDATE variables SET value=12 WHERE name='db_version';"}},
        {false, {"ALTER TABLE jingles ADD actions TEXT", "UPDATE variables SET value=13 WHERE name='db_version';"}},
        {false, {"ALTER TABLE modules ADD title TEXT", "UPDATE variables SET value=14 WHERE name='db_version';"}},
        {false,
         {kInsertButtonPlayer, "UPDATE jinglegroups SET type='jplayer_1' WHERE type='jplayer';",
          "UPDATE jingles SET type='jplayer_1' WHERE type='jplayer';",
          "UPDATE variables SET value=15 WHERE name='db_version';"}},
        {false,
         {"ALTER TABLE jingles ADD triggermode INTEGER DEFAULT 0",
          "UPDATE variables SET value=16 WHERE name='db_version';"}},
        {true,
         {"ALTER TABLE jingles ADD tempo NUMERIC;", "UPDATE jingles SET tempo=0;",
          "UPDATE variables SET value=17 WHERE name='db_version';"}},
    };
    return steps;
}

// Keeps NULL apart from empty text, so that module rows can be written back by BindOptional
// exactly as they were read.
std::optional<wxString> OptionalText(wxSQLite3ResultSet& rows, const char* column)
{
    if (rows.IsNull(column))
        return std::nullopt;
    return ReadStoredText(rows, wxString(column));
}

// What follows a playlist's end: -1 (start again) or a playlist index; anything an int cannot hold restarts.
// A rule stored as text also restarts; its text goes to `text`, to be written back as it was.
int ReadOnEnd(wxSQLite3ResultSet& rows, const wxString& playlist, std::optional<wxString>& text)
{
    // SQLite stores a type with each value, whatever the column declares. An INTEGER column turns
    // text that looks like a number into a number, so a value still stored as text is a different
    // kind of rule.
    const int column = rows.FindColumnIndex("onEnd");
    if (rows.GetColumnType(column) == WXSQLITE_TEXT) {
        text = ReadStoredText(rows, column);
        Log("main::LoadEventset: playlist " + playlist + ": end action '" + *text +
            "' is no number, the playlist starts again instead");
        return -1;
    }
    // Read as 64 bits so that the range test sees the whole value: 4294967296 is refused here,
    // while cut to 32 bits it would pass as playlist 0.
    const wxLongLong stored = rows.GetInt64(column, 0);
    if (stored >= INT_MIN && stored <= INT_MAX)
        return static_cast<int>(stored.GetValue());
    Log("main::LoadEventset: playlist " + playlist + ": end action " + stored.ToString() +
        " is out of range, the playlist starts again instead");
    return -1;
}

// Cue points are byte positions: a negative one counts as unset.
int64_t ReadPosition(wxSQLite3ResultSet& rows, int column)
{
    const int64_t value = rows.GetInt64(column, 0).GetValue();
    return value < 0 ? 0 : value;
}

// Tempo in percent, within what the engine can play; anything else plays unchanged.
double ReadTempo(wxSQLite3ResultSet& rows, int column)
{
    const double value = rows.GetDouble(column, 0.0);
    // The lower bound is excluded and the upper one included: -95 is replaced by 0, 5000 is kept.
    if (std::isfinite(value) && value > -95.0 && value <= 5000.0)
        return value;
    Log(wxString::Format("main::LoadEventset: tempo %g is out of range, the track plays unchanged", value));
    return 0.0;
}

void BindOptional(wxSQLite3Statement& statement, int index, const std::optional<wxString>& value)
{
    if (value)
        BindStoredText(statement, index, *value);
    else
        statement.BindNull(index);
}

// The step grows tenfold with each size class, which keeps the number of progress calls below
// about a hundred for up to 100000 tracks.
int ProgressStep(size_t count)
{
    if (count <= 100)
        return 1;
    if (count <= 1000)
        return 10;
    if (count <= 10000)
        return 100;
    return 1000;
}

// The absolute folder of the eventset; a relative file name counts from the current directory.
// Saving makes track paths relative to this folder and loading resolves them against it, so both
// directions have to use the same one.
wxString EventsetFolder(const wxString& eventsetFile)
{
    wxFileName file(eventsetFile);
    file.MakeAbsolute();
    return file.GetPath(wxPATH_GET_VOLUME);
}

wxString Quoted(const wxString& name)
{
    return "\"" + name + "\"";
}

namespace {

// Shows "<verb> \"<playlist>\" (Track k of n)" in steps that grow with the playlist, never after its last track.
class TrackProgress {
public:
    TrackProgress(const qbrProgressFunction& progress, size_t count, const wxString& verb, const wxString& playlist)
        : m_progress(progress), m_count(count), m_step(ProgressStep(count)), m_verb(verb), m_playlist(playlist)
    {
    }

    // `done` tracks are through; `shown` is the track number the text names.
    void Step(size_t done, size_t shown)
    {
        // The comparison is strict, so a text appears one track later than the step suggests: with
        // 250 tracks the step is 10 and texts come at 11, 22, 33 and so on. The last track is
        // skipped, even when it would be due.
        if (done == m_count || done - m_lastRefresh <= m_step)
            return;
        if (m_progress)
            m_progress(static_cast<int>(done), static_cast<int>(m_count),
                       m_verb + " " + Quoted(m_playlist) + " (" + _("Track") + wxString::Format(" %zu ", shown) +
                           _("of") + wxString::Format(" %zu)", m_count));
        m_lastRefresh = done;
    }

private:
    // A reference, so the caller's function has to outlive this object.
    const qbrProgressFunction& m_progress;
    const size_t m_count;
    const size_t m_step;
    const wxString m_verb;
    const wxString m_playlist;
    size_t m_lastRefresh = 0;
};

} // namespace

// The real path of an existing file or folder (links resolved), or the path as given.
wxString RealPath(const wxString& path)
{
    // realpath succeeds only for a path that exists, so for a new file callers resolve the folder
    // and add the name themselves.
    char resolved[PATH_MAX];
    if (realpath(path.fn_str(), resolved))
        return wxString(resolved, wxConvFile);
    return path;
}

bool IsInside(const wxString& path, const wxString& folder)
{
    // The added slash makes the comparison stop at a folder boundary: "/a/show2/x" is not inside
    // "/a/show". The folder itself does not count as inside either.
    return path.StartsWith(folder.EndsWith("/") ? folder : folder + "/");
}

} // namespace

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when there is none there.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t length;
    // The usual range of the second byte. Some lead bytes narrow it to shut out forms that are too
    // long, surrogates and values beyond U+10FFFF. E0 9F BF, for example, would give U+07FF, which
    // has a two-byte form, so its second byte must be at least A0.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes cannot start a character, C0 and C1 would only start forms that are
        // too long, and F5 and above lie beyond Unicode.
        return 0;
    }
    // The remaining length is tested first, so that p[1] is not read past the end. A sequence cut
    // off by the end of the text counts as invalid, and its bytes are kept one by one.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    // The characters that stand for raw bytes are read byte by byte, so they can never be mistaken.
    if (length == 4 && c == 0xF4 && p[1] == 0x80 && p[2] >= 0x82)
        return 0;
    return length;
}

// Expects a length from Utf8SequenceLength, 1 to 4, and checks nothing itself. E2 82 AC has length
// 3: the mask 0F leaves 2, the next byte makes it 82 hex, and the last one 20AC, the euro sign.
wxUint32 DecodeSequence(const unsigned char* p, size_t length)
{
    static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    wxUint32 code = p[0] & kLeadMask[length];
    for (size_t i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

bool IsRawByte(wxUint32 code)
{
    return code >= kRawByteBase + 0x80 && code <= kRawByteBase + 0xFF;
}

// Appends the bytes of one character; false for a value no byte string can hold.
bool AppendCharacterBytes(wxUint32 code, std::string& out)
{
    // Has to come before the range tests: otherwise a character that stands for one raw byte would
    // be written as an ordinary multi-byte one, and the text would not return to its original
    // bytes.
    if (IsRawByte(code)) {
        out += static_cast<char>(code - kRawByteBase);
    } else if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Surrogates are half characters of UTF-16 and have no UTF-8 form. Nothing has been
        // appended when false is returned.
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        return false;
    }
    return true;
}

// Turns any bytes into characters so that AppendCharacterBytes gives the same bytes back. The
// bytes 41 FF 42 become "A", kRawByteBase + FF and "B".
std::u32string DecodeBytes(const char* bytes, size_t length)
{
    std::u32string out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;) {
        const size_t n = Utf8SequenceLength(p + i, length - i);
        // Only one byte is taken as raw, and decoding resumes at the next one, so a damaged
        // sequence does not swallow a valid character after it.
        if (n == 0) {
            out += static_cast<char32_t>(kRawByteBase + p[i]);
            ++i;
        } else {
            out += static_cast<char32_t>(DecodeSequence(p + i, n));
            i += n;
        }
    }
    return out;
}

static_assert(sizeof(wchar_t) == 4, "characters are stored as whole code points");

// The file-name conversion of the toolkit with the same rule as the eventset's text.
class LosslessUtf8 : public wxMBConv {
public:
    // Follows the toolkit's contract for conversions: a length of wxNO_LEN means NUL-ended input
    // and a result that counts the terminator; a null `dst` asks just for the needed size. Both
    // forms decode the whole input, so the size asked for first matches the later conversion.
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen) const override
    {
        const bool terminated = srcLen == wxNO_LEN;
        if (terminated)
            srcLen = std::strlen(src);
        std::u32string text = DecodeBytes(src, srcLen);
        if (terminated)
            text += U'\0';
        if (dst) {
            // A buffer that is too small fails before anything is written to it.
            if (dstLen < text.size())
                return wxCONV_FAILED;
            for (size_t i = 0; i < text.size(); ++i)
                dst[i] = static_cast<wchar_t>(text[i]);
        }
        return text.size();
    }

    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen) const override
    {
        const bool terminated = srcLen == wxNO_LEN;
        if (terminated)
            srcLen = std::wcslen(src);
        std::string bytes;
        bytes.reserve(srcLen);
        // A character without bytes makes the whole conversion fail, since a file name with a
        // character missing would name another file. BytesFromText leaves such a character out
        // instead.
        for (size_t i = 0; i < srcLen; ++i)
            if (!AppendCharacterBytes(static_cast<wxUint32>(src[i]), bytes))
                return wxCONV_FAILED;
        if (terminated)
            bytes += '\0';
        if (dst) {
            if (dstLen < bytes.size())
                return wxCONV_FAILED;
            std::memcpy(dst, bytes.data(), bytes.size());
        }
        return bytes.size();
    }

    // The narrow side ends with a single zero byte, as UTF-8 does.
    size_t GetMBNulLen() const override { return 1; }
    wxMBConv* Clone() const override { return new LosslessUtf8; }
};

} // namespace

wxString TextFromBytes(const char* bytes, size_t length)
{
    if (length == 0)
        return wxString();
    const std::u32string decoded = DecodeBytes(bytes, length);
    // Each code point becomes one wchar_t, which the assertion on the size of wchar_t above
    // guarantees.
    return wxString(std::wstring(decoded.begin(), decoded.end()));
}

std::string BytesFromText(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (wxUniChar c : text) {
        // wxString holds no value beyond Unicode; a lone surrogate has no bytes and is left out.
        AppendCharacterBytes(c.GetValue(), bytes);
    }
    return bytes;
}

// Has to run before file names with unusual bytes are converted: RealPath and
// MakeEventsetStagingFile use whatever conversion is set at the time of the call.
void UseLosslessFileNames()
{
    // Never destroyed: the toolkit may still convert file names while the program's statics go.
    static LosslessUtf8* const conversion = new LosslessUtf8;
    wxConvFileName = conversion;
}

// Takes the value as raw bytes, which keeps the database wrapper from converting text that may not
// be valid UTF-8. NULL and empty both give an empty string; where the difference matters,
// OptionalText tests for NULL first.
wxString ReadStoredText(wxSQLite3ResultSet& rows, int column)
{
    if (rows.IsNull(column))
        return wxString();
    int length = 0;
    const unsigned char* bytes = rows.GetBlob(column, length);
    if (!bytes || length <= 0)
        return wxString();
    // BindStoredText passes a C string, which ends at the first NUL. Such a value would come back
    // shortened after the next save, so reading it fails instead.
    if (std::memchr(bytes, 0, static_cast<size_t>(length)))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxString::Format("a value of column '%s' holds a NUL character",
                                                                  rows.GetColumnName(column)));
    return TextFromBytes(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

wxString ReadStoredText(wxSQLite3ResultSet& rows, const wxString& column)
{
    return ReadStoredText(rows, rows.FindColumnIndex(column));
}

void BindStoredText(wxSQLite3Statement& statement, int index, const wxString& text)
{
    // The bytes have to stay alive during the call, hence the named variable. They are bound as
    // they are, raw bytes included, which makes this the counterpart of ReadStoredText.
    const std::string bytes = BytesFromText(text);
    statement.Bind(index, bytes.c_str());
}

wxString EventsetPathWithExtension(const wxString& file)
{
    // The extension is compared with its case and added, not exchanged: "show.old" becomes
    // "show.old.eventset".
    if (wxFileName(file).GetExt() == "eventset")
        return file;
    return file + ".eventset";
}

namespace {

// Absolute, without "." and "..", links of existing parts resolved.
wxString CanonicalPath(const wxString& path)
{
    wxFileName file(path);
    file.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    // An existing file is resolved as a whole, so a link to it compares equal to its target. For a
    // file that does not exist yet only the folder can be resolved, and the name is added
    // unchanged.
    if (file.FileExists())
        return RealPath(file.GetFullPath());
    return RealPath(file.GetPath()) + "/" + file.GetFullName();
}

} // namespace

bool IsSameEventsetFile(const wxString& chosen, const wxString& openFile)
{
    if (chosen.empty() || openFile.empty())
        return false;
    // The chosen name gets its extension first, because that is the file which would be written:
    // "show" has to match an open "show.eventset".
    return CanonicalPath(EventsetPathWithExtension(chosen)) == CanonicalPath(openFile);
}

// Returns the path of the new file, or an empty string when an existing file could not be backed
// up or removed. Database errors leave as exceptions, after the old file has already been moved
// aside.
wxString CreateEventsetFile(const wxString& file)
{
    const wxString path = EventsetPathWithExtension(file);
    if (wxFileName::FileExists(path)) {
        // The backup comes before the removal, so a failed copy leaves the existing file in place.
        if (!wxCopyFile(path, path + ".old", true)) {
            Log("CreateEventset: could not copy " + path + " to " + path + ".old; the file stays as it is", 1);
            return wxString();
        }
        // The old file has to go, because the CREATE TABLE statements would fail on tables that
        // are already there.
        if (!wxRemoveFile(path)) {
            Log("CreateEventset: could not replace " + path, 1);
            return wxString();
        }
    }

    WriteNewEventset(path);
    return path;
}

void WriteNewEventset(const wxString& path)
{
    wxSQLite3Database db;
    OpenEventsetDatabase(db, path);
    // All or nothing: a half-written file would later read as damaged.
    db.Begin();
    db.ExecuteUpdate("CREATE TABLE modules (type TEXT, path TEXT, title TEXT);");
    for (const char* statement : kDefaultModules)
        db.ExecuteUpdate(statement);
    db.ExecuteUpdate("CREATE TABLE jinglegroups (type TEXT, groupname TEXT, cols NUMERIC, rows NUMERIC, onEnd INTEGER "
                     "DEFAULT -1, default_color TEXT, default_font TEXT, default_labelcolor TEXT, customlayout "
                     "INTEGER DEFAULT 0);");
    db.ExecuteUpdate(kCreateJingles);
    db.ExecuteUpdate("CREATE TABLE variables (module TEXT, name TEXT, value TEXT);");
    // The row that ReadEventsetVersion looks for. It carries the current version, so a new file
    // needs no upgrade when it is loaded.
    db.ExecuteUpdate(wxString::Format("INSERT INTO variables (module, name, value) VALUES ('app', 'db_version', '%d');",
                                      kEventsetVersion));
    db.Commit();
    db.Close();
}

namespace {

// The toolkit keeps the connection's handle to its subclasses.
struct DatabaseHandle : wxSQLite3Database {
    // Naming the protected member through the derived class yields a pointer to a member of the
    // base, which can then be applied to any database object. No DatabaseHandle is ever created
    // and no cast of the object is needed.
    static sqlite3* Of(wxSQLite3Database& db) { return static_cast<sqlite3*>((db.*&DatabaseHandle::GetDatabaseHandle)()); }
};

} // namespace

bool EventsetFileHasMoved(wxSQLite3Database& db)
{
    if (!db.IsOpen())
        return false;
    int moved = 0;
    sqlite3* handle = DatabaseHandle::Of(db);
    // Asks SQLite whether the open file still lies under the name it was opened with. If SQLite
    // cannot answer, the result is false as well.
    return sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void CopyEventsetInto(wxSQLite3Database& db, const wxString& path)
{
    // VACUUM INTO writes a compact and consistent copy through the open connection. It cannot run
    // inside a transaction, and the target has to be absent or empty; the empty file from
    // MakeEventsetStagingFile meets that.
    wxSQLite3Statement statement = db.PrepareStatement("VACUUM INTO ?;");
    BindStoredText(statement, 1, path);
    statement.ExecuteUpdate();
}

// Creates an empty file beside `file` with a unique suffix and returns its name; the caller has to
// remove it. An empty result means failure, with the system's text in `reason` when that is not
// null.
wxString MakeEventsetStagingFile(const wxString& file, wxString* reason)
{
    // mkostemp replaces the six X characters in place, so it needs a writable copy that ends with
    // a NUL.
    const wxCharBuffer pattern = (file + ".XXXXXX").fn_str();
    std::vector<char> name(pattern.data(), pattern.data() + pattern.length());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = wxSysErrorMsgStr(errno);
        return wxString();
    }
    ::close(fd);
    // Converted back with the same conversion that produced the pattern, so the returned name
    // leads to the same file.
    return wxString(name.data(), *wxConvFileName);
}

void RemoveEventsetFile(const wxString& path)
{
    wxLogNull quiet;
    // SQLite keeps these files beside the database under its name. A leftover journal could be
    // applied to a later file of the same name, so they are removed together.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        if (wxFileName::FileExists(path + suffix))
            wxRemoveFile(path + suffix);
}

wxString EventsetWriteFailure(const wxString& error)
{
    // SQLite's own text for a full disk (SQLITE_FULL).
    if (error.Find("database or disk is full") != wxNOT_FOUND)
        return wxString(_("the disk is full")) + " (" + error + ")";
    return error;
}

// Gives 0 when the table, the row or a readable number is missing, and 0 makes the upgrade start
// at its first step. The row is sought by name alone, because files before version 8 have no
// module column.
int ReadEventsetVersion(wxSQLite3Database& db)
{
    if (!db.TableExists("variables"))
        return 0;
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM variables WHERE name='db_version'");
    if (!rows.NextRow())
        return 0;
    long version = 0;
    if (!rows.GetAsString("value").ToLong(&version))
        return 0;
    return static_cast<int>(version);
}

int UpgradeEventsetDatabase(wxSQLite3Database& db, int version, const wxString& buttonPlayerTitle)
{
    const std::vector<UpgradeStep>& steps = UpgradeSteps();
    // The stored version is the index of the first step to run, and values below 1 start at 0. A
    // version at or beyond the end of the list runs nothing.
    size_t first = version < 1 ? 0 : static_cast<size_t>(version);
    if (first < steps.size()) {
        // All steps share one transaction, including their changes of db_version, so the file ends
        // up fully upgraded or unchanged and not at a version in between.
        db.Begin();
        try {
            for (size_t step = first; step < steps.size(); ++step) {
                for (const char* sql : steps[step].statements) {
                    // Prepared one at a time, just before running, because later statements use
                    // tables and columns that earlier ones create.
                    wxSQLite3Statement statement = db.PrepareStatement(sql);
                    // Compares addresses, not texts: the step list has to hold this very constant
                    // for the title to be bound.
                    if (sql == kInsertButtonPlayer)
                        statement.Bind(1, buttonPlayerTitle);
                    statement.ExecuteUpdate();
                    if (steps[step].logStatements)
                        Log(sql);
                }
            }
            db.Commit();
        } catch (...) {
            // The rollback comes before the exception is passed on, so the caller gets the
            // database without an open transaction.
            db.Rollback();
            Log(wxString::Format("upgrade of database from version %d failed; the file is left as it was", version),
                2);
            throw;
        }
    }
    Log(wxString::Format("updated database  from version %d to %d", version, kEventsetVersion));
    return kEventsetVersion;
}

// Looks through every column of the four tables, also those that loading does not read, and throws
// with the table, row and column of the first NUL it finds. Tables that are absent, as in older
// files, are skipped.
void CheckStoredTexts(wxSQLite3Database& db)
{
    for (const char* table : {"modules", "jinglegroups", "jingles", "variables"}) {
        if (!db.TableExists(table))
            continue;
        std::vector<wxString> columns;
        {
            // The inner block ends this query before the next ones start on the same connection.
            wxSQLite3ResultSet info = db.ExecuteQuery(wxString::Format("PRAGMA table_info(%s);", table));
            while (info.NextRow())
                columns.push_back(info.GetAsString("name"));
        }
        for (const wxString& column : columns) {
            // Column names come from the file, so a quote in a name is doubled to stay inside the
            // quoted identifier: a"b becomes "a""b".
            wxString quoted = column;
            quoted.Replace("\"", "\"\"");
            const wxString sql = wxString::Format(
                "SELECT rowid FROM %s WHERE instr(CAST(\"%s\" AS BLOB), X'00') > 0 ORDER BY rowid LIMIT 1;", table,
                quoted);
            wxSQLite3ResultSet found = db.ExecuteQuery(sql);
            if (found.NextRow())
                throw wxSQLite3Exception(WXSQLITE_ERROR,
                                         wxString::Format(_("Table %s, row %s: the value of %s holds a NUL character."),
                                                          table, found.GetAsString(0), column));
        }
    }
}

void OpenEventsetDatabase(wxSQLite3Database& db, const wxString& file, bool readOnly)
{
    UseLongDatabasePaths();
    // Unless `readOnly` is set, a missing file is created empty, which WriteNewEventset relies on.
    db.Open(file, wxEmptyString, readOnly ? WXSQLITE_OPEN_READONLY : WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
    // A file that another program holds fails soon, with a reason, instead of after a minute's silence.
    db.SetBusyTimeout(kEventsetLockWaitMs);
}

// Returns the version the file has afterwards. With `readOnly` an older file is not upgraded and
// its old version comes back, and a newer file's version is passed through too, so the caller has
// to compare the result with kEventsetVersion. Any failure leaves as an exception.
int OpenEventsetForLoading(wxSQLite3Database& db, const wxString& file, const wxString& buttonPlayerTitle,
                           const qbrProgressFunction& progress, bool readOnly)
{
    OpenEventsetDatabase(db, file, readOnly);
    // Comes before the upgrade, so a file that is refused for its texts has not been changed.
    CheckStoredTexts(db);
    int version = ReadEventsetVersion(db);
    if (version < kEventsetVersion && !readOnly) {
        if (progress)
            progress(2, 5, _("Updating eventset file"));
        // The copy of the file as it was becomes the ".old" backup only once the upgrade has succeeded: a
        // damaged file that fails to upgrade never replaces an earlier, good backup.
        const wxString backup = file + ".old";
        const wxString pending = backup + ".tmp";
        // A failed copy is logged but does not stop the upgrade, which is protected by its own
        // transaction; there is just no ".old" file from this run.
        bool copied;
        {
            wxLogNull quiet;
            copied = wxCopyFile(file, pending, true);
        }
        if (!copied)
            Log("main::LoadEventset: could not copy " + file + " to " + pending + " before the upgrade", 2);
        try {
            version = UpgradeEventsetDatabase(db, version, buttonPlayerTitle);
        } catch (...) {
            // The failed upgrade was rolled back, so the copy is no longer needed and an earlier
            // ".old" file stays as it is.
            if (copied) {
                wxLogNull quiet;
                wxRemoveFile(pending);
            }
            throw;
        }
        if (copied) {
            wxLogNull quiet;
            if (!wxRenameFile(pending, backup, true))
                Log("main::LoadEventset: could not keep the copy before the upgrade as " + backup + "; it is " +
                        pending,
                    2);
        }
    }
    return version;
}

wxString IncompatibleEventsetMessage(const wxString& file)
{
    return wxString(_("File")) + " '" + wxFileName(file).GetFullName() + "' " +
           _("is not compatible with your program version") + "!";
}

wxString DamagedEventsetMessage(const wxString& file)
{
    return wxString(_("Unknown error with loading eventset file!")) + "\n" + file + " " + _("possibly damaged") + ".\n";
}

// Gives the system's reason when a file is there but cannot be opened for reading. Empty means
// that it opened or that it does not exist, so callers have to test for a missing file separately.
wxString EventsetOpenFailure(const wxString& file)
{
    // Never waits, for a named pipe or a device say.
    const int fd = ::open(file.fn_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return wxString();
    }
    // Kept at once, because later calls may change errno.
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? wxString() : wxSysErrorMsgStr(error);
}

wxString EventsetCannotOpenMessage(const wxString& file, const wxString& reason)
{
    return wxString::Format(_("The eventset file %s cannot be opened: %s."), file, reason);
}

bool IsEventsetInUse(const wxSQLite3Exception& error)
{
    return error.GetErrorCode() == SQLITE_BUSY || error.GetErrorCode() == SQLITE_LOCKED;
}

wxString EventsetInUseMessage(const wxString& file)
{
    return wxString::Format(_("The eventset file %s is in use by another program."), file) + "\n" +
           _("Close it there, then open the eventset again.");
}

wxString EventsetErrorReason(const wxSQLite3Exception& error)
{
    // The toolkit puts the code in front: "SQLITE_BUSY[5]: database is locked".
    const wxString message = error.GetMessage();
    // The 3 is the length of "]: ". In the example above the mark is found at 13, so the text from
    // 16 on remains: "database is locked". A message without the mark is returned whole.
    const int end = message.Find("]: ");
    return end == wxNOT_FOUND ? message : message.Mid(size_t(end) + 3);
}

// Tests the causes in turn: the connection, the existence of the folder, the right to write in it.
// An empty result means that none of them applies.
wxString EventsetReadOnlyReason(wxSQLite3Database& db, const wxString& file)
{
    if (db.IsOpen() && db.IsReadOnly())
        return _("the file is read-only");
    // Every save writes a journal beside the file.
    wxString folder = wxFileName(file).GetPath(wxPATH_GET_VOLUME);
    // A bare file name has no folder part and lies in the current directory.
    if (folder.empty())
        folder = ".";
    // Holds the converted bytes for both system calls below.
    const auto path = folder.fn_str();
    // Removed or renamed while the show was open (another file may have taken its name).
    struct stat info;
    if (::stat(path, &info) == 0 ? !S_ISDIR(info.st_mode) : errno == ENOENT || errno == ENOTDIR)
        return _("its folder no longer exists");
    if (::access(path, W_OK) != 0)
        return _("its folder is read-only");
    return wxString();
}

// Stores a track below the eventset's folder by its relative path, so that the folder can be moved
// as a whole. With the eventset in /shows, "/shows/audio/a.mp3" is stored as "audio/a.mp3", while
// "/music/a.mp3" would become "../music/a.mp3" and therefore stays absolute.
wxString MakeStoredTrackPath(const wxString& trackPath, const wxString& eventsetFile)
{
    wxFileName file(trackPath);
    if (!file.IsAbsolute() || !file.MakeRelativeTo(EventsetFolder(eventsetFile)))
        return trackPath;
    const wxString relative = file.GetFullPath(wxPATH_UNIX);
    if (relative.StartsWith(".."))
        return trackPath;
    return relative;
}

namespace {

// MakeLoadedTrackPath with the eventset's folder already known.
wxString LoadedTrackPathIn(const wxString& storedPath, const wxString& eventsetFolder)
{
    // The way back from MakeStoredTrackPath: "audio/a.mp3" with the folder /shows gives
    // "/shows/audio/a.mp3". Absolute paths come back untouched.
    wxFileName file(storedPath);
    if (file.IsAbsolute())
        return storedPath;
    file.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, eventsetFolder);
    return file.GetFullPath();
}

} // namespace

wxString MakeLoadedTrackPath(const wxString& storedPath, const wxString& eventsetFile)
{
    return LoadedTrackPathIn(storedPath, EventsetFolder(eventsetFile));
}

void LoadEventsetPlaylists(wxSQLite3Database& db, const wxString& eventsetFile, qbrPlaylistsAndNotes& lists,
                           wxString& trackErrors, const qbrProgressFunction& progress)
{
    struct GroupRow {
        wxString name;
        int onEnd;
        std::optional<wxString> onEndText;
    };
    // The playlist rows are read completely before any tracks, so their number is known for the
    // progress and this query has ended when the track queries begin. Their order by name gives
    // the numbers that stored end rules refer to.
    std::vector<GroupRow> groups;
    {
        wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM jinglegroups WHERE type='pplayer' ORDER BY groupname;");
        while (rows.NextRow()) {
            GroupRow group;
            group.name = ReadStoredText(rows, "groupname");
            group.onEnd = ReadOnEnd(rows, group.name, group.onEndText);
            groups.push_back(group);
        }
    }

    for (size_t i = 0; i < groups.size(); ++i) {
        // Counts to one more than there are playlists, so the display does not reach its end while
        // the last one is loading: three playlists give 0, 1 and 2 of 4.
        if (progress)
            progress(static_cast<int>(i), static_cast<int>(groups.size() + 1), wxString());
        const wxString& name = groups[i].name;
        Log("Try to load playlist " + name);
        // Skipping repeated names also keeps the end rules right, because StoredEndRules counts
        // equal names once when it works out the numbers.
        if (lists.FindPlaylist(name) >= 0) {
            Log("main::LoadEventset: playlist " + name + " found twice in database ... ignoring");
            continue;
        }
        auto* playlist = new qbrPlaylist;
        playlist->name = name;
        playlist->onEnd = groups[i].onEnd;
        playlist->storedOnEnd = groups[i].onEndText;
        // Appended before its tracks are read, so a failure leaves nothing unowned.
        lists.playlists.push_back(playlist);

        wxSQLite3Statement query = db.PrepareStatement("SELECT * FROM jingles WHERE type='pplayer' AND grouping=?");
        BindStoredText(query, 1, name);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        struct TrackRow {
            wxString path, description, comment;
            int64_t start, end;
            double tempo;
        };
        std::vector<TrackRow> tracks;
        // Columns are looked up by name once, with the first row.
        int path = -1, description = -1, comment = -1, start = -1, end = -1, tempo = -1;
        while (rows.NextRow()) {
            if (tracks.empty()) {
                path = rows.FindColumnIndex("path");
                description = rows.FindColumnIndex("description");
                comment = rows.FindColumnIndex("comment");
                start = rows.FindColumnIndex("pointstart");
                end = rows.FindColumnIndex("pointend");
                tempo = rows.FindColumnIndex("tempo");
            }
            tracks.push_back({ReadStoredText(rows, path), ReadStoredText(rows, description), ReadStoredText(rows, comment),
                              ReadPosition(rows, start), ReadPosition(rows, end), ReadTempo(rows, tempo)});
        }
        // Ends the query before the slow part, so it is not left open while files are probed and
        // progress is shown.
        rows.Finalize();
        query.Finalize();

        const size_t n = tracks.size();
        Log(wxString::Format("Try to load %zu tracks for playlist ", n) + name);
        TrackProgress refresh(progress, n, _("Loading playlist"), name);
        std::vector<wxString> paths;
        paths.reserve(n);
        const wxString folder = EventsetFolder(eventsetFile);
        for (const TrackRow& row : tracks) {
            // A track without a path stays without one (not the eventset's folder).
            paths.push_back(row.path.empty() ? wxString() : LoadedTrackPathIn(row.path, folder));
        }
        // Files are probed on other threads while the tracks are made here, so that the progress (and a
        // close) gets its turn.
        qbrAudioProbes probes(std::move(paths));
        for (size_t k = 0; k < n; ++k) {
            const TrackRow& row = tracks[k];
            auto* track = new qbrAudioTrack(probes.Path(k), row.description, &trackErrors, probes.Take(k), row.start,
                                            row.end, static_cast<float>(row.tempo));
            track->SetComment(row.comment);
            playlist->tracks.push_back(track);
            // Names the track that comes next, since k + 1 are done. Step shows nothing after the
            // last track, so k + 2 cannot exceed the count.
            refresh.Step(k + 1, k + 2);
        }
        Log("Loaded playlist " + name);
    }

    // Ensures that there is at least one playlist after loading, also for a new file without any
    // rows.
    if (lists.playlists.empty()) {
        auto* playlist = new qbrPlaylist;
        playlist->name = _("Default playlist");
        playlist->onEnd = -1;
        lists.playlists.push_back(playlist);
    }
}

void LoadEventsetNotes(wxSQLite3Database& db, qbrPlaylistsAndNotes& lists)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM variables WHERE module='notepad'");
    // Records whether this file had a note, independently of what the list already held; without
    // one, an empty note is added.
    bool any = false;
    while (rows.NextRow()) {
        lists.notes.push_back(qbrNote{ReadStoredText(rows, "name"), ReadStoredText(rows, "value")});
        any = true;
    }
    if (!any)
        lists.notes.push_back(qbrNote{_("A note"), wxString()});
}

std::vector<qbrModuleRow> ReadEventsetModules(wxSQLite3Database& db)
{
    std::vector<qbrModuleRow> modules;
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM modules");
    while (rows.NextRow())
        modules.push_back({OptionalText(rows, "type"), OptionalText(rows, "path"), OptionalText(rows, "title")});
    return modules;
}

wxString ReadEventsetLayout(wxSQLite3Database& db)
{
    // Only the row without a module: a note or a module setting may also be called "layout".
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM variables WHERE name='layout' AND module IS NULL");
    if (rows.NextRow())
        return ReadStoredText(rows, "value");
    return wxString();
}

namespace {

// Splits at `separator` where it is not escaped by a backslash; escapes stay as they are.
std::vector<wxString> SplitUnescaped(const wxString& text, wxUniChar separator)
{
    std::vector<wxString> parts;
    wxString part;
    bool escaped = false;
    for (wxUniChar c : text) {
        if (escaped) {
            part += c;
            escaped = false;
        } else if (c == '\\') {
            part += c;
            escaped = true;
        } else if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// The "name" field of one pane of a layout, unescaped; empty when there is none.
wxString LayoutPaneName(const wxString& pane)
{
    for (const wxString& field : SplitUnescaped(pane, ';')) {
        wxString key = field.BeforeFirst('=');
        key.Trim(true).Trim(false);
        // Fields count up to the first empty key, so a name after an empty field is not found.
        if (key.empty())
            break;
        if (key.Lower() == "name") {
            wxString value = field.AfterFirst('=');
            value.Trim(true).Trim(false);
            // Splitting left the escapes in place; they are undone here, because the known pane
            // names are compared in their plain form.
            value.Replace("\\;", ";");
            value.Replace("\\|", "|");
            return value;
        }
    }
    return wxString();
}

} // namespace

// Drops the panes whose names are not in `knownPanes` from a saved layout, together with repeated
// or excessive dock entries. The parts that remain keep their order and their exact text, escapes
// included.
wxString KeepKnownLayoutPanes(const wxString& layout, const std::vector<wxString>& knownPanes)
{
    const std::vector<wxString> parts = SplitUnescaped(layout, '|');
    wxString header = parts[0];
    header.Trim(true).Trim(false);
    // Text with another header is not taken apart but returned as it came.
    if (header != "layout2")
        return layout;
    const std::set<wxString> known(knownPanes.begin(), knownPanes.end());
    // A real layout has about one dock per pane; a generous multiple keeps every real one.
    const size_t maxDocks = known.size() * 5 + 5;
    // Holds the dock keys seen so far, the text before "=". The first entry of a key wins and
    // repeats are dropped. With 4 known panes the limit is 4 * 5 + 5 = 25 docks.
    std::set<wxString> docks;
    wxString kept = parts[0] + "|";
    for (size_t i = 1; i < parts.size(); ++i) {
        wxString part = parts[i];
        part.Trim(true);
        // The docking manager reads up to the first empty part.
        if (part.empty())
            break;
        if (part.StartsWith("dock_size")) {
            if (docks.size() < maxDocks && docks.insert(part.BeforeFirst('=')).second)
                kept += parts[i] + "|";
        } else if (known.count(LayoutPaneName(part))) {
            // Keeps the part as it was, not the trimmed copy that served for the tests.
            kept += parts[i] + "|";
        }
    }
    return kept;
}

// Empties the table before refilling it, so it has to run inside a transaction: a failure between
// the two would otherwise lose the modules.
void WriteEventsetModules(wxSQLite3Database& db, const std::vector<qbrModuleRow>& rows)
{
    db.ExecuteUpdate("DELETE FROM modules;");
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO modules (type, path, title) VALUES (?, ?, ?);");
    for (const qbrModuleRow& row : rows) {
        BindOptional(insert, 1, row.type);
        BindOptional(insert, 2, row.path);
        BindOptional(insert, 3, row.title);
        insert.ExecuteUpdate();
        // A statement has to be reset before it can be bound again. Each round sets all three
        // values, so nothing of the previous row remains.
        insert.Reset();
    }
}

// Translates end rules from positions in the current list to the positions the playlists will have
// after loading. With "B", a CD drive and "A" in the list, a rule 2 means "A"; the stored names
// sort as "A", "B", so 0 is written. A rule that leads to a CD playlist becomes -1, because CD
// playlists are not stored.
std::vector<int> StoredEndRules(const std::vector<qbrPlaylist*>& playlists)
{
    // Loading reads the rows ORDER BY groupname (SQLite compares the UTF-8 bytes, which orders like code
    // points, as wxString::compare does) and keeps the first of equal names.
    std::vector<wxString> names;
    for (const qbrPlaylist* playlist : playlists) {
        if (playlist->cdDrive == -1)
            names.push_back(playlist->name);
    }
    std::sort(names.begin(), names.end(), [](const wxString& a, const wxString& b) { return a.compare(b) < 0; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<int> rules;
    for (const qbrPlaylist* playlist : playlists) {
        const int rule = playlist->onEnd;
        // A rule that names no playlist at all is kept as it was read.
        int stored = rule >= static_cast<int>(playlists.size()) ? rule : -1;
        if (rule >= 0 && rule < static_cast<int>(playlists.size()) && playlists[rule]->cdDrive == -1) {
            // The name is certain to be found: the rule leads to a playlist that is no CD drive,
            // and all such names were collected above.
            const auto found = std::lower_bound(names.begin(), names.end(), playlists[rule]->name,
                                                [](const wxString& a, const wxString& b) { return a.compare(b) < 0; });
            stored = static_cast<int>(found - names.begin());
        }
        // CD playlists get an entry too, so the result has the same indexes as `playlists`;
        // WriteEventsetPlaylists depends on that.
        rules.push_back(stored);
    }
    return rules;
}

void WriteEventsetPlaylists(wxSQLite3Database& db, const wxString& eventsetFile, const qbrPlaylistsAndNotes& lists,
                            const qbrProgressFunction& progress)
{
    Log("main::saveEventset: Deleting all playlists in " + eventsetFile);
    // Rows of other types, such as 'jplayer_1', share both tables and stay as they are.
    db.ExecuteUpdate("DELETE FROM jinglegroups WHERE type='pplayer';");
    db.ExecuteUpdate("DELETE FROM jingles WHERE type='pplayer';");

    wxSQLite3Statement group =
        db.PrepareStatement("INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', ?, ?);");
    const std::vector<int> endRules = StoredEndRules(lists.playlists);
    for (size_t i = 0; i < lists.playlists.size(); ++i) {
        const qbrPlaylist* playlist = lists.playlists[i];
        if (playlist->cdDrive != -1)
            continue;
        Log("main::closeEventset: Saving playlist " + Quoted(playlist->name) + " in " + eventsetFile);
        if (progress)
            progress(static_cast<int>(i), static_cast<int>(lists.playlists.size()),
                     wxString(_("Saving playlist")) + " " + Quoted(playlist->name));
        BindStoredText(group, 1, playlist->name);
        // The original text of a rule goes back as long as the playlist still restarts at its end.
        // Once another rule has been set, its number is stored instead.
        if (playlist->onEnd == -1 && playlist->storedOnEnd)
            BindStoredText(group, 2, *playlist->storedOnEnd);
        else
            group.Bind(2, endRules[i]);
        group.ExecuteUpdate();
        group.Reset();

        const size_t n = playlist->tracks.size();
        if (n == 0)
            continue;
        wxSQLite3Statement insert =
            db.PrepareStatement("INSERT INTO jingles "
                                "(path, grouping, grouppos, type, pointstart, pointend, comment, description, tempo) "
                                "VALUES (?,?,?,?,?,?,?,?,?);");
        TrackProgress refresh(progress, n, _("Saving playlist"), playlist->name);
        // A copy of the pointers, so the loop stays within its n entries even if the progress
        // function changes the playlist's list. The tracks themselves have to stay alive.
        const std::vector<qbrAudioTrack*> tracks = playlist->tracks;
        for (size_t k = 0; k < n; ++k) {
            const qbrAudioTrack* track = tracks[k];
            // A missing path is stored as NULL, which loading reads as empty. Passing it on as
            // text would blur that with a relative path.
            if (track->path.empty())
                insert.BindNull(1);
            else
                BindStoredText(insert, 1, MakeStoredTrackPath(track->path, eventsetFile));
            BindStoredText(insert, 2, playlist->name);
            insert.Bind(3, static_cast<int>(k));
            insert.Bind(4, wxString("pplayer"));
            insert.Bind(5, wxLongLong(track->pointStart));
            insert.Bind(6, wxLongLong(track->pointEnd));
            BindStoredText(insert, 7, track->comment);
            BindStoredText(insert, 8, track->description);
            insert.Bind(9, static_cast<double>(track->tempo));
            insert.ExecuteUpdate();
            insert.Reset();
            refresh.Step(k + 1, k + 1);
        }
    }
}

void WriteEventsetNotes(wxSQLite3Database& db, const qbrPlaylistsAndNotes& lists)
{
    // The table also holds the version and the layout, so the delete is limited to the rows of the
    // notepad.
    db.ExecuteUpdate("DELETE FROM variables WHERE module='notepad';");
    wxSQLite3Statement insert =
        db.PrepareStatement("INSERT INTO variables (module, name, value) VALUES ('notepad', ?, ?);");
    for (const qbrNote& note : lists.notes) {
        BindStoredText(insert, 1, note.title);
        BindStoredText(insert, 2, note.text);
        insert.ExecuteUpdate();
        insert.Reset();
    }
}

void WriteEventsetLayout(wxSQLite3Database& db, const wxString& layout)
{
    // Only the row without a module, so a note called "layout" survives.
    db.ExecuteUpdate("DELETE FROM variables WHERE name='layout' AND module IS NULL");
    // The module column is left out and so becomes NULL, which is how ReadEventsetLayout tells
    // this row from others called "layout".
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO variables (name, value) VALUES ('layout', ?);");
    BindStoredText(insert, 1, layout);
    insert.ExecuteUpdate();
}

// Runs `body` between begin and commit. No exception from these steps gets out: the result is
// false, the changes are rolled back, and `error`, unless null, receives the reason.
bool RunEventsetTransaction(wxSQLite3Database& db, const std::function<void()>& body, wxString* error)
{
    wxString reason;
    try {
        db.Begin();
        body();
        db.Commit();
        return true;
    } catch (const wxSQLite3Exception& e) {
        reason = IsEventsetInUse(e) ? wxString(_("the file is in use by another program")) + " (" +
                                          EventsetErrorReason(e) + ")"
                                    : EventsetErrorReason(e);
    } catch (const std::exception& e) {
        reason = wxString(e.what());
    } catch (...) {
        reason = "unknown error";
    }
    try {
        // SQLite ends the transaction itself after some failures, a full disk for example, and
        // there is none if Begin failed. Autocommit is on again in both cases, and a rollback
        // would only raise another error.
        if (db.IsOpen() && !db.GetAutoCommit())
            db.Rollback();
    } catch (const wxSQLite3Exception& e) {
        // Added to the first reason, which stays in front because it tells why the work failed.
        reason += "; rollback failed: " + e.GetMessage();
    }
    if (error)
        *error = reason;
    return false;
}

// Makes a name usable as a single file or folder name: "Act 1/2" becomes "Act 1_2". Different
// names can give the same result, so callers have to handle clashes themselves.
wxString SafePathComponent(const wxString& name)
{
    wxString safe;
    for (wxUniChar c : name) {
        const bool control = c.GetValue() < 0x20 || c.GetValue() == 0x7f;
        safe += (control || c == '/' || c == '\\' || c == ':') ? wxUniChar('_') : c;
    }
    // An empty name, "." and ".." would lead to the folder itself or its parent instead of an
    // entry inside it.
    if (safe.empty() || safe == "." || safe == "..")
        return "_";
    return safe;
}

// Copies the files of each group to <folder>/<area>/<name> and sets `result` and `copied` in each
// entry. A file that cannot be copied is reported and does not stop the others. The returned list
// holds the messages, which are also logged.
wxArrayString CopyGroupsBesideEventset(const wxString& folder, std::vector<qbrCopyGroup>& groups)
{
    wxArrayString failures;
    wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    // Resolved after the folder was made, since only existing paths can be resolved. The later
    // tests compare resolved paths with each other.
    const wxString root = RealPath(folder);

    // Every source of this run: a copy must never land on one of them (unless it is its own).
    std::set<wxString> sources;
    for (const qbrCopyGroup& group : groups)
        for (const qbrCopiedFile& file : group.files)
            if (!file.source.empty())
                sources.insert(RealPath(file.source));
    std::map<wxString, wxString> claimed; // destination -> source

    for (qbrCopyGroup& group : groups) {
        const wxString area = root + "/" + SafePathComponent(group.area);
        const wxString target = area + "/" + SafePathComponent(group.name);
        // Each level is checked before the next is made, so a link never leads a folder outside.
        wxString real;
        bool usable = false;
        {
            wxLogNull quiet;
            if (wxFileName::DirExists(area) || wxFileName::Mkdir(area, 0777))
                usable = IsInside(RealPath(area), root);
            if (usable && (wxFileName::DirExists(target) || wxFileName::Mkdir(target, 0777))) {
                // Destinations are built from the resolved folder, so that they can be compared
                // with the resolved paths in `sources` and `claimed`.
                real = RealPath(target);
                usable = IsInside(real, root);
            } else {
                usable = false;
            }
        }
        for (qbrCopiedFile& file : group.files) {
            // Starts with the original path, so an entry whose copy fails still leads to its file.
            file.result = file.source;
            file.copied = false;
            if (file.source.empty())
                continue;
            if (!usable) {
                failures.Add(wxString::Format(_("Could not copy '%s' to folder '%s'"), file.source, target));
                continue;
            }
            const wxString source = RealPath(file.source);
            const wxFileName sourceName(file.source);
            const wxString base = SafePathComponent(sourceName.GetName());
            const wxString extension = sourceName.HasExt() ? "." + sourceName.GetExt() : wxString();
            wxString destination;
            // Tries the plain name first and then numbered ones. If "intro.mp3" is already claimed
            // by another source, the second attempt gives "intro (2).mp3".
            for (int attempt = 1;; ++attempt) {
                const wxString fileName = attempt == 1 ? SafePathComponent(sourceName.GetFullName())
                                                       : wxString::Format("%s (%d)%s", base, attempt, extension);
                destination = real + "/" + fileName;
                const auto owner = claimed.find(destination);
                // A name is free if no other source has claimed it in this run and it is not
                // itself one of the other sources. The same source listed twice may thus share one
                // copy, while a file left by an earlier run does not block the name and is
                // overwritten.
                const bool free = (owner == claimed.end() || owner->second == source) &&
                                  (destination == source || sources.count(destination) == 0);
                if (free)
                    break;
            }
            claimed[destination] = source;
            // A file that already lies at its destination counts as copied without being touched,
            // because copying it onto itself would empty it.
            bool ok = destination == source;
            if (!ok) {
                wxLogNull quiet;
                ok = wxCopyFile(file.source, destination, true);
            }
            if (ok) {
                file.result = destination;
                file.copied = true;
            } else {
                failures.Add(wxString::Format(_("Could not copy '%s' to '%s'"), file.source, destination));
            }
        }
    }
    for (const wxString& failure : failures)
        Log(failure, 2);
    return failures;
}

wxArrayString CopyPlaylistFilesBesideEventset(const wxString& folder, qbrPlaylistsAndNotes& lists)
{
    std::vector<qbrCopyGroup> groups;
    // CD playlists are left out, so positions in `groups` differ from those in lists.playlists.
    // This second list keeps groups[i] and its playlist together.
    std::vector<qbrPlaylist*> playlists;
    for (qbrPlaylist* playlist : lists.playlists) {
        if (playlist->cdDrive != -1)
            continue;
        qbrCopyGroup group{"paylists", playlist->name, {}};
        for (const qbrAudioTrack* track : playlist->tracks)
            group.files.push_back(qbrCopiedFile{track->path, track->path, false});
        groups.push_back(std::move(group));
        playlists.push_back(playlist);
    }
    wxArrayString failures = CopyGroupsBesideEventset(folder, groups);
    // files[k] was made from tracks[k], so the tracks must not be reordered between the two loops.
    // Only tracks whose file was copied get the new path.
    for (size_t i = 0; i < playlists.size(); ++i)
        for (size_t k = 0; k < playlists[i]->tracks.size(); ++k)
            if (groups[i].files[k].copied)
                playlists[i]->tracks[k]->SetPath(groups[i].files[k].result);
    return failures;
}
