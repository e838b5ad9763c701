#pragma once

#include <wx/string.h>

// The connection settings of one broadcaster, copied by value.
struct streamSettings {
    wxString type = "icecast2"; // "icecast2", "shoutcast2", "shoutcast" or "local"
    wxString server;
    wxString port;
    wxString mount; // Icecast 2 mount point, Shoutcast 2 stream id
    wxString pass;
    wxString rate = "128";
    wxString name;
    wxString url;
    wxString genre;
    wxString desc;
    bool isPublic = false;
};
