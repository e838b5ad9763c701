#pragma once

#include <wx/image.h>
#include <wx/string.h>

// The meta data of one track, copied by value. Copies of `cover` share its pixels through a
// reference count that is not atomic: a record that crosses threads takes a deep copy of it.
struct trackMetaData {
    wxString artist;
    wxString title;
    wxString album;      // the catalogue's "itemParentName"
    wxString link;       // the track's page in the catalogue ("itemLinkUrl")
    wxString artworkUrl; // the cover picture's address ("artworkUrl100")
    wxImage cover;       // null when there is none

    // A copy that shares nothing with this record.
    trackMetaData DeepCopy() const
    {
        trackMetaData copy = *this;
        copy.cover = cover.IsOk() ? cover.Copy() : wxImage();
        return copy;
    }
};
