// The index tables of DMA buffers and DMA programs.
#include <framework/ObjectTable.h>

namespace {

constexpr ULONG kBugCheckTableIndex = 0xE0000600;

} // namespace

bool CTableObject::ReleaseUnlessLast()
{
    for (;;) {
        LONG now = InterlockedCompareExchange(&references_, 0, 0);
        if (now <= 1)
            return false;
        if (InterlockedCompareExchange(&references_, now - 1, now) == now)
            return true;
    }
}

CObjectTable::CObjectTable()
{
    KeInitializeSpinLock(&lock_);
}

CObjectTable::~CObjectTable()
{
    RemoveOwned(0, true);
}

LONG CObjectTable::Add(CTableObject* object)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    LONG index = -1;
    if (count_ < kSlots) {
        index = static_cast<LONG>(count_++);
    } else {
        for (ULONG i = 0; i < kSlots && index < 0; ++i)
            if (slots_[i] == nullptr)
                index = static_cast<LONG>(i);
    }
    if (index >= 0)
        slots_[index] = object;
    KeReleaseSpinLock(&lock_, old);
    return index;
}

CTableObject* CObjectTable::Reference(ULONG index)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    CTableObject* object = index < count_ ? slots_[index] : nullptr;
    if (object != nullptr)
        object->AddRef();
    KeReleaseSpinLock(&lock_, old);
    return object;
}

bool CObjectTable::Remove(ULONG index, CTableObject* expected)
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

void CObjectTable::RemoveOwned(ULONG owner, bool all)
{
    for (ULONG index = Count(); index-- > 0;) {
        CTableObject* object = Reference(index);
        if (object == nullptr)
            continue;
        const bool owned = all || object->Owner() == owner;
        if (owned)
            Remove(index, object);
        object->Release();
    }
}

ULONG CObjectTable::Count()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const ULONG count = count_;
    KeReleaseSpinLock(&lock_, old);
    return count;
}

CTableObject* CObjectTable::At(ULONG index)
{
    if (index >= kSlots)
        KeBugCheckEx(kBugCheckTableIndex, index, kSlots, count_, 0);
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    CTableObject* object = slots_[index];
    KeReleaseSpinLock(&lock_, old);
    return object;
}
