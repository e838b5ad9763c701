#pragma once

#include <chrono>
#include <cxxabi.h>
#include <type_traits>

// The program's worker threads, counted until each is wholly gone, its toolkit's own exit code included,
// so that the program can wait for them before its statics and libraries go away: a detached thread still
// ending while they did could crash the program on its way out.

// Called on the worker thread itself, first thing.
void CountWorkerThread();

// Waits until no counted worker is left, at most `limit`; whether none is.
bool WaitForWorkerThreads(std::chrono::milliseconds limit);

// Logs the exception being handled as an error: "<what> failed: <its text>". Throws nothing.
void LogWorkerException(const char* what) noexcept;

// Runs the body of a worker thread and returns what it returns: an exception that would leave the
// thread, and so end the program, is logged instead and `failed` (the job's own way of ending, giving
// the same type) runs in its place.
template <class Body, class Failed> auto RunWorker(const char* what, Body&& body, Failed&& failed) -> decltype(body())
{
    using Result = decltype(body());
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw; // a cancelled thread must unwind
    } catch (...) {
        LogWorkerException(what);
    }
    try {
        return failed();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        LogWorkerException(what);
    }
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}
