// Test plug-ins built from the host's own interface header. One source, one variant per definition:
//   FIXTURE_GAIN      a gain effect with an editor and two programs (entry "VSTPluginMain")
//   FIXTURE_NOEDITOR  the same gain without an editor or programs (entry "main" only)
//   FIXTURE_SYNTH     an instrument: no inputs, two outputs
//   FIXTURE_NOENTRY   a library without an entry function
//   FIXTURE_CRASH     an entry function that crashes
//   FIXTURE_HANG      an entry function that never returns
#include "effects/VstAbi.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace vstabi;

#ifndef FIXTURE_NOENTRY
namespace {

// The host holds only a pointer to effect; its object field leads back to the whole Plugin, which
// lives until effClose.
struct Plugin {
    Effect effect{};
    HostCallback host = nullptr;
    float gain = 0.5f; // the parameter; the factor is twice it
    int program = 0;
    Rect rect{0, 0, 200, 320};
    Display *display = nullptr;
    bool ownDisplay = false;
    Window window = 0;
};

Plugin *Self(Effect *e)
{
    return static_cast<Plugin *>(e->object);
}

// No length is passed, so ptr needs room for the text and its NUL; the longest texts used here
// take 14 bytes.
void Copy(void *ptr, const char *text)
{
    std::strcpy(static_cast<char *>(ptr), text);
}

intptr_t Dispatcher(Effect *e, int32_t op, int32_t index, intptr_t value, void *ptr, float)
{
    Plugin *p = Self(e);
    switch (op) {
    case effClose:
        // This frees e as well, since it is a member of Plugin. The host must not touch the effect
        // afterwards.
        delete p;
        return 1;
    case effSetProgram:
        p->program = int(value);
        // Choosing a program overwrites a gain set through SetParameter. Program 1 gives 0.25 and
        // so a factor of 0.5, hence "Half"; other values give a factor of 1.
        p->gain = value == 1 ? 0.25f : 0.5f;
        return 0;
    case effGetProgram:
        return p->program;
    case effGetProgramName:
        Copy(ptr, p->program == 1 ? "Half" : "Unity");
        return 1;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= e->numPrograms)
            return 0;
        Copy(ptr, index == 1 ? "Half" : "Unity");
        return 1;
    case effGetParamName:
        Copy(ptr, "Gain");
        return 1;
    case effGetParamLabel:
        Copy(ptr, "x2");
        return 1;
    case effGetParamDisplay:
        // Shows the factor, not the stored parameter: a gain of 0.25 reads "0.50".
        std::snprintf(static_cast<char *>(ptr), 16, "%.2f", double(p->gain * 2));
        return 1;
    case effGetEffectName:
#ifdef FIXTURE_SYNTH
        Copy(ptr, "Fixture Synth");
#else
        Copy(ptr, "Fixture Gain");
#endif
        return 1;
    case effGetVendorString:
#ifdef FIXTURE_NOEDITOR
        Copy(ptr, "");
#else
        Copy(ptr, "Quenbar Tests");
#endif
        return 1;
    case effGetVstVersion:
#ifdef FIXTURE_NOEDITOR
        // This variant reports neither a vendor name nor a VST version, whereas the others report
        // 2400, meaning VST 2.4.
        return 0;
#else
        return 2400;
#endif
    case effGetPlugCategory:
#ifdef FIXTURE_SYNTH
        return kCategorySynth;
#else
        return 1;
#endif
    case effEditGetRect:
        // The host gets the address of the plug-in's own rect rather than a copy, so it sees the
        // later change of height through the same pointer.
        if (!(e->flags & kFlagHasEditor))
            return 0;
        *static_cast<Rect **>(ptr) = &p->rect;
        return 1;
    case effEditOpen: {
        if (!(e->flags & kFlagHasEditor))
            return 0;
        p->display = reinterpret_cast<Display *>(value);
        // A host may pass its display in value. With null the editor opens its own connection and
        // notes that in ownDisplay for effEditClose.
        if (!p->display) {
            p->display = XOpenDisplay(nullptr);
            p->ownDisplay = true;
        }
        if (!p->display)
            return 0;
        const Window parent = static_cast<Window>(reinterpret_cast<uintptr_t>(ptr));
        p->window = XCreateSimpleWindow(p->display, parent, 0, 0, 320, 200, 0, 0, 0x336699);
        XStoreName(p->display, p->window, "fixture-editor");
        XMapWindow(p->display, p->window);
        // Xlib queues requests, and no event loop here would send them.
        XFlush(p->display);
        // Asks for a taller editor at once, as plug-ins with scalable editors do.
        p->rect.bottom = 240;
        XResizeWindow(p->display, p->window, 320, 240);
        XFlush(p->display);
        // The rect is changed before this call, so a host that asks for it inside the callback
        // already gets 240. The callback runs before effEditOpen has returned.
        if (p->host)
            p->host(e, audioMasterSizeWindow, 320, 240, nullptr, 0);
        return 1;
    }
    case effEditClose:
        // The window goes before its connection is closed. Clearing both fields below makes a
        // second close do nothing.
        if (p->window && p->display) {
            XDestroyWindow(p->display, p->window);
            XFlush(p->display);
            if (p->ownDisplay)
                XCloseDisplay(p->display);
        }
        p->window = 0;
        p->display = nullptr;
        return 1;
    default:
        return 0;
    }
}

void SetParameter(Effect *e, int32_t index, float value)
{
    // Other indexes are ignored and the value is not clamped; 1.0 doubles the signal.
    if (index == 0)
        Self(e)->gain = value;
}

float GetParameter(Effect *e, int32_t index)
{
    return index == 0 ? Self(e)->gain : 0.0f;
}

void ProcessReplacing(Effect *e, float **in, float **out, int32_t frames)
{
#ifdef FIXTURE_SYNTH
    // The outputs must still be written, or the host would play whatever the buffers held.
    for (int c = 0; c < e->numOutputs; ++c)
        for (int32_t f = 0; f < frames; ++f)
            out[c][f] = 0.0f;
    (void)in;
#else
    // Read once per block, so a change of gain during the loop waits for the next block. With gain
    // 0.25 a sample of 0.8 becomes 0.4. Each input sample is read before its output is written, so
    // a channel may use one buffer for both.
    const float factor = Self(e)->gain * 2.0f;
    for (int c = 0; c < e->numOutputs; ++c)
        for (int32_t f = 0; f < frames; ++f)
            out[c][f] = in[c][f] * factor;
#endif
}

// Unused in the variants whose entry crashes or hangs. The returned effect belongs to the host
// until it sends effClose.
[[maybe_unused]] Effect *Create(HostCallback host)
{
    // Plug-ins may ask the host before they exist.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    auto *p = new Plugin;
    p->host = host;
    Effect &e = p->effect;
    e.magic = kMagic;
    e.dispatcher = &Dispatcher;
    e.setParameter = &SetParameter;
    e.getParameter = &GetParameter;
    e.processReplacing = &ProcessReplacing;
    e.numParams = 1;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = kFlagCanReplacing;
    e.ioRatio = 1.0f;
    // Needed before the host makes any call, because Self reads it.
    e.object = p;
    e.uniqueID = 0x51424731;
    e.version = 1;
#if defined(FIXTURE_GAIN)
    e.flags |= kFlagHasEditor;
    e.numPrograms = 2;
#elif defined(FIXTURE_SYNTH)
    e.flags |= kFlagIsSynth | kFlagHasEditor;
    // Replaces the 2 inputs set above; the 2 outputs remain.
    e.numInputs = 0;
#endif
    return &e;
}

} // namespace

#if defined(FIXTURE_CRASH)
extern "C" __attribute__((visibility("default"))) Effect *VSTPluginMain(HostCallback)
{
    // The return below is reached only if the process handles or ignores the signal.
    std::raise(SIGSEGV);
    return nullptr;
}
#elif defined(FIXTURE_HANG)
extern "C" __attribute__((visibility("default"))) Effect *VSTPluginMain(HostCallback)
{
    // pause returns after a handled signal, so the loop is what keeps the entry from ever
    // returning.
    for (;;)
        pause();
}
#elif defined(FIXTURE_NOEDITOR)
// The old entry name only.
extern "C" __attribute__((visibility("default"))) Effect *FixtureEntry(HostCallback host) __asm__("main");
// The assembler label exports this function as "main" without defining a C++ main, which the
// language treats specially.
Effect *FixtureEntry(HostCallback host)
{
    return Create(host);
}
#else
extern "C" __attribute__((visibility("default"))) Effect *VSTPluginMain(HostCallback host)
{
    return Create(host);
}
#endif

#else
// The library loads and exports a symbol, but a lookup of either entry name finds nothing.
extern "C" __attribute__((visibility("default"))) int NotAPlugin()
{
    return 42;
}
#endif
