// The queue of filled surfaces of one pin.
#include <ZsFilter/SurfaceQueue.h>

#include <new>

#include <win32/HandleTable.h>

CLuSurfaceQueue::CLuSurfaceQueue(LONG capacity, ISurfaceConsumer* owner)
    : m_capacity(capacity)
    , m_owner(owner)
    , m_hNotEmpty(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    InitializeCriticalSection(&m_lock);
}

CLuSurfaceQueue::~CLuSurfaceQueue()
{
    // Flushed while the event still exists: the flush resets it.
    Flush();
    CloseHandle(m_hNotEmpty);
    DeleteCriticalSection(&m_lock);
}

HRESULT CLuSurfaceQueue::Push(CLuSurface* surface)
{
    if (!surface)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    Node* node = new (std::nothrow) Node { surface, nullptr };
    if (!node) {
        LeaveCriticalSection(&m_lock);
        return E_OUTOFMEMORY;
    }
    if (m_count != 0 && m_count == m_capacity) {
        // The oldest was queued by this same producer, finished long ago: no need to
        // wait for its lock B (which would order the queue's lock before a lock B).
        if (CLuSurface* oldest = PopLocked())
            m_owner->ReleaseSurface(oldest);
    }
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_count;
    SetEvent(m_hNotEmpty);
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

CLuSurface* CLuSurfaceQueue::PopLocked()
{
    Node* node = m_head;
    if (!node)
        return nullptr;
    m_head = node->next;
    if (!m_head)
        m_tail = nullptr;
    if (--m_count == 0)
        ResetEvent(m_hNotEmpty);
    CLuSurface* surface = node->surface;
    delete node;
    return surface;
}

CLuSurface* CLuSurfaceQueue::Pop()
{
    EnterCriticalSection(&m_lock);
    CLuSurface* surface = PopLocked();
    LeaveCriticalSection(&m_lock);
    // The producer may still be queueing this surface to the other pin: wait for its
    // lock B, outside the queue's lock (the producer takes that lock under lock B).
    if (surface) {
        EnterCriticalSection(&surface->m_lockB);
        LeaveCriticalSection(&surface->m_lockB);
    }
    return surface;
}

void CLuSurfaceQueue::Flush()
{
    EnterCriticalSection(&m_lock);
    while (m_head) {
        Node* node = m_head;
        m_head = node->next;
        --m_count;
        m_owner->ReleaseSurface(node->surface);
        delete node;
    }
    m_tail = nullptr;
    m_count = 0;
    ResetEvent(m_hNotEmpty);
    LeaveCriticalSection(&m_lock);
}

void CLuSurfaceQueue::SetCapacity(LONG capacity)
{
    EnterCriticalSection(&m_lock);
    Flush();
    m_capacity = capacity;
    LeaveCriticalSection(&m_lock);
}

LONG CLuSurfaceQueue::Count()
{
    EnterCriticalSection(&m_lock);
    const LONG count = m_count;
    LeaveCriticalSection(&m_lock);
    return count;
}
