// The growable array of pointers.
#include "imagelib/ZPointerArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"

// Holds untyped pointers in one malloc'd block, of which the first m_n32Count slots are in use;
// the destructor frees the block but not what the pointers refer to. Append grows a full array
// through SetCapacity, which moves the items to a new block, so their storage can change address.
// Bad indexes, negative capacities and failed allocations throw.
ZPointerArray::~ZPointerArray()
{
    std::free(m_ppItems);
}

void ZPointerArray::SetCapacity(int32_t capacity)
{
    if (capacity < 0)
        throw Corvane::Ortelan::Exception(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    void** items = nullptr;
    if (capacity > 0) {
        items = static_cast<void**>(std::malloc(static_cast<size_t>(capacity) * sizeof(void*)));
        if (items == nullptr)
            throw Corvane::Ortelan::Exception(Z_ERROR_NO_MEMORY);
    }
    // Shrinking below the count drops the tail: 5 items at capacity 3 keep items 0 to 2. The old
    // block is still whole here, so a throw above changes nothing.
    const int32_t kept = std::min(m_n32Count, capacity);
    if (kept > 0)
        std::memcpy(items, m_ppItems, static_cast<size_t>(kept) * sizeof(void*));
    std::free(m_ppItems);
    m_ppItems = items;
    m_n32Capacity = capacity;
    m_n32Count = kept;
}

void ZPointerArray::RemoveAt(int32_t index)
{
    if (index < 0 || index >= m_n32Count)
        throw Corvane::Ortelan::Exception(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    std::memmove(m_ppItems + index, m_ppItems + index + 1,
        static_cast<size_t>(m_n32Count - index - 1) * sizeof(void*));
    --m_n32Count;
}

void ZPointerArray::Append(void* item)
{
    if (m_n32Count == m_n32Capacity)
        SetCapacity(m_n32Count + 32);
    m_ppItems[m_n32Count++] = item;
}

void* ZPointerArray::GetAt(int32_t index) const
{
    if (index < 0 || index >= m_n32Count)
        throw Corvane::Ortelan::Exception(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    return m_ppItems[index];
}

int32_t ZPointerArray::Find(const void* item) const
{
    for (int32_t i = 0; i < m_n32Count; ++i) {
        if (m_ppItems[i] == item)
            return i;
    }
    return -1;
}
