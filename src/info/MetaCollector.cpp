/*
 * Shows the current track in a dockable pane and passes its data on to listeners, after completing
 * it through a catalogue lookup if that is switched on. A timer watches a text file, and a changed
 * file supplies the new track. The lookup runs on a detached thread that works on its own copy of
 * the data and reports by an event, which the GUI thread handles. A collector has at most one
 * lookup under way, and a generation number tells whether its result still belongs to the current
 * track. Thread and collector share a locked link, so either may end first.
 */
#include "info/MetaCollector.h"

#include "app/WorkerThreads.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wxsqlite3.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/stat.h>

wxDEFINE_EVENT(EVT_METADATA_READY, qbrMetaDataEvent);
wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleMetaCollector, QuenbarModule);


namespace {

constexpr int kTimerMs = 500;

// The length is passed along because some marks contain zero bytes, at which a plain C string
// would end.
bool StartsWith(const std::string& bytes, const char* mark, size_t length)
{
    return bytes.size() >= length && bytes.compare(0, length, std::string(mark, length)) == 0;
}

// Goes by the byte order mark; without one the text is tried as UTF-8 and then read as Latin-1.
wxString DecodeText(const std::string& bytes)
{
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3))
        return wxString::FromUTF8(bytes.data() + 3, bytes.size() - 3);
    // Must come before the UTF-16 test: this mark begins with the same FF FE, and the text would
    // be decoded as UTF-16.
    if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4))
        return wxString(bytes.data() + 4, wxMBConvUTF32LE(), bytes.size() - 4);
    if (StartsWith(bytes, "\x00\x00\xFE\xFF", 4))
        return wxString(bytes.data() + 4, wxMBConvUTF32BE(), bytes.size() - 4);
    if (StartsWith(bytes, "\xFF\xFE", 2))
        return wxString(bytes.data() + 2, wxMBConvUTF16LE(), bytes.size() - 2);
    if (StartsWith(bytes, "\xFE\xFF", 2))
        return wxString(bytes.data() + 2, wxMBConvUTF16BE(), bytes.size() - 2);
    const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 returns an empty text for invalid input, so empty from a file that has bytes means
    // "not UTF-8". "Bj\xF6rk" ends up in the Latin-1 line below and reads "Björk".
    if (!utf8.empty() || bytes.empty())
        return utf8;
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

wxDateTime ModificationTime(const struct stat& info)
{
    // Keeps the milliseconds, so that two writes within one second can be told apart: 12 s and
    // 345678901 ns give 12345.
    const wxLongLong ms = wxLongLong(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return wxDateTime(ms);
}

} // namespace

// False for a file that cannot be opened, is empty or cannot be decoded; `line` is then untouched.
// A file that begins with a line break gives true and an empty line.
bool ReadFirstLineOfText(const wxString& path, wxString& line)
{
    std::ifstream file(path.fn_str(), std::ios::binary);
    if (!file)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const wxString text = DecodeText(bytes);
    if (text.empty())
        return false;
    // Either character ends the line, so a Windows line end leaves no "\r" behind.
    const size_t end = text.find_first_of("\r\n");
    line = end == wxString::npos ? text : text.Left(end);
    return true;
}

// The title comes first in the line: "Yesterday - Beatles" with " - " gives the title "Yesterday"
// and the artist "Beatles". Only the first separator counts; later ones stay in the artist. An
// empty separator matches at the start, which makes the whole line the artist.
void SplitMetaLine(const wxString& line, const wxString& separator, wxString& artist, wxString& title)
{
    const size_t at = line.find(separator);
    if (at == wxString::npos) {
        artist.clear();
        title = line;
        return;
    }
    title = line.Left(at);
    artist = line.Mid(at + separator.length());
}

// ---------------------------------------------------------------------------------------------
// Worker

DataUpdaterThread::DataUpdaterThread(QuenbarModuleMetaCollector* collector)
    : wxThread(wxTHREAD_DETACHED), link(collector->link), generation(collector->generation),
      metaData(collector->metaData.DeepCopy()), client(audio::DefaultCatalogueClient())
{
    // Counted from construction, not from Entry, so that a thread about to run is waited for as
    // well. The constructor runs on the GUI thread and has copied what the worker needs, since
    // Entry must not touch the collector.
    ++alive;
}

// Lookup threads of all collectors that are not yet destroyed.
std::atomic<int> DataUpdaterThread::alive{0};

// The abort comes first, so that the threads end soon and the wait is short. After five seconds
// the program goes on even if a thread is still busy.
void EndMetaDataLookups()
{
    audio::AbortCatalogueLookups();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DataUpdaterThread::alive > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

wxThread::ExitCode DataUpdaterThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Meta data lookup",
        [&]() -> ExitCode {
            trackMetaData data = metaData;
            metaData = audio::UpdateMetaDataFromItunes(data, client);
            // Set last, when the result is in place: the destructor takes it as the sign that
            // there is something to report.
            finished = true;
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}

// A detached thread deletes itself after Entry, so this normally runs on the worker and is where
// the result is sent. StartLookup also gets here when it deletes a thread that did not start.
DataUpdaterThread::~DataUpdaterThread()
{
    // Declared first and so destroyed last: the count drops only after the event is queued and the
    // lock released, and EndMetaDataLookups does not stop waiting too early.
    struct Leaving {
        ~Leaving() { --DataUpdaterThread::alive; }
    } leaving;
    if (!finished)
        return; // never ran: nothing is reported for that track
    auto* event = new qbrMetaDataEvent(EVT_METADATA_READY, -1);
    event->generation = generation;
    // wxImage counts its references without locking, so the record goes to the GUI thread as a
    // deep copy rather than a plain one.
    event->result = std::make_shared<const trackMetaData>(metaData.DeepCopy());
    // Held until the event is queued. The collector's destructor takes the same lock before
    // clearing the pointer, so the collector cannot vanish in between.
    std::lock_guard<std::mutex> lock(link->lock);
    // The collector is gone. An event that is not queued still belongs to this thread and is
    // deleted here; wxQueueEvent would take it over.
    if (!link->collector) {
        delete event;
        return;
    }
    event->SetEventObject(link->collector);
    wxQueueEvent(link->collector, event);
}

// ---------------------------------------------------------------------------------------------
// Module

QuenbarModuleMetaCollector::QuenbarModuleMetaCollector() = default;

QuenbarModuleMetaCollector::QuenbarModuleMetaCollector(wxWindow* parent, int instance)
    : QuenbarModule(parent, instance), link(std::make_shared<qbrCollectorLink>())
{
    // From now on lookup threads can find the collector; the destructor takes this back.
    link->collector = this;
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    auto* dataSizer = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Current data"));
    coverPanel = new wxPanel(dataSizer->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    coverBitmap = new wxStaticBitmap(coverPanel, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(50, 50), 0,
                                     "staticBitmap");
    dataSizer->Add(coverPanel, 1, wxEXPAND | wxALL, 5);

    auto* textSizer = new wxBoxSizer(wxVERTICAL);
    // A long text is cut off with dots instead of widening the pane.
    const long textStyle = wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END;
    titleText = new wxStaticText(dataSizer->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition, wxSize(150, -1),
                                 textStyle, "staticText");
    wxFont bold = titleText->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    titleText->SetFont(bold);
    artistText = new wxStaticText(dataSizer->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition,
                                  wxDefaultSize, textStyle, "staticText");
    albumText = new wxStaticText(dataSizer->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 textStyle, "staticText");
    textSizer->Add(titleText, 0, wxEXPAND | wxALL, 5);
    textSizer->Add(artistText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    textSizer->Add(albumText, 0, wxEXPAND | wxALL, 5);
    dataSizer->Add(textSizer, 3, wxEXPAND, 0);
    panelSizer->Add(dataSizer, 1, wxEXPAND | wxALL, 5);

    // OnSettings is bound for the button events of the whole module and tells its own button by
    // this id.
    settingsId = wxNewId();
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer();
    auto* settings = new wxBitmapButton(this, settingsId, wxArtProvider::GetBitmap("settings_16", wxART_OTHER),
                                        wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW, wxDefaultValidator,
                                        "button");
    settings->SetToolTip(_("Change the settings here"));
    buttonRow->Add(settings, 0, wxEXPAND | wxALL, 5);
    panelSizer->Add(buttonRow, 0, wxEXPAND, 0);
    SetSizer(panelSizer);
    // Sets the window's minimum size from its contents; the pane settings below read it through
    // GetMinSize.
    panelSizer->SetSizeHints(this);
    Layout();

    title = _("Meta data collector");
    type = "metacollector";
    const wxSize minimum = GetMinSize();
    paneInfo.DefaultPane().Hide().Right().Position(0).Caption(title).MinSize(minimum).FloatingSize(minimum);
    paneInfo.dock_proportion = minimum.GetHeight();
    timer.SetOwner(this);

    Bind(EVT_METADATA_READY, &QuenbarModuleMetaCollector::OnMetaDataReady, this);
    Bind(wxEVT_TIMER, &QuenbarModuleMetaCollector::OnTimer, this);
    Bind(wxEVT_BUTTON, &QuenbarModuleMetaCollector::OnSettings, this);
    // The panel gets its real size only when the pane is laid out, so the cover is fitted again
    // with each change of size.
    coverPanel->Bind(wxEVT_SIZE, &QuenbarModuleMetaCollector::OnCoverPanelSize, this);
    wxGetApp().trackListeners.Add(this);
    // Lookups may outlive the collector; the program waits for them as it ends.
    wxGetApp().AddExitTask(&EndMetaDataLookups);
}

QuenbarModuleMetaCollector::~QuenbarModuleMetaCollector()
{
    timer.Stop();
    // The default constructor creates no link.
    if (link) {
        // Waits for a worker that is just queueing its event; after this none can reach the
        // collector any more.
        std::lock_guard<std::mutex> lock(link->lock);
        link->collector = nullptr;
    }
    // The module may be destroyed after the application object.
    if (wxApp::GetInstance())
        wxGetApp().trackListeners.Remove(this);
}

// GUI thread only, as it changes the labels. It shows the bare track at once when a lookup is to
// follow, and the completed data when that lookup reports.
void QuenbarModuleMetaCollector::SetCurrentTrack(const wxString& artist, const wxString& title)
{
    // Makes the result of a lookup already under way outdated, also when no new lookup follows.
    ++generation;
    metaData.artist = artist;
    metaData.title = title;
    // The lookup fills only empty fields, so anything left from the previous track would stay with
    // the new one.
    metaData.album.clear();
    metaData.link.clear();
    metaData.artworkUrl.clear();
    metaData.cover = wxImage();
    if (!useItunes) {
        // An event without a result means "take the data as it is". Being queued, it reaches the
        // listeners only after this call has returned.
        auto* event = new qbrMetaDataEvent(EVT_METADATA_READY, -1);
        event->SetEventObject(this);
        wxQueueEvent(this, event);
        return;
    }
    ShowCurrentData();
    // A lookup under way runs to its end; the newest track waiting then gets the next one.
    if (currentUpdater) {
        // Only a flag is needed, because metaData already holds the newest track. If B and then C
        // arrive during A's lookup, the next one is for C and B is skipped.
        lookupPending = true;
        return;
    }
    StartLookup();
}

bool QuenbarModuleMetaCollector::StartLookup()
{
    // Cleared before the thread is made, since its constructor copies the current track and so
    // covers the waiting one.
    lookupPending = false;
    auto* thread = new DataUpdaterThread(this);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran does not delete itself. Its destructor reports nothing,
        // as `finished` is still false.
        delete thread;
        return false;
    }
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        Log("Fehler beim starten des DataUpdaterThreads!");
        delete thread;
        return false;
    }
    // Serves only as a mark that a lookup is under way. The thread may already have ended and
    // deleted itself, so the pointer must not be used. Its event cannot be handled before this
    // line, because that happens on this same thread.
    currentUpdater = thread;
    return true;
}

void QuenbarModuleMetaCollector::OnMetaDataReady(qbrMetaDataEvent& event)
{
    // Sent by SetCurrentTrack when lookups are off. It leaves currentUpdater alone, since an
    // earlier lookup may still be running.
    if (!event.result) {
        ForwardMetaData();
        return;
    }
    // Every result ends the lookup in flight.
    currentUpdater = nullptr;
    // A lookup begun at generation 4 no longer matches once the next track has raised the number
    // to 5.
    if (event.generation == generation) {
        metaData = *event.result;
        ForwardMetaData();
    }
    // Otherwise a newer track has started since this lookup began: its result is dropped.
    if (lookupPending)
        StartLookup();
}

void QuenbarModuleMetaCollector::ShowCurrentData()
{
    titleText->SetLabel(metaData.title);
    artistText->SetLabel(metaData.artist);
    albumText->SetLabel(metaData.album);
    // The default picture is stored in the record itself, so listeners and a following lookup get
    // it too; a cover that is found replaces it.
    if (!metaData.cover.IsOk()) {
        const wxBitmap art = wxArtProvider::GetBitmap("audio-card-2_128", wxART_OTHER);
        if (art.IsOk())
            metaData.cover = art.ConvertToImage();
    }
    UpdateCover();
}

void QuenbarModuleMetaCollector::ForwardMetaData()
{
    // Comes first because it may put the default picture into the record that the listeners then
    // receive.
    ShowCurrentData();
    if (wxApp::GetInstance())
        wxGetApp().metaDataListeners.TellEach([this](qbrMetaDataListener& listener) { listener.OnMetaData(metaData); });
}

// Shrinks the cover to fit the panel and keeps its proportions; a smaller cover is not enlarged.
void QuenbarModuleMetaCollector::UpdateCover()
{
    const wxSize client = coverPanel->GetClientSize();
    // Before the first layout the panel has next to no size, and scaling to it could give a
    // picture without pixels.
    if (client.GetWidth() <= 10 || client.GetHeight() <= 10 || !metaData.cover.IsOk())
        return;
    // Scales a copy, so that metaData keeps the full picture and a panel that grows again gets a
    // sharp one.
    wxImage copy = metaData.cover.Copy();
    const int width = copy.GetWidth();
    const int height = copy.GetHeight();
    // A 600 x 600 cover in a panel of 150 x 120 gives 0.25 for the width and 0.2 for the height;
    // the smaller one wins and the cover becomes 120 x 120.
    float scale = 1.0f;
    if (client.GetWidth() < width)
        scale = static_cast<float>(client.GetWidth()) / width;
    if (client.GetHeight() < height)
        scale = std::min(scale, static_cast<float>(client.GetHeight()) / height);
    if (scale != 1.0f)
        copy.Rescale(static_cast<int>(std::lround(scale * width)), static_cast<int>(std::lround(scale * height)),
                     wxIMAGE_QUALITY_NORMAL);
    coverBitmap->SetBitmap(wxBitmap(copy));
}

void QuenbarModuleMetaCollector::OnCoverPanelSize(wxSizeEvent& event)
{
    UpdateCover();
    // Lets wxWidgets carry on with its own handling of the size change.
    event.Skip();
}

void QuenbarModuleMetaCollector::OnTimer(wxTimerEvent&)
{
    ReadTextFile();
}

void QuenbarModuleMetaCollector::ReadTextFile()
{
    if (!useFile || filepath.empty())
        return;
    struct stat info;
    if (stat(filepath.fn_str(), &info) != 0)
        return;
    const wxDateTime modified = ModificationTime(info);
    // Compares for a difference, not for a later time, so a file replaced by an older one is read
    // as well. The first look finds no valid time and goes on to read.
    if (lastModified.IsValid() && modified == lastModified)
        return;
    // Remembered before reading, so a file that turns out empty or unreadable is not tried again
    // until it changes.
    lastModified = modified;
    // A pipe or device would block the GUI thread until someone writes to it.
    if (!S_ISREG(info.st_mode))
        return;
    wxString line;
    if (!ReadFirstLineOfText(filepath, line))
        return;
    wxString artist, title;
    SplitMetaLine(line, devider, artist, title);
    SetCurrentTrack(artist, title);
}

// Rows may come in any order and unknown names are skipped; a setting without a row keeps its
// value. A switch is on only for the number 1.
bool QuenbarModuleMetaCollector::LoadSettings()
{
    for (const auto& [name, value] : ReadSettingRows()) {
        if (name == "use_file")
            useFile = LeadingInteger(value) == 1;
        else if (name == "use_itunes")
            useItunes = LeadingInteger(value) == 1;
        else if (name == "filepath")
            filepath = value;
        else if (name == "devider")
            devider = value;
    }
    // Must follow the loop, because the timer depends on both the switch and the path.
    FollowFileSetting();
    metaData.title = _("Got no data yet.");
    ShowCurrentData();
    return true;
}

bool QuenbarModuleMetaCollector::SaveSettings(bool deleteOnly)
{
    // The names must match those LoadSettings looks for.
    const SettingRows rows = {
        {"use_file", useFile ? "1" : "0"},
        {"use_itunes", useItunes ? "1" : "0"},
        {"filepath", filepath},
        {"devider", devider},
    };
    WriteSettingRows(rows, deleteOnly);
    return QuenbarModule::SaveSettings(deleteOnly);
}

void QuenbarModuleMetaCollector::OnSettings(wxCommandEvent& event)
{
    if (event.GetId() != settingsId)
        return;
    wxDialog dialog(this, wxID_ANY, _("Meta data collector settings"), wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE, "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* itunes = new wxCheckBox(&dialog, wxID_ANY, _("Use iTunes to complete and correct meta data"),
                                  wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    itunes->SetValue(useItunes);
    auto* file = new wxCheckBox(&dialog, wxID_ANY, _("Use text file to update meta data"), wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, "check");
    file->SetValue(useFile);
    auto* picker = new wxFilePickerCtrl(&dialog, wxID_ANY, filepath, "Select a file", "*.*", wxDefaultPosition,
                                        wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL,
                                        wxDefaultValidator, "filepicker");
    // The path can only be chosen through the button, not typed.
    if (picker->GetTextCtrl())
        picker->GetTextCtrl()->Disable();
    picker->SetToolTip(_("Please choose a text file with meta data here!"));
    auto* separator = new wxTextCtrl(&dialog, wxID_ANY, devider, wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, "text");
    separator->SetToolTip(_("Select the string that separates artist and title in the text file here!"));
    for (wxWindow* control : std::initializer_list<wxWindow*>{itunes, file, picker, separator})
        sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    dialog.SetSizerAndFit(sizer);
    dialog.Centre(wxBOTH);
    // The settings change only after OK. They are read while the dialog still exists, since its
    // controls go with it.
    if (dialog.ShowModal() != wxID_OK)
        return;
    useFile = file->GetValue();
    useItunes = itunes->GetValue();
    filepath = picker->GetPath();
    devider = separator->GetValue();
    // Starts or stops the timer to match the new choice.
    FollowFileSetting();
}

void QuenbarModuleMetaCollector::FollowFileSetting()
{
    // The file is looked at only when it is to be read.
    const bool wanted = useFile && !filepath.empty();
    // A timer already running is left alone, as starting it again would begin its interval anew.
    if (wanted && !timer.IsRunning())
        timer.Start(kTimerMs);
    else if (!wanted)
        timer.Stop();
}
