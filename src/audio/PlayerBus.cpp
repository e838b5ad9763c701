/*
 * Answers a player's questions about its bus. A null bus has no stream, is not the preview bus and
 * is not heard; one started output makes a bus heard.
 */
#include "audio/PlayerBus.h"

#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

HSTREAM BusMixerStream(outputVirtual* bus)
{
    return bus ? bus->GetMixerStream() : 0;
}

bool IsPreviewBus(outputVirtual* bus)
{
    auto* app = dynamic_cast<PellwickWXApp*>(wxApp::GetInstance());
    return bus && app && app->GetPreviewBus() == bus;
}

bool IsBusHeard(outputVirtual* bus)
{
    if (!bus)
        return false;
    for (const outputConnection& connection : bus->connections)
        if (connection.output && connection.output->IsStarted())
            return true;
    return false;
}
