// Surfaces: made by the layer or wrapped from a handle the driver gave.
#include "driverapi/Surface.h"

#include "driverapi/Errors.h"

#include "DriverCall.h"

namespace Corvane::Lumagrab {

using namespace Internal;

Surface::Surface()
{
    m_handle = CreateDriverObject(LU_SURFACE_MODEL, "Surface");
    m_owned = true;
    try {
        SetContext();
    } catch (...) {
        // The wrapper never existed: do not leave its driver surface behind.
        LU(LuDelete)(m_handle);
        throw;
    }
}

Surface::Surface(uint32_t surfaceHandle)
{
    m_handle = surfaceHandle;
    m_owned = false;
    SetContext();
}

void Surface::SetContext()
{
    SetParamPtr(LU_PARAM_SURFACE_CONTEXT, this);
}

void Surface::Close()
{
    if (m_closed || m_handle == 0)
        return;
    if (m_owned) {
        if (int32_t status = LU(LuDelete)(m_handle))
            ThrowError(status, OperationDelete, "Surface", nullptr);
    } else {
        LU(LuSetParamPtr)(m_handle, LU_PARAM_SURFACE_CONTEXT, nullptr);
    }
    m_closed = true;
}

Surface::~Surface()
{
    // Not closed, or a Close that the driver refused: the driver surface must not
    // keep pointing at a wrapper that is gone.
    if (!m_closed && m_handle != 0) {
        if (m_owned)
            LU(LuDelete)(m_handle);
        else
            LU(LuSetParamPtr)(m_handle, LU_PARAM_SURFACE_CONTEXT, nullptr);
    }
    // The user-data hook runs as the last member goes.
}

void Surface::Reserve()
{
    SetParamInt(LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
}

void Surface::Free()
{
    SetParamInt(LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
}

} // namespace Corvane::Lumagrab
