// Critical sections, events, mutexes, semaphores, waits and interlocked operations.
#pragma once

#include <common/AccessRights.h>
#include <common/Interlocked.h>
#include <win32/Types.h>

namespace win32 {
// Work another layer holds back until a thread waits: the kernel layer, in its
// deterministic mode, runs due DPCs and hands turns to its threads only when asked.
// A thread about to block in WaitForSingleObject or WaitForMultipleObjects runs the
// hook with its wait's deadline on the clock, again while it answers that something
// ran (or moved the clock), before it sleeps. Deadlock fails the wait with
// ERROR_POSSIBLE_DEADLOCK: nothing anywhere will ever end it. One hook per process;
// null removes it. Returns the previous one.
enum class BlockingWaitStep { Ran, Idle, Deadlock };
using BlockingWaitHook = BlockingWaitStep (*)(int64_t deadline);
BlockingWaitHook SetBlockingWaitHook(BlockingWaitHook hook);
} // namespace win32

// A re-entrant lock. The host lock lives in a private structure of this layer; the
// public structure only points at it. Initialize before use, Delete when done.
typedef struct _RTL_CRITICAL_SECTION {
    void* Impl;
    ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Named objects share one namespace; creating an existing name opens it and sets
// ERROR_ALREADY_EXISTS; a name held by an object of another kind fails with
// ERROR_INVALID_HANDLE.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Fails with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// Time-outs run on win32::GetClock(). A wait for all objects takes them all in one step
// or none of them. Returns WAIT_OBJECT_0 + i (the lowest satisfied index for a wait for
// any), WAIT_ABANDONED_0 + i for a mutex whose owner ended, WAIT_TIMEOUT, or WAIT_FAILED
// with GetLastError() set (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(
    DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);
