#pragma once

#include "tracks/TrackMetaData.h"

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

namespace audio {

// Where and how the music catalogue is asked. Read on the GUI thread, then handed to a worker.
struct CatalogueClient {
    wxString address;  // scheme, host and port of the search service, without a path
    wxString language; // the "Accept-Language" value
    wxString caFile;   // replaces the system's certificate store when set
    int timeoutMs = 5000;
    int retryPauseMs = 2000;
};

// What a lookup takes in at most: a search reply is a few KB and a cover some tens of KB. Anything
// larger is dropped unread, and a cover is decoded only when its header names few enough pixels.
constexpr size_t kMaxCatalogueReplyBytes = 1024 * 1024;
constexpr size_t kMaxCoverBytes = 4 * 1024 * 1024;
constexpr long kMaxCoverPixels = 2048L * 2048L;

// The configuration-store key of the service address, and its default.
extern const char* const kCatalogueAddressKey;
extern const char* const kDefaultCatalogueAddress;

// The address from the configuration store and the locale's language code. GUI thread only.
CatalogueClient DefaultCatalogueClient();

// For tests: a certificate file and shorter waits that DefaultCatalogueClient hands out.
struct CatalogueTestHooks {
    wxString caFile;
    int timeoutMs = 0;    // 0 keeps the default
    int retryPauseMs = -1; // -1 keeps the default
};
CatalogueTestHooks& CatalogueTestSettings();

// The search term: artist and title joined by "+", each with the characters that would change the
// query ("&", "=", "#", "+", "%") percent-encoded first.
wxString CatalogueSearchTerm(const wxString& artist, const wxString& title);
// The text with every byte that may not stand in a URI query percent-encoded (lower-case hex);
// a "%" already followed by two hex digits stays.
wxString EncodeUriQuery(const wxString& text);
// The request target of a search for that term.
wxString CatalogueRequestPath(const wxString& term);

// Completes album, link, artwork address and cover of `data` where they are empty; the outcome is
// only logged. Blocks for the whole exchange: never call it on the GUI thread.
trackMetaData UpdateMetaDataFromItunes(trackMetaData& data, const CatalogueClient& client);
trackMetaData UpdateMetaDataFromItunes(trackMetaData& data);

// Ends the lookups under way and every later one at once, logging nothing more: the program is ending.
void AbortCatalogueLookups();

// Width and height from the frame header of JPEG data; false when there is none before the scan.
bool JpegDimensions(const std::string& bytes, int& width, int& height);

// The JPEG picture at `url` (http or https only); a null image when it cannot be had.
wxImage DownloadImage(const wxString& url, const CatalogueClient& client);
wxImage DownloadImage(const wxString& url);

} // namespace audio
