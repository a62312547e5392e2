// The handles of one kind of object: base + n, n counting up through the kind's whole
// range before any value comes back, so a stale handle stays stale for a long time.
#pragma once

#include <cstdint>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

class HandleAllocator {
public:
    // Handles base + 1 .. base + span, leaving out `reserved` (a model handle).
    HandleAllocator(uint32_t base, uint32_t span, LUHANDLE reserved)
        : base_(base)
        , span_(span)
        , reserved_(reserved)
    {
    }

    // The next handle that isLive(handle) does not claim; 0 when every one is live.
    template <typename IsLive> LUHANDLE Next(IsLive isLive)
    {
        for (uint64_t tried = 0; tried < span_; ++tried) {
            next_ = next_ % span_ + 1;
            const LUHANDLE handle = base_ + next_;
            if (handle != reserved_ && !isLive(handle))
                return handle;
        }
        return 0;
    }

    // Starts the count over, as after the driver closed.
    void Reset(uint32_t next = 0) { next_ = next % span_; }

private:
    uint32_t base_;
    uint32_t span_;
    LUHANDLE reserved_;
    uint32_t next_ = 0;
};

} // namespace lumagrab
