// The application's side of OSC: starting and stopping the server, sending batches.
#include "QuenbarApp.h"

#include "MainFrame.h"
#include "OSCThreads.h"

#include <wx/event.h>

bool PellwickWXApp::StartOSCServer()
{
    return StartOSCServerThread(m_oscServer, m_criticalSection, GetMainWindow(), m_oscPort, m_oscAllowedSenders);
}

bool PellwickWXApp::StopOSCServer()
{
    StopOSCServerThread(m_oscServer, m_criticalSection);
    return true;
}

void PellwickWXApp::SendOSC(const std::vector<OSCMessage>& messages)
{
    // The sender gets its own copy of the targets, which the preferences may replace meanwhile.
    StartOSCSenderThread(messages, m_oscTargets);
}

void PellwickWXApp::OnMainWindowDestroy(wxWindowDestroyEvent& event)
{
    if (event.GetEventObject() == m_mainWindow)
        StopOSCServer();
    event.Skip();
}
