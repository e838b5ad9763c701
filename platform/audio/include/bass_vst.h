/* Quenbar audio engine: VST 2.x effects (Linux .so files) on streams. */
#ifndef QUENBAR_AUDIO_BASS_VST_H
#define QUENBAR_AUDIO_BASS_VST_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes besides BASS_ERROR_FILEOPEN (no such file) and BASS_ERROR_FILEFORM (not a VST plug-in). */
#define BASS_VST_ERROR_NOINPUTS 3000  /* an effect on a stream needs inputs */
#define BASS_VST_ERROR_NOOUTPUTS 3001 /* ... and outputs */
#define BASS_VST_ERROR_NOREALTIME 3002 /* no replacing process function */

typedef struct {
    DWORD channelHandle;     /* the stream, 0 for an unattached instance */
    DWORD uniqueID;
    char effectName[80];     /* UTF-8 */
    DWORD effectVersion;
    DWORD effectVstVersion;  /* 2400 for 2.4; 0 when the plug-in does not say */
    DWORD hostVstVersion;
    char productName[80];
    char vendorName[80];
    DWORD vendorVersion;
    DWORD chansIn;
    DWORD chansOut;
    DWORD initialDelay;
    DWORD hasEditor;
    DWORD editorWidth;       /* the last size the editor reported; 0 before it was first opened */
    DWORD editorHeight;
    DWORD isInstrument;      /* a synth by flag or category */
    DWORD blockSize;         /* the most frames one process call gets */
} BASS_VST_INFO;

typedef struct {
    char name[64];    /* UTF-8 */
    char unit[64];
    char display[64];
    float defaultValue;
} BASS_VST_PARAM_INFO;

/* Loads the plug-in `file` (UTF-8 path). On a stream it runs in the stream's effect chain at `priority`
   (higher first) at the stream's rate. Channel mapping: plug-in input i reads stream channel
   i mod chans; stream channel c takes plug-in output c mod outputs. With chan 0 the instance is attached
   to nothing (information, parameters, programs, editor). Returns 0 on failure, error code set. */
DWORD BASS_VST_ChannelSetDSP(DWORD chan, const void *file, DWORD flags, int priority);
/* Takes the instance off its stream (if that still exists), closes its editor and frees it. */
BOOL BASS_VST_ChannelRemoveDSP(DWORD chan, DWORD vstHandle);
BOOL BASS_VST_GetInfo(DWORD vstHandle, BASS_VST_INFO *info);

int BASS_VST_GetParamCount(DWORD vstHandle);
BOOL BASS_VST_GetParamInfo(DWORD vstHandle, int index, BASS_VST_PARAM_INFO *info);
/* -1 for an index outside the parameters. */
float BASS_VST_GetParam(DWORD vstHandle, int index);
/* An index outside the parameters is ignored (FALSE, BASS_ERROR_ILLPARAM). */
BOOL BASS_VST_SetParam(DWORD vstHandle, int index, float value);

int BASS_VST_GetProgramCount(DWORD vstHandle);
/* The name of a program; NULL outside the programs. The text stays valid until the next call. */
const char *BASS_VST_GetProgramName(DWORD vstHandle, int program);
BOOL BASS_VST_SetProgram(DWORD vstHandle, int program);
int BASS_VST_GetProgram(DWORD vstHandle);

/* A bypassed instance leaves the stream's data as it is. */
BOOL BASS_VST_SetBypass(DWORD vstHandle, BOOL bypass);
BOOL BASS_VST_GetBypass(DWORD vstHandle);

/* Opens the editor inside the X11 window `window` of the X display `display` (an X11 Display*);
   window 0 closes it. The editor's size is then in BASS_VST_GetInfo. Call on the GUI thread. */
BOOL BASS_VST_EmbedEditor(DWORD vstHandle, void *display, unsigned long window);
/* Lets an open editor do its idle work; call from a GUI timer. TRUE when the editor asked for another
   size since the last call (read it with BASS_VST_GetInfo). */
BOOL BASS_VST_EditorIdle(DWORD vstHandle);

#ifdef __cplusplus
}
#endif

#endif
