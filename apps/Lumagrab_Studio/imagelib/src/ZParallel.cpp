// A small pool of persistent workers: an operation on a large image must not pay for
// starting threads on every frame.
#include "ZParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Beyond eight the rows of a frame are memory-bound anyway.
constexpr int32_t kMostThreads = 8;

int32_t DefaultThreads()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp<int32_t>(static_cast<int32_t>(processors), 1, kMostThreads);
}

std::atomic<int32_t> g_threads { 0 }; // 0: the default

class Pool {
public:
    static Pool& Instance()
    {
        static Pool pool;
        return pool;
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bStop = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    // False when another caller holds the pool.
    bool Run(int32_t count, int32_t bands, int32_t threads, zparallel::BandFunction work, void* context)
    {
        std::unique_lock<std::mutex> caller(m_callerLock, std::try_to_lock);
        if (!caller.owns_lock())
            return false;
        StartWorkers(threads - 1);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_work = work;
            m_context = context;
            m_nCount = count;
            m_nBands = bands;
            m_nextBand.store(0, std::memory_order_relaxed);
            m_nDone = 0;
            m_nHelpers = std::min<int32_t>(threads - 1, bands - 1);
            ++m_nGeneration;
        }
        m_wake.notify_all();
        const int32_t mine = TakeBands();
        std::unique_lock<std::mutex> hold(m_lock);
        m_nDone += mine;
        // Every band run and no worker still inside this job: the next may reuse it.
        m_finished.wait(hold, [&] { return m_nDone == m_nBands && m_nActive == 0; });
        m_nHelpers = 0;
        return true;
    }

private:
    void StartWorkers(int32_t wanted)
    {
        while (static_cast<int32_t>(m_workers.size()) < wanted)
            m_workers.emplace_back([this] { WorkerLoop(); });
    }

    // Runs bands until none is left; answers how many it ran.
    int32_t TakeBands()
    {
        int32_t ran = 0;
        for (;;) {
            const int32_t band = m_nextBand.fetch_add(1, std::memory_order_relaxed);
            if (band >= m_nBands)
                return ran;
            const int32_t begin = static_cast<int32_t>(int64_t { m_nCount } * band / m_nBands);
            const int32_t end = static_cast<int32_t>(int64_t { m_nCount } * (band + 1) / m_nBands);
            m_work(m_context, begin, end);
            ++ran;
        }
    }

    void WorkerLoop()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            // A worker beyond the job's helpers stays asleep: a small job wakes few.
            m_wake.wait(hold, [&] { return m_bStop || (m_nGeneration != seen && m_nHelpers > 0); });
            if (m_bStop)
                return;
            seen = m_nGeneration;
            --m_nHelpers;
            ++m_nActive;
            hold.unlock();
            const int32_t ran = TakeBands();
            hold.lock();
            m_nDone += ran;
            --m_nActive;
            if (m_nDone == m_nBands && m_nActive == 0)
                m_finished.notify_all();
        }
    }

    std::mutex m_callerLock; // one job at a time
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::vector<std::thread> m_workers;
    bool m_bStop = false;
    uint64_t m_nGeneration = 0;
    int32_t m_nHelpers = 0; // workers the current job still wants
    int32_t m_nActive = 0; // workers inside the current job
    int32_t m_nDone = 0;
    // The job: written under m_lock before the generation moves, read by the workers
    // that took it, never changed while one is inside.
    zparallel::BandFunction m_work = nullptr;
    void* m_context = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nBands = 0;
    std::atomic<int32_t> m_nextBand { 0 };
};

} // namespace

void ZSetOperationThreads(int32_t threads)
{
    g_threads.store(std::clamp<int32_t>(threads, 0, kMostThreads), std::memory_order_relaxed);
}

int32_t ZGetOperationThreads()
{
    const int32_t threads = g_threads.load(std::memory_order_relaxed);
    return threads > 0 ? threads : DefaultThreads();
}

namespace zparallel {

void RunBands(int32_t count, int32_t minBand, BandFunction work, void* context)
{
    if (count <= 0)
        return;
    const int32_t threads = ZGetOperationThreads();
    const int32_t bands = std::min<int32_t>(threads * 4, count / std::max<int32_t>(minBand, 1));
    if (threads < 2 || bands < 2 || !Pool::Instance().Run(count, bands, threads, work, context))
        work(context, 0, count);
}

} // namespace zparallel
