/*
 * Opens the per-user configuration file and reads and writes the lists kept in it. Before the
 * toolkit parses the file, a pass over its lines drops those the parser would refuse, carrying the
 * current group from line to line so that repeated keys are found per group. The list functions
 * work on the opened store: writing numbers the subgroups from 0, and reading sorts them by number
 * to get the same order back. They move the store's current path and leave it at the root.
 */
#include "app/ConfigStore.h"

#include "app/QuenbarLog.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

wxConfigBase* CreateConfigStore(const wxString& appName, const wxString& vendorName)
{
    // With the XDG file layout the store is <config dir>/<name>5.conf.
    wxFileName::Mkdir(wxStandardPaths::Get().GetUserConfigDir(), 0700, wxPATH_MKDIR_FULL);
    // Must come before the constructor below, which parses the file at once. Both are given the
    // same name and style, so that they mean the same file.
    SkipDamagedConfigLines(wxFileConfig::GetLocalFileName(appName + "5", wxCONFIG_USE_LOCAL_FILE));
    return new wxFileConfig(appName + "5", vendorName, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Scans a value as the store does: a quoted value may hold a quote only at its end; a backslash
// always escapes the next character.
bool ValueIsReadable(const std::string& value)
{
    // Only a value that starts with a quote is held to the quote rule: a"b passes, "a"b does not.
    // A missing closing quote passes too.
    const bool quoted = !value.empty() && value[0] == '"';
    for (size_t n = quoted ? 1 : 0; n < value.size(); ++n) {
        if (value[n] == '\\') {
            // A backslash as the last character has nothing to escape.
            if (++n >= value.size())
                return false;
        } else if (value[n] == '"' && quoted && n != value.size() - 1) {
            return false;
        }
    }
    return true;
}

// The parsed form of one line: a group header, a key (with its group) or nothing to check.
struct ConfigLine {
    enum Kind { Other, Group, Key, Damaged } kind = Other;
    std::string name; // group path or key name, without escapes
};

ConfigLine ParseConfigLine(const std::string& text)
{
    ConfigLine line;
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    if (at == text.size() || text[at] == ';' || text[at] == '#')
        return line;
    // Damaged is assumed from here on, so each early return below reports damage; only a line
    // parsed to its end becomes Group or Key.
    line.kind = ConfigLine::Damaged;
    if (text[at] == '[') {
        size_t end = at + 1;
        for (; end < text.size() && text[end] != ']'; ++end) {
            // The character after a backslash is taken as it is and cannot close the header:
            // [a\]b] names the group a]b.
            if (text[end] == '\\' && ++end >= text.size())
                return line;
            if (end < text.size())
                line.name += text[end];
        }
        if (end >= text.size() || line.name.empty())
            return line;
        // After the header only blanks or a comment.
        for (size_t n = end + 1; n < text.size(); ++n) {
            if (text[n] == ';' || text[n] == '#')
                break;
            if (!IsBlank(text[n]))
                return line;
        }
        line.kind = ConfigLine::Group;
        return line;
    }
    size_t end = at;
    for (; end < text.size() && text[end] != '=' && !IsBlank(text[end]); ++end) {
        if (text[end] == '\\' && ++end >= text.size())
            return line;
        line.name += text[end];
    }
    while (end < text.size() && IsBlank(text[end]))
        ++end;
    // Only blanks may stand between name and "=". In my key=1 the name ends after "my" and a "k"
    // follows, so the line is damaged.
    if (line.name.empty() || end >= text.size() || text[end] != '=')
        return line;
    size_t value = end + 1;
    while (value < text.size() && IsBlank(text[value]))
        ++value;
    size_t valueEnd = text.size();
    // Trailing blanks go first, so that a closing quote is the last character when the value is
    // checked.
    while (valueEnd > value && IsBlank(text[valueEnd - 1]))
        --valueEnd;
    if (!ValueIsReadable(text.substr(value, valueEnd - value)))
        return line;
    line.kind = ConfigLine::Key;
    return line;
}

} // namespace

// Works in two passes: the first marks lines to skip, the second logs them and collects the rest.
// Marking first is needed because a line can turn out superfluous only when a later one repeats
// its key.
int SkipDamagedConfigLines(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    if (!in)
        return 0;
    std::ostringstream content;
    content << in.rdbuf();
    in.close();
    std::vector<std::string> lines;
    std::istringstream stream(content.str());
    for (std::string text; std::getline(stream, text);)
        lines.push_back(text);

    std::vector<bool> skip(lines.size(), false);
    std::vector<wxString> reasons(lines.size());
    std::map<std::pair<std::string, std::string>, size_t> keys; // (group, key) -> its last line
    std::string group;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = lines[i];
        // The carriage return is dropped from the copy being parsed only; the kept lines are
        // written back with theirs.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const ConfigLine line = ParseConfigLine(text);
        if (line.kind == ConfigLine::Damaged) {
            skip[i] = true;
            reasons[i] = "it cannot be read";
        } else if (line.kind == ConfigLine::Group) {
            // Keys before the first header belong to the empty group. A damaged header leaves the
            // group as it was, which is also how the file reads once that header is gone.
            group = line.name;
        } else if (line.kind == ConfigLine::Key) {
            const auto found = keys.find({group, line.name});
            if (found != keys.end()) {
                skip[found->second] = true;
                reasons[found->second] = "the key is given again further down";
            }
            keys[{group, line.name}] = i;
        }
    }
    const int skipped = static_cast<int>(std::count(skip.begin(), skip.end(), true));
    if (skipped == 0)
        return 0;

    std::string kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (skip[i])
            Log(wxString::Format("config: line %zu of %s skipped because %s: ", i + 1, path, reasons[i]) +
                wxString::FromUTF8(lines[i].c_str()));
        else
            kept += lines[i] + "\n";
    }
    // Written beside the store and moved over it, so that a failure leaves the old file.
    const wxString temporary = path + ".new";
    {
        std::ofstream out(temporary.fn_str(), std::ios::binary | std::ios::trunc);
        out << kept;
        // Closed before the check, since buffered data may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            std::remove(temporary.fn_str());
            Log("config: could not write " + temporary + "; the store file is left as it is");
            // The count is of lines found to skip, even when the file could not be rewritten.
            return skipped;
        }
    }
    if (std::rename(temporary.fn_str(), path.fn_str()) != 0) {
        std::remove(temporary.fn_str());
        Log("config: could not replace " + path + "; the store file is left as it is");
    }
    return skipped;
}

namespace {

bool ParseIndex(const wxString& name, unsigned long& value)
{
    // The digit check comes first because ToULong alone would also take signs and leading blanks.
    // A number too large for it fails to convert, and the name is then listed among the others.
    return !name.empty() && name.find_first_not_of("0123456789") == wxString::npos && name.ToULong(&value);
}

} // namespace

wxArrayString GetNumberedSubgroups(wxConfigBase* config, const wxString& group)
{
    std::vector<std::pair<unsigned long, wxString>> numbered;
    wxArrayString others;
    config->SetPath("/" + group);
    wxString name;
    long cookie = 0;
    for (bool more = config->GetFirstGroup(name, cookie); more; more = config->GetNextGroup(name, cookie)) {
        unsigned long index = 0;
        if (ParseIndex(name, index))
            numbered.emplace_back(index, name);
        else
            others.Add(name);
    }
    config->SetPath("/");
    // Stable, so names of equal value such as "7" and "07" keep the store's order.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    wxArrayString result;
    for (const auto& entry : numbered)
        result.Add(entry.second);
    for (const auto& other : others)
        result.Add(other);
    return result;
}

// A subgroup without keys still yields a target made of the defaults, while a missing group yields
// an empty list. Without `withPort` the port keeps the initial value of qbrOscTarget.
std::vector<qbrOscTarget> ReadOscTargets(wxConfigBase* config, const wxString& group, bool withPort)
{
    std::vector<qbrOscTarget> targets;
    for (const wxString& sub : GetNumberedSubgroups(config, group)) {
        const wxString base = "/" + group + "/" + sub;
        qbrOscTarget target;
        target.host = config->Read(base + "/host", "localhost");
        if (withPort)
            target.port = config->ReadLong(base + "/port", 8001);
        target.active = config->ReadBool(base + "/active", true);
        targets.push_back(target);
    }
    return targets;
}

void WriteOscTargets(wxConfigBase* config, const wxString& group, const std::vector<qbrOscTarget>& targets,
                     bool withPort)
{
    config->SetPath("/");
    // Clears what a longer list left behind: after saving three targets and then two, the old
    // subgroup "2" would otherwise come back at the next read.
    config->DeleteGroup(group);
    for (size_t i = 0; i < targets.size(); ++i) {
        const wxString base = wxString::Format("%s/%zu", group, i);
        if (withPort)
            config->Write(base + "/port", targets[i].port);
        config->Write(base + "/host", targets[i].host);
        config->Write(base + "/active", targets[i].active);
    }
    // Writes the changes to disk now instead of leaving them to the store's destruction.
    config->Flush();
}
