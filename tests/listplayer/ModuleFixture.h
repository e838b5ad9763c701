#pragma once

#include "ListplayerTestSupport.h"
#include "show/PlaylistsAndNotes.h"
#include "listplayer/PlaylistPlayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class bassplayer;
class qbrAudioOutput;
class qbrAudioTrack;
class qbrPlaylist;
class wxFrame;

namespace moduletest {

// Stereo float frames at the dummy output's rate, so samples pass the buses unchanged.
constexpr int kRate = 96000;
constexpr size_t kMs = kRate / 1000;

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
    std::vector<wxString> told;
    std::vector<wxString> asked;
    std::vector<wxString> answers;
    bool yes = true;
};

// An open eventset, playlists of generated files, a dummy output the tests pull, and list players on it.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A WAV of a constant level (both channels), `seconds` long, at kRate.
    std::string ConstantFile(const std::string& name, float level, double seconds);
    qbrAudioTrack* Track(const std::string& path, const wxString& description);
    // A playlist appended to the application's playlists with one track per level (files "<name>_<i>.wav").
    qbrPlaylist* AddPlaylist(const wxString& name, const std::vector<float>& levels, double seconds);
    // A list player as the main window makes one: constructed, then its settings loaded.
    QuenbarModulePlaylistPlayer* NewModule(int instance = 1);

    // What the output plays next, interleaved stereo.
    std::vector<float> Hear(size_t frames);
    // Runs the work the players posted to the GUI thread (ends, completed fades), as the event loop would.
    void TickPlayers();
    // Players that belong to `module`.
    std::vector<bassplayer*> PlayersOf(const QuenbarModulePlaylistPlayer* module) const;
    int IndexOf(const qbrPlaylist* playlist, const qbrAudioTrack* track) const;

    testsupport::TempDir dir;
    wxFrame* frame = nullptr;
    qbrAudioOutput* output = nullptr;
    ScriptedPrompt prompt;
    std::vector<QuenbarModulePlaylistPlayer*> modules;
    std::string eventset;
};

// Mean of the left channel over frames [from, to).
float MeanLeft(const std::vector<float>& samples, size_t from, size_t to);

qbrModuleCommand Command(const wxString& name, bool flag, int intValue, float floatValue,
                         const wxString& text = wxString());

} // namespace moduletest
