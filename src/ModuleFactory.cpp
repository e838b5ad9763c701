#include "ModuleFactory.h"

#include "QuenbarModule.h"
#include "mixer/AudioMixer.h"

QuenbarModule* CreateModuleOfType(const wxString& type, wxWindow* parent, int instance)
{
    // Each kind of module adds its line here as it is built, for example:
    //   if (type == "clock") return new QuenbarModuleClock(parent, instance);
    if (type == "mixer")
        return new audioMixer(parent, instance);
    (void)type;
    (void)parent;
    (void)instance;
    return nullptr;
}
