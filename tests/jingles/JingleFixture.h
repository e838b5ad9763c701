#pragma once

#include "GuiTestSupport.h"
#include "show/PlaylistsAndNotes.h"
#include "TestSupport.h"
#include "editor/JingleData.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <string>
#include <vector>

class QuenbarModuleJinglePlayer;
class qbrAudioOutput;
class qbrButtonController;
class samplerNotebook;
class samplerPanelButtons;
class wxFrame;

inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace jingletest {

inline wxString W(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// Records boxes and answers prompts from a queue.
class ScriptedPrompt : public qbrUserPrompt {
public:
    void Tell(const wxString& text, const wxString& caption, long) override { told.push_back(caption + ": " + text); }
    bool AskYesNo(const wxString& text, const wxString& caption, long) override
    {
        asked.push_back(caption + ": " + text);
        return yes;
    }
    wxString AskText(const wxString& message, const wxString&, const wxString&) override
    {
        asked.push_back(message);
        if (answers.empty())
            return wxString();
        const wxString answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    bool ToldCaption(const wxString& caption) const;
    std::vector<wxString> told;
    std::vector<wxString> asked;
    std::vector<wxString> answers;
    bool yes = true;
};

// The application's icons, audio engine once per process, a frame, a dummy output the tests pull and an
// open eventset in a fresh folder.
class JingleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A button player as the main window makes one: constructed, titled, then its settings loaded.
    QuenbarModuleJinglePlayer* NewModule(int instance = 1);
    void DeleteModule(QuenbarModuleJinglePlayer* module);
    // A tone file of `seconds` (16-bit stereo, 44.1 kHz).
    std::string Tone(const std::string& name, double seconds = 0.5);
    // A button on `page` loaded with `record`, appended to the grid.
    qbrButtonController* AddButton(samplerPanelButtons* page, const qbrJingleData& record);
    qbrJingleData Record(const std::string& path, const wxString& description = wxString());
    // The sqlite3 command line's answer to `query` on the eventset, "|" between columns.
    std::string Sql(const std::string& query) const;
    // Closes and reopens the eventset's database (for a fresh load).
    void Reopen();
    // What the output plays next, interleaved stereo.
    std::vector<float> Hear(size_t frames);
    float Peak(size_t frames);

    testsupport::TempDir dir;
    wxFrame* frame = nullptr;
    qbrAudioOutput* output = nullptr;
    ScriptedPrompt prompt;
    std::vector<QuenbarModuleJinglePlayer*> modules;
    std::string eventset;
};

} // namespace jingletest
