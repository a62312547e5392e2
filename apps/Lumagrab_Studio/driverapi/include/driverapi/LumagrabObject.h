// The base wrapper of a driver object: its handle and parameter access.
#pragma once

#include "driverapi/BuildMode.h"
#include "driverapi/Exception.h"

#include "Lumagrab/Lumagrab.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::Lumagrab {

class Surface;

// Wrapper of one driver object: its handle, and parameter access that turns
// every refused call into Corvane::Lumagrab::Exception with the driver's text.
// Calls run on the caller's thread; the layer takes no lock around them.
class LumagrabObject {
public:
    LumagrabObject() = default;
    LumagrabObject(const LumagrabObject&) = delete;
    LumagrabObject& operator=(const LumagrabObject&) = delete;

    // The wrapper of a surface this object handed out with a signal. Only
    // channels have surfaces; here it raises −2.
    virtual Surface* GetSurfaceByHandle(uint32_t surfaceHandle);
    virtual ~LumagrabObject();

    uint32_t GetHandle() const { return m_handle; }

    void SetParamInt(uint32_t id, int32_t value);
    void SetParamStr(uint32_t id, const char* value);
    void SetParamFloat(uint32_t id, double value);
    // The other object's handle becomes the value.
    void SetParamInst(uint32_t id, const LumagrabObject& other);
    // Writes "no object" (handle 0): the parameter lets its object go.
    void SetParamNoInst(uint32_t id);
    // Address parameters (plane addresses, the surface context).
    void SetParamPtr(uint32_t id, void* value);

    void GetParamInt(uint32_t id, int32_t& value);
    void GetParamStr(uint32_t id, char* buffer, uint32_t size);
    void GetParamFloat(uint32_t id, double& value);
    void GetParamPtr(uint32_t id, void*& value);
    void GetParamInfo(uint32_t id, ParamInfo& info);
    // The callback runs once per parameter before this returns.
    void EnumerateParameters(LuEnumerateCallback callback, void* context);

    // By name; a refusal names the parameter as the caller wrote it.
    void SetParamNmInt(const char* name, int32_t value);
    void SetParamNmFloat(const char* name, double value);

protected:
    uint32_t m_handle = 0;
};

} // namespace Corvane::Lumagrab
