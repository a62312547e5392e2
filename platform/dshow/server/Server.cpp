// The dshow server's entry points: the system clock, the filter mapper and the graph.
#include <dshow/Uuids.h>
#include <win32/Library.h>

#include "Server.h"

namespace {

// Connects the DLL's COM exports to the shared base-class helpers, which work from one table of
// classes and creation functions. DllMain stores the module handle that registration and
// unregistration pass on later.
HMODULE g_module = nullptr;

// A class listed here is both creatable and registered; a new one needs its creation function
// declared in Server.h.
const CFactoryTemplate g_templates[] = {
    { u"System Clock", &CLSID_SystemClock, CreateSystemClock, nullptr, nullptr },
    { u"Filter Mapper2", &CLSID_FilterMapper2, CreateFilterMapper, nullptr, nullptr },
    { u"Filter Graph", &CLSID_FilterGraph, CreateFilterGraph, nullptr, nullptr },
};
constexpr int kTemplates = sizeof g_templates / sizeof g_templates[0];

} // namespace

#define DSHOW_EXPORT extern "C" __attribute__((visibility("default")))

DSHOW_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Other reasons, such as thread notifications, leave the handle unchanged.
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

DSHOW_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    return AMovieDllGetClassObject(g_templates, kTemplates, clsid, riid, object);
}

DSHOW_EXPORT HRESULT DllCanUnloadNow()
{
    return AMovieDllCanUnloadNow();
}

DSHOW_EXPORT HRESULT DllRegisterServer()
{
    return AMovieDllRegisterServer2(TRUE, g_templates, kTemplates, g_module);
}

DSHOW_EXPORT HRESULT DllUnregisterServer()
{
    return AMovieDllRegisterServer2(FALSE, g_templates, kTemplates, g_module);
}
