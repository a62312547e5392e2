// Per-thread contexts: the main thread's, the others' from the heap, and their end.
#include "imagelib/ZThreadContext.h"

#include <atomic>
#include <mutex>
#include <new>

#include <gdi/Gdi.h>

#include "core/GlobalLock.h"
#include "imagelib/ZContextRegistry.h"

namespace {

// The trace mode every new context starts with. Nothing changes it.
constexpr int32_t kDefaultTraceMode = 0;

ZThreadContext g_mainContext;

// A context's gray palette goes with the context (the drawing layer's table outlives
// every thread, so this is safe at exit too).
void DeletePaletteOf(ZThreadContext& context)
{
    if (context.m_hGrayPalette != nullptr)
        DeleteObject(context.m_hGrayPalette);
    context.m_hGrayPalette = nullptr;
}

// The thread-local slot exists between process attach and detach. Each attach makes
// a new generation, so a thread's entry from an earlier attach counts as empty.
std::atomic<bool> g_slotExists { false };
std::atomic<uint64_t> g_slotGeneration { 0 };
std::mutex g_attachMutex;

struct ThreadSlot {
    uint64_t generation = 0;
    ZThreadContext* context = nullptr;
};
thread_local ThreadSlot t_slot;

void FreeHeapContextOfThisThread()
{
    ZThreadContext* context = t_slot.context;
    if (context == nullptr || context == &g_mainContext)
        return;
    t_slot = ThreadSlot {};
    ZContextRegistry::Remove(context);
    DeletePaletteOf(*context);
    delete context;
}

// Frees the thread's heap context when the thread ends, as a thread detach would.
struct ThreadEndCleanup {
    bool armed = false;
    ~ThreadEndCleanup() { FreeHeapContextOfThisThread(); }
};
thread_local ThreadEndCleanup t_cleanup;

ZThreadContext* CreateThreadContext(bool main, uint64_t generation)
{
    ZThreadContext* context = nullptr;
    if (main) {
        context = &g_mainContext;
        DeletePaletteOf(g_mainContext);
    } else {
        context = new (std::nothrow) ZThreadContext;
        if (context == nullptr)
            return nullptr;
    }
    *context = ZThreadContext {};
    context->m_n32TraceMode = kDefaultTraceMode;
    t_slot.generation = generation;
    t_slot.context = context;
    ZContextRegistry::Enter(context);
    // Armed after the registry's first use on this thread, so that the clean-up runs
    // before the thread-locals of the layers the registry uses go away.
    if (!main)
        t_cleanup.armed = true;
    return context;
}

} // namespace

ZThreadContext* ZGetThreadContext()
{
    if (!g_slotExists.load(std::memory_order_acquire))
        return nullptr;
    const uint64_t generation = g_slotGeneration.load(std::memory_order_acquire);
    if (t_slot.context != nullptr && t_slot.generation == generation)
        return t_slot.context;
    // A context left from an earlier slot is not this slot's: let it go.
    FreeHeapContextOfThisThread();
    return CreateThreadContext(false, generation);
}

int32_t ZProcessEntry(int32_t reason)
{
    switch (reason) {
    case Z_PROCESS_ATTACH: {
        std::lock_guard lock(g_attachMutex);
        FreeHeapContextOfThisThread();
        const uint64_t generation = g_slotGeneration.load(std::memory_order_relaxed) + 1;
        g_slotGeneration.store(generation, std::memory_order_release);
        g_slotExists.store(true, std::memory_order_release);
        CreateThreadContext(true, generation);
        break;
    }
    case Z_PROCESS_DETACH: {
        std::lock_guard lock(g_attachMutex);
        if (ZContextRegistry::Exists())
            ZContextRegistry::Remove(&g_mainContext);
        DeletePaletteOf(g_mainContext);
        ZContextRegistry::Delete();
        g_slotExists.store(false, std::memory_order_release);
        break;
    }
    case Z_THREAD_DETACH:
        FreeHeapContextOfThisThread();
        break;
    default:
        break;
    }
    return 1;
}

void ZInitialize()
{
    Corvane::Lumagrab::Internal::CreateGlobalLock();
}

void ZTerminate()
{
    ZContextRegistry::Delete();
}
