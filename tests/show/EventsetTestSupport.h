#pragma once

#include "show/PlaylistsAndNotes.h"
#include "TestSupport.h"

#include <wx/string.h>

#include <string>
#include <vector>

namespace eventsettest {

using testsupport::Sqlite;

// Builds a database from a fixture in tests/data/eventsets.
void LoadFixture(const std::string& fixture, const std::string& database);
// The whole content of a database as SQL text, for before/after comparisons.
std::string Dump(const std::string& database);

// The log lines written since the last Take(), in order.
std::vector<std::string> TakeLogLines();

// Records the boxes instead of showing them; answers questions with `answer`.
class RecordingPrompt : public qbrUserPrompt {
public:
    explicit RecordingPrompt(bool answer = true) : m_answer(answer) {}
    void Tell(const wxString& text, const wxString& caption, long) override
    {
        told.push_back(caption + ": " + text);
    }
    bool AskYesNo(const wxString& text, const wxString& caption, long) override
    {
        asked.push_back(caption + ": " + text);
        return m_answer;
    }
    std::vector<wxString> told;
    std::vector<wxString> asked;

private:
    bool m_answer;
};

} // namespace eventsettest
