// Worker threads are counted until they have wholly ended; an exception in one is logged and ends its
// job, never the program.
#include "app/WorkerThreads.h"
#include "audio/AudioTrack.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <future>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// A detached wxThread deletes itself when Entry returns, so it must come from new and its pointer
// must not be used once it runs. It blocks on release, which lets the test decide when the thread
// may end.
class Worker : public wxThread {
public:
    Worker(std::promise<void>& started, std::shared_future<void> release)
        : wxThread(wxTHREAD_DETACHED), started(started), release(std::move(release))
    {
    }

protected:
    ExitCode Entry() override
    {
        CountWorkerThread();
        CountWorkerThread(); // counted once however often it says so
        // Signalled only after counting. The other way round, the test could ask for the count
        // before this thread was in it and see none running.
        started.set_value();
        release.wait();
        return nullptr;
    }

private:
    std::promise<void>& started;
    std::shared_future<void> release;
};

TEST(WorkerThreads, AreWaitedForUntilTheyHaveEnded)
{
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::milliseconds(0))) << "none at first";
    std::promise<void> started, release;
    ASSERT_EQ((new Worker(started, release.get_future().share()))->Run(), wxTHREAD_NO_ERROR);
    started.get_future().wait();
    // The worker is still blocked on release here, so the 20 ms must run out and the answer is
    // false however the threads are scheduled.
    EXPECT_FALSE(WaitForWorkerThreads(std::chrono::milliseconds(20)));
    release.set_value();
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::seconds(20)));
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::milliseconds(0)));
}

// Collects what is logged, from any thread once the main thread flushes it.
class CollectedLog : public wxLog {
public:
    CollectedLog() : previous(wxLog::SetActiveTarget(this)) {}
    ~CollectedLog() override { wxLog::SetActiveTarget(previous); }
    bool Has(const wxString& part)
    {
        // Flush before taking the lock: flushing hands pending lines to DoLogTextAtLevel, which
        // locks the same non-recursive mutex and would deadlock if it were already held.
        wxLog::FlushActive();
        std::lock_guard<std::mutex> lock(mutex);
        for (const wxString& line : lines)
            if (line.Contains(part))
                return true;
        return false;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }

private:
    wxLog* previous;
    std::mutex mutex;
    std::vector<wxString> lines;
};

class Failing : public wxThread {
public:
    Failing(std::promise<bool>& ended) : wxThread(wxTHREAD_DETACHED), ended(ended) {}

protected:
    ExitCode Entry() override
    {
        CountWorkerThread();
        // The job throws at once, so the promise can be fulfilled only by the second function, the
        // ending. If RunWorker skipped it, the test's get() would block for good.
        return RunWorker(
            "Test job", [&]() -> ExitCode { throw std::bad_alloc(); },
            [&]() -> ExitCode {
                ended.set_value(true);
                return nullptr;
            });
    }

private:
    std::promise<bool>& ended;
};

TEST(WorkerThreads, AnExceptionIsLoggedAndEndsItsJobNotTheProgram)
{
    CollectedLog log;
    std::promise<bool> ended;
    ASSERT_EQ((new Failing(ended))->Run(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(ended.get_future().get()) << "the job's own ending ran";
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::seconds(20)));
    EXPECT_TRUE(log.Has("Test job failed: std::bad_alloc"));

    // The threads that read sound files: a file whose work throws keeps the empty result, the others
    // are read.
    std::vector<wxString> paths;
    // Sixteen paths with the one at index 5 made to throw. Fifteen results are then 1 and index 5
    // keeps the int's empty value 0, which also shows that results stay in the order of the paths.
    for (int i = 0; i < 16; ++i)
        paths.push_back(i == 5 ? wxString("damaged") : wxString::Format("file%d", i));
    const std::vector<int> results = ForEachFile<int>(paths, [](const wxString& path) {
        if (path == "damaged")
            throw std::runtime_error("unreadable header");
        return 1;
    });
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(results[i], i == 5 ? 0 : 1) << i;
    EXPECT_TRUE(log.Has("Reading a sound file failed: unreadable header"));
}

} // namespace
