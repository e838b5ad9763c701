#pragma once

#include "app/RemoteInput.h"
#include "remote/oscpkt.h"

#include <wx/event.h>

#include <atomic>
#include <cstddef>
#include <memory>

// Counts a message in its producer's queue until the event carrying it is gone, so the producer
// can bound what it queues. A copy of an event does not count again.
class qbrQueueTicket {
public:
    qbrQueueTicket() = default;
    qbrQueueTicket(const qbrQueueTicket&) {}
    qbrQueueTicket& operator=(const qbrQueueTicket&) { return *this; }
    ~qbrQueueTicket()
    {
        if (m_count)
            --*m_count;
    }
    // The producer's messages queued now, this one included; 0 for a message of no producer.
    size_t Waiting() const { return m_count ? m_count->load() : 0; }
    void Attach(std::shared_ptr<std::atomic<size_t>> count)
    {
        if (m_count)
            --*m_count;
        m_count = std::move(count);
        if (m_count)
            ++*m_count;
    }

private:
    std::shared_ptr<std::atomic<size_t>> m_count;
};

// Carries one OSC message to the main window. Producers create it on the heap, fill
// `message` and hand it to the target's QueueEvent, which takes ownership.
class wxOSCThreadEvent : public wxCommandEvent {
public:
    wxOSCThreadEvent(wxEventType eventType = wxEVT_NULL, int id = -1);

    wxEvent* Clone() const override { return new wxOSCThreadEvent(*this); }

    OSCMessage message;
    qbrQueueTicket ticket;
    // Stamped as the event is made, that is as the message arrives.
    RemoteArrival arrival;
};

wxDECLARE_EVENT(EVT_OSC_THREAD, wxOSCThreadEvent);

// For static event tables: EVT_OSC_THREAD_EVENT(wxID_ANY, PellwickWXframeMain::OnOSCCommand).
typedef void (wxEvtHandler::*wxOSCThreadEventFunction)(wxOSCThreadEvent&);
#define wxOSCThreadEventHandler(func) wxEVENT_HANDLER_CAST(wxOSCThreadEventFunction, func)
#define EVT_OSC_THREAD_EVENT(id, func) wx__DECLARE_EVT1(EVT_OSC_THREAD, id, wxOSCThreadEventHandler(func))
