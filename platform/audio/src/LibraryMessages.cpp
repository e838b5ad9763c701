// ALSA's and JACK's messages (a missing card, no JACK server: normal on many machines) go to the
// handler the program sets, instead of the standard error stream.
#include "Core.h"
#include "qbaudio_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace qbaudio {

namespace {

std::atomic<QBAUDIO_MESSAGEPROC *> g_handler{nullptr};

void Forward(std::string text)
{
    // The libraries report the failure through errno after their message (ALSA returns -errno from
    // the open of a missing device); a handler that writes a file must not turn that into success.
    const int error = errno;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (QBAUDIO_MESSAGEPROC *handler = g_handler.load())
        handler(text.c_str());
    errno = error;
}

// The same text ALSA would print.
void AlsaMessage(const char *file, int line, const char *function, int err, const char *format, ...)
{
    const int error = errno;
    char body[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    char text[1400];
    std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?",
                  body, err ? ": " : "", err ? snd_strerror(err) : "");
    errno = error;
    Forward(text);
}

void JackMessage(const char *text)
{
    Forward(std::string("JACK: ") + (text ? text : ""));
}

} // namespace

void LibraryMessage(const char *text)
{
    Forward(text);
}

void ReportException(const char *what) noexcept
{
    try {
        std::string text = std::string(what) + ": ";
        try {
            throw;
        } catch (const std::exception &e) {
            text += e.what();
        } catch (...) {
            text += "an unknown exception";
        }
        Forward(text);
    } catch (...) {
        // Nothing more can be said without memory.
    }
}

void RouteLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&AlsaMessage);
        jack_set_error_function(&JackMessage);
        jack_set_info_function(&JackMessage);
    });
}

} // namespace qbaudio

extern "C" void QBAUDIO_SetLibraryMessageHandler(QBAUDIO_MESSAGEPROC *proc)
{
    qbaudio::g_handler = proc;
    qbaudio::RouteLibraryMessages();
}
