// Small routines every driver of the framework uses: waits with the framework's
// results, sleeps, interlocked bit words, bounded formatting, page locking and
// repeated register writes.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

// Results of the waits.
inline constexpr ULONG kWaitSignalled = 0;
inline constexpr ULONG kWaitFailed = 1;
inline constexpr ULONG kWaitTimedOut = 99;

// The framework's one bounded wait, in 100 ns units (relative): 10 s.
inline constexpr LONGLONG kTenSecondsRelative = -100'000'000LL;

// Waits without time-out (kernel mode, not alertable). PASSIVE_LEVEL.
ULONG WaitForObject(PVOID object);
// Waits up to 10 s. PASSIVE_LEVEL.
ULONG WaitForObjectTimeout(PVOID object);

// Sleeps n + 17 ms in kernel mode; SleepMs(0) only yields. PASSIVE_LEVEL.
void SleepMs(ULONG milliseconds);

// Interlocked: ORs `bits` into `word`.
void AtomicOr(LONG volatile* word, LONG bits);
// Interlocked: answers the word and leaves 0.
LONG AtomicTake(LONG volatile* word);
// Interlocked: clears bit `n` of an array of 64-bit words, answers its old value.
bool AtomicTestAndClearBit(LONG64 volatile* bits, ULONG n);

// Formats into `buffer` of `size` bytes, always terminated, cut when longer; answers
// the characters written (without the NUL), -1 for a null or empty buffer.
int FormatString(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Probes and locks an MDL's user pages for write access; false (not an exception) on
// a bad buffer. PASSIVE_LEVEL.
bool ProbeAndLockMdl(PMDL mdl);

// Writes `count` words one after another to the same 32-bit register.
void WriteRegisterRepeat(volatile ULONG* reg, const ULONG* words, ULONG count);

} // namespace fw
