#pragma once

#include <wx/string.h>

// An OSC feedback target or an allowed OSC sender (whose port is not used).
struct qbrOscTarget {
    wxString host = "localhost";
    int port = 8001;
    bool active = true;
};
