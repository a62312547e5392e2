// Runs an exported entry point of a module the way regsvr does (DllRegisterServer,
// DllUnregisterServer), for tests that register a COM server in their own registry.
#pragma once

#include <win32/Library.h>

namespace testsupport {

// E_FAIL (0x80004005) when the module does not load or lacks the entry.
inline HRESULT RunModuleEntry(const char* path, const char* entry)
{
    HMODULE module = LoadLibraryA(path);
    if (!module)
        return static_cast<HRESULT>(0x80004005L);
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
    const HRESULT hr = function ? function() : static_cast<HRESULT>(0x80004005L);
    FreeLibrary(module);
    return hr;
}

} // namespace testsupport
