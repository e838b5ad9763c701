// The history keeper: what the timeline keeps is made and given back on a thread of its own, never a device's.
#include "graph/Nodes.h"
#include "timeline/Late.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace qbaudio {

namespace {
// How often it goes round unasked: inputs that stopped playing give their histories back within this after the
// horizon.
constexpr auto kRoundEvery = std::chrono::milliseconds(200);

class Keeper {
public:
    Keeper() : m_thread([this] { Run(); }) {}
    // At the process's end: the thread ends; what registers or leaves afterwards only changes the lists.
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_roundDone.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void Wake()
    {
        m_asked.store(true, std::memory_order_release);
        m_wake.notify_one();
    }
    void WaitRound()
    {
        std::unique_lock lock(m_mutex);
        const uint64_t after = m_rounds + 1;
        m_asked.store(true, std::memory_order_release);
        m_wake.notify_one();
        m_roundDone.wait(lock, [&] { return m_rounds > after || m_quit; });
    }
    void AddMixer(const std::weak_ptr<Node> &mixer)
    {
        std::lock_guard lock(m_mutex);
        m_mixers.push_back(mixer);
    }
    void AddScratch(LateScratch *scratch)
    {
        std::lock_guard lock(m_mutex);
        m_scratches.push_back(scratch);
    }
    void RemoveScratch(LateScratch *scratch)
    {
        // Not while it is being grown.
        std::lock_guard round(m_roundMutex);
        std::lock_guard lock(m_mutex);
        m_scratches.erase(std::remove(m_scratches.begin(), m_scratches.end(), scratch), m_scratches.end());
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            m_wake.wait_for(lock, kRoundEvery, [&] { return m_quit || m_asked.load(std::memory_order_acquire); });
            if (m_quit)
                break;
            m_asked.store(false, std::memory_order_release);
            lock.unlock();
            Round();
            lock.lock();
            ++m_rounds;
            m_roundDone.notify_all();
        }
    }
    void Round()
    {
        std::lock_guard round(m_roundMutex);
        std::vector<NodePtr> mixers;
        {
            std::lock_guard lock(m_mutex);
            m_mixers.erase(std::remove_if(m_mixers.begin(), m_mixers.end(), [](const auto &m) { return m.expired(); }),
                           m_mixers.end());
            for (const auto &weak : m_mixers)
                if (NodePtr mixer = weak.lock())
                    mixers.push_back(std::move(mixer));
            for (LateScratch *scratch : m_scratches)
                scratch->Grow();
        }
        for (const NodePtr &mixer : mixers)
            static_cast<MixerNode &>(*mixer).KeepHistories();
        // A mixer let go meanwhile goes here, off the device threads.
        mixers.clear();
    }

    std::mutex m_mutex;
    std::mutex m_roundMutex;
    std::condition_variable m_wake, m_roundDone;
    std::atomic<bool> m_asked{false};
    bool m_quit = false;
    uint64_t m_rounds = 0;
    std::vector<std::weak_ptr<Node>> m_mixers;
    std::vector<LateScratch *> m_scratches;
    std::thread m_thread;
};

struct KeeperStop {
    Keeper *keeper;
    ~KeeperStop() { keeper->Stop(); }
};

Keeper &TheKeeper()
{
    // Never destroyed: device streams and mixers that go at the process's end still find it.
    static Keeper *keeper = new Keeper;
    static KeeperStop stop{keeper};
    return *keeper;
}
} // namespace

void StartHistoryKeeper()
{
    TheKeeper();
}

void WakeHistoryKeeper()
{
    TheKeeper().Wake();
}

void WaitForHistoryKeeper()
{
    TheKeeper().WaitRound();
}

void KeepMixer(const std::weak_ptr<Node> &mixer)
{
    TheKeeper().AddMixer(mixer);
}

LateScratch::LateScratch(size_t samples) : m_buffer(samples, 0.0f), m_room(samples)
{
    TheKeeper().AddScratch(this);
}

LateScratch::~LateScratch()
{
    TheKeeper().RemoveScratch(this);
}

bool LateScratch::Take(size_t samples, std::unique_lock<PiMutex> &lock, LatePlan &plan)
{
    if (samples > m_room.load(std::memory_order_acquire)) {
        size_t wanted = m_wanted.load(std::memory_order_relaxed);
        while (wanted < samples && !m_wanted.compare_exchange_weak(wanted, samples, std::memory_order_acq_rel))
            ;
        WakeHistoryKeeper();
        return false;
    }
    lock = std::unique_lock<PiMutex>(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || samples > m_buffer.size())
        return false;
    plan.arena = m_buffer.data();
    plan.arenaSize = m_buffer.size();
    plan.used = 0;
    return true;
}

void LateScratch::Grow()
{
    const size_t wanted = m_wanted.load(std::memory_order_acquire);
    if (wanted <= m_room.load(std::memory_order_acquire))
        return;
    // Some room beyond it: a walk asks for a little more as a device's queue grows.
    std::vector<float> bigger(wanted + wanted / 4, 0.0f);
    // In use by a change just made: the next round grows it.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    m_buffer.swap(bigger);
    m_room.store(m_buffer.size(), std::memory_order_release);
    lock.unlock();
}

} // namespace qbaudio
