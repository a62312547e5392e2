// The images' own pixel blocks, from the C heap or a replacement allocator.
#include "ZImageBlock.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<ZImageBlock::Allocator> g_allocator { nullptr };
} // namespace

namespace ZImageBlock {

uint8_t* Allocate(size_t bytes)
{
    const Allocator allocator = g_allocator.load();
    return static_cast<uint8_t*>(allocator != nullptr ? allocator(bytes) : std::malloc(bytes));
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
