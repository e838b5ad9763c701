#pragma once

#include "app/AlignedTimer.h"
#include "app/ModuleListeners.h"
#include "window/QuenbarModule.h"
#include "info/CatalogueLookup.h"
#include "tracks/TrackMetaData.h"

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QuenbarModuleMetaCollector;
class wxStaticBitmap;
class wxStaticText;

// The collector's report that its record is ready to show and forward. Always queued to the
// collector itself; a lookup's result travels inside it, tagged with the lookup's generation.
class qbrMetaDataEvent : public wxCommandEvent {
public:
    explicit qbrMetaDataEvent(wxEventType type = wxEVT_NULL, int id = -1) : wxCommandEvent(type, id) {}
    wxEvent* Clone() const override { return new qbrMetaDataEvent(*this); }

    unsigned generation = 0;
    std::shared_ptr<const trackMetaData> result; // null when the record is forwarded as it stands
};
wxDECLARE_EVENT(EVT_METADATA_READY, qbrMetaDataEvent);

// The first line of a meta text file: a byte-order mark selects UTF-8, -16 or -32, else UTF-8, or
// ISO 8859-1 when that is not valid. False when the file cannot be read or holds no line.
bool ReadFirstLineOfText(const wxString& path, wxString& line);

// Title and artist of a meta text line written as title, separator, artist.
void SplitMetaLine(const wxString& line, const wxString& separator, wxString& artist, wxString& title);

// The collector pointer a lookup reports to; the collector clears it when it goes.
struct qbrCollectorLink {
    std::mutex lock;
    QuenbarModuleMetaCollector* collector = nullptr;
};

// Completes one track's meta data through the catalogue on its own thread and deletes itself.
class DataUpdaterThread : public wxThread {
public:
    // On the GUI thread: copies the collector's record (its cover deeply) and catalogue settings.
    explicit DataUpdaterThread(QuenbarModuleMetaCollector* collector);
    // Threads made and not yet ended.
    static std::atomic<int> alive;
    // Hands the result to the collector, unless a newer lookup was started or the collector is gone.
    ~DataUpdaterThread() override;

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<qbrCollectorLink> link;
    unsigned generation;
    trackMetaData metaData;
    audio::CatalogueClient client;
    bool finished = false;
};

// The program ends: lookups under way give up, and their threads are waited for (a few seconds at most)
// so none outlives the log and the toolkit.
void EndMetaDataLookups();

// Keeps, shows and forwards the meta data of the track that started last: hears every started track
// and tells the application's meta-data listeners.
class QuenbarModuleMetaCollector : public QuenbarModule, public qbrTrackListener {
public:
    QuenbarModuleMetaCollector(wxWindow* parent, int instance);
    QuenbarModuleMetaCollector();
    ~QuenbarModuleMetaCollector() override;

    // GUI thread only.
    void SetCurrentTrack(const wxString& artist, const wxString& title);
    void OnTrackStarted(const wxString& artist, const wxString& title) override { SetCurrentTrack(artist, title); }
    void ShowCurrentData();
    void ForwardMetaData();
    void UpdateCover();
    void ReadTextFile();
    // Runs the file timer while a file is to be read, and only then.
    void FollowFileSetting();

    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;

    // Lookups started by this collector that have not ended yet.
    long RunningLookups() const { return link ? link.use_count() - 1 : 0; }

    DataUpdaterThread* currentUpdater = nullptr; // the lookup in flight; never dereferenced: it deletes itself
    wxStaticText* titleText = nullptr;
    wxStaticText* artistText = nullptr;
    wxStaticText* albumText = nullptr;
    wxPanel* coverPanel = nullptr;
    wxStaticBitmap* coverBitmap = nullptr;
    int settingsId = -1;
    qbrAlignedTimer timer;
    wxDateTime lastModified;
    trackMetaData metaData;
    bool useItunes = true;
    bool useFile = false;
    wxString filepath;
    wxString devider = "$|$";

private:
    friend class DataUpdaterThread;

    // Starts the lookup of the current record on a worker; false when it could not start.
    bool StartLookup();
    void OnMetaDataReady(qbrMetaDataEvent& event);
    void OnCoverPanelSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSettings(wxCommandEvent& event);

    std::shared_ptr<qbrCollectorLink> link;
    unsigned generation = 0; // of the latest track; results of lookups for older ones are dropped
    // One lookup at a time: tracks that start meanwhile only mark the newest one for the next lookup.
    bool lookupPending = false;

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleMetaCollector);
};
