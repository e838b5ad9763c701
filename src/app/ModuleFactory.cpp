/*
 * Turns a module's type name into a new object of the matching class, comparing the name with one
 * literal after another and passing parent and instance number on unchanged. It keeps no record of
 * what it made.
 */
#include "app/ModuleFactory.h"

#include "window/QuenbarModule.h"
#include "info/MetaCollector.h"
#include "info/Notepad.h"
#include "info/WebBrowser.h"
#include "jingles/JinglePlayer.h"
#include "listplayer/PlaylistPlayer.h"
#include "live/Clock.h"
#include "live/Fader.h"
#include "live/StopAll.h"
#include "live/Talkover.h"
#include "mixer/AudioMixer.h"
#include "streaming/Caster.h"
#include "streaming/Radio.h"

// Each call makes a new module, even for a type and instance number used before; keeping the
// numbers apart is up to the caller.
QuenbarModule* CreateModuleOfType(const wxString& type, wxWindow* parent, int instance)
{
    // Each kind of module adds its line here as it is built.
    if (type == "pplayer")
        return new QuenbarModulePlaylistPlayer(parent, instance);
    if (type == "jplayer")
        return new QuenbarModuleJinglePlayer(parent, instance);
    if (type == "mixer")
        return new audioMixer(parent, instance);
    if (type == "metacollector")
        return new QuenbarModuleMetaCollector(parent, instance);
    if (type == "notepad")
        return new QuenbarModuleNotepad(parent, instance);
    if (type == "webbrowser")
        return new QuenbarModuleWebbrowser(parent, instance);
    if (type == "caster")
        return new QuenbarModuleCaster(parent, instance);
    if (type == "radio")
        return new QuenbarModuleRadio(parent, instance);
    if (type == "stopallsounds")
        return new QuenbarModuleStopAll(parent, instance);
    if (type == "clock")
        return new QuenbarModuleClock(parent, instance);
    if (type == "talkover")
        return new QuenbarModuleTalkover(parent, instance);
    if (type == "fader")
        return new QuenbarModuleFader(parent, instance);
    // Reached by an unknown or empty type, and by other spellings: the comparison is
    // case-sensitive, so "Mixer" gives null. Callers have to check before using the result.
    return nullptr;
}
