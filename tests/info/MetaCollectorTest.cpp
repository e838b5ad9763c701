// The meta-data collector: text-file reading, the hand-over of lookups, settings and the display.
#include "info/MetaCollector.h"

#include "audio/BassPlayer.h"
#include "show/Eventset.h"
#include "audio/QuenbarAudio.h"
#include "GuiTestSupport.h"
#include "InfoFixtures.h"
#include "app/QuenbarApp.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/wxsqlite3.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/time.h>

using namespace guitest;
using namespace infotest;
using namespace testsupport;

namespace {

wxString U(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// Sets both the access and the modification time to a whole second, so that a test decides whether
// a file looks changed without waiting for the clock. The assertion leaves only this helper when
// it fails; the calling test goes on.
void SetModified(const std::string& path, long seconds)
{
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Every record the collector forwards, per meta-data listener (numbered from 1).
struct ForwardLog {
    struct Listener : qbrMetaDataListener {
        ForwardLog* log = nullptr;
        int number = 0;
        // The record is copied, so the log keeps it after the call, and the order of the entries
        // is the order of delivery across the listeners.
        void OnMetaData(const trackMetaData& data) override { log->records.push_back({number, data}); }
    };
    // Each listener points back to this log, so a ForwardLog must stay where it was made: a copy's
    // listeners would still write into the first one.
    ForwardLog()
    {
        for (size_t i = 0; i < std::size(listeners); ++i) {
            listeners[i].log = this;
            listeners[i].number = static_cast<int>(i) + 1;
        }
    }
    // Removes all three, joined or not, so a test that leaves early on a failed assertion keeps no
    // pointer to this local object in the application's list. This relies on Remove accepting a
    // listener that is not in the list.
    ~ForwardLog()
    {
        for (Listener& listener : listeners)
            wxGetApp().metaDataListeners.Remove(&listener);
    }
    // The number runs from 1 to 3 and is not checked; Join(1) adds listeners[0].
    void Join(int number) { wxGetApp().metaDataListeners.Add(&listeners[number - 1]); }
    void Leave(int number) { wxGetApp().metaDataListeners.Remove(&listeners[number - 1]); }
    std::vector<std::pair<int, trackMetaData>> records;
    Listener listeners[3];
};

// Gives each test a fresh frame with one collector, number 1, whose settings are stored under the
// module name metacollector_1. The collector is a child of the frame and is destroyed with it.
class MetaCollector : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "collector");
        collector = new QuenbarModuleMetaCollector(frame, 1);
        collector->Show();
        frame->Show();
        // Messages still buffered from building the windows are flushed first and then cleared; in
        // the other order they could turn up later and satisfy a test that searches the log.
        wxLog::FlushActive();
        LogLines().clear();
    }
    void TearDown() override
    {
        // Destroying a top-level window only queues it for deletion, so the event loop needs a
        // turn before the frame and the collector are really gone.
        frame->Destroy();
        YieldOnce();
    }
    // Lets queued events run until the title label shows `text`.
    bool Shows(const wxString& title) { return RunUntil([&] { return collector->titleText->GetLabel() == title; }); }

    TempDir dir;
    wxFrame* frame = nullptr;
    QuenbarModuleMetaCollector* collector = nullptr;
};

} // namespace

// Each row overwrites the same file, reads its first line and splits it. The title is the part
// before the first separator and the artist everything after it: "A - B - C" gives "A" and "B -
// C". A line without the separator is all title, whereas an empty separator makes it all artist.
TEST(MetaTextFile, FirstLineInAnyEncodingSplitAtTheSeparator)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* separator;
        bool read;
        const char* title;
        const char* artist;
    };
    // The lengths are given because the texts contain zero bytes, at which a plain C string would
    // end. Here they are 2 bytes of mark and 10 characters of 2 bytes, 22 in all.
    const std::string u16le("\xFF\xFE" "T\0i\0t\0$\0|\0$\0A\0r\0\n\0x\0", 22);
    const std::string u16be("\xFE\xFF" "\0T\0i\0$\0|\0$\0A", 14);
    // The first two bytes are also the UTF-16 LE mark, so this row passes only if the reader looks
    // for the longer mark before settling on UTF-16. The length is 4 bytes of mark and 5
    // characters of 4 bytes, 24.
    const std::string u32le("\xFF\xFE\0\0" "T\0\0\0$\0\0\0|\0\0\0$\0\0\0\xE9\0\0\0", 24);
    const std::string u32be("\0\0\xFE\xFF" "\0\0\0T\0\0\0$\0\0\0|\0\0\0$\0\0\0A", 24);
    // In the Latin-1 row the byte E9 would open a three-byte UTF-8 sequence, but a dollar sign
    // follows. The text is therefore not valid UTF-8, and each byte is expected to stand for one
    // character.
    const Case cases[] = {
        {"plain UTF-8", "Title$|$Artist\nsecond line", "$|$", true, "Title", "Artist"},
        {"UTF-8 with mark", "\xEF\xBB\xBFTitl\xC3\xA9$|$Artist", "$|$", true, "Titl\xC3\xA9", "Artist"},
        {"UTF-16 LE", u16le, "$|$", true, "Tit", "Ar"},
        {"UTF-16 BE", u16be, "$|$", true, "Ti", "A"},
        {"UTF-32 LE", u32le, "$|$", true, "T", "\xC3\xA9"},
        {"UTF-32 BE", u32be, "$|$", true, "T", "A"},
        {"Latin-1", "Caf\xE9$|$M\xFCller", "$|$", true, "Caf\xC3\xA9", "M\xC3\xBCller"},
        {"no separator", "Just a title\r\nnext", "$|$", true, "Just a title", ""},
        {"separator first", "$|$Artist", "$|$", true, "", "Artist"},
        {"empty separator", "Whole line", "", true, "", "Whole line"},
        {"spaces kept", " Title $|$ Artist ", "$|$", true, " Title ", " Artist "},
        {"first occurrence", "A - B - C", " - ", true, "A", "B - C"},
        {"empty file", "", "$|$", false, "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "meta.txt";
        WriteFile(path, c.bytes);
        wxString line;
        ASSERT_EQ(ReadFirstLineOfText(U(path), line), c.read) << c.name;
        if (!c.read)
            continue;
        // Both start with a text that no row expects, so a side that SplitMetaLine leaves
        // untouched fails the comparison, even where the expected value is empty.
        wxString artist = "x", title = "x";
        SplitMetaLine(line, U(c.separator), artist, title);
        EXPECT_EQ(title, U(c.title)) << c.name;
        EXPECT_EQ(artist, U(c.artist)) << c.name;
    }
    wxString line;
    // A missing file gives the same answer as an empty one: false, with no line to use.
    EXPECT_FALSE(ReadFirstLineOfText(U(dir / "none.txt"), line));
}

// Calls ReadTextFile itself so that each look at the file happens at a known point. The
// modification time decides whether the file is read, not its content.
TEST_F(MetaCollector, TextFileChangesStartTracksAndPipesAreSkipped)
{
    ForwardLog forwarded;
    forwarded.Join(1);
    // Without a catalogue lookup each track that starts gives one record, which makes the record
    // count a count of started tracks.
    collector->useItunes = false;
    collector->useFile = true;
    const std::string path = dir / "nowplaying.txt";
    collector->filepath = U(path);

    // A missing file must neither fail nor stop the collector from reading the file once it
    // appears.
    collector->ReadTextFile(); // nothing there yet
    WriteFile(path, "First$|$Band\n");
    // The time is set by hand because two writes close together could otherwise carry the same
    // time, or a different one when the test needs it unchanged.
    SetModified(path, 1000000);
    collector->ReadTextFile();
    ASSERT_TRUE(Shows("First"));
    EXPECT_EQ(collector->artistText->GetLabel(), "Band");
    ASSERT_EQ(forwarded.records.size(), 1u);

    // The same time again reads nothing; the same text saved again starts the track again.
    collector->ReadTextFile();
    YieldOnce();
    EXPECT_EQ(forwarded.records.size(), 1u);
    // Only the time moves, by one second; the content is the same, so the second record shows that
    // the text is not compared.
    SetModified(path, 1000001);
    collector->ReadTextFile();
    ASSERT_TRUE(RunUntil([&] { return forwarded.records.size() == 2; }));
    EXPECT_EQ(forwarded.records[1].second.title, "First");

    // A pipe at the path is looked at but never opened.
    const std::string fifo = dir / "fifo";
    // Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a collector that opened it would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    collector->filepath = U(fifo);
    collector->ReadTextFile();
    collector->ReadTextFile();
    YieldOnce();
    EXPECT_EQ(forwarded.records.size(), 2u);

    // Switched off: nothing is read.
    collector->filepath = U(path);
    collector->useFile = false;
    WriteFile(path, "Other$|$Band\n");
    // Text and time are both new, so the switch alone accounts for the title staying "First".
    SetModified(path, 1000002);
    collector->ReadTextFile();
    YieldOnce();
    EXPECT_EQ(collector->titleText->GetLabel(), "First");
}

TEST_F(MetaCollector, TheTimerPicksUpALineWrittenToTheFile)
{
    collector->useItunes = false;
    collector->useFile = true;
    const std::string path = dir / "nowplaying.txt";
    collector->filepath = U(path);
    // Timer events arrive only while the event loop runs, which happens inside Shows, so the line
    // is written before the first tick is handled. One tick after 500 ms is enough.
    collector->timer.Start(500);
    WriteFile(path, "Written$|$By another program\n");
    EXPECT_TRUE(Shows("Written"));
    EXPECT_EQ(collector->artistText->GetLabel(), "By another program");
}

TEST_F(MetaCollector, SettingsDialogChangesOnlyOnOk)
{
    struct Case {
        const char* name;
        int answer;
        bool changed;
    };
    // The settings are put back to the same start for both answers, so the second case does not
    // depend on what the first one left.
    for (const Case c : {Case{"cancelled", wxID_CANCEL, false}, Case{"confirmed", wxID_OK, true}}) {
        collector->useItunes = true;
        collector->useFile = false;
        collector->devider = "$|$";
        bool seen = false;
        // Queued before the button is pressed, because the dialog is modal and the press does not
        // return while it is open. The dialog's own event loop runs this function, which fills in
        // the controls and closes it.
        wxTheApp->CallAfter([&] {
            auto* dialog = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("dialog", collector));
            ASSERT_NE(dialog, nullptr);
            seen = dialog->GetTitle() == "Meta data collector settings";
            for (wxWindow* child : dialog->GetChildren()) {
                // Flipping each box turns the catalogue switch from true to false and the file
                // switch from false to true, so a single "changed" flag predicts both values.
                if (auto* check = dynamic_cast<wxCheckBox*>(child))
                    check->SetValue(!check->GetValue());
                if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                    text->SetValue(" - ");
            }
            dialog->EndModal(c.answer);
        });
        wxCommandEvent press(wxEVT_BUTTON, collector->settingsId);
        // Returns once the dialog has been closed, so the local variables captured by reference
        // above are still alive when the queued function uses them.
        collector->ProcessWindowEvent(press);
        EXPECT_TRUE(seen) << c.name;
        EXPECT_EQ(collector->useItunes, !c.changed) << c.name;
        EXPECT_EQ(collector->useFile, c.changed) << c.name;
        EXPECT_EQ(collector->devider, c.changed ? " - " : "$|$") << c.name;
    }
    // Another button of the module opens nothing.
    wxCommandEvent other(wxEVT_BUTTON, wxID_ANY);
    // Nothing is queued to close a dialog here, so one that opened by mistake would keep the test
    // waiting.
    collector->ProcessWindowEvent(other);
}

// Listeners are told in the order in which they first joined. Joining 2, 1, 2, 3 and then removing
// 3 leaves 2 and 1, so two records are expected, with listener 2 first.
TEST_F(MetaCollector, WithoutLookupTheRecordIsForwardedOnlyWhenTheEventIsDispatched)
{
    ForwardLog forwarded;
    collector->useItunes = false;
    // A listener that joins twice is told once; one that leaves without having joined changes nothing.
    forwarded.Join(2);
    forwarded.Join(1);
    forwarded.Join(2);
    forwarded.Join(3);
    forwarded.Leave(3);
    forwarded.Leave(3);
    collector->SetCurrentTrack("Artist", "Title");
    // The call has returned but the event loop has not run yet: a record here would mean that the
    // listeners were called directly from SetCurrentTrack.
    EXPECT_TRUE(forwarded.records.empty());
    ASSERT_TRUE(RunUntil([&] { return forwarded.records.size() == 2; }));
    EXPECT_EQ(forwarded.records[0].first, 2);
    EXPECT_EQ(forwarded.records[1].first, 1);
    EXPECT_EQ(forwarded.records[0].second.artist, "Artist");
    EXPECT_EQ(forwarded.records[0].second.title, "Title");
    EXPECT_EQ(forwarded.records[0].second.album, "");
    EXPECT_EQ(collector->titleText->GetLabel(), "Title");
    EXPECT_EQ(collector->artistText->GetLabel(), "Artist");
}

TEST_F(MetaCollector, TheLatestLookupWinsOverASlowFirstOne)
{
    // Declared before the server, which gets a pointer to it, so that it is destroyed after the
    // server.
    TestAuthority authority;
    CatalogueServer server(&authority);
    WriteJpeg(server.Path("cover.jpg"), 40, 20);
    const std::string cover = server.Address() + "/cover.jpg";
    server.SetRoutes({
        Reply("term=slow+", 200, SongReply("song", "\"itemParentName\":\"Slow Album\"")),
        Reply("term=fast+", 200,
              SongReply("song", "\"itemParentName\":\"Fast Album\",\"itemLinkUrl\":\"L\",\"artworkUrl100\":\"" +
                                    cover + "\"")),
        FileReply("/cover.jpg", server.Path("cover.jpg")),
    });
    std::vector<Route> routes;
    // The leading slash makes the key absolute, so it is found whatever path the shared
    // configuration object is currently set to.
    wxConfigBase::Get()->Write(wxString("/") + audio::kCatalogueAddressKey, U(server.Address()));
    audio::CatalogueTestSettings().caFile = U(authority.cert());
    audio::CatalogueTestSettings().retryPauseMs = 50;
    ForwardLog forwarded;
    forwarded.Join(1);

    // The slow reply is held back by the server; the second track's lookup waits for it to end.
    Route slow = Reply("term=slow+", 200, SongReply("song", "\"itemParentName\":\"Slow Album\""));
    // The delay of 1.5 seconds leaves ample time to start the second track while the first one's
    // request is still open.
    slow.delayMs = 1500;
    server.SetRoutes({slow,
                      Reply("term=fast+", 200,
                            SongReply("song", "\"itemParentName\":\"Fast Album\",\"itemLinkUrl\":\"L\","
                                              "\"artworkUrl100\":\"" + cover + "\"")),
                      FileReply("/cover.jpg", server.Path("cover.jpg"))});
    collector->SetCurrentTrack("slow", "One");
    EXPECT_EQ(collector->titleText->GetLabel(), "One"); // shown at once, before any lookup ends
    collector->SetCurrentTrack("fast", "Two");
    EXPECT_EQ(collector->titleText->GetLabel(), "Two");
    ASSERT_TRUE(RunUntil([&] { return collector->albumText->GetLabel() == "Fast Album"; }, std::chrono::seconds(20)));
    // Two tracks were started but one record came: the result for "slow" was not forwarded, since
    // "fast" had already replaced it.
    ASSERT_EQ(forwarded.records.size(), 1u);
    EXPECT_EQ(forwarded.records[0].second.link, "L");
    EXPECT_EQ(forwarded.records[0].second.cover.GetSize(), wxSize(40, 20));
    // Once the newest track's result has been taken over, no updater is current any more.
    EXPECT_EQ(collector->currentUpdater, nullptr);

    // The slow lookup ends later and is dropped.
    ASSERT_TRUE(RunUntil([&] { return collector->RunningLookups() == 0; }, std::chrono::seconds(20)));
    // RunningLookups can reach zero while an event is still queued, so the loop gets further turns
    // before the count is checked again.
    YieldOnce();
    YieldOnce();
    EXPECT_EQ(forwarded.records.size(), 1u);
    EXPECT_EQ(collector->albumText->GetLabel(), "Fast Album");
    EXPECT_EQ(collector->titleText->GetLabel(), "Two");
    // The requests are the search for "slow", the search for "fast" and the cover of "fast". The
    // reply for "slow" names no cover, so nothing more is fetched for it.
    EXPECT_EQ(server.Requests().size(), 3u);

    // The configuration and the catalogue's test settings are shared by the whole test process, so
    // later tests would otherwise ask this test's server after it is gone.
    wxConfigBase::Get()->DeleteEntry(wxString("/") + audio::kCatalogueAddressKey);
    audio::CatalogueTestSettings() = {};
}

// Tracks that start faster than the catalogue answers: one lookup at a time, and after the one under
// way only the newest track is looked up.
TEST_F(MetaCollector, AFloodOfTracksRunsOneLookupAtATimeAndTheNewestWins)
{
    TestAuthority authority;
    CatalogueServer server(&authority);
    // The pattern matches the start of every artist from a0 to a499, so one delayed route answers
    // whichever track is looked up.
    Route slow = Reply("term=a", 200, SongReply("song", "\"itemParentName\":\"Album\""));
    // The first answer comes after every track has started, on a slow machine too.
    slow.delayMs = int(testsupport::Scaled(std::chrono::milliseconds(300)).count());
    server.SetRoutes({slow});
    wxConfigBase::Get()->Write(wxString("/") + audio::kCatalogueAddressKey, U(server.Address()));
    audio::CatalogueTestSettings().caFile = U(authority.cert());
    audio::CatalogueTestSettings().retryPauseMs = 50;
    ForwardLog forwarded;
    forwarded.Join(1);

    constexpr int kTracks = 500;
    for (int i = 0; i < kTracks; ++i) {
        collector->SetCurrentTrack(wxString::Format("a%d", i), "T");
        // Events are let through after tracks 0, 50, 100 and so on up to 450, so that queued work
        // is also handled in the middle of the flood and not just after it.
        if (i % 50 == 0)
            YieldOnce();
    }
    EXPECT_EQ(collector->titleText->GetLabel(), "T");
    EXPECT_EQ(collector->artistText->GetLabel(), wxString::Format("a%d", kTracks - 1));
    // All three conditions are needed: a record alone does not show that no lookup is still
    // running, and an idle moment alone does not show that the newest track has been answered.
    ASSERT_TRUE(RunUntil(
        [&] { return !forwarded.records.empty() && collector->RunningLookups() == 0 && !collector->currentUpdater; },
        std::chrono::seconds(20)));
    ASSERT_EQ(forwarded.records.size(), 1u);
    EXPECT_EQ(forwarded.records[0].second.artist, wxString::Format("a%d", kTracks - 1));
    EXPECT_EQ(forwarded.records[0].second.album, "Album");
    // The first track's lookup, then the newest one's.
    const auto requests = server.Requests();
    // Two requests for 500 tracks: a0 was already under way, the 498 tracks after it were skipped,
    // and a499 was asked for when a0 had ended.
    ASSERT_EQ(requests.size(), 2u);
    // The space after the term is the one that ends the address in the request line, so the match
    // covers the whole term and not just its beginning.
    EXPECT_NE(requests[0][0].find("term=a0+T "), std::string::npos) << requests[0][0];
    EXPECT_NE(requests[1][0].find(wxString::Format("term=a%d+T ", kTracks - 1).ToStdString()), std::string::npos)
        << requests[1][0];

    wxConfigBase::Get()->DeleteEntry(wxString("/") + audio::kCatalogueAddressKey);
    audio::CatalogueTestSettings() = {};
}

TEST_F(MetaCollector, AWorkerOutlivingItsCollectorTouchesNothing)
{
    TestAuthority authority;
    CatalogueServer server(&authority);
    Route slow = Reply("term=late", 200, SongReply("song", "\"itemParentName\":\"Late\""));
    slow.delayMs = 500;
    server.SetRoutes({slow});
    wxConfigBase::Get()->Write(wxString("/") + audio::kCatalogueAddressKey, U(server.Address()));
    audio::CatalogueTestSettings().caFile = U(authority.cert());
    audio::CatalogueTestSettings().retryPauseMs = 50;
    ForwardLog forwarded;
    forwarded.Join(1);
    collector->SetCurrentTrack("late", "");
    // Waits until the server has the request; from then on the worker is waiting for the delayed
    // reply, and the collector can be deleted in the middle of a lookup.
    ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 1; }));
    // A window that is deleted takes itself out of its parent's child list, so the frame does not
    // delete it again in TearDown.
    delete collector;
    // A collector made in its place must not get the old one's result either.
    collector = new QuenbarModuleMetaCollector(frame, 2);
    const wxString album = collector->albumText->GetLabel();
    const wxString title = collector->titleText->GetLabel();
    // Lets events that were queued before the deletion run first, so that the count taken next is
    // a settled starting point.
    RunFor(std::chrono::milliseconds(50));
    const size_t before = forwarded.records.size();
    // The worker finishes against a collector that is gone; the process keeps running.
    ASSERT_TRUE(RunUntil(
        [&] {
            wxLog::FlushActive();
            return LogContains("Unable to download image");
        },
        std::chrono::seconds(20)));
    // A result posted around the time of the log message gets this long to arrive before the
    // checks below.
    RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(forwarded.records.size(), before) << "nothing forwarded for the collector that is gone";
    EXPECT_EQ(collector->albumText->GetLabel(), album);
    EXPECT_EQ(collector->titleText->GetLabel(), title);
    EXPECT_NE(collector->albumText->GetLabel(), "Late");
    wxConfigBase::Get()->DeleteEntry(wxString("/") + audio::kCatalogueAddressKey);
    audio::CatalogueTestSettings() = {};
}

TEST_F(MetaCollector, CoverIsShrunkToThePanelButNeverEnlarged)
{
    struct Case {
        const char* name;
        wxSize cover;
        wxSize panel;
        wxSize shown;
    };
    // The scale is the smaller of the two side ratios, and at most 1. For 400 by 200 in 100 by 100
    // it is 0.25, giving 100 by 50; for 100 by 300 in 200 by 60 it is 0.2, giving 20 by 60. The
    // last row depends on the one before it: its cover would shrink to 10 by 5, and the earlier 20
    // by 60 bitmap is expected to remain.
    const Case cases[] = {
        {"smaller than the panel", {20, 10}, {100, 100}, {20, 10}},
        {"wider", {400, 200}, {100, 100}, {100, 50}},
        {"taller", {100, 300}, {200, 60}, {20, 60}},
        {"panel too small: the bitmap stays", {400, 200}, {10, 100}, {20, 60}},
    };
    for (const Case& c : cases) {
        collector->coverPanel->SetSize(c.panel);
        // UpdateCover takes no arguments and works from the stored record and the panel's size, so
        // both are set before the call.
        collector->metaData.cover = wxImage(c.cover.GetWidth(), c.cover.GetHeight());
        collector->UpdateCover();
        EXPECT_EQ(collector->coverBitmap->GetBitmap().GetSize(), c.shown) << c.name;
    }
}

TEST_F(MetaCollector, SettingsRoundTripWithApostrophes)
{
    PellwickWXApp& app = wxGetApp();
    const wxString file = CreateEventsetFile(U(dir / "show"));
    app.m_eventsetDatabase.Open(file);
    collector->useFile = true;
    collector->useItunes = false;
    collector->filepath = "/tmp/it's here.txt";
    // An apostrophe ends a text literal in SQL. This value survives only if it reaches the
    // database as data and not as part of the statement.
    collector->devider = "' OR '1'='1";
    ASSERT_TRUE(collector->SaveSettings(false));

    // Ordering by rowid returns the rows as they were inserted, so the comparison also fixes the
    // order in which the settings are written.
    wxSQLite3ResultSet rows = app.m_eventsetDatabase.ExecuteQuery(
        "SELECT name, value FROM variables WHERE module='metacollector_1' ORDER BY rowid;");
    std::vector<std::pair<wxString, wxString>> stored;
    while (rows.NextRow())
        stored.push_back({rows.GetAsString(0), rows.GetAsString(1)});
    rows.Finalize();
    EXPECT_EQ(stored, (std::vector<std::pair<wxString, wxString>>{{"use_file", "1"},
                                                                   {"use_itunes", "0"},
                                                                   {"filepath", "/tmp/it's here.txt"},
                                                                   {"devider", "' OR '1'='1"}}));

    // The same number gives the same module name, so this second collector finds the rows that the
    // first one saved.
    auto* loaded = new QuenbarModuleMetaCollector(frame, 1);
    ASSERT_TRUE(loaded->LoadSettings());
    EXPECT_TRUE(loaded->useFile);
    EXPECT_FALSE(loaded->useItunes);
    EXPECT_EQ(loaded->filepath, "/tmp/it's here.txt");
    EXPECT_EQ(loaded->devider, "' OR '1'='1");
    EXPECT_EQ(loaded->titleText->GetLabel(), "Got no data yet.");
    EXPECT_EQ(loaded->artistText->GetLabel(), "");
    // The timer that looks at the text file is running after the settings are loaded, without a
    // separate call.
    EXPECT_TRUE(loaded->timer.IsRunning());

    // With true, SaveSettings leaves no rows of this module behind, whereas false above stored
    // them.
    ASSERT_TRUE(loaded->SaveSettings(true));
    EXPECT_EQ(app.m_eventsetDatabase.ExecuteScalar("SELECT COUNT(*) FROM variables WHERE module='metacollector_1';"),
              0);
    delete loaded;
    app.m_eventsetDatabase.Close();
}

TEST_F(MetaCollector, ATaggedTrackPlayedOnABusIsShownButNotOnThePreviewBus)
{
    PellwickWXApp& app = wxGetApp();
    // Replaces the audio message box with one that does nothing, so that an error message cannot
    // wait for somebody to press a button.
    SetAudioMessageBox([](const wxString&, const wxString&, long) {});
    ASSERT_TRUE(app.InitBass());
    auto* output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = 48000;
    ASSERT_TRUE(output->Init(config, true));
    auto* bus = new outputVirtual("bus");
    auto* preview = new outputVirtual("Editor");
    app.m_previewBus = preview;
    collector->useItunes = false;
    // The fixture never adds the collector to this list, so its presence shows that it joined by
    // itself.
    ASSERT_TRUE(app.trackListeners.Contains(collector));

    const std::string file = dir / "tagged.wav";
    WriteToneWav(dir / "plain.wav");
    WriteWav(file, std::vector<float>(48000, 0.1f), 48000, false, WavTags{"Song Title", "The Artist"});
    {
        // The inner block ends the players' lives before the buses they were given are deleted
        // below.
        bassplayer onPreview(frame, preview);
        ASSERT_TRUE(onPreview.LoadFile(U(file), "x", false, false, false, 0, 0));
        ASSERT_TRUE(onPreview.Play(0));
        bassplayer onBus(frame, bus);
        ASSERT_TRUE(onBus.LoadFile(U(file), "x", false, false, false, 0, 0));
        // The label is set after the preview has started and before the loop runs, so a track
        // event queued by the preview would overwrite it during the yield.
        collector->titleText->SetLabel("before");
        YieldOnce();
        EXPECT_EQ(collector->titleText->GetLabel(), "before");
        ASSERT_TRUE(onBus.Play(0));
        EXPECT_TRUE(Shows("Song Title"));
        EXPECT_EQ(collector->artistText->GetLabel(), "The Artist");
        onBus.Stop(0);
        onPreview.Stop(0);
    }
    // The application's pointers are cleared before the objects they refer to are deleted, here
    // for the preview bus and below for the hardware output.
    app.m_previewBus = nullptr;
    delete preview;
    delete bus;
    app.m_hardwareOutputs.clear();
    delete output;
}
