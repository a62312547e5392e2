// The page table of a kind B program: the host pages its descriptor list lies in, held
// in blocks of a fixed number of pages behind a pointer array, so a long list never
// asks the pool for one large block. How many pages a block holds, how many block
// pointers there are and how many pages a list may take are the family's.
#pragma once

#include <framework/PageReserve.h>

namespace fw {

class CPageTable {
public:
    using Page = CPageReserve::Page;

    CPageTable(ULONG pagesPerBlock, ULONG blockPointers, ULONG pageLimit);
    // Frees the blocks; the pages in them are the owner's, given back by Release.
    ~CPageTable();
    CPageTable(const CPageTable&) = delete;
    CPageTable& operator=(const CPageTable&) = delete;

    // Allocates the block pointers; false when the pool has no room.
    bool Allocate();
    // Where the next page goes, its block had when it is the first there; null at the
    // page limit, past the block pointers or when no block can be had. The page counts
    // only once Commit is called, so a page the owner fails to have leaves no hole.
    Page* NextSlot();
    void Commit();
    // Hands every page to `giveBack` (first to last) and frees the blocks: the table is
    // empty after.
    template <typename GiveBack> void Release(GiveBack&& giveBack)
    {
        for (ULONG page = 0; page < count_; ++page)
            giveBack(At(page));
        FreeBlocks();
    }

    ULONG Count() const { return count_; }
    ULONG Limit() const { return pageLimit_; }
    ULONG PagesPerBlock() const { return pagesPerBlock_; }
    ULONG BlockCount() const { return blockCount_; }
    const Page& At(ULONG page) const { return blocks_[page / pagesPerBlock_][page % pagesPerBlock_]; }

private:
    void FreeBlocks();

    const ULONG pagesPerBlock_;
    const ULONG blockPointers_;
    const ULONG pageLimit_;
    Page** blocks_ = nullptr;
    ULONG blockCount_ = 0;
    ULONG count_ = 0;
};

} // namespace fw
