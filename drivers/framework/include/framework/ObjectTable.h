// Objects known to user mode by an index: 4096 slots per table. A look-up takes a
// reference, so an object stays alive while a request or a DPC still uses it after
// another handle removed its slot; short work runs under the table's lock instead.
#pragma once

#include <framework/Pool.h>

namespace fw {

// A pool object with an owner id and a reference count; the last release destroys it.
class CTableObject : public CPoolObject {
public:
    void AddRef() { InterlockedIncrement(&references_); }
    // Destroys the object when this was the last reference.
    void Release()
    {
        if (InterlockedDecrement(&references_) == 0)
            ScalarDelete(kDeleteMemory);
    }
    // Drops a reference unless it is the last; false, keeping it, when it is.
    bool ReleaseUnlessLast();

    ULONG Owner() const { return owner_; }

protected:
    explicit CTableObject(ULONG owner)
        : owner_(owner)
    {
    }

private:
    LONG volatile references_ = 1;
    ULONG owner_;
};

// Slots of objects known by index, a high-water count below which slots may be
// filled, and a spin lock DPCs may take for their look-ups.
template <ULONG Slots> class CSlotTable {
public:
    static constexpr ULONG kSlots = Slots;

    CSlotTable() { KeInitializeSpinLock(&lock_); }
    // Removes what is left (the board's removal).
    ~CSlotTable() { RemoveOwned(0, true); }
    CSlotTable(const CSlotTable&) = delete;
    CSlotTable& operator=(const CSlotTable&) = delete;

    // Keeps the table to its first `limit` slots (at most kSlots): a family whose
    // table is smaller than the largest one's. Call before the first Add.
    void SetLimit(ULONG limit) { limit_ = limit < kSlots ? limit : kSlots; }
    ULONG Limit() const { return limit_; }

    // Stores the object (taking over the caller's reference) at the high-water count
    // while it is below the table's limit, else in the first empty slot; the index, or
    // -1 when full. Up to DISPATCH_LEVEL.
    LONG Add(CTableObject* object)
    {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        LONG index = -1;
        if (count_ < limit_) {
            index = static_cast<LONG>(count_++);
        } else {
            for (ULONG i = 0; i < limit_ && index < 0; ++i)
                if (slots_[i] == nullptr)
                    index = static_cast<LONG>(i);
        }
        if (index >= 0)
            slots_[index] = object;
        KeReleaseSpinLock(&lock_, old);
        return index;
    }

    // The object at an index a request or a record gave, referenced; null when the
    // index is not below the count or the slot is empty. Up to DISPATCH_LEVEL.
    CTableObject* Reference(ULONG index)
    {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        CTableObject* object = index < count_ ? slots_[index] : nullptr;
        if (object != nullptr)
            object->AddRef();
        KeReleaseSpinLock(&lock_, old);
        return object;
    }

    // Runs `use`(object) on the object at an index a request or a record gave, under
    // the table's lock: the slot's own reference keeps the object, none is taken (two
    // interlocked operations fewer on the signal road). `use` may take the object's
    // spin locks, always inside this one, and nothing else. False when the index is
    // not below the count or the slot is empty. Up to DISPATCH_LEVEL.
    template <class Use> bool WithObject(ULONG index, Use&& use)
    {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        CTableObject* object = index < count_ ? slots_[index] : nullptr;
        if (object != nullptr)
            use(object);
        KeReleaseSpinLock(&lock_, old);
        return object != nullptr;
    }

    // Empties the slot (when it holds `expected`, if given) and drops the table's
    // reference; false when there was nothing to remove. Up to DISPATCH_LEVEL.
    bool Remove(ULONG index, CTableObject* expected = nullptr)
    {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        CTableObject* object = index < count_ ? slots_[index] : nullptr;
        if (object != nullptr && (expected == nullptr || object == expected)) {
            slots_[index] = nullptr;
            while (count_ > 0 && slots_[count_ - 1] == nullptr)
                --count_;
        } else {
            object = nullptr;
        }
        KeReleaseSpinLock(&lock_, old);
        if (object == nullptr)
            return false;
        object->Release();
        return true;
    }

    // Removes every object of `owner` (compared on 32 bits), or every object.
    void RemoveOwned(ULONG owner, bool all = false)
    {
        for (ULONG index = Count(); index-- > 0;) {
            CTableObject* object = Reference(index);
            if (object == nullptr)
                continue;
            if (all || object->Owner() == owner)
                Remove(index, object);
            object->Release();
        }
    }

    ULONG Count()
    {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        const ULONG count = count_;
        KeReleaseSpinLock(&lock_, old);
        return count;
    }

    // The slot itself, for the framework's own loops: an index beyond the table is a
    // bug of the caller and stops the system.
    CTableObject* At(ULONG index)
    {
        if (index >= kSlots)
            KeBugCheckEx(kBugCheckTableIndex, index, kSlots, count_, 0);
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        CTableObject* object = slots_[index];
        KeReleaseSpinLock(&lock_, old);
        return object;
    }

private:
    static constexpr ULONG kBugCheckTableIndex = 0xE0000600;

    KSPIN_LOCK lock_;
    ULONG count_ = 0;
    ULONG limit_ = kSlots;
    CTableObject* slots_[kSlots] = {};
};

// The board's tables of DMA buffers and DMA programs: 4096 slots each.
using CObjectTable = CSlotTable<4096>;

} // namespace fw
