/*
 * Passes MIDI notes from the input thread to the GUI thread through the wx event queue, with a
 * limit on how many may wait. MidiInputCallback decodes and queues, or counts a drop when the
 * queue is full; ReportDroppedMidiNotes gathers those drops into occasional log lines.
 */
#include "midi/MidiEvent.h"

#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

wxDEFINE_EVENT(EVT_MIDI, qbrMidiEvent);

namespace {

// The counters are atomic because several threads use them; reportLock guards lastLine.
struct NoteQueue {
    std::shared_ptr<std::atomic<size_t>> queued = std::make_shared<std::atomic<size_t>>(0);
    std::atomic<size_t> dropped{0};
    std::mutex reportLock;
    std::chrono::steady_clock::time_point lastLine{};
};

NoteQueue& Queue()
{
    static NoteQueue queue;
    return queue;
}

} // namespace

qbrMidiEvent::qbrMidiEvent(const midiTriggerSpec& spec, wxEventType type, int id)
    : wxCommandEvent(type, id), m_spec(spec)
{
}

qbrMidiEvent::~qbrMidiEvent() = default;

void MidiInputCallback(double, std::vector<unsigned char>* message, void*)
{
    if (!message || TerminationRequested())
        return;
    midiTriggerSpec spec;
    spec.SetFromMessage(*message);
    if (!spec.valid)
        return;
    wxEvtHandler* app = wxTheApp;
    if (!app)
        return;
    NoteQueue& queue = Queue();
    // With 256 notes waiting, the next one is counted as dropped.
    if (queue.queued->load() >= kMidiMaxQueuedNotes) {
        ++queue.dropped;
        ReportDroppedMidiNotes(false);
        return;
    }
    // Only the queue is touched here: the application handles the note on the GUI thread.
    auto* event = new qbrMidiEvent(spec, EVT_MIDI, -1);
    event->ticket.Attach(queue.queued);
    wxQueueEvent(app, event);
}

size_t QueuedMidiNotes()
{
    return Queue().queued->load();
}

void ReportDroppedMidiNotes(bool now)
{
    NoteQueue& queue = Queue();
    // Checked before locking, so a call with nothing to report stays cheap.
    if (queue.dropped == 0)
        return;
    std::lock_guard<std::mutex> lock(queue.reportLock);
    const auto time = std::chrono::steady_clock::now();
    // The count is kept and goes into a later line.
    if (!now && time - queue.lastLine < std::chrono::seconds(1))
        return;
    // Reading and clearing in one step loses no drop counted meanwhile.
    const size_t dropped = queue.dropped.exchange(0);
    if (dropped == 0)
        return;
    queue.lastLine = time;
    Log(wxString::Format("MidiInputCallback: dropped %zu MIDI notes: they arrive faster than they are handled",
                         dropped));
}
