/* Quenbar audio engine: messages of the sound libraries below the engine (ALSA, JACK), which would
   otherwise be printed on the standard error stream. */
#ifndef QUENBAR_AUDIO_MESSAGES_H
#define QUENBAR_AUDIO_MESSAGES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gets one message, without a line end. May run on any thread. */
typedef void(QBAUDIO_MESSAGEPROC)(const char *text);

/* Routes the libraries' messages to `proc` (none: they are dropped). Takes effect for every message
   from here on; the engine installs its routing before it first opens the sound system. */
void QBAUDIO_SetLibraryMessageHandler(QBAUDIO_MESSAGEPROC *proc);

#ifdef __cplusplus
}
#endif

#endif
