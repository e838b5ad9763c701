/*
 * Opens the configuration store and keeps lists of OSC targets in it, one numbered subgroup per
 * target. WriteOscTargets replaces a whole group with entries 0, 1, 2 and so on; ReadOscTargets
 * gets them back in that order through GetNumberedSubgroups. Both leave the current path of the
 * config object at the root.
 */
#include "ConfigStore.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <algorithm>

wxConfigBase* CreateConfigStore(const wxString& appName, const wxString& vendorName)
{
    // With the XDG file layout the store is <config dir>/<name>5.conf.
    wxFileName::Mkdir(wxStandardPaths::Get().GetUserConfigDir(), 0700, wxPATH_MKDIR_FULL);
    // The caller owns the returned object. The folder above is made first, so that the first write
    // to disk finds it.
    return new wxFileConfig(appName + "5", vendorName, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
}

namespace {

bool ParseIndex(const wxString& name, unsigned long& value)
{
    // ToULong alone would accept signs and leading blanks, hence the digit test. A number too
    // large for unsigned long fails and counts as a plain name.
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
    // Sorting by value puts "2" before "10", which text order would swap. The sort is stable, so
    // "1" and "01" stay in the order the store gave them.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    wxArrayString result;
    for (const auto& entry : numbered)
        result.Add(entry.second);
    for (const auto& other : others)
        result.Add(other);
    return result;
}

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
    // Without this, saving three targets over five would leave subgroups 3 and 4 to be read back.
    config->DeleteGroup(group);
    for (size_t i = 0; i < targets.size(); ++i) {
        const wxString base = wxString::Format("%s/%zu", group, i);
        if (withPort)
            config->Write(base + "/port", targets[i].port);
        config->Write(base + "/host", targets[i].host);
        config->Write(base + "/active", targets[i].active);
    }
    config->Flush();
}
