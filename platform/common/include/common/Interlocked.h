// Interlocked operations, one definition for drivers and user mode.
#pragma once

#include <common/Types.h>

// Interlocked operations, sequentially consistent. Increment, Decrement, And, Or and Xor
// return as Windows does: Increment/Decrement the new value, the others the old one.
LUMAGRAB_INLINE LONG InterlockedIncrement(LONG volatile* target)
{
    // Uses add_fetch, not fetch_add, so the caller gets the count after its own step: 1 becomes 2
    // and 2 is returned.
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedDecrement(LONG volatile* target)
{
    // Exactly one caller sees the count reach 0, because the subtraction and the returned value
    // belong to one atomic step; a separate read afterwards could see another thread's change.
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    // Returns the value before the addition, unlike InterlockedIncrement: with 5 in the target and
    // a value of 3, the target becomes 8 and 5 is returned.
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the value it found into comparand, the local parameter; on
    // a match comparand already equals the old value. Returning it is therefore right in both
    // cases: target 7 with comparand 5 stays 7 and returns 7. The 0 selects the strong form, which
    // does not fail spuriously, so a result equal to the caller's comparand means the exchange
    // took place.
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
LUMAGRAB_INLINE LONG InterlockedAnd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedOr(LONG volatile* target, LONG value)
{
    return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONG InterlockedXor(LONG volatile* target, LONG value)
{
    return __atomic_fetch_xor(target, value, __ATOMIC_SEQ_CST);
}

LUMAGRAB_INLINE LONGLONG InterlockedIncrement64(LONGLONG volatile* target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONGLONG InterlockedDecrement64(LONGLONG volatile* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* target, LONGLONG value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONGLONG InterlockedCompareExchange64(
    LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand)
{
    // Same scheme as the 32-bit version: comparand ends up holding the old value whether or not
    // the exchange happened.
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
LUMAGRAB_INLINE LONGLONG InterlockedAnd64(LONGLONG volatile* target, LONGLONG value)
{
    return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE LONGLONG InterlockedOr64(LONGLONG volatile* target, LONGLONG value)
{
    return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}

LUMAGRAB_INLINE PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LUMAGRAB_INLINE PVOID InterlockedCompareExchangePointer(
    PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// Plain loads and stores of a value other threads may touch at the same time: no
// ordering, but never torn, and seen by the race detector as atomic.
LUMAGRAB_INLINE LONG ReadNoFence(LONG const volatile* source)
{
    // Relaxed order means that seeing a flag here does not make data written before that flag
    // visible; use an Interlocked operation to hand data over.
    return __atomic_load_n(source, __ATOMIC_RELAXED);
}
LUMAGRAB_INLINE void WriteNoFence(LONG volatile* destination, LONG value)
{
    __atomic_store_n(destination, value, __ATOMIC_RELAXED);
}
