// Stop-all on real players sounding through a bus into a dummy output pulled by hand.
#include "PlayerFixture.h"

#include "app/QuenbarApp.h"

#include <algorithm>

using namespace playertest;

namespace {

// Checks stopping all sounds at once on three players that sound through one bus, with the output
// pulled by hand so that time passes only when a test asks for it. The fixture starts players 0, 1
// and 2 in that order and then forgets the events so far. Each test calls StopAllSounds and
// compares the recorded "stop" events, whose order is the reverse of starting. With a fade the
// audio must be pulled and the posted events run before a stop is seen.
constexpr size_t kMs = kRate / 1000; // frames per millisecond

class StopAll : public PlaybackTest {
protected:
    void SetUp() override
    {
        // The tone is far longer than the 260 ms the longest test pulls, so a player that stops
        // has been stopped and did not reach its end.
        WriteWav(File("tone.wav"), Tone(2 * kRate, 0.2f), kRate);
        for (int i = 0; i < 3; ++i) {
            players.push_back(NewPlayer(bus));
            ASSERT_TRUE(players.back()->LoadFile(File("tone.wav"), "tone", false, false, false, 0, 0));
        }
        // Started in order: the last one is the most recent.
        for (auto& player : players)
            ASSERT_TRUE(player->Play(0));
        Hear(10 * kMs);
        // Drops what loading and starting may have sent, so a test sees its own events alone.
        m_events.kinds.clear();
        m_events.objects.clear();
    }

    // Turns player numbers into the object pointers that recorded events carry. The order given is
    // kept, since the tests compare it with the order of the events.
    std::vector<wxObject*> Players(std::initializer_list<int> indices) const
    {
        std::vector<wxObject*> result;
        for (int i : indices)
            result.push_back(players[i].get());
        return result;
    }

    // A reference to the application's live list, so each call sees its present state.
    static const std::vector<bassplayer*>& Playing() { return wxGetApp().playingPlayers; }

    std::vector<std::unique_ptr<bassplayer>> players;
};

} // namespace

TEST_F(StopAll, ForceDecidesWhetherProtectedPlayersStop)
{
    struct Case {
        const char* name;
        bool force;
        std::vector<wxObject*> stopped; // in the order of their "stop" events
        size_t stillPlaying;
    };
    players[1]->canBeStopped = false;
    // The second case continues from the first: players 2 and 0 are already stopped, so force has
    // just player 1 left to stop.
    const Case cases[] = {
        {"without force the protected one plays on", false, Players({2, 0}), 1},
        {"with force every player stops", true, Players({1}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.objects.clear();
        EXPECT_TRUE(wxGetApp().StopAllSounds(c.force, 0));
        // Fade 0 stops within the call: most recently started first.
        EXPECT_EQ(m_events.objects, c.stopped);
        EXPECT_EQ(Playing().size(), c.stillPlaying);
    }
    // Force overrides the protection for this call and does not clear it.
    EXPECT_TRUE(players[1]->canBeStopped == false);
    for (auto& player : players)
        EXPECT_FALSE(player->IsPlaying());
    const auto silent = Hear(100);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(StopAll, StopsWithTheFadeTime)
{
    ASSERT_TRUE(wxGetApp().StopAllSounds(true, 200));
    // Fading out: still sounding, no event yet.
    for (auto& player : players) {
        EXPECT_TRUE(player->IsPlaying());
        EXPECT_TRUE(player->IsStopping());
    }
    EXPECT_TRUE(m_events.kinds.empty());

    // 250 ms is longer than the 200 ms fade, so all three players reach the end of theirs.
    Hear(250 * kMs);
    for (auto& player : players)
        RunPosted();
    EXPECT_EQ(m_events.kinds, (std::vector<std::string>{"stop", "stop", "stop"}));
    EXPECT_TRUE(Playing().empty());
}

TEST_F(StopAll, StopHandlerMayDeleteOtherPlayers)
{
    // The holder of the newest player deletes the two older ones when it hears "stop".
    m_events.onEvent = [this](const wxCommandEvent& event) {
        if (event.GetEventObject() == players[2].get()) {
            players[0].reset();
            players[1].reset();
        }
    };
    EXPECT_TRUE(wxGetApp().StopAllSounds(true, 0));
    EXPECT_EQ(m_events.objects, Players({2}));
    EXPECT_TRUE(Playing().empty());
}

TEST_F(StopAll, StopHandlerMayDeleteTheStoppedPlayer)
{
    std::vector<wxObject*> stopped;
    // Here each player is destroyed during its own event. The address is recorded before that and
    // is afterwards compared, not followed.
    m_events.onEvent = [&](const wxCommandEvent& event) {
        stopped.push_back(event.GetEventObject());
        for (auto& player : players) {
            if (player.get() == event.GetEventObject())
                player.reset();
        }
    };
    // Worked out before the call, because the handler empties the pointers that Players() reads.
    const std::vector<wxObject*> expected = Players({2, 1, 0});
    EXPECT_TRUE(wxGetApp().StopAllSounds(false, 0));
    EXPECT_EQ(stopped, expected);
    EXPECT_TRUE(Playing().empty());
}
