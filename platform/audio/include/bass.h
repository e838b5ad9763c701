/* Quenbar audio engine: core streams, devices, attributes, syncs, effects and add-ons.
   Plain C interface; every handle is a 32-bit number that the engine checks on use. */
#ifndef QUENBAR_AUDIO_BASS_H
#define QUENBAR_AUDIO_BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef DWORD HSTREAM;
typedef DWORD HSYNC;
typedef DWORD HFX;
typedef DWORD HPLUGIN;
typedef DWORD HRECORD;
typedef DWORD HCHANNEL;

#define BASSVERSION 0x204
#define BASSVERSIONTEXT "2.4"

/* Error codes (BASS_ErrorGetCode, per calling thread). */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_POSITION 7
#define BASS_ERROR_INIT 8
#define BASS_ERROR_START 9
#define BASS_ERROR_NOCD 12
#define BASS_ERROR_CDTRACK 13
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_NOPAUSE 16
#define BASS_ERROR_NOTAUDIO 17
#define BASS_ERROR_NOCHAN 18
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOPLAY 24
#define BASS_ERROR_FREQ 25
#define BASS_ERROR_NOTFILE 27
#define BASS_ERROR_EMPTY 31
#define BASS_ERROR_NONET 32
#define BASS_ERROR_CREATE 33
#define BASS_ERROR_NOFX 34
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_DECODE 38
#define BASS_ERROR_TIMEOUT 40
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_SPEAKER 42
#define BASS_ERROR_VERSION 43
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_ENDED 45
#define BASS_ERROR_BUSY 46
#define BASS_ERROR_UNKNOWN -1

/* BASS_SetConfig options. */
#define BASS_CONFIG_BUFFER 0
#define BASS_CONFIG_UPDATEPERIOD 1
#define BASS_CONFIG_FLOATDSP 9
#define BASS_CONFIG_PAUSE_NOPLAY 13
#define BASS_CONFIG_NET_PLAYLIST 21
/* Milliseconds of audio a system device buffers (0: the engine's default); read when a device opens. */
#define BASS_CONFIG_DEV_BUFFER 27
#define BASS_CONFIG_DEV_DEFAULT 36
#define BASS_CONFIG_DEV_NONSTOP 50

/* BASS_Init flags. */
#define BASS_DEVICE_8BITS 1
#define BASS_DEVICE_MONO 2
#define BASS_DEVICE_NOSPEAKER 0x1000
#define BASS_DEVICE_FREQ 0x4000
#define BASS_DEVICE_STEREO 0x8000

/* BASS_DEVICEINFO flags. */
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4

typedef struct {
    const char *name;   /* description shown to the user */
    const char *driver; /* stable identity of the device across runs */
    DWORD flags;
} BASS_DEVICEINFO;

typedef struct {
    DWORD flags;
    DWORD hwsize;
    DWORD hwfree;
    DWORD freesam;
    DWORD free3d;
    DWORD minrate;
    DWORD maxrate;
    BOOL eax;
    DWORD minbuf;
    DWORD dsver;
    DWORD latency;
    DWORD initflags;
    DWORD speakers; /* output channels of the device */
    DWORD freq;     /* current output rate */
} BASS_INFO;

typedef struct {
    DWORD flags;
    DWORD formats; /* high 8 bits: channel count */
    DWORD inputs;
    BOOL singlein;
    DWORD freq;
} BASS_RECORDINFO;

typedef struct {
    DWORD freq;
    DWORD chans;
    DWORD flags;
    DWORD ctype;
    DWORD origres;
    HPLUGIN plugin;
    DWORD sample;
    const char *filename;
} BASS_CHANNELINFO;

typedef struct {
    DWORD ctype;
    const char *name;
    const char *exts; /* e.g. "*.m4a;*.aac" */
} BASS_PLUGINFORM;

typedef struct {
    DWORD version;
    DWORD formatc;
    const BASS_PLUGINFORM *formats;
} BASS_PLUGININFO;

/* Sample and stream flags. */
#define BASS_SAMPLE_8BITS 1
#define BASS_SAMPLE_MONO 2
#define BASS_SAMPLE_LOOP 4
#define BASS_SAMPLE_FLOAT 0x100
#define BASS_STREAM_PRESCAN 0x20000
#define BASS_STREAM_AUTOFREE 0x40000
#define BASS_STREAM_DECODE 0x200000
#define BASS_UNICODE 0x80000000u

/* Speaker assignment flags (stream flags of a stream playing on a device). */
#define BASS_SPEAKER_FRONT 0x1000000
#define BASS_SPEAKER_REAR 0x2000000
#define BASS_SPEAKER_CENLFE 0x3000000
#define BASS_SPEAKER_REAR2 0x4000000
#define BASS_SPEAKER_N(n) ((n) << 24)
#define BASS_SPEAKER_LEFT 0x10000000
#define BASS_SPEAKER_RIGHT 0x20000000
#define BASS_SPEAKER_FRONTLEFT (BASS_SPEAKER_FRONT | BASS_SPEAKER_LEFT)
#define BASS_SPEAKER_FRONTRIGHT (BASS_SPEAKER_FRONT | BASS_SPEAKER_RIGHT)
#define BASS_SPEAKER_REARLEFT (BASS_SPEAKER_REAR | BASS_SPEAKER_LEFT)
#define BASS_SPEAKER_REARRIGHT (BASS_SPEAKER_REAR | BASS_SPEAKER_RIGHT)
#define BASS_SPEAKER_CENTER (BASS_SPEAKER_CENLFE | BASS_SPEAKER_LEFT)
#define BASS_SPEAKER_LFE (BASS_SPEAKER_CENLFE | BASS_SPEAKER_RIGHT)
#define BASS_SPEAKER_REAR2LEFT (BASS_SPEAKER_REAR2 | BASS_SPEAKER_LEFT)
#define BASS_SPEAKER_REAR2RIGHT (BASS_SPEAKER_REAR2 | BASS_SPEAKER_RIGHT)

/* Channel types (BASS_CHANNELINFO.ctype). */
#define BASS_CTYPE_RECORD 2
#define BASS_CTYPE_STREAM 0x10000
#define BASS_CTYPE_STREAM_VORBIS 0x10002
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_WAV 0x40000
#define BASS_CTYPE_STREAM_AIFF 0x10006
#define BASS_CTYPE_STREAM_FLAC 0x10900
#define BASS_CTYPE_STREAM_OPUS 0x11200
#define BASS_CTYPE_STREAM_MIXER 0x10800
#define BASS_CTYPE_STREAM_SPLIT 0x10801
#define BASS_CTYPE_STREAM_TEMPO 0x1f200
#define BASS_CTYPE_STREAM_ADDON 0x12000

/* Stream procedures. A STREAMPROC fills buffer and returns the bytes written. */
typedef DWORD(STREAMPROC)(HSTREAM handle, void *buffer, DWORD length, void *user);
#define BASS_STREAMPROC_END 0x80000000u
#define STREAMPROC_PUSH ((STREAMPROC *)-1)
#define BASS_STREAMPROC_PUSH STREAMPROC_PUSH

typedef BOOL(RECORDPROC)(HRECORD handle, const void *buffer, DWORD length, void *user);

/* Sync types. MIXTIME syncs run on the thread that pulls the data, at the exact position. */
#define BASS_SYNC_POS 0
#define BASS_SYNC_END 2
#define BASS_SYNC_META 4 /* new meta-data of an internet stream (BASS_TAG_META) */
#define BASS_SYNC_SLIDE 5 /* a slide of the volume or pan ended where the stream is mixed; data = the attribute */
#define BASS_SYNC_FREE 8
#define BASS_SYNC_MIXTIME 0x40000000
#define BASS_SYNC_ONETIME 0x80000000u
typedef void(SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, void *user);

/* BASS_ChannelIsActive results. */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3

/* Channel attributes. */
#define BASS_ATTRIB_FREQ 1
#define BASS_ATTRIB_VOL 2
#define BASS_ATTRIB_PAN 3
#define BASS_ATTRIB_BITRATE 12 /* kbit/s of a compressed stream's data */

/* Tag types of BASS_ChannelGetTags. */
#define BASS_TAG_HTTP 3 /* response headers of an internet stream, each ending with a NUL, then a NUL */
#define BASS_TAG_ICY 4  /* the same, for a server that answered "ICY 200 OK" */
#define BASS_TAG_META 5 /* the last in-stream meta-data, e.g. "StreamTitle='...';" */

/* Receives the raw data of an internet stream as it is downloaded (NULL data: the end). */
typedef void(DOWNLOADPROC)(const void *buffer, DWORD length, void *user);

/* Position modes. */
#define BASS_POS_BYTE 0

/* BASS_ChannelGetData length flags. */
#define BASS_DATA_AVAILABLE 0
#define BASS_DATA_FLOAT 0x40000000

/* Configuration and versions. */
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
DWORD BASS_GetVersion(void);
int BASS_ErrorGetCode(void);

/* Output devices: 0 is the no-sound device, 1 the system default, real devices from 2. */
BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO *info);
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *clsid);
BOOL BASS_SetDevice(DWORD device);
DWORD BASS_GetDevice(void);
BOOL BASS_Free(void);
BOOL BASS_GetInfo(BASS_INFO *info);

/* Capture devices. */
BOOL BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO *info);
BOOL BASS_RecordInit(int device);
BOOL BASS_RecordSetDevice(DWORD device);
DWORD BASS_RecordGetDevice(void);
BOOL BASS_RecordFree(void);
BOOL BASS_RecordGetInfo(BASS_RECORDINFO *info);
const char *BASS_RecordGetInputName(int input);
HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC *proc, void *user);

/* Add-ons for further file formats. */
HPLUGIN BASS_PluginLoad(const char *file, DWORD flags);
BOOL BASS_PluginFree(HPLUGIN handle);
const BASS_PLUGININFO *BASS_PluginGetInfo(HPLUGIN handle);

/* Streams. */
HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC *proc, void *user);
HSTREAM BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags);
/* An internet stream (http or https; MP3): connects, reads ahead on a thread of its own and returns once
   the format is known. The mixer that pulls it never waits for the network: data late is silence. */
HSTREAM BASS_StreamCreateURL(const char *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user);
BOOL BASS_StreamFree(HSTREAM handle);
DWORD BASS_StreamPutData(HSTREAM handle, const void *buffer, DWORD length);

/* Channels (streams, mixers, splits, tempo streams). */
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info);
BOOL BASS_ChannelSetDevice(DWORD handle, DWORD device);
DWORD BASS_ChannelGetDevice(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelStop(DWORD handle);
BOOL BASS_ChannelPause(DWORD handle);
DWORD BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length);
DWORD BASS_ChannelGetLevel(DWORD handle);
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float *value);
BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time);
BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc, void *user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
/* Tags of a channel; the text stays valid on the calling thread until its next call. NULL when absent. */
const char *BASS_ChannelGetTags(DWORD handle, DWORD tags);

/* Effects on a channel's own data, applied in order of priority (highest first). */
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
BOOL BASS_FXSetParameters(HFX handle, const void *params);
BOOL BASS_FXGetParameters(HFX handle, void *params);

#ifdef __cplusplus
}
#endif

#endif
