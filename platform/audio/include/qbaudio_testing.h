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

/* Late start without a sound server: while on, a mixer stream that only BASS_ChannelGetData pulls counts as
   a device that can write its queue again, so inputs joining the mixers below it wait to start late. */
void QBAUDIO_SetLateStartOnDecodeChannels(BOOL on);
/* Acts as such a device on the decode mixer `handle`: adds to `buffer` (`length` bytes, floats) what the
   mixer would have given more over the last `length` bytes it gave, had the inputs waiting below it
   started there; they play on from there. FALSE when none waited or they could not start late (they then
   start as usual). */
BOOL QBAUDIO_AddLate(DWORD handle, void *buffer, DWORD length);

#ifdef __cplusplus
}
#endif

#endif
