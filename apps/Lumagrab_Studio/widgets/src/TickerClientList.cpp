// The ticker's client list and the walk of one tick.
#include "widgets/TickerClientList.h"

#include <algorithm>

#include "imagelib/OrtelanException.h"

namespace {
constexpr int32_t kIndexOutOfRange = 1011;
}

int32_t TickerClientList::IndexOf(const TickerClient* client) const
{
    for (int32_t i = 0; i < count_; ++i)
        if (entries_[i].client == client)
            return i;
    return -1;
}

void TickerClientList::Reserve(int32_t capacity)
{
    // A capacity below the count drops the entries at the end, and a capacity of zero or less
    // holds no block at all.
    std::unique_ptr<TickerEntry[]> block(capacity > 0 ? new TickerEntry[capacity] : nullptr);
    int32_t kept = std::min(count_, capacity);
    std::copy(entries_.get(), entries_.get() + kept, block.get());
    entries_ = std::move(block);
    count_ = kept;
    capacity_ = capacity;
}

int32_t TickerClientList::Add(TickerClient* client, int32_t period)
{
    // RunTick divides by the period, so zero must never get into the list.
    if (period < 1)
        return -1;
    int32_t index = IndexOf(client);
    // A known client gets its new period and keeps its place. Adding A to an empty list returns
    // the count, 1; adding A again returns its index, 0.
    if (index >= 0) {
        entries_[index].period = period;
        return index;
    }
    if (count_ == capacity_)
        Reserve(count_ + kGrowth);
    entries_[count_++] = TickerEntry { client, period };
    return count_;
}

int32_t TickerClientList::Remove(TickerClient* client)
{
    int32_t index = IndexOf(client);
    if (index >= 0) {
        // Closes the gap and keeps the order of the others. The ranges overlap, which std::copy
        // allows because the target starts before the source.
        std::copy(entries_.get() + index + 1, entries_.get() + count_, entries_.get() + index);
        --count_;
    }
    return count_;
}

TickerEntry& TickerClientList::At(int32_t index)
{
    if (index < 0 || index >= count_)
        throw Corvane::Ortelan::Exception(kIndexOutOfRange);
    return entries_[index];
}

void RunTick(TickerClientList& list, uint32_t& counter, uint32_t limit)
{
    ++counter;
    // Count is asked in each round, so a client added by an OnTick is reached within the same
    // tick.
    for (int32_t i = 0; i < list.Count(); ++i) {
        TickerEntry entry = list.At(i);
        if (counter % static_cast<uint32_t>(entry.period) == 0)
            entry.client->OnTick();
    }
    // The reset comes after the clients were served: with a limit of 10 the counter runs from 1 to
    // 11, becomes 0, and the next tick counts as 1.
    if (counter > limit)
        counter = 0;
}
