/*
 * Sets up wxWidgets for the whole test run and captures what the tested code emits: log lines and
 * OSC events. Both may come from other threads and wait in a queue until the test asks: Lines()
 * flushes the log, Messages() processes pending events. Tests therefore have to poll these calls
 * from the main thread. The remaining helpers build and send raw datagrams.
 */
#include "RemoteFixtures.h"

#include "TestSupport.h"
#include "app/WorkerThreads.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remotetest {

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
        // A failed toolkit assertion would open a dialog and hang the headless run.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
        });
    }
    void TearDown() override
    {
        // Worker threads get a limited time to end first, because deleting the initializer shuts
        // the toolkit down.
        WaitForWorkerThreads(testsupport::Scaled(std::chrono::seconds(5)));
        delete m_init;
    }

private:
    wxInitializer* m_init = nullptr;
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// environment.
const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);


} // namespace

CaptureLog::CaptureLog()
{
    m_previous = wxLog::SetActiveTarget(this);
}

CaptureLog::~CaptureLog()
{
    // Lines still buffered belong to this object, so they are flushed before the previous target
    // returns.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

void CaptureLog::DoLogTextAtLevel(wxLogLevel, const wxString& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(message.ToStdString(wxConvUTF8));
}

std::vector<std::string> CaptureLog::Lines()
{
    // Must come before the lock: flushing calls DoLogTextAtLevel, which takes the same
    // non-recursive mutex.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> CaptureLog::LinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : Lines())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

std::string CaptureLog::All()
{
    std::string all;
    for (const std::string& line : Lines())
        all += line + "\n";
    return all;
}

OSCEventCollector::OSCEventCollector()
{
    Bind(EVT_OSC_THREAD, &OSCEventCollector::OnOSC, this);
}

const std::vector<OSCMessage>& OSCEventCollector::Messages()
{
    // The application keeps the list of handlers with queued events.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    return m_messages;
}

void OSCEventCollector::OnOSC(wxOSCThreadEvent& event)
{
    m_messages.push_back(event.message);
}


void SendUdpFrom(const std::string& sourceAddress, int port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source{};
    // The port stays zero, so the system picks a free one.
    source.sin_family = AF_INET;
    inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << sourceAddress;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

std::string MessageBytes(const std::string& address)
{
    std::string bytes = address;
    bytes.push_back('\0');
    // "/a_1/x" with its zero is 7 bytes, padded to 8; the empty type tag string makes it 12.
    while (bytes.size() % 4)
        bytes.push_back('\0');
    bytes += std::string(",\0\0\0", 4);
    return bytes;
}

} // namespace remotetest
