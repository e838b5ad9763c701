// The stream player: a stream from the encoder's built-in server played into the module's bus, its
// titles, fades, commands, stop-all, settings and its end while playing.
#include "StreamingFixture.h"

#include "IcecastServer.h"

#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "app/RemoteInput.h"
#include "audio/QuenbarAudio.h"
#include "midi/MidiTrigger.h"
#include "streaming/Radio.h"
#include "streaming/StreamTexts.h"
#include "widgets/DialogHotkeySelect.h"

#include "bassenc.h"
#include "bassenc_mp3.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/wxsqlite3.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

using namespace guitest;
using namespace streamtest;

namespace {

// Tests here play a tone that is encoded to MP3 and served over loopback from within the test
// process itself. SetUp builds the chain from the Feed output through the encoder to the server,
// Make adds a player, and the tests then read its labels, buttons, stream volume and message
// boxes. Waiting has to go through RunUntil or RunFor, since the outputs are pulled on the test's
// own thread: a plain sleep would starve the server and the player alike.
class Radio : public StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        AddOutput("Main");                        // where the player's bus is heard
        qbrAudioOutput* feed = AddOutput("Feed", 1000.0); // what the server sends
        // The bit rate and sample rate asked for here are what the player later reports, so the
        // "48.0 kHz, 128.00 kb/s" in the label checks depends on this line.
        encoder = BASS_Encode_MP3_Start(feed->GetMixerStream(), "-b 128 --resample 48000", 0x2205, nullptr, nullptr);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a missing server.
        ASSERT_NE(encoder, 0u);
        // Port 0 lets the system pick a free port, which the call returns. The buffer of 128 * 625
        // = 80000 bytes holds five seconds at 128 kb/s (16000 bytes a second). The META flag makes
        // the server send titles to its listeners; the title checks need it.
        port = BASS_Encode_ServerInit(encoder, "127.0.0.1:0", 128 * 625, 0xffffffffu, BASS_ENCODE_SERVER_META, nullptr,
                                      nullptr);
        ASSERT_NE(port, 0u);
        // The outputs are pulled on this thread here; the server gets data to send before a player opens.
        RunFor(std::chrono::milliseconds(1500));
    }
    void TearDown() override
    {
        // The encoder goes first, while the mixer stream it is attached to still belongs to a
        // running fixture.
        BASS_Encode_Stop(encoder);
        StreamingFixture::TearDown();
    }
    // Settings are loaded before the address is set, so a given address wins over a stored one. An
    // empty address leaves what LoadSettings found, which the settings test relies on. The
    // instance number becomes part of the module's key: 4 gives "radio_4".
    QuenbarModuleRadio* Make(const wxString& url, int instance = 1)
    {
        auto* radio = new QuenbarModuleRadio(frame, instance);
        EXPECT_TRUE(radio->LoadSettings());
        if (!url.empty())
            radio->SetUrl(url);
        return radio;
    }
    // The host can be changed so that a test can hand over "localhost" and watch it being
    // replaced.
    wxString Url(const wxString& host = "127.0.0.1") const { return wxString::Format("http://%s:%u/", host, port); }
    // Gives -1 when the attribute can't be read, for example with no stream. That value passes a
    // "less than" check, so a caller should make sure first that the stream exists.
    static float Volume(QuenbarModuleRadio* radio)
    {
        float v = -1;
        BASS_ChannelGetAttribute(radio->stream, BASS_ATTRIB_VOL, &v);
        return v;
    }
    static wxString Info(QuenbarModuleRadio* radio) { return radio->infoText->GetLabel(); }
    // Starts and waits until the connect has come back.
    static void Start(QuenbarModuleRadio* radio)
    {
        radio->StartStream();
        // Only the end of the connect is waited for, not its success: a refused connect ends the
        // wait too, so callers check IsPlaying or the boxes afterwards.
        EXPECT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
    }
    HENCODE encoder = 0;
    DWORD port = 0;
};

TEST_F(Radio, PlaysFadesInShowsTheTitleAndFadesOut)
{
    auto* radio = Make(Url("localhost"));
    EXPECT_EQ(Info(radio), "Not streaming");
    EXPECT_EQ(radio->startButton->GetLabel(), "Start");
    // A fade of a second and a half is long enough for the polling below to catch the volume on
    // its way up.
    radio->fadeIn = 1500;
    radio->fadeOut = 500;
    Start(radio);
    // Fatal, because the volume checks below mean nothing without a stream. The number of boxes
    // hints at whether an error was shown.
    ASSERT_NE(radio->stream, 0u) << boxes.size();
    // "localhost" is replaced in the address itself; the box label stays as it was set.
    EXPECT_EQ(radio->url, Url("127.0.0.1"));
    EXPECT_EQ(radio->infoBox->GetStaticBox()->GetLabel(), Url("localhost"));
    EXPECT_FALSE(radio->startButton->IsEnabled());
    EXPECT_TRUE(radio->stopButton->IsEnabled());
    EXPECT_TRUE(radio->IsPlaying());
    EXPECT_LT(Volume(radio), 0.5f);
    // Seeing a value between the two bounds shows a ramp; a jump straight to full volume would
    // pass the next check but not this one.
    EXPECT_TRUE(RunUntil([&] { return Volume(radio) > 0.2f && Volume(radio) < 0.9f; }, std::chrono::seconds(10)));
    EXPECT_TRUE(RunUntil([&] { return Volume(radio) == 1.0f; }, std::chrono::seconds(10)));
    // The label has two lines: the title, or a notice while there is none, then the format.
    EXPECT_EQ(Info(radio), "No stream information available\n48.0 kHz, 128.00 kb/s");

    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "Don't Stop - Band", nullptr));
    // The title is framed by single quotes in the stream's metadata, and the label is expected to
    // hold the text up to the first apostrophe: "Don't Stop - Band" shows as "Don".
    EXPECT_TRUE(RunUntil([&] { return Info(radio) == "Don\n48.0 kHz, 128.00 kb/s"; }, std::chrono::seconds(10)))
        << Info(radio);

    radio->StopStream(-1);
    // Stopping is a state of its own: the flag is set and the Stop button disabled at once, while
    // the stream plays on through its fade. The handle turns 0 and Start comes back only when the
    // fade has ended.
    EXPECT_TRUE(radio->stopping);
    EXPECT_FALSE(radio->stopButton->IsEnabled());
    EXPECT_TRUE(radio->IsPlaying());
    EXPECT_TRUE(RunUntil([&] { return radio->stream == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(radio->startButton->IsEnabled());
    EXPECT_EQ(Info(radio), "Not streaming");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Radio, StopAllAndCommandsReachTheStreamPlayer)
{
    auto* radio = Make(Url());
    // The kinds of remote input fill different fields of a command, and one pressed value is
    // enough to act. The first row is the counterexample: a float of 0.5 with nothing else set
    // does nothing, while 1.0 in the last row starts the stream. The field acts is the expected
    // result for both the connect and the playing.
    struct Case {
        const char* name;
        int intValue;
        bool flag;
        float floatValue;
        bool acts;
    } cases[] = {
        {"nothing set", 0, false, 0.5f, false},
        {"hotkey", 1, false, 0.0f, true},
        {"OSC flag", 0, true, 0.0f, true},
        {"MIDI trigger", 0, false, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbrModuleCommand start;
        start.command = "startstream";
        start.intValue = c.intValue;
        start.flag = c.flag;
        start.floatValue = c.floatValue;
        radio->HandleCommand(start);
        // Checked with no event loop in between, so the command itself must put the player into
        // the connecting state.
        EXPECT_EQ(radio->IsConnecting(), c.acts);
        EXPECT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
        EXPECT_EQ(radio->IsPlaying(), c.acts);
        // The row that must not act has nothing to stop.
        if (!radio->IsPlaying())
            continue;
        // The copy keeps the row's values, so stopping is tried with the same kind of input as
        // starting.
        qbrModuleCommand stop = start;
        stop.command = "stopstream";
        radio->fadeOut = 0;
        radio->HandleCommand(stop);
        EXPECT_TRUE(radio->stopping);
        EXPECT_TRUE(RunUntil([&] { return !radio->IsPlaying(); }, std::chrono::seconds(5)));
    }
    // Stop-all stops a playing stream player with the stop-all fade time, not the player's own.
    Start(radio);
    ASSERT_TRUE(radio->IsPlaying());
    // The two fade times are set far apart on purpose. If the player's own minute were used
    // instead of the 0 passed to stop-all, the wait of five seconds would run out.
    radio->fadeOut = 60000;
    wxGetApp().StopAllSounds(true, 0);
    EXPECT_TRUE(radio->stopping);
    EXPECT_TRUE(RunUntil([&] { return !radio->IsPlaying(); }, std::chrono::seconds(5)));
    Start(radio);
    ASSERT_TRUE(radio->IsPlaying());
    // The reverse case: an own fade of 0 would end the stream at once, so a slide still running
    // and a stream still playing after 300 ms show that the minute passed to stop-all counts.
    radio->fadeOut = 0;
    wxGetApp().StopAllSounds(true, 60000);
    EXPECT_TRUE(radio->stopping);
    EXPECT_TRUE(BASS_ChannelIsSliding(radio->stream, BASS_ATTRIB_VOL)) << "a fade of a minute runs";
    RunFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(radio->IsPlaying());
    // A second stop with a time of 0 cuts the running fade short, otherwise the test would have to
    // wait out the minute.
    radio->StopStream(0);
    EXPECT_TRUE(RunUntil([&] { return !radio->IsPlaying(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Radio, RefusedAddressesAndWrongMomentsShowTheirBoxes)
{
    auto* radio = Make(wxString());
    struct Case {
        wxString url;
    } cases[] = {{wxString()}, {wxString::Format("http://127.0.0.1:%d/", FreePort())}, {"file:///etc/passwd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        boxes.clear();
        // For the empty row SetUrl is not called, so the player is tried as Make left it. This
        // works only because that row comes first; later rows replace the address.
        if (!c.url.empty())
            radio->SetUrl(c.url);
        Start(radio);
        EXPECT_FALSE(radio->IsPlaying());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.StartsWith("Could not start stream (Error: ")) << boxes[0].text;
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_TRUE(radio->startButton->IsEnabled());
    }
    boxes.clear();
    // A stop by the user on an idle player is answered with a box; the remote case in the next
    // test only logs.
    radio->StopStream(-1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No stream playing!");
    EXPECT_EQ(boxes[0].caption, "Message");

    boxes.clear();
    radio->SetUrl(Url());
    Start(radio);
    ASSERT_TRUE(radio->IsPlaying());
    // Starting over a playing stream is turned down with a box. While a connect is still running,
    // a second start is ignored silently instead.
    radio->StartStream();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please stop the playing stream!");
}

// Remote input (OSC, MIDI, hotkeys) stopping an idle player gets a log line, not a box; a start it asked
// for that fails gives its box as remote input, which the program lets open only while no other is.
TEST_F(Radio, RemoteCommandsOnAnIdlePlayerLogInsteadOfABox)
{
    auto* radio = Make(wxString::Format("http://127.0.0.1:%d/", FreePort()));
    qbrModuleCommand stop;
    stop.command = "stopstream";
    stop.flag = true;
    // Emptied first so that the line found below must come from this loop.
    LogLines().clear();
    // Repeated as a controller sending the same message over and over would do: not one of the
    // twenty may leave a box.
    for (int i = 0; i < 20; ++i) {
        RemoteInputScope remote;
        radio->HandleCommand(stop);
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(LogContains("QuenbarModuleRadio::StopStream: radio_1: no stream playing"));
    EXPECT_FALSE(radio->IsPlaying());

    struct Case {
        const char* name;
        bool remote;
    } cases[] = {{"button", false}, {"remote", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        {
            // The scope ends before the connect has failed, so the box can be marked as remote
            // only if the player remembers at the start who asked. Reading the state when the
            // failure arrives would give false in both rows.
            RemoteInputScope remote(c.remote);
            radio->StartStream();
        }
        ASSERT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.StartsWith("Could not start stream (Error: ")) << boxes[0].text;
        EXPECT_EQ(boxes[0].remote, c.remote);
    }
    // The scopes must have restored the state, or later input by the user would count as remote.
    EXPECT_FALSE(HandlingRemoteInput());
}

TEST_F(Radio, SettingsRowsRoundTripAndLabelsShowTheBindings)
{
    PellwickWXApp& app = wxGetApp();
    // The rows have to be in the database before the player is made, because Make loads the
    // settings right away.
    wxSQLite3Statement insert =
        app.m_eventsetDatabase.PrepareStatement("INSERT INTO variables (module, name, value) VALUES ('radio_4', ?, ?);");
    // The key code is followed by three modifier flags. The first one stands for Ctrl, as the
    // label "Ctrl-F5" below shows. The string needs to outlive the table, which keeps only a
    // pointer to its text.
    const std::string f5 = std::to_string(int(WXK_F5)) + ",1,0,0";
    // Good and bad values are mixed. The apostrophe in the address would break a statement put
    // together without quoting or binding, "soon" is no number and "rubbish" is no trigger.
    const std::pair<const char*, const char*> rows[] = {
        {"url", "http://127.0.0.1/it's"}, {"fadein", "soon"}, {"fadeout", "750"},
        {"midi_trigger_startstream", "note_on;1;60"}, {"midi_trigger_stopstream", "rubbish"},
        {"hotkey_startstream", f5.c_str()}};
    for (const auto& [name, value] : rows) {
        insert.Bind(1, name);
        insert.Bind(2, wxString(value));
        insert.ExecuteUpdate();
        // A statement that has been run must be reset before new values can be bound to it.
        insert.Reset();
    }
    auto* radio = Make(wxString(), 4);
    EXPECT_EQ(radio->url, "http://127.0.0.1/it's");
    // Text that isn't a number is read as 0, so the fade is off and the load still succeeds.
    EXPECT_EQ(radio->fadeIn, 0);
    EXPECT_EQ(radio->fadeOut, 750);
    ASSERT_NE(radio->startTrigger, nullptr);
    // The trigger object exists even though its row did not parse; it is merely unbound, which is
    // why the Stop button below shows no binding.
    ASSERT_NE(radio->stopTrigger, nullptr);
    // Hotkey and MIDI note are joined in one pair of brackets, and note 60 is written as C3.
    EXPECT_EQ(radio->startButton->GetLabel(), "Start (Ctrl-F5 | C3)");
    EXPECT_EQ(radio->stopButton->GetLabel(), "Stop");
    // Loading has put the player's bus into the program's list, under the module's key as its
    // route key.
    EXPECT_NE(std::find(app.GetBuses().begin(), app.GetBuses().end(), radio->bus), app.GetBuses().end());
    EXPECT_EQ(radio->bus->routeKey, "radio_4");

    ASSERT_TRUE(radio->SaveSettings(false));
    // Ordering by rowid makes the comparison cover the order of writing as well. Since the
    // expected list holds each name once, saving must replace the inserted rows and not add to
    // them.
    wxSQLite3ResultSet stored = app.m_eventsetDatabase.ExecuteQuery(
        "SELECT name, value FROM variables WHERE module='radio_4' ORDER BY rowid;");
    std::vector<std::pair<wxString, wxString>> got;
    while (stored.NextRow())
        got.push_back({stored.GetAsString(0), stored.GetAsString(1)});
    stored.Finalize();
    const std::vector<std::pair<wxString, wxString>> expect = {
        {"url", "http://127.0.0.1/it's"},
        {"fadein", "0"},
        {"fadeout", "750"},
        {"midi_trigger_startstream", "note_on;1;60"},
        {"midi_trigger_stopstream", ""}, // a row that did not parse is not kept as it was
        {"hotkey_startstream", wxString::Format("%d,1,0,0", int(WXK_F5))}};
    EXPECT_EQ(got, expect);
}

// The popup entry "Select hotkey" of a button: the key pressed in the dialog becomes that action's hotkey.
TEST_F(Radio, HotkeyFromThePopupShowsOnItsButton)
{
    auto* radio = Make(Url());
    // The rows build on each other: F6 is bound to Stop, then Backspace clears that binding again,
    // and Q goes to Start. The two checks after the loop read the final state.
    struct Case {
        wxButton* button;
        int key;
        const char* label;
    } cases[] = {{radio->stopButton, WXK_F6, "Stop (F6)"}, {radio->stopButton, WXK_BACK, "Stop"},
                 {radio->startButton, 'Q', "Start (Q)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Handling the menu event below blocks in the dialog's own event loop, so the key press
        // has to be queued beforehand and is delivered from inside that loop. The captured
        // reference stays valid because the dialog closes before this pass of the loop ends.
        wxTheApp->CallAfter([&] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<qbrDialogHotkeySelect*>(w)) {
                    wxKeyEvent key(wxEVT_KEY_DOWN);
                    key.m_keyCode = c.key;
                    dialog->OnKeyDown(key);
                }
        });
        wxMenu menu;
        // One menu entry serves both buttons; the handler learns which one is meant from the
        // window the menu was opened on.
        menu.SetInvokingWindow(c.button);
        wxCommandEvent pick(wxEVT_MENU, radio->hotkeyMenuId);
        pick.SetEventObject(&menu);
        radio->ProcessWindowEvent(pick);
        menu.SetInvokingWindow(nullptr);
        EXPECT_EQ(c.button->GetLabel(), c.label);
    }
    EXPECT_EQ(radio->GetHotkey("startstream"), "Q");
    EXPECT_EQ(radio->GetHotkey("stopstream"), "");
}

// A stream player removed while it plays frees its stream before its bus.
TEST_F(Radio, RemovedWhilePlaying)
{
    auto* radio = Make(Url());
    Start(radio);
    ASSERT_TRUE(radio->IsPlaying());
    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "Title", nullptr));
    // Both are copied now because the player can't be read after Destroy. The bus pointer is only
    // compared below, never followed.
    const HSTREAM stream = radio->stream;
    outputVirtual* bus = radio->bus;
    RunFor(std::chrono::milliseconds(300));
    // A child window is deleted at once by Destroy, so the checks can follow directly without
    // running the event loop.
    radio->Destroy();
    BASS_CHANNELINFO info;
    // BASS refuses a handle that has been freed, so the failing call proves the stream is gone.
    EXPECT_FALSE(BASS_ChannelGetInfo(stream, &info));
    const auto& buses = wxGetApp().GetBuses();
    EXPECT_EQ(std::find(buses.begin(), buses.end(), bus), buses.end());
    // A title that arrives now reaches nothing.
    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "After", nullptr));
    // Leaves time for a late title callback to run. The check is that nothing touches the deleted
    // player in the meantime.
    RunFor(std::chrono::milliseconds(500));
}

} // namespace

// A station that answers only when the test lets it: the connect runs while the window goes on.
class RadioConnect : public StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        AddOutput("Main");
        const std::string mp3 = dir / "tone.mp3";
        const testsupport::ProcessResult made =
            testsupport::RunProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=880:duration=4",
                                     "-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        station = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{"python3", kStation, dir.path(), mp3}, testsupport::Environment{}, dir.path());
        // The port file also serves as the sign that the station is up; reading it earlier would
        // give an address without a port.
        ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::FileExists(dir / "port"); }));
        url = wxString::Format("http://localhost:%s/live", testsupport::ReadFile(dir / "port"));
    }
    void TearDown() override
    {
        // The station is ended before the base teardown, while the directory it works in is still
        // in use by this fixture.
        station.reset();
        StreamingFixture::TearDown();
    }
    bool Opened(int n) { return testsupport::FileExists(dir / ("open-" + std::to_string(n))); }
    bool Closed(int n) { return testsupport::FileExists(dir / ("closed-" + std::to_string(n))); }
    // The content of the file is the answer: empty lets the stream through, "404" refuses. It may
    // be written before the listener comes, in which case the station doesn't wait.
    void Release(int n, const std::string& answer = "")
    {
        testsupport::WriteFile(dir / ("release-" + std::to_string(n)), answer);
    }
    // Idle: no stream, nothing waited for, Start enabled, Stop disabled.
    static void ExpectIdle(QuenbarModuleRadio* radio)
    {
        EXPECT_FALSE(radio->IsConnecting());
        EXPECT_FALSE(radio->IsPlaying());
        EXPECT_TRUE(radio->startButton->IsEnabled());
        EXPECT_FALSE(radio->stopButton->IsEnabled());
        EXPECT_EQ(radio->infoText->GetLabel(), "Not streaming");
    }
    QuenbarModuleRadio* Make(int instance = 1)
    {
        auto* radio = new QuenbarModuleRadio(frame, instance);
        EXPECT_TRUE(radio->LoadSettings());
        radio->SetUrl(url);
        return radio;
    }

    static inline const std::string kStation = std::string(QUENBAR_TEST_DATA_DIR) + "/../streaming/slow_station.py";
    // Held by pointer because it can start only once the tone file exists, and so that TearDown
    // can end it at a chosen moment.
    std::unique_ptr<testsupport::BackgroundProcess> station;
    wxString url;
};

TEST_F(RadioConnect, ConnectsOffTheWindowAndThenFadesIn)
{
    auto* radio = Make();
    radio->fadeIn = 1500;
    radio->StartStream();
    // The station has not answered yet, and the window is free meanwhile.
    ASSERT_TRUE(RunUntil([&] { return Opened(1); }, std::chrono::seconds(10)));
    EXPECT_TRUE(radio->IsConnecting());
    EXPECT_FALSE(radio->IsPlaying());
    // The handle stays 0 until the station has answered, so code that runs during a connect must
    // not count on a stream.
    EXPECT_EQ(radio->stream, 0u);
    EXPECT_EQ(radio->infoText->GetLabel(), wxString(L"Connecting \u2026"));
    EXPECT_FALSE(radio->startButton->IsEnabled());
    // Stop is enabled during a connect already, since it is the way to cancel one.
    EXPECT_TRUE(radio->stopButton->IsEnabled());
    // Start again, by button or command, while connecting: nothing happens.
    radio->StartStream();
    qbrModuleCommand start;
    start.command = "startstream";
    start.flag = true;
    radio->HandleCommand(start);
    // Gives a wrongly started second connect time to reach the station, where it would show up as
    // open-2.
    RunFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(Opened(2));
    EXPECT_TRUE(radio->IsConnecting());
    EXPECT_TRUE(boxes.empty());

    Release(1);
    ASSERT_TRUE(RunUntil([&] { return radio->IsPlaying(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(radio->IsConnecting());
    EXPECT_TRUE(radio->stopButton->IsEnabled());
    EXPECT_FALSE(radio->startButton->IsEnabled());
    float volume = -1;
    EXPECT_TRUE(RunUntil(
        [&] { return BASS_ChannelGetAttribute(radio->stream, BASS_ATTRIB_VOL, &volume) && volume > 0.1f && volume < 0.9f; },
        std::chrono::seconds(10)));
    // Only the end is compared, as the first line depends on what the station says about itself.
    // The 44.1 kHz comes from the file made in SetUp.
    EXPECT_TRUE(RunUntil([&] { return radio->infoText->GetLabel().EndsWith("44.1 kHz, 128.00 kb/s"); },
                         std::chrono::seconds(10)))
        << radio->infoText->GetLabel();
    EXPECT_TRUE(boxes.empty());
    radio->Destroy();
    // Removing the player must also drop the connection, which only the station can confirm.
    EXPECT_TRUE(RunUntil([&] { return Closed(1); }, std::chrono::seconds(10)));
}

TEST_F(RadioConnect, AStationThatRefusesGivesTheErrorBox)
{
    auto* radio = Make();
    radio->StartStream();
    ASSERT_TRUE(RunUntil([&] { return Opened(1); }, std::chrono::seconds(10)));
    // An unanswered connect is no error yet; the box may come only after the refusal.
    EXPECT_TRUE(boxes.empty());
    Release(1, "404");
    ASSERT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(15)));
    ExpectIdle(radio);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.StartsWith("Could not start stream (Error: ")) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "Error");
}

// A station whose header claims a rate nothing can play (2147483647 Hz, which once ended the program) is
// refused with the reason in the error box; a good station plays next.
TEST_F(RadioConnect, AStationClaimingAFormatThatCannotBePlayedSaysWhy)
{
    const std::string ogg = dir / "tone.ogg";
    const testsupport::ProcessResult made = testsupport::RunProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=880:duration=4", "-ar", "48000", "-ac", "2",
         "-c:a", "libvorbis", ogg});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Takes a good file and rewrites the rate in its header to 2147483647, the largest signed
    // 32-bit number. The result is empty if that can't be done, so the check below keeps the test
    // from passing on an unchanged file.
    const std::string hostile = testsupport::WithVorbisHeader(testsupport::ReadFile(ogg), 2147483647u, 2);
    ASSERT_FALSE(hostile.empty());
    testsupport::TempDir other;
    testsupport::WriteFile(other / "hostile.ogg", hostile);
    // Released in advance, as this test is about the format and not about the waiting.
    testsupport::WriteFile(other / "release-1", "");
    // The second station has a directory of its own. Its files and its count stay apart from the
    // fixture's station, whose first listener is therefore still number 1 further down.
    testsupport::BackgroundProcess bad({"python3", kStation, other.path(), other / "hostile.ogg"},
                                       testsupport::Environment{}, other.path());
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::FileExists(other / "port"); }));

    auto* radio = Make();
    radio->SetUrl(wxString::Format("http://127.0.0.1:%s/live", testsupport::ReadFile(other / "port")));
    radio->StartStream();
    ASSERT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
    ExpectIdle(radio);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not start stream (Error: Sample format not supported).");
    EXPECT_EQ(boxes[0].caption, "Error");

    boxes.clear();
    // The same player is used again, to show that the refusal left nothing behind that blocks a
    // later start.
    radio->SetUrl(url);
    Release(1);
    radio->StartStream();
    ASSERT_TRUE(RunUntil([&] { return radio->IsPlaying(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(boxes.empty());
    radio->Destroy();
}

// Every way of stopping ends the wait at once; the station's late answer is dropped and its stream freed.
TEST_F(RadioConnect, StopsCancelTheConnectAndALateAnswerIsDropped)
{
    struct Case {
        const char* name;
        std::function<void(QuenbarModuleRadio*)> stop;
        // Set when the stop deletes the player. The pointer must not be used after that, so the
        // idle checks and the second Destroy are skipped.
        bool removes;
    } cases[] = {
        {"Stop button",
         [](QuenbarModuleRadio* radio) {
             wxCommandEvent click(wxEVT_BUTTON, radio->stopId);
             radio->ProcessWindowEvent(click);
         },
         false},
        {"stop-all", [](QuenbarModuleRadio*) { wxGetApp().StopAllSounds(true, 0); }, false},
        {"stopstream command",
         [](QuenbarModuleRadio* radio) {
             qbrModuleCommand stop;
             stop.command = "stopstream";
             stop.flag = true;
             radio->HandleCommand(stop);
         },
         false},
        {"module removed", [](QuenbarModuleRadio* radio) { radio->Destroy(); }, true},
    };
    // Serves both as the module's instance and as the station's listener number. The two stay in
    // step because each case connects exactly once.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        boxes.clear();
        auto* radio = Make(n);
        radio->StartStream();
        ASSERT_TRUE(RunUntil([&] { return Opened(n); }, std::chrono::seconds(10)));
        ASSERT_TRUE(radio->IsConnecting());
        c.stop(radio);
        if (!c.removes) {
            // Checked before the station is released and without running events: a stop can't wait
            // for the open call to return.
            ExpectIdle(radio);
        }
        Release(n);
        // The open completes on its own thread and its stream is freed: the station sees the listener go.
        EXPECT_TRUE(RunUntil([&] { return Closed(n); }, std::chrono::seconds(20)));
        if (!c.removes) {
            // Checked again after the late answer, which must not bring the cancelled player back
            // to life.
            ExpectIdle(radio);
            radio->Destroy();
        }
        EXPECT_TRUE(boxes.empty());
    }
}

// Stations of every format the engine decodes from files, on icecast2 fed by ffmpeg.
TEST_F(RadioConnect, IcecastMountsOfEachFormatPlay)
{
    // Opus and AAC are decoded by the add-on, hence their ADDON type in the table. A plugin loaded
    // earlier in the process is reported as an error, and that one is accepted.
    ASSERT_TRUE(BASS_PluginLoad(QUENBAR_AUDIO_ADDON, 0) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    testsupport::IcecastServer server;
    struct Case {
        const char* name;
        std::string mount;
        std::vector<std::string> codec;
        DWORD ctype;
    } cases[] = {
        {"Ogg Vorbis", "/vorbis.ogg", {"-c:a", "libvorbis", "-b:a", "128k", "-f", "ogg", "-content_type", "application/ogg"},
         BASS_CTYPE_STREAM_VORBIS},
        {"Opus", "/opus.ogg", {"-c:a", "libopus", "-b:a", "96k", "-f", "ogg", "-content_type", "audio/ogg"},
         BASS_CTYPE_STREAM_ADDON},
        {"AAC", "/aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-content_type", "audio/aac"},
         BASS_CTYPE_STREAM_ADDON},
        {"MP3", "/mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg"},
         BASS_CTYPE_STREAM_MP3},
    };
    int instance = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With -re the tone is sent at playing speed, as a live station would; otherwise ffmpeg
        // would push it out as fast as it can.
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
                                         "aevalsrc=0.5*sin(2*PI*660*t):s=48000:c=stereo"};
        argv.insert(argv.end(), c.codec.begin(), c.codec.end());
        argv.insert(argv.end(), {"-password", server.sourcePassword,
                                 "icecast://source@127.0.0.1:" + std::to_string(server.port()) + c.mount});
        testsupport::BackgroundProcess feed(argv, {}, dir.path());
        // The mount exists only after ffmpeg has logged in, and a player that came sooner would be
        // refused.
        ASSERT_TRUE(RunUntil([&] { return server.HasSource(c.mount); }, std::chrono::seconds(15))) << server.Logs();
        RunFor(std::chrono::milliseconds(1000)); // something for the server to burst

        auto* radio = new QuenbarModuleRadio(frame, ++instance);
        EXPECT_TRUE(radio->LoadSettings());
        radio->SetUrl(wxString::FromUTF8(server.Url(c.mount)));
        radio->fadeIn = 0;
        radio->StartStream();
        ASSERT_TRUE(RunUntil([&] { return !radio->IsConnecting(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(radio->IsPlaying()) << (boxes.empty() ? wxString() : boxes[0].text);
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(radio->stream, &info));
        // Shows that the intended decoder was picked, and not merely that something plays.
        EXPECT_EQ(info.ctype, c.ctype);
        EXPECT_EQ(info.freq, 48000u);
        EXPECT_EQ(info.chans, 2u);
        // Two seconds of decoded audio reach the bus.
        EXPECT_TRUE(RunUntil([&] { return BASS_ChannelGetPosition(radio->stream, BASS_POS_BYTE) >= 2 * 48000 * 8; },
                             std::chrono::seconds(15)));
        EXPECT_TRUE(radio->infoText->GetLabel().Contains("48.0 kHz")) << radio->infoText->GetLabel();
        // The player goes before its source does. The other way round it would see its station end
        // while playing, which is not what this test is about.
        radio->Destroy();
        feed.Stop(SIGTERM);
        EXPECT_TRUE(boxes.empty());
    }
}
