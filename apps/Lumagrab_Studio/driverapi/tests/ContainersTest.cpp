// The callback table and the surface list, and who deletes what they hold.
#include "driverapi/Containers.h"
#include "driverapi/Signaling.h"

#include <gtest/gtest.h>

namespace {

using Corvane::Lumagrab::Internal::AssociativeArray;
using Corvane::Lumagrab::Internal::List;

// Counts its own destruction, so tests can see who deleted what.
struct Tracked {
    // The counter belongs to the test and must outlive the object, because the destructor writes
    // to it.
    explicit Tracked(int* deaths)
        : deaths(deaths)
    {
    }
    ~Tracked() { ++*deaths; }
    int* deaths;
};

// Stores 513 entries, one more than fits in a single default block, and reads back entries up to
// the last one, which sits in the chained block.
TEST(DriverApiAssociativeArray, KeyBeyondOneBlockChainsASecondBlockThatGetAndCountSee)
{
    int deaths = 0;
    AssociativeArray<Tracked*> table;
    std::vector<Tracked*> values;
    for (int key = 0; key < 513; ++key) {
        values.push_back(new Tracked(&deaths));
        // Keys are multiples of 3, so a key differs from its position and a lookup by position
        // would be noticed.
        table.Set(key * 3, values.back());
    }
    EXPECT_EQ(table.GetBlockCount(), 2);
    EXPECT_EQ(table.GetCount(), 513);
    EXPECT_EQ(table.Get(0), values[0]);
    EXPECT_EQ(table.Get(511 * 3), values[511]);
    EXPECT_EQ(table.Get(512 * 3), values[512]);
    // Key 1 was skipped by the multiples of 3; a missing key reads as null.
    EXPECT_EQ(table.Get(1), nullptr);

    // DeleteAll destroys the values as well as the entries, and leaves the table with one empty
    // block.
    table.DeleteAll();
    EXPECT_EQ(deaths, 513);
    EXPECT_EQ(table.GetBlockCount(), 1);
    EXPECT_EQ(table.Get(0), nullptr);
}

// The values live on the stack, so the test also depends on neither Set nor the table's destructor
// deleting them.
TEST(DriverApiAssociativeArray, SettingAKeyAgainReplacesItsValueInPlace)
{
    int deaths = 0;
    AssociativeArray<Tracked*> table;
    Tracked first(&deaths);
    Tracked second(&deaths);
    table.Set(7, &first);
    table.Set(7, &second);
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_EQ(table.Get(7), &second);
    // A key in the chained block is replaced there, not appended.
    for (int key = 100; key < 100 + 600; ++key)
        table.Set(key, nullptr);
    // Key 7 and the keys 100 to 699 make 601 entries. Key 650 is already among them with a null
    // value, so the count must stay at 601.
    table.Set(650, &first);
    EXPECT_EQ(table.GetCount(), 601);
    EXPECT_EQ(table.Get(650), &first);
}

TEST(DriverApiAssociativeArray, AddStoresNothingAndSmallBlocksChainEarly)
{
    // With two entries to a block, the third key is enough to chain a second one.
    AssociativeArray<Tracked*, 2> table;
    EXPECT_EQ(table.Add(nullptr), 0);
    EXPECT_EQ(table.GetCount(), 0);
    int deaths = 0;
    Tracked a(&deaths), b(&deaths), c(&deaths);
    // Negative keys are ordinary keys to the table.
    table.Set(-5, &a);
    table.Set(5, &b);
    table.Set(6, &c);
    EXPECT_EQ(table.GetBlockCount(), 2);
    EXPECT_EQ(table.Get(-5), &a);
    EXPECT_EQ(table.Get(6), &c);
}

// Capacity goes from 0 to 16 with the first element and to 32 with the seventeenth. Add returns
// the index of the new element, and an index outside the list reads as null.
TEST(DriverApiList, GrowsBySixteenAndDoesNotOwnItsElements)
{
    int deaths = 0;
    {
        List<Tracked*> list;
        EXPECT_EQ(list.GetCapacity(), 0);
        // Declared after the list, so it is destroyed first: the list's own destructor then runs
        // over pointers to dead objects and must not touch them.
        std::vector<std::unique_ptr<Tracked>> owners;
        for (int i = 0; i < 17; ++i) {
            owners.push_back(std::make_unique<Tracked>(&deaths));
            EXPECT_EQ(list.Add(owners.back().get()), i);
            if (i == 15) {
                EXPECT_EQ(list.GetCapacity(), 16);
            }
        }
        EXPECT_EQ(list.GetCapacity(), 32);
        EXPECT_EQ(list.GetCount(), 17);
        EXPECT_EQ(list.Get(16), owners[16].get());
        EXPECT_EQ(list.Get(17), nullptr);
        EXPECT_EQ(list.Get(-1), nullptr);
        // On this list neither DeleteAll nor Set changes anything: element 0 is still there
        // afterwards and nothing has died.
        list.DeleteAll();
        list.Set(0, nullptr);
        EXPECT_EQ(list.Get(0), owners[0].get());
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 17);
}

struct Handler {
    void OnSignal(Corvane::Lumagrab::LumagrabObjectWithSignaling& object, Corvane::Lumagrab::SignalInfo& info)
    {
        seenObject = &object;
        seenSignal = info.signal;
    }
    Corvane::Lumagrab::LumagrabObjectWithSignaling* seenObject = nullptr;
    int32_t seenSignal = 0;
};

TEST(DriverApiMemberCallback, CallsTheMemberOnItsTargetWithBothArguments)
{
    Handler handler;
    Corvane::Lumagrab::MemberCallback<Handler> callback(&handler, &Handler::OnSignal);
    Corvane::Lumagrab::LumagrabObjectWithSignaling object;
    Corvane::Lumagrab::SignalInfo info;
    info.signal = 11;
    // The call goes through the base type, the way the signal dispatch makes it, to prove that it
    // reaches the member function.
    Corvane::Lumagrab::Callback& base = callback;
    base.OnSignal(object, info);
    EXPECT_EQ(handler.seenObject, &object);
    EXPECT_EQ(handler.seenSignal, 11);
}

} // namespace
