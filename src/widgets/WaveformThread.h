#pragma once

#include <wx/event.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/thread.h>

#include <memory>
#include <utility>
#include <vector>

class audioDisplayDisplay;

// Sent by a drawing thread as it ends. GetInt() is the pair the next thread starts at (-1: the
// picture is complete); the event holds the only reference to the picture the thread drew on.
class qbrWaveformEvent : public wxCommandEvent {
public:
    explicit qbrWaveformEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
    wxEvent *Clone() const override { return new qbrWaveformEvent(*this); }

    std::shared_ptr<wxImage> image;
    // The display's drawing generation when the thread started; pictures of older ones are dropped.
    long generation = 0;
};

wxDECLARE_EVENT(EVT_WAVEFORM_READY, qbrWaveformEvent);

// Draws the waveform lines of a display into a copy of its picture, one line per pixel column, from
// `firstIndex` up to the first pair not yet measured. Detached: it deletes itself when done.
class WaveFormUpdaterThread : public wxThread {
public:
    using LevelPair = std::pair<int, int>;

    WaveFormUpdaterThread(audioDisplayDisplay *owner, const wxImage &image, int margin,
                          const std::vector<LevelPair> &levels, int startX, int endX, int firstIndex, long generation);
    ~WaveFormUpdaterThread() override;

    // A thread that never ran (its system thread could not be made) hands nothing back.
    void Abandon() { handOver = false; }

protected:
    ExitCode Entry() override;

private:
    std::vector<LevelPair> levels;
    wxImage image;
    int margin;
    int startX;
    int endX;
    wxGraphicsContext *context = nullptr;
    wxGraphicsPen penInside;
    wxGraphicsPen penOutside;
    int lastColumn = 0;
    unsigned index;
    audioDisplayDisplay *owner;
    long generation;
    bool handOver = true;
};
