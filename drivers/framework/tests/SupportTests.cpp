// The framework's support objects on their own, called from the test's thread on the
// kernel layer in deterministic mode: the FIFO and the mailbox, sleeps and waits on
// the virtual clock, DPCs and timers pumped by the test, bounded formatting.
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <win32/Clock.h>

#include <framework/Deferred.h>
#include <framework/DmaBuffer.h>
#include <framework/PointerQueue.h>
#include <framework/SharedGate.h>
#include <framework/Support.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace fw;

namespace {

// The virtual clock counts in nanoseconds, so a millisecond is 1,000,000 of its units and the
// ten-second timeouts below are written 10'000 * kMillisecond.
constexpr std::int64_t kMillisecond = 1'000'000;

// Makes a recognisable fake pointer out of a number. The tests only compare these values and never
// dereference them; numbering starts at 1, so no entry equals the null that `out` is set to before
// a pop.
PVOID Entry(std::uintptr_t n)
{
    return reinterpret_cast<PVOID>(n);
}

class Support : public ::testing::Test {
protected:
    win32::VirtualClock clock;
    // Declared after `clock`, so it is built after the clock it refers to and destroyed before it.
    win32::ScopedClock scopedClock { clock };
};

// Pushes and pops in the given pattern and checks every pop comes out in push order.
void ExpectFifoOrder(
    CPointerFifo& fifo, const std::vector<int>& pattern, std::uintptr_t& pushed, std::uintptr_t& popped)
{
    // A positive step pushes that many entries and a negative one pops that many; for the other
    // sign the loop's condition fails at once. The counters are references, so numbering carries
    // on over several calls for the same FIFO.
    for (int step : pattern) {
        for (int i = 0; i < step; ++i)
            ASSERT_TRUE(fifo.Push(Entry(++pushed)));
        for (int i = 0; i < -step; ++i) {
            PVOID out = nullptr;
            ASSERT_TRUE(fifo.Pop(&out));
            ASSERT_EQ(out, Entry(++popped));
        }
    }
}

TEST_F(Support, AFifoThatHeld33EntriesHas64AndKeepsOrderAcrossTheChunk)
{
    CPointerFifo fifo;
    std::uintptr_t pushed = 0, popped = 0;
    ExpectFifoOrder(fifo, { 33 }, pushed, popped);
    // Capacity grows in chunks of 32: the 33rd entry no longer fits the first chunk, so a second
    // makes 64.
    EXPECT_EQ(fifo.Capacity(), 64u);
    EXPECT_EQ(fifo.Count(), 33u);
    ExpectFifoOrder(fifo, { -33 }, pushed, popped);
    PVOID out = nullptr;
    EXPECT_FALSE(fifo.Pop(&out));
    EXPECT_FALSE(fifo.Peek(&out));
}

// A FIFO that grows while its tail has wrapped into the chunk of its head, from
// several head positions; each keeps the order of every entry.
TEST_F(Support, AFifoGrowingWithAWrappedTailKeepsOrder)
{
    // In the first pattern 20 pushes and 10 pops leave the head at index 10 with 10 entries. The
    // next 22 wrap round and fill all 32 slots, so the 5 after them force growth while the oldest
    // entry sits in mid-chunk.
    const std::vector<std::vector<int>> patterns = {
        { 20, -10, 22, 5, -30, 40, -47 }, // wraps inside the first chunk, then grows
        { 32, -31, 31, 1, 1, -34 }, // head at the last entry of its chunk
        { 64, -40, 40, 3, -67 }, // two chunks, wrapped, grows a third
        { 10, -10, 32, 32, 32, -96 }, // empty, then fills three chunks from index 10
    };
    for (const std::vector<int>& pattern : patterns) {
        CPointerFifo fifo;
        std::uintptr_t pushed = 0, popped = 0;
        ExpectFifoOrder(fifo, pattern, pushed, popped);
        EXPECT_EQ(fifo.Count(), pushed - popped);
        // Drains whatever a pattern leaves behind. The steps listed each sum to zero, so here the
        // step is 0; a new pattern may end with entries still queued.
        ExpectFifoOrder(fifo, { -static_cast<int>(pushed - popped) }, pushed, popped);
    }
}

TEST_F(Support, AReservationGrowsAheadAndPushesUseItUp)
{
    CPointerFifo fifo;
    ASSERT_TRUE(fifo.Reserve(70));
    // 70 entries need three chunks of 32, hence 96. The pushes that follow must fit without
    // growing, and popping gives no capacity back.
    EXPECT_EQ(fifo.Capacity(), 96u);
    std::uintptr_t pushed = 0, popped = 0;
    ExpectFifoOrder(fifo, { 70, -70 }, pushed, popped);
    EXPECT_EQ(fifo.Capacity(), 96u);
}

TEST_F(Support, AMailboxHoldsOnePointerAndASecondPushTimesOutAfterTenSeconds)
{
    CMailbox mailbox;
    PVOID out = nullptr;
    EXPECT_FALSE(mailbox.Pop(&out));
    // A mailbox refuses a reservation even while it is empty, unlike the FIFO.
    EXPECT_FALSE(mailbox.Reserve(1));
    ASSERT_TRUE(mailbox.Push(Entry(1)));
    EXPECT_TRUE(mailbox.NonEmpty());
    const std::int64_t before = clock.Now();
    // Nobody else can empty the slot during this call, so the push waits out its full limit on the
    // virtual clock, then fails and leaves the first pointer in place.
    EXPECT_FALSE(mailbox.Push(Entry(2)));
    EXPECT_EQ(clock.Now() - before, 10'000 * kMillisecond);
    ASSERT_TRUE(mailbox.Peek(&out));
    EXPECT_EQ(out, Entry(1));
    ASSERT_TRUE(mailbox.Pop(&out));
    EXPECT_EQ(out, Entry(1));
    EXPECT_FALSE(mailbox.NonEmpty());
    EXPECT_TRUE(mailbox.Push(Entry(3))) << "the pop freed the slot";
    // The total since `before` is still ten seconds, which shows that the last push did not wait
    // at all.
    EXPECT_EQ(clock.Now() - before, 10'000 * kMillisecond);
}

TEST_F(Support, SleepsAdd17MillisecondsAndZeroOnlyYields)
{
    const struct {
        ULONG asked;
        std::int64_t slept;
    } cases[] = { { 0, 0 }, { 1, 18 * kMillisecond }, { 100, 117 * kMillisecond } };
    for (const auto& c : cases) {
        const std::int64_t before = clock.Now();
        SleepMs(c.asked);
        EXPECT_EQ(clock.Now() - before, c.slept) << c.asked;
    }
}

TEST_F(Support, WaitsAnswerZeroWhenSignalledAnd99OnTimeOut)
{
    KEVENT event;
    // A notification event stays signalled after a wait, so one KeSetEvent satisfies both waits
    // below. A synchronization event would be reset by the first of them.
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(WaitForObjectTimeout(&event), kWaitTimedOut);
    EXPECT_EQ(clock.Now() - before, 10'000 * kMillisecond);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(WaitForObjectTimeout(&event), kWaitSignalled);
    EXPECT_EQ(WaitForObject(&event), kWaitSignalled);
}

TEST_F(Support, InterlockedBitWords)
{
    LONG volatile word = 0x10;
    AtomicOr(&word, 0x3);
    EXPECT_EQ(word, 0x13);
    EXPECT_EQ(AtomicTake(&word), 0x13);
    EXPECT_EQ(word, 0);
    // Bit numbers run across the array in words of 64: bit 70 is 64 + 6, so it is bit 6 of the
    // second word.
    LONG64 volatile bits[2] = { 0, static_cast<LONG64>(1) << 6 };
    EXPECT_TRUE(AtomicTestAndClearBit(bits, 70));
    EXPECT_FALSE(AtomicTestAndClearBit(bits, 70));
    EXPECT_FALSE(AtomicTestAndClearBit(bits, 3));
    EXPECT_EQ(bits[1], 0);
}

TEST_F(Support, FormattingStaysInsideTheBufferItIsGiven)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The full text "board-12" has 8 characters. A size of 6 leaves room for 5 and the terminator,
    // and the result is the count actually written.
    EXPECT_EQ(FormatString(buffer, 6, "%s-%d", "board", 12), 5);
    EXPECT_STREQ(buffer, "board");
    EXPECT_EQ(buffer[6], 'x') << "nothing written past the size given";
    EXPECT_EQ(FormatString(buffer, sizeof buffer, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
    EXPECT_EQ(FormatString(buffer, 0, "%d", 42), -1);
    EXPECT_EQ(FormatString(nullptr, 8, "%d", 42), -1);
}

// Passed as the owner pointer to the callbacks below; DPCs append to `values` and timers raise
// `count`. Each test deletes its DPC or timer before this object goes out of scope.
struct Calls {
    std::vector<ULONG> values;
    int count = 0;
};

void CountDpc(PVOID owner, ULONG value, PVOID, PVOID)
{
    static_cast<Calls*>(owner)->values.push_back(value);
}

void CountTimer(PVOID owner)
{
    ++static_cast<Calls*>(owner)->count;
}

TEST_F(Support, ADpcCallsItsOwnerWithTheLastValueQueued)
{
    Calls calls;
    CDpc* dpc = new CDpc(&calls, CountDpc);
    ASSERT_NE(dpc, nullptr);
    EXPECT_TRUE(dpc->Queue(5));
    // Queue answers TRUE here too, so its result does not tell a fresh entry from an update of one
    // already waiting.
    EXPECT_TRUE(dpc->Queue(7)); // already queued: runs once, with the value stored last
    kernel::Pump();
    EXPECT_EQ(calls.values, std::vector<ULONG> { 7 });
    dpc->Queue(9);
    dpc->ScalarDelete(CPoolObject::kDeleteMemory); // taken off the queue: never runs
    kernel::Pump();
    EXPECT_EQ(calls.values, std::vector<ULONG> { 7 });
}

TEST_F(Support, AOneShotTimerFiresOnceAndAPeriodicOneUntilCancelled)
{
    Calls oneShot, periodic;
    CTimer* once = new CTimer(&oneShot, CountTimer);
    CTimer* repeating = new CTimer(&periodic, CountTimer);
    once->Arm(50, false);
    repeating->Arm(20, true);
    EXPECT_TRUE(once->Armed());
    // At 49 ms the periodic timer has fired at 20 and 40, and the one-shot is still a millisecond
    // short.
    kernel::AdvanceBy(49 * kMillisecond);
    EXPECT_EQ(oneShot.count, 0);
    EXPECT_EQ(periodic.count, 2);
    kernel::AdvanceBy(kMillisecond);
    EXPECT_EQ(oneShot.count, 1);
    EXPECT_FALSE(once->Armed()) << "a one-shot timer disarms itself";
    // Now at 100 ms: the periodic timer has added 60, 80 and 100, making five.
    kernel::AdvanceBy(50 * kMillisecond);
    EXPECT_EQ(oneShot.count, 1);
    EXPECT_EQ(periodic.count, 5);
    repeating->Cancel();
    EXPECT_FALSE(repeating->Armed());
    kernel::AdvanceBy(100 * kMillisecond);
    EXPECT_EQ(periodic.count, 5);
    once->ScalarDelete(CPoolObject::kDeleteMemory);
    repeating->ScalarDelete(CPoolObject::kDeleteMemory);
}

TEST_F(Support, NoTimerCallbackRunsAfterItsObjectIsGone)
{
    Calls calls;
    CTimer* timer = new CTimer(&calls, CountTimer);
    timer->Arm(10, true);
    kernel::AdvanceBy(10 * kMillisecond);
    EXPECT_EQ(calls.count, 1);
    // The timer is still armed and was not cancelled first, so deletion itself has to stop it.
    // Otherwise the next 100 ms would bring ten more calls on a deleted object.
    timer->ScalarDelete(CPoolObject::kDeleteMemory);
    kernel::AdvanceBy(100 * kMillisecond);
    EXPECT_EQ(calls.count, 1);
}

class CountingCall : public CSyncCall {
public:
    BOOLEAN Run() override
    {
        ++runs;
        return TRUE;
    }
    int runs = 0;
};

TEST_F(Support, NothingRunsThroughAnInterruptThatIsNotConnected)
{
    CountingCall call;
    // With a null interrupt the call is refused and Run is not entered, whereas RunFunctor below
    // needs no interrupt and hands back Run's own TRUE.
    EXPECT_FALSE(RunSynchronized(nullptr, call));
    EXPECT_EQ(call.runs, 0);
    EXPECT_TRUE(RunFunctor(&call));
    EXPECT_EQ(call.runs, 1);
}

TEST_F(Support, PageCountsOfBuffersAreComputedWithoutWrapping)
{
    // The count comes from the offset within the page plus the length. For 0x10FFF and 0xFFFFFFFF
    // that sum is 0x100000FFE, which rounds up to 0x100001 pages; in 32 bits it would wrap to
    // 0xFFE and give one. In the last row address plus length passes the end of 64 bits, yet the
    // count must hold.
    const struct {
        ULONGLONG address;
        ULONG length;
        ULONGLONG pages;
    } cases[] = {
        { 0x10FFF, 1, 1 },
        { 0x10FFF, 2, 2 },
        { 0x10000, 4096, 1 },
        { 0x10000, 4097, 2 },
        { 0x10001, 4096, 2 },
        { 0x10FFF, 0xFFFFFFFF, 0x100001 },
        { 0xFFFFFFFFFFFFF000ull, 0xFFFFFFFF, 0x100000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDmaPageList::PagesSpanned(c.address, c.length), c.pages) << c.address << " " << c.length;
}

// Builds enter shared side by side; a release (exclusive) waits for them, and a build
// waits for a release; each gives up after 10 s.
TEST_F(Support, SharedEntriesOverlapWhileAnExclusiveOneWaits)
{
    CSharedGate gate;
    const std::int64_t start = clock.Now();
    ASSERT_TRUE(gate.EnterShared());
    ASSERT_TRUE(gate.EnterShared());
    EXPECT_EQ(clock.Now(), start) << "the second shared entry did not wait";
    // Everything runs on one thread, so nobody can leave the gate during a wait and a blocked
    // entry can only end by its timeout.
    EXPECT_FALSE(gate.EnterExclusive());
    EXPECT_EQ(clock.Now() - start, 10'000 * kMillisecond);
    gate.LeaveShared();
    EXPECT_FALSE(gate.EnterExclusive()) << "one build is still inside";
    gate.LeaveShared();
    ASSERT_TRUE(gate.EnterExclusive());
    // The clock is read again because the failed exclusive entries above have already moved it on.
    const std::int64_t exclusive = clock.Now();
    EXPECT_FALSE(gate.EnterShared());
    EXPECT_EQ(clock.Now() - exclusive, 10'000 * kMillisecond);
    gate.LeaveExclusive();
    ASSERT_TRUE(gate.EnterShared()) << "a failed entry left nothing behind";
    gate.LeaveShared();
    // Succeeds only if the shared entry that timed out and the one that left are both no longer
    // counted.
    ASSERT_TRUE(gate.EnterExclusive());
    gate.LeaveExclusive();
}

} // namespace
