// How this build reaches a driver library entry point, and creating driver objects.
#pragma once

#include "driverapi/BuildMode.h"

// LU(LuX) names the driver library's entry point LuX as this build reaches it:
// the studio through the table of entry points (lazy stubs until loaded), the
// filter through the library it was linked with.
#if defined(LUMAGRAB_FILTER_BUILD)
#include "Lumagrab/Lumagrab.h"
#define LU(name) (::name)
#else
#include "driverapi/EntryPoints.h"
#define LU(name) (::Corvane::Lumagrab::Internal::LumagrabEntryPoints.name.load(std::memory_order_acquire))
#endif

#include "driverapi/Errors.h"

#include <cstdint>

namespace Corvane::Lumagrab::Internal {

// A new driver object of the model; a refusal raises "Cannot create <name>: …".
inline uint32_t CreateDriverObject(uint32_t model, const char* name)
{
    uint32_t handle = 0;
    if (int32_t status = LU(LuCreate)(model, &handle))
        ThrowError(status, OperationCreate, name, nullptr);
    return handle;
}

} // namespace Corvane::Lumagrab::Internal
