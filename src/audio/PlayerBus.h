#pragma once

#include <bass.h>

class outputVirtual;

// What a player needs of its bus: the mixer stream it joins, and whether it is the preview bus.
HSTREAM BusMixerStream(outputVirtual* bus);
bool IsPreviewBus(outputVirtual* bus);
// Whether a started output takes the bus's mix (and so pulls its players along).
bool IsBusHeard(outputVirtual* bus);
