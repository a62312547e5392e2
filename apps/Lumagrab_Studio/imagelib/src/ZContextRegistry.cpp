// The registry of live thread contexts and its process-long guard.
#include "imagelib/ZContextRegistry.h"

#include <new>

#include <win32/Sync.h>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZPointerArray.h"

namespace {

// The registry's guard lives for the whole process: "deleting" the registry frees
// its array, while a thread that ends at the same moment can still take the guard
// and find no registry.
CRITICAL_SECTION& RegistryLock()
{
    static CRITICAL_SECTION* lock = [] {
        auto* section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        return section;
    }();
    return *lock;
}

// Guarded by RegistryLock(). A plain pointer, so that no static clean-up at exit
// pulls it from under a thread that is still ending.
ZPointerArray* g_contexts = nullptr;

class RegistryGuard {
public:
    RegistryGuard() { EnterCriticalSection(&RegistryLock()); }
    ~RegistryGuard() { LeaveCriticalSection(&RegistryLock()); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

} // namespace

void ZContextRegistry::Enter(ZThreadContext* context)
{
    RegistryGuard guard;
    try {
        if (!g_contexts)
            g_contexts = new ZPointerArray;
        g_contexts->Append(context);
    } catch (const Corvane::Ortelan::Exception&) {
        // Out of memory: the context works without being listed.
    } catch (const std::bad_alloc&) {
    }
}

void ZContextRegistry::Remove(ZThreadContext* context)
{
    RegistryGuard guard;
    if (!g_contexts)
        return;
    const int32_t index = g_contexts->Find(context);
    if (index >= 0)
        g_contexts->RemoveAt(index);
}

void ZContextRegistry::Delete()
{
    RegistryGuard guard;
    delete g_contexts;
    g_contexts = nullptr;
}

bool ZContextRegistry::Exists()
{
    RegistryGuard guard;
    return g_contexts != nullptr;
}

bool ZContextRegistry::Contains(const ZThreadContext* context)
{
    RegistryGuard guard;
    return g_contexts && g_contexts->Find(context) >= 0;
}

int32_t ZContextRegistry::GetCount()
{
    RegistryGuard guard;
    return g_contexts ? g_contexts->GetCount() : 0;
}
