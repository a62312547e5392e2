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
