// CLuSurfaceQueue: the bounded first-in first-out list of filled surfaces between the
// engine's signal thread (Push) and one pin's streaming thread (Pop). A full queue gives
// its oldest surface back through the owner's ReleaseSurface, so the newest frames are
// the ones delivered. The queue holds no reference of its own: each queued surface
// carries one hold of the owner, given back when it leaves undelivered.
//
// Lock order: a surface's lock B (held by the producer), then the queue's lock, then
// lock A of a surface given back (ReleaseSurface). Pop takes the popped surface's lock
// B only after it released the queue's lock, so no thread orders the two the other way.
#pragma once

#include <ZsFilter/LuSurface.h>

class CLuSurfaceQueue {
public:
    CLuSurfaceQueue(LONG capacity, ISurfaceConsumer* owner);
    ~CLuSurfaceQueue();
    CLuSurfaceQueue(const CLuSurfaceQueue&) = delete;
    CLuSurfaceQueue& operator=(const CLuSurfaceQueue&) = delete;

    // E_POINTER for null, E_OUTOFMEMORY without a node.
    HRESULT Push(CLuSurface* surface);
    // The oldest surface, or null. Returns only once the producer has queued it to every
    // pin (it waits for the surface's lock B).
    CLuSurface* Pop();
    // Gives every queued surface back.
    void Flush();
    // Flushes, then takes the capacity. A capacity of 0 never drops.
    void SetCapacity(LONG capacity);
    // Manual-reset, signalled while surfaces are queued.
    HANDLE NotEmptyEvent() const { return m_hNotEmpty; }
    LONG Count();

private:
    struct Node {
        CLuSurface* surface;
        Node* next;
    };
    CLuSurface* PopLocked();

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    LONG m_count = 0;
    LONG m_capacity;
    CRITICAL_SECTION m_lock;
    ISurfaceConsumer* m_owner;
    HANDLE m_hNotEmpty;
};
