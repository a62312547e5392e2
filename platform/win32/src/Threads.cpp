// Threads: CreateThread, ExitThread, suspension, priorities and thread-local storage slots.
#include <win32/Threads.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include <win32/Errors.h>

#include "Internal.h"

namespace win32 {

namespace {

// Thrown by ExitThread on a thread made by CreateThread and caught at its start, so the
// thread's stack unwinds as the thread ends.
struct ExitThreadUnwind {
    DWORD code;
};

constexpr DWORD kTlsSlots = 1088;

// One table for the process, guarded by its mutex; the values themselves live in each thread's
// ThreadState. A slot's generation rises on both allocation and freeing. A slot first handed out
// has generation 1, freeing makes it 2 and the next allocation 3, so a value stamped 1 no longer
// matches.
struct TlsTable {
    std::mutex mutex;
    std::vector<uint64_t> generation = std::vector<uint64_t>(kTlsSlots, 0);
    std::vector<bool> used = std::vector<bool>(kTlsSlots, false);
};

// The table is never deleted, so threads still running while the process tears down its statics
// can go on using it.
TlsTable& Tls()
{
    static TlsTable* table = new TlsTable;
    return *table;
}

// Mutexes are abandoned before the thread is marked finished, so whoever sees the thread as ended
// finds its mutexes already given up. The waiters are notified last, when the new state is there
// for them to read.
void FinishThread(ThreadObject& thread, DWORD exitCode)
{
    AbandonMutexesOf(thread.id);
    {
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        // The first exit code stands; a second call changes nothing in the object.
        if (thread.finished)
            return;
        thread.exitCode = exitCode;
        thread.finished = true;
    }
    WaitableObject::NotifyWaiters();
}

struct ThreadState {
    std::shared_ptr<ThreadObject> object;
    bool created = false; // made by CreateThread, which finishes it itself
    bool finished = false; // ExitThread already finished it
    // Per slot: the slot's generation when the value was set, and the value. A value
    // set before the slot was freed and handed out again reads as null.
    std::vector<std::pair<uint64_t, void*>> tls;

    ~ThreadState()
    {
        // A thread this layer did not start is signalled as its thread-locals go.
        if (created || finished)
            return;
        if (object)
            FinishThread(*object, 0);
        else if (watched)
            AbandonMutexesOf(GetCurrentThreadId());
    }
    // Set for a thread that may have no ThreadObject but still has mutexes to abandon when it
    // ends.
    bool watched = false;
};

thread_local ThreadState t_state;
thread_local DWORD t_threadId = 0;

} // namespace

// Using t_state here also makes sure the calling thread has its state, whose destructor does the
// work at thread exit.
void WatchThreadExit()
{
    t_state.watched = true;
}

// A thread made by CreateThread already has its object in t_state. Other threads get one on the
// first call and keep it, so later calls return the same object.
std::shared_ptr<ThreadObject> CurrentThreadObject()
{
    if (!t_state.object) {
        auto object = std::make_shared<ThreadObject>();
        object->id = GetCurrentThreadId();
        t_state.object = object;
    }
    return t_state.object;
}

} // namespace win32

using win32::HandleTable;
using win32::ThreadObject;
using win32::WaitableObject;

// The id is asked of the kernel once per thread and then cached; 0 marks it as not yet fetched.
DWORD GetCurrentThreadId()
{
    if (win32::t_threadId == 0)
        win32::t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
    return win32::t_threadId;
}

HANDLE GetCurrentThread()
{
    return win32::CurrentThreadPseudoHandle();
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

// The object enters the handle table before the thread starts, so a full table fails the call with
// no thread to stop. The new thread holds its own reference to the object, which lets the caller
// close the handle while the thread still runs.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T /*stackSize: the host default is larger than any we ask*/,
    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags, LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE handle = HandleTable::Instance().Insert(object);
    if (!handle)
        return nullptr;
    try {
        std::thread([object, start, parameter] {
            // Set before start runs: CurrentThreadObject must find this object, and ExitThread
            // must see that it can throw to the catch below.
            win32::t_state.object = object;
            win32::t_state.created = true;
            {
                std::unique_lock<std::mutex> lock(WaitableObject::WaitLock());
                // The id is published before the suspension wait. Otherwise CreateThread, which
                // waits for the id, would hang on a thread created suspended.
                object->id = GetCurrentThreadId();
                WaitableObject::NotifyWaiters();
                WaitableObject::Sleeper sleeping;
                // A thread created with CREATE_SUSPENDED stays here until ResumeThread brings the
                // count to 0; with a count of 0 it passes straight through.
                WaitableObject::WaitCondition().wait(lock, [&] { return object->suspendCount == 0; });
            }
            DWORD code;
            // A plain return and an ExitThread deep inside start both end up in the one
            // FinishThread call below.
            try {
                code = start(parameter);
            } catch (const win32::ExitThreadUnwind& exit) {
                code = exit.code;
            }
            win32::FinishThread(*object, code);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "CreateThread: %s\n", error.what());
        CloseHandle(handle);
        // Set after CloseHandle, so that call cannot replace the error the caller reads.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        // The id is the new thread's own; wait until it has told it.
        std::unique_lock<std::mutex> lock(WaitableObject::WaitLock());
        WaitableObject::Sleeper sleeping;
        WaitableObject::WaitCondition().wait(lock, [&] { return object->id != 0; });
    }
    if (threadId)
        *threadId = object->id;
    return handle;
}

// A thread made by CreateThread leaves by exception, and its start code finishes the object. Any
// other thread has no such catch, so its object is finished here before pthread_exit.
void ExitThread(DWORD exitCode)
{
    if (win32::t_state.created)
        throw win32::ExitThreadUnwind { exitCode };
    win32::FinishThread(*win32::CurrentThreadObject(), exitCode);
    // Keeps ~ThreadState from finishing the thread a second time.
    win32::t_state.finished = true;
    ::pthread_exit(nullptr);
}

// The finished flag and the code are read under one lock, so a caller gets either STILL_ACTIVE or
// the final code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = HandleTable::Instance().LookupAs<ThreadObject>(thread);
    if (!object)
        return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
    *exitCode = object->finished ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Returns the count from before the call: 1 means this call let the thread go, 0 that it was not
// suspended. An unusable handle gives (DWORD)-1.
DWORD ResumeThread(HANDLE thread)
{
    auto object = HandleTable::Instance().LookupAs<ThreadObject>(thread);
    if (!object)
        return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        previous = object->suspendCount;
        if (object->suspendCount > 0)
            --object->suspendCount;
    }
    WaitableObject::NotifyWaiters();
    return previous;
}

// A running thread cannot be suspended, so the call fails for a good handle too, with
// ERROR_NOT_SUPPORTED. Only CREATE_SUSPENDED raises a count here.
DWORD SuspendThread(HANDLE thread)
{
    if (HandleTable::Instance().LookupAs<ThreadObject>(thread))
        SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
}

// The number is only stored for GetThreadPriority to return; the host's scheduling is not touched.
BOOL SetThreadPriority(HANDLE thread, int priority)
{
    auto object = HandleTable::Instance().LookupAs<ThreadObject>(thread);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
    object->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    auto object = HandleTable::Instance().LookupAs<ThreadObject>(thread);
    if (!object)
        return 0x7FFFFFFF; // THREAD_PRIORITY_ERROR_RETURN
    std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
    return object->priority;
}

DWORD GetThreadId(HANDLE thread)
{
    auto object = HandleTable::Instance().LookupAs<ThreadObject>(thread);
    return object ? object->id : 0;
}

// Hands out the lowest free index. Raising the generation makes values left by an earlier owner
// read as null in every thread.
DWORD TlsAlloc()
{
    auto& tls = win32::Tls();
    std::lock_guard<std::mutex> guard(tls.mutex);
    for (DWORD i = 0; i < win32::kTlsSlots; ++i) {
        if (!tls.used[i]) {
            tls.used[i] = true;
            ++tls.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index)
{
    auto& tls = win32::Tls();
    std::lock_guard<std::mutex> guard(tls.mutex);
    if (index >= win32::kTlsSlots || !tls.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tls.used[index] = false;
    ++tls.generation[index];
    return TRUE;
}

namespace {

// Checks the index and fetches its generation under the table's lock. On failure the error is set
// and generation is left unwritten, so callers must return at once.
bool SlotGeneration(DWORD index, uint64_t& generation)
{
    auto& tls = win32::Tls();
    std::lock_guard<std::mutex> guard(tls.mutex);
    if (index >= win32::kTlsSlots || !tls.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    generation = tls.generation[index];
    return true;
}

} // namespace

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    uint64_t generation;
    if (!SlotGeneration(index, generation))
        return FALSE;
    auto& values = win32::t_state.tls;
    // Grows the thread's list only as far as needed: index 5 in an empty list makes six entries.
    // The filler generation 0 matches no allocated slot, as allocation raises it to at least 1.
    if (values.size() <= index)
        values.resize(index + 1, { 0, nullptr });
    values[index] = { generation, value };
    return TRUE;
}

LPVOID TlsGetValue(DWORD index)
{
    uint64_t generation;
    if (!SlotGeneration(index, generation))
        return nullptr;
    // A stored null and a failure both return null; the cleared error lets the caller tell them
    // apart.
    SetLastError(ERROR_SUCCESS);
    const auto& values = win32::t_state.tls;
    if (index < values.size() && values[index].first == generation)
        return values[index].second;
    return nullptr;
}
