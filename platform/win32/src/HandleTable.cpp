// The handle table and the waits on its waitable objects.
#include <win32/HandleTable.h>

#include <algorithm>
#include <atomic>

#include <win32/Errors.h>

#include "Internal.h"

namespace win32 {

// One mutex serves all waitable objects, so the state of several can be examined together without
// taking a lock for each.
std::mutex& WaitableObject::WaitLock()
{
    // Never destroyed: detached threads may still wait while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Shared by all objects as well, so a wakeup does not say which one changed; a sleeper has to
// check its own objects again. That is also why NotifyWaiters() wakes everyone: waking a single
// thread could pick one that waits for something else.
std::condition_variable& WaitableObject::WaitCondition()
{
    static std::condition_variable* condition = new std::condition_variable;
    return *condition;
}

namespace {
// Threads sleeping on WaitCondition(); changed with WaitLock() held, so a state change
// made under that lock and followed by NotifyWaiters() sees every sleeper that saw
// the old state.
std::atomic<int> g_sleepers { 0 };
} // namespace

// Counts the thread as asleep for as long as this object lives. Relaxed order is enough because
// WaitLock() already orders the changes.
WaitableObject::Sleeper::Sleeper()
{
    g_sleepers.fetch_add(1, std::memory_order_relaxed);
}
WaitableObject::Sleeper::~Sleeper()
{
    g_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Call it after the state change, once WaitLock() is released. With no sleepers the wakeup is
// skipped: a thread that takes the lock later sees the new state and has no need to sleep.
void WaitableObject::NotifyWaiters()
{
    if (g_sleepers.load(std::memory_order_seq_cst) > 0)
        WaitCondition().notify_all();
}

// Takes no lock, so the caller must hold WaitLock(), under which Pulse() walks this list. Ids stay
// in order of arrival and are not checked for duplicates.
void WaitableObject::AddWaiter(DWORD threadId)
{
    waiters_.push_back(threadId);
}

// Removes one entry only, so a thread added twice must be removed twice. An unknown id is ignored.
void WaitableObject::RemoveWaiter(DWORD threadId)
{
    auto it = std::find(waiters_.begin(), waiters_.end(), threadId);
    if (it != waiters_.end())
        waiters_.erase(it);
}

EventObject::EventObject(bool manualReset, bool initialState)
    : manualReset_(manualReset)
    , signaled_(initialState)
{
}

// The answer depends on the thread: an event that is not set still counts as signaled for a thread
// with an untaken pulse. The caller must hold WaitLock(), since pulsed_ has no protection of its
// own.
bool EventObject::IsSignaled(DWORD threadId) const
{
    return signaled_.load(std::memory_order_relaxed)
        || std::find(pulsed_.begin(), pulsed_.end(), threadId) != pulsed_.end();
}

// A pulse is used up before the event's own state. If the event is set after a pulse but before
// the pulsed thread runs, that thread takes the pulse and the set state remains for another. A
// manual-reset event stays set.
bool EventObject::Consume(DWORD threadId)
{
    auto it = std::find(pulsed_.begin(), pulsed_.end(), threadId);
    if (it != pulsed_.end())
        pulsed_.erase(it);
    else if (!manualReset_)
        signaled_.exchange(false, std::memory_order_acq_rel);
    return false;
}

void EventObject::RemoveWaiter(DWORD threadId)
{
    WaitableObject::RemoveWaiter(threadId);
    // A pulse is for the threads waiting at that moment; one that stopped waiting
    // without taking it (a wait for all that timed out) loses it.
    auto it = std::find(pulsed_.begin(), pulsed_.end(), threadId);
    // One erase is enough, because Pulse() never lists a thread twice.
    if (it != pulsed_.end())
        pulsed_.erase(it);
}

// Returns whether the event was already set, in which case nothing changed and nobody is woken.
// The inner scope releases the lock first, so woken threads do not run straight into it.
bool EventObject::SetUnderLock()
{
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (signaled_.load(std::memory_order_relaxed))
            return true;
        signaled_.store(true, std::memory_order_relaxed);
    }
    NotifyWaiters();
    return false;
}

// Returns the previous state. Pulses already handed out are kept and can still be taken.
bool EventObject::Reset()
{
    std::lock_guard<std::mutex> guard(WaitLock());
    return signaled_.exchange(false, std::memory_order_acq_rel);
}

// Records which threads the pulse is for instead of setting and clearing the event: a sleeper
// rechecks only after it wakes, and would by then find the event unset again.
void EventObject::Pulse()
{
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (manualReset_) {
            for (DWORD waiter : waiters_) {
                if (std::find(pulsed_.begin(), pulsed_.end(), waiter) == pulsed_.end())
                    pulsed_.push_back(waiter);
            }
        } else {
            // Only the first waiter without a pending pulse gets one. With waiters 7 and 9, a
            // first pulse goes to 7; a second one before 7 has run goes to 9, and a third is lost.
            for (DWORD waiter : waiters_) {
                if (std::find(pulsed_.begin(), pulsed_.end(), waiter) == pulsed_.end()) {
                    pulsed_.push_back(waiter);
                    break;
                }
            }
        }
        // A pulse leaves the event unset, even if it was set before or nobody was waiting.
        signaled_.exchange(false, std::memory_order_acq_rel);
    }
    NotifyWaiters();
}

// Reports the event's own state and ignores pending pulses, unlike IsSignaled().
bool EventObject::IsSet() const
{
    std::lock_guard<std::mutex> guard(WaitLock());
    return signaled_.load(std::memory_order_relaxed);
}

HandleTable& HandleTable::Instance()
{
    // Never destroyed: handles may be closed by threads still running at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

void HandleTable::SetInvalidHandle()
{
    SetLastError(ERROR_INVALID_HANDLE);
}

// Slot 0 becomes handle 4, slot 1 becomes 8 and so on, so a valid handle is never null and is
// always a multiple of four.
HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<TinyLock> guard(lock_);
    size_t index;
    if (!free_.empty()) {
        // The slot that has been free longest is reused first, which delays the moment when an old
        // handle value names a new object.
        index = free_.front();
        free_.pop_front();
        slots_[index] = std::move(object);
    } else {
        // Tests the value the new slot would get, against the same limit that Lookup() and Close()
        // apply.
        if (4 * (slots_.size() + 1) >= kMaxHandleValue) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        index = slots_.size();
        slots_.push_back(std::move(object));
    }
    ++open_;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4 * (index + 1)));
}

// The returned pointer shares ownership, so the object stays alive for the caller even if another
// thread closes the handle meanwhile.
std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle)
{
    if (handle == CurrentThreadPseudoHandle())
        return CurrentThreadObject();
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Handle 12 leads to slot 2, while 6 is rejected. Without the zero test, a null handle would
    // wrap around to a huge index.
    if (value != 0 && value % 4 == 0 && value < kMaxHandleValue) {
        const size_t index = value / 4 - 1;
        std::lock_guard<TinyLock> guard(lock_);
        if (index < slots_.size() && slots_[index])
            return slots_[index];
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool HandleTable::Close(HANDLE handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    std::shared_ptr<KernelObject> released;
    if (value != 0 && value % 4 == 0 && value < kMaxHandleValue) {
        const size_t index = value / 4 - 1;
        std::lock_guard<TinyLock> guard(lock_);
        if (index < slots_.size() && slots_[index]) {
            // Emptying the slot under the lock makes a second close of the same handle fail, until
            // the slot is reused.
            released = std::move(slots_[index]);
            slots_[index].reset();
            free_.push_back(index);
            --open_;
        }
    }
    if (!released) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The object may be destroyed here, outside the table's lock: its destructor is free
    // to close handles of its own.
    released.reset();
    return true;
}

// Counts handles, not objects: duplicates of one object count separately.
size_t HandleTable::OpenHandles() const
{
    std::lock_guard<TinyLock> guard(lock_);
    return open_;
}

NamedObjects& NamedObjects::Instance()
{
    static NamedObjects* objects = new NamedObjects;
    return *objects;
}

// Strips one prefix, matching case exactly: "Global\Foo", "Local\Foo" and "Foo" share one object,
// while "global\Foo" is a name of its own.
std::string NamedObjects::Canonical(const std::string& name)
{
    for (const char* prefix : { "Global\\", "Local\\" }) {
        const size_t length = std::char_traits<char>::length(prefix);
        if (name.compare(0, length, prefix) == 0)
            return name.substr(length);
    }
    return name;
}

// The registry holds weak references, so a name does not keep its object alive. Expired entries
// are passed over here and removed by FindOrCreate().
std::shared_ptr<KernelObject> NamedObjects::Find(const std::string& name)
{
    const std::string key = Canonical(name);
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& entry : objects_) {
        if (entry.first == key) {
            if (auto object = entry.second.lock())
                return object;
        }
    }
    return nullptr;
}

// make() runs with the mutex held, so two threads asking for one name cannot both create it;
// make() must therefore not call back into this registry. Matching is by name alone, so the object
// found may be of another kind than make() builds. A null result is not registered.
std::shared_ptr<KernelObject> NamedObjects::FindOrCreate(
    const std::string& name, const std::function<std::shared_ptr<KernelObject>()>& make, bool& existed)
{
    const std::string key = Canonical(name);
    std::lock_guard<std::mutex> guard(mutex_);
    objects_.erase(
        std::remove_if(objects_.begin(), objects_.end(), [](const auto& e) { return e.second.expired(); }),
        objects_.end());
    for (auto& entry : objects_) {
        if (entry.first == key) {
            // The last owner may let go after the cleanup above, so lock() can still come back
            // empty.
            if (auto object = entry.second.lock()) {
                existed = true;
                return object;
            }
        }
    }
    existed = false;
    auto object = make();
    if (object)
        objects_.emplace_back(key, object);
    return object;
}

} // namespace win32

BOOL CloseHandle(HANDLE handle)
{
    // These values occupy no slot, so closing them succeeds without doing anything.
    if (handle == win32::CurrentProcessPseudoHandle() || handle == win32::CurrentThreadPseudoHandle())
        return TRUE;
    return win32::HandleTable::Instance().Close(handle) ? TRUE : FALSE;
}

HANDLE GetCurrentProcess()
{
    return win32::CurrentProcessPseudoHandle();
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
    DWORD /*desiredAccess: handles carry no rights here*/, BOOL /*inheritHandle*/, DWORD options)
{
    const HANDLE self = win32::CurrentProcessPseudoHandle();
    if (sourceProcess != self || targetProcess != self) {
        // Only this process's handles exist in this process.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto& table = win32::HandleTable::Instance();
    // Lookup() turns the current-thread pseudo handle into the real thread object, so its
    // duplicate keeps naming this thread when another one uses it.
    auto object = table.Lookup(sourceHandle);
    if (!object)
        return FALSE;
    BOOL ok = TRUE;
    if (targetHandle) {
        // The duplicate is a second slot for the same object, and each handle has to be closed
        // separately.
        HANDLE duplicate = table.Insert(object);
        if (!duplicate)
            ok = FALSE;
        *targetHandle = duplicate;
    }
    // Runs even when inserting the duplicate failed, or when no target was given, which makes the
    // call a plain close.
    if (options & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(sourceHandle);
    return ok;
}
