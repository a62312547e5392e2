// Kind B descriptor pages (one-page common buffers of the board's buffer adapter) kept
// from released programs for the next build, so a build seldom asks the adapter. One
// per board; how many it keeps and how large a page is are the family's.
#pragma once

#include <framework/Support.h>

namespace fw {

class CPageReserve {
public:
    struct Page {
        PVOID virtualAddress;
        PHYSICAL_ADDRESS busAddress;
    };
    static constexpr ULONG kMostPages = 256;

    // `capacity` pages of `pageBytes` at most (no more than kMostPages); closed until
    // Open.
    CPageReserve(ULONG capacity, ULONG pageBytes);
    CPageReserve(const CPageReserve&) = delete;
    CPageReserve& operator=(const CPageReserve&) = delete;

    // From the board's start on, released pages are kept.
    void Open();
    // False when none is kept. Up to DISPATCH_LEVEL.
    bool Take(PVOID* virtualAddress, PHYSICAL_ADDRESS* busAddress);
    // False when the reserve is full or closed: the caller frees the page. Up to
    // DISPATCH_LEVEL.
    bool Keep(PVOID virtualAddress, PHYSICAL_ADDRESS busAddress);
    // Keeps no more and gives every kept page back to `adapter` (null: they are
    // forgotten with it). PASSIVE_LEVEL.
    void Close(PDMA_ADAPTER adapter);

private:
    const ULONG capacity_;
    const ULONG pageBytes_;
    KSPIN_LOCK lock_;
    Page pages_[kMostPages] = {};
    ULONG count_ = 0;
    bool open_ = false;
};

} // namespace fw
