// What the mixer's windows decide, as plain functions: command parsing, balance, channel pairing.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

struct qbrModuleCommand;

// The output index and percent a "volume_output/<n>" command asks for; false when it does not apply
// (another command, no number, a number outside 1..outputs, a value that is not finite).
// The percent is the value truncated toward zero and held to 0..100.
bool ParseVolumeOutputCommand(const qbrModuleCommand &command, size_t outputs, size_t &index, int &percent);

// Balance slider (0..100, minimum at the right end) and pan (-1 left .. +1 right).
float PanFromBalance(int position);
int BalanceFromPan(float pan);
// "25% Right", "100% Left", "centered" (words translated).
wxString BalanceText(float pan);

// The channels the dialog offers for a sub-device of `count` channels. Multi-channel (ASIO) devices offer
// every channel on both sides; others offer pairs (0+1, 2+3 ...) with the right side following the left.
// An unpaired last channel is offered for mono only.
struct ChannelOffer {
    std::vector<int> left;
    std::vector<int> right;
    bool leftEnabled = false;
    bool rightEnabled = false;
};
ChannelOffer OfferChannels(int count, bool asio, bool mono);
