// Page-granular zeroed memory for the camera sources' lookup and profile buffers.
#pragma once

#include <cstddef>

// A readable, writable, zero-filled block of whole pages holding at least size bytes.
// Throws Tools::Exception("Memory allocation failed.", 0) when it cannot be had
// (size 0 included, as the platform refuses an empty reservation). Any thread.
void* AllocZeroedPages(size_t size);
// Returns a block of AllocZeroedPages to the system; null is ignored.
void FreePages(void* block);
