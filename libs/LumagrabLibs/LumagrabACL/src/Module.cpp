// The module: its object map, the library entry and the four exported entry points, and
// the one place where the control opens and closes the driver library.
#include <mutex>

#include <Lumagrab/Lumagrab.h>
#include <LumagrabACL/LumagrabACL.h>
#include <atl/AtlBase.h>

#include "EventMonitor.h"
#include "Resources.h"
#include "ZBoard.h"
#include "ZCamera.h"
#include "ZConfiguration.h"

#define LUMAGRABACL_EXPORT extern "C" __attribute__((visibility("default")))

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ZCamera, CZCamera)
OBJECT_ENTRY(CLSID_EventMonitor, CEventMonitor)
OBJECT_ENTRY(CLSID_ZConfiguration, CZConfiguration)
OBJECT_ENTRY(CLSID_ZBoard, CZBoard)
END_OBJECT_MAP()

namespace {

// Whether the driver is open. COM may call the entry points from several threads at
// once: the lock makes open, start, stop and close one step each, so two first requests
// open the driver once and a close never overtakes a class object being handed out.
std::mutex g_driverLock;
bool g_driverOpen = false;

} // namespace

LUMAGRABACL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        _Module.Init(ObjectMap, instance, &LIBID_LUMAGRABLib);
    else if (reason == DLL_PROCESS_DETACH)
        _Module.Term();
    return TRUE;
}

LUMAGRABACL_EXPORT HRESULT DllCanUnloadNow()
{
    std::lock_guard<std::mutex> guard(g_driverLock);
    if (_Module.GetLockCount() != 0)
        return S_FALSE;
    if (g_driverOpen) {
        LuStopAcq();
        LuCloseDriver();
        g_driverOpen = false;
    }
    return S_OK;
}

LUMAGRABACL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    std::lock_guard<std::mutex> guard(g_driverLock);
    if (!g_driverOpen) {
        if (LuOpenDriver(nullptr) != 0) {
            if (ppv)
                *ppv = nullptr;
            return E_FAIL;
        }
        LuStartAcq();
        g_driverOpen = true;
    }
    return _Module.GetClassObject(rclsid, riid, ppv);
}

LUMAGRABACL_EXPORT HRESULT DllRegisterServer()
{
    return _Module.RegisterServer(TRUE);
}

LUMAGRABACL_EXPORT HRESULT DllUnregisterServer()
{
    return _Module.UnregisterServer(TRUE);
}
