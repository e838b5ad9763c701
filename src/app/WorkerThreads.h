#pragma once

#include <chrono>

// The program's worker threads, counted until each is wholly gone, its toolkit's own exit code included,
// so that the program can wait for them before its statics and libraries go away: a detached thread still
// ending while they did could crash the program on its way out.

// Called on the worker thread itself, first thing.
void CountWorkerThread();

// Waits until no counted worker is left, at most `limit`; whether none is.
bool WaitForWorkerThreads(std::chrono::milliseconds limit);
