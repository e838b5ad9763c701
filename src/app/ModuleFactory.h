#pragma once

#include <wx/string.h>

class QuenbarModule;
class wxWindow;

// Creates a module of the given type ("pplayer", "jplayer", "mixer", ...) as a child of
// `parent`; null when this kind of module is not part of the program yet.
QuenbarModule* CreateModuleOfType(const wxString& type, wxWindow* parent, int instance);
