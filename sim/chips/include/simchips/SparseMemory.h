// Board memory of a simulated board: a 32-bit address space of which only the pages
// written exist, little-endian words. What an engine writes there and what a walk
// reads back. Not thread-safe: the board uses it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace simchips {

class SparseMemory {
public:
    static constexpr std::uint32_t kPageBytes = 4096;

    // Stores a word at a 4-aligned address, making its page (zeroed) on first use.
    void Write(std::uint32_t address, std::uint32_t word)
    {
        std::vector<std::uint8_t>& page = pages_[address / kPageBytes];
        if (page.empty())
            page.assign(kPageBytes, 0);
        for (unsigned b = 0; b < 4; ++b)
            page[address % kPageBytes + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // The word at a 4-aligned address; 0 where nothing was written.
    std::uint32_t Read(std::uint32_t address) const
    {
        const std::uint8_t* page = Page(address / kPageBytes);
        return page == nullptr ? 0 : WordAt(page + address % kPageBytes);
    }
    // Page `number`'s bytes, null when never written: a walk that reads many words of
    // one page looks it up once.
    const std::uint8_t* Page(std::uint32_t number) const
    {
        const auto it = pages_.find(number);
        return it == pages_.end() ? nullptr : it->second.data();
    }
    static std::uint32_t WordAt(const std::uint8_t* at)
    {
        return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages_;
};

} // namespace simchips
