/* Quenbar audio engine: formatted tags of the file behind a stream. */
#ifndef QUENBAR_AUDIO_TAGS_H
#define QUENBAR_AUDIO_TAGS_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats "%TITL", "%ARTI", "%CMNT" (also "%ALBM", "%GNRE", "%YEAR", "%TRCK"); any other text
   is copied. Returns UTF-8 text, "" when the stream has no file or the tag is missing. The text
   stays valid on the calling thread until its next call. */
const char *TAGS_Read(DWORD handle, const char *fmt);
const char *TAGS_GetLastErrorDesc(void);
DWORD TAGS_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
