/*
 * Shows a player's waveform with a moving cursor and draggable cue marks, inside a scrolled window
 * that zooms by widening its child. Rebuild paints an empty picture, and a worker thread then
 * fills in the waveform and sends the result back as an event. A timer moves the cursor and starts
 * the worker again until `resumeIndex` says the drawing is complete. Raising `generation` makes
 * pictures still on their way obsolete. The cursor and marks are painted over the picture and
 * never become part of it.
 */
#include "widgets/AudioDisplay.h"

#include "audio/BassPlayer.h"
#include "widgets/WaveformThread.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// Shared by all displays. They are filled in the constructor rather than here, because system
// colours can be asked for only once the toolkit is running.
wxColour audioDisplayDisplay::colourFace;
wxColour audioDisplayDisplay::colourShade;
wxColour audioDisplayDisplay::colourLineInside;
wxColour audioDisplayDisplay::colourLineOutside;
wxColour audioDisplayDisplay::colourCursor;
wxColour audioDisplayDisplay::colourMark;

namespace {

void InitColours()
{
    audioDisplayDisplay::colourFace = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    audioDisplayDisplay::colourShade = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    audioDisplayDisplay::colourLineInside = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    audioDisplayDisplay::colourLineOutside = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    audioDisplayDisplay::colourCursor = *wxRED;
    audioDisplayDisplay::colourMark = *wxBLACK;
}

// Gives a one-pixel line a three-pixel grip.
bool Near(int mouse, int x)
{
    return x - 1 <= mouse && mouse <= x + 1;
}

} // namespace

// Maps a byte position to a column between the margins. With width 520, margin 10 and length
// 1000000, position 250000 falls on 500 * 0.25 + 10 = 135. An empty track or a window narrower
// than its margins yields the left margin.
int PositionToX(int64_t position, int64_t length, int width, int margin)
{
    const int drawable = width - 2 * margin;
    if (drawable <= 0 || length <= 0)
        return margin;
    // Calculated in double so that the product cannot overflow 64 bits, and clamped before the
    // cast because converting an out-of-range double to int is undefined.
    const double x = std::trunc(double(drawable) * double(position) / double(length) + margin);
    return int(std::clamp(x, double(INT_MIN), double(INT_MAX)));
}

// The way back from a column to bytes, in steps of whole bytes per pixel. With width 520, margin
// 10 and length 1000000 a pixel is 2000 bytes, so x = 260 gives 500000. Columns in the margins
// clamp to the start or end; -1 means there is nothing to map, and callers test for it.
int64_t XToBytes(int x, int64_t length, int width, int margin)
{
    const int drawable = width - 2 * margin;
    if (drawable <= 0 || length <= 0)
        return -1;
    const int64_t bytes = (length / drawable) * (int64_t(x) - margin);
    return std::clamp<int64_t>(bytes, 0, length);
}

audioDisplayDisplay::audioDisplayDisplay(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxWindow(parent, id, pos, size, wxFULL_REPAINT_ON_RESIZE, "panel"), timerId(int(wxNewId())), timer(this, timerId)
{
    // wxAutoBufferedPaintDC requires this style; it also stops the background from being erased
    // before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    picture = wxNullBitmap;
    Bind(EVT_WAVEFORM_READY, &audioDisplayDisplay::OnImageReady, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &audioDisplayDisplay::OnSysColourChanged, this);
    Bind(wxEVT_PAINT, &audioDisplayDisplay::OnPaint, this);
    Bind(wxEVT_SIZE, &audioDisplayDisplay::OnSize, this);
    Bind(wxEVT_TIMER, &audioDisplayDisplay::OnTimer, this, timerId);
    Bind(wxEVT_MOTION, &audioDisplayDisplay::OnMouseMotion, this);
    Bind(wxEVT_LEFT_DOWN, &audioDisplayDisplay::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &audioDisplayDisplay::OnLeftUp, this);
    Bind(wxEVT_LEAVE_WINDOW, &audioDisplayDisplay::OnLeaveWindow, this);
    // The colours must be set before Rebuild, which paints with them.
    InitColours();
    Rebuild();
}

audioDisplayDisplay::~audioDisplayDisplay()
{
    // The worker holds a pointer to this window and uses its lock, so it has to be gone before the
    // members are destroyed.
    StopUpdater();
    timer.Stop();
    Unbind(wxEVT_PAINT, &audioDisplayDisplay::OnPaint, this);
    Unbind(wxEVT_SIZE, &audioDisplayDisplay::OnSize, this);
    Unbind(wxEVT_TIMER, &audioDisplayDisplay::OnTimer, this, timerId);
    Unbind(wxEVT_MOTION, &audioDisplayDisplay::OnMouseMotion, this);
    Unbind(wxEVT_LEFT_DOWN, &audioDisplayDisplay::OnLeftDown, this);
    Unbind(wxEVT_LEFT_UP, &audioDisplayDisplay::OnLeftUp, this);
    Unbind(wxEVT_LEAVE_WINDOW, &audioDisplayDisplay::OnLeaveWindow, this);
}

void audioDisplayDisplay::SetPlayer(bassplayer *newPlayer)
{
    player = newPlayer;
    // Only a player moves the cursor or grows the waveform: without one the display rests.
    if (player && !timer.IsRunning())
        timer.Start(100);
    else if (!player)
        timer.Stop();
    // Also ends a worker still drawing for the previous player.
    Rebuild();
}

void audioDisplayDisplay::SetMargin(int pixels)
{
    margin = pixels;
    RestartDrawing();
    Refresh(true);
}

// Index 0 makes the next timer tick draw from the beginning, and the new generation makes
// OnImageReady drop results that were started earlier.
void audioDisplayDisplay::RestartDrawing()
{
    resumeIndex = 0;
    ++generation;
}

bool audioDisplayDisplay::IsDrawing()
{
    wxCriticalSectionLocker locker(lock);
    return updater != nullptr;
}

void audioDisplayDisplay::Rebuild()
{
    Freeze();
    // The worker is stopped before the picture is replaced. A result it had already queued is
    // caught by the new generation that RestartDrawing sets below.
    StopUpdater();
    const wxSize size = GetClientSize();
    // A bitmap needs at least one pixel each way, and a window can be smaller than that while it
    // is laid out.
    const int w = std::max(size.x, 1);
    const int h = std::max(size.y, 1);
    picture = wxBitmap(w, h);
    {
        // The inner scope ends the memory DC and so releases the bitmap before anything else uses
        // it.
        wxMemoryDC dc(picture);
        dc.SetPen(wxPen(colourFace));
        dc.SetBrush(wxBrush(colourFace));
        dc.DrawRectangle(0, 0, w, h);
        if (player) {
            const int64_t length = int64_t(player->GetPositionAndLength().second);
            startX = PositionToX(int64_t(player->GetCueIn()), length, size.x, margin);
            endX = PositionToX(int64_t(player->GetCueOut()), length, size.x, margin);
            if (marksEnabled) {
                dc.SetPen(wxPen(colourShade));
                dc.SetBrush(wxBrush(colourShade));
                // The parts outside the cue points are shaded. With cue-in at a tenth of the
                // track, width 520 and margin 10, columns 0 to 59 turn dark.
                dc.DrawRectangle(0, 0, startX, h);
                dc.DrawRectangle(endX, 0, w - endX, h);
            }
        }
    }
    RestartDrawing();
    Thaw();
    Refresh(false);
}

void audioDisplayDisplay::OnTimer(wxTimerEvent &)
{
    if (!player)
        return;
    const auto [position, length] = player->GetPositionAndLength();
    const int oldX = cursorX;
    cursorX = PositionToX(int64_t(position), int64_t(length), GetClientSize().x, margin);
    // -1 marks a finished waveform; any other value is where the next worker carries on.
    if (resumeIndex != -1)
        StartUpdater();
    // Only the columns the cursor left and entered change; a new picture refreshes itself when it comes.
    if (cursorX != oldX) {
        const int h = GetClientSize().y;
        // The extra columns cover the two-pixel pen. A move from 100 to 103 repaints 8 columns
        // from 98, enough for both the old and the new line.
        RefreshRect(wxRect(std::min(oldX, cursorX) - 2, 0, std::abs(cursorX - oldX) + 5, h), false);
    }
}

void audioDisplayDisplay::StartUpdater()
{
    {
        wxCriticalSectionLocker locker(lock);
        if (updater || !player)
            return;
    }
    // Converted here, in the GUI thread, because a wxImage can be worked on in another thread
    // while a bitmap should not be.
    const wxImage image = picture.ConvertToImage();
    auto *thread =
        new WaveFormUpdaterThread(this, image, margin, player->GetVolumeData(), startX, endX, resumeIndex, generation);
    {
        wxCriticalSectionLocker locker(lock);
        // Published before the thread runs. A quick thread could otherwise clear the pointer
        // first, and this line would then store the address of one that has ended.
        updater = thread;
    }
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        // No thread this time: free it and try again on a later tick.
        {
            wxCriticalSectionLocker locker(lock);
            updater = nullptr;
        }
        thread->Abandon();
        delete thread;
        return;
    }
    thread->Run();
}

void audioDisplayDisplay::StopUpdater()
{
    {
        wxCriticalSectionLocker locker(lock);
        if (!updater)
            return;
        // Called under the lock, so the thread cannot clear the pointer and vanish between the
        // test and this call.
        updater->Delete();
    }
    // The thread clears the pointer under the lock as it ends; no events run meanwhile.
    for (;;) {
        // Sleeps without the lock, since the thread needs it to clear the pointer. The caller is
        // blocked until then.
        wxMilliSleep(2);
        wxCriticalSectionLocker locker(lock);
        if (!updater)
            return;
    }
}

void audioDisplayDisplay::OnImageReady(qbrWaveformEvent &event)
{
    // A picture begun before the last restart may have the wrong size, margin or player, so it is
    // dropped and `resumeIndex` stays as it is.
    if (event.generation != generation || !event.image || !event.image->IsOk())
        return;
    picture = wxBitmap(*event.image);
    event.image.reset();
    resumeIndex = event.GetInt();
    Refresh(false);
}

void audioDisplayDisplay::OnSysColourChanged(wxSysColourChangedEvent &event)
{
    InitColours();
    Rebuild();
    event.Skip();
}

void audioDisplayDisplay::OnPaint(wxPaintEvent &)
{
    wxAutoBufferedPaintDC dc(this);
    if (picture.IsOk())
        dc.DrawBitmap(picture, 0, 0, false);
    DrawOverlay(dc);
}

void audioDisplayDisplay::DrawOverlay(wxDC &dc)
{
    const int h = dc.GetSize().y;
    dc.SetPen(wxPen(colourCursor, 2));
    // The cursor occupies the bottom quarter, from y = 75 in a window 100 high. OnMouseMotion
    // accepts the same area as its grip.
    dc.DrawLine(cursorX, (h / 4) * 3, cursorX, h);
    dc.SetPen(wxPen(colourMark, 1));
    if (hoverStart || dragStart)
        dc.DrawLine(startX, 0, startX, h);
    if (hoverEnd || dragEnd)
        dc.DrawLine(endX, 0, endX, h);
}

void audioDisplayDisplay::OnSize(wxSizeEvent &event)
{
    Rebuild();
    event.Skip();
}

int64_t audioDisplayDisplay::XToPosition(int x) const
{
    if (!player)
        return -1;
    return XToBytes(x, int64_t(player->GetPositionAndLength().second), GetClientSize().x, margin);
}

void audioDisplayDisplay::OnMouseMotion(wxMouseEvent &event)
{
    const int x = event.GetX();
    const int y = event.GetY();
    const wxSize size = GetClientSize();
    // A running drag goes before hovering, so the mouse may leave the grip without losing it.
    // Dragging the cursor seeks at every move, while a dragged mark changes just its column until
    // the button is released.
    if (dragCursor && player) {
        const int64_t position = XToPosition(x);
        if (position >= 0)
            player->SetPosition(QWORD(position));
    } else if (dragStart && player) {
        startX = std::max(x, margin);
        // Keeps the marks at least 10 pixels apart so that they cannot cross. With `endX` at 200,
        // a mouse at 195 puts the start mark at 190.
        if (startX >= endX - 9)
            startX = endX - 10;
    } else if (dragEnd && player) {
        endX = std::min(x, size.x - margin);
        if (startX + 9 >= endX)
            endX = startX + 10;
    } else if (Near(x, cursorX) && (size.y / 4) * 3 <= y && y <= size.y) {
        hoverCursor = true;
    } else if (Near(x, startX) && marksEnabled) {
        hoverStart = true;
    } else if (Near(x, endX) && marksEnabled) {
        hoverEnd = true;
    } else {
        hoverCursor = hoverStart = hoverEnd = false;
    }
    const bool any = hoverCursor || hoverStart || hoverEnd || dragCursor || dragStart || dragEnd;
    SetCursor(any ? wxCursor(wxCURSOR_SIZEWE) : *wxSTANDARD_CURSOR);
}

// Relies on what the last mouse move found under the pointer, not on the place of the click.
void audioDisplayDisplay::OnLeftDown(wxMouseEvent &)
{
    if (hoverCursor)
        dragCursor = true;
    if (hoverStart)
        dragStart = true;
    if (hoverEnd)
        dragEnd = true;
}

void audioDisplayDisplay::OnLeftUp(wxMouseEvent &)
{
    dragCursor = false;
    if (dragStart) {
        // The column is turned into a position before Rebuild, which sets `startX` anew from the
        // player's cue point.
        const int64_t position = XToPosition(startX);
        if (player && position >= 0)
            player->SetCueIn(QWORD(position));
        dragStart = false;
        Rebuild();
    }
    if (dragEnd) {
        const int64_t position = XToPosition(endX);
        if (player && position >= 0)
            player->SetCueOut(QWORD(position));
        dragEnd = false;
        Rebuild();
    }
}

// Leaving the window ends a drag without storing a cue point; seeks already made by the cursor
// remain.
void audioDisplayDisplay::OnLeaveWindow(wxMouseEvent &)
{
    for (bool *drag : {&dragCursor, &dragStart, &dragEnd}) {
        if (*drag) {
            *drag = false;
            RestartDrawing();
        }
    }
    hoverCursor = hoverStart = hoverEnd = false;
}

audioDisplay::audioDisplay(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
{
    Create(parent, id, pos, size, wxHSCROLL | wxVSCROLL | wxBORDER_NONE, "panel");
    // The parent window owns its child and destroys it, so there is no delete in the destructor.
    display = new audioDisplayDisplay(this, -1, wxDefaultPosition, wxDefaultSize);
    SetScrollRate(10, 0);
    Bind(wxEVT_SIZE, &audioDisplay::OnSize, this);
}

audioDisplay::~audioDisplay()
{
    Unbind(wxEVT_SIZE, &audioDisplay::OnSize, this);
}

void audioDisplay::Zoom(double delta)
{
    zoom += delta;
    // At 1.0 the display just fills the window, so zooming out stops there: 1.2 with a delta of
    // -0.5 becomes 1.0, not 0.7.
    if (zoom < 1.0)
        zoom = 1.0;
    UpdateLayout();
}

void audioDisplay::SetMargin(int pixels)
{
    display->SetMargin(pixels);
}

void audioDisplay::EnableMarks(bool enable)
{
    display->EnableMarks(enable);
}

void audioDisplay::SetPlayer(bassplayer *player)
{
    display->SetPlayer(player);
}

void audioDisplay::UpdateLayout()
{
    const wxSize client = GetClientSize();
    // A client width of 800 at zoom 1.5 makes the display 1200 wide. The virtual size follows it
    // so that the scroll bar covers the whole width.
    display->SetSize(wxSize(int(std::lround(client.x * zoom)), client.y));
    SetVirtualSize(display->GetSize());
}

void audioDisplay::OnSize(wxSizeEvent &event)
{
    UpdateLayout();
    event.Skip();
}
