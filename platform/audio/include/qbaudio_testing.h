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

#ifdef __cplusplus
}
#endif

#endif
