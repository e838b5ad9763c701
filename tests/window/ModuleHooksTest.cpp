// How the application reaches modules without knowing their kinds: the hooks of the module base, walked
// in registry order, and the listener lists that modules join for their life.
#include "audio/BassPlayer.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/ModuleListeners.h"
#include "audio/AudioTrack.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "remote/oscpkt.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using guitest::RecordingModule;

namespace {

using Log = std::vector<std::string>;

// Writes every hook the application calls into a shared log, as "<hook> <module key>".
class HookedModule : public RecordingModule {
public:
    HookedModule(wxWindow* parent, const wxString& type, int instance, Log& log)
        : RecordingModule(parent, type, instance), m_log(log)
    {
    }

    // The prefix comes from the application and the key from the module, so one message shows
    // which module was given which address. The message is built in place at the end of the shared
    // batch, after those of earlier modules.
    void AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const override
    {
        messages.emplace_back();
        messages.back().Init((prefix + "/key").utf8_string()).PushString(GetKey().utf8_string());
    }
    void StopOwnSounds(int fadeTime) override { Note("own", fadeTime); }
    // Answers true only for the player stored in claimed. With claimed left null a real player is
    // passed on, and the log shows which module was asked and what it answered.
    bool StopPlayerForStopAll(bassplayer* player, int fadeTime) override
    {
        const bool mine = player == claimed;
        Note(mine ? "claims" : "passes", fadeTime);
        return mine;
    }
    void OnChannelsChanged() override { Note("channels"); }
    void OnOutputsChanged() override { Note("outputs"); }
    void OnPlaylistsChanged() override { Note("playlists"); }
    void OnPlaylistChanged(qbrPlaylist*) override { Note("playlist"); }
    void OnPlaylistDeleted(qbrPlaylist* playlist) override { Note("deleted " + playlist->name.utf8_string()); }
    void ForgetTracks(const std::vector<qbrAudioTrack*>& tracks) override { Note("forget", int(tracks.size())); }
    void OnNoteTextChanged(const wxString& title) override { Note("note " + title.utf8_string()); }
    void OnNotesChanged() override { Note("notes"); }

    bassplayer* claimed = nullptr;

private:
    // A negative value means the hook has no number to report, so a fade time or count of 0 would
    // still be written. Note("own", 40) on radio_1 gives "own radio_1 40", Note("notes") gives
    // "notes radio_1".
    void Note(const std::string& hook, int value = -1) const
    {
        m_log.push_back(hook + " " + GetKey().utf8_string() + (value < 0 ? "" : " " + std::to_string(value)));
    }
    // A reference to the fixture's log, shared by its modules so that the order of calls across
    // modules can be compared. The log has to outlive them.
    Log& m_log;
};

class ModuleHooks : public ::testing::Test {
protected:
    void SetUp() override { m_frame = guitest::MakeMainWindow(); }
    void TearDown() override { guitest::DestroyMainWindow(m_frame); }

    // The module becomes a child of the module panel, which owns it as wxWidgets parents own their
    // children, so tests do not delete it. The order of the calls to Make is the registry order
    // the tests expect.
    HookedModule* Make(const wxString& type, int instance)
    {
        return new HookedModule(m_frame->modulePanel, type, instance, log);
    }

    PellwickWXframeMain* m_frame = nullptr;
    PellwickWXApp& app = wxGetApp();
    Log log;
    // Answers yes and shows nothing, so a question or message raised by the application cannot
    // block the test.
    struct : qbrUserPrompt {
        void Tell(const wxString&, const wxString&, long) override {}
        bool AskYesNo(const wxString&, const wxString&, long) override { return true; }
    } silent;
};

} // namespace

// The number in the address is the position among modules of the same type, counted from 1, and
// not the instance. pplayer_7 is made first and gets /pplayer_1, while pplayer_2 is made later and
// gets /pplayer_2; the talkover between them has a count of its own.
TEST_F(ModuleHooks, FeedbackComesInRegistryOrderNumberedAmongModulesOfTheSameType)
{
    Make("pplayer", 7);
    Make("talkover", 3);
    new RecordingModule(m_frame->modulePanel, "clock", 1); // adds nothing of its own
    Make("pplayer", 2);
    std::vector<std::pair<std::string, std::string>> batch;
    for (const OSCMessage& message : app.BuildOSCFeedback()) {
        // An argument is given as offset and size into the message's storage, so the bytes are
        // copied from there.
        const auto [offset, size] = message.Arguments().at(0);
        std::string key(message.Storage().data() + offset, size);
        // OSC pads strings with zero bytes to a multiple of four, so the nine characters of
        // "pplayer_7" take twelve bytes. Cutting after the last non-zero byte leaves the bare key.
        key.erase(key.find_last_not_of('\0') + 1);
        batch.emplace_back(message.Address(), key);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/pplayer_1/key", "pplayer_7"}, {"/talkover_1/key", "talkover_3"}, {"/pplayer_2/key", "pplayer_2"}};
    EXPECT_EQ(batch, expected);
}

// The expected logs show two passes: first the own sounds of each module in registry order, then
// the players from the back of the list. A player is offered to the module that is its parent and
// not to the others, which is why radio_2 logs no answer.
TEST_F(ModuleHooks, StopAllStopsModuleSoundsFirstThenPlayersFromTheLastStarted)
{
    HookedModule* radio = Make("radio", 1);
    HookedModule* list = Make("pplayer", 1);
    Make("radio", 2);
    // Players that never load: stop-all only walks them, from the last entry to the first.
    auto first = std::make_unique<bassplayer>(list, nullptr);
    // Its parent is the frame and not a module, so no hook is logged for it and the walk has to go
    // on to the next player.
    auto strange = std::make_unique<bassplayer>(m_frame, nullptr);
    auto last = std::make_unique<bassplayer>(radio, nullptr);
    list->claimed = first.get();
    struct Case {
        const char* name;
        bool force;
        Log expected;
    };
    const Case cases[] = {
        {"with force",
         true,
         {"own radio_1 40", "own pplayer_1 40", "own radio_2 40", "passes radio_1 40", "claims pplayer_1 40"}},
        {"without force the protected last one is skipped",
         false,
         {"own radio_1 40", "own pplayer_1 40", "own radio_2 40", "claims pplayer_1 40"}},
    };
    // Only force reaches this player. With it radio_1 is asked and passes; without it the walk
    // goes straight on and radio_1 logs nothing after its own sounds.
    last->canBeStopped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        app.playingPlayers = {first.get(), strange.get(), last.get()};
        EXPECT_TRUE(app.StopAllSounds(c.force, 40));
        EXPECT_EQ(log, c.expected);
    }
    // The application outlives the test and its list holds plain pointers, so they must go before
    // the unique_ptrs delete the players.
    app.playingPlayers.clear();
}

// Needs two full passes over the registry. A single loop calling both hooks per module would log
// "outputs fader_1" before "channels caster_1" and fail.
TEST_F(ModuleHooks, ChannelListsAreRefilledByEveryModuleBeforeAnyOutputList)
{
    Make("fader", 1);
    Make("caster", 1);
    Make("fader", 2);
    app.RefillChannelChoices();
    const Log expected = {"channels fader_1",  "channels caster_1", "channels fader_2",
                          "outputs fader_1",   "outputs caster_1",  "outputs fader_2"};
    EXPECT_EQ(log, expected);
}

// Each change is run on an emptied log, so the expected entries come from that one call. The null
// tracks in the third case are enough because the hook logs only how many it was given, here 2.
TEST_F(ModuleHooks, PlaylistAndNoteChangesReachEveryModuleInOrder)
{
    Make("pplayer", 1);
    Make("notepad", 1);
    struct Case {
        const char* name;
        std::function<void()> change;
        Log expected;
    };
    qbrPlaylist playlist;
    const Case cases[] = {
        {"the list of playlists", [&] { app.UpdatePlaylistPlayers(); }, {"playlists pplayer_1", "playlists notepad_1"}},
        {"one playlist", [&] { app.RefreshPlaylistPlayers(&playlist); }, {"playlist pplayer_1", "playlist notepad_1"}},
        {"tracks that go", [&] { app.ForgetTracks({nullptr, nullptr}); }, {"forget pplayer_1 2", "forget notepad_1 2"}},
        {"the notes", [&] { app.RefreshNotepads(); }, {"notes pplayer_1", "notes notepad_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.change();
        EXPECT_EQ(log, c.expected);
    }
    // The text of a note that does not exist tells nobody.
    log.clear();
    EXPECT_FALSE(app.SetNoteText("Cues", "Intro at 8"));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(app.CreateNote("Cues"));
    // Drops whatever creating the note has logged, so the check below covers the text change
    // alone.
    log.clear();
    EXPECT_TRUE(app.SetNoteText("Cues", "Intro at 8"));
    EXPECT_EQ(log, (Log{"note Cues pplayer_1", "note Cues notepad_1"}));
    app.GetShowLists().Clear();
}

// Two rounds are expected: both modules forget the tracks, then both hear of the deletion. The
// second hook reads the playlist's name, so the object must still exist at that point.
TEST_F(ModuleHooks, ADeletedPlaylistsTracksAreForgottenByEveryModuleBeforeItIsGone)
{
    Make("pplayer", 1);
    Make("pplayer", 2);
    auto* kept = new qbrPlaylist;
    auto* gone = new qbrPlaylist;
    gone->name = "Gone";
    // One null entry makes the count in the forget hook 1 without a real track.
    gone->tracks.push_back(nullptr);
    app.GetPlaylists() = {kept, gone};
    app.DeletePlaylist(gone);
    EXPECT_EQ(log, (Log{"forget pplayer_1 1", "forget pplayer_2 1", "deleted Gone pplayer_1", "deleted Gone pplayer_2"}));
    EXPECT_EQ(app.GetPlaylists(), std::vector<qbrPlaylist*>{kept});
    // The last playlist stays, and nobody is told.
    log.clear();
    // Set for this call only and taken back at once, because the prompt object dies with the
    // fixture while the application lives on.
    app.userPrompt = &silent;
    app.DeletePlaylist(kept);
    app.userPrompt = nullptr;
    EXPECT_TRUE(log.empty());
    app.GetShowLists().Clear();
}

namespace {

struct TrackLog : qbrTrackListener {
    TrackLog(Log& log, std::string name) : log(log), name(std::move(name)) {}
    void OnTrackStarted(const wxString& artist, const wxString& title) override
    {
        log.push_back(name + " " + artist.utf8_string() + " - " + title.utf8_string());
        // Takes another listener off the list in the middle of an announcement, so the list is
        // changed while it is being walked.
        if (leaver)
            wxGetApp().trackListeners.Remove(leaver);
    }
    Log& log;
    std::string name;
    qbrTrackListener* leaver = nullptr; // told to leave by this one
};

} // namespace

TEST_F(ModuleHooks, ListenersAreToldInJoiningOrderOnceEachAndNotAfterLeaving)
{
    TrackLog a(log, "a"), b(log, "b"), c(log, "c");
    auto& listeners = app.trackListeners;
    // Joined as b, a, c so that the expected order can only come from joining and not from the
    // names. The null removal further down must change nothing.
    listeners.Add(&b);
    listeners.Add(&a);
    listeners.Add(&b); // joining twice is joining once
    listeners.Add(&c);
    listeners.Remove(nullptr);
    app.AnnounceTrack("Artist", "Song");
    EXPECT_EQ(log, (Log{"b Artist - Song", "a Artist - Song", "c Artist - Song"}));

    // One that leaves while the others are told is not told any more.
    log.clear();
    // c stands after a in the list, so a removes it before its turn comes. An announcement that
    // walked a plain copy of the list would still tell c.
    a.leaver = &c;
    app.AnnounceTrack("Artist", "Next");
    EXPECT_EQ(log, (Log{"b Artist - Next", "a Artist - Next"}));
    EXPECT_EQ(listeners.Members(), (std::vector<qbrTrackListener*>{&b, &a}));
    // The list keeps plain pointers to these local objects, so they have to leave before the test
    // returns.
    listeners.Remove(&a);
    listeners.Remove(&b);
    EXPECT_TRUE(listeners.Members().empty());
}
