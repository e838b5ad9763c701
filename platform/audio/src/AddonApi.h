/* The interface between the engine and a format add-on (a shared object in the program folder).
   An add-on exports `quenbar_audio_addon`, returning a table of its formats and decoder calls. */
#ifndef QUENBAR_AUDIO_ADDON_API_H
#define QUENBAR_AUDIO_ADDON_API_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUENBAR_ADDON_ABI 1

typedef struct {
    int rate;
    int chans;
    long long frames; /* exact length in frames, -1 when unknown */
    DWORD ctype;
} QuenbarAddonFormat;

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
} QuenbarAddon;

typedef const QuenbarAddon *(*QuenbarAddonEntry)(void);
#define QUENBAR_ADDON_ENTRY "quenbar_audio_addon"

#ifdef __cplusplus
}
#endif

#endif
