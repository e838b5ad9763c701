// Worker threads are counted until they have wholly ended.
#include "app/WorkerThreads.h"

#include <gtest/gtest.h>
#include <wx/thread.h>

#include <future>

namespace {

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
    EXPECT_FALSE(WaitForWorkerThreads(std::chrono::milliseconds(20)));
    release.set_value();
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::seconds(20)));
    EXPECT_TRUE(WaitForWorkerThreads(std::chrono::milliseconds(0)));
}

} // namespace
