// The images' own pixel blocks, from the C heap or a replacement allocator.
#include "ZImageBlock.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {
std::atomic<ZImageBlock::Allocator> g_allocator { nullptr };

constexpr size_t kLargePage = size_t { 2 } << 20;
// Blocks from this size on are placed on large-page boundaries.
constexpr size_t kLargePageBlock = size_t { 8 } << 20;
} // namespace

namespace ZImageBlock {

uint8_t* Allocate(size_t bytes)
{
    const Allocator allocator = g_allocator.load();
    if (allocator != nullptr)
        return static_cast<uint8_t*>(allocator(bytes));
    // A large block is first written in whole by the operation that fills it: in
    // 2 MiB pages the system maps (and clears) it in a few steps instead of one per
    // 4 KiB page, which costs more than the filling itself.
    if (bytes >= kLargePageBlock && bytes <= SIZE_MAX - kLargePage) {
        const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        void* block = std::aligned_alloc(kLargePage, rounded);
        if (block != nullptr)
            madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<uint8_t*>(block);
    }
    return static_cast<uint8_t*>(std::malloc(bytes));
}

void Release(uint8_t* block)
{
    std::free(block);
}

Allocator SetAllocator(Allocator allocator)
{
    return g_allocator.exchange(allocator);
}

} // namespace ZImageBlock
