// Casting to Icecast 2 (HTTP) and Shoutcast (ICY, which libshout sends to port + 1) over libshout, titles
// and statistics over HTTP (libcurl). Passwords never reach a log: libshout and libcurl stay quiet.
#include "encode/EncoderCast.h"

#include <curl/curl.h>
#include <shout/shout.h>

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace qbaudio {

namespace {

// Bounds the polling loop in ConnectShoutCast, which runs on the caller's thread, so
// BASS_Encode_CastInit can block about this long for the connection itself, on top of the name
// lookup.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr long kHttpTimeoutSeconds = 5;
// Seconds of data held back by a slow server before it counts as a send timeout, and as a dead connection.
constexpr double kSendTimeoutSeconds = 5;
// Both limits are compared in Write with the send queue's length divided by the stream's byte
// rate. At 16000 bytes a second, a warning comes above 80000 queued bytes and the cast is given up
// above 480000.
constexpr double kSendDeadSeconds = 30;

// Runs the process-wide set-up of both libraries exactly once, however many threads arrive
// together; later callers wait until it is done. Functions here that may be the first to touch
// libcurl or libshout call it at their start.
void InitLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        shout_init();
        // A server that drops the connection must give a send error, not end the program.
        struct sigaction current {};
        // SIGPIPE is ignored only while it still has its default action, so a handler that the
        // host program installed stays in place.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

// Accepts one to five digits with a value from 1 to 65535. The length check comes before
// std::stoi, so at most 99999 is converted and it cannot throw: "65536" is converted and then
// refused, "123456" never gets that far. port may be changed even when the result is false.
bool ParsePort(const std::string &text, int &port)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// Blocks on the system's resolver. BASS_Encode_CastInit asks first, so that an unknown host is
// reported as a bad parameter and not as a failed connection.
bool Resolves(const std::string &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}

// libcurl's write callback, called once for each piece of the body as it arrives. Returning less
// than was handed over makes libcurl abort the transfer, so a body above 1 MiB (1048576 bytes)
// makes HttpGet return false instead of giving a shortened text.
size_t CollectBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<std::string *>(user);
    // Statistics documents are small; a server that sends more is cut off.
    if (body->size() + size * count > (1u << 20))
        return 0;
    body->append(data, size * count);
    return size * count;
}

struct CurlCloser {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

// The mount's own element of Icecast's server statistics, as a document of its own.
bool MountStatistics(const std::string &all, const std::string &mount, std::string &text)
{
    // The closing quote and bracket are part of the search text, so "/live" does not match the
    // element of "/live2".
    const std::string open = "<source mount=\"" + mount + "\">";
    const size_t begin = all.find(open);
    if (begin == std::string::npos)
        return false;
    const size_t end = all.find("</source>", begin);
    if (end == std::string::npos)
        return false;
    // The 9 is the length of "</source>", so the closing tag is kept in the cut. text is written
    // only here, and stays as it was when the mount is not found.
    text = "<?xml version=\"1.0\"?><icestats>" + all.substr(begin, end + 9 - begin) + "</icestats>";
    return true;
}

// A cast over an already open libshout connection, which it owns. m_mutex guards the handle and
// the timeout flags, as Write and Close may come from different threads. Titles and statistics use
// separate HTTP requests and read only the constant settings, so they take no lock and a slow
// request does not hold up the audio.
class ShoutCast : public CastSink {
public:
    // Takes ownership of a connected handle, hence m_connected starts as true. The bitrate is in
    // kbit/s, and 1000 / 8 = 125 turns it into bytes per second: 128 gives 16000, which is also
    // the rate assumed when the bitrate is 0.
    ShoutCast(shout_t *shout, const CastSettings &settings)
        : m_shout(shout), m_settings(settings),
          m_bytesPerSecond(settings.bitrate ? double(settings.bitrate) * 125.0 : 16000.0)
    {
    }
    ~ShoutCast() override { Close(); }

    bool Write(const uint8_t *data, size_t length, DWORD &notify) override
    {
        // The lock is held across the send, so Close cannot free the handle while libshout is
        // using it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shout || !m_connected)
            return Lost(notify);
        const int result = shout_send(m_shout, data, length);
        // In non-blocking mode SHOUTERR_BUSY means that libshout has kept the data in its own
        // queue, so it is no failure; how far that queue has grown is judged next.
        if (result != SHOUTERR_SUCCESS && result != SHOUTERR_BUSY)
            return Lost(notify);
        // A negative length counts as an empty queue. With 16000 bytes a second, 96000 queued
        // bytes are 6 seconds: enough for a warning, not for giving up.
        const double held = double(std::max<ssize_t>(shout_queuelen(m_shout), 0)) / m_bytesPerSecond;
        if (held > kSendDeadSeconds)
            return Lost(notify);
        if (held > kSendTimeoutSeconds) {
            // One slow spell gives one warning: m_timeoutReported stays set until the queue is
            // back at 5 seconds or less, and only then can the next spell be reported.
            // m_timeoutPending is separate, so a warning not yet fetched survives a quick
            // recovery.
            if (!m_timeoutReported) {
                m_timeoutReported = true;
                m_timeoutPending = true;
            }
        } else {
            m_timeoutReported = false;
        }
        return true;
    }
    // A send timeout is a warning; the encoder reports it and goes on.
    DWORD TakeWarning() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reading the flag also clears it, so each warning is handed out once.
        return std::exchange(m_timeoutPending, false) ? DWORD(BASS_ENCODE_NOTIFY_CAST_TIMEOUT) : 0;
    }
    // Takes no lock, which is why m_connected is atomic: the question is answered at once even
    // while Write is busy sending.
    bool Alive() override { return m_connected.load(); }
    // May be called repeatedly, as the destructor calls it again: the null handle marks the work
    // as done. A Write that comes later finds no handle and reports the cast as lost.
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
        if (m_shout) {
            shout_close(m_shout);
            shout_free(m_shout);
            m_shout = nullptr;
        }
    }

    bool SetTitle(const std::string &title, const std::string &url) override
    {
        // Icecast takes the title for a named mount, with the source login sent as HTTP
        // authentication. The other branch passes the password in the query instead. Title, link,
        // mount and password are escaped, so that an "&" or a space in them cannot split the
        // request.
        const CastAddress &a = m_settings.address;
        const std::string base = "http://" + HostForUrl(a.host) + ":" + std::to_string(a.port);
        std::string body;
        if (a.kind == CastAddress::Kind::Icecast) {
            std::string request = base + "/admin/metadata?mount=" + UrlEscape(a.mount) +
                                  "&mode=updinfo&charset=UTF-8&song=" + UrlEscape(title);
            if (!url.empty())
                request += "&url=" + UrlEscape(url);
            return HttpGet(request, "source", m_settings.password, kHttpTimeoutSeconds, body);
        }
        std::string request =
            base + "/admin.cgi?pass=" + UrlEscape(m_settings.password) + "&mode=updinfo&song=" + UrlEscape(title);
        if (!url.empty())
            request += "&url=" + UrlEscape(url);
        return HttpGet(request, "", "", kHttpTimeoutSeconds, body);
    }
    bool SendMeta(DWORD, const void *, DWORD) override { return Fail(BASS_ERROR_NOTAVAIL, false); }
    bool GetStats(DWORD type, const std::string &password, std::string &text) override
    {
        const CastAddress &a = m_settings.address;
        // An empty password stands for the one the cast was connected with.
        const std::string pass = password.empty() ? m_settings.password : password;
        const std::string base = "http://" + HostForUrl(a.host) + ":" + std::to_string(a.port);
        std::string body;
        if (type == BASS_ENCODE_STATS_ICE) {
            // Icecast grants its statistics to a mount's source password only with the mount named, and then
            // answers with the whole server's; the mount's own element is what is asked for.
            if (!HttpGet(base + "/admin/stats?mount=" + UrlEscape(a.mount), "source", pass, kHttpTimeoutSeconds, body))
                return false;
            return MountStatistics(body, a.mount, text);
        }
        // Any type other than BASS_ENCODE_STATS_ICE takes this path, and the server's whole answer
        // is returned unchanged.
        if (!HttpGet(base + "/admin.cgi?mode=viewxml&pass=" + UrlEscape(pass), "", "", kHttpTimeoutSeconds, body))
            return false;
        text = body;
        return true;
    }

    // Puts back the brackets that ParseCastAddress removed from an IPv6 address: "::1" becomes
    // "[::1]", as its colons would otherwise run into the port's.
    static std::string HostForUrl(const std::string &host)
    {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }

private:
    // The common exit for a failed Write: marks the cast as dead and sets the state to report. The
    // handle is not freed here but in Close.
    bool Lost(DWORD &notify)
    {
        m_connected = false;
        notify = BASS_ENCODE_NOTIFY_CAST;
        return false;
    }
    std::mutex m_mutex;
    shout_t *m_shout;
    const CastSettings m_settings;
    const double m_bytesPerSecond;
    std::atomic<bool> m_connected{true};
    bool m_timeoutReported = false, m_timeoutPending = false;
};

} // namespace

// The first "/" or "," decides the kind: "host:8000/live" is Icecast with mount "/live",
// "host:8000,2" is Shoutcast 2 with stream 2, and "host:8000" keeps the default kind. On false,
// address may be partly filled and must not be used.
bool ParseCastAddress(const std::string &text, CastAddress &address)
{
    address = CastAddress();
    std::string hostPort = text;
    const size_t cut = text.find_first_of("/,");
    if (cut != std::string::npos) {
        hostPort = text.substr(0, cut);
        const std::string rest = text.substr(cut + 1);
        if (text[cut] == '/') {
            address.kind = CastAddress::Kind::Icecast;
            // A mount given with its own slash is not doubled.
            address.mount = "/" + rest.substr(rest.find_first_not_of('/') == std::string::npos ? rest.size()
                                                                                               : rest.find_first_not_of('/'));
            // Nothing but slashes followed the port, as in "host:8000/", so there is no mount to
            // send to.
            if (address.mount == "/")
                return false;
        } else {
            address.kind = CastAddress::Kind::Shoutcast2;
            // A stream id that is no number (the default "stream") is stream 1.
            unsigned long sid = 0;
            if (!rest.empty() && rest.size() <= 10 && std::all_of(rest.begin(), rest.end(), ::isdigit))
                sid = std::stoul(rest);
            // The limit of ten digits keeps std::stoul within a 64-bit value, and the range check
            // deals with the rest: "7" gives 7, while "0" and "3000000000" both give 1.
            address.sid = sid >= 1 && sid <= 2147483647ul ? unsigned(sid) : 1;
        }
    }
    // The last colon is taken, since an IPv6 host has colons of its own: "[::1]:8000" splits into
    // "[::1]" and "8000". A colon at the very start would mean an empty host.
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    address.host = hostPort.substr(0, colon);
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
        address.host = address.host.substr(1, address.host.size() - 2);
    return ParsePort(hostPort.substr(colon + 1), address.port);
}

// Percent-encodes a text for use as one query value, slashes included: "/my live" becomes
// "%2Fmy%20live". Gives an empty string when libcurl cannot provide a handle or the escaped copy.
std::string UrlEscape(const std::string &text)
{
    InitLibraries();
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl)
        return std::string();
    char *escaped = curl_easy_escape(curl.get(), text.data(), int(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

// Blocking GET that succeeds only with status 200. Redirects are not followed, so they count as
// failures too. body is emptied first and can hold an error page when the result is false, so
// callers must check the result before using it.
bool HttpGet(const std::string &url, const std::string &user, const std::string &password, long timeoutSeconds,
             std::string &body)
{
    InitLibraries();
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl)
        return false;
    body.clear();
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
    // The connection gets at most 3 seconds of the total: with a limit of 5, an unreachable host
    // fails after 3.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(timeoutSeconds, 3L));
    // Shoutcast servers answer browsers only.
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Quenbar)");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (!user.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }
    if (curl_easy_perform(c) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

// Sets up and opens a libshout connection, waiting until it stands or has failed. On success the
// returned sink owns the handle; on every failure after shout_new the handle is freed here and
// error is set.
std::shared_ptr<CastSink> ConnectShoutCast(const CastSettings &settings, int &error)
{
    InitLibraries();
    const CastAddress &a = settings.address;
    shout_t *shout = shout_new();
    if (!shout) {
        error = BASS_ERROR_MEM;
        return nullptr;
    }
    const bool icecast = a.kind == CastAddress::Kind::Icecast;
    const std::string bitrate = std::to_string(settings.bitrate);
    // The chain stops at the first refused setting. All of this must come before shout_open,
    // because libshout does not accept such changes on an open connection. Non-blocking mode is
    // what lets the wait below have a deadline and lets Write return without waiting for the
    // server.
    bool ok = shout_set_host(shout, a.host.c_str()) == SHOUTERR_SUCCESS &&
              shout_set_port(shout, (unsigned short)a.port) == SHOUTERR_SUCCESS &&
              shout_set_password(shout, settings.password.c_str()) == SHOUTERR_SUCCESS &&
              shout_set_user(shout, "source") == SHOUTERR_SUCCESS &&
              shout_set_protocol(shout, icecast ? SHOUT_PROTOCOL_HTTP : SHOUT_PROTOCOL_ICY) == SHOUTERR_SUCCESS &&
              shout_set_content_format(shout, SHOUT_FORMAT_MP3, SHOUT_USAGE_AUDIO, nullptr) == SHOUTERR_SUCCESS &&
              shout_set_agent(shout, "Quenbar") == SHOUTERR_SUCCESS &&
              shout_set_public(shout, settings.isPublic ? 1 : 0) == SHOUTERR_SUCCESS &&
              shout_set_nonblocking(shout, SHOUT_BLOCKING_NONE) == SHOUTERR_SUCCESS;
    if (ok && icecast)
        ok = shout_set_mount(shout, a.mount.c_str()) == SHOUTERR_SUCCESS;
    // Empty texts are left out rather than sent as empty headers.
    const std::pair<const char *, const std::string *> meta[] = {{SHOUT_META_NAME, &settings.name},
                                                                 {SHOUT_META_URL, &settings.url},
                                                                 {SHOUT_META_GENRE, &settings.genre},
                                                                 {SHOUT_META_DESCRIPTION, &settings.desc}};
    for (const auto &m : meta)
        if (ok && !m.second->empty())
            ok = shout_set_meta(shout, m.first, m.second->c_str()) == SHOUTERR_SUCCESS;
    if (ok && settings.bitrate)
        ok = shout_set_audio_info(shout, SHOUT_AI_BITRATE, bitrate.c_str()) == SHOUTERR_SUCCESS;
    if (!ok) {
        shout_free(shout);
        error = BASS_ERROR_ILLPARAM;
        return nullptr;
    }
    // A non-blocking open normally answers SHOUTERR_BUSY while the connection and login are still
    // under way. The loop asks again every 10 ms until the answer changes or the deadline passes;
    // a result still busy after that becomes BASS_ERROR_TIMEOUT.
    int result = shout_open(shout);
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (result == SHOUTERR_BUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = shout_get_connected(shout);
    }
    if (result == SHOUTERR_SUCCESS || result == SHOUTERR_CONNECTED)
        return std::make_shared<ShoutCast>(shout, settings);
    switch (result) {
    case SHOUTERR_BUSY:
        error = BASS_ERROR_TIMEOUT;
        break;
    case SHOUTERR_NOLOGIN:
        error = BASS_ERROR_CAST_DENIED;
        break;
    case SHOUTERR_MALLOC:
        error = BASS_ERROR_MEM;
        break;
    case SHOUTERR_INSANE:
        error = BASS_ERROR_ILLPARAM;
        break;
    case SHOUTERR_NOCONNECT:
    case SHOUTERR_SOCKET:
        error = BASS_ERROR_FILEOPEN; // "cannot connect"
        break;
    default:
        error = BASS_ERROR_UNKNOWN;
        break;
    }
    shout_close(shout);
    shout_free(shout);
    return nullptr;
}

} // namespace qbaudio

using namespace qbaudio;

namespace {

// Finds the encoder's cast, or null. The static cast relies on the rule that only a CastSink
// answers true to IsCast. The shared pointer returned keeps the cast alive even if the encoder
// lets go of it meanwhile.
std::shared_ptr<CastSink> CastOf(const std::shared_ptr<Encoder> &encoder)
{
    for (auto &sink : encoder->Sinks())
        if (sink->IsCast())
            return std::static_pointer_cast<CastSink>(sink);
    return nullptr;
}

// std::string must not be built from a null pointer, so an optional argument left out becomes an
// empty text.
std::string Text(const char *text)
{
    return text ? text : "";
}

} // namespace

extern "C" {

BOOL BASS_Encode_CastInit(HENCODE handle, const char *server, const char *pass, const char *content, const char *name,
                          const char *url, const char *genre, const char *desc, const char *headers, DWORD bitrate,
                          BOOL pub)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE);
    // One cast per encoder: it is checked before any network work, so a second request fails at
    // once.
    if (CastOf(encoder))
        return Fail(BASS_ERROR_ALREADY);
    CastSettings settings;
    if (!server || !ParseCastAddress(server, settings.address))
        return Fail(BASS_ERROR_ILLPARAM);
    // Only MP3 is encoded here; further headers are not offered.
    if ((content && std::strcmp(content, "audio/mpeg") != 0) || (headers && *headers))
        return Fail(BASS_ERROR_ILLPARAM);
    if (!Resolves(settings.address.host))
        return Fail(BASS_ERROR_ILLPARAM);
    settings.password = Text(pass);
    settings.content = "audio/mpeg";
    settings.name = Text(name);
    settings.url = Text(url);
    settings.genre = Text(genre);
    settings.desc = Text(desc);
    settings.bitrate = bitrate;
    settings.isPublic = pub != FALSE;
    int error = BASS_OK;
    std::shared_ptr<CastSink> cast = settings.address.kind == CastAddress::Kind::Shoutcast2
                                         ? ConnectUltravoxCast(settings, error)
                                         : ConnectShoutCast(settings, error);
    if (!cast)
        return Fail(error);
    // The sink is added only when connected, so the encoder never hands data to a cast that is
    // still logging in.
    encoder->AddSink(cast);
    return Ok();
}

BOOL BASS_Encode_CastSetTitle(HENCODE handle, const char *title, const char *url)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE);
    bool any = false, ok = true;
    // The loop goes over the list returned by Sinks, whose shared pointers keep each sink alive
    // during the HTTP requests.
    for (auto &sink : encoder->Sinks()) {
        if (auto *titled = dynamic_cast<TitleSink *>(sink.get())) {
            titled->SetTitle(Text(title), Text(url));
            any = true;
        } else if (sink->IsCast()) {
            // SetTitle stands before "&& ok" so that it is called even when an earlier cast has
            // failed. ok depends on the casts alone.
            ok = static_cast<CastSink *>(sink.get())->SetTitle(Text(title), Text(url)) && ok;
            any = true;
        }
    }
    if (!any)
        return Fail(BASS_ERROR_NOTAVAIL);
    return ok ? Ok() : Fail(BASS_ERROR_UNKNOWN);
}

BOOL BASS_Encode_CastSendMeta(HENCODE handle, DWORD type, const void *data, DWORD length)
{
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE);
    std::shared_ptr<CastSink> cast = CastOf(encoder);
    if (!cast)
        return Fail(BASS_ERROR_NOTAVAIL);
    // A null pointer is accepted with length 0, as an empty message.
    if (!data && length)
        return Fail(BASS_ERROR_ILLPARAM);
    // The sink sets the error code itself, as ShoutCast::SendMeta does with BASS_ERROR_NOTAVAIL,
    // so it is not overwritten here.
    if (!cast->SendMeta(type, data, length))
        return FALSE;
    return Ok();
}

const char *BASS_Encode_CastGetStats(HENCODE handle, DWORD type, const char *pass)
{
    // Holds the returned text, one per thread, so callers on different threads do not disturb each
    // other. The pointer is good until the same thread's next successful call or its end; a failed
    // call leaves the text alone, because the answer is first collected in got.
    thread_local std::string text;
    std::shared_ptr<Encoder> encoder = FindEncoder(handle);
    if (!encoder)
        return Fail(BASS_ERROR_HANDLE, static_cast<const char *>(nullptr));
    std::shared_ptr<CastSink> cast = CastOf(encoder);
    if (!cast)
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
    std::string got;
    if (!cast->GetStats(type, Text(pass), got))
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
    text = got;
    SetError(BASS_OK);
    return text.c_str();
}

} // extern "C"
