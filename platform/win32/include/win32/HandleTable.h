// The process-wide handle table and the kernel objects behind handles. Every layer that
// hands out HANDLEs (events, threads, registry keys, and the kernel layer's device file
// objects) inserts its objects here, so CloseHandle, DuplicateHandle and the waits work
// on all of them alike.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <win32/TinyLock.h>
#include <win32/Types.h>

namespace win32 {

class FileObject;
class WaitableObject;
class EventObject;

// Base of everything a HANDLE can name. Shared ownership: the handle table holds one
// reference per open handle, and code that must reach the object after its handle is
// closed (a driver signalling a user event) holds its own.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    KernelObject() = default;
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual const char* TypeName() const = 0;

    // The kinds every request, wait and signal asks for, answered without a
    // dynamic_cast (it walks the class hierarchy on each call).
    virtual FileObject* AsFile() { return nullptr; }
    virtual WaitableObject* AsWaitable() { return nullptr; }
    virtual EventObject* AsEvent() { return nullptr; }
};

// An object a thread can wait on. The signal state of every waitable object lives
// under one process-wide lock (WaitLock()), which is what lets WaitForMultipleObjects
// with bWaitAll look at and take several objects atomically. A subclass changes its
// state with the lock held and then calls NotifyWaiters().
class WaitableObject : public KernelObject {
public:
    // The lock over every waitable object's state.
    static std::mutex& WaitLock();
    // The condition every waiter sleeps on; wakes them all to re-check.
    static std::condition_variable& WaitCondition();
    // Wakes every waiter; call after a state change (with or without the lock held).
    // Costs a load when nobody sleeps.
    static void NotifyWaiters();

    // Held, with WaitLock() held, by a thread about to sleep on WaitCondition(), until
    // it wakes: NotifyWaiters() wakes nobody when nobody sleeps.
    class Sleeper {
    public:
        Sleeper();
        ~Sleeper();
        Sleeper(const Sleeper&) = delete;
        Sleeper& operator=(const Sleeper&) = delete;
    };

    WaitableObject* AsWaitable() final { return this; }

    // Called with WaitLock() held. threadId is the thread asking.
    virtual bool IsSignaled(DWORD threadId) const = 0;
    // Called with WaitLock() held, once a wait on this object is satisfied: an
    // auto-reset event resets, a semaphore counts down, a mutex becomes owned.
    // Returns true when the thread acquires an abandoned mutex.
    virtual bool Consume(DWORD threadId) = 0;

    // Called with WaitLock() held around a wait, so that PulseEvent knows who is waiting.
    void AddWaiter(DWORD threadId);
    virtual void RemoveWaiter(DWORD threadId);

protected:
    // Threads waiting on this object, oldest first (WaitLock()).
    std::deque<DWORD> waiters_;
};

// An event. Set, Reset and Pulse are public so that kernel code holding a reference
// signals the very object a user thread waits on. They take WaitLock() themselves: call
// them without holding it.
class EventObject : public WaitableObject {
public:
    EventObject(bool manualReset, bool initialState);
    const char* TypeName() const override { return "Event"; }
    EventObject* AsEvent() final { return this; }
    bool IsSignaled(DWORD threadId) const override;
    bool Consume(DWORD threadId) override;
    void RemoveWaiter(DWORD threadId) override;

    // Both answer the state before the call. Setting an event that is already set
    // takes no lock: nothing changes and nobody waits who could take it.
    bool Set()
    {
        // The state is written back all the same, in one exchange, so that whoever
        // takes or resets the event next (always by an exchange) also sees what this
        // caller wrote before.
        bool set = true;
        if (signaled_.compare_exchange_strong(
                set, true, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
        return SetUnderLock();
    }
    bool Reset();
    // Releases the threads waiting now (all of them for a manual-reset event, the
    // longest waiting one for an auto-reset event) and leaves the event reset.
    void Pulse();
    // Current state, for tests and diagnostics.
    bool IsSet() const;
    bool IsManualReset() const { return manualReset_; }

private:
    bool SetUnderLock();

    const bool manualReset_;
    // Changed under WaitLock(), cleared by exchanges; atomic so that Set() can find it
    // set without the lock.
    std::atomic<bool> signaled_;
    std::vector<DWORD> pulsed_; // WaitLock(): threads released by a pulse, not yet woken
};

class HandleTable {
public:
    static HandleTable& Instance();

    // Returns a new handle (a small multiple of 4, below 2^24) holding a reference to
    // object, or nullptr with ERROR_NOT_ENOUGH_MEMORY when the table is full.
    HANDLE Insert(std::shared_ptr<KernelObject> object);
    // The object behind handle, or nullptr (ERROR_INVALID_HANDLE set) for a handle that is
    // not open. The pseudo-handle of GetCurrentThread() resolves to the calling thread.
    std::shared_ptr<KernelObject> Lookup(HANDLE handle);
    // The object behind handle as a T; nullptr (ERROR_INVALID_HANDLE set) when the
    // handle is not open or names another kind of object.
    template <class T> std::shared_ptr<T> LookupAs(HANDLE handle)
    {
        std::shared_ptr<KernelObject> object = Lookup(handle);
        if (object == nullptr)
            return nullptr;
        T* typed = Cast<T>(object.get());
        if (typed == nullptr) {
            SetInvalidHandle();
            return nullptr;
        }
        // Shares the handle's reference count without touching it again.
        return std::shared_ptr<T>(std::move(object), typed);
    }
    // Drops the handle's reference; false for a handle that is not open.
    bool Close(HANDLE handle);
    // Handles open now (tests check for leaks with it).
    size_t OpenHandles() const;

    static constexpr uintptr_t kMaxHandleValue = uintptr_t(1) << 24;

private:
    HandleTable() = default;
    static void SetInvalidHandle();

    template <class T> static T* Cast(KernelObject* object)
    {
        if constexpr (std::is_same_v<T, FileObject>)
            return object->AsFile();
        else if constexpr (std::is_same_v<T, WaitableObject>)
            return object->AsWaitable();
        else if constexpr (std::is_same_v<T, EventObject>)
            return object->AsEvent();
        else
            return dynamic_cast<T*>(object);
    }

    // Every call through a handle takes it, for a few instructions.
    mutable TinyLock lock_;
    std::vector<std::shared_ptr<KernelObject>> slots_; // slot i is handle 4 * (i + 1)
    std::deque<size_t> free_; // freed slots, reused oldest first
    size_t open_ = 0;
};

// Named objects (events, mutexes, semaphores, sections) share one namespace. The prefixes
// "Global\" and "Local\" name the same namespace: there is one session.
class NamedObjects {
public:
    static NamedObjects& Instance();
    // The live object called name, or nullptr.
    std::shared_ptr<KernelObject> Find(const std::string& name);
    // Returns the live object called name if there is one (existed = true), else
    // registers and returns make() (existed = false). The name lives as long as the object.
    std::shared_ptr<KernelObject> FindOrCreate(
        const std::string& name, const std::function<std::shared_ptr<KernelObject>()>& make, bool& existed);

private:
    NamedObjects() = default;
    static std::string Canonical(const std::string& name);
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::weak_ptr<KernelObject>>> objects_;
};

} // namespace win32

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

BOOL CloseHandle(HANDLE handle);
// Pseudo-handle of the calling process; the only process DuplicateHandle accepts.
HANDLE GetCurrentProcess();
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
    DWORD desiredAccess, BOOL inheritHandle, DWORD options);
