// A stand-in for the driver library with every export of the real one: it opens,
// counts its opens and refuses everything else. Built twice, as libLumagrab.so in
// folders of its own: complete (the layer's tests load it and then script the
// entry-point table), and without LuGetSignalInfo (the loader must refuse it).
#include "Lumagrab/Lumagrab.h"

namespace {
// Internal to each built copy, so a library loaded from one folder counts separately from one
// loaded from the other.
int g_opens = 0;
}

extern "C" {

// Read by the loader tests through GetProcAddress.
LU_EXPORT int StandInOpenCount(void)
{
    // Counts successful opens since the library was loaded; closing does not lower it.
    return g_opens;
}

// Succeeds for any argument, including null, and adds one on every call, repeated opens included.
LUSTATUS LuOpenDriver(void*)
{
    ++g_opens;
    return LU_OK;
}
// Leaves the counter alone: open, close, open reads 2, so a test can tell a second open from a
// first.
LUSTATUS LuCloseDriver(void)
{
    return LU_OK;
}
// The new handle is not written on refusal, so the caller's variable keeps whatever it held. The
// same goes for every output pointer below.
LUSTATUS LuCreate(LUHANDLE, LUHANDLE*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuCreateNm(const char*, LUHANDLE*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuDelete(LUHANDLE)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuStartAcq(void)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuStopAcq(void)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamInt(LUHANDLE, uint32_t, int32_t)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamNmInt(LUHANDLE, const char*, int32_t)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamStr(LUHANDLE, uint32_t, const char*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamNmStr(LUHANDLE, const char*, const char*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamFloat(LUHANDLE, uint32_t, double)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamNmFloat(LUHANDLE, const char*, double)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamInst(LUHANDLE, uint32_t, LUHANDLE)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamNmInst(LUHANDLE, const char*, LUHANDLE)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuSetParamPtr(LUHANDLE, uint32_t, void*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamInt(LUHANDLE, uint32_t, int32_t*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamNmInt(LUHANDLE, const char*, int32_t*)
{
    return LU_ERR_NOT_SUPPORTED;
}
// The text buffer is left untouched, without even a terminator, so its contents mean nothing after
// this status.
LUSTATUS LuGetParamStr(LUHANDLE, uint32_t, char*, uint32_t)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamNmStr(LUHANDLE, const char*, char*, uint32_t)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamFloat(LUHANDLE, uint32_t, double*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamNmFloat(LUHANDLE, const char*, double*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamInst(LUHANDLE, uint32_t, LUHANDLE*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamNmInst(LUHANDLE, const char*, LUHANDLE*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamPtr(LUHANDLE, uint32_t, void**)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuGetParamInfo(LUHANDLE, uint32_t, ParamInfo*)
{
    return LU_ERR_NOT_SUPPORTED;
}
// Refuses without calling the callback even once.
LUSTATUS LuEnumerateParameters(LUHANDLE, LuEnumerateCallback, void*)
{
    return LU_ERR_NOT_SUPPORTED;
}
// The function and context are dropped, so no signal ever comes from this library.
LUSTATUS LuRegisterCallback(LUHANDLE, LuSignalCallback, void*)
{
    return LU_ERR_NOT_SUPPORTED;
}
LUSTATUS LuRegisterCallbackEx(LUHANDLE, int32_t, LuSignalCallback, void*, uint32_t)
{
    return LU_ERR_NOT_SUPPORTED;
}
// Returns at once instead of waiting, and leaves the record unfilled.
LUSTATUS LuWaitSignal(LUHANDLE, int32_t, uint32_t, LuSignalInfo*)
{
    return LU_ERR_NOT_SUPPORTED;
}
#if !defined(STANDIN_WITHOUT_SIGNAL_INFO)
// Left out when STANDIN_WITHOUT_SIGNAL_INFO is defined. That copy then lacks this one export, and
// a lookup of the name finds nothing while all the others resolve.
LUSTATUS LuGetSignalInfo(LUHANDLE, int32_t, LuSignalInfo*)
{
    return LU_ERR_NOT_SUPPORTED;
}
#endif
}
