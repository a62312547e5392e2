// Private helpers shared by the sources of this layer.
#pragma once

#include <memory>
#include <string>

#include <win32/HandleTable.h>
#include <win32/Types.h>

namespace win32 {

// Records (or clears, with an empty text) the loader's reason for this thread's last
// failed load or lookup.
void SetLastLoadErrorText(const std::string& text);

class ThreadObject;
// The thread object of the calling thread: the one CreateThread made, or one made on
// first use for a thread started otherwise (signalled when that thread ends).
std::shared_ptr<ThreadObject> CurrentThreadObject();

// The pseudo-handles of GetCurrentProcess() and GetCurrentThread().
inline HANDLE CurrentProcessPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}
inline HANDLE CurrentThreadPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

} // namespace win32

#include <win32/Threads.h>

namespace win32 {

// A thread as a waitable object: signalled once the thread has ended.
class ThreadObject : public WaitableObject {
public:
    const char* TypeName() const override { return "Thread"; }
    bool IsSignaled(DWORD) const override { return finished; }
    bool Consume(DWORD) override { return false; }

    // Set before the handle is handed out, then read only.
    DWORD id = 0;
    // WaitLock():
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
};

} // namespace win32

namespace win32 {

// Abandons the mutexes threadId still owns; called as that thread ends.
void AbandonMutexesOf(DWORD threadId);

// Makes sure the end of the calling thread is noticed (its mutexes abandoned), even for
// a thread this layer did not start.
void WatchThreadExit();

} // namespace win32
