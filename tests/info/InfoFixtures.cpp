/*
 * Runs a Python catalogue server as a background process and exchanges files with it in a
 * temporary folder: the routes go in, the port and the request log come out. The constructor
 * writes an empty route list, starts the process and waits for the port file; after that a test
 * can replace the routes and read the log at any time. The free functions build the usual kinds of
 * route, look up request headers and make the pictures and JSON to be served.
 */
#include "InfoFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/image.h>

#include <csignal>
#include <filesystem>

namespace infotest {

using namespace testsupport;

namespace {
const std::string kServer = std::string(QUENBAR_INFO_TEST_DIR) + "/catalogue_server.py";
}

TestAuthority::TestAuthority()
{
    // The address is also given as subjectAltName, which TLS clients compare with the host they
    // connect to. The key is left unencrypted, so the server can load it without a passphrase.
    const ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                           "-keyout", key(), "-out", cert()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
}

CatalogueServer::CatalogueServer(const TestAuthority* tls) : m_tls(tls != nullptr)
{
    // The routes file has to exist before the process that reads it is started.
    SetRoutes({});
    std::vector<std::string> argv = {"python3", kServer, m_dir / "port", m_dir / "requests", m_dir / "routes.json"};
    // The two extra arguments give the server its certificate and key; without them it serves
    // plain http.
    if (tls) {
        argv.push_back(tls->cert());
        argv.push_back(tls->key());
    }
    m_process = std::make_unique<BackgroundProcess>(argv, Environment{}, m_dir.path());
    // The port file is the sign that the server is up. If it does not appear in time, the failure
    // shows what the process wrote to stderr, and the port stays 0.
    EXPECT_TRUE(WaitFor([&] { return FileExists(m_dir / "port"); })) << ReadFile(m_dir / "stderr.txt");
    port = FileExists(m_dir / "port") ? std::stoi(ReadFile(m_dir / "port")) : 0;
}

CatalogueServer::~CatalogueServer()
{
    // SIGKILL cannot be caught or delayed, so a silent or endless reply still in progress does not
    // hold up the end of the test.
    m_process->Stop(SIGKILL);
}

void CatalogueServer::SetRoutes(const std::vector<Route>& routes)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Route& r : routes) {
        nlohmann::json item = {{"match", r.match},     {"status", r.status},   {"body", r.body},
                               {"type", r.type},       {"delay_ms", r.delayMs}, {"silent", r.silent},
                               {"no_length", r.noLength}, {"endless", r.endless}};
        if (!r.bodyFile.empty())
            item["body_file"] = r.bodyFile;
        list.push_back(item);
    }
    WriteFile(m_dir / "routes.json.tmp", list.dump());
    // Renaming within one folder replaces the file in a single step, so the server reads either
    // the old list or the new one and never half of it.
    std::filesystem::rename(m_dir / "routes.json.tmp", m_dir / "routes.json");
}

std::vector<std::vector<std::string>> CatalogueServer::Requests() const
{
    std::vector<std::vector<std::string>> requests;
    if (!FileExists(m_dir / "requests"))
        return requests;
    std::vector<std::string> current;
    // An empty line closes a request. Lines after the last empty one belong to a head still being
    // written and are left out.
    for (const std::string& line : SplitLines(ReadFile(m_dir / "requests"))) {
        if (line.empty()) {
            requests.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return requests;
}

std::string CatalogueServer::Address() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

Route Reply(const std::string& match, int status, const std::string& body)
{
    Route route;
    route.match = match;
    route.status = status;
    route.body = body;
    return route;
}

Route FileReply(const std::string& match, const std::string& path, bool announceLength)
{
    Route route = Reply(match, 200, "");
    route.bodyFile = path;
    route.type = "image/jpeg";
    route.noLength = !announceLength;
    return route;
}

Route SilentReply(const std::string& match)
{
    Route route = Reply(match, 200, "");
    route.silent = true;
    return route;
}

Route EndlessReply(const std::string& match, const std::string& body)
{
    Route route = Reply(match, 200, body);
    // An endless body has no length that could be announced.
    route.noLength = true;
    route.endless = true;
    return route;
}

std::string Header(const std::vector<std::string>& request, const std::string& name)
{
    // The name is compared with its case and must be followed by a colon and a space; the first
    // match wins.
    for (const std::string& line : request)
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    return std::string();
}

void WriteJpeg(const std::string& path, int width, int height)
{
    // A second handler for the same type is avoided, so this works whether or not the test has set
    // up the image handlers.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 40, 40);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_JPEG));
}

std::string SongReply(const std::string& kind, const std::string& fields)
{
    // The comma is added only when there are fields, so an empty `fields` still gives valid JSON.
    return "{\"resultCount\":1,\"results\":[{\"kind\":\"" + kind + "\"" + (fields.empty() ? "" : ",") + fields +
           "}]}";
}

} // namespace infotest
