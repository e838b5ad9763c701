/* Quenbar audio engine: MP3 encoders on channels (LAME). */
#ifndef QUENBAR_AUDIO_BASSENC_MP3_H
#define QUENBAR_AUDIO_BASSENC_MP3_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* options: "-b <kbit/s>" and "--resample <Hz>" (either may be left out); anything else is
   BASS_ERROR_ILLPARAM. Sources above 48 kHz are resampled to 48 kHz. */
HENCODE BASS_Encode_MP3_Start(DWORD handle, const char *options, DWORD flags, ENCODEPROC *proc, void *user);
HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const char *options, DWORD flags, const char *filename);

#ifdef __cplusplus
}
#endif

#endif
