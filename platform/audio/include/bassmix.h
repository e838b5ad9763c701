/* Quenbar audio engine: mixer and split streams. */
#ifndef QUENBAR_AUDIO_BASSMIX_H
#define QUENBAR_AUDIO_BASSMIX_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BASS_Mixer_StreamCreate flags. */
#define BASS_MIXER_END 0x10000     /* end when every source has ended */
#define BASS_MIXER_NONSTOP 0x20000 /* silence when there is nothing to mix */

/* BASS_Mixer_StreamAddChannel flags. */
#define BASS_MIXER_CHAN_BUFFER 0x2000 /* keep the source's recent data for its level */
#define BASS_MIXER_CHAN_LIMIT 0x4000
#define BASS_MIXER_CHAN_PAUSE 0x20000
#define BASS_MIXER_CHAN_DOWNMIX 0x400000  /* convert the source to the mixer's channel count */
#define BASS_MIXER_CHAN_NORAMPIN 0x800000 /* no fade-in at start or after a seek */
#define BASS_MIXER_BUFFER BASS_MIXER_CHAN_BUFFER
#define BASS_MIXER_DOWNMIX BASS_MIXER_CHAN_DOWNMIX
#define BASS_MIXER_NORAMPIN BASS_MIXER_CHAN_NORAMPIN

DWORD BASS_Mixer_GetVersion(void);
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
BOOL BASS_Mixer_ChannelRemove(DWORD handle);
HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle);
/* Peak of the source's data mixed in the last 20 ms: LOWORD left, HIWORD right, 0..32768. */
DWORD BASS_Mixer_ChannelGetLevel(DWORD handle);

/* Split streams: each split reads all the data of its source independently. */
HSTREAM BASS_Split_StreamCreate(DWORD channel, DWORD flags, const int *chanmap);
HSTREAM BASS_Split_StreamGetSource(HSTREAM handle);

#ifdef __cplusplus
}
#endif

#endif
