#include "app/WorkerThreads.h"

#include "app/QuenbarLog.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <pthread.h>

namespace {

// Never destroyed: threads use them while the program's statics go.
std::mutex& Lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::condition_variable& Gone()
{
    static auto* gone = new std::condition_variable;
    return *gone;
}

int running = 0; // under Lock()

// A thread key's destructor runs as the thread ends, after its stack has unwound and its thread-local
// objects are destroyed: the last of the thread's own code.
void Ended(void*)
{
    std::lock_guard<std::mutex> lock(Lock());
    --running;
    Gone().notify_all();
}

pthread_key_t Key()
{
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, &Ended);
        return made;
    }();
    return key;
}

} // namespace

void CountWorkerThread()
{
    const pthread_key_t key = Key();
    if (pthread_getspecific(key))
        return;
    {
        std::lock_guard<std::mutex> lock(Lock());
        ++running;
    }
    static int mark;
    pthread_setspecific(key, &mark);
}

bool WaitForWorkerThreads(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(Lock());
    return Gone().wait_for(lock, limit, [] { return running == 0; });
}

void LogWorkerException(const char* what) noexcept
{
    try {
        wxString reason;
        try {
            throw;
        } catch (const std::exception& e) {
            reason = wxString::FromUTF8(e.what());
        } catch (...) {
            reason = "an unknown exception";
        }
        Log(wxString::FromUTF8(what) + " failed: " + reason, 1);
    } catch (...) {
        // Nothing more can be said without memory.
    }
}
