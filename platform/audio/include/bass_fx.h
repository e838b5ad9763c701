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
#define BASS_FX_BFX_PEAKEQ 0x10004
#define BASS_FX_BFX_CHORUS 0x1000d
#define BASS_FX_BFX_COMPRESSOR2 0x10011
#define BASS_FX_BFX_ECHO4 0x10014
#define BASS_FX_BFX_PITCHSHIFT 0x10015
#define BASS_FX_BFX_FREEVERB 0x10016

/* Channel selector of effect parameters. */
#define BASS_BFX_CHANALL -1
#define BASS_BFX_CHANNONE 0

typedef struct {
    int lChannel;  /* 0 = all channels together */
    float fVolume; /* linear factor, 1.0 = unity */
} BASS_BFX_VOLUME;

/* In every structure below lChannel -1 or 0 means all channels, otherwise bit n selects channel n. */

/* Peak filter; one effect holds up to 16 bands, each set by its own call with lBand. */
typedef struct {
    int lBand;        /* 0..15 */
    float fBandwidth; /* octaves; 0 = use fQ */
    float fQ;
    float fCenter; /* Hz; kept below the stream's Nyquist frequency */
    float fGain;   /* dB */
    int lChannel;
} BASS_BFX_PEAKEQ;

/* Chorus / flanger: a delay that sweeps between fMinSweep and fMaxSweep (ms) at fRate ms per second. */
typedef struct {
    float fDryMix;
    float fWetMix;
    float fFeedback; /* -1..1; held inside +-0.99 so the loop stays stable */
    float fMinSweep; /* 0..6000 ms */
    float fMaxSweep;
    float fRate;
    int lChannel;
} BASS_BFX_CHORUS;

/* Compressor: levels above the threshold rise by 1/ratio; fGain is added afterwards. */
typedef struct {
    float fGain;      /* dB */
    float fThreshold; /* dBFS */
    float fRatio;     /* >= 1 */
    float fAttack;    /* ms */
    float fRelease;   /* ms */
    int lChannel;
} BASS_BFX_COMPRESSOR2;

/* Echo: out = dry * in + wet * line(t - delay); line = in + feedback * line(t - delay). */
typedef struct {
    float fDryMix;
    float fWetMix;
    float fFeedback; /* -1..1; held inside +-0.99 so the loop stays stable */
    float fDelay;    /* seconds, 0..10 */
    BOOL bStereo;    /* unused */
    int lChannel;
} BASS_BFX_ECHO4;

/* Pitch shift by fPitchShift * 2^(fSemitones / 12), tempo unchanged. The shift is done in the time
   domain; lFFTsize and lOsamp are accepted and not used. */
typedef struct {
    float fPitchShift; /* factor; 0 counts as 1 */
    float fSemitones;
    int lFFTsize;
    int lOsamp;
    int lChannel;
} BASS_BFX_PITCHSHIFT;

/* Reverb: eight combs and four all-passes per side; fWidth spreads the two sides. */
typedef struct {
    float fDryMix;   /* 0..1 */
    float fWetMix;   /* 0..3 */
    float fRoomSize; /* 0..1 */
    float fDamp;     /* 0..1 */
    float fWidth;    /* 0..1 */
    DWORD lMode;     /* unused */
    int lChannel;
} BASS_BFX_FREEVERB;

DWORD BASS_FX_GetVersion(void);
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
DWORD BASS_FX_TempoGetSource(HSTREAM chan);
/* Output rate over input rate; 0 for a stream without tempo processing. */
float BASS_FX_TempoGetRateRatio(HSTREAM chan);

#ifdef __cplusplus
}
#endif

#endif
