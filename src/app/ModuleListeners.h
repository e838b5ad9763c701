// What modules hear from the application beyond the hooks of QuenbarModule: listener lists that a
// module joins in its constructor and leaves in its destructor. GUI thread only.
#pragma once

#include <wx/string.h>

#include <algorithm>
#include <vector>

class mixerChannel;
class outputVirtual;
struct trackMetaData;

template <class Listener>
class qbrListenerList {
public:
    void Add(Listener* listener)
    {
        if (listener && !Contains(listener))
            listeners.push_back(listener);
    }
    void Remove(const Listener* listener)
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
    bool Contains(const Listener* listener) const
    {
        return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
    }
    const std::vector<Listener*>& Members() const { return listeners; }

    // Calls `tell` on every member in joining order; one that left meanwhile is skipped.
    template <class Tell>
    void TellEach(Tell tell) const
    {
        const std::vector<Listener*> members = listeners;
        for (Listener* listener : members)
            if (Contains(listener))
                tell(*listener);
    }

private:
    std::vector<Listener*> listeners;
};

// Shows the audio channels: told of their changes by the engine and the application.
class qbrChannelListener {
public:
    virtual ~qbrChannelListener() = default;
    virtual void OnChannelRecordStateChanged(mixerChannel* channel, bool recording) = 0;
    virtual void OnChannelMuteStateChanged(mixerChannel* channel, bool muted) = 0;
    // The volume of `channel` changed; told after the modules' OnChannelVolumeChanged.
    virtual void RefreshChannel(mixerChannel* channel) = 0;
    virtual void OnBusAdded(outputVirtual* bus) = 0;
    // The bus is still whole; it is deleted right after.
    virtual void OnBusRemoved(outputVirtual* bus) = 0;
};

// Told of every track a player starts outside the preview bus.
class qbrTrackListener {
public:
    virtual ~qbrTrackListener() = default;
    virtual void OnTrackStarted(const wxString& artist, const wxString& title) = 0;
};

// Told of the completed meta data of the track that started last.
class qbrMetaDataListener {
public:
    virtual ~qbrMetaDataListener() = default;
    virtual void OnMetaData(const trackMetaData& data) = 0;
};
