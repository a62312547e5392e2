// Splitting an operation's rows across the library's worker threads.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "imagelib/ZParallel.h"

namespace zparallel {

// A band of rows [begin, end) and the work to run on it.
using BandFunction = void (*)(void* context, int32_t begin, int32_t end);

// Runs work(context, begin, end) over [0, count) in bands of at least `minBand`
// rows, on the calling thread and the pool's workers, and returns once every band
// has run. Work from two callers at once does not wait for the pool: the second runs
// on its own thread alone. The work must not touch the caller's thread context
// (error code, trace box): bands may run on other threads.
void RunBands(int32_t count, int32_t minBand, BandFunction work, void* context);

} // namespace zparallel

// The same for a callable taking (begin, end).
template <typename Work> void ZParallelRows(int32_t count, int32_t minBand, Work&& work)
{
    using Callable = std::remove_reference_t<Work>;
    zparallel::RunBands(
        count, minBand,
        [](void* context, int32_t begin, int32_t end) { (*static_cast<Callable*>(context))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&work)));
}
