// The application's side of OSC: starting and stopping the server, sending batches.
#include "app/QuenbarApp.h"

#include "window/MainFrame.h"
#include "remote/OSCThreads.h"
#include "window/QuenbarModule.h"
#include "remote/oscpkt.h"

#include <wx/event.h>

#include <map>
#include <string>

bool PellwickWXApp::StartOSCServer()
{
    return StartOSCServerThread(m_oscServer, m_criticalSection, GetMainWindow(), m_oscPort, m_oscAllowedSenders);
}

bool PellwickWXApp::StopOSCServer()
{
    StopOSCServerThread(m_oscServer, m_criticalSection);
    return true;
}

void PellwickWXApp::UpdateOSCAllowedSenders()
{
    // The lock keeps the server from ending (and deleting itself) meanwhile.
    wxCriticalSectionLocker locker(m_criticalSection);
    if (m_oscServer)
        m_oscServer->SetAllowedSenders(m_oscAllowedSenders);
}

void PellwickWXApp::SendOSC(const std::vector<OSCMessage>& messages)
{
    // The sender gets its own copy of the targets, which the preferences may replace meanwhile.
    StartOSCSenderThread(messages, m_oscTargets);
}

std::vector<OSCMessage> PellwickWXApp::BuildOSCFeedback() const
{
    std::vector<OSCMessage> batch;
    // Each module is numbered among those of its type, in the registry's order.
    std::map<wxString, int> counted;
    for (QuenbarModule* module : m_modules) {
        const int ordinal = ++counted[module->type];
        module->AppendOSCFeedback("/" + module->type + "_" + std::to_string(ordinal), batch);
    }
    return batch;
}

void PellwickWXApp::SendOSCFeedback()
{
    SendOSC(BuildOSCFeedback());
}

void PellwickWXApp::OnMainWindowDestroy(wxWindowDestroyEvent& event)
{
    if (event.GetEventObject() == m_mainWindow)
        StopOSCServer();
    event.Skip();
}
