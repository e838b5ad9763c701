#pragma once

#include "oscpkt/oscpkt.h"

#include <wx/event.h>

// Carries one OSC message to the main window. Producers create it on the heap, fill
// `message` and hand it to the target's QueueEvent, which takes ownership.
class wxOSCThreadEvent : public wxCommandEvent {
public:
    wxOSCThreadEvent(wxEventType eventType = wxEVT_NULL, int id = -1);

    wxEvent* Clone() const override { return new wxOSCThreadEvent(*this); }

    OSCMessage message;
};

wxDECLARE_EVENT(EVT_OSC_THREAD, wxOSCThreadEvent);

// For static event tables: EVT_OSC_THREAD_EVENT(wxID_ANY, PellwickWXframeMain::OnOSCCommand).
typedef void (wxEvtHandler::*wxOSCThreadEventFunction)(wxOSCThreadEvent&);
#define wxOSCThreadEventHandler(func) wxEVENT_HANDLER_CAST(wxOSCThreadEventFunction, func)
#define EVT_OSC_THREAD_EVENT(id, func) wx__DECLARE_EVT1(EVT_OSC_THREAD, id, wxOSCThreadEventHandler(func))
