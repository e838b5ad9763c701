#pragma once

#include <wx/event.h>

class mixerChannel;

// An effect on a channel's mixer stream. The channel owns it; destroying it removes the effect.
class audioPlugin : public wxEvtHandler {
public:
    ~audioPlugin() override = default;

    // Installs the effect on the channel's current mixer stream; false when it can't.
    virtual bool AttachToChannel(mixerChannel *channel) = 0;
};
