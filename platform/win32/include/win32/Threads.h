// Threads and thread-local slots.
#pragma once

#include <win32/Types.h>

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)

// The returned handle is waitable and is signalled when the thread ends. A thread made
// with CREATE_SUSPENDED starts on ResumeThread. Exceptions must not leave start.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Ends the calling thread. On a thread made by CreateThread the stack unwinds to the
// thread's start and exitCode becomes its exit code.
[[noreturn]] void ExitThread(DWORD exitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Resumes a thread made with CREATE_SUSPENDED; returns the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// Suspending a running thread is not offered: (DWORD)-1 with ERROR_NOT_SUPPORTED.
DWORD SuspendThread(HANDLE thread);
// Priorities are recorded and reported; the host scheduler is left alone.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

DWORD GetCurrentThreadId();
// Pseudo-handle of the calling thread; DuplicateHandle turns it into a real one.
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
// Returns null with ERROR_SUCCESS for a slot never set on this thread.
LPVOID TlsGetValue(DWORD index);
