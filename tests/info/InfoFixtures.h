// Shared helpers of the information-module tests: the catalogue server with canned replies on
// loopback, a test certificate authority and small JPEG pictures.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace infotest {

// A self-signed certificate for 127.0.0.1, made with openssl; also the authority that trusts it.
class TestAuthority {
public:
    TestAuthority();
    std::string cert() const { return m_dir / "cert.pem"; }
    std::string key() const { return m_dir / "key.pem"; }

private:
    testsupport::TempDir m_dir;
};

// One canned reply of the server (see catalogue_server.py).
struct Route {
    std::string match;
    int status = 200;
    std::string body;
    std::string bodyFile;
    std::string type = "application/json";
    int delayMs = 0;
    bool silent = false;
    bool noLength = false;
    bool endless = false; // the body is sent again and again until the client hangs up
};

Route Reply(const std::string& match, int status, const std::string& body);
Route FileReply(const std::string& match, const std::string& path, bool announceLength = true);
Route SilentReply(const std::string& match);
// A reply without a length whose body never ends.
Route EndlessReply(const std::string& match, const std::string& body);

// The recorder with canned replies on 127.0.0.1, plain or over TLS with the given authority.
class CatalogueServer {
public:
    explicit CatalogueServer(const TestAuthority* tls = nullptr);
    ~CatalogueServer();

    void SetRoutes(const std::vector<Route>& routes);
    // Each request's head as lines: the request line first, then "Name: value" headers.
    std::vector<std::vector<std::string>> Requests() const;
    std::string Address() const; // scheme://127.0.0.1:port
    // A file in the server's folder, for body files.
    std::string Path(const std::string& name) const { return m_dir / name; }

    int port = 0;

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::BackgroundProcess> m_process;
    bool m_tls;
};

// The header line of a request starting with `name`, or empty.
std::string Header(const std::vector<std::string>& request, const std::string& name);

// A JPEG picture of that size in one colour, written to `path`.
void WriteJpeg(const std::string& path, int width, int height);

// JSON of a reply with one result; `extra` is appended inside the result object.
std::string SongReply(const std::string& kind, const std::string& fields);

} // namespace infotest
