// Running the release of a wrapper's user word.
#include "driverapi/UserDataHook.h"

#if LUMAGRAB_HAS_USER_DATA

#include "core/GlobalLock.h"

namespace Corvane::Lumagrab {

void UserDataHook::Run() noexcept
{
    if (m_userData == 0 || m_release == nullptr)
        return;
    UserDataRelease release = m_release;
    uintptr_t userData = m_userData;
    m_release = nullptr;
    m_userData = 0;
    Internal::GlobalLockGuard guard;
    release(userData);
}

} // namespace Corvane::Lumagrab

#endif
