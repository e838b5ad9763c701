#include "app/GuiWake.h"

#include <glib-unix.h>
#include <glib.h>

#include <wx/app.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

GuiWake::GuiWake(Handler handler, int priority) : handler(handler)
{
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return;
    source = g_unix_fd_source_new(fd, G_IO_IN);
    g_source_set_priority(source, priority);
    // A handler that runs a nested loop (a modal box) must not hold back later wakes.
    g_source_set_can_recurse(source, TRUE);
    GUnixFDSourceFunc readable = [](gint readyFd, GIOCondition condition, gpointer self) -> gboolean {
        return GuiWake::Dispatch(readyFd, condition, self);
    };
    g_source_set_callback(source, G_SOURCE_FUNC(readable), this, nullptr);
    g_source_attach(source, nullptr);
}

GuiWake::~GuiWake()
{
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (fd >= 0)
        close(fd);
}

void GuiWake::Wake()
{
    if (pending.exchange(true))
        return;
    if (fd >= 0) {
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) == sizeof one)
            return;
    }
    // No eventfd (descriptors exhausted): the toolkit's queue, which locks and allocates, still delivers.
    if (wxTheApp)
        wxTheApp->CallAfter([this] {
            pending = false;
            handler();
        });
}

int GuiWake::Dispatch(int fd, unsigned, void *self)
{
    auto *wake = static_cast<GuiWake *>(self);
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) == sizeof count) {
    }
    // Cleared before the handler looks, so a wake given while it runs is not lost.
    wake->pending = false;
    wake->handler();
    return G_SOURCE_CONTINUE;
}
