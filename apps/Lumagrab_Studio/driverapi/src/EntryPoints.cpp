// Loading the driver library by name and filling the table of its entry points.
#include "driverapi/EntryPoints.h"

#include "driverapi/Errors.h"

#include <win32/Library.h>
#include <win32/Sync.h>

#include <array>

namespace Corvane::Lumagrab::Internal {

namespace {

// The loader lock: made on first use (process start, through the hook below, or
// the first load, whichever comes first) and never deleted, so that late callers
// during exit still find it.
CRITICAL_SECTION& LoaderLock()
{
    static CRITICAL_SECTION* lock = [] {
        auto* section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        return section;
    }();
    return *lock;
}

class LoaderLockGuard {
public:
    LoaderLockGuard() { EnterCriticalSection(&LoaderLock()); }
    ~LoaderLockGuard() { LeaveCriticalSection(&LoaderLock()); }
    LoaderLockGuard(const LoaderLockGuard&) = delete;
    LoaderLockGuard& operator=(const LoaderLockGuard&) = delete;
};

// Guarded by the loader lock.
HMODULE g_module = nullptr;
bool g_loaded = false;
// The library is being unloaded: loading waits for nobody and fails. The unloading
// joins the library's thread, whose callbacks may call through a stub meanwhile.
bool g_unloading = false;

// Runs the loader for a stub; the stub answers −4 when it fails.
bool LoadForStub() noexcept
{
    try {
        return LoadDriverLibrary();
    } catch (...) {
        return false;
    }
}

// The lazy stub of a slot: loads, then passes the call on to the entry point now
// in the slot.
template <auto Slot, typename Function> struct LazyStub;

template <auto Slot, typename Result, typename... Arguments> struct LazyStub<Slot, Result (*)(Arguments...)> {
    static Result LUAPI Call(Arguments... arguments)
    {
        if (!LoadForStub())
            return ErrorInvalidCallback;
        return (LumagrabEntryPoints.*Slot).load(std::memory_order_acquire)(arguments...);
    }
};

// Opening loads; loading already opened the driver, so the library's own open is
// not called a second time.
template <> struct LazyStub<&LumagrabEntryPointTable::LuOpenDriver, decltype(&::LuOpenDriver)> {
    static LUSTATUS LUAPI Call(void*) { return LoadForStub() ? 0 : ErrorInvalidCallback; }
};

// Closing a driver that was never opened is a no-op.
template <> struct LazyStub<&LumagrabEntryPointTable::LuCloseDriver, decltype(&::LuCloseDriver)> {
    static LUSTATUS LUAPI Call() { return 0; }
};

// An export as the entry point of its slot. The detour through void (*)() is the
// generic function pointer type, which the compiler accepts for any signature.
template <typename Function> Function AsEntryPoint(FARPROC address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

} // namespace

// The initial value of each slot, named after its entry point: LazyLuOpenDriver,
// LazyLuCloseDriver, LazyLuCreate ... LazyLuGetParamPtr.
#define LUMAGRAB_DEFINE_STUB(slot, name, exportName)                                                         \
    constexpr decltype(&::name) Lazy##name                                                                   \
        = LazyStub<&LumagrabEntryPointTable::name, decltype(&::name)>::Call;
LUMAGRAB_ENTRY_POINTS(LUMAGRAB_DEFINE_STUB)
#undef LUMAGRAB_DEFINE_STUB

#define LUMAGRAB_STUB(name) Lazy##name

namespace {

void InstallStubs()
{
#define LUMAGRAB_INSTALL_STUB(slot, name, exportName)                                                        \
    LumagrabEntryPoints.name.store(LUMAGRAB_STUB(name), std::memory_order_release);
    LUMAGRAB_ENTRY_POINTS(LUMAGRAB_INSTALL_STUB)
#undef LUMAGRAB_INSTALL_STUB
}

// Unloads at process end; the studio never closes the driver itself.
struct ProcessHook {
    ProcessHook() { OnProcessAttachDetach(nullptr, 1, nullptr); }
    ~ProcessHook() { OnProcessAttachDetach(nullptr, 0, nullptr); }
} g_processHook;

} // namespace

const char* const EntryPointExportNames[EntryPointCount] = {
#define LUMAGRAB_EXPORT_NAME(slot, name, exportName) exportName,
    LUMAGRAB_ENTRY_POINTS(LUMAGRAB_EXPORT_NAME)
#undef LUMAGRAB_EXPORT_NAME
};

// Constant-initialised, so the stubs are in place before any static constructor runs.
constinit LumagrabEntryPointTable LumagrabEntryPoints = {
#define LUMAGRAB_STUB_INITIALISER(slot, name, exportName) { LUMAGRAB_STUB(name) },
    LUMAGRAB_ENTRY_POINTS(LUMAGRAB_STUB_INITIALISER)
#undef LUMAGRAB_STUB_INITIALISER
};

bool LoadDriverLibrary()
{
    LoaderLockGuard guard;
    if (g_loaded)
        return true;
    if (g_unloading)
        throw Exception(ErrorCannotLoadLibrary, "Cannot load Lumagrab library");

    // Bare name: the program's folder and the library path only, never the
    // current folder.
    HMODULE module = LoadLibraryA("Lumagrab");
    if (!module)
        throw Exception(ErrorCannotLoadLibrary, "Cannot load Lumagrab library");

    // Every export must be there: a missing one would leave a slot that callers
    // call blindly.
    std::array<FARPROC, EntryPointCount> resolved {};
    for (int slot = 0; slot < EntryPointCount; ++slot) {
        resolved[slot] = GetProcAddress(module, EntryPointExportNames[slot]);
        if (!resolved[slot]) {
            FreeLibrary(module);
            throw Exception(ErrorCannotLoadLibrary, "Cannot load Lumagrab library");
        }
    }

    // Open before the table is filled: no other thread may reach the library
    // through a slot while its driver is not open.
    auto open = AsEntryPoint<decltype(&::LuOpenDriver)>(resolved[0]);
    LUSTATUS status = open(nullptr);
    if (status != 0) {
        FreeLibrary(module);
        throw Exception(status, "Cannot open Lumagrab library");
    }

#define LUMAGRAB_STORE_SLOT(slot, name, exportName)                                                          \
    LumagrabEntryPoints.name.store(                                                                          \
        AsEntryPoint<decltype(&::name)>(resolved[slot]), std::memory_order_release);
    LUMAGRAB_ENTRY_POINTS(LUMAGRAB_STORE_SLOT)
#undef LUMAGRAB_STORE_SLOT

    g_module = module;
    g_loaded = true;
    return true;
}

bool FreeDriverLibrary() noexcept
{
    HMODULE module = nullptr;
    {
        LoaderLockGuard guard;
        if (!g_module)
            return true;
        InstallStubs();
        g_loaded = false;
        module = g_module;
        g_module = nullptr;
        g_unloading = true;
    }
    // Not under the loader lock: unloading stops the library's thread and waits for
    // the callback it runs, which may call through a stub and so take that lock.
    bool freed = FreeLibrary(module) != 0;
    LoaderLockGuard guard;
    g_unloading = false;
    return freed;
}

int OnProcessAttachDetach(void*, unsigned long reason, void*) noexcept
{
    if (reason == 1)
        LoaderLock();
    else if (reason == 0)
        FreeDriverLibrary();
    return 1;
}

bool IsDriverLibraryLoaded()
{
    LoaderLockGuard guard;
    return g_loaded;
}

bool IsLazyStub(int slot)
{
    switch (slot) {
#define LUMAGRAB_IS_STUB(slot, name, exportName)                                                             \
    case slot:                                                                                               \
        return LumagrabEntryPoints.name.load(std::memory_order_acquire) == LUMAGRAB_STUB(name);
        LUMAGRAB_ENTRY_POINTS(LUMAGRAB_IS_STUB)
#undef LUMAGRAB_IS_STUB
    default:
        return false;
    }
}

void* GetSlotAddress(int slot)
{
    switch (slot) {
#define LUMAGRAB_SLOT_ADDRESS(slot, name, exportName)                                                        \
    case slot:                                                                                               \
        return reinterpret_cast<void*>(LumagrabEntryPoints.name.load(std::memory_order_acquire));
        LUMAGRAB_ENTRY_POINTS(LUMAGRAB_SLOT_ADDRESS)
#undef LUMAGRAB_SLOT_ADDRESS
    default:
        return nullptr;
    }
}

} // namespace Corvane::Lumagrab::Internal
