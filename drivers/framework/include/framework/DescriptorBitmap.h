// Descriptor slots in a bitmap of 32-bit words, bit n of word n / 32 set when slot n is
// taken. A family hands out single slots (a program's tag, one descriptor) or runs of
// adjacent slots (a chained list), and a program that took slots one by one can keep
// them as its owner mask, a bitmap of the same size, and give them all back at once.
// Slot 0 is never handed out: an index of 0 means none to the boards and tables that
// use it. No locking here: the caller holds the lock that orders its map.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

constexpr ULONG BitmapWords(ULONG slots)
{
    return (slots + 31) / 32;
}

// A view of a bitmap's words; `slots` bits of them count.
struct DescriptorBitmap {
    ULONG* words;
    ULONG slots;
};

// A bitmap with its words, slot 0 already taken.
template <ULONG Slots> struct DescriptorBitmapOf {
    static_assert(Slots >= 2);
    ULONG words[BitmapWords(Slots)] = { 1 };
    DescriptorBitmap Map() { return { words, Slots }; }
};

// Clears `map`'s words and takes slot 0 (for a map over words of the caller's).
inline void BitmapReset(DescriptorBitmap map)
{
    for (ULONG w = 0; w < BitmapWords(map.slots); ++w)
        map.words[w] = 0;
    if (map.slots > 0)
        map.words[0] = 1;
}

inline bool BitmapTaken(DescriptorBitmap map, ULONG slot)
{
    return slot >= map.slots || (map.words[slot / 32] & (1u << (slot % 32))) != 0;
}

// Takes the slots of a run and sets them in `owner` when given.
inline void BitmapTakeSlots(DescriptorBitmap map, ULONG first, ULONG count, ULONG* owner)
{
    for (ULONG slot = first; slot < first + count; ++slot) {
        map.words[slot / 32] |= 1u << (slot % 32);
        if (owner != nullptr)
            owner[slot / 32] |= 1u << (slot % 32);
    }
}

// The first free slot, taken (and set in `owner`, a mask of the same size, when given);
// -1 when every slot is taken.
inline LONG BitmapTakeOne(DescriptorBitmap map, ULONG* owner = nullptr)
{
    for (ULONG w = 0; w < BitmapWords(map.slots); ++w) {
        const ULONG free = ~map.words[w];
        if (free == 0)
            continue;
        const ULONG slot = w * 32 + static_cast<ULONG>(__builtin_ctz(free));
        if (slot >= map.slots)
            return -1;
        map.words[w] |= 1u << (slot % 32);
        if (owner != nullptr)
            owner[w] |= 1u << (slot % 32);
        return static_cast<LONG>(slot);
    }
    return -1;
}

// The first `count` adjacent free slots (first fit, across word boundaries), taken and
// set in `owner` when given; the first slot of the run, -1 when no run is that long
// (then nothing is taken).
inline LONG BitmapTakeRun(DescriptorBitmap map, ULONG count, ULONG* owner = nullptr)
{
    if (count == 0 || count >= map.slots)
        return -1;
    ULONG first = 0;
    ULONG length = 0;
    for (ULONG slot = 1; slot < map.slots;) {
        // A full word ends any run and is skipped whole.
        if (slot % 32 == 0 && map.words[slot / 32] == 0xFFFFFFFF) {
            length = 0;
            slot += 32;
            continue;
        }
        if (BitmapTaken(map, slot)) {
            length = 0;
        } else {
            if (length == 0)
                first = slot;
            if (++length == count)
                break;
        }
        ++slot;
    }
    if (length < count)
        return -1;
    BitmapTakeSlots(map, first, count, owner);
    return static_cast<LONG>(first);
}

// The hand-out from the top, for a board whose descriptor memory is handed out
// downward: the highest free slot; -1 when every slot is taken.
inline LONG BitmapTakeOneFromTop(DescriptorBitmap map, ULONG* owner = nullptr)
{
    for (ULONG w = BitmapWords(map.slots); w-- > 0;) {
        ULONG free = ~map.words[w];
        if ((w + 1) * 32 > map.slots) // bits past the last slot are not slots
            free &= (1u << (map.slots % 32)) - 1;
        if (free == 0)
            continue;
        const ULONG slot = w * 32 + 31 - static_cast<ULONG>(__builtin_clz(free));
        BitmapTakeSlots(map, slot, 1, owner);
        return static_cast<LONG>(slot);
    }
    return -1;
}

// `count` slots in whole free words, from the top: the highest (count + 31) / 32
// adjacent words with no slot taken, the run starting at bit 0 of the lowest of them
// (the rest of the last word stays free). The first slot, -1 when no such words are
// free (then nothing is taken). Word 0 holds slot 0, so it is never one of them.
inline LONG BitmapTakeWordsFromTop(DescriptorBitmap map, ULONG count, ULONG* owner = nullptr)
{
    if (count == 0 || count >= map.slots)
        return -1;
    const ULONG words = (count + 31) / 32;
    ULONG run = 0;
    for (ULONG w = BitmapWords(map.slots); w-- > 0;) {
        const bool whole = map.words[w] == 0 && (w + 1) * 32 <= map.slots;
        run = whole ? run + 1 : 0;
        if (run == words) {
            BitmapTakeSlots(map, w * 32, count, owner);
            return static_cast<LONG>(w * 32);
        }
    }
    return -1;
}

// Gives back the `count` slots from `first` (slot 0 stays taken).
inline void BitmapReleaseRun(DescriptorBitmap map, ULONG first, ULONG count)
{
    for (ULONG slot = first; slot < map.slots && slot - first < count; ++slot)
        if (slot != 0)
            map.words[slot / 32] &= ~(1u << (slot % 32));
}

// Gives back every slot set in `owner` (slot 0 stays taken) and clears the mask.
inline void BitmapReleaseMask(DescriptorBitmap map, ULONG* owner)
{
    for (ULONG w = 0; w < BitmapWords(map.slots); ++w) {
        map.words[w] &= ~(w == 0 ? owner[w] & ~1u : owner[w]);
        owner[w] = 0;
    }
}

} // namespace fw
