// The ticker's walk and client list, without the toolkit timer.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imagelib/OrtelanException.h"
#include "widgets/TickerClientList.h"

namespace {

// Each test adds recording clients to a list and calls RunTick directly, so time passes only when
// the test says so. RunTick advances the shared counter and calls the clients whose period divides
// it, and each client notes the counter it saw. The optional callback lets a client change the
// list in the middle of a walk. The counter pointer must be set before the first tick.
struct Recorder : TickerClient {
    std::vector<uint32_t> ticks;
    const uint32_t* counter = nullptr;
    std::function<void()> onTick;
    void OnTick() override
    {
        ticks.push_back(*counter);
        if (onTick)
            onTick();
    }
};

TEST(TickerClientList, PeriodsOverTwoCyclesHitTheirMultiplesAndWrapAfter601)
{
    TickerClientList list;
    uint32_t counter = 0;
    // Sized once, so the addresses given to the list stay valid.
    std::vector<Recorder> clients(4);
    const int32_t periods[] = { 1, 2, 3, 601 };
    for (size_t i = 0; i < clients.size(); ++i) {
        clients[i].counter = &counter;
        list.Add(&clients[i], periods[i]);
    }
    // 1203 ticks are two full cycles of 601 and one more, which is why the counter ends at 1. With
    // the limit 600 it still reaches 601 before it wraps, so the period 601 is hit once in each
    // cycle.
    for (int tick = 0; tick < 1203; ++tick)
        RunTick(list, counter, 600);

    for (size_t i = 0; i < clients.size(); ++i) {
        // The walk sees the counters 1 .. 601, then 1 again.
        std::vector<uint32_t> expected;
        for (uint32_t tick = 0; tick < 1203; ++tick)
            if (uint32_t seen = tick % 601 + 1; seen % periods[i] == 0)
                expected.push_back(seen);
        EXPECT_EQ(clients[i].ticks, expected) << "period " << periods[i];
    }
    EXPECT_EQ(counter, 1u);
}

TEST(TickerClientList, SelfRemovalMakesTheNextClientMissOneTick)
{
    TickerClientList list;
    uint32_t counter = 0;
    Recorder leaving, next;
    leaving.counter = next.counter = &counter;
    // Removal moves the next client into slot 0 while the walk goes on to slot 1, so that client
    // is passed over at counter 1 and first called at 2.
    leaving.onTick = [&] { list.Remove(&leaving); };
    list.Add(&leaving, 1);
    list.Add(&next, 1);
    RunTick(list, counter, 600);
    RunTick(list, counter, 600);
    EXPECT_EQ(leaving.ticks, (std::vector<uint32_t> { 1 }));
    EXPECT_EQ(next.ticks, (std::vector<uint32_t> { 2 }));
}

TEST(TickerClientList, AClientAddedDuringATickIsVisitedInThatTick)
{
    TickerClientList list;
    uint32_t counter = 0;
    Recorder adder, added;
    adder.counter = added.counter = &counter;
    // The walk must compare with the current count, not one taken at its start, to reach the new
    // entry.
    adder.onTick = [&] { list.Add(&added, 1); };
    list.Add(&adder, 1);
    RunTick(list, counter, 600);
    EXPECT_EQ(added.ticks, (std::vector<uint32_t> { 1 }));
}

TEST(TickerClientList, AddUpdatesAListedClientAndGrowsBy32KeepingEntries)
{
    TickerClientList list;
    std::vector<Recorder> clients(33);
    // Adding a new client returns the new count.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(list.Add(&clients[i], i + 1), i + 1);
    EXPECT_EQ(list.Capacity(), 32);
    // The 33rd client exceeds the first block of 32; the entries must keep their order and periods
    // when the list grows.
    EXPECT_EQ(list.Add(&clients[32], 7), 33);
    EXPECT_EQ(list.Capacity(), 64);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(list.At(i).client, &clients[i]);
        EXPECT_EQ(list.At(i).period, i + 1);
    }
    // For a client already listed the result is its index, 5, not the count; only its period
    // changes.
    EXPECT_EQ(list.Add(&clients[5], 9), 5);
    EXPECT_EQ(list.At(5).period, 9);
    EXPECT_EQ(list.Count(), 33);

    Recorder stranger;
    // Remove returns the count that is left, so an unknown client leaves it at 33.
    EXPECT_EQ(list.Remove(&stranger), 33);
    EXPECT_EQ(list.Remove(&clients[0]), 32);
    // Later entries move down one place and keep their order.
    EXPECT_EQ(list.At(0).client, &clients[1]);
}

TEST(TickerClientList, RefusesPeriodsBelowOneAndIndexesOutsideTheList)
{
    TickerClientList list;
    Recorder client;
    // A period below one is refused with -1 and nothing is added; a zero period could not be used
    // as a divisor of the counter.
    EXPECT_EQ(list.Add(&client, 0), -1);
    EXPECT_EQ(list.Add(&client, -5), -1);
    EXPECT_EQ(list.Count(), 0);
    // Caught by hand rather than with EXPECT_THROW, because the error code is checked too.
    try {
        list.At(0);
        FAIL() << "no exception";
    } catch (const Corvane::Ortelan::Exception& error) {
        EXPECT_EQ(error.GetErrorCode(), 1011);
    }
    list.Add(&client, 1);
    EXPECT_THROW(list.At(-1), Corvane::Ortelan::Exception);
    // With one client only index 0 is valid, so the count itself is already outside.
    EXPECT_THROW(list.At(1), Corvane::Ortelan::Exception);
}

} // namespace
