/*
 * Sends one GET with libcurl and counts an answer of whatever HTTP status as success. Entry runs
 * Perform on the detached thread; called directly, Perform blocks its caller until the request
 * ends. It parses the URL, takes the credentials out of it and sets up one curl handle, which
 * serves up to three attempts; only a connection that never came about is tried again.
 * Cancellation is polled during a transfer and between attempts.
 */
#include "remote/HttpRequestThread.h"

#include "app/QuenbarLog.h"
#include "app/WorkerThreads.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kConnectAttempts = 3;
constexpr auto kRetryDelay = std::chrono::seconds(2);
constexpr auto kRetryStep = std::chrono::milliseconds(100);
constexpr long kTimeoutSeconds = 5;

// libcurl's global setup has to be complete before a handle is used; call_once lets requests that
// start together wait for the one that does it.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// One part of a parsed URL as written (not unescaped); empty when absent.
std::string UrlPart(CURLU* url, CURLUPart part)
{
    // The text belongs to libcurl and has to go back through curl_free, so it is copied first.
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::string();
    std::string result(text);
    curl_free(text);
    return result;
}

// The reply does not matter: the first body bytes end the transfer.
size_t DiscardBody(char*, size_t, size_t, void* userData)
{
    *static_cast<bool*>(userData) = true;
    // Taking fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR. The flag set above
    // lets Perform tell this intended stop from a real failure.
    return 0;
}

// A result other than 0 makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int CheckCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
}

// "scheme://" at the start, the scheme being a letter followed by letters, digits, "+", "-" or ".".
bool HasScheme(const std::string& url)
{
    const size_t end = url.find("://");
    if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (size_t i = 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Tells whether a repeat is harmless because the server cannot have received the request. A
// time-out is ambiguous, so it counts only while the connect time is still 0; after that the
// server may have acted on the GET, and a repeat could fire it twice.
bool IsConnectFailure(CURLcode code, CURL* easy)
{
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)
        return true;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime == 0;
    }
    return false;
}

// A status line: a button fired during a show must not stop the operator with a box.
void LogFailure(const wxString& url, const wxString& reason)
{
    Log("qbrHttpRequestThread::Entry: request to " + RedactUrlCredentials(url) + " failed: " + reason);
}

} // namespace

wxString RedactUrlCredentials(const wxString& url)
{
    const int schemeEnd = url.Find("://");
    const size_t authorityStart = schemeEnd == wxNOT_FOUND ? 0 : size_t(schemeEnd) + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == wxString::npos)
        authorityEnd = url.length();
    const wxString authority = url.Mid(authorityStart, authorityEnd - authorityStart);
    const int at = authority.Find('@', true);
    if (at == wxNOT_FOUND)
        return url;
    const wxString userInfo = authority.Left(size_t(at));
    const int colon = userInfo.Find(':');
    const wxString masked = colon == wxNOT_FOUND ? wxString("***") : userInfo.Left(size_t(colon)) + ":***";
    return url.Left(authorityStart) + masked + authority.Mid(size_t(at)) + url.Mid(authorityEnd);
}

qbrHttpRequestThread::qbrHttpRequestThread(const wxString& url) : wxThread(wxTHREAD_DETACHED), url(url)
{
    // Runs on the creating thread, before the request thread exists; Perform repeats the call for
    // those who use it directly.
    InitCurlOnce();
}

wxThread::ExitCode qbrHttpRequestThread::Entry()
{
    CountWorkerThread();
    // A program that ends does not wait out retries and time-outs of a request.
    RunWorker("HTTP request", [this] { Perform(url, wxString(), [this] { return TestDestroy(); }); }, [] {});
    return 0;
}

bool qbrHttpRequestThread::Perform(const wxString& url, const wxString& caFile, const std::function<bool()>& cancelled)
{
    InitCurlOnce();

    CurlUrl parsed(curl_url());
    std::string text(url.utf8_str());
    // A URL without a scheme has always meant plain HTTP.
    if (!HasScheme(text))
        text = "http://" + text;
    // The flag lets schemes unknown to libcurl pass the parser, so that they reach the check below
    // and get its more precise log line.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        LogFailure(url, "not a valid URL");
        return false;
    }
    const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        LogFailure(url, "only http and https are requested");
        return false;
    }

    // Credentials go only into the Authorization header: never into the request line, and the
    // fragment stays with the client.
    const std::string user = UrlPart(parsed.get(), CURLUPART_USER);
    const std::string password = UrlPart(parsed.get(), CURLUPART_PASSWORD);
    // The parts are cleared only after they were read, and the URL is put together again from what
    // remains.
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
    const std::string target = UrlPart(parsed.get(), CURLUPART_URL);

    CurlEasy easy(curl_easy_init());
    if (!easy) {
        LogFailure(url, "no HTTP client");
        return false;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    bool bodyStarted = false;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is an answer like any other, so it ends the request instead of leading to another
    // server.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // straight to the server, as the URL says
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(caFile.fn_str()));
    // The handle keeps the bare addresses of errorText, bodyStarted and cancelled, so they must
    // stay valid for every attempt.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodyStarted);
    if (!user.empty() || !password.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }

    if (cancelled) {
        // curl calls the progress function only while progress reporting is switched on.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CheckCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled);
    }

    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        // Text or a flag left from the previous attempt would otherwise be taken for the result of
        // this one.
        errorText[0] = '\0';
        bodyStarted = false;
        const CURLcode code = curl_easy_perform(h);
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return false;
        if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && bodyStarted))
            return true;
        const wxString reason = wxString::FromUTF8(errorText[0] ? errorText : curl_easy_strerror(code));
        if (!IsConnectFailure(code, h)) {
            LogFailure(url, reason);
            return false;
        }
        // The 2 s pause is cut into 20 steps of 100 ms, so a cancellation is noticed after about
        // one step.
        for (auto waited = std::chrono::milliseconds(0); waited < kRetryDelay; waited += kRetryStep) {
            if (cancelled && cancelled())
                return false;
            std::this_thread::sleep_for(kRetryStep);
        }
        if (attempt == kConnectAttempts)
            LogFailure(url, wxString::Format("gave up after %d attempts: ", kConnectAttempts) + reason);
    }
    return false;
}
