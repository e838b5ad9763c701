/* Quenbar audio engine: why an encoder stopped on its own. */
#ifndef QUENBAR_AUDIO_ENCODER_H
#define QUENBAR_AUDIO_ENCODER_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cause of the failure behind BASS_ENCODE_NOTIFY_ENCODER: the system's text of the failed write (as
   "No space left on device"), or which step failed; "" when the encoder has not failed or is unknown.
   Meant for the notification procedure, while the handle is valid. The text stays valid until the next
   call on the same thread. */
const char *QBAUDIO_Encode_GetFailure(DWORD handle);

#ifdef __cplusplus
}
#endif

#endif
