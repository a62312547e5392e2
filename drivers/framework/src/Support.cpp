// Waits, sleeps, interlocked bits, formatting, page locking and register bursts.
#include <framework/Support.h>

#include <cstdarg>
#include <cstdio>

namespace fw {

namespace {

ULONG WaitResult(NTSTATUS status)
{
    if (status == STATUS_SUCCESS)
        return kWaitSignalled;
    return status == STATUS_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

} // namespace

ULONG WaitForObject(PVOID object)
{
    return WaitResult(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr));
}

ULONG WaitForObjectTimeout(PVOID object)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = kTenSecondsRelative;
    return WaitResult(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout));
}

void SleepMs(ULONG milliseconds)
{
    LARGE_INTEGER interval;
    // The scheduler's tick is about 17 ms: asking that much more is what makes a
    // requested sleep last at least as long as asked on every machine.
    interval.QuadPart = milliseconds == 0 ? 0 : -(static_cast<LONGLONG>(milliseconds) + 17) * 10'000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void AtomicOr(LONG volatile* word, LONG bits)
{
    InterlockedOr(word, bits);
}

LONG AtomicTake(LONG volatile* word)
{
    return InterlockedExchange(word, 0);
}

bool AtomicTestAndClearBit(LONG64 volatile* bits, ULONG n)
{
    return InterlockedBitTestAndReset64(bits, n) != 0;
}

int FormatString(char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0)
        return -1;
    va_list arguments;
    va_start(arguments, format);
    int wanted = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (wanted < 0) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<size_t>(wanted) < size ? wanted : static_cast<int>(size - 1);
}

bool ProbeAndLockMdl(PMDL mdl)
{
    return NT_SUCCESS(MmProbeAndLockPagesSafe(mdl, UserMode, IoWriteAccess));
}

void WriteRegisterRepeat(volatile ULONG* reg, const ULONG* words, ULONG count)
{
    for (ULONG i = 0; i < count; ++i)
        WRITE_REGISTER_ULONG(reg, words[i]);
}

} // namespace fw
