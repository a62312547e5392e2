// Where images get their own pixel blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// Where images get their own pixel blocks. The allocator can be replaced so that a
// test can see what an image does when memory runs out.
namespace ZImageBlock {

using Allocator = void* (*)(size_t bytes);

// A block of `bytes` from the C heap (or the replacement); null when there is none.
uint8_t* Allocate(size_t bytes);
void Release(uint8_t* block);

// Installs `allocator` (which answers blocks of the C heap, or null) for every
// later Allocate; null restores plain malloc. Answers
// the allocator installed before (null for the C heap).
Allocator SetAllocator(Allocator allocator);

} // namespace ZImageBlock
