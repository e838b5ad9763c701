#include "PlayerBus.h"

// The channel classes are not on this branch yet: without them no bus exists to join.
HSTREAM BusMixerStream(outputVirtual*)
{
    return 0;
}

bool IsPreviewBus(outputVirtual*)
{
    return false;
}
