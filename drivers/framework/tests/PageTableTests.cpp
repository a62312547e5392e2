// The kind B page table on its own: pages filled across block boundaries up to the
// family's limits, the slot beyond them refused, and every page handed back in order on
// release. The pages are made-up addresses: the table never touches what they hold.
#include <kernel/ntddk.h>

#include <framework/PageTable.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace fw;

namespace {

CPageTable::Page MadePage(ULONG n)
{
    CPageTable::Page page {};
    page.virtualAddress = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(0x10000 + n));
    page.busAddress.QuadPart = 0x100000000LL + 0x1000LL * n;
    return page;
}

// Fills until the table refuses; the number of pages it took.
ULONG Fill(CPageTable& table)
{
    ULONG n = 0;
    while (CPageTable::Page* slot = table.NextSlot()) {
        *slot = MadePage(n++);
        table.Commit();
    }
    return n;
}

struct FillCase {
    const char* name;
    ULONG pagesPerBlock, blockPointers, pageLimit;
    ULONG pages, blocks; // what a fill ends with
};

TEST(PageTable, FillsAcrossBlocksUpToTheFirstLimitReached)
{
    const FillCase cases[] = {
        { "page limit inside a block", 4, 3, 10, 10, 3 },
        { "page limit on a block boundary", 4, 3, 8, 8, 2 },
        { "block pointers before the page limit", 4, 2, 10, 8, 2 },
        { "one page past a 64-page block", 64, 2, 65, 65, 2 },
        { "single page", 64, 1, 1, 1, 1 },
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPageTable table(c.pagesPerBlock, c.blockPointers, c.pageLimit);
        ASSERT_TRUE(table.Allocate());
        EXPECT_EQ(Fill(table), c.pages);
        EXPECT_EQ(table.Count(), c.pages);
        EXPECT_EQ(table.BlockCount(), c.blocks);
        // Refused again, and no block is had for it.
        EXPECT_EQ(table.NextSlot(), nullptr);
        EXPECT_EQ(table.BlockCount(), c.blocks);
        for (ULONG page = 0; page < c.pages; ++page) {
            EXPECT_EQ(table.At(page).virtualAddress, MadePage(page).virtualAddress) << page;
            EXPECT_EQ(table.At(page).busAddress.QuadPart, MadePage(page).busAddress.QuadPart) << page;
        }
    }
}

TEST(PageTable, SlotCountsOnlyWhenCommitted)
{
    CPageTable table(2, 4, 8);
    ASSERT_TRUE(table.Allocate());
    Fill(table);
    table.Release([](const CPageTable::Page&) {});
    // A page the owner failed to have is asked for again in the same slot, and the
    // block it opened is not opened twice.
    for (int i = 0; i < 2; ++i) {
        CPageTable::Page* first = table.NextSlot();
        CPageTable::Page* again = table.NextSlot();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, again);
        EXPECT_EQ(table.Count(), 0u);
        EXPECT_EQ(table.BlockCount(), 1u);
    }
    *table.NextSlot() = MadePage(7);
    table.Commit();
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.At(0).virtualAddress, MadePage(7).virtualAddress);
}

TEST(PageTable, ReleaseHandsBackEveryPageInOrderAndEmpties)
{
    CPageTable table(4, 3, 10);
    ASSERT_TRUE(table.Allocate());
    ASSERT_EQ(Fill(table), 10u);
    std::vector<PVOID> given;
    table.Release([&](const CPageTable::Page& page) { given.push_back(page.virtualAddress); });
    ASSERT_EQ(given.size(), 10u);
    for (ULONG page = 0; page < 10; ++page)
        EXPECT_EQ(given[page], MadePage(page).virtualAddress) << page;
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.BlockCount(), 0u);
    // The table fills again to the same limit after.
    EXPECT_EQ(Fill(table), 10u);
    given.clear();
    table.Release([&](const CPageTable::Page& page) { given.push_back(page.virtualAddress); });
    EXPECT_EQ(given.size(), 10u);
}

TEST(PageTable, NoSlotWithoutBlockPointers)
{
    CPageTable unallocated(4, 3, 10);
    EXPECT_EQ(unallocated.NextSlot(), nullptr);
    // A family row giving no blocks or no pages in one holds no page at all.
    const ULONG shapes[][2] = { { 0, 3 }, { 4, 0 } };
    for (const auto& shape : shapes) {
        CPageTable table(shape[0], shape[1], 10);
        EXPECT_FALSE(table.Allocate()) << shape[0] << " " << shape[1];
        EXPECT_EQ(table.NextSlot(), nullptr);
    }
}

} // namespace
