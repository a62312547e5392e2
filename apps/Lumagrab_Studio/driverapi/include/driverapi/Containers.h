// The layer's two small containers: a signalling object's callbacks and a channel's surfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace Corvane::Lumagrab::Internal {

// The two small containers of the layer: the callback table of a signalling
// object (keyed by signal number) and the surface list of a channel. Elements
// are pointers; which container owns what it holds is said at each class.
template <typename Element> class Container {
public:
    virtual ~Container() = default;
    virtual Element Get(int32_t keyOrIndex) const = 0;
    virtual int32_t GetCount() const = 0;
    virtual int32_t Add(Element element) = 0;
    virtual void Set(int32_t, Element) { }
    virtual void DeleteAll() { }
};

// Key-to-pointer table in blocks of BlockSize entries. A block that fills up
// chains a new one behind it, so registering signals never moves existing
// entries. Keys are never removed: DeleteAll deletes the values and keeps the
// keys of the first block (a later Set of such a key reuses its slot).
// The values are owned: DeleteAll deletes them. Not thread-safe; the owner
// changes it only while nothing reads it.
template <typename Element, int32_t BlockSize = 512> class AssociativeArray : public Container<Element> {
    static_assert(BlockSize > 0);

public:
    AssociativeArray()
    {
        for (int32_t i = 0; i < BlockSize; ++i) {
            m_values[i] = nullptr;
            m_keys[i] = -1;
        }
    }

    ~AssociativeArray() override = default;

    AssociativeArray(const AssociativeArray&) = delete;
    AssociativeArray& operator=(const AssociativeArray&) = delete;

    Element Get(int32_t key) const override
    {
        for (const AssociativeArray* block = this; block; block = block->m_next.get()) {
            int32_t used = block->m_count < BlockSize ? block->m_count : BlockSize;
            for (int32_t i = 0; i < used; ++i) {
                if (block->m_keys[i] == key)
                    return block->m_values[i];
            }
        }
        return nullptr;
    }

    void Set(int32_t key, Element value) override
    {
        AssociativeArray* block = this;
        for (;;) {
            for (int32_t i = 0; i < block->m_count; ++i) {
                if (block->m_keys[i] == key) {
                    block->m_values[i] = value;
                    return;
                }
            }
            if (block->m_count < BlockSize) {
                block->m_keys[block->m_count] = key;
                block->m_values[block->m_count] = value;
                ++block->m_count;
                return;
            }
            if (!block->m_next)
                block->m_next = std::make_unique<AssociativeArray>();
            block = block->m_next.get();
        }
    }

    int32_t GetCount() const override { return m_count + (m_next ? m_next->GetCount() : 0); }

    // Entries are made by Set only.
    int32_t Add(Element) override { return 0; }

    void DeleteAll() override
    {
        for (int32_t i = 0; i < m_count; ++i) {
            delete m_values[i];
            m_values[i] = nullptr;
        }
        if (m_next) {
            m_next->DeleteAll();
            m_next.reset();
        }
    }

    // Number of blocks in the chain, this one included.
    int32_t GetBlockCount() const { return 1 + (m_next ? m_next->GetBlockCount() : 0); }

private:
    std::unique_ptr<AssociativeArray> m_next;
    Element m_values[BlockSize];
    int32_t m_keys[BlockSize];
    int32_t m_count = 0;
};

// Growable array of pointers, grown by GrowthStep elements at a time. It does not
// own its elements: whoever fills it deletes them.
template <typename Element, int32_t GrowthStep = 16> class List : public Container<Element> {
    static_assert(GrowthStep > 0);

public:
    List() = default;
    ~List() override = default;

    List(const List&) = delete;
    List& operator=(const List&) = delete;

    Element Get(int32_t index) const override
    {
        return index >= 0 && index < m_count ? m_items[index] : nullptr;
    }

    int32_t GetCount() const override { return m_count; }

    int32_t Add(Element element) override
    {
        if (m_count == m_capacity) {
            // Allocation failure is an out-of-memory condition (std::bad_alloc).
            auto grown = std::make_unique<Element[]>(static_cast<std::size_t>(m_capacity) + GrowthStep);
            for (int32_t i = 0; i < m_count; ++i)
                grown[i] = m_items[i];
            m_items = std::move(grown);
            m_capacity += GrowthStep;
        }
        m_items[m_count] = element;
        return m_count++;
    }

    int32_t GetCapacity() const { return m_capacity; }

private:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    std::unique_ptr<Element[]> m_items;
};

} // namespace Corvane::Lumagrab::Internal
