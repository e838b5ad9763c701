/* Quenbar audio engine: encoders on channels, casting to streaming servers and the built-in server.
   An encoder taps a channel's data as it is pulled and works on a thread of its own. */
#ifndef QUENBAR_AUDIO_BASSENC_H
#define QUENBAR_AUDIO_BASSENC_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD HENCODE;

/* Encoder flags. */
#define BASS_ENCODE_NOHEAD 1      /* raw data: no WAV header */
#define BASS_ENCODE_FP_8BIT 2     /* floating-point samples to 8-bit integers */
#define BASS_ENCODE_FP_16BIT 4    /* ... to 16-bit integers */
#define BASS_ENCODE_FP_24BIT 6    /* ... to 24-bit integers */
#define BASS_ENCODE_FP_32BIT 8    /* ... to 32-bit integers */
#define BASS_ENCODE_PCM 0x40      /* write plain PCM to the file named by the command line */
#define BASS_ENCODE_QUEUE 0x200   /* accepted: every encoder is fed through its queue */
#define BASS_ENCODE_LIMIT 0x2000  /* encode no faster than real time */

/* Notification states. */
#define BASS_ENCODE_NOTIFY_ENCODER 1          /* the encoder died */
#define BASS_ENCODE_NOTIFY_CAST 2             /* the cast server connection died */
#define BASS_ENCODE_NOTIFY_CAST_TIMEOUT 0x10000 /* sending to the cast server timed out */
#define BASS_ENCODE_NOTIFY_QUEUE_FULL 0x10001 /* the queue was full and data was dropped */
#define BASS_ENCODE_NOTIFY_FREE 0x10002       /* the encoder was freed with its channel */

/* Statistics types of BASS_Encode_CastGetStats. */
#define BASS_ENCODE_STATS_SHOUT 0  /* Shoutcast server statistics (XML) */
#define BASS_ENCODE_STATS_ICE 1    /* Icecast mount-point statistics (XML) */

/* Built-in server flags. */
#define BASS_ENCODE_SERVER_META 2  /* in-stream titles for clients that ask for them */

/* Meta-data types of BASS_Encode_CastSendMeta (Shoutcast 2 casts). */
#define BASS_ENCODE_META_XML 0x3902       /* XML document, UTF-8 */
#define BASS_ENCODE_META_ALBUMART 0x4100  /* album picture, JPEG */

/* Error code of a cast whose server refused the password. */
#define BASS_ERROR_CAST_DENIED 2100

/* Encoded data as it leaves the encoder (encoder thread). */
typedef void(ENCODEPROC)(HENCODE handle, DWORD channel, const void *buffer, DWORD length, void *user);
/* A change of state (NOTIFY_*), on an engine thread. */
typedef void(ENCODENOTIFYPROC)(HENCODE handle, DWORD status, void *user);
/* A client of the built-in server connects (connect TRUE; return FALSE to refuse it) or leaves. */
typedef BOOL(ENCODECLIENTPROC)(HENCODE handle, BOOL connect, const char *client, char *headers, void *user);

/* Starts an encoder on a channel. Only BASS_ENCODE_PCM is offered: cmdline is the file to write. */
HENCODE BASS_Encode_Start(DWORD handle, const char *cmdline, DWORD flags, ENCODEPROC *proc, void *user);
/* Stops an encoder, or every encoder of a channel; queued data is encoded first. */
BOOL BASS_Encode_Stop(DWORD handle);
/* BASS_ACTIVE_PLAYING while the encoder (and its cast) live, else BASS_ACTIVE_STOPPED. */
DWORD BASS_Encode_IsActive(DWORD handle);
/* Sets or removes (proc NULL) the notification; once it returns, a removed one is never called again. */
BOOL BASS_Encode_SetNotify(DWORD handle, ENCODENOTIFYPROC *proc, void *user);

/* Casting. server: "host:port/mount" (Icecast 2), "host:port,sid" (Shoutcast 2), "host:port" (Shoutcast).
   Texts are UTF-8. Blocks until the server has accepted or refused the source. */
BOOL BASS_Encode_CastInit(HENCODE handle, const char *server, const char *pass, const char *content, const char *name,
                          const char *url, const char *genre, const char *desc, const char *headers, DWORD bitrate,
                          BOOL pub);
BOOL BASS_Encode_CastSetTitle(HENCODE handle, const char *title, const char *url);
BOOL BASS_Encode_CastSendMeta(HENCODE handle, DWORD type, const void *data, DWORD length);
/* The server's statistics text, valid on the calling thread until its next call; NULL when unavailable. */
const char *BASS_Encode_CastGetStats(HENCODE handle, DWORD type, const char *pass);

/* Serves the encoder's output over HTTP on port ("port" or "address:port"; "0" picks a free one).
   Returns the port, or 0 on failure. */
DWORD BASS_Encode_ServerInit(HENCODE handle, const char *port, DWORD buffer, DWORD burst, DWORD flags,
                             ENCODECLIENTPROC *proc, void *user);

#ifdef __cplusplus
}
#endif

#endif
