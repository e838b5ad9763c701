// The broadcaster's worker threads: start, reconnect, the watcher and the meta-data sender. Each holds the
// module's shared state, never the module itself.
#pragma once

#include "streaming/Caster.h"

#include <wx/thread.h>

class streamStarterThread : public wxThread {
public:
    streamStarterThread(DWORD source, std::shared_ptr<qbrCasterShared> shared);
    ~streamStarterThread() override;

protected:
    ExitCode Entry() override;

private:
    void PostError(const wxString& text);
    DWORD source;
    std::shared_ptr<qbrCasterShared> caster;
    unsigned generation;
};

class streamReconnectThread : public wxThread {
public:
    streamReconnectThread(DWORD source, std::shared_ptr<qbrCasterShared> shared);
    ~streamReconnectThread() override;

protected:
    ExitCode Entry() override;

private:
    DWORD source;
    std::shared_ptr<qbrCasterShared> caster;
    unsigned generation;
};

class WatcherThread : public wxThread {
public:
    explicit WatcherThread(std::shared_ptr<qbrCasterShared> shared);
    ~WatcherThread() override;

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<qbrCasterShared> caster;
};

class MetaUpdaterThread : public wxThread {
public:
    // Copies the shared record (its cover deeply) on the constructing thread.
    explicit MetaUpdaterThread(std::shared_ptr<qbrCasterShared> shared);
    ~MetaUpdaterThread() override;

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<qbrCasterShared> caster;
    trackMetaData metaData;
};

// Runs a new meta-data sender; logs when it cannot be run.
void StartMetaUpdater(const std::shared_ptr<qbrCasterShared>& shared);

void CastEncoderNotifyProc(HENCODE handle, DWORD status, void* user);
// The user value is the module's shared state.
BOOL LocalServerClientProc(HENCODE handle, BOOL connect, const char* client, char* headers, void* user);
