#include "window/ArtProvider.h"

#include "app/QuenbarApp.h"

#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/log.h>

#include <memory>

QuenbarArtprovider::QuenbarArtprovider(const wxString& archivePrefix) : m_prefix(archivePrefix) {}

wxBitmap QuenbarArtprovider::CreateBitmap(const wxArtID& id, const wxArtClient&, const wxSize&)
{
    wxBitmap result;
    // A missing or damaged entry is normal here: the next provider answers instead.
    wxLogNull quiet;
    const wxString prefix = m_prefix.empty() ? wxGetApp().GetIconArchivePrefix() : m_prefix;
    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> file(fileSystem.OpenFile(prefix + id + ".png", wxFS_READ));
    if (file && file->GetStream()) {
        wxImage image;
        if (image.LoadFile(*file->GetStream(), wxBITMAP_TYPE_PNG) && image.IsOk())
            result = wxBitmap(image);
    }
    return result;
}

wxBitmap QuenbarArtproviderNotFound::CreateBitmap(const wxArtID& id, const wxArtClient&, const wxSize&)
{
    // Asking the chain for the missing-image id itself would come back here.
    if (id == wxART_MISSING_IMAGE)
        return wxNullBitmap;
    return wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER);
}

qbrDockArt::qbrDockArt()
{
    UpdateColoursFromSystem();
}

void qbrDockArt::UpdateColoursFromSystem()
{
    wxAuiDefaultDockArt::UpdateColoursFromSystem();
}
