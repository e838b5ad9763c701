/* Quenbar audio engine: audio CD drives (libcdio, read through paranoia). */
#ifndef QUENBAR_AUDIO_BASSCD_H
#define QUENBAR_AUDIO_BASSCD_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel type of a CD stream. */
#define BASS_CTYPE_STREAM_CD 0x10200

/* Identifiers of BASS_CD_GetID. */
#define BASS_CDID_TEXT 4          /* "TITLE<n>=<text>" strings (n 1-based), each NUL-ended, then an empty one */
#define BASS_CDID_CDDB_READ 0x201 /* not available: always "no record" */

typedef struct {
    const char *vendor;  /* from the drive's inquiry data; "" when unknown */
    const char *product;
    const char *rev;
    const char *path;    /* the device (or the disc image) the drive reads */
} BASS_CD_INFO;

/* Drives are numbered from 0 in a stable order. FALSE (BASS_ERROR_DEVICE) past the last one. */
BOOL BASS_CD_GetInfo(DWORD drive, BASS_CD_INFO *info);
/* Tracks on the disc now in the drive (the table of contents is read afresh); -1 with
   BASS_ERROR_NOCD when there is no readable disc. */
DWORD BASS_CD_GetTracks(DWORD drive);
/* Bytes of 44.1 kHz 16-bit stereo audio of a 0-based track; -1 on failure (BASS_ERROR_CDTRACK). */
DWORD BASS_CD_GetTrackLength(DWORD drive, DWORD track);
/* The text valid until the next call for the same drive, or NULL (BASS_ERROR_NOTAVAIL when the
   disc holds no such data). */
const char *BASS_CD_GetID(DWORD drive, DWORD id);
/* A stream of a 0-based audio track: 44.1 kHz stereo, BASS_STREAM_DECODE and BASS_SAMPLE_FLOAT honoured.
   Errors: BASS_ERROR_DEVICE, BASS_ERROR_NOCD, BASS_ERROR_CDTRACK, BASS_ERROR_NOTAUDIO, BASS_ERROR_BUSY. */
HSTREAM BASS_CD_StreamCreate(DWORD drive, DWORD track, DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
