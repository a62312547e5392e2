// Object references by handle: system threads and user-mode events. A driver that
// references a user's event gets a KEVENT standing for it; setting that event sets
// the very object the user waits on. Named events a driver creates are user-mode
// events of that name, held by the driver's kernel handle.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <kernel/Verifier.h>
#include <win32/Errors.h>
#include <win32/HandleTable.h>
#include <win32/Sync.h>

#include "Dispatcher.h"
#include "IoManager.h"
#include "Threads.h"

namespace kernel::detail {
namespace {

// A driver's KEVENT pointer is cast straight back to the proxy in SetUserEvent, so no member may
// come before the event.
struct UserEventProxy {
    KEVENT event; // first: drivers hold its address
    std::shared_ptr<win32::EventObject> target;
};

// One entry serves all references to an object. A thread's body lies inside the owner and proxy
// stays null; an event's body lies inside the proxy. Either way the entry keeps the memory behind
// the body alive until count reaches zero.
struct Reference {
    std::shared_ptr<win32::KernelObject> owner;
    std::unique_ptr<UserEventProxy> proxy;
    long count = 0;
};

// Guards the four maps below. It is not recursive, so nothing that takes or drops a reference may
// be called while holding it.
std::mutex g_objectLock;
std::map<void*, Reference> g_references; // by the body drivers hold
// Lets a repeated lookup of the same object return the same body. The raw key cannot go stale,
// because the matching Reference owns the object and both entries are erased together.
std::map<win32::KernelObject*, void*> g_bodies; // owner -> body

int g_eventType;
int g_fileType;
int g_threadType;

std::map<HANDLE, PDRIVER_OBJECT> g_driverHandles; // g_objectLock
// Kernel handles of named events and the reference each holds on its stand-in.
std::map<HANDLE, void*> g_handleReferences; // g_objectLock

// Drops the reference a named event's handle held, if it held one.
void DropHandleReference(HANDLE handle)
{
    // The entry is erased before the reference is dropped, so a second call for the same handle
    // finds nothing. The drop waits until the lock is released because it takes the same lock.
    void* body = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_objectLock);
        auto it = g_handleReferences.find(handle);
        if (it == g_handleReferences.end())
            return;
        body = it->second;
        g_handleReferences.erase(it);
    }
    ObDereferenceObject(body);
}

constexpr std::u16string_view kNamedObjects = u"\\BaseNamedObjects\\";

// The returned event's reference belongs to the handle, not to the caller: it lasts until ZwClose
// or CloseHandlesOfDriver drops it. The handle is written only on success.
PKEVENT CreateNamedEvent(PUNICODE_STRING name, PHANDLE handle, bool notification, const char* call)
{
    if (!CheckIrql(PASSIVE_LEVEL, call))
        return nullptr;
    if (name == nullptr || handle == nullptr || name->Buffer == nullptr) {
        ReportFault(rule::kBadArgument, std::string(call) + ": a name and a handle are required");
        return nullptr;
    }
    // Length counts bytes. A 36-byte name is 18 characters, exactly the prefix, and is refused
    // because no leaf follows.
    std::u16string full(name->Buffer, name->Length / sizeof(WCHAR));
    if (full.size() <= kNamedObjects.size())
        return nullptr;
    // Only ASCII letters are folded, and only for comparing the prefix; the leaf keeps its case.
    auto upper
        = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    for (size_t i = 0; i < kNamedObjects.size(); ++i)
        if (upper(full[i]) != upper(kNamedObjects[i]))
            return nullptr;
    // With the prefix gone, \BaseNamedObjects\Foo becomes Foo, while \BaseNamedObjects\A\B still
    // holds a backslash and is refused.
    std::string leaf = Narrow(full.data() + kNamedObjects.size(), full.size() - kNamedObjects.size());
    if (leaf.find('\\') != std::string::npos)
        return nullptr;
    // A new event starts signalled; an existing one is opened as it is.
    HANDLE event = CreateEventA(nullptr, notification ? TRUE : FALSE, TRUE, leaf.c_str());
    if (event == nullptr)
        return nullptr;
    PVOID body = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(
            event, EVENT_ALL_ACCESS, *ExEventObjectType, KernelMode, &body, nullptr))) {
        win32::HandleTable::Instance().Close(event);
        return nullptr;
    }
    {
        // The reference taken above is handed to the handle here instead of being released.
        std::lock_guard<std::mutex> hold(g_objectLock);
        g_handleReferences[event] = body;
    }
    NoteDriverHandle(event);
    *handle = event;
    return static_cast<PKEVENT>(body);
}

} // namespace

// With no current driver nothing is recorded, and CloseHandlesOfDriver will not find the handle.
void NoteDriverHandle(HANDLE handle)
{
    PDRIVER_OBJECT driver = CurrentDriver();
    if (driver == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_objectLock);
    g_driverHandles[handle] = driver;
}

void ForgetDriverHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(g_objectLock);
    g_driverHandles.erase(handle);
}

// Handles are collected under the lock and closed after it, since DropHandleReference locks again.
// The result counts the handles recorded for the driver, whether or not each close succeeded.
size_t CloseHandlesOfDriver(PDRIVER_OBJECT driver)
{
    std::vector<HANDLE> handles;
    {
        std::lock_guard<std::mutex> hold(g_objectLock);
        for (auto it = g_driverHandles.begin(); it != g_driverHandles.end();) {
            if (it->second == driver) {
                handles.push_back(it->first);
                it = g_driverHandles.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HANDLE handle : handles) {
        DropHandleReference(handle);
        win32::HandleTable::Instance().Close(handle);
    }
    return handles.size();
}

// Valid only for a body made from a user event by ObReferenceObjectByHandle; a plain KEVENT has no
// target behind it. No lock is taken, so a reference must be held across the call.
LONG SetUserEvent(PRKEVENT event, bool signaled)
{
    auto* proxy = reinterpret_cast<UserEventProxy*>(event);
    return (signaled ? proxy->target->Set() : proxy->target->Reset()) ? 1 : 0;
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

// The type objects themselves, and the exported pointers to them drivers dereference.
static POBJECT_TYPE g_eventTypeObject = reinterpret_cast<POBJECT_TYPE>(&g_eventType);
static POBJECT_TYPE g_fileTypeObject = reinterpret_cast<POBJECT_TYPE>(&g_fileType);
static POBJECT_TYPE g_threadTypeObject = reinterpret_cast<POBJECT_TYPE>(&g_threadType);
POBJECT_TYPE* ExEventObjectType = &g_eventTypeObject;
POBJECT_TYPE* IoFileObjectType = &g_fileTypeObject;
POBJECT_TYPE* PsThreadType = &g_threadTypeObject;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
    KPROCESSOR_MODE, PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation)
{
    if (Object == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Object = nullptr;
    // This local pointer keeps the object alive even if the handle is closed before the reference
    // is recorded.
    std::shared_ptr<win32::KernelObject> owner = win32::HandleTable::Instance().Lookup(Handle);
    if (owner == nullptr)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> hold(g_objectLock);
    void* body = nullptr;
    auto known = g_bodies.find(owner.get());
    if (known != g_bodies.end()) {
        body = known->second;
    }
    // A null ObjectType accepts both threads and events. Every refusal returns before the maps
    // change.
    if (auto thread = std::dynamic_pointer_cast<SystemThreadObject>(owner)) {
        if (ObjectType != nullptr && ObjectType != *PsThreadType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        if (body == nullptr) {
            body = &thread->thread;
            g_references[body].owner = owner;
        }
    } else if (auto event = std::dynamic_pointer_cast<win32::EventObject>(owner)) {
        if (ObjectType != nullptr && ObjectType != *ExEventObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        // Events grant modify and synchronize; anything else a driver asks for is refused.
        if (DesiredAccess
            & ~static_cast<ACCESS_MASK>(EVENT_ALL_ACCESS | GENERIC_ALL | GENERIC_WRITE | GENERIC_READ))
            return STATUS_ACCESS_DENIED;
        if (body == nullptr) {
            auto proxy = std::make_unique<UserEventProxy>();
            KeInitializeEvent(
                &proxy->event, event->IsManualReset() ? NotificationEvent : SynchronizationEvent, FALSE);
            // Must follow KeInitializeEvent, which writes its own type into the header.
            proxy->event.Header.Type = kUserEventType;
            proxy->target = event;
            // Moving the unique_ptr below leaves the proxy where it is, so this address stays
            // valid.
            body = &proxy->event;
            Reference& reference = g_references[body];
            reference.owner = owner;
            reference.proxy = std::move(proxy);
        }
    } else {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    g_bodies[owner.get()] = body;
    // The first reference makes the count 1; a second lookup of the same object finds the known
    // body and makes it 2.
    g_references[body].count++;
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = DesiredAccess;
    }
    *Object = body;
    return STATUS_SUCCESS;
}

// A pointer absent from the map is taken to be a device.
VOID ObfReferenceObject(PVOID Object)
{
    {
        std::lock_guard<std::mutex> hold(g_objectLock);
        auto it = g_references.find(Object);
        if (it != g_references.end()) {
            it->second.count++;
            return;
        }
    }
    ReferenceDeviceObject(Object);
}

VOID ObfDereferenceObject(PVOID Object)
{
    // Declared ahead of the lock guard because locals are destroyed in reverse order.
    Reference dropped;
    {
        std::lock_guard<std::mutex> hold(g_objectLock);
        auto it = g_references.find(Object);
        if (it != g_references.end()) {
            if (--it->second.count > 0)
                return;
            // Must precede the move, which empties the owner read here.
            g_bodies.erase(it->second.owner.get());
            dropped = std::move(it->second);
            g_references.erase(it);
            // The owner (and a user event's stand-in) go as this returns, outside the lock.
            return;
        }
    }
    // Not an object of a handle: a device (IoGetAttachedDeviceReference, ObReferenceObject).
    DereferenceDeviceObject(Object);
}

NTSTATUS ZwClose(HANDLE Handle)
{
    // Both records go before the close, so that a handle value given out again cannot lose its new
    // record.
    ForgetDriverHandle(Handle);
    DropHandleReference(Handle);
    return win32::HandleTable::Instance().Close(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// Manual reset: once set, the event releases all waiters until it is reset.
PKEVENT IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle)
{
    return CreateNamedEvent(EventName, EventHandle, true, "IoCreateNotificationEvent");
}

// Auto reset: each set releases a single waiter.
PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle)
{
    return CreateNamedEvent(EventName, EventHandle, false, "IoCreateSynchronizationEvent");
}

} // extern "C"
