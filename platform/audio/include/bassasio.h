/* Quenbar audio engine: the multi-channel driver. A device is a JACK server; its channels are the
   ports of our client, one per physical port, connected to it in order. */
#ifndef QUENBAR_AUDIO_BASSASIO_H
#define QUENBAR_AUDIO_BASSASIO_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BASS_ASIO_Init flags. */
#define BASS_ASIO_THREAD 1    /* callbacks on a thread of the driver */
#define BASS_ASIO_JOINORDER 2 /* joined channels in the order they were joined */

/* Sample formats. */
#define BASS_ASIO_FORMAT_16BIT 16
#define BASS_ASIO_FORMAT_24BIT 17
#define BASS_ASIO_FORMAT_32BIT 18
#define BASS_ASIO_FORMAT_FLOAT 19

/* BASS_ASIO_ChannelReset flags. */
#define BASS_ASIO_RESET_ENABLE 1
#define BASS_ASIO_RESET_JOIN 2
#define BASS_ASIO_RESET_PAUSE 4
#define BASS_ASIO_RESET_FORMAT 8
#define BASS_ASIO_RESET_RATE 16
#define BASS_ASIO_RESET_VOLUME 32

/* BASS_ASIO_ChannelIsActive results. */
#define BASS_ASIO_ACTIVE_DISABLED 0
#define BASS_ASIO_ACTIVE_ENABLED 1
#define BASS_ASIO_ACTIVE_PAUSED 2

typedef struct {
    const char *name;
    const char *driver; /* "jack:<server name>" */
} BASS_ASIO_DEVICEINFO;

typedef struct {
    char name[32];
    DWORD version;
    DWORD inputs;
    DWORD outputs;
    DWORD bufmin;
    DWORD bufmax;
    DWORD bufpref;
    int bufgran;
    DWORD initflags;
} BASS_ASIO_INFO;

typedef struct {
    DWORD group;
    DWORD format;
    char name[32];
} BASS_ASIO_CHANNELINFO;

/* Channel procedure: fills (output) or takes (input) `length` bytes of interleaved floats of the
   channel and the channels joined to it. Runs on the driver's real-time thread. */
typedef DWORD(ASIOPROC)(BOOL input, DWORD channel, void *buffer, DWORD length, void *user);

int BASS_ASIO_ErrorGetCode(void);
BOOL BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO *info);
BOOL BASS_ASIO_Init(int device, DWORD flags);
BOOL BASS_ASIO_Free(void);
BOOL BASS_ASIO_SetDevice(DWORD device);
DWORD BASS_ASIO_GetDevice(void);
BOOL BASS_ASIO_GetInfo(BASS_ASIO_INFO *info);
BOOL BASS_ASIO_CheckRate(double rate);
double BASS_ASIO_GetRate(void);
BOOL BASS_ASIO_SetRate(double rate);
BOOL BASS_ASIO_ControlPanel(void);
BOOL BASS_ASIO_Start(DWORD buflen, DWORD threads);
BOOL BASS_ASIO_Stop(void);
BOOL BASS_ASIO_IsStarted(void);

BOOL BASS_ASIO_ChannelGetInfo(BOOL input, DWORD channel, BASS_ASIO_CHANNELINFO *info);
BOOL BASS_ASIO_ChannelEnable(BOOL input, DWORD channel, ASIOPROC *proc, void *user);
BOOL BASS_ASIO_ChannelJoin(BOOL input, DWORD channel, int channel2);
BOOL BASS_ASIO_ChannelReset(BOOL input, int channel, DWORD flags);
DWORD BASS_ASIO_ChannelIsActive(BOOL input, DWORD channel);
BOOL BASS_ASIO_ChannelSetFormat(BOOL input, DWORD channel, DWORD format);
DWORD BASS_ASIO_ChannelGetFormat(BOOL input, DWORD channel);
BOOL BASS_ASIO_ChannelSetRate(BOOL input, DWORD channel, double rate);
double BASS_ASIO_ChannelGetRate(BOOL input, DWORD channel);
BOOL BASS_ASIO_ChannelSetVolume(BOOL input, int channel, float volume);
float BASS_ASIO_ChannelGetVolume(BOOL input, int channel);
float BASS_ASIO_ChannelGetLevel(BOOL input, DWORD channel);

#ifdef __cplusplus
}
#endif

#endif
