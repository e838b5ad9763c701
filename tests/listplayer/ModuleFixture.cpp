/*
 * Builds the surroundings of a list player test and takes them down again: a dummy output, a new
 * eventset, playlists of constant-level files and the list players under test. Sound moves on when
 * Hear pulls it from the output, and work the players post waits for TickPlayers, so a test
 * decides when each happens. Because each generated file holds one level, MeanLeft over a stretch
 * of what was heard tells which track was sounding.
 */
#include "ModuleFixture.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "midi/MidiTrigger.h"

#include <bass.h>
#include <qbaudio_testing.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>

namespace moduletest {

void ModuleTest::SetUp()
{
    listtest::EnsureAudio();
    PellwickWXApp& app = wxGetApp();
    app.userPrompt = &prompt;
    frame = new wxFrame(nullptr, wxID_ANY, "list player test", wxDefaultPosition, wxSize(400, 700));

    output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.insert(app.m_hardwareOutputs.begin(), output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = kRate;
    ASSERT_TRUE(output->Init(config, true));

    const wxString created = app.CreateEventset(wxString::FromUTF8(dir / "show.eventset"));
    ASSERT_FALSE(created.empty());
    eventset = created.utf8_string();
    app.m_eventsetDatabase.Open(created);
}

// The list players go first, while the database, the output and the frame they were built on still
// exist. The frame is their parent and would otherwise delete them itself. A test must not delete
// a player from NewModule, since this loop would delete it again.
void ModuleTest::TearDown()
{
    PellwickWXApp& app = wxGetApp();
    for (QuenbarModulePlaylistPlayer* module : modules)
        delete module;
    modules.clear();
    EXPECT_TRUE(app.players.empty()) << "every player of a list player goes with it";
    // Relies on a hotkey leaving the registry when it is deleted; otherwise the loop would not
    // end.
    while (!app.hotkeyRegistry.empty())
        delete app.hotkeyRegistry.front();
    app.GetShowLists().Clear();
    if (app.m_eventsetDatabase.IsOpen())
        app.m_eventsetDatabase.Close();
    app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                app.m_hardwareOutputs.end());
    delete output;
    frame->Destroy();
    // Destroy only schedules the frame for deletion; idle processing carries it out before the
    // next test.
    wxTheApp->ProcessIdle();
    // The prompt is a member of the fixture, so the application must not keep its address.
    app.userPrompt = nullptr;
}

std::string ModuleTest::ConstantFile(const std::string& name, float level, double seconds)
{
    const std::string path = dir / name;
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<float> samples(frames * 2, level);
    testsupport::WriteWav(path, samples, kRate);
    return path;
}

qbrAudioTrack* ModuleTest::Track(const std::string& path, const wxString& description)
{
    wxString errors;
    return new qbrAudioTrack(wxString::FromUTF8(path), description, &errors, false);
}

qbrPlaylist* ModuleTest::AddPlaylist(const wxString& name, const std::vector<float>& levels, double seconds)
{
    auto* playlist = new qbrPlaylist;
    playlist->name = name;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string file =
            ConstantFile(name.utf8_string() + "_" + std::to_string(i) + ".wav", levels[i], seconds);
        // Files count from 0 and descriptions from 1: the first track of "Evening" is "Evening 1"
        // in Evening_0.wav.
        playlist->tracks.push_back(Track(file, name + wxString::Format(" %zu", i + 1)));
    }
    wxGetApp().GetPlaylists().push_back(playlist);
    return playlist;
}

QuenbarModulePlaylistPlayer* ModuleTest::NewModule(int instance)
{
    auto* module = new QuenbarModulePlaylistPlayer(frame, instance);
    modules.push_back(module);
    // EXPECT rather than ASSERT, which needs a function returning void.
    EXPECT_TRUE(module->LoadSettings());
    // The links of a new chain fade in over their first frames; get past that before anything plays.
    Hear(4096);
    return module;
}

std::vector<float> ModuleTest::Hear(size_t frames)
{
    // The output pulls like a device: a file whose reader thread has not decoded far enough ahead is
    // silent. Each block waits for the readers to catch up first.
    std::vector<float> out;
    std::vector<float> chunk(10 * kMs * 2);
    while (out.size() < frames * 2) {
        // Blocks of at most 10 ms, 960 frames. With full blocks, 4096 frames take four of 960 and
        // one of 256.
        const size_t want = std::min(10 * kMs, frames - out.size() / 2);
        EXPECT_TRUE(QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count())))
            << "a file's reader did not catch up";
        const DWORD got = BASS_ChannelGetData(output->GetOutputStream(), chunk.data(), DWORD(want * 8));
        // BASS returns -1 on an error; the caller then gets fewer frames than it asked for.
        if (got == DWORD(-1))
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got / sizeof(float));
    }
    return out;
}

void ModuleTest::TickPlayers()
{
    // Posted steps run first, so wx events they queue are handled in the same call.
    bassplayer::RunPostedSteps();
    wxTheApp->ProcessPendingEvents();
}

std::vector<bassplayer*> ModuleTest::PlayersOf(const QuenbarModulePlaylistPlayer* module) const
{
    std::vector<bassplayer*> result;
    for (bassplayer* player : wxGetApp().players) {
        if (player->GetParent() == module)
            result.push_back(player);
    }
    return result;
}

int ModuleTest::IndexOf(const qbrPlaylist* playlist, const qbrAudioTrack* track) const
{
    const auto found = std::find(playlist->tracks.begin(), playlist->tracks.end(), track);
    return found == playlist->tracks.end() ? -1 : static_cast<int>(found - playlist->tracks.begin());
}

float MeanLeft(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    // Also stops where the samples end. An empty range gives 0, the same as silence, so check the
    // length where that matters.
    for (size_t i = from; i < to && 2 * i < samples.size(); ++i, ++n)
        sum += samples[2 * i];
    return n ? static_cast<float>(sum / n) : 0.0f;
}

qbrModuleCommand Command(const wxString& name, bool flag, int intValue, float floatValue, const wxString& text)
{
    qbrModuleCommand command;
    command.command = name;
    command.flag = flag;
    command.intValue = intValue;
    command.floatValue = floatValue;
    command.textValue = text;
    return command;
}

} // namespace moduletest
