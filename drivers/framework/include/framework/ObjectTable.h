// Objects known to user mode by an index: 4096 slots per table. A look-up takes a
// reference, so an object stays alive while a request or a DPC still uses it after
// another handle removed its slot.
#pragma once

#include <framework/Pool.h>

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

class CObjectTable {
public:
    static constexpr ULONG kSlots = 4096;

    CObjectTable();
    // Removes what is left (the board's removal).
    ~CObjectTable();
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // Stores the object (taking over the caller's reference) at the high-water count
    // while it is below 4096, else in the first empty slot; the index, or -1 when
    // full. Up to DISPATCH_LEVEL.
    LONG Add(CTableObject* object);
    // The object at an index a request or a record gave, referenced; null when the
    // index is not below the count or the slot is empty. Up to DISPATCH_LEVEL.
    CTableObject* Reference(ULONG index);
    // Empties the slot (when it holds `expected`, if given) and drops the table's
    // reference; false when there was nothing to remove. Up to DISPATCH_LEVEL.
    bool Remove(ULONG index, CTableObject* expected = nullptr);
    // Removes every object of `owner`; `owner` 0 removes them all.
    void RemoveOwned(ULONG owner, bool all = false);
    ULONG Count();
    // The slot itself, for the framework's own loops: an index of 4096 or more is a
    // bug of the caller and stops the system.
    CTableObject* At(ULONG index);

private:
    KSPIN_LOCK lock_;
    ULONG count_ = 0;
    CTableObject* slots_[kSlots] = {};
};
