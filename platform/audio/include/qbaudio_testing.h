/* Quenbar audio engine: states tests wait for instead of sleeping. */
#ifndef QUENBAR_AUDIO_TESTING_H
#define QUENBAR_AUDIO_TESTING_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks until every file that is decoded ahead (a mixed file) has its read-ahead full or decoded to its
   end, with no seek left to its reader: a puller that marks its thread as a device's then gets every
   file's data instead of silence. FALSE when that did not happen within `timeoutMs`. */
BOOL QBAUDIO_WaitReadAhead(DWORD timeoutMs);

/* What a device does when it pulls the mixer `handle` again after resting: the split streams below it
   catch up with the other readers of their sources over known silence. */
void QBAUDIO_RealignSplits(DWORD handle);

/* Late changes without a sound server: while on, a mixer stream that only BASS_ChannelGetData pulls counts
   as a device that can write its queue again, so changes of the inputs below it (starts, stops, volumes) wait
   to be made late. */
void QBAUDIO_SetLateChangeOnDecodeChannels(BOOL on);
/* Acts as such a device on the decode mixer `handle`: adds to `buffer` (`length` bytes, floats) how the last
   `length` bytes the mixer gave change with the changes waiting below it made from their first frame on; they
   go on from there. FALSE when none waited or they could not be made late (they then take effect as usual). */
BOOL QBAUDIO_MakeLate(DWORD handle, void *buffer, DWORD length);
/* The same by a device that plays the first of those `length` bytes `heardIn` seconds from now. */
BOOL QBAUDIO_MakeLateHeardIn(DWORD handle, void *buffer, DWORD length, double heardIn);

/* Bytes the channel `handle` holds so that changes can be made late in what devices queued: what its effects
   processed lately and, for a mixer, what each of its inputs gave it lately. */
QWORD QBAUDIO_ChangeHistoryBytes(DWORD handle);

/* Pulls the decode mixer `handle` as a device would that plays its first frame `heardIn` seconds from now (what
   it has queued before it): BASS_ChannelGetData with that time told down the chain. */
DWORD QBAUDIO_PullHeardIn(DWORD handle, void *buffer, DWORD length, double heardIn);

#ifdef __cplusplus
}
#endif

#endif
