/*
 * Draws level pairs as vertical lines on a private picture in a worker thread and posts the result
 * to the display. The constructor copies its inputs and builds the drawing objects, Entry draws
 * and moves index on, and the destructor completes the picture, queues the event and clears the
 * owner's updater. Because the hand-over sits in the destructor, it also happens when Entry stops
 * early.
 */
#include "widgets/WaveformThread.h"

#include "app/WorkerThreads.h"
#include "widgets/AudioDisplay.h"

#include <wx/pen.h>

#include <cmath>

wxDEFINE_EVENT(EVT_WAVEFORM_READY, qbrWaveformEvent);

WaveFormUpdaterThread::WaveFormUpdaterThread(audioDisplayDisplay *owner_, const wxImage &image_, int margin_,
                                             const std::vector<LevelPair> &levels_, int startX_, int endX_,
                                             int firstIndex, long generation_)
    : wxThread(wxTHREAD_DETACHED), levels(levels_), image(image_.Copy()), margin(margin_), startX(startX_), endX(endX_),
      index(unsigned(firstIndex)), owner(owner_), generation(generation_)
{
    // Made here on the GUI thread; the worker then uses them alone.
    if (image.IsOk())
        context = wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromImage(image);
    if (context) {
        penInside = context->CreatePen(wxPen(audioDisplayDisplay::colourLineInside, 1, wxPENSTYLE_SOLID));
        penOutside = context->CreatePen(wxPen(audioDisplayDisplay::colourLineOutside, 1, wxPENSTYLE_SOLID));
    }
}

wxThread::ExitCode WaveFormUpdaterThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Waveform drawing",
        [&]() -> ExitCode {
            if (!context)
                return nullptr;
            const size_t count = levels.size();
            const int h = image.GetHeight();
            const double half = double(h / 2);
            const int w = image.GetWidth();
            // With a width of 620, a margin of 10 and 1200 pairs, step is 0.5: x runs 10, 10.5,
            // 11, the columns are 10, 11, 11, and the third pair is skipped.
            const double step = count ? double(w - 2 * margin) / double(count) : 0.0;
            double x = double(index) * step + margin;
            while (index < count) {
                if (TestDestroy())
                    break;
                const LevelPair &pair = levels[index];
                // -1 marks a pair without a measurement; index stays on it, so the event tells
                // where to resume.
                if (pair.first == -1)
                    break;
                const int column = int(std::lround(x));
                if (column > lastColumn) {
                    context->SetPen(startX < x && x < endX ? penInside : penOutside);
                    // With a height of 100, the pair (16384, 8192) gives a line from y = 25 to y =
                    // 62.5.
                    context->StrokeLine(x, half - half * pair.first / 32768.0, x, half + half * pair.second / 32768.0);
                    lastColumn = column;
                }
                ++index;
                x += step;
            }
            // unsigned(-1) becomes -1 when the destructor casts it to int; an empty list keeps the
            // start index.
            if (count && levels.back().first != -1)
                index = unsigned(-1);
            return nullptr;
        },
        [&]() -> ExitCode { return nullptr; });
}

WaveFormUpdaterThread::~WaveFormUpdaterThread()
{
    // Deleting the context writes what was drawn into the image.
    delete context;
    context = nullptr;
    penInside = wxGraphicsPen();
    penOutside = wxGraphicsPen();
    if (!handOver)
        return;
    auto *event = new qbrWaveformEvent(EVT_WAVEFORM_READY, owner->GetId());
    event->SetInt(int(index));
    event->generation = generation;
    // The image's data is counted without atomics: the event gets the only reference.
    event->image = std::make_shared<wxImage>(image);
    image = wxImage();
    // The owner waits for its pointer to clear before it may go, so queue first.
    wxCriticalSectionLocker locker(owner->lock);
    wxQueueEvent(owner, event);
    // The comparison leaves a pointer to another thread intact.
    if (owner->updater == this)
        owner->updater = nullptr;
}
