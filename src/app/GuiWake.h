#pragma once

#include <atomic>

struct _GSource;

// Wakes the GUI thread from any thread without a lock or an allocation: a write to an eventfd that the
// GUI's main loop watches. The handler runs on the GUI thread, nested event loops included; wakes given
// before it runs give one run.
class GuiWake {
public:
    using Handler = void (*)();

    // GUI thread. `priority` is GLib's: 0 (G_PRIORITY_DEFAULT) as the toolkit's input and timers.
    explicit GuiWake(Handler handler, int priority = 0);
    ~GuiWake();
    GuiWake(const GuiWake &) = delete;
    GuiWake &operator=(const GuiWake &) = delete;

    // Any thread; real-time safe.
    void Wake();

private:
    static int Dispatch(int fd, unsigned condition, void *self);

    Handler handler;
    int fd = -1;
    _GSource *source = nullptr;
    std::atomic<bool> pending{false};
};
