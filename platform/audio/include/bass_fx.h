/* Quenbar audio engine: tempo streams and effect types. */
#ifndef QUENBAR_AUDIO_BASS_FX_H
#define QUENBAR_AUDIO_BASS_FX_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BASS_FX_FREESOURCE 0x10000 /* freeing the tempo stream frees its source */

/* Tempo attribute: change in percent, 0 = unchanged speed. */
#define BASS_ATTRIB_TEMPO 0x10000

/* Effect types for BASS_ChannelSetFX. */
#define BASS_FX_BFX_VOLUME 0x10003

/* Channel selector of effect parameters. */
#define BASS_BFX_CHANALL -1
#define BASS_BFX_CHANNONE 0

typedef struct {
    int lChannel;  /* 0 = all channels together */
    float fVolume; /* linear factor, 1.0 = unity */
} BASS_BFX_VOLUME;

DWORD BASS_FX_GetVersion(void);
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
DWORD BASS_FX_TempoGetSource(HSTREAM chan);
/* Output rate over input rate; 0 for a stream without tempo processing. */
float BASS_FX_TempoGetRateRatio(HSTREAM chan);

#ifdef __cplusplus
}
#endif

#endif
