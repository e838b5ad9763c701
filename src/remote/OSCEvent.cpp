/*
 * Defines the event type for OSC messages and reserves message storage at construction.
 */
#include "remote/OSCEvent.h"

wxDEFINE_EVENT(EVT_OSC_THREAD, wxOSCThreadEvent);

wxOSCThreadEvent::wxOSCThreadEvent(wxEventType eventType, int id) : wxCommandEvent(eventType, id)
{
    message.ReserveStorage(200);
}
