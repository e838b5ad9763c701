// The broadcaster module: settings, start and stop, casts to icecast2 and a Shoutcast 2 stand-in, the
// built-in server, reconnection and the lifetime of its threads.
#include "StreamingFixture.h"

#include "show/Eventset.h"
#include "IcecastServer.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "UltravoxPeer.h"
#include "info/MetaCollector.h"
#include "streaming/Caster.h"
#include "streaming/StreamTexts.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wxsqlite3.h>

using namespace guitest;
using namespace streamtest;
using testsupport::IcecastServer;

namespace {

// Converts explicitly from UTF-8, because the implicit wxString conversion of a narrow string goes
// by the current locale, and a literal such as "Ärtist" would then depend on the machine. Bytes
// that are not valid UTF-8 give an empty string.
wxString U(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

// Tests drive the module as a user would, with button and choice events, and read its members and
// the far server for the result. Connecting runs in threads that report back through the event
// loop, so what follows a start is polled with RunUntil and not checked at once.
class Caster : public StreamingFixture {
protected:
    // LoadSettings comes first so that the given settings overrule what the database rows or
    // defaults supplied. It is checked with EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value. No test deletes the pointer; one that needs the module gone
    // early calls Destroy.
    QuenbarModuleCaster* Make(const streamSettings& s, int instance = 1)
    {
        auto* caster = new QuenbarModuleCaster(frame, instance);
        EXPECT_TRUE(caster->LoadSettings());
        caster->SetStreamSettings(s);
        return caster;
    }
    // The handler runs inside this call, so what it changes directly can be checked on the next
    // line. The event goes to the module itself, not through the button, so a disabled button
    // would not hold it back.
    static void Press(QuenbarModuleCaster* caster, int id)
    {
        wxCommandEvent press(wxEVT_BUTTON, id);
        caster->ProcessWindowEvent(press);
    }
    // The text as it was set, without the line breaks that the visible infoText label gets when it
    // is wrapped to the box.
    static wxString Status(QuenbarModuleCaster* caster) { return caster->statusText; }
    static std::string AllLogs()
    {
        // wxLog buffers what other threads log until the main thread flushes it. Without this the
        // lines of the connect and reconnect threads could be missing here.
        wxLog::FlushActive();
        std::string all;
        for (const wxString& l : LogLines())
            all += l.utf8_string() + "\n";
        return all;
    }
    // Flushes first for the same reason as AllLogs, so it can serve as the condition of a RunUntil
    // that waits for a thread's line.
    static bool Logged(const wxString& line)
    {
        wxLog::FlushActive();
        return LogContains(line);
    }
    // Leaves the type at the default of streamSettings; the Shoutcast test overwrites it
    // afterwards. Callers pass the mount without a slash, as in "live", and then find the source
    // on the server as "/live".
    streamSettings Icecast(const IcecastServer& server, const wxString& mount, const wxString& pass)
    {
        streamSettings s;
        s.server = "127.0.0.1";
        s.port = wxString::Format("%d", server.port());
        s.mount = mount;
        s.pass = pass;
        s.name = "Test station";
        return s;
    }
};

TEST_F(Caster, DefaultsAndSettingsRowsWithApostrophes)
{
    AddOutput("Main");
    AddOutput("Second");
    // The instance number becomes part of the database key: 3 reads and writes the rows of module
    // caster_3. No such rows exist yet, so what LoadSettings leaves are the defaults.
    auto* caster = new QuenbarModuleCaster(frame, 3);
    ASSERT_TRUE(caster->LoadSettings());
    const streamSettings d = caster->GetStreamSettings();
    EXPECT_EQ(d.type, "icecast2");
    EXPECT_EQ(d.rate, "128");
    EXPECT_FALSE(d.isPublic);
    EXPECT_EQ(caster->selectedOutput, wxGetApp().GetHardwareOutputs()[0]);
    EXPECT_EQ(caster->infoBox->GetStaticBox()->GetLabel(), "icecast2: ");
    EXPECT_EQ(caster->GetTitle(), "Broadcaster");

    // Nearly each text here carries an apostrophe, and the mount is a whole SQL condition. A value
    // pasted into a statement without quoting would end its literal early and fail or change the
    // statement.
    streamSettings s;
    s.type = "shoutcast2";
    s.server = "it's.example";
    s.port = "8000";
    s.mount = "' OR '1'='1";
    s.pass = "p'ss";
    s.rate = "192";
    s.name = "Jo's";
    s.url = "http://x/'";
    s.genre = "g'";
    s.desc = "d'";
    s.isPublic = true;
    caster->SetStreamSettings(s);
    // SetSelection sends no event, so the choice handler does not run. The row mixerchannel = 1
    // expected below therefore shows that saving goes by the control's selection.
    caster->sourceChoice->SetSelection(1);
    ASSERT_TRUE(caster->SaveSettings(false));
    // Ordering by rowid gives the rows in the order they were inserted, so the comparison below
    // fixes the order of writing as well as the values.
    wxSQLite3ResultSet rows = wxGetApp().m_eventsetDatabase.ExecuteQuery(
        "SELECT name, value FROM variables WHERE module='caster_3' ORDER BY rowid;");
    std::vector<std::pair<wxString, wxString>> stored;
    while (rows.NextRow())
        stored.push_back({rows.GetAsString(0), rows.GetAsString(1)});
    // Ends the read statement before other modules load from and delete in the same table.
    rows.Finalize();
    const std::vector<std::pair<wxString, wxString>> expect = {
        {"type", "shoutcast2"}, {"server", "it's.example"}, {"port", "8000"}, {"mount", "' OR '1'='1"},
        {"pass", "p'ss"},      {"rate", "192"},            {"name", "Jo's"}, {"url", "http://x/'"},
        {"genre", "g'"},       {"desc", "d'"},             {"public", "1"},  {"mixerchannel", "1"}};
    EXPECT_EQ(stored, expect);

    // A second module with the same instance number reads the same rows, which proves the values
    // survive the way through the database and not just in the first object's memory.
    auto* loaded = new QuenbarModuleCaster(frame, 3);
    ASSERT_TRUE(loaded->LoadSettings());
    const streamSettings l = loaded->GetStreamSettings();
    EXPECT_EQ(l.mount, "' OR '1'='1");
    EXPECT_EQ(l.pass, "p'ss");
    EXPECT_TRUE(l.isPublic);
    EXPECT_EQ(loaded->selectedOutput, wxGetApp().GetHardwareOutputs()[1]);
    EXPECT_EQ(loaded->infoBox->GetStaticBox()->GetLabel(), "shoutcast2: it's.example");
    // With true the call leaves no row of caster_3, where false above wrote all twelve.
    ASSERT_TRUE(loaded->SaveSettings(true));
    EXPECT_EQ(wxGetApp().m_eventsetDatabase.ExecuteScalar("SELECT COUNT(*) FROM variables WHERE module='caster_3';"),
              0);
}

TEST_F(Caster, RowsThatAreNotUtf8OrUnknownComeBackAsTheyWere)
{
    AddOutput("Main");
    wxSQLite3Database& db = wxGetApp().m_eventsetDatabase;
    // A password with 0xFF, a Latin-1 description and a row of a later version.
    db.ExecuteUpdate("INSERT INTO variables (module, name, value) VALUES "
                     "('caster_4', 'type', 'icecast2'), ('caster_4', 'server', 'localhost'), ('caster_4', 'port', '8000'), "
                     "('caster_4', 'mount', '/live'), ('caster_4', 'pass', CAST(X'73FF6372' AS TEXT)), "
                     "('caster_4', 'rate', '128'), ('caster_4', 'name', 'n'), ('caster_4', 'url', 'u'), "
                     "('caster_4', 'genre', 'g'), ('caster_4', 'desc', CAST(X'4DFC6C6C6572' AS TEXT)), "
                     "('caster_4', 'public', '0'), ('caster_4', 'mixerchannel', '0'), "
                     "('caster_4', 'from_a_later_version', 'kept');");
    // Compares the stored bytes as hex, since reading invalid UTF-8 into a wxString could alter or
    // lose them and hide a difference. Sorting by the text makes the result independent of the
    // order in which a save writes the rows.
    const auto rows = [&db] {
        std::vector<std::string> all;
        wxSQLite3ResultSet result = db.ExecuteQuery(
            "SELECT hex(name) || '=' || hex(value) FROM variables WHERE module='caster_4' ORDER BY 1;");
        while (result.NextRow())
            all.push_back(result.GetAsString(0).utf8_string());
        return all;
    };
    const std::vector<std::string> before = rows();
    auto* caster = new QuenbarModuleCaster(frame, 4);
    ASSERT_TRUE(caster->LoadSettings());
    // Nothing is edited between load and save, so all 13 rows must come back unchanged: the two
    // that are not UTF-8 and also the one whose name the module does not know.
    ASSERT_TRUE(caster->SaveSettings(false));
    EXPECT_EQ(rows(), before);
}

TEST_F(Caster, SourceChoiceFollowsTheOutputs)
{
    AddOutput("A");
    qbrAudioOutput* b = AddOutput("B");
    auto* caster = Make(streamSettings());
    // The -1 is turned into 99, so the indexes tried are 5 and 99. Both lie beyond the two
    // outputs, and the choice must fall back to entry 0.
    for (int stored : {5, -1}) {
        caster->FillSourceChoice(unsigned(stored < 0 ? 99 : stored));
        // An output that is still selected wins over the index passed in. Clearing it makes the
        // second call depend on the index alone.
        caster->selectedOutput = nullptr;
        caster->FillSourceChoice(unsigned(stored < 0 ? 99 : stored));
        EXPECT_EQ(caster->sourceChoice->GetSelection(), 0) << stored;
    }
    caster->sourceChoice->SetSelection(1);
    // Setting the selection in code raises no event, so the one a user's choice would cause is
    // sent by hand; its handler is what updates selectedOutput.
    wxCommandEvent choose(wxEVT_CHOICE, caster->sourceChoiceId);
    caster->ProcessWindowEvent(choose);
    EXPECT_EQ(caster->selectedOutput, b);
    // A rebuild keeps the output that is still there.
    caster->FillSourceChoice(0);
    // Index 0 was passed, yet B at index 1 stays selected: the remembered output decides as long
    // as it exists.
    EXPECT_EQ(caster->selectedOutput, b);
    EXPECT_EQ(caster->sourceChoice->GetSelection(), 1);
    // Without outputs nothing is selected, and a start fails through the error box.
    RemoveOutputs();
    caster->FillSourceChoice(0);
    EXPECT_EQ(caster->selectedOutput, nullptr);
    EXPECT_EQ(caster->sourceChoice->GetCount(), 0u);
    Press(caster, caster->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return !boxes.empty(); }));
    EXPECT_TRUE(boxes[0].text.StartsWith("Could not create encoder (Error: ")) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "Error");
    // A failed start must leave the button usable and no encoder handle behind, or the user could
    // not try again.
    EXPECT_TRUE(caster->startButton->IsEnabled());
    EXPECT_EQ(caster->GetEncoder(), 0u);
}

TEST_F(Caster, RefusedStartsShowTheirMessage)
{
    AddOutput("Main");
    IcecastServer server;
    // One module goes through the cases in turn, so a failed start must also leave it fit for the
    // next one.
    struct Case {
        const char* name;
        streamSettings settings;
        wxString message;
    };
    streamSettings wrong = Icecast(server, "live", "wrong");
    streamSettings closed = Icecast(server, "live", U(server.sourcePassword));
    // The port was free a moment ago, so nothing is expected to listen there and the connection is
    // refused.
    closed.port = wxString::Format("%d", FreePort());
    streamSettings bad = Icecast(server, "live", U(server.sourcePassword));
    bad.port = "eighty";
    const Case cases[] = {
        {"wrong password", wrong, "The provided password is not valid. 2100"},
        {"closed port", closed, "Could not connect to the server. 2"},
        {"bad address", bad, "Server address or port not correctly set. 20"},
    };
    auto* caster = Make(streamSettings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the box of the previous case; otherwise the wait below would end at once and
        // boxes[0] would hold the old message.
        boxes.clear();
        caster->SetStreamSettings(c.settings);
        Press(caster, caster->startButtonId);
        // The button is disabled before Press returns, while the connection attempt goes on in the
        // background. That keeps a second click from starting another one; the button comes back
        // with the error box.
        EXPECT_FALSE(caster->startButton->IsEnabled());
        ASSERT_TRUE(RunUntil([&] { return !boxes.empty(); }, std::chrono::seconds(15)));
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_TRUE(caster->startButton->IsEnabled());
        EXPECT_EQ(caster->GetEncoder(), 0u);
    }
}

// The whole road to icecast2: MP3 at the output's rate, listeners, titles, a server that goes away and
// comes back, and the stop.
TEST_F(Caster, IcecastBroadcastRunsReconnectsAndStops)
{
    AddOutput("Main");
    IcecastServer server;
    auto* caster = Make(Icecast(server, "live", U(server.sourcePassword)));
    trackMetaData track;
    track.artist = U("Ärtist");
    track.title = "Song & more";
    caster->UpdateMetaData(track); // waits for the start
    Press(caster, caster->startButtonId);
    // A nonzero handle means the encoder is running. On failure the module's log, the server's
    // view and the first error box are printed, since the cause may lie on either side.
    ASSERT_TRUE(RunUntil([&] { return caster->GetEncoder() != 0; }, std::chrono::seconds(15))) << AllLogs() << server.AdminStats() << server.Logs() << (boxes.empty() ? wxString() : boxes[0].text);
    ASSERT_TRUE(RunUntil([&] { return server.Title("/live") == "Ärtist - Song & more"; }, std::chrono::seconds(15)));

    // One button both starts and stops. Its label changes with the state, and the source cannot be
    // changed while the broadcast runs.
    EXPECT_TRUE(RunUntil([&] { return caster->startButton->GetLabel() == "Stop"; }));
    EXPECT_FALSE(caster->sourceChoice->IsEnabled());
    EXPECT_TRUE(RunUntil([&] { return Status(caster) == "Service is running\nand currently connected.\nListeners: 0"; },
                         std::chrono::seconds(10)))
        << Status(caster);

    const std::string file = dir / "listener.mp3";
    {
        // The listener lives for this block. It must be counted while connected, and its end
        // leaves a file that no longer grows for ffprobe.
        testsupport::BackgroundProcess listener({"curl", "-s", "-o", file, server.Url("/live")}, {}, dir.path());
        EXPECT_TRUE(RunUntil([&] { return Status(caster).EndsWith("Listeners: 1"); }, std::chrono::seconds(15)));
        // At 128 kbit/s a second of sound is 16000 bytes, so 40000 bytes are about 2.5 seconds,
        // enough for ffprobe to find the stream's parameters.
        ASSERT_TRUE(RunUntil([&] { return testsupport::ReadFile(file).size() > 40000; }, std::chrono::seconds(15)));
    }
    // With noprint_wrappers ffprobe prints plain key=value lines, so each expected pair can be
    // searched for in the output. The sample rate has to be that of the output, the bit rate the
    // default of 128.
    const std::string probe = testsupport::RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                                       "stream=codec_name,sample_rate,bit_rate", "-of",
                                                       "default=noprint_wrappers=1", file})
                                  .out;
    EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=128000"), std::string::npos) << probe;

    // A new track becomes the title at once.
    track.artist = "Next";
    // With an empty title the artist stands alone: "Next" and not "Next - ".
    track.title = "";
    caster->UpdateMetaData(track);
    EXPECT_TRUE(RunUntil([&] { return server.Title("/live") == "Next"; }, std::chrono::seconds(10)));

    // The server goes away and comes back: the broadcast returns by itself, with its title.
    const HENCODE before = caster->GetEncoder();
    server.Kill();
    EXPECT_TRUE(RunUntil([&] { return Status(caster).Contains("Trying to reconnect"); }, std::chrono::seconds(15)));
    // The module's settings are not touched, so the server has to return at the same address and
    // port for the reconnect to reach it.
    ASSERT_TRUE(server.Start()) << server.Logs();
    EXPECT_TRUE(RunUntil([&] { return server.HasSource("/live") && caster->GetEncoder() != before; },
                         std::chrono::seconds(30)))
        << AllLogs() << server.Logs();
    EXPECT_TRUE(RunUntil([&] { return server.Title("/live") == "Next"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(Logged("Trying to reconnect"));
    EXPECT_TRUE(Logged("reconnecting should be successfull"));

    Press(caster, caster->startButtonId);
    // Stopping takes effect within the press: the handle is zero and the label back at once. The
    // server and the status text follow later and are polled.
    EXPECT_EQ(caster->GetEncoder(), 0u);
    EXPECT_EQ(caster->startButton->GetLabel(), "Start");
    EXPECT_TRUE(RunUntil([&] { return !server.HasSource("/live"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(RunUntil([&] { return Status(caster) == "Streamer service not running."; }));
    // The password is in no log line.
    wxLog::FlushActive();
    // Checked at the end, after the flush, so that the lines of the start, the reconnect and the
    // stop are covered.
    for (const wxString& line : LogLines())
        EXPECT_FALSE(line.Contains(U(server.sourcePassword))) << line;
}

// A track the collector reports becomes the title of every broadcaster, which hears the collector's
// records from its making to its end.
TEST_F(Caster, CollectorTitlesReachTheBroadcaster)
{
    AddOutput("Main");
    IcecastServer server;
    PellwickWXApp& app = wxGetApp();
    auto* collector = new QuenbarModuleMetaCollector(frame, 1);
    // Keeps iTunes out of the test, so the track comes from SetCurrentTrack below.
    collector->useItunes = false;
    auto* caster = Make(Icecast(server, "titles", U(server.sourcePassword)));
    // Making the module is enough to register it. Comparing the whole list also catches a second
    // entry for the same module.
    EXPECT_EQ(app.metaDataListeners.Members(), std::vector<qbrMetaDataListener*>{caster});
    Press(caster, caster->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return server.HasSource("/titles"); }, std::chrono::seconds(15)));
    collector->SetCurrentTrack("The Artist", "The Title");
    EXPECT_TRUE(RunUntil([&] { return server.Title("/titles") == "The Artist - The Title"; }, std::chrono::seconds(10)));
    caster->Destroy();
    // The registration has to be gone as soon as Destroy returns, without another round of the
    // event loop, since a record forwarded in between would reach a deleted object.
    EXPECT_TRUE(app.metaDataListeners.Members().empty());
    collector->Destroy();
    EXPECT_TRUE(app.trackListeners.Members().empty());
}

// A loaded show makes its broadcaster before the collector: the broadcaster hears it once all the same.
TEST_F(Caster, BroadcasterOfALoadedShowIsRegisteredOnce)
{
    AddOutput("Main");
    wxGetApp().m_eventsetDatabase.Close(); // the show below opens its own
    PellwickWXframeMain* main = MakeMainWindow();
    // Answers yes in place of a modal question, which would stop the test for lack of a user.
    main->askYesNo = [](const wxString&, const wxString&) { return true; };
    const wxString file = CreateEventsetFile(U(dir / "loaded"));
    ASSERT_TRUE(main->LoadEventset(file));
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetModulesByType("caster").size(), 1u);
    ASSERT_EQ(app.GetModulesByType("metacollector").size(), 1u);
    // Records take two steps: a track goes to trackListeners, where the collector is the one
    // member, and the collector passes it on to metaDataListeners, where the broadcaster is. A
    // broadcaster in both lists would hear it twice.
    ASSERT_EQ(app.trackListeners.Members().size(), 1u);
    // The listener pointer may address another base part of the object than the module pointer, so
    // it is cast across to the same type before the two are compared.
    EXPECT_EQ(dynamic_cast<QuenbarModule*>(app.trackListeners.Members()[0]), app.GetModulesByType("metacollector")[0]);
    auto* caster = dynamic_cast<QuenbarModuleCaster*>(app.GetModulesByType("caster")[0]);
    EXPECT_EQ(app.metaDataListeners.Members(), std::vector<qbrMetaDataListener*>{caster});
    ASSERT_EQ(app.GetModulesByType("radio").size(), 1u);
    main->closeEventset();
    DestroyMainWindow(main);
}

// Closing the show destroys the broadcaster before the collector: its registration goes with it, so
// nothing the collector forwards meanwhile can reach it.
TEST_F(Caster, ClosingTheShowLeavesNoRegistrationOfAGoneBroadcaster)
{
    AddOutput("Main");
    wxGetApp().m_eventsetDatabase.Close(); // the show below opens its own
    PellwickWXframeMain* main = MakeMainWindow();
    main->askYesNo = [](const wxString&, const wxString&) { return true; };
    ASSERT_TRUE(main->LoadEventset(CreateEventsetFile(U(dir / "closing"))));
    PellwickWXApp& app = wxGetApp();
    ASSERT_EQ(app.GetModulesByType("metacollector").size(), 1u);
    auto* collector = dynamic_cast<QuenbarModuleMetaCollector*>(app.GetModulesByType("metacollector")[0]);
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(app.metaDataListeners.Members().size(), 1u);
    // Looks the pointer up among the modules that still exist and compares addresses without
    // following them, so it can be asked about a listener already deleted. The static_cast gives
    // the address of the listener part, the one kept in the list.
    const auto alive = [&app](const qbrMetaDataListener* listener) {
        for (QuenbarModule* module : app.GetModulesByType("caster"))
            if (static_cast<qbrMetaDataListener*>(dynamic_cast<QuenbarModuleCaster*>(module)) == listener)
                return true;
        return false;
    };
    // Broadcasters still registered when the collector goes, though they are gone themselves.
    size_t goneButRegistered = 0;
    bool collectorGone = false;
    // Destroy events travel up to parent windows, so those of the collector's children arrive here
    // too; the check on the event object picks its own. Skip lets other handlers see the event.
    // The captured locals stay valid because closeEventset runs inside this test.
    collector->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == collector) {
            for (const qbrMetaDataListener* listener : app.metaDataListeners.Members())
                if (!alive(listener))
                    ++goneButRegistered;
            collectorGone = true;
        }
        event.Skip();
    });
    // A record to forward, queued so that it may be dispatched while the show is taken down.
    auto* pending = new qbrMetaDataEvent(EVT_METADATA_READY, -1);
    pending->SetEventObject(collector);
    // wxQueueEvent takes ownership of the event, so it is made with new and not deleted here.
    wxQueueEvent(collector, pending);

    main->closeEventset();
    // Guards the count below, which would be zero as well if the handler had not run.
    ASSERT_TRUE(collectorGone);
    EXPECT_EQ(goneButRegistered, 0u);
    EXPECT_TRUE(app.metaDataListeners.Members().empty());
    EXPECT_TRUE(app.trackListeners.Members().empty());
    DestroyMainWindow(main);
}

TEST_F(Caster, StopDuringTheStartEndsTheNewEncoder)
{
    AddOutput("Main");
    IcecastServer server;
    auto* caster = Make(Icecast(server, "early", U(server.sourcePassword)));
    // Both calls are made without running the event loop in between, so the stop comes while the
    // connect thread may still be at work. An encoder that thread finishes afterwards must be
    // ended and not adopted.
    caster->StartStreaming();
    caster->StopEncoder();
    ASSERT_TRUE(RunUntil([&] { return Logged("Beende Connect-Thread"); }, std::chrono::seconds(15)));
    // The thread's last line does not mean its reports have been handled. Running on for 1.5
    // seconds lets queued events arrive, which could otherwise set the handle or open a box after
    // the checks.
    RunFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(caster->GetEncoder(), 0u);
    EXPECT_FALSE(server.HasSource("/early"));
    // A start the user has called off is no error and shows no message.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Caster, TwoBroadcastersAndAShoutcastOne)
{
    AddOutput("Main");
    IcecastServer server;
    auto* a = Make(Icecast(server, "a", U(server.sourcePassword)), 1);
    auto* b = Make(Icecast(server, "b", U(server.sourcePassword)), 2);
    // This type has no mount point, so the setting stays empty; its source shows up on the server
    // as /icy.
    streamSettings icy = Icecast(server, "", U(server.sourcePassword));
    icy.type = "shoutcast";
    auto* c = Make(icy, 3);
    // The three starts are pressed without waiting between them, so the connections are made side
    // by side.
    for (auto* caster : {a, b, c})
        Press(caster, caster->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return server.HasSource("/a") && server.HasSource("/b") && server.HasSource("/icy"); },
                         std::chrono::seconds(20)));
    trackMetaData track;
    track.title = "Only B";
    b->UpdateMetaData(track);
    EXPECT_TRUE(RunUntil([&] { return server.Title("/b") == "Only B"; }, std::chrono::seconds(10)));
    // The title went to one broadcaster directly, so another on the same server must keep its
    // empty one.
    EXPECT_EQ(server.Title("/a"), "");
    Press(a, a->startButtonId);
    EXPECT_TRUE(RunUntil([&] { return !server.HasSource("/a"); }, std::chrono::seconds(10)));
    // Stopping one module must leave the encoder and the connection of the others alone.
    EXPECT_TRUE(server.HasSource("/b"));
    EXPECT_NE(b->GetEncoder(), 0u);
}

TEST_F(Caster, LocalServerCountsClientsAndRefusesABusyPort)
{
    AddOutput("Main");
    streamSettings s;
    s.type = "local";
    s.port = wxString::Format("%d", FreePort());
    auto* caster = Make(s, 1);
    trackMetaData track;
    track.artist = "Local";
    track.title = "Title";
    caster->UpdateMetaData(track);
    Press(caster, caster->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return caster->GetEncoder() != 0; }, std::chrono::seconds(10)));
    // The expected text is built with StatusLocal because the host name and the port differ from
    // run to run.
    const wxString none = StatusLocal(FullHostName(), s.port, 0);
    EXPECT_TRUE(RunUntil([&] { return Status(caster) == none; })) << Status(caster);
    const std::string file = dir / "local.mp3";
    {
        // The header Icy-MetaData: 1 asks the server to weave titles into the sound data, so the
        // title can be searched for as text in the saved file. Leaving the block ends the client,
        // and the count must then fall back to 0.
        testsupport::BackgroundProcess client(
            {"curl", "-s", "-H", "Icy-MetaData: 1", "-o", file, "http://127.0.0.1:" + std::string(s.port.utf8_str()) + "/"},
            {}, dir.path());
        EXPECT_TRUE(RunUntil([&] { return Status(caster) == StatusLocal(FullHostName(), s.port, 1); },
                             std::chrono::seconds(10)));
        EXPECT_TRUE(RunUntil([&] { return testsupport::ReadFile(file).find("StreamTitle='Local - Title';") !=
                                          std::string::npos; },
                             std::chrono::seconds(10)));
    }
    EXPECT_TRUE(RunUntil([&] { return caster->GetClientCount() == 0; }, std::chrono::seconds(10)));

    // The first module still holds the port, so a second one with the same settings must fail.
    auto* second = Make(s, 2);
    Press(second, second->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return !boxes.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(boxes[0].text, "The selected port is in use. 46");
}

TEST_F(Caster, ShoutcastTwoGetsTheDocumentAndTheCover)
{
    AddOutput("Main");
    audiotest::UltravoxPeer peer("pw'1");
    streamSettings s;
    s.type = "shoutcast2";
    s.server = "127.0.0.1";
    s.port = wxString::Format("%d", peer.port());
    // For this type the mount setting carries the stream id: the "4" arrives at the peer as sid.
    s.mount = "4";
    s.pass = "pw'1";
    s.name = "Station & Co";
    s.url = "http://127.0.0.1/home";
    auto* caster = Make(s);
    trackMetaData track;
    // Markup characters, an accented letter and the apostrophe in the album have to survive the
    // way into the document and over the wire.
    track.artist = "A<r>tist";
    track.title = U("Tïtle");
    track.album = "Album's";
    track.cover = wxImage(40, 30);
    track.cover.SetRGB(wxRect(0, 0, 40, 30), 200, 10, 10);
    caster->UpdateMetaData(track);
    Press(caster, caster->startButtonId);
    // Waits for the cover and then takes one copy of the session. The document is expected to be
    // there already, exactly once, when the cover has arrived.
    ASSERT_TRUE(RunUntil([&] { return peer.Last().packages.count(0x4100) > 0; }, std::chrono::seconds(15)));
    const auto session = peer.Last();
    EXPECT_EQ(session.sid, "4");
    EXPECT_EQ(session.password, "pw'1");
    ASSERT_EQ(session.packages.at(0x3902).size(), 1u);
    // Built from the same track and settings by the program's own function, so the comparison
    // shows that the document arrives byte for byte. It does not check the document's form.
    const std::string expect = MetaDataDocument(track, s, wxTheApp->GetAppDisplayName() + " " +
                                                              wxGetApp().GetVersionString(false, false));
    EXPECT_EQ(session.packages.at(0x3902)[0], expect);
    const std::string jpeg = session.packages.at(0x4100)[0];
    ASSERT_GT(jpeg.size(), 100u);
    // JPEG data starts with these three bytes, so the raw image was encoded before it was sent.
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
    // The statistics come from admin.cgi: the stand-in reports three listeners.
    EXPECT_TRUE(RunUntil([&] { return Status(caster).EndsWith("Listeners: 3"); }, std::chrono::seconds(10)));
    Press(caster, caster->startButtonId);
    EXPECT_TRUE(RunUntil([&] { return peer.Last().closedAfterTerminate; }, std::chrono::seconds(10)));
    EXPECT_TRUE(peer.Last().errors.empty());
}

// Closing the show while the broadcaster tries to reconnect: the threads outlive the module safely.
TEST_F(Caster, ModuleGoneWhileItsThreadsRun)
{
    AddOutput("Main");
    // Held by pointer so that the server can be ended in the middle of the test.
    auto server = std::make_unique<IcecastServer>();
    auto* caster = Make(Icecast(*server, "gone", U(server->sourcePassword)));
    Press(caster, caster->startButtonId);
    ASSERT_TRUE(RunUntil([&] { return caster->GetEncoder() != 0; }, std::chrono::seconds(15)));
    server.reset();
    // The reconnect must be under way when the module goes, or there would be no running thread to
    // outlive it.
    ASSERT_TRUE(RunUntil([&] { return caster->IsReconnecting(); }, std::chrono::seconds(15)));
    // A weak pointer watches the shared state without keeping it alive. A shared one would itself
    // be an owner, and the wait below could not succeed.
    std::weak_ptr<qbrCasterShared> shared = caster->GetShared();
    caster->Destroy();
    // Every thread ends and lets go of the shared state; nothing reached the module meanwhile.
    EXPECT_TRUE(RunUntil([&] { return shared.expired(); }, std::chrono::seconds(30)));
}

TEST_F(Caster, SettingsDialogRowsFollowTheType)
{
    AddOutput("Main");
    auto* caster = Make(streamSettings());
    // Filled while the dialog is open and checked after it has closed, because the press below
    // does not return before then.
    struct Seen {
        bool mountShown[4], serverShown[4], nameShown[4];
        wxString mountLabel[4];
        wxString rate;
    } seen{};
    // Queued before the press, since the press blocks in the modal dialog. The dialog's own event
    // loop then runs this code, which must end with EndModal or the test would hang.
    wxTheApp->CallAfter([&] {
        ASSERT_NE(caster->settingsDialog, nullptr);
        seen.rate = caster->rateChoice->GetStringSelection();
        for (int t = 0; t < 4; ++t) {
            caster->typeChoice->SetSelection(t);
            wxCommandEvent choose(wxEVT_CHOICE, caster->typeChoiceId);
            choose.SetInt(t);
            // The event is sent to the control and travels up to its handler as a real choice
            // would. SetInt supplies the index that wxWidgets fills in for a user's selection.
            caster->typeChoice->ProcessWindowEvent(choose);
            seen.mountShown[t] = caster->mountText->IsShown();
            seen.serverShown[t] = caster->serverText->IsShown() && caster->passText->IsShown() &&
                                  caster->publicCheck->IsShown();
            seen.nameShown[t] = caster->nameText->IsShown() && caster->portText->IsShown();
            seen.mountLabel[t] = caster->mountLabel->GetLabel();
        }
        caster->serverText->SetValue("  host.example  ");
        caster->portText->SetValue("8010");
        caster->nameText->SetValue(" Name ");
        // With no rate selected, OK must keep the earlier "128" and not store an empty one.
        caster->rateChoice->SetSelection(wxNOT_FOUND);
        caster->settingsDialog->EndModal(wxID_OK);
    });
    Press(caster, caster->settingsButtonId);
    EXPECT_EQ(seen.rate, "128");
    // Indexed by the entry in the type choice. Entry 1 shows the mount field under the label for a
    // stream id, entry 2 hides it, and entry 3 hides the server, password and public fields too.
    const bool mount[] = {true, true, false, false}, server[] = {true, true, true, false};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(seen.mountShown[t], mount[t]) << t;
        EXPECT_EQ(seen.serverShown[t], server[t]) << t;
        EXPECT_TRUE(seen.nameShown[t]) << t;
        EXPECT_EQ(seen.mountLabel[t], t == 1 ? "Stream id:" : "Mount point:") << t;
    }
    const streamSettings s = caster->GetStreamSettings();
    EXPECT_EQ(s.type, "local");
    // Surrounding blanks are trimmed. The server is stored although the last type chosen, "local",
    // hides its field.
    EXPECT_EQ(s.server, "host.example");
    EXPECT_EQ(s.port, "8010");
    EXPECT_EQ(s.name, "Name");
    EXPECT_EQ(s.rate, "128");
    EXPECT_EQ(caster->infoBox->GetStaticBox()->GetLabel(), "local: host.example");

    // Cancel keeps a rate that is not in the list.
    streamSettings odd = s;
    odd.rate = "100";
    caster->SetStreamSettings(odd);
    wxTheApp->CallAfter([&] { caster->settingsDialog->EndModal(wxID_CANCEL); });
    Press(caster, caster->settingsButtonId);
    EXPECT_EQ(caster->GetStreamSettings().rate, "100");
}

TEST_F(Caster, CommandsChangeNothingAndALateLossReportIsIgnored)
{
    AddOutput("Main");
    auto* caster = Make(streamSettings());
    qbrModuleCommand command;
    command.command = "startstream";
    command.intValue = 1;
    // The command asks for a start, but the module must not act on it: no encoder appears and the
    // log shows no attempt. The 200 ms give an unwanted start time to show.
    caster->HandleCommand(command);
    RunFor(std::chrono::milliseconds(200));
    EXPECT_EQ(caster->GetEncoder(), 0u);
    EXPECT_FALSE(Logged("trying to start encoder"));
    // Stands for a report that a thread queued before a stop and that is delivered after it. With
    // no broadcast running it must not begin a reconnect.
    wxCommandEvent lost(wxEVT_TEXT, ID_CASTER_CONNECTION_LOST);
    caster->ProcessWindowEvent(lost);
    EXPECT_FALSE(caster->IsReconnecting());
    EXPECT_FALSE(Logged("Starte Reconnect Thread"));
}

} // namespace

// The timer sets the same status every second; it is wrapped again only when the text or the box's width
// changed, so a narrower box still gets its lines broken anew.
TEST_F(Caster, StatusIsWrappedAgainOnlyWhenTextOrWidthChanges)
{
    AddOutput("Main");
    auto* caster = new QuenbarModuleCaster(frame, 1);
    ASSERT_TRUE(caster->LoadSettings());
    const wxString text = "Service is running and currently connected to a server far away. Listeners: 12";
    // Counts the lines of the label as its line breaks plus one: one break gives 2.
    auto lines = [&] { return caster->infoText->GetLabel().Freq('\n') + 1; };

    caster->infoText->SetSize(wxSize(600, 80));
    caster->SetStatusText(text);
    const int wide = lines();
    const wxString shown = caster->infoText->GetLabel();
    // The same text at the same width must leave the label as it is.
    caster->SetStatusText(text);
    EXPECT_EQ(caster->infoText->GetLabel(), shown);

    // Only the width changes here, from 600 to 120 pixels, and the same text must now break into
    // more lines.
    caster->infoText->SetSize(wxSize(120, 80));
    caster->SetStatusText(text);
    EXPECT_GT(lines(), wide);
    // Wrapping changes the label alone; the status itself stays without breaks, so it can still be
    // compared with the next text.
    EXPECT_EQ(Status(caster), text);

    caster->SetStatusText("Streamer service not running.");
    wxString unwrapped = caster->infoText->GetLabel();
    // Where a line breaks depends on the font. Turning breaks back into blanks gives a text that
    // can be compared on any system.
    unwrapped.Replace("\n", " ");
    EXPECT_EQ(unwrapped, "Streamer service not running.");
    EXPECT_EQ(Status(caster), "Streamer service not running.");
}
