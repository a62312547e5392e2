// The ticker's client list and its walk over one tick, kept apart from the toolkit timer
// so that the arithmetic runs without a display.
#pragma once

#include <cstdint>
#include <memory>

#include "widgets/TickerClient.h"

struct TickerEntry {
    TickerClient* client = nullptr;
    int32_t period = 1;
};

class TickerClientList {
public:
    static constexpr int32_t kGrowth = 32;

    // Adds the client, or replaces its period when it is listed: answers its index when
    // it was listed, else the new entry count. A period below 1 is refused with -1 and
    // nothing added (it would divide by zero on the next tick).
    int32_t Add(TickerClient* client, int32_t period);
    // Removes the client's entry; answers the number of entries left.
    int32_t Remove(TickerClient* client);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    // Throws Corvane::Ortelan::Exception 1011 outside 0 .. Count() - 1.
    TickerEntry& At(int32_t index);

private:
    void Reserve(int32_t capacity);
    int32_t IndexOf(const TickerClient* client) const;

    std::unique_ptr<TickerEntry[]> entries_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

// One tick: advances counter, calls every client whose period divides it (re-reading the
// list before each entry, since clients add and remove themselves), then wraps the
// counter to 0 once it is above limit.
void RunTick(TickerClientList& list, uint32_t& counter, uint32_t limit);
