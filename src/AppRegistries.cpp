// The application's registries.
#include "QuenbarApp.h"

#include <algorithm>

// Keeps no check for duplicates: a player added twice is listed twice.
bool PellwickWXApp::AddPlayingPlayer(bassplayer* player)
{
    playingPlayers.push_back(player);
    return true;
}

// Erases every entry for the player, so one call undoes repeated adds.
bool PellwickWXApp::RemovePlayingPlayer(bassplayer* player)
{
    playingPlayers.erase(std::remove(playingPlayers.begin(), playingPlayers.end(), player), playingPlayers.end());
    return true;
}
