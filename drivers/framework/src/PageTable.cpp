// The kind B page table: block pointers had once, blocks as the pages reach them.
#include <framework/PageTable.h>
#include <framework/Pool.h>

namespace fw {

// Keeps page entries in a two-level table that grows block by block. Allocate gets the array of
// block pointers and must succeed before NextSlot can hand out an entry. The caller fills that
// entry and calls Commit to count it; without Commit the next call returns the same entry.
// FreeBlocks empties the table but keeps the pointer array, so filling can start again at once.
CPageTable::CPageTable(ULONG pagesPerBlock, ULONG blockPointers, ULONG pageLimit)
    : pagesPerBlock_(pagesPerBlock)
    , blockPointers_(blockPointers)
    , pageLimit_(pageLimit)
{
}

CPageTable::~CPageTable()
{
    FreeBlocks();
    if (blocks_ != nullptr)
        FreePool(blocks_);
}

bool CPageTable::Allocate()
{
    if (blocks_ != nullptr)
        return true;
    if (pagesPerBlock_ == 0 || blockPointers_ == 0)
        return false;
    blocks_ = static_cast<Page**>(AllocatePool(blockPointers_ * sizeof(Page*), false));
    if (blocks_ == nullptr)
        return false;
    RtlZeroMemory(blocks_, blockPointers_ * sizeof(Page*));
    return true;
}

CPageTable::Page* CPageTable::NextSlot()
{
    if (blocks_ == nullptr || count_ >= pageLimit_)
        return nullptr;
    const ULONG block = count_ / pagesPerBlock_;
    if (block >= blockPointers_)
        return nullptr;
    // Blocks fill in order, so only the block at blockCount_ can be lacking. With 512 pages per
    // block, count_ 512 gives block 1, slot 0 and allocates the second block.
    if (block == blockCount_) {
        blocks_[block] = static_cast<Page*>(AllocatePool(pagesPerBlock_ * sizeof(Page), false));
        if (blocks_[block] == nullptr)
            return nullptr;
        ++blockCount_;
    }
    return &blocks_[block][count_ % pagesPerBlock_];
}

void CPageTable::Commit()
{
    ++count_;
}

void CPageTable::FreeBlocks()
{
    for (ULONG block = 0; block < blockCount_; ++block) {
        FreePool(blocks_[block]);
        blocks_[block] = nullptr;
    }
    blockCount_ = 0;
    count_ = 0;
}

} // namespace fw
