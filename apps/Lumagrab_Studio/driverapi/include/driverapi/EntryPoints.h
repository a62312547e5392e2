// The studio's table of the driver library's entry points, filled when the library loads.
#pragma once

#include "driverapi/BuildMode.h"

#if !defined(LUMAGRAB_FILTER_BUILD)

#include "Lumagrab/Lumagrab.h"

#include <atomic>

// The studio never links against the driver library: it calls it through this
// table, whose slots first hold lazy stubs. The first call through any slot (or
// the first use of the board collection) loads the library by name, fills the
// table and opens the driver, once per process under the loader lock.

// slot, entry point, decorated export name
#define LUMAGRAB_ENTRY_POINTS(X)                                                                             \
    X(0, LuOpenDriver, "_LuOpenDriver@4")                                                                    \
    X(1, LuCloseDriver, "_LuCloseDriver@0")                                                                  \
    X(2, LuCreate, "_LuCreate@8")                                                                            \
    X(3, LuCreateNm, "_LuCreateNm@8")                                                                        \
    X(4, LuDelete, "_LuDelete@4")                                                                            \
    X(5, LuStartAcq, "_LuStartAcq@0")                                                                        \
    X(6, LuStopAcq, "_LuStopAcq@0")                                                                          \
    X(7, LuSetParamInt, "_LuSetParamInt@12")                                                                 \
    X(8, LuSetParamNmInt, "_LuSetParamNmInt@12")                                                             \
    X(9, LuSetParamStr, "_LuSetParamStr@12")                                                                 \
    X(10, LuSetParamNmStr, "_LuSetParamNmStr@12")                                                            \
    X(11, LuSetParamFloat, "_LuSetParamFloat@16")                                                            \
    X(12, LuSetParamNmFloat, "_LuSetParamNmFloat@16")                                                        \
    X(13, LuSetParamInst, "_LuSetParamInst@12")                                                              \
    X(14, LuSetParamNmInst, "_LuSetParamNmInst@12")                                                          \
    X(15, LuGetParamInt, "_LuGetParamInt@12")                                                                \
    X(16, LuGetParamNmInt, "_LuGetParamNmInt@12")                                                            \
    X(17, LuGetParamStr, "_LuGetParamStr@16")                                                                \
    X(18, LuGetParamNmStr, "_LuGetParamNmStr@16")                                                            \
    X(19, LuGetParamFloat, "_LuGetParamFloat@12")                                                            \
    X(20, LuGetParamNmFloat, "_LuGetParamNmFloat@12")                                                        \
    X(21, LuGetParamInst, "_LuGetParamInst@12")                                                              \
    X(22, LuGetParamNmInst, "_LuGetParamNmInst@12")                                                          \
    X(23, LuRegisterCallback, "_LuRegisterCallback@12")                                                      \
    X(24, LuRegisterCallbackEx, "_LuRegisterCallbackEx@20")                                                  \
    X(25, LuWaitSignal, "_LuWaitSignal@16")                                                                  \
    X(26, LuGetSignalInfo, "_LuGetSignalInfo@12")                                                            \
    X(27, LuGetParamInfo, "_LuGetParamInfo@12")                                                              \
    X(28, LuEnumerateParameters, "_LuEnumerateParameters@12")                                                \
    X(29, LuSetParamPtr, "_LuSetParamPtr@12")                                                                \
    X(30, LuGetParamPtr, "_LuGetParamPtr@12")

namespace Corvane::Lumagrab::Internal {

// Slots are atomic: a thread may read a slot while the loader on another thread
// fills the table. Once loaded, a slot is only read.
struct LumagrabEntryPointTable {
#define LUMAGRAB_DECLARE_SLOT(slot, name, exportName) std::atomic<decltype(&::name)> name;
    LUMAGRAB_ENTRY_POINTS(LUMAGRAB_DECLARE_SLOT)
#undef LUMAGRAB_DECLARE_SLOT
};

#define LUMAGRAB_COUNT_SLOT(slot, name, exportName) +1
inline constexpr int EntryPointCount = 0 LUMAGRAB_ENTRY_POINTS(LUMAGRAB_COUNT_SLOT);
#undef LUMAGRAB_COUNT_SLOT

// Decorated export name of each slot, in slot order.
extern const char* const EntryPointExportNames[EntryPointCount];

// The process's table. Every caller in the layer calls through it.
extern LumagrabEntryPointTable LumagrabEntryPoints;

// Loads the library, fills the table and opens the driver unless that is already
// done. Returns true when the driver is open; raises Corvane::Lumagrab::Exception
// otherwise (−20 "Cannot load Lumagrab library" when the library or one of its
// exports is missing; the open's status with "Cannot open Lumagrab library").
// After any failure the table holds the lazy stubs again, so a later call loads anew.
bool LoadDriverLibrary();

// Unloads the library when it was loaded and puts the stubs back. True when
// there was nothing to unload or the unloading succeeded. Never throws. While it
// unloads, calls through the table answer −4 and LoadDriverLibrary raises −20.
bool FreeDriverLibrary() noexcept;

// Process start (reason 1) creates the loader lock, process end (reason 0)
// unloads the library. Always 1.
int OnProcessAttachDetach(void* module, unsigned long reason, void* reserved) noexcept;

// True while the library is loaded and its driver open.
bool IsDriverLibraryLoaded();

// True when the slot holds its lazy stub (tests and diagnostics).
bool IsLazyStub(int slot);

// Address the slot holds now, as a plain pointer (tests and diagnostics).
void* GetSlotAddress(int slot);

} // namespace Corvane::Lumagrab::Internal

#endif
