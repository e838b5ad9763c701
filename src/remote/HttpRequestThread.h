#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <functional>

// The URL with the password of its user information masked ("user:***@host"); a user
// information without a password is masked whole. For log lines and messages.
wxString RedactUrlCredentials(const wxString& url);

// Fires one HTTP or HTTPS GET in the background and ignores the reply. Detached: the caller
// creates and runs it, and it deletes itself when the request is done.
class qbrHttpRequestThread : public wxThread {
public:
    explicit qbrHttpRequestThread(const wxString& url);

    // The whole request on the calling thread; failures are logged with the URL redacted.
    // `caFile` replaces the system's certificate store (tests use their own authority).
    // Returns true when the server answered. A `cancelled` that turns true ends the request
    // (and its retries) quietly.
    static bool Perform(const wxString& url, const wxString& caFile = wxString(),
                        const std::function<bool()>& cancelled = {});

protected:
    ExitCode Entry() override;

private:
    const wxString url;
};
