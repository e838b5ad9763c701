// The stream player: a stream from the encoder's built-in server played into the module's bus, its
// titles, fades, commands, stop-all, settings and its end while playing.
#include "StreamingFixture.h"

#include "Hotkey.h"
#include "QuenbarApp.h"
#include "QuenbarAudio.h"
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

using namespace guitest;
using namespace streamtest;

namespace {

class Radio : public StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        AddOutput("Main");                        // where the player's bus is heard
        qbrAudioOutput* feed = AddOutput("Feed", 1000.0); // what the server sends
        encoder = BASS_Encode_MP3_Start(feed->GetMixerStream(), "-b 128 --resample 48000", 0x2205, nullptr, nullptr);
        ASSERT_NE(encoder, 0u);
        port = BASS_Encode_ServerInit(encoder, "127.0.0.1:0", 128 * 625, 0xffffffffu, BASS_ENCODE_SERVER_META, nullptr,
                                      nullptr);
        ASSERT_NE(port, 0u);
        // The outputs are pulled on this thread here; the server gets data to send before a player opens.
        RunFor(std::chrono::milliseconds(1500));
    }
    void TearDown() override
    {
        BASS_Encode_Stop(encoder);
        StreamingFixture::TearDown();
    }
    QuenbarModuleRadio* Make(const wxString& url, int instance = 1)
    {
        auto* radio = new QuenbarModuleRadio(frame, instance);
        EXPECT_TRUE(radio->LoadSettings());
        if (!url.empty())
            radio->SetUrl(url);
        return radio;
    }
    wxString Url(const wxString& host = "127.0.0.1") const { return wxString::Format("http://%s:%u/", host, port); }
    static float Volume(QuenbarModuleRadio* radio)
    {
        float v = -1;
        BASS_ChannelGetAttribute(radio->stream, BASS_ATTRIB_VOL, &v);
        return v;
    }
    static wxString Info(QuenbarModuleRadio* radio) { return radio->infoText->GetLabel(); }
    HENCODE encoder = 0;
    DWORD port = 0;
};

TEST_F(Radio, PlaysFadesInShowsTheTitleAndFadesOut)
{
    auto* radio = Make(Url("localhost"));
    EXPECT_EQ(Info(radio), "Not streaming");
    EXPECT_EQ(radio->startButton->GetLabel(), "Start");
    radio->fadeIn = 1500;
    radio->fadeOut = 500;
    radio->StartStream();
    ASSERT_NE(radio->stream, 0u) << boxes.size();
    // "localhost" is replaced in the address itself; the box label stays as it was set.
    EXPECT_EQ(radio->url, Url("127.0.0.1"));
    EXPECT_EQ(radio->infoBox->GetStaticBox()->GetLabel(), Url("localhost"));
    EXPECT_FALSE(radio->startButton->IsEnabled());
    EXPECT_TRUE(radio->stopButton->IsEnabled());
    EXPECT_TRUE(radio->IsPlaying());
    EXPECT_LT(Volume(radio), 0.5f);
    EXPECT_TRUE(RunUntil([&] { return Volume(radio) > 0.2f && Volume(radio) < 0.9f; }, std::chrono::seconds(10)));
    EXPECT_TRUE(RunUntil([&] { return Volume(radio) == 1.0f; }, std::chrono::seconds(10)));
    EXPECT_EQ(Info(radio), "No stream information available\n48.0 kHz, 128.00 kb/s");

    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "Don't Stop - Band", nullptr));
    EXPECT_TRUE(RunUntil([&] { return Info(radio) == "Don\n48.0 kHz, 128.00 kb/s"; }, std::chrono::seconds(10)))
        << Info(radio);

    radio->StopStream(-1);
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
        EXPECT_EQ(radio->IsPlaying(), c.acts);
        if (!radio->IsPlaying())
            continue;
        qbrModuleCommand stop = start;
        stop.command = "stopstream";
        radio->fadeOut = 0;
        radio->HandleCommand(stop);
        EXPECT_TRUE(radio->stopping);
        EXPECT_TRUE(RunUntil([&] { return !radio->IsPlaying(); }, std::chrono::seconds(5)));
    }
    // Stop-all stops a playing stream player with the stop-all fade time, not the player's own.
    radio->StartStream();
    ASSERT_TRUE(radio->IsPlaying());
    radio->fadeOut = 60000;
    wxGetApp().StopAllSounds(true, 0);
    EXPECT_TRUE(radio->stopping);
    EXPECT_TRUE(RunUntil([&] { return !radio->IsPlaying(); }, std::chrono::seconds(5)));
    radio->StartStream();
    ASSERT_TRUE(radio->IsPlaying());
    radio->fadeOut = 0;
    wxGetApp().StopAllSounds(true, 60000);
    EXPECT_TRUE(radio->stopping);
    EXPECT_TRUE(BASS_ChannelIsSliding(radio->stream, BASS_ATTRIB_VOL)) << "a fade of a minute runs";
    RunFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(radio->IsPlaying());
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
        if (!c.url.empty())
            radio->SetUrl(c.url);
        radio->StartStream();
        EXPECT_FALSE(radio->IsPlaying());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.StartsWith("Could not start stream (Error: ")) << boxes[0].text;
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_TRUE(radio->startButton->IsEnabled());
    }
    boxes.clear();
    radio->StopStream(-1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No stream playing!");
    EXPECT_EQ(boxes[0].caption, "Message");

    boxes.clear();
    radio->SetUrl(Url());
    radio->StartStream();
    ASSERT_TRUE(radio->IsPlaying());
    radio->StartStream();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please stop the playing stream!");
}

TEST_F(Radio, SettingsRowsRoundTripAndLabelsShowTheBindings)
{
    PellwickWXApp& app = wxGetApp();
    wxSQLite3Statement insert =
        app.m_eventsetDatabase.PrepareStatement("INSERT INTO variables (module, name, value) VALUES ('radio_4', ?, ?);");
    const std::string f5 = std::to_string(int(WXK_F5)) + ",1,0,0";
    const std::pair<const char*, const char*> rows[] = {
        {"url", "http://127.0.0.1/it's"}, {"fadein", "soon"}, {"fadeout", "750"},
        {"midi_trigger_startstream", "note_on;1;60"}, {"midi_trigger_stopstream", "rubbish"},
        {"hotkey_startstream", f5.c_str()}};
    for (const auto& [name, value] : rows) {
        insert.Bind(1, name);
        insert.Bind(2, wxString(value));
        insert.ExecuteUpdate();
        insert.Reset();
    }
    auto* radio = Make(wxString(), 4);
    EXPECT_EQ(radio->url, "http://127.0.0.1/it's");
    EXPECT_EQ(radio->fadeIn, 0);
    EXPECT_EQ(radio->fadeOut, 750);
    ASSERT_NE(radio->startTrigger, nullptr);
    ASSERT_NE(radio->stopTrigger, nullptr);
    EXPECT_EQ(radio->startButton->GetLabel(), "Start (Ctrl-F5 | C3)");
    EXPECT_EQ(radio->stopButton->GetLabel(), "Stop");
    EXPECT_NE(std::find(app.GetBuses().begin(), app.GetBuses().end(), radio->bus), app.GetBuses().end());
    EXPECT_EQ(radio->bus->routeKey, "radio_4");

    ASSERT_TRUE(radio->SaveSettings(false));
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
    struct Case {
        wxButton* button;
        int key;
        const char* label;
    } cases[] = {{radio->stopButton, WXK_F6, "Stop (F6)"}, {radio->stopButton, WXK_BACK, "Stop"},
                 {radio->startButton, 'Q', "Start (Q)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        wxTheApp->CallAfter([&] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<qbrDialogHotkeySelect*>(w)) {
                    wxKeyEvent key(wxEVT_KEY_DOWN);
                    key.m_keyCode = c.key;
                    dialog->OnKeyDown(key);
                }
        });
        wxMenu menu;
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
    radio->StartStream();
    ASSERT_TRUE(radio->IsPlaying());
    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "Title", nullptr));
    const HSTREAM stream = radio->stream;
    outputVirtual* bus = radio->bus;
    RunFor(std::chrono::milliseconds(300));
    radio->Destroy();
    BASS_CHANNELINFO info;
    EXPECT_FALSE(BASS_ChannelGetInfo(stream, &info));
    const auto& buses = wxGetApp().GetBuses();
    EXPECT_EQ(std::find(buses.begin(), buses.end(), bus), buses.end());
    // A title that arrives now reaches nothing.
    ASSERT_TRUE(BASS_Encode_CastSetTitle(encoder, "After", nullptr));
    RunFor(std::chrono::milliseconds(500));
}

} // namespace
