/*
 * Asks a music catalogue over HTTP for a track's missing details and fetches its cover, with
 * blocking libcurl calls meant for a worker thread. A lookup turns artist and title into a search
 * address, fetches and parses the JSON reply, fills the empty fields of the record and then
 * downloads the picture it names. Search and picture share one fetch routine, which retries failed
 * connections and limits how much it takes in. Settings travel in a client value, so a worker that
 * is handed one reads no configuration. The abort flag is shared by all lookups: once set, it ends
 * transfers, pauses and logging.
 */
#include "CatalogueLookup.h"

#include "app/QuenbarLog.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace audio {

const char* const kCatalogueAddressKey = "catalogue_address";
const char* const kDefaultCatalogueAddress = "https://itunes.apple.com";

namespace {

// Tries per fetch. Only a connection that cannot be made is tried again; an error status from the
// server is final.
constexpr int kConnectAttempts = 3;

void InitCurlOnce()
{
    // Several lookups may start at once on different threads; the first initialises libcurl and
    // the others wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the handle on each way out of Fetch.
struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Leaves the address empty, which is enough for pictures, whose address is complete in itself. A
// locale "de_DE" gives the language "de"; without a locale it is "en".
CatalogueClient BaseClient()
{
    CatalogueClient client;
    const wxLocale* locale = wxGetLocale();
    client.language = locale ? locale->GetCanonicalName().Left(2) : wxString("en");
    const CatalogueTestHooks& hooks = CatalogueTestSettings();
    client.caFile = hooks.caFile;
    if (hooks.timeoutMs > 0)
        client.timeoutMs = hooks.timeoutMs;
    // Zero is a valid pause here, unlike the time-out above, so only a negative value means "not
    // set".
    if (hooks.retryPauseMs >= 0)
        client.retryPauseMs = hooks.retryPauseMs;
    return client;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes the high half of the byte first: "&" (0x26) becomes "%26". The parameter is unsigned
// because a negative char would index before the digits.
void AppendEscaped(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Characters of a tag that would add keys, a fragment or a space to the query.
std::string EscapeQueryDelimiters(const wxString& text)
{
    // Works on UTF-8 bytes. The bytes of non-ASCII letters are 0x80 or above, match none of the
    // five delimiters and pass unchanged; EncodeUriQuery escapes them later.
    const std::string bytes(text.utf8_str());
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '&' || c == '=' || c == '#' || c == '+' || c == '%')
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The text of a reply key as the record takes it: a string as it is, anything else (a missing key
// included) as its JSON text, so a missing key reads "null".
wxString KeyText(const nlohmann::json& object, const char* key)
{
    // The key must be known to exist before the lookup below: operator[] on a const object has no
    // defined result for a missing key.
    if (!object.is_object() || !object.contains(key))
        return "null";
    const nlohmann::json& value = object[key];
    if (value.is_string())
        return wxString::FromUTF8(value.get<std::string>());
    return wxString::FromUTF8(value.dump());
}

// Set from one thread and read by the workers, hence atomic. Nothing resets it, so an abort holds
// until the process ends.
std::atomic<bool> g_aborted{false};

// Lookups that outlive the program's end write nothing: the log may be gone.
void LookupLog(const wxString& message)
{
    if (!g_aborted)
        Log(message);
}

// One GET, with up to `attempts` tries while the connection cannot be made.
struct FetchResult {
    bool connected = false; // a connection was made on some attempt
    bool ok = false;        // the server answered with a status below 400
    bool tooLarge = false;  // the body went beyond the limit and was dropped
    std::string body;
    // Stays -1 when the server announces no length.
    curl_off_t announcedLength = -1;
};

// State that both curl callbacks of a transfer reach through their user pointer. It lives on
// Fetch's stack and is reset before each attempt.
struct TransferState {
    std::string* body;
    std::chrono::steady_clock::time_point lastProgress;
    curl_off_t lastBytes = 0;
    int stallMs;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    // Subtracting cannot wrap, since the body never grows beyond maxBytes, whereas adding the
    // sizes might. With a limit of 1000 and 900 bytes held, a block of 100 still fits and one of
    // 101 is refused.
    if (bytes > state->maxBytes - state->body->size()) {
        state->tooLarge = true;
        return 0; // ends the transfer
    }
    state->body->append(data, bytes);
    return bytes;
}

// Ends a transfer that has waited longer than the time-out for its next byte.
int CheckStall(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    // curl also calls this while no data moves, so a silent server and an abort are both noticed.
    // A return value other than 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    auto* state = static_cast<TransferState*>(user);
    if (g_aborted)
        return 1;
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t bytes = downloaded + uploaded;
    // Any new byte restarts the wait, so a slow but steady transfer may take longer in total than
    // the time-out.
    if (bytes != state->lastBytes) {
        state->lastBytes = bytes;
        state->lastProgress = now;
        return 0;
    }
    return now - state->lastProgress > std::chrono::milliseconds(state->stallMs) ? 1 : 0;
}

bool IsConnectFailure(CURLcode code, CURL* easy)
{
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)
        return true;
    // These two codes can come before or after the connection was made. The connect time stays 0
    // until then, so a server that accepts and falls silent is not asked again.
    if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_ABORTED_BY_CALLBACK) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime == 0;
    }
    return false;
}

// Returns with `connected` false when no handle could be created, no attempt got a connection or
// the lookups were aborted. One handle with one set of options serves all attempts.
FetchResult Fetch(const std::string& url, const CatalogueClient& client, int attempts, size_t maxBytes)
{
    InitCurlOnce();
    FetchResult result;
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        return result;
    CURL* h = easy.get();

    // curl keeps only a pointer to this list, so it must live until the last transfer is over.
    // Appending returns the list's head, hence the release before the reset. "Accept:" without a
    // value removes the header curl would otherwise send.
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    const std::string language = "Accept-Language: " + std::string(client.language.utf8_str());
    for (const std::string& line : {std::string("Content-type: text/html; charset=utf-8"), language,
                                    std::string("Accept:")})
        headers.reset(curl_slist_append(headers.release(), line.c_str()));

    TransferState state{&result.body, std::chrono::steady_clock::now(), 0, client.timeoutMs, maxBytes};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quenbar");
    // The address comes from the configuration or from a reply, so other schemes curl knows, such
    // as file, are shut out here.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as it is: a 302 counts as ok, and its body has to get through the
    // caller's parsing.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty text also switches off proxies named in the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Limits the connection phase only; CheckStall watches the rest.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.timeoutMs));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!client.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(client.caFile.fn_str()));
    // An announced length beyond the limit is refused before any of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    // Without this curl never calls the progress function, and neither stall nor abort would be
    // noticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CheckStall);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    for (int attempt = 1; attempt <= attempts && !g_aborted; ++attempt) {
        result.body.clear();
        state.tooLarge = false;
        state.lastBytes = 0;
        state.lastProgress = std::chrono::steady_clock::now();
        const CURLcode code = curl_easy_perform(h);
        if (IsConnectFailure(code, h)) {
            // Waits in steps of 20 ms so that an abort is noticed soon. The pause follows the last
            // failed attempt too: three failures with the default pause add 6 seconds.
            const auto resume = std::chrono::steady_clock::now() + std::chrono::milliseconds(client.retryPauseMs);
            while (!g_aborted && std::chrono::steady_clock::now() < resume)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // From here on the outcome is final, good or bad.
        result.connected = true;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.announcedLength);
        // A transfer that broke off is not ok even if its status was 200.
        result.ok = code == CURLE_OK && status >= 100 && status < 400;
        // The limit shows in two ways: CollectBody counted too much, or curl refused the announced
        // length.
        if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            result.tooLarge = true;
            result.ok = false;
            // Swapping gives the memory back at once; clear() would keep it reserved.
            std::string().swap(result.body);
        }
        return result;
    }
    return result;
}

} // namespace

CatalogueTestHooks& CatalogueTestSettings()
{
    // Not locked, so it must be set before lookups read it.
    static CatalogueTestHooks hooks;
    return hooks;
}

CatalogueClient DefaultCatalogueClient()
{
    CatalogueClient client = BaseClient();
    client.address = kDefaultCatalogueAddress;
    // Get(false) creates no store when there is none; the default address then stays. The leading
    // "/" reads the entry from the root, whatever path the store is at.
    if (wxConfigBase* config = wxConfigBase::Get(false))
        client.address = config->Read(wxString("/") + kCatalogueAddressKey, client.address);
    return client;
}

// "AC&DC" and "T.N.T." give "AC%26DC+T.N.T."; with one of the two empty there is no "+".
wxString CatalogueSearchTerm(const wxString& artist, const wxString& title)
{
    std::string term = EscapeQueryDelimiters(artist);
    if (!artist.empty() && !title.empty())
        term += '+';
    term += EscapeQueryDelimiters(title);
    return wxString::FromUTF8(term);
}

// "a b%26" gives "a%20b%26", and "100%" gives "100%25". Encoding the result again changes nothing,
// so an address that is already encoded can be passed in.
wxString EncodeUriQuery(const wxString& text)
{
    const std::string bytes(text.utf8_str());
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Only the "%" is copied here; its two digits follow in the next rounds as ordinary
        // characters.
        if (c == '%' && i + 2 < bytes.size() && IsHex(bytes[i + 1]) && IsHex(bytes[i + 2])) {
            out += '%';
            continue;
        }
        // ":", "/", "?", "&" and "=" pass, so a whole address keeps its structure. "#" is not
        // among them and becomes "%23".
        const bool allowed = IsUnreserved(c) || std::string("!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
                                                    std::string::npos;
        if (allowed)
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return wxString::FromUTF8(out);
}

wxString CatalogueRequestPath(const wxString& term)
{
    return EncodeUriQuery("/search?limit=1&version=1&media=music&term=" + term);
}

trackMetaData UpdateMetaDataFromItunes(trackMetaData& data)
{
    return UpdateMetaDataFromItunes(data, DefaultCatalogueClient());
}

// Changes `data` and also returns a copy of it. Each early return leaves the record as it came.
trackMetaData UpdateMetaDataFromItunes(trackMetaData& data, const CatalogueClient& client)
{
    LookupLog("audio::UpdateMetaDataFromItunes");
    const wxString path = CatalogueRequestPath(CatalogueSearchTerm(data.artist, data.title));
    wxString address = client.address;
    // The path begins with "/", so slashes at the end of the address would double it.
    while (address.EndsWith("/"))
        address.RemoveLast();
    const FetchResult reply =
        Fetch(std::string((address + path).utf8_str()), client, kConnectAttempts, kMaxCatalogueReplyBytes);
    // Tested first because an oversized reply also has `ok` false and would be logged as a failed
    // connection.
    if (reply.tooLarge) {
        LookupLog(wxString::Format("audio::UpdateMetaDataFromItunes: the reply is larger than %zu bytes; dropped",
                                   kMaxCatalogueReplyBytes));
        return data;
    }
    if (!reply.connected) {
        LookupLog(_("Unable to connect to itunes."));
        return data;
    }
    if (!reply.ok) {
        LookupLog(_("Unable to connect to itunes"));
        return data;
    }

    // Parsed as received: numbers and addresses in the reply are not rewritten first.
    const nlohmann::json json = nlohmann::json::parse(reply.body, nullptr, false, true);
    // The parser was told not to throw; text that is not JSON arrives as a discarded value.
    if (json.is_discarded()) {
        LookupLog(_("Received data not usable"));
        return data;
    }
    long resultCount = 0;
    if (json.is_object() && json.contains("resultCount") && json["resultCount"].is_number())
        resultCount = json["resultCount"].get<long>();
    // Stays null without a usable result list. KeyText then reads "null" for the kind, which ends
    // the lookup below.
    nlohmann::json first;
    if (json.is_object() && json.contains("results") && json["results"].is_array() && !json["results"].empty())
        first = json["results"][0];
    if (resultCount < 1 || KeyText(first, "kind") != "song") {
        LookupLog(_("No results found at iTunes for query."));
        return data;
    }
    if (data.link.empty())
        data.link = KeyText(first, "itemLinkUrl");
    if (data.album.empty())
        data.album = KeyText(first, "itemParentName");
    if (data.artworkUrl.empty())
        data.artworkUrl = KeyText(first, "artworkUrl100");
    // Also runs when the record brought its own artwork address. A failed download leaves a null
    // image as cover.
    if (!data.artworkUrl.empty())
        data.cover = DownloadImage(data.artworkUrl, client);
    return data;
}

wxImage DownloadImage(const wxString& url)
{
    return DownloadImage(url, BaseClient());
}

wxImage DownloadImage(const wxString& url, const CatalogueClient& client)
{
    LookupLog("audio::DownloadImage" + url);
    const wxString scheme = url.BeforeFirst(':').Lower();
    // Also stops the "null" that KeyText gives for a missing artwork key. BeforeFirst returns the
    // whole text when there is no colon, hence the separate look for "://".
    if (!url.Contains("://") || (scheme != "http" && scheme != "https")) {
        LookupLog(_("Unable to download image"));
        return wxImage();
    }
    const std::string target(EncodeUriQuery(url).utf8_str());
    FetchResult reply = Fetch(target, client, kConnectAttempts, kMaxCoverBytes);
    if (!reply.connected) // tried all the same after the attempts
        reply = Fetch(target, client, 1, kMaxCoverBytes);
    if (reply.tooLarge) {
        LookupLog(wxString::Format("audio::DownloadImage: the picture is larger than %zu bytes; dropped", kMaxCoverBytes));
        return wxImage();
    }
    if (!reply.ok) {
        LookupLog(_("Unable to download image"));
        return wxImage();
    }
    LookupLog(reply.announcedLength < 0
                  ? wxString("Image size: unknown")
                  : wxString::Format("Image size: %lld", static_cast<long long>(reply.announcedLength)));
    int width = 0;
    int height = 0;
    // The size is read from the header before decoding, because a small file can unpack to a huge
    // picture.
    if (!JpegDimensions(reply.body, width, height))
        return wxImage(); // not a JPEG picture
    // Multiplied as long, since 65535 x 65535 does not fit an int. 2048 x 2048 just passes; 3000 x
    // 1500 is refused.
    if (static_cast<long>(width) * height > kMaxCoverPixels) {
        LookupLog(wxString::Format("audio::DownloadImage: the picture has %d x %d pixels, more than %ld; dropped",
                                   width, height, kMaxCoverPixels));
        return wxImage();
    }
    wxLogNull quiet;
    // The stream reads straight from the reply's body, which must stay unchanged until the picture
    // is loaded.
    wxMemoryInputStream stream(reply.body.data(), reply.body.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_JPEG))
        return wxImage();
    return image;
}

// Steps from segment to segment until a frame header turns up. On false, width and height are left
// untouched.
bool JpegDimensions(const std::string& bytes, int& width, int& height)
{
    // Plain char may be signed, and 0xFF would then never compare equal.
    const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return false;
    size_t at = 2;
    while (at < bytes.size()) {
        // Markers are found as the decoder finds them: bytes before a 0xFF and fill bytes are skipped.
        while (at < bytes.size() && byte(at) != 0xFF)
            ++at;
        while (at < bytes.size() && byte(at) == 0xFF)
            ++at;
        if (at >= bytes.size())
            return false;
        const unsigned char marker = byte(at++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length follows
        if (marker == 0xD9 || marker == 0xDA || at + 2 > bytes.size())
            return false; // end of picture or scan data before any frame header
        // Big-endian, and it counts its own two bytes. `at` stands on the first of them, so adding
        // the length leads to the next marker.
        const size_t length = (size_t(byte(at)) << 8) | byte(at + 1);
        // 0xC4, 0xC8 and 0xCC lie within the range of frame markers but carry no picture size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Two bytes of length, one of precision, two of height and two of width make 7. Height
            // comes first: 02 58 03 20 means 600 high and 800 wide.
            if (length < 7 || at + 7 > bytes.size())
                return false;
            height = (int(byte(at + 3)) << 8) | byte(at + 4);
            width = (int(byte(at + 5)) << 8) | byte(at + 6);
            return true;
        }
        if (length < 2)
            return false;
        // A damaged length may lead past the end; the loop then stops and the answer is false.
        at += length;
    }
    return false;
}

void AbortCatalogueLookups()
{
    // Returns at once without waiting. Running transfers end at their next progress call, pauses
    // at their next step, and later fetches make no attempt.
    g_aborted = true;
}

} // namespace audio
