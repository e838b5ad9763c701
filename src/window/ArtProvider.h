#pragma once

#include <wx/artprov.h>
#include <wx/aui/framemanager.h>
#include <wx/aui/dockart.h>

// Icons from the PNG files of the archive "std.art": the id "start" is the entry "start.png".
// Stands first in the provider chain; an id without an entry is left to the next provider.
class QuenbarArtprovider : public wxArtProvider {
public:
    // `archivePrefix` names the archive root ("<res>/std.art#zip:"); empty takes the application's.
    explicit QuenbarArtprovider(const wxString& archivePrefix = wxString());

protected:
    wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override;

private:
    wxString m_prefix;
};

// Stands last in the chain: whatever nobody else has gets the missing-image picture.
class QuenbarArtproviderNotFound : public wxArtProvider {
protected:
    wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override;
};

// The docking panes' look: the toolkit's default, coloured from the system.
class qbrDockArt : public wxAuiDefaultDockArt {
public:
    qbrDockArt();
    void UpdateColoursFromSystem() override;
};
