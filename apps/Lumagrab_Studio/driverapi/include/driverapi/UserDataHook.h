// A user word hung on a wrapper and the function that releases it.
#pragma once

#include "driverapi/BuildMode.h"

#include <cstdint>

#if LUMAGRAB_HAS_USER_DATA

namespace Corvane::Lumagrab {

// A word a user of the layer may hang on a wrapper, and the function that
// releases it when the wrapper dies. The release runs inside the layer's global
// lock, on whichever thread destroys the owner; it must not throw.
using UserDataRelease = void (*)(uintptr_t userData) noexcept;

class UserDataHook {
public:
    UserDataHook() = default;
    ~UserDataHook() { Run(); }

    UserDataHook(const UserDataHook&) = delete;
    UserDataHook& operator=(const UserDataHook&) = delete;

    void Set(uintptr_t userData, UserDataRelease release)
    {
        m_userData = userData;
        m_release = release;
    }
    uintptr_t GetUserData() const { return m_userData; }
    UserDataRelease GetRelease() const { return m_release; }

    // Calls the release once (when both word and function are set) and empties the hook.
    void Run() noexcept;

private:
    uintptr_t m_userData = 0;
    UserDataRelease m_release = nullptr;
};

} // namespace Corvane::Lumagrab

#endif
