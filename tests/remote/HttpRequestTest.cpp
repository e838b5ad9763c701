// HTTP requests of button actions against a recording server on loopback, plain and TLS.
#include "remote/HttpRequestThread.h"
#include "RemoteFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>

using namespace remotetest;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kRecorder = fs::path(__FILE__).parent_path() / "http_recorder.py";

// The recorder script serving on 127.0.0.1; Requests() gives each request's head as lines.
class Recorder {
public:
    explicit Recorder(const std::vector<std::string>& tls = {})
    {
        std::vector<std::string> argv = {"python3", kRecorder, m_dir / "port", m_dir / "requests"};
        argv.insert(argv.end(), tls.begin(), tls.end());
        m_process = std::make_unique<BackgroundProcess>(argv, Environment{}, m_dir.path());
        EXPECT_TRUE(WaitFor([&] { return FileExists(m_dir / "port"); })) << ReadFile(m_dir / "stderr.txt");
        port = FileExists(m_dir / "port") ? std::stoi(ReadFile(m_dir / "port")) : 0;
    }
    ~Recorder() { m_process->Stop(SIGTERM); }

    std::vector<std::vector<std::string>> Requests() const
    {
        std::vector<std::vector<std::string>> requests;
        if (!FileExists(m_dir / "requests"))
            return requests;
        std::vector<std::string> current;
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

    std::string Url(const std::string& pattern) const
    {
        std::string url = pattern;
        url.replace(url.find("{port}"), 6, std::to_string(port));
        return url;
    }

    int port = 0;

private:
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

// The header line of a request starting with `name`, or empty.
std::string Header(const std::vector<std::string>& request, const std::string& name)
{
    for (const std::string& line : request)
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    return std::string();
}

} // namespace

TEST(RedactUrlCredentials, MasksPasswordsAndBareUserInformation)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@host/path?x=1#f", "http://user:***@host/path?x=1#f"},
        {"https://:pw@host:8443/", "https://:***@host:8443/"},
        {"http://token@host/", "http://***@host/"},
        {"user:pw@host:80/x", "user:***@host:80/x"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://us:er:p@ss@host/", "http://us:***@host/"},
        {"http://host", "http://host"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactUrlCredentials(c.first), c.second) << c.first;
}

TEST(HttpRequest, RequestLineAndAuthorizationHeader)
{
    struct Case {
        const char* url;
        const char* requestLine;
        const char* authorization;
    };
    const Case cases[] = {
        {"http://127.0.0.1:{port}/cue?x=1&y=two#fragment", "GET /cue?x=1&y=two HTTP/1.1", ""},
        {"http://user:secret@127.0.0.1:{port}/go", "GET /go HTTP/1.1", "Basic dXNlcjpzZWNyZXQ="},
        {"http://:pw@127.0.0.1:{port}/p", "GET /p HTTP/1.1", "Basic OnB3"},
        {"http://user@127.0.0.1:{port}/u", "GET /u HTTP/1.1", "Basic dXNlcjo="},
        {"127.0.0.1:{port}/without-scheme", "GET /without-scheme HTTP/1.1", ""},
        {"http://127.0.0.1:{port}", "GET / HTTP/1.1", ""},
    };
    Recorder recorder;
    CaptureLog log;
    for (const Case& c : cases)
        EXPECT_TRUE(qbrHttpRequestThread::Perform(recorder.Url(c.url))) << c.url << "\n" << log.All();

    const auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(requests[i].empty());
        EXPECT_EQ(requests[i][0], cases[i].requestLine) << cases[i].url;
        EXPECT_EQ(Header(requests[i], "Authorization"), cases[i].authorization) << cases[i].url;
        EXPECT_EQ(Header(requests[i], "Host"), "127.0.0.1:" + std::to_string(recorder.port)) << cases[i].url;
    }
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST(HttpRequest, DetachedThreadsSendIndependently)
{
    Recorder recorder;
    for (const char* path : {"/one", "/two"}) {
        auto* thread = new qbrHttpRequestThread(recorder.Url(std::string("http://127.0.0.1:{port}") + path));
        ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    ASSERT_TRUE(WaitFor([&] { return recorder.Requests().size() == 2; }));
    std::set<std::string> lines;
    for (const auto& request : recorder.Requests())
        lines.insert(request[0]);
    EXPECT_EQ(lines, (std::set<std::string>{"GET /one HTTP/1.1", "GET /two HTTP/1.1"}));
}

TEST(HttpRequest, HttpsIsVerifiedAgainstTrustedCertificatesOnly)
{
    TempDir certs;
    const ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                           "-keyout", certs / "key.pem", "-out", certs / "cert.pem"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Recorder recorder({certs / "cert.pem", certs / "key.pem"});
    CaptureLog log;

    const std::string url = recorder.Url("https://operator:hunter2@127.0.0.1:{port}/secure");
    EXPECT_FALSE(qbrHttpRequestThread::Perform(url));
    EXPECT_TRUE(recorder.Requests().empty()) << "nothing is sent to an untrusted server";
    const auto failed = log.LinesWith("request to https://operator:***@127.0.0.1:");
    ASSERT_EQ(failed.size(), 1u) << log.All();
    EXPECT_EQ(log.All().find("hunter2"), std::string::npos) << log.All();

    EXPECT_TRUE(qbrHttpRequestThread::Perform(url, certs / "cert.pem")) << log.All();
    const auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], "GET /secure HTTP/1.1");
    EXPECT_EQ(Header(requests[0], "Authorization"), "Basic b3BlcmF0b3I6aHVudGVyMg==");
}

TEST(HttpRequest, FailuresAreLoggedWithoutThePassword)
{
    CaptureLog log;
    const int closed = FreeTcpPort();
    struct Case {
        std::string url;
        std::string logged;
    };
    const Case cases[] = {
        {"http://user:topsecret@127.0.0.1:" + std::to_string(closed) + "/x",
         "request to http://user:***@127.0.0.1:" + std::to_string(closed) + "/x failed: gave up after 3 attempts"},
        {"file://user:topsecret@localhost/etc/passwd", "request to file://user:***@localhost/etc/passwd failed: "},
        {"file:///etc/passwd", "request to file:///etc/passwd failed: only http and https are requested"},
        {"ftp://user:topsecret@127.0.0.1/f", "request to ftp://user:***@127.0.0.1/f failed: only http and https"},
        {"http://user:topsecret@[::1/x", "request to http://user:***@[::1/x failed: not a valid URL"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qbrHttpRequestThread::Perform(c.url)) << c.url;
        EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.logged << "\n" << log.All();
    }
    EXPECT_EQ(log.All().find("topsecret"), std::string::npos) << log.All();
}

TEST(HttpRequest, CancelledRequestEndsQuietly)
{
    CaptureLog log;
    int asked = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x";
    EXPECT_FALSE(qbrHttpRequestThread::Perform(url, "", [&] { return ++asked > 1; }));
    EXPECT_GT(asked, 1);
    EXPECT_TRUE(log.Lines().empty()) << log.All();

    // A query that holds a URL does not make the whole text look like one with a scheme.
    Recorder recorder;
    EXPECT_TRUE(qbrHttpRequestThread::Perform(recorder.Url("127.0.0.1:{port}/set?next=http://x")));
    ASSERT_EQ(recorder.Requests().size(), 1u);
    EXPECT_EQ(recorder.Requests()[0][0], "GET /set?next=http://x HTTP/1.1");
}
