// The wrapper of an image buffer of the driver.
#pragma once

#include "driverapi/BuildMode.h"
#include "driverapi/LumagrabObject.h"
#include "driverapi/UserDataHook.h"

#include <cstdint>

namespace Corvane::Lumagrab {

// An image buffer of the driver. The surface's context parameter (LU_PARAM_SURFACE_CONTEXT)
// points to its wrapper from construction to destruction, which is how a surface
// handle coming with a signal finds its one wrapper again.
class Surface : public LumagrabObject {
public:
    // Creates a new driver surface, owned by the wrapper.
    Surface();
    // Wraps an existing driver surface, not owned.
    explicit Surface(uint32_t surfaceHandle);

    // Releases the driver side and raises on failure ("Cannot delete Surface: …"
    // for an owned surface). After a successful Close the destructor leaves the
    // driver alone; after a refused one it tries once more.
    void Close();

    // Never throws: unless Close did it, deletes an owned surface (status
    // ignored) or sets a borrowed surface's context back to 0 (errors ignored).
    ~Surface() override;

    // Surface state 5: held by the application, the driver does not write it.
    void Reserve();
    // Surface state 1: given back to the driver.
    void Free();

    bool IsOwned() const { return m_owned; }

#if LUMAGRAB_HAS_USER_DATA
    UserDataHook& GetUserDataHook()
    {
        return m_userData;
    }
#endif

private:
    void SetContext();

    bool m_owned = false;
    bool m_closed = false;
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook m_userData;
#endif
};

} // namespace Corvane::Lumagrab
