// CThread: one worker thread waiting on up to 64 handles. Entry 0 of the wait table ends
// the thread, entry 1 only wakes it, and every further entry calls a member function of
// the owner T. The filter's channel engine and the property pages share it.
//
// T provides the two hooks, run on the worker:
//   DWORD OnThreadStart();  fills m_aHandles (0: m_hStopEvent, 1: m_hWakeEvent, then its
//                           own), m_aCallbacks, m_dwHandleCount and m_dwTimeout; a
//                           non-zero answer ends the thread with it as exit code
//   void OnThreadEnd();     after the loop, whatever ended it
// A callback gets its entry's index minus 2 and answers non-zero to end the loop.
//
// States: no thread -> Start -> running (after the start hook) -> Stop, a callback or a
// failed wait -> ended. The owner serialises Start and Stop, and never calls Stop from
// the worker itself.
#pragma once

#include <common/Types.h>
#include <win32/Errors.h>
#include <win32/HandleTable.h>
#include <win32/Sync.h>
#include <win32/Threads.h>

// The wait policy: the platform wait, and the message pump of a thread that has a queue
// (none here: threads of this platform have no message queue, so it pumps nothing).
struct CThreadWait {
    static DWORD Wait(DWORD count, const HANDLE* handles, DWORD milliseconds)
    {
        return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    }
    static void PumpMessages() { }
};

template <class T, class W = CThreadWait> class CThread {
public:
    typedef DWORD (T::*Callback)(DWORD index);

    explicit CThread(int priority)
        : m_hStopEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr))
        , m_hRunningEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
        , m_hWakeEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr))
        , m_hSpareEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr))
        , m_nPriority(priority)
    {
    }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // A thread that ended by itself is reaped first; one still running is not replaced:
    // HRESULT_FROM_WIN32(ERROR_BUSY). Otherwise S_OK, or the failure of the creation.
    HRESULT Start()
    {
        if (m_hThread) {
            if (WaitForSingleObject(m_hThread, 0) != WAIT_OBJECT_0)
                return ToResult(ERROR_BUSY);
            CloseHandle(m_hThread);
            m_hThread = nullptr;
        }
        ResetEvent(m_hStopEvent);
        m_hThread = CreateThread(nullptr, 0, &CThread::ThreadRoutine, this, 0, &m_dwThreadId);
        if (!m_hThread)
            return ToResult(GetLastError());
        if (!SetThreadPriority(m_hThread, m_nPriority))
            return ToResult(GetLastError());
        return S_OK;
    }

    // Asks the thread to end and waits up to milliseconds. A thread that did not end in
    // time is kept (E_FAIL): Stop may be called again. Otherwise its exit code as a result.
    HRESULT Stop(DWORD milliseconds)
    {
        if (!m_hThread)
            return S_OK;
        SetEvent(m_hStopEvent);
        if (WaitForSingleObject(m_hThread, milliseconds) != WAIT_OBJECT_0)
            return E_FAIL;
        DWORD exitCode = 0;
        const BOOL read = GetExitCodeThread(m_hThread, &exitCode);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        return read ? ToResult(exitCode) : E_FAIL;
    }

    void CloseHandles()
    {
        for (HANDLE* handle : { &m_hStopEvent, &m_hRunningEvent, &m_hWakeEvent, &m_hSpareEvent }) {
            if (*handle)
                CloseHandle(*handle);
            *handle = nullptr;
        }
    }

    HANDLE RunningEvent() const { return m_hRunningEvent; }
    HANDLE WakeEvent() const { return m_hWakeEvent; }
    HANDLE ThreadHandle() const { return m_hThread; }

protected:
    HANDLE m_hStopEvent;
    HANDLE m_hThread = nullptr;
    HANDLE m_hRunningEvent;
    HANDLE m_hWakeEvent;
    HANDLE m_hSpareEvent;
    DWORD m_dwThreadId = 0;
    int m_nPriority;
    DWORD m_dwTimeout = INFINITE;
    DWORD m_dwHandleCount = 0;
    HANDLE m_aHandles[MAXIMUM_WAIT_OBJECTS] = {};
    Callback m_aCallbacks[MAXIMUM_WAIT_OBJECTS - 2] = {};

private:
    // An exit code or last error as an HRESULT; 0 and values that read as non-positive
    // integers are kept as they are.
    static HRESULT ToResult(DWORD code)
    {
        if (static_cast<LONG>(code) <= 0)
            return static_cast<HRESULT>(code);
        return static_cast<HRESULT>((code & 0x0000FFFF) | (7 << 16) | 0x80000000);
    }

    static DWORD WINAPI ThreadRoutine(LPVOID parameter) { return static_cast<CThread*>(parameter)->Run(); }

    DWORD Run()
    {
        T* owner = static_cast<T*>(this);
        if (const DWORD failed = owner->OnThreadStart())
            return failed;
        SetEvent(m_hRunningEvent);
        DWORD exitCode = 0;
        for (;;) {
            const DWORD count = m_dwHandleCount;
            const DWORD r = W::Wait(count, m_aHandles, m_dwTimeout);
            if (r == WAIT_OBJECT_0)
                break;
            if (r >= WAIT_OBJECT_0 + 2 && r < WAIT_OBJECT_0 + count) {
                const DWORD index = r - WAIT_OBJECT_0 - 2;
                if ((owner->*m_aCallbacks[index])(index) != 0)
                    break;
                continue;
            }
            if (r == WAIT_OBJECT_0 + count) {
                W::PumpMessages();
                continue;
            }
            if (r == WAIT_FAILED) {
                // A handle of the table is gone: waiting again would fail at once for
                // ever. End, with the failure as the exit code Stop reports.
                exitCode = GetLastError();
                if (exitCode == 0)
                    exitCode = ERROR_INVALID_HANDLE;
                break;
            }
            // The wake event, a time-out or an abandoned mutex: wait again.
        }
        ResetEvent(m_hRunningEvent);
        owner->OnThreadEnd();
        return exitCode;
    }
};
