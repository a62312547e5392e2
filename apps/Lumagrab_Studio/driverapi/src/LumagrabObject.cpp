// Parameter access of every driver object wrapper.
#include "driverapi/LumagrabObject.h"

#include "driverapi/Errors.h"

#include "DriverCall.h"

namespace Corvane::Lumagrab {

using namespace Internal;

LumagrabObject::~LumagrabObject() = default;

// Fallback for objects without surfaces: every handle raises ErrorNoSurfaces. No return statement
// follows, so ThrowError must never come back.
Surface* LumagrabObject::GetSurfaceByHandle(uint32_t)
{
    ThrowError(ErrorNoSurfaces, OperationNone, nullptr, nullptr);
}

// The setters and getters share one pattern: the driver entry is called through LU, status 0 means
// success, and any other status becomes an exception that carries the code, the operation and the
// parameter.
void LumagrabObject::SetParamInt(uint32_t id, int32_t value)
{
    if (int32_t status = LU(LuSetParamInt)(m_handle, id, value))
        ThrowParamErrorInt(status, OperationSetParam, m_handle, id, value);
}

// The value is already text, so it goes into the error message without the number formatting of
// the Int and Float variants.
void LumagrabObject::SetParamStr(uint32_t id, const char* value)
{
    if (int32_t status = LU(LuSetParamStr)(m_handle, id, value))
        ThrowParamError(status, OperationSetParam, m_handle, id, value);
}

void LumagrabObject::SetParamFloat(uint32_t id, double value)
{
    if (int32_t status = LU(LuSetParamFloat)(m_handle, id, value))
        ThrowParamErrorFloat(status, OperationSetParam, m_handle, id, value);
}

// The driver receives the other object's handle, not its wrapper. The error text prints that
// handle as a signed number, so 0x80000001 shows up as -2147483647.
void LumagrabObject::SetParamInst(uint32_t id, const LumagrabObject& other)
{
    if (int32_t status = LU(LuSetParamInst)(m_handle, id, other.m_handle))
        ThrowParamErrorInt(status, OperationSetParam, m_handle, id, static_cast<int32_t>(other.m_handle));
}

// Uses the same driver entry as SetParamInst, with handle 0 standing for no instance.
void LumagrabObject::SetParamNoInst(uint32_t id)
{
    if (int32_t status = LU(LuSetParamInst)(m_handle, id, 0))
        ThrowParamErrorInt(status, OperationSetParam, m_handle, id, 0);
}

void LumagrabObject::SetParamPtr(uint32_t id, void* value)
{
    if (int32_t status = LU(LuSetParamPtr)(m_handle, id, value))
        ThrowParamErrorPtr(status, OperationSetParam, m_handle, id, value);
}

// The driver writes straight into the caller's variable. A failed read has no value to report,
// hence the nullptr in the error call.
void LumagrabObject::GetParamInt(uint32_t id, int32_t& value)
{
    if (int32_t status = LU(LuGetParamInt)(m_handle, id, &value))
        ThrowParamError(status, OperationGetParam, m_handle, id, nullptr);
}

// size must be the real capacity of buffer, since the driver is given nothing else to bound its
// write.
void LumagrabObject::GetParamStr(uint32_t id, char* buffer, uint32_t size)
{
    if (int32_t status = LU(LuGetParamStr)(m_handle, id, buffer, size))
        ThrowParamError(status, OperationGetParam, m_handle, id, nullptr);
}

void LumagrabObject::GetParamFloat(uint32_t id, double& value)
{
    if (int32_t status = LU(LuGetParamFloat)(m_handle, id, &value))
        ThrowParamError(status, OperationGetParam, m_handle, id, nullptr);
}

void LumagrabObject::GetParamPtr(uint32_t id, void*& value)
{
    if (int32_t status = LU(LuGetParamPtr)(m_handle, id, &value))
        ThrowParamError(status, OperationGetParam, m_handle, id, nullptr);
}

void LumagrabObject::GetParamInfo(uint32_t id, ParamInfo& info)
{
    if (int32_t status = LU(LuGetParamInfo)(m_handle, id, &info))
        ThrowParamError(status, OperationGetParam, m_handle, id, nullptr);
}

// No single parameter is involved, so the exception gets a fixed text; the driver's reason is
// found only in its code.
void LumagrabObject::EnumerateParameters(LuEnumerateCallback callback, void* context)
{
    if (int32_t status = LU(LuEnumerateParameters)(m_handle, callback, context))
        throw Exception(status, "LuEnumerateParameters failed");
}

// The caller already supplies the name, so the error is built from it directly and needs neither
// the handle nor an id.
void LumagrabObject::SetParamNmInt(const char* name, int32_t value)
{
    if (int32_t status = LU(LuSetParamNmInt)(m_handle, name, value))
        ThrowNamedParamErrorInt(status, OperationSetParam, name, value);
}

void LumagrabObject::SetParamNmFloat(const char* name, double value)
{
    if (int32_t status = LU(LuSetParamNmFloat)(m_handle, name, value))
        ThrowNamedParamErrorFloat(status, OperationSetParam, name, value);
}

} // namespace Corvane::Lumagrab
