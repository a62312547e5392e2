// Growable vectors of records and the runs of region masks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "imagelib/ZErrors.h"

// One horizontal run of a region mask: start and end are addresses in the top
// parent's buffer, or byte offsets from the region's pixel (0, 0), in the same
// fields; end is one record past the last pixel. x and y are relative to the region.
struct ZRun {
    uintptr_t start;
    uintptr_t end;
    int16_t x;
    int16_t y;
};

// How an element lies in a stored vector: by default its in-memory record. A run is
// stored in its 12-byte layout (32-bit start and end, 16-bit x and y, little-endian
// as in memory), whatever the width of a pointer: start and end are then offsets
// (a run read back holds them as offsets; runs holding addresses need the image
// start from whoever stores them).
template <typename T> struct ZStoredRecord {
    static constexpr size_t Size = sizeof(T);
    static void Store(const T& element, uint8_t* bytes) { std::memcpy(bytes, &element, sizeof(T)); }
    static void Load(const uint8_t* bytes, T& element) { std::memcpy(&element, bytes, sizeof(T)); }
};

template <> struct ZStoredRecord<ZRun> {
    static constexpr size_t Size = 12;
    static void Store(const ZRun& run, uint8_t* bytes)
    {
        const uint32_t start = static_cast<uint32_t>(run.start);
        const uint32_t end = static_cast<uint32_t>(run.end);
        std::memcpy(bytes, &start, 4);
        std::memcpy(bytes + 4, &end, 4);
        std::memcpy(bytes + 8, &run.x, 2);
        std::memcpy(bytes + 10, &run.y, 2);
    }
    static void Load(const uint8_t* bytes, ZRun& run)
    {
        uint32_t start = 0;
        uint32_t end = 0;
        std::memcpy(&start, bytes, 4);
        std::memcpy(&end, bytes + 4, 4);
        run.start = start;
        run.end = end;
        std::memcpy(&run.x, bytes + 8, 2);
        std::memcpy(&run.y, bytes + 10, 2);
    }
};

// Growable array that reports failures through the thread's error code. Not locked:
// its owner's lock guards it.
template <typename T> class ZVectorTemplate {
public:
    ZVectorTemplate() = default;
    ZVectorTemplate(const ZVectorTemplate& other) { other.CopyTo(this, false); }
    ZVectorTemplate& operator=(const ZVectorTemplate& other)
    {
        other.CopyTo(this, false);
        return *this;
    }
    virtual ~ZVectorTemplate() { delete[] m_pElements; }

    // Writes (writing != 0) or reads the count as 4 bytes, then each element as its
    // stored record (ZStoredRecord). A short write reports Z_ERROR_FILE_WRITE and a short read
    // Z_ERROR_FILE_READ, without trace; a count larger than what the file still holds is a short read,
    // refused before anything is allocated (on a stream without length, storage grows as the elements
    // arrive).
    virtual void SerializeFile(FILE* file, int32_t writing);

    uint32_t GetNumElements() const { return m_un32Count; }
    uint32_t GetMaxElements() const { return m_un32Capacity; }
    T* GetElements() { return m_pElements; }
    const T* GetElements() const { return m_pElements; }

    // count := 0; the storage stays.
    void Clear() { m_un32Count = 0; }

    // The element at `index`. Out of range: Z_ERROR_PARAMETER_OUT_OF_RANGE traced as "ZVector::operator[]"
    // and a dummy element of the calling thread, zeroed on every such access, so what a caller writes there
    // reaches nobody.
    T& operator[](uint32_t index);
    const T& operator[](uint32_t index) const { return const_cast<ZVectorTemplate&>(*this)[index]; }

    // Storage of exactly `capacity` elements, keeping the first min(count, capacity)
    // when `keep`, else emptying. No memory: Z_ERROR_NO_MEMORY traced, vector unchanged.
    void SetMaxElements(uint32_t capacity, bool keep);
    // count := n, growing the storage to exactly n when it is smaller. No memory: the
    // code is traced as "ZVector::SetNumElements" and the count stays.
    void SetNumElements(uint32_t n);
    // Appends, doubling the storage (1 when empty) when it is full.
    void AddElement(const T& value);

    // Copies this vector into `destination` (a new vector the caller owns when null)
    // and answers it. `reset` drops the destination's storage first. When the
    // destination cannot get storage, it stays as it was (Z_ERROR_NO_MEMORY).
    ZVectorTemplate* CopyTo(ZVectorTemplate* destination, bool reset) const;

protected:
    // Whether the storage now holds `needed` elements. A growth is judged by the
    // storage, not by the thread's code: a thread without context always reads a
    // code there, and would never get an element.
    bool Grew(uint32_t needed) const { return m_un32Capacity >= needed; }

    uint32_t m_un32Count = 0;
    uint32_t m_un32Capacity = 0;
    T* m_pElements = nullptr;
};

template <typename T> T& ZVectorTemplate<T>::operator[](uint32_t index)
{
    if (index < m_un32Count)
        return m_pElements[index];
    ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZVector::operator[]");
    thread_local T dummy {};
    dummy = T {};
    return dummy;
}

template <typename T> void ZVectorTemplate<T>::SetMaxElements(uint32_t capacity, bool keep)
{
    if (capacity == m_un32Capacity)
        return;
    T* elements = nullptr;
    if (capacity > 0) {
        // Zeroed, so that elements a failed read never reached hold no stale bytes.
        elements = new (std::nothrow) T[capacity]();
        if (elements == nullptr) {
            ZReport(Z_ERROR_NO_MEMORY, "ZVector::SetMaxElements");
            return;
        }
    }
    m_un32Capacity = capacity;
    if (m_un32Count > capacity)
        m_un32Count = capacity;
    if (keep) {
        for (uint32_t i = 0; i < m_un32Count; ++i)
            elements[i] = m_pElements[i];
    } else {
        m_un32Count = 0;
    }
    delete[] m_pElements;
    m_pElements = elements;
}

template <typename T> void ZVectorTemplate<T>::SetNumElements(uint32_t n)
{
    if (m_un32Capacity < n) {
        ZClearError();
        SetMaxElements(n, true);
        if (!Grew(n)) {
            ZTrace("ZVector::SetNumElements");
            return;
        }
    }
    m_un32Count = n;
}

template <typename T> void ZVectorTemplate<T>::AddElement(const T& value)
{
    if (m_un32Count == m_un32Capacity) {
        if (m_un32Capacity > UINT32_MAX / 2) {
            ZReport(Z_ERROR_NO_MEMORY, "ZVector::AddElement");
            return;
        }
        ZClearError();
        SetMaxElements(m_un32Capacity == 0 ? 1 : m_un32Capacity * 2, true);
        if (!Grew(m_un32Count + 1)) {
            ZTrace("ZVector::AddElement");
            return;
        }
    }
    m_pElements[m_un32Count++] = value;
}

template <typename T>
ZVectorTemplate<T>* ZVectorTemplate<T>::CopyTo(ZVectorTemplate* destination, bool reset) const
{
    if (destination == this)
        return destination;
    if (destination == nullptr) {
        destination = new (std::nothrow) ZVectorTemplate;
        if (destination == nullptr) {
            ZReport(Z_ERROR_NO_MEMORY, "ZVector::CopyTo");
            return nullptr;
        }
    }
    if (reset) {
        delete[] destination->m_pElements;
        destination->m_pElements = nullptr;
        destination->m_un32Count = 0;
        destination->m_un32Capacity = 0;
    }
    destination->SetMaxElements(m_un32Count, false);
    if (destination->m_un32Capacity < m_un32Count)
        return destination;
    destination->m_un32Count = m_un32Count;
    for (uint32_t i = 0; i < m_un32Count; ++i)
        destination->m_pElements[i] = m_pElements[i];
    return destination;
}

namespace ZVectorDetail {
// Bytes left between the file's position and its end; -1 when the file cannot tell
// (a pipe).
int64_t RemainingBytes(FILE* file);
} // namespace ZVectorDetail

template <typename T> void ZVectorTemplate<T>::SerializeFile(FILE* file, int32_t writing)
{
    if (writing != 0) {
        if (std::fwrite(&m_un32Count, sizeof m_un32Count, 1, file) != 1) {
            ZSetError(Z_ERROR_FILE_WRITE);
            return;
        }
        for (uint32_t i = 0; i < m_un32Count; ++i) {
            ZClearError();
            uint8_t record[ZStoredRecord<T>::Size];
            ZStoredRecord<T>::Store(m_pElements[i], record);
            if (std::fwrite(record, sizeof record, 1, file) != 1) {
                ZSetError(Z_ERROR_FILE_WRITE);
                return;
            }
        }
        return;
    }

    uint32_t count = 0;
    if (std::fread(&count, sizeof count, 1, file) != 1) {
        ZSetError(Z_ERROR_FILE_READ);
        return;
    }
    const int64_t remaining = ZVectorDetail::RemainingBytes(file);
    if (remaining >= 0
        && static_cast<uint64_t>(count) * ZStoredRecord<T>::Size > static_cast<uint64_t>(remaining)) {
        ZSetError(Z_ERROR_FILE_READ);
        return;
    }
    SetNumElements(0);
    if (remaining < 0) {
        // A stream that cannot tell its length (a pipe) gets storage as the elements
        // arrive, so that a count it does not hold allocates nothing huge.
        for (uint32_t i = 0; i < count; ++i) {
            ZClearError();
            T element {};
            uint8_t record[ZStoredRecord<T>::Size];
            if (std::fread(record, sizeof record, 1, file) != 1) {
                ZSetError(Z_ERROR_FILE_READ);
                return;
            }
            ZStoredRecord<T>::Load(record, element);
            AddElement(element);
            if (m_un32Count != i + 1)
                return;
        }
        return;
    }
    SetMaxElements(count, true);
    SetNumElements(count);
    if (m_un32Count != count)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        ZClearError();
        uint8_t record[ZStoredRecord<T>::Size];
        if (std::fread(record, sizeof record, 1, file) != 1) {
            ZSetError(Z_ERROR_FILE_READ);
            return;
        }
        ZStoredRecord<T>::Load(record, m_pElements[i]);
    }
}
