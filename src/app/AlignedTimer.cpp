#include "app/AlignedTimer.h"

#include <wx/app.h>

#include <glib.h>

namespace {

gboolean DispatchTick(GSource *, GSourceFunc callback, gpointer data)
{
    return callback(data);
}

GSourceFuncs kTickFuncs = {nullptr, nullptr, DispatchTick, nullptr, nullptr, nullptr};

} // namespace

int64_t qbrAlignedTimer::NextTick(int64_t nowUs, int64_t periodUs)
{
    int64_t next = (nowUs / periodUs + 1) * periodUs;
    if (2 * (next - nowUs) < periodUs)
        next += periodUs;
    return next;
}

qbrAlignedTimer::~qbrAlignedTimer()
{
    Stop();
}

bool qbrAlignedTimer::Start(int milliseconds, bool oneShot)
{
    if (milliseconds < 0)
        milliseconds = period;
    Stop();
    period = milliseconds;
    if (oneShot || milliseconds <= 0)
        return wxTimer::Start(milliseconds, oneShot);
    // A source of its own with a ready time in microseconds: timers due at one instant are due together.
    source = g_source_new(&kTickFuncs, sizeof(GSource));
    g_source_set_callback(source, &qbrAlignedTimer::OnTick, this, nullptr);
    g_source_set_ready_time(source, NextTick(g_get_monotonic_time(), int64_t(period) * 1000));
    g_source_attach(source, nullptr);
    return true;
}

void qbrAlignedTimer::Stop()
{
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
    wxTimer::Stop();
}

bool qbrAlignedTimer::IsRunning() const
{
    return source || wxTimer::IsRunning();
}

int qbrAlignedTimer::GetInterval() const
{
    return source ? period : wxTimer::GetInterval();
}

bool qbrAlignedTimer::IsOneShot() const
{
    return !source && wxTimer::IsOneShot();
}

int qbrAlignedTimer::OnTick(void *self)
{
    auto *timer = static_cast<qbrAlignedTimer *>(self);
    // Set before the owner hears of the tick: the owner may stop, restart or delete the timer.
    g_source_set_ready_time(timer->source, NextTick(g_get_monotonic_time(), int64_t(timer->period) * 1000));
    timer->Notify();
    // As after the toolkit's own timers: what the tick queued is handled next.
    if (wxTheApp)
        wxTheApp->WakeUpIdle();
    return G_SOURCE_CONTINUE;
}
