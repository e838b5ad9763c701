/* Quenbar audio engine: a mixer source that follows the end of another; sources moved at once. */
#ifndef QUENBAR_AUDIO_MIXER_H
#define QUENBAR_AUDIO_MIXER_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BASS_Mixer_StreamAddChannel for a start that follows the end of `ended`, a source of the same mixer (the next
   track of a list, started because the last one ended): where the mixer has mixed that end and a device still has
   it queued, the start is made from that end, not before it. Without such an end (`ended` 0, not a source of this
   mixer, not ended yet, or its end heard already) it is BASS_Mixer_StreamAddChannel: a start is made at its own
   time, whatever else ended on the mixer. `ended` may have been taken out of the mixer since. */
BOOL QBAUDIO_Mixer_StreamAddChannelAfter(HSTREAM handle, DWORD channel, DWORD flags, DWORD ended);

/* BASS_Mixer_StreamAddChannel and BASS_Mixer_ChannelRemove made where the mixer is pulled next, never in what its
   devices have queued already (that stays as it was): for moving a source aside while a mixer is pulled by hand. */
BOOL QBAUDIO_Mixer_StreamAddChannelNow(HSTREAM handle, DWORD channel, DWORD flags);
BOOL QBAUDIO_Mixer_ChannelRemoveNow(DWORD handle);

#ifdef __cplusplus
}
#endif

#endif
