// The surface queue: its edge cases, and a producer, a consumer and a flusher giving
// every surface back exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Lumagrab/LumagrabTesting.h>
#include <ZsFilter/SurfaceQueue.h>
#include <driverapi/Board.h>
#include <win32/HandleTable.h>

namespace {

// A pin double: counts what the queue gives back, per surface.
class Consumer final : public ISurfaceConsumer {
public:
    bool IsConnected() override { return true; }
    HRESULT QueueSurface(CLuSurface*) override { return E_NOTIMPL; }
    // The hook runs with this mutex held, so a hook must not lead back into ReleaseSurface on the
    // same thread: std::mutex is not recursive. A lock the hook takes comes after this one in the
    // lock order.
    BOOL ReleaseSurface(CLuSurface* surface) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        released.push_back(surface);
        if (onRelease)
            onRelease(surface);
        return TRUE;
    }
    void WakeEndOfActivity() override { }
    IReferenceClock* Clock() override { return nullptr; }
    CLuSurfaceQueue* Queue() override { return nullptr; }

    std::mutex mutex;
    std::vector<CLuSurface*> released;
    std::function<void(CLuSurface*)> onRelease;
};

class SurfaceQueueTest : public ::testing::Test {
protected:
    // The library's test state is reset before the driver opens, so each test starts from the same
    // ground.
    SurfaceQueueTest()
    {
        LuTestReset();
        Corvane::Lumagrab::OpenLumagrabDriver();
    }
    ~SurfaceQueueTest() override
    {
        // Members are destroyed after this body, so the surfaces are cleared by hand to go while
        // the driver is still open.
        surfaces_.clear();
        LuCloseDriver();
    }
    // The returned pointers stay good when surfaces_ grows, because growing moves the owning
    // pointers and not the surfaces.
    std::vector<CLuSurface*> MakeSurfaces(size_t count)
    {
        std::vector<CLuSurface*> made;
        for (size_t i = 0; i < count; ++i) {
            surfaces_.push_back(std::make_unique<CLuSurface>());
            made.push_back(surfaces_.back().get());
        }
        return made;
    }
    // A zero time-out makes this a poll. On a manual-reset event it leaves the state as it was, so
    // it can be asked repeatedly.
    bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    std::vector<std::unique_ptr<CLuSurface>> surfaces_;
    Consumer consumer_;
};

TEST_F(SurfaceQueueTest, AFullQueueGivesBackExactlyTheOldest)
{
    auto s = MakeSurfaces(6);
    CLuSurfaceQueue queue(5, &consumer_);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(S_OK, queue.Push(s[static_cast<size_t>(i)]));
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(1u, consumer_.released.size());
    EXPECT_EQ(s[0], consumer_.released[0]);
    EXPECT_EQ(5, queue.Count());
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(s[static_cast<size_t>(i)], queue.Pop());
    EXPECT_EQ(nullptr, queue.Pop());
    EXPECT_EQ(E_POINTER, queue.Push(nullptr));
}

TEST_F(SurfaceQueueTest, TheNotEmptyEventFollowsTheCount)
{
    auto s = MakeSurfaces(2);
    CLuSurfaceQueue queue(5, &consumer_);
    EXPECT_FALSE(Signalled(queue.NotEmptyEvent()));
    queue.Push(s[0]);
    queue.Push(s[1]);
    EXPECT_TRUE(Signalled(queue.NotEmptyEvent()));
    queue.Pop();
    EXPECT_TRUE(Signalled(queue.NotEmptyEvent())); // manual-reset: still one left
    queue.Pop();
    EXPECT_FALSE(Signalled(queue.NotEmptyEvent()));
}

TEST_F(SurfaceQueueTest, SetCapacityGivesEverythingBackFirstAndZeroNeverDrops)
{
    auto s = MakeSurfaces(7);
    CLuSurfaceQueue queue(5, &consumer_);
    queue.Push(s[0]);
    queue.Push(s[1]);
    // The two queued surfaces come back in push order, and may then be pushed again below.
    queue.SetCapacity(0);
    EXPECT_EQ((std::vector<CLuSurface*> { s[0], s[1] }), consumer_.released);
    EXPECT_EQ(0, queue.Count());
    EXPECT_FALSE(Signalled(queue.NotEmptyEvent()));
    for (CLuSurface* surface : s)
        queue.Push(surface);
    EXPECT_EQ(7, queue.Count());
    EXPECT_EQ(2u, consumer_.released.size());
    queue.Flush();
    // Two came back from SetCapacity and seven from this flush, which makes nine.
    EXPECT_EQ(9u, consumer_.released.size());
}

// The producer pushes free surfaces under their lock B, as the signal thread does; the
// consumer pops and gives back; the flusher empties the queue now and then. Each push
// must come back exactly once: popped, dropped or flushed.
TEST_F(SurfaceQueueTest, ProducerConsumerAndFlusherGiveEverySurfaceBackOnce)
{
    constexpr int kPushes = 3000;
    auto s = MakeSurfaces(8);
    std::mutex poolLock;
    std::vector<CLuSurface*> pool(s.begin(), s.end());
    std::map<CLuSurface*, int> out; // poolLock: pushes not yet given back
    std::atomic<int> givenBack { 0 };
    std::atomic<bool> doubled { false };
    // Popped surfaces reach this straight from the consumer thread, dropped and flushed ones
    // through the hook. A count below zero means a surface came back more often than it was
    // pushed.
    auto giveBack = [&](CLuSurface* surface) {
        std::lock_guard<std::mutex> guard(poolLock);
        if (--out[surface] < 0)
            doubled = true;
        pool.push_back(surface);
        ++givenBack;
    };
    consumer_.onRelease = giveBack;
    CLuSurfaceQueue queue(3, &consumer_);
    std::atomic<bool> producing { true };

    std::thread producer([&] {
        for (int pushed = 0; pushed < kPushes;) {
            CLuSurface* surface = nullptr;
            {
                std::lock_guard<std::mutex> guard(poolLock);
                if (!pool.empty()) {
                    surface = pool.back();
                    pool.pop_back();
                    // Counted before the push, since another thread may pop and give back the
                    // surface before Push returns.
                    ++out[surface];
                }
            }
            if (!surface) {
                std::this_thread::yield();
                continue;
            }
            // poolLock is free again by now. Push on a full queue gives back the oldest surface
            // through the hook, which takes poolLock and would deadlock if this thread still held
            // it.
            EnterCriticalSection(&surface->m_lockB);
            EXPECT_EQ(S_OK, queue.Push(surface));
            LeaveCriticalSection(&surface->m_lockB);
            ++pushed;
        }
        producing = false;
    });
    std::thread consumer([&] {
        // The flag falls after the last push, so once it reads false an empty queue stays empty.
        while (producing || queue.Count() > 0) {
            // The short time-out lets the loop look at the flag again when no further push signals
            // the event.
            if (WaitForSingleObject(queue.NotEmptyEvent(), 1) != WAIT_OBJECT_0)
                continue;
            // The flusher may empty the queue between the wait and this call, so null is an
            // ordinary result.
            if (CLuSurface* surface = queue.Pop())
                giveBack(surface);
        }
    });
    std::thread flusher([&] {
        while (producing) {
            queue.Flush();
            std::this_thread::yield();
        }
    });
    producer.join();
    consumer.join();
    flusher.join();
    queue.Flush();
    EXPECT_FALSE(doubled);
    EXPECT_EQ(kPushes, givenBack.load());
    EXPECT_EQ(8u, pool.size());
}

} // namespace
