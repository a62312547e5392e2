// Mutexes, events and semaphores as handles, and the waits on them.
#include <win32/Sync.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/HandleTable.h>
#include <win32/Threads.h>

#include "Internal.h"

namespace win32 {

namespace {

// Backs mutex, semaphore and event handles with shared objects and carries out the waits on them.
// Create and open calls put an object in the handle table; a wait looks its objects up, tests
// IsSignaled for the calling thread and, once satisfied, takes them with Consume. Mutex and
// semaphore state changes under the single WaitLock(), so test and take form one step, and
// releases notify waiters after their change. Mutexes are also listed weakly, so that a thread's
// end can abandon those it owns.
class MutexObject : public WaitableObject {
public:
    const char* TypeName() const override { return "Mutant"; }
    // The owner sees its own mutex as signaled, so waiting again succeeds and raises count; two
    // waits need two releases.
    bool IsSignaled(DWORD threadId) const override { return owner == 0 || owner == threadId; }
    bool Consume(DWORD threadId) override
    {
        WatchThreadExit();
        owner = threadId;
        ++count;
        // Abandonment is reported to the first taker only; the flag is then cleared and later
        // waits see an ordinary mutex.
        const bool wasAbandoned = abandoned;
        abandoned = false;
        return wasAbandoned;
    }
    // WaitLock():
    DWORD owner = 0;
    DWORD count = 0;
    bool abandoned = false;
};

class SemaphoreObject : public WaitableObject {
public:
    SemaphoreObject(LONG initial, LONG maximum)
        : count(initial)
        , maximum(maximum)
    {
    }
    const char* TypeName() const override { return "Semaphore"; }
    bool IsSignaled(DWORD) const override { return count > 0; }
    // Relies on IsSignaled having been true under the same hold of the lock; otherwise count could
    // fall below 0.
    bool Consume(DWORD) override
    {
        --count;
        return false;
    }
    LONG count; // WaitLock()
    const LONG maximum;
};

// Every mutex alive, so that the end of a thread can abandon those it still owns (WaitLock()).
std::vector<std::weak_ptr<MutexObject>>& LiveMutexes()
{
    // Never deleted, so the list still exists for a thread that ends while static objects are
    // being destroyed. Its weak pointers do not keep a mutex alive.
    static auto* mutexes = new std::vector<std::weak_ptr<MutexObject>>;
    return *mutexes;
}

// Gives the handle to a new or named object of type T. make runs only when the name is new.
template <class T>
HANDLE CreateNamed(LPCSTR name, const std::function<std::shared_ptr<T>()>& make, bool* created = nullptr)
{
    std::shared_ptr<T> object;
    bool existed = false;
    if (name && *name) {
        auto found = NamedObjects::Instance().FindOrCreate(
            name, [&]() -> std::shared_ptr<KernelObject> { return make(); }, existed);
        object = std::dynamic_pointer_cast<T>(found);
        if (!object) {
            // The name belongs to an object of another kind.
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else {
        object = make();
    }
    HANDLE handle = HandleTable::Instance().Insert(object);
    if (!handle)
        return nullptr;
    if (created)
        *created = !existed;
    // Success sets the last error too, which is how a caller tells a new object from an existing
    // one. For an existing one make did not run, so the caller's initial state or counts have no
    // effect.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Creates nothing: a missing name, an unknown name and a name held by another kind of object each
// fail with their own error.
template <class T> HANDLE OpenNamed(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto found = NamedObjects::Instance().Find(name);
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto object = std::dynamic_pointer_cast<T>(found);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return HandleTable::Instance().Insert(object);
}

} // namespace

// Called as a thread ends: the mutexes it still owns become abandoned, and the next
// thread to take one hears of it from its wait's result.
void AbandonMutexesOf(DWORD threadId)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        for (auto& weak : LiveMutexes()) {
            // Null when the mutex is already gone; otherwise this reference keeps it alive while
            // its fields change.
            auto mutex = weak.lock();
            if (mutex && mutex->owner == threadId) {
                mutex->owner = 0;
                mutex->count = 0;
                mutex->abandoned = true;
                any = true;
            }
        }
    }
    if (any)
        WaitableObject::NotifyWaiters();
}

} // namespace win32

using win32::EventObject;
using win32::HandleTable;
using win32::MutexObject;
using win32::SemaphoreObject;
using win32::WaitableObject;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return win32::CreateNamed<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    return win32::OpenNamed<EventObject>(name);
}

BOOL SetEvent(HANDLE event)
{
    auto object = HandleTable::Instance().LookupAs<EventObject>(event);
    if (!object)
        return FALSE;
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto object = HandleTable::Instance().LookupAs<EventObject>(event);
    if (!object)
        return FALSE;
    object->Reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE event)
{
    auto object = HandleTable::Instance().LookupAs<EventObject>(event);
    if (!object)
        return FALSE;
    object->Pulse();
    return TRUE;
}

// initialOwner counts only for a new mutex. If the name exists, the caller gets a handle without
// ownership and must still wait.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    const DWORD self = GetCurrentThreadId();
    return win32::CreateNamed<MutexObject>(name, [&] {
        auto mutex = std::make_shared<MutexObject>();
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        if (initialOwner) {
            win32::WatchThreadExit();
            // The same state as after one successful wait, so a single ReleaseMutex frees it.
            mutex->owner = self;
            mutex->count = 1;
        }
        auto& live = win32::LiveMutexes();
        // Dropping the entries of destroyed mutexes at each creation keeps the list from growing
        // with every mutex ever made.
        live.erase(
            std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }), live.end());
        live.push_back(mutex);
        return mutex;
    });
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name)
{
    return win32::OpenNamed<MutexObject>(name);
}

BOOL ReleaseMutex(HANDLE handle)
{
    auto mutex = HandleTable::Instance().LookupAs<MutexObject>(handle);
    if (!mutex)
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        if (mutex->owner != GetCurrentThreadId() || mutex->count == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        // Ownership ends with the last release: from count 2, the first call leaves the owner in
        // place and the second clears it.
        if (--mutex->count == 0)
            mutex->owner = 0;
    }
    WaitableObject::NotifyWaiters();
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    // Establishes 0 <= count <= maximum, which the arithmetic in ReleaseSemaphore relies on.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return win32::CreateNamed<SemaphoreObject>(
        name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name)
{
    return win32::OpenNamed<SemaphoreObject>(name);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount)
{
    auto semaphore = HandleTable::Instance().LookupAs<SemaphoreObject>(handle);
    if (!semaphore)
        return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(WaitableObject::WaitLock());
        // Written as a subtraction because count + releaseCount could overflow a LONG. With
        // maximum 5 and count 3, releasing 2 passes; releasing 3 is refused, with count and
        // previousCount untouched.
        if (releaseCount > semaphore->maximum - semaphore->count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount)
            *previousCount = semaphore->count;
        semaphore->count += releaseCount;
    }
    WaitableObject::NotifyWaiters();
    return TRUE;
}

namespace {
std::atomic<win32::BlockingWaitHook> g_blockingWaitHook { nullptr };
} // namespace

// Returns the previous hook so that it can be restored. A wait already in its hook loop keeps the
// one it loaded.
win32::BlockingWaitHook win32::SetBlockingWaitHook(BlockingWaitHook hook)
{
    return g_blockingWaitHook.exchange(hook);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
    BOOL /*alertable: no APCs are queued to user threads*/)
{
    // The limit of 64 also keeps WAIT_OBJECT_0 plus an index below WAIT_ABANDONED_0, which is 128.
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Most waits name one object or a few: those cost no allocation.
    constexpr DWORD kFew = 4;
    // These references last for the whole wait, so closing a handle meanwhile does not destroy an
    // object being waited on.
    std::shared_ptr<WaitableObject> few[kFew];
    std::vector<std::shared_ptr<WaitableObject>> many(count > kFew ? count : 0);
    std::shared_ptr<WaitableObject>* objects = count > kFew ? many.data() : few;
    for (DWORD i = 0; i < count; ++i) {
        auto object = HandleTable::Instance().LookupAs<WaitableObject>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (waitAll && std::find(objects, objects + i, object) != objects + i) {
            // Taking one object twice in one step has no meaning.
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects[i] = std::move(object);
    }

    // Computed once, so the hook's steps and the sleep share one deadline instead of each starting
    // a fresh timeout.
    const int64_t deadline = win32::DeadlineAfterMilliseconds(milliseconds);
    const DWORD self = GetCurrentThreadId();
    size_t index = 0;
    // Needs the lock held. For a wait on any object the lowest signaled position wins and stays in
    // index for take: with objects 1 and 2 signaled, index becomes 1. A wait on all succeeds only
    // when they are signaled together.
    const auto ready = [&] {
        if (waitAll)
            return std::all_of(objects, objects + count, [&](const auto& o) { return o->IsSignaled(self); });
        for (size_t i = 0; i < count; ++i) {
            if (objects[i]->IsSignaled(self)) {
                index = i;
                return true;
            }
        }
        return false;
    };
    // Called with the lock held once the wait is satisfied.
    const auto take = [&] {
        if (waitAll) {
            bool abandoned = false;
            // Consume stands left of the || so that it still runs for the remaining objects after
            // an abandoned one is found.
            for (DWORD i = 0; i < count; ++i)
                abandoned = objects[i]->Consume(self) || abandoned;
            return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
        // Position 1 gives 1, or 129 if that object was an abandoned mutex.
        return (objects[index]->Consume(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
    };
    std::unique_lock<std::mutex> lock(WaitableObject::WaitLock());
    if (ready())
        return take();
    if (milliseconds != 0) {
        if (win32::BlockingWaitHook hook = g_blockingWaitHook.load()) {
            for (;;) {
                // Other threads can change the objects while the hook runs unlocked, so ready is
                // tested again before step is looked at: an object signaled meanwhile wins over
                // Deadlock.
                lock.unlock();
                win32::BlockingWaitStep step = hook(deadline);
                lock.lock();
                if (ready())
                    return take();
                if (step == win32::BlockingWaitStep::Deadlock) {
                    SetLastError(ERROR_POSSIBLE_DEADLOCK);
                    return WAIT_FAILED;
                }
                if (step == win32::BlockingWaitStep::Idle)
                    break;
            }
        }
    }
    // The lock has been held since ready last failed, so a release made under it cannot slip in
    // before the sleep. The returns above come before this registration and need no RemoveWaiter.
    for (DWORD i = 0; i < count; ++i)
        objects[i]->AddWaiter(self);
    bool satisfied;
    {
        WaitableObject::Sleeper sleeping;
        satisfied = win32::GetClock().WaitUntil(lock, WaitableObject::WaitCondition(), deadline, ready);
    }
    // Taken before the lock is let go, so no other waiter can get in first. A timeout consumes
    // nothing.
    DWORD result = satisfied ? take() : WAIT_TIMEOUT;
    for (DWORD i = 0; i < count; ++i)
        objects[i]->RemoveWaiter(self);
    return result;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

// The parameter's address serves as an array of one, so the result never carries an index above 0.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable)
{
    return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}
