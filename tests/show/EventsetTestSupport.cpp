/*
 * Starts wxWidgets once for the whole test binary with a log target that stores records instead of
 * showing them, and builds and dumps databases through sqlite3 shell commands. Tests empty the
 * stored lines before an action and take them after it; a mutex guards them.
 */
#include "EventsetTestSupport.h"

#include "show/Eventset.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <mutex>

using namespace testsupport;

namespace eventsettest {

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_logLines;

// Keeps every log line for the tests; nothing reaches a box.
class CapturingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.push_back(message.utf8_string());
    }
};

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        UseLosslessFileNames();
        m_init = new wxInitializer;
        // SetActiveTarget hands the previous target to the caller, who must delete it.
        delete wxLog::SetActiveTarget(new CapturingLog);
        wxLog::SetLogLevel(wxLOG_Max);
        wxLog::SetVerbose(true);
    }
    void TearDown() override
    {
        delete wxLog::SetActiveTarget(nullptr);
        delete m_init;
    }

private:
    wxInitializer* m_init = nullptr;
};

const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
void LoadFixture(const std::string& fixture, const std::string& database)
{
    Sqlite(database, ".read " + std::string(QUENBAR_TEST_DATA_DIR) + "/eventsets/" + fixture);
}

std::string Dump(const std::string& database)
{
    return Sqlite(database, ".dump");
}

std::vector<std::string> TakeLogLines()
{
    // Flush before locking: it can call DoLogRecord, which takes the same non-recursive mutex and
    // would deadlock.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> lines;
    lines.swap(g_logLines);
    return lines;
}

} // namespace eventsettest
