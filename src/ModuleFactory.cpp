#include "ModuleFactory.h"

#include "QuenbarModule.h"
#include "listplayer/PlaylistPlayer.h"

QuenbarModule* CreateModuleOfType(const wxString& type, wxWindow* parent, int instance)
{
    // Each kind of module adds its line here as it is built, for example:
    //   if (type == "clock") return new QuenbarModuleClock(parent, instance);
    if (type == "pplayer")
        return new QuenbarModulePlaylistPlayer(parent, instance);
    return nullptr;
}
