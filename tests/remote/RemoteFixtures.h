// Shared helpers of the remote-control tests: the toolkit set-up, a log that records its lines,
// a handler that collects OSC events, free ports and senders with a chosen source address.
#pragma once

#include "TestSupport.h"

#include "remote/OSCEvent.h"

#include <wx/event.h>
#include <wx/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace remotetest {

// Records every log line, from any thread, for the lifetime of the object.
class CaptureLog : public wxLog {
public:
    CaptureLog();
    ~CaptureLog() override;

    // Lines so far; lines of other threads arrive once the GUI thread flushes them (done here).
    std::vector<std::string> Lines();
    // Lines containing `text`.
    std::vector<std::string> LinesWith(const std::string& text);
    std::string All();

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override;

private:
    wxLog* m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Collects the OSC events queued to it; Pending() hands them over on the calling thread.
class OSCEventCollector : public wxEvtHandler {
public:
    OSCEventCollector();
    // Processes queued events and returns every message received so far.
    const std::vector<OSCMessage>& Messages();
    void Clear() { m_messages.clear(); }

private:
    void OnOSC(wxOSCThreadEvent& event);
    std::vector<OSCMessage> m_messages;
};

using testsupport::FreeTcpPort;
using testsupport::FreeUdpPort;

// Sends raw bytes from `sourceAddress` (a 127.0.0.0/8 address) to 127.0.0.1:`port`.
void SendUdpFrom(const std::string& sourceAddress, int port, const std::string& bytes);

// Bytes of a message packet, for hand-made datagrams.
std::string MessageBytes(const std::string& address);

} // namespace remotetest
