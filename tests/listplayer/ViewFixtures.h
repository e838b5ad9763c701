#pragma once

// The windows the view and display tests share: two list players' views side by side with stand-in
// owners, and a waveform display over a real player on a bus to a dummy output.
#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "GuiTestSupport.h"
#include "ListplayerTestSupport.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "widgets/AudioDisplay.h"
#include "listplayer/PlaylistCtrl.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace listtest {

// Holds a playlist and the two tracks a list player marks; records what it is asked to add.
class StandInPlayer : public wxPanel, public qbrPlaylistOwner {
public:
    // The list gets this panel twice: as its parent window, which deletes it, and as the owner it
    // asks for playlist and tracks. At that moment the playlist is still null.
    explicit StandInPlayer(wxWindow *parent) : wxPanel(parent)
    {
        list = new playlistCtrl(this, this);
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        SetSizer(sizer);
    }
    qbrPlaylist *GetCurrentPlaylist() const override { return playlist; }
    qbrAudioTrack *GetCurrentTrack() const override { return current; }
    qbrAudioTrack *GetNextTrack() const override { return next; }
    // Only records the request. The playlist stays as it is, so a test checks `added` and not the
    // tracks.
    void AddFiles(const wxArrayString &files, int row) override { added.emplace_back(files, row); }

    playlistCtrl *list;
    // Borrowed: the application's list holds the playlist and the fixture's destructor deletes it.
    qbrPlaylist *playlist = nullptr;
    qbrAudioTrack *current = nullptr;
    qbrAudioTrack *next = nullptr;
    std::vector<std::pair<wxArrayString, int>> added;
};

class PlaylistView : public ::testing::Test {
protected:
    // The owners get their playlists before the frame is shown, and the refresh makes the lists
    // pick them up. The short run of the event loop at the end lets showing and layout take
    // effect, so that row positions can be asked for.
    PlaylistView()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "playlists", wxPoint(0, 0), wxSize(640, 360));
        auto *sizer = new wxBoxSizer(wxHORIZONTAL);
        a = new StandInPlayer(frame);
        b = new StandInPlayer(frame);
        sizer->Add(a, 1, wxEXPAND);
        sizer->Add(b, 1, wxEXPAND);
        frame->SetSizer(sizer);
        a->playlist = Playlist("A", 5);
        b->playlist = Playlist("B", 0);
        frame->Show();
        frame->Layout();
        Refresh();
        guitest::RunFor(std::chrono::milliseconds(50));
    }
    // Destroying a frame only schedules its deletion, so the loop runs once to let the views go
    // before the playlists they read.
    ~PlaylistView() override
    {
        frame->Destroy();
        guitest::YieldOnce();
        wxGetApp().dragList.clear();
        std::vector<qbrPlaylist *> &playlists = wxGetApp().GetPlaylists();
        // Deletes whatever the application holds by now, including playlists a test added itself.
        // A test that deletes one must also take it out of this list.
        for (qbrPlaylist *playlist : playlists)
            delete playlist;
        playlists.clear();
    }

    // A playlist of the application with tracks "1" .. "n" (CD tracks: nothing to open).
    static qbrPlaylist *Playlist(const wxString &name, int tracks)
    {
        auto *playlist = new qbrPlaylist;
        playlist->name = name;
        // The third value differs for each track, 65 for track 1 and 125 for track 2, so tracks
        // can be told apart by more than their text. With 0 tracks the loop is skipped and the
        // playlist stays empty.
        for (int i = 1; i <= tracks; ++i)
            playlist->tracks.push_back(new qbrAudioTrack(-1, i, 60.0 * i + 5, wxString::Format("%d", i)));
        wxGetApp().GetPlaylists().push_back(playlist);
        return playlist;
    }
    // What the real list player does when the application refreshes the views of a playlist.
    void Refresh()
    {
        a->list->RefreshList(true);
        b->list->RefreshList(true);
    }
    static std::vector<wxString> Order(const qbrPlaylist *playlist) { return Descriptions(playlist->tracks); }
    // The middle of the row in the list's client coordinates: a row at (0, 20) of 300 x 24 gives
    // (150, 32). Callers that need a screen position convert it. A row that does not exist fails
    // the test, but the call still returns a point.
    static wxPoint PointOfRow(playlistCtrl *list, long row)
    {
        wxRect rect;
        EXPECT_TRUE(list->GetItemRect(row, rect)) << row;
        return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
    }
    // The cast is not checked at run time, so the list must carry a drop target of exactly this
    // kind.
    static qbrPlaylistCtrlDropTarget *Target(playlistCtrl *list)
    {
        return static_cast<qbrPlaylistCtrlDropTarget *>(list->GetDropTarget());
    }
    static void Select(playlistCtrl *list, std::initializer_list<long> rows)
    {
        // Row -1 stands for all rows: the old selection is dropped first, so just the given rows
        // end up selected, and an empty `rows` selects nothing.
        list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        for (long row : rows)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // Goes by the rows the list shows, not by the tracks, so an extra row such as the drop hint is
    // part of the result.
    static std::vector<wxString> Column(playlistCtrl *list, long column)
    {
        std::vector<wxString> texts;
        for (long row = 0; row < list->GetItemCount(); ++row)
            texts.push_back(list->GetItemText(row, int(column)));
        return texts;
    }

    // The frame owns both panels, and they go with it; tests must not delete them.
    wxFrame *frame;
    StandInPlayer *a;
    StandInPlayer *b;
};

constexpr int kRate = 44100;

class WaveformDisplay : public ::testing::Test {
protected:
    // The order matters: the bus is connected by an index into the application's outputs, so the
    // output has to be in that list first. Failures are reported with EXPECT because ASSERT
    // returns from the function, which a constructor does not allow.
    WaveformDisplay()
    {
        EnsureAudio();
        PellwickWXApp &app = wxGetApp();
        output = new qbrAudioOutput("Dummy");
        app.m_hardwareOutputs.push_back(output);
        mixerChannelConfig config;
        config.driver = "dummy";
        config.uuid = "dummy";
        config.caption = "Dummy";
        config.samplerate = kRate;
        EXPECT_TRUE(output->Init(config, true));
        bus = new outputVirtual("bus");
        // The output was just appended, so its index is the last one: 0 if the list was empty
        // before.
        EXPECT_TRUE(bus->ConnectOutput(unsigned(app.m_hardwareOutputs.size() - 1)));

        frame = new wxFrame(nullptr, wxID_ANY, "waveform", wxPoint(0, 0), wxSize(420, 100));
        display = new audioDisplay(frame, -1, wxDefaultPosition, wxSize(-1, 100));
        inner = display->GetDisplay();
        frame->Show();
        guitest::RunFor(std::chrono::milliseconds(50));
    }
    // Users go before what they use: windows, player, bus, output. A test may destroy the frame
    // itself if it then sets `frame` to null.
    ~WaveformDisplay() override
    {
        if (frame)
            frame->Destroy();
        guitest::YieldOnce();
        player.reset();
        PellwickWXApp &app = wxGetApp();
        delete bus;
        // Found by value, not by index, so outputs a test added or removed around it do not
        // matter.
        app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                    app.m_hardwareOutputs.end());
        delete output;
    }

    // A tone whose loudness grows from silence to full scale over `seconds`.
    void LoadSwell(double seconds = 4.0)
    {
        // With the default 4 seconds this is 176400 frames, stored as 352800 interleaved samples.
        const size_t frames = size_t(seconds * kRate);
        std::vector<float> samples(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            // The first factor rises linearly from 0: at frame 88200 of 176400 the peaks of the
            // 220 Hz tone reach about 0.5.
            const float v = float(double(i) / double(frames) * std::sin(2.0 * M_PI * 220.0 * double(i) / kRate));
            samples[2 * i] = v;
            // The second channel is inverted and half as loud, so a mix-up of the channels shows.
            samples[2 * i + 1] = -v * 0.5f;
        }
        testsupport::WriteWav(dir / "swell.wav", samples, kRate);
        player = std::make_unique<bassplayer>(frame, bus);
        ASSERT_TRUE(player->Load(W(dir / "swell.wav"), "swell", false, false, true, 0, 0));
        // The levels are filled in while the event loop runs. An empty list means they have not
        // begun, and a last entry of -1 that the end is not reached yet.
        ASSERT_TRUE(guitest::RunUntil(
            [this] {
                const auto levels = player->GetVolumeData();
                return !levels.empty() && levels.back().first != -1;
            },
            std::chrono::seconds(20)));
    }
    // In the unit the player's position and cue setters take, so fractions of it can be passed to
    // them.
    int64_t Length() const { return int64_t(player->GetPositionAndLength().second); }
    int Width() const { return inner->GetClientSize().x; }
    int Height() const { return inner->GetClientSize().y; }
    // The handlers have run when this returns, as the event does not go through the queue. The
    // real pointer stays where it is.
    void Mouse(wxEventType type, int x, int y)
    {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.SetEventObject(inner);
        inner->GetEventHandler()->ProcessEvent(event);
    }
    // Presses at x (after hovering there), moves to each of `path` and releases at the last point.
    void Drag(int x, int y, std::initializer_list<int> path, bool release = true)
    {
        // Come from a point near nothing, as a real pointer does, so no older hover flag stays set.
        int away = 0;
        // Takes the first x more than one pixel from all three lines: with the cursor at 0, the
        // start at 1 and the end at 50 that is 3.
        while (std::abs(away - inner->GetCursorX()) <= 1 || std::abs(away - inner->GetStartX()) <= 1 ||
               std::abs(away - inner->GetEndX()) <= 1)
            ++away;
        Mouse(wxEVT_MOTION, away, y);
        Mouse(wxEVT_MOTION, x, y);
        Mouse(wxEVT_LEFT_DOWN, x, y);
        int last = x;
        for (int to : path) {
            Mouse(wxEVT_MOTION, to, y);
            last = to;
        }
        // Without the release the drag stays open, so a test can look at the state in the middle
        // of it.
        if (release)
            Mouse(wxEVT_LEFT_UP, last, y);
    }
    // A resume index of -1 means that no part of the waveform is left to draw.
    bool WaitComplete()
    {
        return guitest::RunUntil([this] { return inner->GetResumeIndex() == -1; }, std::chrono::seconds(20));
    }
    wxImage Picture() const { return inner->GetPicture().ConvertToImage(); }

    testsupport::TempDir dir;
    qbrAudioOutput *output = nullptr;
    outputVirtual *bus = nullptr;
    std::unique_ptr<bassplayer> player;
    wxFrame *frame;
    audioDisplay *display;
    audioDisplayDisplay *inner;
};

// Compares exactly, without tolerance; the point must lie inside the image.
inline bool SameColour(const wxImage &image, int x, int y, const wxColour &colour)
{
    return image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
           image.GetBlue(x, y) == colour.Blue();
}

} // namespace listtest
