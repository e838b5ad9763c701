// The list player's playback: preload search, advance with crossfade, pause and resume, playlist
// switching, the 60 ms tick, player notifications, remote commands and OSC feedback.
#include "listplayer/PlaylistPlayer.h"

#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "midi/MidiTrigger.h"
#include "remote/oscpkt.h"
#include "widgets/LabelWrapper.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Playback moves along a chain of two players: Next() makes the preloaded player the current one,
// starts it, and has PrepareNext() search for its successor. Commands, the timer's crossfade check
// and a track's "end" all arrive at Next(). In mode 1 the search settles only nextTrack, and
// Next() loads the player itself. Players report back through OnPlayerEvent(), which deletes those
// that stopped or ended, so code that calls Stop() on a player leaves the deletion to that
// handler. ForgetTracks() has to run before tracks leave a playlist and RefreshPlaylist() after,
// as the second redoes a preload the first has dropped.
bool Acts(const qbrModuleCommand& command)
{
    return command.intValue == 1 || command.flag || command.floatValue == 1.0f;
}

bool Ticked(const wxCheckBox* box)
{
    return box && box->GetValue();
}

} // namespace

// False tells the caller that this module did not take the player. Going through "pauseplay" keeps
// the button's label and state in step with the pause.
bool QuenbarModulePlaylistPlayer::StopPlayerForStopAll(bassplayer* player, int fadeTime)
{
    if (!player || player != currentPlayer)
        return false;
    qbrModuleCommand command;
    command.command = "pauseplay";
    command.flag = true;
    // A fadeTime above 1 is used as it is; 0 or 1 ends up as crossfadeMs, because flag is set.
    command.intValue = fadeTime;
    command.floatValue = 0.0f;
    HandleCommand(command);
    return true;
}

void QuenbarModulePlaylistPlayer::OnPlaylistsChanged()
{
    const int selection = UpdatePlaylistChoice();
    if (playlistChoice)
        playlistChoice->SetSelection(selection);
    RefreshPlaylist();
}

void QuenbarModulePlaylistPlayer::OnPlaylistChanged(qbrPlaylist* playlist)
{
    if (currentPlaylist == playlist)
        RefreshPlaylist();
}

// The playlist object must still exist during this call, since UpdatePlaylistChoice() reads
// currentPlaylist->name even when that is the playlist going away.
void QuenbarModulePlaylistPlayer::OnPlaylistDeleted(qbrPlaylist* playlist)
{
    const int selection = UpdatePlaylistChoice();
    if (playlistChoice)
        playlistChoice->SetSelection(selection);
    // The empty name selects index 0, the same row UpdatePlaylistChoice() returns when it finds no
    // matching name, so chooser and track list agree.
    if (currentPlaylist == playlist)
        SwitchPlaylistByName(wxString());
    else
        RefreshPlaylist();
}

void QuenbarModulePlaylistPlayer::HandleCommand(qbrModuleCommand command)
{
    if (command.command == "next") {
        if (Acts(command))
            Next();
    } else if (command.command == "stop") {
        if (Acts(command))
            Stop();
    } else if (command.command == "pauseplay") {
        // intValue serves both as a switch and as a time: 500 fades over 500 ms, while 1 means
        // "on" and takes crossfadeMs. With 0, flag or floatValue has to ask for the action.
        int fade;
        if (command.intValue > 1)
            fade = command.intValue;
        else if (command.intValue == 1 || command.flag || command.floatValue == 1.0f)
            fade = crossfadeMs;
        else
            return;
        if (!currentPlayer)
            return;
        // The button stays disabled while the pause fades. The "pause" event in OnPlayerEvent()
        // enables it again with the continue label.
        if (currentPlayer->IsPlaying()) {
            if (pausePlayButton) {
                pausePlayButton->SetLabel(PassText(wxString(_("Pausing")) + " ..."));
                pausePlayButton->Disable();
            }
            currentPlayer->Pause(fade);
        } else {
            currentPlayer->Play(fade);
            SetPausePlayButton(pauseLabel, pauseTip);
            if (pausePlayButton)
                pausePlayButton->Enable();
        }
    } else if (command.command == "switchplaylist") {
        // This command looks at textValue alone, not at the values Acts() tests. SwitchPlaylist()
        // leaves the chooser untouched, so its selection is set here.
        SwitchPlaylist(LeadingInteger(command.textValue));
        const int selection = UpdatePlaylistChoice();
        if (playlistChoice)
            playlistChoice->SetSelection(selection);
    }
}

// A paused player is left as it is and can still be resumed.
void QuenbarModulePlaylistPlayer::Stop()
{
    if (currentPlayer && currentPlayer->IsPlaying())
        currentPlayer->Stop(crossfadeMs);
}

// On false, nextTrack, the marked row and the old preload are unchanged, so PrepareNext() can go
// on to the following row. In mode 1 a track is accepted without a look at its loaded flag.
bool QuenbarModulePlaylistPlayer::TryPreload(qbrAudioTrack* track, unsigned index)
{
    if (mode == 1) {
        nextTrack = track;
        ViewSetNextRow(static_cast<int>(index));
        return true;
    }
    if (!track->loaded)
        return false;
    auto* player = new bassplayer(this, bus);
    if (!player->Load(track->path, track->description, Ticked(autoCueCheck), Ticked(autoGainCheck), true,
                      static_cast<QWORD>(track->pointStart), static_cast<QWORD>(track->pointEnd))) {
        delete player;
        return false;
    }
    player->SetTempo(track->GetTempo());
    nextTrack = track;
    ViewSetNextRow(static_cast<int>(index));
    // The old preload goes only once its replacement has loaded.
    delete preloadedPlayer;
    preloadedPlayer = player;
    return true;
}

// Takes the first track from index on that can be preloaded; past the last row, onEnd decides.
// With three tracks that all fail, onEnd -1 and a start at index 3, the search wraps to 0, tries
// rows 0 to 2, marks the playlist as exhausted and ends.
void QuenbarModulePlaylistPlayer::PrepareNext(unsigned index)
{
    if (m_searching) {
        // A switch by an end rule while the search runs: the search goes on at the top of the new playlist.
        m_restartSearch = true;
        return;
    }
    m_searching = true;
    m_preloadLost = false;
    nextTrack = nullptr;

    // Playlists read from their first track to their end without a track that loads; reaching one of
    // them again ends the search with no next track, so files gone everywhere cannot make it cycle.
    std::set<const qbrPlaylist*> exhausted;
    // A search begun further down has not tried the rows above it, so reaching the end does not
    // yet count as a full pass.
    bool fromTop = index == 0;
    while (hasPlayableTrack && currentPlaylist) {
        const std::vector<qbrAudioTrack*> tracks = currentPlaylist->tracks;
        if (index < tracks.size()) {
            if (TryPreload(tracks[index], index))
                break;
            ++index;
            continue;
        }
        if (tracks.empty())
            break;
        if (fromTop)
            exhausted.insert(currentPlaylist);
        if (currentPlaylist->onEnd == -1) {
            if (exhausted.count(currentPlaylist))
                break;
            index = 0;
            fromTop = true;
            continue;
        }
        qbrModuleCommand command;
        command.command = "switchplaylist";
        command.flag = true;
        command.textValue = wxString::Format("%d", currentPlaylist->onEnd);
        // The switch below calls PrepareNext(0) from within this search, which only sets
        // m_restartSearch. If the flag is still false afterwards, no switch took place and the
        // loop ends.
        m_restartSearch = false;
        HandleCommand(command);
        if (!m_restartSearch || exhausted.count(currentPlaylist))
            break;
        index = 0;
        fromTop = true;
    }
    m_searching = false;
    if (!nextTrack || mode == 1) {
        // No stale preload stays behind a search that found nothing (or in CD mode, which loads on Next).
        delete preloadedPlayer;
        preloadedPlayer = nullptr;
    }
}

// Without a preloaded player, normal mode returns at once and whatever plays goes on.
void QuenbarModulePlaylistPlayer::Next()
{
    if (mode != 1) {
        if (!preloadedPlayer)
            return;
        if (currentPlayer && currentPlayer->IsPlaying()) {
            currentPlayer->Stop(crossfadeMs);
        } else if (currentPlayer && currentPlayer != m_endingPlayer) {
            // A paused player that is replaced goes now; its "stop" deletes it.
            currentPlayer->Stop(0);
        }
        // The replaced player may still be fading; its later "stop" finds it is no longer
        // currentPlayer and leaves the display alone. If its "stop" came at once, ClearPlayer()
        // has disabled the button and stopped the timer, and the lines below bring both back.
        currentPlayer = preloadedPlayer;
        preloadedPlayer = nullptr;
        if (trackLabel)
            trackLabel->SetLabelText(
                WrapLabel(trackLabel, currentPlayer->GetTitle(), trackLabel->GetClientSize().GetWidth()));
        ShowOnWaveform(currentPlayer);
        // Started because the last track ended: it follows that end, gapless.
        currentPlayer->Play(crossfadeMs, m_endingPlayer);
        if (pausePlayButton)
            pausePlayButton->Enable();
        SetPausePlayButton(pauseLabel, pauseTip);
        // Must precede PrepareNext(), which clears nextTrack, and the search for currentTrack's
        // row below.
        currentTrack = nextTrack;
    } else if (nextTrack) {
        // In this mode the old player stops without a fade before the new one is created and
        // loaded.
        if (currentPlayer && currentPlayer != m_endingPlayer)
            currentPlayer->Stop(0);
        auto* player = new bassplayer(this, bus);
        currentPlayer = player;
        if (player->Load(*nextTrack))
            player->Play(0, m_endingPlayer);
        if (trackLabel)
            trackLabel->SetLabelText(
                WrapLabel(trackLabel, player->GetTitle(), trackLabel->GetClientSize().GetWidth()));
        ShowOnWaveform(player);
        if (pausePlayButton)
            pausePlayButton->Enable();
        SetPausePlayButton(pauseLabel, pauseTip);
        currentTrack = nextTrack;
    }

    const std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
    const auto found = std::find(tracks.begin(), tracks.end(), currentTrack);
    // A current track that is no longer in the shown playlist, for example after a switch, makes
    // the search begin at the top. The last of three tracks gives PrepareNext(3), which is past
    // the end and so applies the end rule.
    if (found == tracks.end() || tracks.empty())
        PrepareNext(0);
    else
        PrepareNext(static_cast<unsigned>(found - tracks.begin()) + 1);
}

// hasPlayableTrack is the gate for the loop in PrepareNext(), so it has to be current before any
// search.
void QuenbarModulePlaylistPlayer::RefreshPlaylist()
{
    hasPlayableTrack = false;
    if (currentPlaylist) {
        for (const qbrAudioTrack* track : currentPlaylist->tracks)
            hasPlayableTrack = hasPlayableTrack || track->loaded;
    }
    ViewRefresh();
    if (m_preloadLost && !m_searching)
        PrepareNext(m_preloadLostRow);
}

// Changes the list and the preload but not currentPlayer, so a sounding track plays on. An index
// out of range becomes 0, and the index used is returned.
int QuenbarModulePlaylistPlayer::SwitchPlaylist(int index)
{
    PellwickWXApp& app = wxGetApp();
    const std::vector<qbrPlaylist*>& playlists = app.GetPlaylists();
    if (index < 0 || index >= static_cast<int>(playlists.size()))
        index = 0;
    if (playlists.empty())
        return index;
    ViewFreeze(true);
    currentPlaylist = playlists[index];
    // Otherwise RefreshPlaylist() below would search from a row that was noted for the previous
    // playlist.
    m_preloadLost = false;
    if (currentPlaylist->cdDrive == -1) {
        SetMode(0);
    } else {
        mode = 1;
        ViewSetMode();
        if (autoGainCheck)
            autoGainCheck->Disable();
        if (autoCueCheck)
            autoCueCheck->Disable();
        app.UpdateCDPlaylist(currentPlaylist->cdDrive);
    }
    RefreshPlaylist();
    PrepareNext(0);
    ViewAdjustColumns();
    ViewFreeze(false);
    return index;
}

void QuenbarModulePlaylistPlayer::SwitchPlaylistByName(const wxString& name)
{
    int index = name.empty() ? 0 : wxGetApp().FindPlaylist(name);
    SwitchPlaylist(index < 0 ? 0 : index);
}

void QuenbarModulePlaylistPlayer::SetMode(int newMode)
{
    mode = newMode;
    ViewSetMode();
    const bool normal = newMode != 1;
    if (autoGainCheck)
        autoGainCheck->Enable(normal);
    if (autoCueCheck)
        autoCueCheck->Enable(normal);
}

namespace {

// A hotkey "F5" and a trigger shown as "X" give "F5 | X"; one alone stands without the bar, and
// with neither the result is empty and the buttons omit the brackets.
wxString BindingText(const wxString& hotkeyText, const midiTrigger* trigger)
{
    wxString binding = hotkeyText;
    if (trigger) {
        if (!binding.empty())
            binding += " | ";
        binding += MidiTriggerDisplayText(trigger->spec);
    }
    return binding;
}

} // namespace

// An empty label means "Pause"; an empty tip keeps the tooltip already there.
void QuenbarModulePlaylistPlayer::SetPausePlayButton(const wxString& label, const wxString& tip)
{
    wxString text = label.empty() ? wxString(_("Pause")) : label;
    const wxString binding = BindingText(GetHotkey("pauseplay"), pausePlayMidiTrigger);
    if (!binding.empty())
        text += "\n(" + binding + ")";
    if (!pausePlayButton)
        return;
    pausePlayButton->SetLabel(PassText(text));
    if (!tip.empty())
        pausePlayButton->SetToolTip(tip);
}

void QuenbarModulePlaylistPlayer::SetNextButtonLabel(const wxString& label)
{
    wxString text = label.empty() ? nextLabel : label;
    const wxString binding = BindingText(GetHotkey("next"), nextMidiTrigger);
    if (!binding.empty())
        text += "\n(" + binding + ")";
    if (nextButton)
        nextButton->SetLabel(PassText(text));
}

void QuenbarModulePlaylistPlayer::OnTimer(wxTimerEvent&)
{
    if (!currentPlayer || !currentPlayer->IsPlaying())
        return;
    const wxString remaining = currentPlayer->GetRemainingTimeText();
    if (remainingLabel && remainingLabel->GetLabel() != remaining)
        remainingLabel->SetLabel(remaining);
    // A player fading to a pause or a stop is on its way out: advancing now would sound the next track.
    if (Ticked(autoDjCheck) && crossfadeMs > 0 && !currentPlayer->IsPausing() && !currentPlayer->IsStopping()) {
        // nearbyint rounds halves to even in the default rounding mode.
        const double left = std::nearbyint(currentPlayer->GetRemainingSeconds() * 1000.0);
        // With crossfadeMs 3000 and 2.98 s left, 3000 >= 2980 advances. Next() then puts another
        // player in currentPlayer, so later ticks measure the new track. A crossfade of 0 is
        // handled by the "end" event instead.
        if (crossfadeMs >= left)
            Next();
    }
}

void QuenbarModulePlaylistPlayer::ClearPlayer(bassplayer* sender)
{
    if (sender != currentPlayer)
        return;
    currentPlayer = nullptr;
    SetPausePlayButton(pauseLabel, pauseTip);
    if (pausePlayButton)
        pausePlayButton->Disable();
    ShowOnWaveform(nullptr);
}

// A "pause" keeps the player for resuming, while "stop" and "end" finish with its deletion.
void QuenbarModulePlaylistPlayer::OnPlayerEvent(wxCommandEvent& event)
{
    auto* sender = dynamic_cast<bassplayer*>(event.GetEventObject());
    if (!sender)
        return;
    const wxString kind = event.GetString();
    if (kind == "pause") {
        SetPausePlayButton(continueLabel, continueTip);
        if (pausePlayButton)
            pausePlayButton->Enable();
        return;
    }
    if (kind == "stop") {
        ClearPlayer(sender);
    } else if (kind == "end") {
        if (Ticked(autoDjCheck) && sender == currentPlayer && crossfadeMs == 0) {
            // The former value is put back afterwards, so handling one "end" inside another does
            // not lose the outer player.
            bassplayer* outer = m_endingPlayer;
            m_endingPlayer = sender;
            Next();
            m_endingPlayer = outer;
        }
        // After a successful advance the sender is no longer current and this does nothing; if
        // Next() had no preload, the display is cleared here.
        ClearPlayer(sender);
    } else {
        return;
    }
    // The pointer has to go before the object does, or a later delete of the preload would hit it
    // twice.
    if (sender == preloadedPlayer)
        preloadedPlayer = nullptr;
    delete sender;
}

void QuenbarModulePlaylistPlayer::ForgetTracks(const std::vector<qbrAudioTrack*>& tracks)
{
    if (tracks.empty())
        return;
    if (std::find(tracks.begin(), tracks.end(), currentTrack) != tracks.end())
        currentTrack = nullptr;
    if (!nextTrack || std::find(tracks.begin(), tracks.end(), nextTrack) == tracks.end())
        return;
    // Redo the preload from the row that follows once the leaving tracks are gone.
    unsigned row = 0;
    // Only tracks that stay are counted. For A, B, C, D with C next and B and C leaving, the
    // result is row 1, where D will then stand.
    if (currentPlaylist) {
        for (const qbrAudioTrack* track : currentPlaylist->tracks) {
            if (track == nextTrack)
                break;
            if (std::find(tracks.begin(), tracks.end(), track) == tracks.end())
                ++row;
        }
    }
    nextTrack = nullptr;
    delete preloadedPlayer;
    preloadedPlayer = nullptr;
    ViewSetNextRow(-1);
    // The search cannot run yet, because the leaving tracks are still in the playlist.
    m_preloadLost = true;
    m_preloadLostRow = row;
}

void QuenbarModulePlaylistPlayer::AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const
{
    const bool playing = currentPlayer && currentPlayer->IsPlaying();
    auto push = [&](const wxString& address, const wxString& value) {
        messages.emplace_back();
        messages.back().Init((prefix + address).utf8_string()).PushString(value.utf8_string());
    };
    push("/led_playing", playing ? "1" : "0");
    push("/labelActiveSongTime", playing ? currentPlayer->GetRemainingTimeText() : wxString(" "));
    push("/labelActiveSongTime/visible", playing ? "1" : "0");
    push("/labelActiveSongLabel", playing ? currentPlayer->GetTitle() : wxString(" "));
    push("/labelActiveSongLabel/visible", playing ? "1" : "0");

    // Eleven labels go out each time, starting with the next track and padded with blanks so that
    // old titles are overwritten. With ten tracks and the next one at row 8, two titles and nine
    // blanks are sent.
    std::vector<wxString> upcoming;
    if (currentPlaylist && nextTrack) {
        const std::vector<qbrAudioTrack*>& tracks = currentPlaylist->tracks;
        auto it = std::find(tracks.begin(), tracks.end(), nextTrack);
        for (; it != tracks.end() && upcoming.size() < 11; ++it)
            upcoming.push_back((*it)->description);
    }
    upcoming.resize(11, " ");
    for (size_t k = 0; k < upcoming.size(); ++k)
        push(wxString::Format("/labelPlaylist%u", static_cast<unsigned>(k + 1)), upcoming[k]);
}
