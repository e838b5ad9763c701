#pragma once

#include <wx/bitmap.h>
#include <wx/scrolwin.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cstdint>

class bassplayer;
class qbrWaveformEvent;
class WaveFormUpdaterThread;

// x of byte position `position` of a stream of `length` bytes on a window `width` wide with `margin` at each
// side; the margin when the drawable width or the length is not positive.
int PositionToX(int64_t position, int64_t length, int width, int margin);
// The byte position of pixel `x`: whole bytes per pixel times the pixels from the margin, kept within
// 0 .. length; -1 when the drawable width or the length is not positive.
int64_t XToBytes(int x, int64_t length, int width, int margin);

// The drawing surface of a waveform display: the cached picture, the cursor and the cue marks.
class audioDisplayDisplay : public wxWindow {
public:
    audioDisplayDisplay(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size);
    ~audioDisplayDisplay() override;

    void SetPlayer(bassplayer *newPlayer);
    void SetMargin(int pixels);
    void EnableMarks(bool enable) { marksEnabled = enable; }
    void Rebuild();
    void StartUpdater();
    void StopUpdater();
    // -1 when no player is set or nothing can be mapped.
    int64_t XToPosition(int x) const;
    void DrawOverlay(wxDC &dc);

    bassplayer *GetPlayer() const { return player; }
    int GetMargin() const { return margin; }
    int GetResumeIndex() const { return resumeIndex; }
    int GetCursorX() const { return cursorX; }
    int GetStartX() const { return startX; }
    int GetEndX() const { return endX; }
    const wxBitmap &GetPicture() const { return picture; }
    bool IsDrawing();
    // Whether the display follows a player on its timer.
    bool IsFollowing() const { return timer.IsRunning(); }

    // Shared by every display; set from the system colours.
    static wxColour colourFace, colourShade, colourLineInside, colourLineOutside, colourCursor, colourMark;

private:
    friend class WaveFormUpdaterThread;

    void OnImageReady(qbrWaveformEvent &event);
    void OnSysColourChanged(wxSysColourChangedEvent &event);
    void OnPaint(wxPaintEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnTimer(wxTimerEvent &event);
    void OnMouseMotion(wxMouseEvent &event);
    void OnLeftDown(wxMouseEvent &event);
    void OnLeftUp(wxMouseEvent &event);
    void OnLeaveWindow(wxMouseEvent &event);
    // The picture's lines are drawn again from the first pair; pictures still on their way are dropped.
    void RestartDrawing();

    int resumeIndex = 0;
    // Guarded by `lock`: the thread clears it as it ends.
    WaveFormUpdaterThread *updater = nullptr;
    bassplayer *player = nullptr;
    int margin = 0;
    bool marksEnabled = false;
    int cursorX = -1;
    int endX = -1;
    int startX = -1;
    wxBitmap picture;
    int timerId;
    wxTimer timer;
    bool hoverCursor = false, hoverStart = false, hoverEnd = false;
    bool dragCursor = false, dragStart = false, dragEnd = false;
    wxCriticalSection lock;
    long generation = 0;
};

// A waveform display that can be stretched (zoom) and scrolled horizontally.
class audioDisplay : public wxScrolled<wxWindow> {
public:
    audioDisplay(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size);
    ~audioDisplay() override;

    void Zoom(double delta);
    void SetMargin(int pixels);
    void EnableMarks(bool enable);
    void SetPlayer(bassplayer *player);
    void UpdateLayout();

    double GetZoom() const { return zoom; }
    audioDisplayDisplay *GetDisplay() const { return display; }

private:
    void OnSize(wxSizeEvent &event);

    audioDisplayDisplay *display;
    double zoom = 1.0;
};
