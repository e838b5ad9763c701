/* The interface between the engine and a format add-on (a shared object in the program folder).
   An add-on exports `quenbar_audio_addon`, returning a table of its formats and decoder calls. */
#ifndef QUENBAR_AUDIO_ADDON_API_H
#define QUENBAR_AUDIO_ADDON_API_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2 added `open_stream` and `kbps`; add-ons of 1 are still loaded and decode files only. */
#define QUENBAR_ADDON_ABI 2

typedef struct {
    int rate;
    int chans;
    long long frames; /* exact length in frames, -1 when unknown */
    DWORD ctype;
    int kbps; /* bit rate of the compressed data in kbit/s, 0 when unknown (ABI 2) */
} QuenbarAddonFormat;

/* Blocking read of an internet stream's bytes: fills up to `bytes`, returns the count, 0 at its end. */
typedef long (*QuenbarAddonStreamRead)(void *user, unsigned char *buffer, long bytes);

typedef struct {
    int abi; /* QUENBAR_ADDON_ABI */
    BASS_PLUGININFO info;
    /* Returns a decoder or NULL; `error` gets a BASS error code. `prescan` asks for an exact length. */
    void *(*open)(const char *path, int prescan, QuenbarAddonFormat *format, int *error);
    /* Interleaved float frames; fewer than asked only at the end. */
    long (*read)(void *decoder, float *out, long frames);
    /* Exact frame seek; returns non-zero on success. */
    int (*seek)(void *decoder, long long frame);
    void (*close)(void *decoder);
    /* ABI 2, may be NULL: a decoder of an internet stream whose bytes come from `read` (http or https,
       fetched by the engine); `name` is its address, a hint for probing. Nothing further is opened and the
       decoder is never seeked. */
    void *(*open_stream)(QuenbarAddonStreamRead read, void *user, const char *name, QuenbarAddonFormat *format,
                         int *error);
} QuenbarAddon;

typedef const QuenbarAddon *(*QuenbarAddonEntry)(void);
#define QUENBAR_ADDON_ENTRY "quenbar_audio_addon"

#ifdef __cplusplus
}
#endif

#endif
