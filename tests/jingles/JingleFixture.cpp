/*
 * Builds and takes down the surroundings a jingle test needs: the application's globals, a frame,
 * an audio output without a device and an open eventset. Tests then create players with NewModule
 * and fill them with AddButton. Sound moves only when Hear or Peak pulls it from the output's
 * stream. TearDown removes the players first, since their buttons are registered with the
 * application and use the output.
 */
#include "JingleFixture.h"

#include "window/ArtProvider.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "midi/MidiTrigger.h"

#include <bass.h>
#include <qbaudio_testing.h>
#include <wx/artprov.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace jingletest {

bool ScriptedPrompt::ToldCaption(const wxString& caption) const
{
    // Looks through the boxes of the whole test so far, not just the latest. The ": " makes the
    // caption match in full, so "Sorry" does not match "Sorry!: text".
    return std::any_of(told.begin(), told.end(), [&](const wxString& t) { return t.StartsWith(caption + ": "); });
}

void JingleTest::SetUp()
{
    // The audio engine and the pushed art provider outlive a single test, so they are set up by
    // the first test in the process and left in place.
    static bool started = false;
    if (!started) {
        wxGetApp().InitBass();
        wxArtProvider::Push(new QuenbarArtprovider(wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:"));
        started = true;
    }
    PellwickWXApp& app = wxGetApp();
    // The application now points into this fixture object, which dies with the test; TearDown
    // therefore has to reset the pointer.
    app.userPrompt = &prompt;
    app.m_buttonTabHeight = -1;
    frame = new wxFrame(nullptr, wxID_ANY, "button player test", wxDefaultPosition, wxSize(600, 500));
    frame->Show();

    output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.insert(app.m_hardwareOutputs.begin(), output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = 44100;
    // A failed assertion here skips the test body but not TearDown, which is why TearDown asks
    // whether the database is open.
    ASSERT_TRUE(output->Init(config, true));

    const wxString created = app.CreateEventset(W(dir / "show.eventset"));
    ASSERT_FALSE(created.empty());
    eventset = created.utf8_string();
    app.m_eventsetFile = created;
    app.m_eventsetDatabase.Open(created);
}

void JingleTest::TearDown()
{
    PellwickWXApp& app = wxGetApp();
    for (QuenbarModuleJinglePlayer* module : modules)
        delete module;
    modules.clear();
    EXPECT_TRUE(app.players.empty()) << "every button's player goes with its module";
    EXPECT_TRUE(app.hotkeyRegistry.empty()) << "hotkeys go with their buttons";
    EXPECT_TRUE(app.midiTriggerRegistry.empty()) << "MIDI triggers go with their buttons";
    // Leftovers are deleted after being reported, so that one failing test does not upset the
    // next. The loop needs each destructor to take its entry out of the registry, or it would not
    // end.
    while (!app.hotkeyRegistry.empty())
        delete app.hotkeyRegistry.front();
    while (!app.midiTriggerRegistry.empty())
        delete app.midiTriggerRegistry.front();
    if (app.m_eventsetDatabase.IsOpen())
        app.m_eventsetDatabase.Close();
    app.m_eventsetFile.clear();
    // The output leaves the application's list before it is deleted, so the list holds no dangling
    // pointer.
    app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                app.m_hardwareOutputs.end());
    delete output;
    frame->Destroy();
    // Destroy only schedules a top-level window for deletion; idle processing carries it out
    // before the next test starts.
    wxTheApp->ProcessIdle();
    app.userPrompt = nullptr;
    app.m_buttonTabHeight = -1;
}

QuenbarModuleJinglePlayer* JingleTest::NewModule(int instance)
{
    auto* module = new QuenbarModuleJinglePlayer(frame, instance);
    modules.push_back(module);
    module->SetTitle("Button player");
    EXPECT_TRUE(module->LoadSettings());
    module->SetSize(frame->GetClientSize());
    return module;
}

void JingleTest::DeleteModule(QuenbarModuleJinglePlayer* module)
{
    // Forgetting the pointer first keeps TearDown from deleting the module a second time.
    modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    delete module;
}

std::string JingleTest::Tone(const std::string& name, double seconds)
{
    const std::string path = dir / name;
    testsupport::WriteToneWav(path, seconds);
    return path;
}

qbrButtonController* JingleTest::AddButton(samplerPanelButtons* page, const qbrJingleData& record)
{
    auto* button = new qbrButtonController(page, -1, page->bus);
    button->LoadFile(record);
    page->AddButton(button);
    return button;
}

qbrJingleData JingleTest::Record(const std::string& path, const wxString& description)
{
    qbrJingleData record;
    record.path = W(path);
    record.description = description;
    return record;
}

std::string JingleTest::Sql(const std::string& query) const
{
    const testsupport::ProcessResult result = testsupport::RunProcess({"sqlite3", eventset, query});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

void JingleTest::Reopen()
{
    PellwickWXApp& app = wxGetApp();
    app.m_eventsetDatabase.Close();
    app.m_eventsetDatabase.Open(W(eventset));
}

std::vector<float> JingleTest::Hear(size_t frames)
{
    std::vector<float> out;
    std::vector<float> chunk(441 * 2);
    while (out.size() < frames * 2) {
        // Counts are in frames of two floats, 8 bytes each. Hear(4096) pulls nine chunks of 441
        // frames and a last one of 127.
        const size_t want = std::min<size_t>(441, frames - out.size() / 2);
        EXPECT_TRUE(QBAUDIO_WaitReadAhead(DWORD(testsupport::Scaled(std::chrono::seconds(10)).count())))
            << "a file's reader did not catch up";
        const DWORD got = BASS_ChannelGetData(output->GetOutputStream(), chunk.data(), DWORD(want * 8));
        // An error from the stream ends the loop, so the result can be shorter than asked for.
        if (got == DWORD(-1))
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got / sizeof(float));
    }
    return out;
}

float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

float JingleTest::Peak(size_t frames)
{
    // The qualified name is needed because the member Peak hides the free function that takes
    // samples.
    return jingletest::Peak(Hear(frames));
}

} // namespace jingletest
