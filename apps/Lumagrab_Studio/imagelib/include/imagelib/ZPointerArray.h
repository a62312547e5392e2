// A growable array of pointers it does not own.
#pragma once

#include <cstdint>

// Growable array of pointers (not owned) on the C heap. Not locked: its users guard it.
// Failures throw Corvane::Ortelan::Exception.
class ZPointerArray {
public:
    ZPointerArray() = default;
    ~ZPointerArray();
    ZPointerArray(const ZPointerArray&) = delete;
    ZPointerArray& operator=(const ZPointerArray&) = delete;

    // Takes an array of exactly `capacity` entries, keeping the first
    // min(count, capacity) items. A negative capacity throws Z_ERROR_PARAMETER_OUT_OF_RANGE, an allocation
    // that fails throws Z_ERROR_NO_MEMORY; both leave the array as it was.
    void SetCapacity(int32_t capacity);

    // Removes the item at `index`, moving the ones behind it down; the capacity stays.
    // An index outside 0 .. count - 1 throws Z_ERROR_PARAMETER_OUT_OF_RANGE and changes nothing.
    void RemoveAt(int32_t index);

    // Appends, growing the capacity by 32 entries when the array is full.
    void Append(void* item);

    // The item at `index`; an index outside 0 .. count - 1 throws 1011.
    void* GetAt(int32_t index) const;

    // Index of the first item equal to `item`, or -1.
    int32_t Find(const void* item) const;

    int32_t GetCount() const { return m_n32Count; }
    int32_t GetCapacity() const { return m_n32Capacity; }

private:
    void** m_ppItems = nullptr;
    int32_t m_n32Count = 0;
    int32_t m_n32Capacity = 0;
};
